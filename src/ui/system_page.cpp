/*
 * Builds the system page and fills its status tiles from server records. The constructor lays out
 * a settings card (language, photo size, three check boxes), a status card with a two-column grid
 * of eight tiles, and a refresh button. A camera panel may later be inserted between the two
 * cards. update_system_overview writes each tile from the stats, account and subscription records
 * and keeps a copy of its inputs, so retranslate can rerun it in the new language. The user's
 * choices in the settings card leave the page as signals.
 */
#include "ui/system_page.h"

#include "ui/camera_panel.h"

#include "text/i18n.h"
#include "ui/account_rules.h"
#include "ui/choices.h"
#include "ui/page_widgets.h"
#include "ui/style.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrova {

using namespace ui_main;

namespace {

// Shown in any tile whose value is absent or empty, and in every value tile before the first
// update.
const QString NO_VALUE = QStringLiteral("—");

// Used for the tiles' value labels at 14 px. The server tile later gets its own coloured sheet at
// 13 px.
QString value_style(int px)
{
    return QStringLiteral("font-size: ") % QString::number(px) % QStringLiteral("px; font-weight: 700; color: ") %
           TEXT % QStringLiteral("; background: transparent; border: none;");
}

// The account's level as this page reads it: 1 when absent, a null counting
// as 0 wherever a whole number is needed.
struct Level
{
    bool known = true; // false for a level that is no number at all
    long long value = 0;
};

// Examples: with no "level" key it reads Config(1), giving 1. A null level gives 0. A number goes
// through whole. A text such as "gold" sets known to false.
Level read_level(const Config& me)
{
    Level level;
    const Config raw = me.contains("level") ? me["level"] : Config(1);
    if (raw.is_null())
        level.value = 0;
    else if (raw.is_number())
        level.value = whole(raw.get<double>());
    else
        level.known = false;
    return level;
}

// An absent or null role gives an empty string. A role of any other non-text type throws
// RecordError naming the type, which leaves update_system_overview part way through.
QString role_of(const Config& me)
{
    const auto it = me.find("role");
    if (it == me.end() || it->is_null())
        return QString();
    if (!it->is_string())
        throw RecordError(std::string("'role' is ") + it->type_name() + ", not a text");
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

SystemPage::SystemPage(QWidget* parent)
    : ScrollPage(parent)
{
    // The top bar above names the page: the cards start at once.
    QVBoxLayout* page = _scroll_page(this, QMargins(36, 20, 36, 24), 16);
    // Kept so add_camera_panel can insert at index 1, just after the settings card added next.
    _page = page;
    page->addWidget(_build_settings_card());

    auto* status = _card();
    auto* status_layout = new QVBoxLayout(status);
    status_layout->setContentsMargins(24, 24, 24, 24);
    status_layout->setSpacing(16);
    auto [header_row, header_title] =
        _card_section_header(QString(), BLUE_DIM, QStyle::SP_DriveNetIcon, QApplication::style());
    _lbl_system_title = _keyed(header_title, "system_status_title");
    status_layout->addLayout(header_row);
    lbl_system_desc =
        _keyed(_plain_label(QString(), QStringLiteral("font-size: 12px; color: ") % TEXT_DIM % QStringLiteral(";")),
               "system_status_desc");
    status_layout->addWidget(lbl_system_desc);

    // Each key is paired with the address of the member that must receive the tile's value label,
    // so the loop below sets all eight members. The order here decides each tile's place in the
    // grid.
    const std::pair<const char*, QLabel**> tiles[] = {
        {"tile_server", &lbl_server_status_val}, {"tile_account", &lbl_account_name_val},
        {"tile_role", &lbl_account_role_val},    {"tile_plan", &lbl_plan_name_val},
        {"tile_expiry", &lbl_expire_at_val},     {"tile_projects", &lbl_project_count_val},
        {"tile_storage", &lbl_storage_val},      {"tile_ai_scan", &lbl_ai_scan_val},
    };
    auto* grid = new QGridLayout;
    grid->setSpacing(14);
    int index = 0;
    for (const auto& [label, value] : tiles) {
        auto [tile, value_label] = _kv_row(label);
        *value = value_label;
        // Row index / 2 and column index % 2 give four rows of two. For example, index 5
        // (tile_projects) lands in row 2, column 1.
        grid->addWidget(tile, index / 2, index % 2);
        ++index;
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    status_layout->addLayout(grid);
    page->addWidget(status);

    auto* refresh_row = new QHBoxLayout;
    refresh_row->addStretch();
    btn_system_refresh = _btn(QString(), ACCENT_BLUE, ACCENT_BLUE_H);
    _keyed(btn_system_refresh, "system_refresh");
    btn_system_refresh->setFixedWidth(220);
    refresh_row->addWidget(btn_system_refresh);
    page->addLayout(refresh_row);

    // The final stretch keeps the cards at the top when the page is taller than its contents.
    page->addStretch(1);
}

QWidget* SystemPage::_build_settings_card()
{
    auto* card = _card();
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    auto [header_row, header_title] =
        _card_section_header(QString(), PURPLE_DIM, QStyle::SP_FileDialogDetailedView, QApplication::style());
    _keyed(header_title, "settings_program_title");
    layout->addLayout(header_row);
    layout->addWidget(_keyed(_section_note(QString()), "settings_program_note"));

    const auto combo = [] {
        auto* box = new QComboBox;
        box->setEditable(false);
        box->setFixedHeight(38);
        box->setMinimumWidth(200);
        return box;
    };
    auto* form = new QGridLayout;
    form->setHorizontalSpacing(16);
    form->setVerticalSpacing(10);
    cmb_language = combo();
    fill_choices(cmb_language, language_choices());
    choose_value(cmb_language, LanguageManager::get_language());
    form->addWidget(_keyed(_field_label(QString()), "settings_language"), 0, 0, Qt::AlignVCenter);
    form->addWidget(cmb_language, 0, 1, Qt::AlignLeft);
    cmb_photo_size = combo();
    fill_choices(cmb_photo_size, photo_size_choices());
    form->addWidget(_keyed(_field_label(QString()), "photo_size"), 1, 0, Qt::AlignVCenter);
    form->addWidget(cmb_photo_size, 1, 1, Qt::AlignLeft);
    form->setColumnStretch(1, 1);
    layout->addLayout(form);

    // Each check box with a line under it that says what it does for the photographer.
    const auto check = [layout](QCheckBox*& box, const char* key, const char* note_key) {
        // box is a reference to the member pointer, so this assignment sets the member itself. A
        // note, when given, is indented 24 px to sit under the box's text.
        box = _check_box();
        _keyed(box, key);
        layout->addWidget(box);
        if (note_key) {
            QLabel* note = _keyed(_section_note(QString()), note_key);
            note->setContentsMargins(24, 0, 0, 4);
            layout->addWidget(note);
        }
    };
    check(chk_include_subfolders, "include_subfolders", nullptr);
    check(chk_keep_signed_in, "keep_signed_in", "keep_signed_in_note");
    check(chk_start_at_login, "start_at_login", "start_at_login_note");

    // activated fires only for a user's choice, and the chosen entry's data is what gets emitted.
    connect(cmb_language, qOverload<int>(&QComboBox::activated), this,
            [this] { emit language_chosen(cmb_language->currentData().toString()); });
    // Connected to clicked rather than toggled, so the setChecked calls in show_sign_in_settings
    // do not emit these signals.
    connect(chk_keep_signed_in, &QCheckBox::clicked, this, &SystemPage::keep_signed_in_chosen);
    connect(chk_start_at_login, &QCheckBox::clicked, this, &SystemPage::start_at_login_chosen);
    return card;
}

void SystemPage::show_sign_in_settings(bool keep_signed_in, bool start_at_login)
{
    chk_keep_signed_in->setChecked(keep_signed_in);
    chk_start_at_login->setChecked(start_at_login);
}

// The extra rule follows the card's own, so the tile gets a 12 px radius and a faint background.
// The value label starts as the dash until the first update.
std::pair<QFrame*, QLabel*> SystemPage::_kv_row(const char* label_key)
{
    auto* tile = _card(QStringLiteral("QFrame { border-radius: 12px; background: rgba(255,255,255,0.02); }"));
    auto* layout = new QVBoxLayout(tile);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(4);
    layout->addWidget(_keyed(_plain_label(QString(), QStringLiteral("font-size: 11px; font-weight: 600; color: ") %
                                                         TEXT_GREY % QStringLiteral(";")),
                             label_key));
    auto* value = new QLabel(NO_VALUE);
    value->setStyleSheet(value_style(14));
    layout->addWidget(value);
    return {tile, value};
}

void SystemPage::update_system_overview(const Config& stats_in, const Config& me_in, const Config& sub_info_in,
                                        bool server_ok)
{
    // Stored before anything can throw, so retranslate replays the same inputs even when this call
    // stops part way.
    _shown = {stats_in, me_in, sub_info_in, server_ok};
    lbl_server_status_val->setText(
        _t(server_ok ? QStringLiteral("server_reachable") : QStringLiteral("server_unreachable")));
    const QString unlimited = _t(QStringLiteral("unlimited"));
    lbl_server_status_val->setStyleSheet(QStringLiteral("color: ") % (server_ok ? GREEN : RED) %
                                         QStringLiteral("; font-size: 13px; font-weight: 700;"
                                                        " background: transparent; border: none;"));

    const Config& me = record_or_empty(me_in, "account record");
    const auto username = me.find("username");
    const QString name = username == me.end() || username->is_null() ? QString() : text_of(*username);
    lbl_account_name_val->setText(name.isEmpty() ? NO_VALUE : name);

    const Level level = read_level(me);

    const QString role = role_of(me);
    // With a numeric level, role_text is given the level too. Otherwise only known_role_text's
    // result is shown, or the dash if it is empty.
    if (level.known) {
        lbl_account_role_val->setText(role_text(role, level.value));
    } else {
        const QString text = known_role_text(role);
        lbl_account_role_val->setText(text.isEmpty() ? NO_VALUE : text);
    }

    lbl_plan_name_val->setText(plan_name_of(me));

    // Without an answer from the service the account's figures are not known;
    // only what the sign-in told (name, level) still stands.
    const QString unknown = _t(QStringLiteral("figure_unknown"));
    // A level of 99 or more counts as unlimited. Expiry and AI scans then show "unlimited"
    // whatever the records say, even when the server is unreachable.
    const bool level_unlimited = level.known && level.value >= 99;
    if (level_unlimited) {
        lbl_expire_at_val->setText(unlimited);
    } else {
        const Config& sub_info = record_or_empty(sub_info_in, "subscription record");
        const auto nested = sub_info.find("subscription");
        const Config& subscription = nested == sub_info.end() ? record_or_empty(Config(), "subscription")
                                                              : record_or_empty(*nested, "subscription");
        const auto end_at = subscription.find("end_at");
        const QString end = end_at == subscription.end() || end_at->is_null() ? QString() : text_of(*end_at);
        // Only the first ten characters of end_at are shown. An empty value shows the dash when
        // the server answered, and "unknown" when it did not.
        lbl_expire_at_val->setText(end.isEmpty() ? (server_ok ? NO_VALUE : unknown) : end.left(10));
    }

    const Config& stats = record_or_empty(stats_in, "stats record");
    const long long projects = whole(number_field(stats, "projectCount", 0, NullIs::Fallback));
    lbl_project_count_val->setText(server_ok ? QString::number(projects) : unknown);

    const long long used = whole(number_field(stats, "totalBytes", 0, NullIs::Fallback));
    const long long limit_mb = whole(number_field(me, "storage_limit_mb", 0, NullIs::Fallback));
    if (!server_ok) {
        lbl_storage_val->setText(unknown);
    } else if (limit_mb <= 0) {
        lbl_storage_val->setText(unlimited);
    } else {
        // Under the label "left": what is left, of the whole.
        const double remain_mb = std::max(0.0, static_cast<double>(limit_mb) - static_cast<double>(used) / 1048576.0);
        lbl_storage_val->setText(
            _tf(QStringLiteral("amount_of"), {QString::number(remain_mb, 'f', 1) + QStringLiteral(" MB"),
                                              QString::number(limit_mb) + QStringLiteral(" MB")}));
    }

    // The flag and the level are checked before server_ok, so "unlimited" shows even when offline.
    if (flag_field(me, "ai_unlimited") || level_unlimited) {
        lbl_ai_scan_val->setText(unlimited);
    } else if (!server_ok) {
        lbl_ai_scan_val->setText(unknown);
    } else {
        const long long remaining = whole(number_field(me, "ai_remaining", 0, NullIs::Fallback));
        const long long limit = whole(number_field(me, "ai_limit", 0, NullIs::Fallback));
        lbl_ai_scan_val->setText(
            _tf(QStringLiteral("amount_of"), {_count_text(Config(remaining)), _count_text(Config(limit))}));
    }
}

void SystemPage::add_camera_panel(CameraPanel* panel)
{
    _camera_panel = panel;
    // Index 1 places the panel after the settings card and before the status card. The constructor
    // must have set _page first.
    _page->insertWidget(1, panel);
}

void SystemPage::retranslate()
{
    _retranslate_texts(this);
    if (_camera_panel)
        _camera_panel->retranslate();
    // The photo size list is refilled so that its entry texts follow the new language.
    fill_choices(cmb_photo_size, photo_size_choices());
    {
        // The blocker silences the combo while its selection is reset to the current language, and
        // lets signals through again at the end of this block.
        const QSignalBlocker quiet(cmb_language);
        choose_value(cmb_language, LanguageManager::get_language());
    }
    // The tiles' own words ("unlimited", "unknown", ...) in the new language, until the next refresh.
    try {
        const auto [stats, me, sub_info, server_ok] = _shown;
        update_system_overview(stats, me, sub_info, server_ok);
    } catch (const RecordError&) {
        // Records that failed once fail again; the offline display that followed them is what is shown.
    }
}

} // namespace kestrova
