#include "ui/upload_page.h"

#include "net/service_url.h"
#include "store/config_keys.h"
#include "text/i18n.h"
#include "ui/account_rules.h"
#include "ui/choices.h"
#include "ui/page_widgets.h"
#include "ui/style.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVBoxLayout>

#include <cmath>

namespace kestrova {

using namespace ui_main;

namespace {

// The pop-up opens wide enough for the longest name, and the chosen name is also readable in full
// as the tooltip.
void keep_project_names_readable(QComboBox* combo)
{
    auto fit_popup = [combo] {
        // Measured by hand: the list's own size hint only looks at the rows it has laid out.
        QAbstractItemView* view = combo->view();
        int widest = 0;
        for (int i = 0; i < combo->count(); ++i)
            widest = qMax(widest, view->fontMetrics().horizontalAdvance(combo->itemText(i)));
        // Room for the items' padding, the scroll bar and the frame.
        view->setMinimumWidth(widest + 48);
    };
    QObject::connect(combo->model(), &QAbstractItemModel::rowsInserted, combo, fit_popup);
    QObject::connect(combo->model(), &QAbstractItemModel::rowsRemoved, combo, fit_popup);
    QObject::connect(combo->model(), &QAbstractItemModel::modelReset, combo, fit_popup);
    QObject::connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), combo,
                     [combo] { combo->setToolTip(combo->currentText()); });
}

// Catalogue texts that end in ":" for forms; the page's field labels show them without.
QString without_trailing_colons(QString text)
{
    while (text.endsWith(QLatin1Char(':')))
        text.chop(1);
    return text;
}

QString rgba(const QString& hex, int alpha)
{
    const QColor colour(hex);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(alpha);
}

// An example of what goes in the field, in the form of this system's paths: the user's Pictures folder.
QString folder_placeholder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return QDir::toNativeSeparators(pictures.isEmpty() ? QDir::homePath() : pictures);
}

} // namespace

QRect ProjectComboBox::_text_rect(const QStyleOptionComboBox& option) const
{
    // The style draws the label a pixel inside the field on either side; a little more keeps "…" whole.
    return style()
        ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this)
        .adjusted(2, 0, -2, 0);
}

QString ProjectComboBox::shown_text() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return _fitted(option.currentText, _text_rect(option).width());
}

// The text cut at its end with "…" to fit `width`. (QFontMetrics::elidedText leaves the "…" out with
// some of the fonts we meet, which then looks like a clipped name.)
QString ProjectComboBox::_fitted(const QString& text, int width) const
{
    const QFontMetrics metrics = fontMetrics();
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const QString ellipsis(QChar(0x2026));
    int keep = text.size();
    // Never half a surrogate pair.
    while (keep > 0 && (text.at(keep - 1).isHighSurrogate() ||
                        metrics.horizontalAdvance(text.left(keep).trimmed() + ellipsis) > width))
        --keep;
    return text.left(keep).trimmed() + ellipsis;
}

void ProjectComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = _fitted(option.currentText, _text_rect(option).width());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

UploadPage::UploadPage(QWidget* parent)
    : ScrollPage(parent)
{
    // Laid out for a laptop screen of 1366 x 768: the status line, the progress
    // and the log stand together in the right column, beside the settings, so
    // a run can be followed without scrolling; on smaller screens the page
    // scrolls as a whole.
    // The top bar above names the page: the cards start at once.
    QVBoxLayout* page = _scroll_page(this, QMargins(24, 20, 24, 24), 16);

    auto* grid = new QGridLayout;
    grid->setSpacing(16);
    grid->addWidget(_build_config_card(), 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(_build_progress_card(), 0, 1, Qt::AlignTop);
    grid->addWidget(_build_log_card(), 1, 1);
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 3);
    grid->setRowStretch(1, 1);
    page->addLayout(grid, 1);
}

QWidget* UploadPage::_build_config_card()
{
    auto* card = _card();
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 18, 20, 20);
    layout->setSpacing(10);

    auto [prep_header, prep_title] =
        _card_section_header(QString(), BLUE_DIM, QStyle::SP_ArrowUp, QApplication::style());
    _keyed(prep_title, "upload_prep_title");
    layout->addLayout(prep_header);
    layout->addWidget(_keyed(_section_note(QString()), "upload_prep_note"));

    _lbl_folder_sec = _field_label(without_trailing_colons(_t(QStringLiteral("source_folder"))));
    // A card copied with its folders (DCIM/100CANON, 101CANON ...) keeps its photos in them. The
    // choice shares the folder's label line, so the page keeps its height on a laptop screen.
    auto* folder_label_row = new QHBoxLayout;
    folder_label_row->setSpacing(10);
    folder_label_row->addWidget(_lbl_folder_sec);
    folder_label_row->addStretch(1);
    chk_include_subfolders = _check_box();
    _keyed(chk_include_subfolders, "include_subfolders");
    folder_label_row->addWidget(chk_include_subfolders);
    layout->addLayout(folder_label_row);
    auto* folder_row = new QHBoxLayout;
    folder_row->setSpacing(10);
    txt_folder = new QLineEdit;
    txt_folder->setFixedHeight(42);
    txt_folder->setPlaceholderText(folder_placeholder());
    folder_row->addWidget(txt_folder);
    btn_browse = _btn(_t(QStringLiteral("browse")));
    btn_browse->setMinimumWidth(146);
    folder_row->addWidget(btn_browse);
    layout->addLayout(folder_row);

    _lbl_proj_sec = _field_label(without_trailing_colons(_t(QStringLiteral("upload_to"))));
    layout->addWidget(_lbl_proj_sec);
    // The list has the card's whole width to itself, so the chosen project's name reads in full
    // (two projects that start alike must not look alike); its two buttons share the row below.
    cmb_project_slug = new ProjectComboBox;
    cmb_project_slug->setEditable(false);
    cmb_project_slug->setFixedHeight(42);
    keep_project_names_readable(cmb_project_slug);
    layout->addWidget(cmb_project_slug);
    auto* project_row = new QHBoxLayout;
    project_row->setSpacing(10);
    btn_refresh = _btn(QStringLiteral("↻ ") + _t(QStringLiteral("refresh")), QStringLiteral("#334155"),
                       QStringLiteral("#475569"), QStringLiteral("#e2e8f0"));
    btn_refresh->setMinimumWidth(146);
    project_row->addWidget(btn_refresh, 1);
    btn_new_project = _btn(QString(), QStringLiteral("#7c3aed"), QStringLiteral("#6d28d9"));
    _keyed(btn_new_project, "new_project_button");
    btn_new_project->setMinimumWidth(154);
    project_row->addWidget(btn_new_project, 1);
    layout->addLayout(project_row);

    // The size beside its label: one row less to scroll past on a small screen.
    auto* size_row = new QHBoxLayout;
    size_row->setSpacing(12);
    lbl_photo_size = _field_label(_t(QStringLiteral("photo_size")));
    size_row->addWidget(lbl_photo_size);
    cmb_size = new QComboBox;
    cmb_size->setEditable(false);
    cmb_size->setFixedHeight(42);
    cmb_size->setMaximumWidth(220);
    fill_choices(cmb_size, photo_size_choices());
    size_row->addWidget(cmb_size, 1);
    layout->addSpacing(4);
    layout->addLayout(size_row);
    layout->addSpacing(4);

    auto* run_grid = new QGridLayout;
    run_grid->setSpacing(10);
    btn_process_once = _btn(QStringLiteral("⚡ ") + _t(QStringLiteral("upload_now")), ACCENT_BLUE, ACCENT_BLUE_H);
    btn_start = _btn(QStringLiteral("▶ ") + _t(QStringLiteral("running_auto")), GREEN, QStringLiteral("#16a34a"));
    btn_stop = _btn(QStringLiteral("■ ") + _t(QStringLiteral("stop_scanning")), RED, QStringLiteral("#dc2626"));
    btn_stop->setEnabled(false);
    run_grid->addWidget(btn_process_once, 0, 0);
    run_grid->addWidget(btn_start, 0, 1);
    // While watching, the project the photos go to stands beside Stop.
    auto* stop_row = new QHBoxLayout;
    stop_row->setSpacing(10);
    stop_row->addWidget(btn_stop, 1);
    lbl_watch_target = _plain_label(QString(), QStringLiteral("font-size: 12px; font-weight: 600; color: ") %
                                                   TEXT_GREY % QStringLiteral(";"));
    lbl_watch_target->setWordWrap(true);
    lbl_watch_target->hide();
    stop_row->addWidget(lbl_watch_target, 1);
    run_grid->addLayout(stop_row, 1, 0, 1, 2);
    layout->addLayout(run_grid);
    return card;
}

QWidget* UploadPage::_build_progress_card()
{
    auto* card = _card();
    card->setMinimumWidth(360);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 18, 20, 20);
    layout->setSpacing(10);

    auto [progress_header, progress_title] =
        _card_section_header(QString(), GREEN_DIM, QStyle::SP_FileDialogDetailedView, QApplication::style());
    _keyed(progress_title, "upload_progress_title");
    layout->addLayout(progress_header);
    layout->addWidget(_keyed(_section_note(QString()), "upload_progress_note"));

    auto* status_row = new QHBoxLayout;
    lbl_status = new QLabel;
    set_status(_t(QStringLiteral("ready")), GREEN);
    status_row->addWidget(lbl_status);
    status_row->addStretch();
    // Shown while photos wait for their next try: they go at once.
    btn_send_now = _btn(QStringLiteral("↻ ") + _t(QStringLiteral("send_now")), ACCENT_BLUE, ACCENT_BLUE_H);
    btn_send_now->setVisible(false);
    status_row->addWidget(btn_send_now);
    layout->addLayout(status_row);

    progress = new QProgressBar;
    progress->setRange(0, 100);
    progress->setTextVisible(false);
    progress->setFixedHeight(8);
    layout->addWidget(progress);

    lbl_current_file =
        _plain_label(QString(), QStringLiteral("color: ") % TEXT_DIM % QStringLiteral("; font-size: 11px;"));
    layout->addWidget(lbl_current_file);

    auto* pills = new QGridLayout;
    pills->setSpacing(10);
    lbl_queued = _pill(_t(QStringLiteral("queued")), QStringLiteral("0"), ACCENT_BLUE);
    lbl_uploaded = _pill(_t(QStringLiteral("completed")), QStringLiteral("0"), GREEN);
    lbl_failed = _pill(_t(QStringLiteral("failed")), QStringLiteral("0"), RED);
    // One row of three: the log below keeps its height.
    pills->addWidget(lbl_queued, 0, 0);
    pills->addWidget(lbl_uploaded, 0, 1);
    pills->addWidget(lbl_failed, 0, 2);
    layout->addLayout(pills);
    return card;
}

QWidget* UploadPage::_build_log_card()
{
    auto* card = _card();
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 18, 20, 20);
    layout->setSpacing(8);

    lbl_logs_hdr =
        _plain_label(_t(QStringLiteral("logs_title")),
                     QStringLiteral("font-size: 15px; font-weight: 700; color: ") % TEXT % QStringLiteral(";"));
    layout->addWidget(lbl_logs_hdr);
    layout->addWidget(_keyed(_section_note(QString()), "upload_log_note"));

    txt_log = new QPlainTextEdit;
    txt_log->setReadOnly(true);
    // Low enough that the log shows beside the progress on a 768-pixel screen; it takes any height there is.
    txt_log->setMinimumHeight(LOG_MIN_HEIGHT);
    // Its own preferred height would make the page taller than such a screen
    // (the scroll area sizes the page by preferred heights); it takes the
    // height the column has left instead.
    txt_log->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    // A read-only log needs no undo history, which would otherwise grow with every line.
    txt_log->document()->setUndoRedoEnabled(false);
    // The view keeps the latest lines of a long day; the activity log keeps all.
    txt_log->setMaximumBlockCount(LOG_VIEW_LINES);
    layout->addWidget(txt_log, 1);
    return card;
}

void UploadPage::set_status(const QString& text, const QString& color)
{
    lbl_status->setText(QStringLiteral("● ") + text);
    lbl_status->setStyleSheet(
        QStringLiteral("color: ") % color %
        QStringLiteral("; font-weight: 600; font-size: 14px; background: transparent; border: none;"));
}

void UploadPage::set_error(const QString& text)
{
    set_status(_tf(QStringLiteral("error_status"), {text}), RED);
}

void UploadPage::set_current_file(const QString& name)
{
    _current_file = name;
    _pace = {};
    _show_current_file();
}

void UploadPage::set_pace(int position, int count, double bytes_per_second, int seconds_left)
{
    _pace = {position, count, bytes_per_second, seconds_left};
    _show_current_file();
}

void UploadPage::_show_current_file()
{
    if (_current_file.isEmpty()) {
        lbl_current_file->clear();
        return;
    }
    QString text = QStringLiteral("↳ ") + _current_file;
    if (_pace.count > 0)
        text += QStringLiteral("  ·  ") +
                _pace_text(_pace.position, _pace.count, _pace.bytes_per_second, _pace.seconds_left);
    lbl_current_file->setText(text);
}

QString UploadPage::_pace_text(int position, int count, double bytes_per_second, int seconds_left)
{
    const QString separator = QStringLiteral(" · ");
    QString text = _tf(QStringLiteral("pace_position"), {QString::number(position), QString::number(count)});
    if (bytes_per_second >= 0)
        text += separator + _tf(QStringLiteral("pace_speed"), {_format_size(std::round(bytes_per_second))});
    if (seconds_left >= 0) {
        const int minutes = (seconds_left + 30) / 60;
        QString left;
        if (seconds_left < 60)
            left = _t(QStringLiteral("pace_left_under_minute"));
        else if (minutes < 60)
            left = _tf(QStringLiteral("pace_left_minutes"), {QString::number(minutes)});
        else
            left =
                _tf(QStringLiteral("pace_left_hours"), {QString::number(minutes / 60), QString::number(minutes % 60)});
        text += separator + left;
    }
    return text;
}

void UploadPage::set_progress(qint64 done, qint64 total)
{
    // The quotient is formed first in floating point: 29 of 100 shows 28.
    const int value = total > 0 ? static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100.0) : 0;
    progress->setValue(value);
}

void UploadPage::append_log(const QString& line)
{
    txt_log->appendPlainText(line);
    QScrollBar* bar = txt_log->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void UploadPage::update_counters(const QVariantMap& counts)
{
    update_counter(lbl_queued, _t(QStringLiteral("queued")), counts.value(QStringLiteral("queued"), 0));
    update_counter(lbl_uploaded, _t(QStringLiteral("completed")), counts.value(QStringLiteral("uploaded"), 0));
    update_counter(lbl_failed, _t(QStringLiteral("failed")), counts.value(QStringLiteral("failed"), 0));
}

void UploadPage::update_counter(QLabel* pill, const QString& title, const QVariant& value)
{
    pill->setProperty("title", title);
    pill->setProperty("value", value.toString());
    _update_pill_style(pill);
}

void UploadPage::set_auto_running(bool running)
{
    btn_start->setEnabled(!running);
    btn_stop->setEnabled(running);
    btn_process_once->setEnabled(!running);
    cmb_project_slug->setEnabled(!running);
    _watching = running;
    _show_watch_target();
}

QString UploadPage::project_name() const
{
    const QString name = cmb_project_slug->currentData(PROJECT_NAME_ROLE).toString();
    return name.isEmpty() ? _get_selected_project_slug() : name;
}

void UploadPage::_show_watch_target()
{
    lbl_watch_target->setText(_tf(QStringLiteral("sending_to"), {project_name()}));
    lbl_watch_target->setToolTip(lbl_watch_target->text());
    lbl_watch_target->setVisible(_watching);
}

QLabel* UploadPage::_pill(const QString& title, const QString& value, const QString& color)
{
    auto* pill = new QLabel;
    pill->setMinimumWidth(110);
    pill->setFixedHeight(56);
    pill->setAlignment(Qt::AlignCenter);
    pill->setTextFormat(Qt::RichText);
    pill->setProperty("title", title);
    pill->setProperty("value", value);
    pill->setProperty("color", color);
    _update_pill_style(pill);
    return pill;
}

void UploadPage::_update_pill_style(QLabel* pill)
{
    const QString title = pill->property("title").toString();
    const QString value = pill->property("value").toString();
    const QString color = pill->property("color").toString();

    // Counters change with every photo; a label given the same text or style
    // sheet again would still be laid out and polished again.
    const QString text = QStringLiteral("<div align=\"center\"><span style=\"font-size:16px; font-weight:700;\">") %
                         value.toHtmlEscaped() % QStringLiteral("</span><br/><span style=\"font-size:11px;\">") %
                         title.toHtmlEscaped() % QStringLiteral("</span></div>");
    if (pill->text() != text)
        pill->setText(text);

    const bool active = value != QLatin1String("0");
    const QString look = active ? QStringLiteral("color: white; background: ") % rgba(color, 0x22) %
                                      QStringLiteral("; border: 1px solid ") % rgba(color, 0x55) %
                                      QStringLiteral("; font-weight: 600;")
                                : QStringLiteral("color: ") % TEXT_GREY %
                                      QStringLiteral("; background: rgba(255,255,255,0.03); border: 1px solid ") %
                                      BORDER_CARD % QStringLiteral("; font-weight: 400;");
    const QString sheet = look % QStringLiteral(" border-radius: 14px; padding: 6px 10px;");
    if (pill->styleSheet() != sheet)
        pill->setStyleSheet(sheet);
}

QString UploadPage::_get_selected_project_slug() const
{
    const QVariant data = cmb_project_slug->currentData();
    if (data.type() == QVariant::String && !data.toString().trimmed().isEmpty())
        return data.toString().trimmed();

    const QString text = cmb_project_slug->currentText().trimmed();
    if (text.contains(QStringLiteral(" (/")) && text.endsWith(QLatin1Char(')'))) {
        const int start = text.lastIndexOf(QStringLiteral("(/")) + 2;
        const int end = text.lastIndexOf(QLatin1Char(')'));
        // The label may pad the slug within its slashes as well.
        return trim_slug(text.mid(start, end - start)).trimmed();
    }
    return text;
}

void UploadPage::load_cfg_into_ui(const Config& cfg)
{
    // A null reads as empty text: no folder, no size entry, no project. Only a
    // stored choice of true includes subfolders: anything else is the default, off.
    const UploadChoices stored = stored_choices(cfg);
    txt_folder->setText(stored.folder);
    chk_include_subfolders->setChecked(stored.include_subfolders);

    choose_value(cmb_size, stored.photo_size);

    if (!stored.project_slug.isEmpty()) {
        const int project_index = cmb_project_slug->findData(stored.project_slug);
        if (project_index >= 0)
            cmb_project_slug->setCurrentIndex(project_index);
    }
}

UploadChoices UploadPage::choices() const
{
    UploadChoices chosen;
    chosen.folder = txt_folder->text().trimmed();
    chosen.include_subfolders = chk_include_subfolders->isChecked();
    chosen.photo_size = cmb_size->currentData().toString();
    chosen.project_slug = _get_selected_project_slug();
    return chosen;
}

void UploadPage::retranslate()
{
    _lbl_folder_sec->setText(without_trailing_colons(_t(QStringLiteral("source_folder"))));
    _lbl_proj_sec->setText(without_trailing_colons(_t(QStringLiteral("upload_to"))));
    lbl_photo_size->setText(_t(QStringLiteral("photo_size")));
    fill_choices(cmb_size, photo_size_choices());
    txt_folder->setPlaceholderText(folder_placeholder());
    btn_browse->setText(_t(QStringLiteral("browse")));
    btn_refresh->setText(QStringLiteral("↻ ") + _t(QStringLiteral("refresh")));
    _retranslate_texts(this);
    btn_process_once->setText(QStringLiteral("⚡ ") + _t(QStringLiteral("upload_now")));
    btn_start->setText(QStringLiteral("▶ ") + _t(QStringLiteral("running_auto")));
    btn_stop->setText(QStringLiteral("■ ") + _t(QStringLiteral("stop_scanning")));
    btn_send_now->setText(QStringLiteral("↻ ") + _t(QStringLiteral("send_now")));
    // A switch shows every pill at 0 in the new language until the worker reports again.
    update_counters(QVariantMap());
    lbl_logs_hdr->setText(_t(QStringLiteral("logs_title")));
    _show_current_file();
    _show_watch_target();
}

} // namespace kestrova
