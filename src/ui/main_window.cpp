/*
 * Builds the app's main window: a sidebar of navigation cards, a top bar, a notice strip and a
 * stack of four pages (dashboard, upload, settings, Google Drive sync). The constructor builds
 * only the dashboard page, and the other three follow either all at once in finish_building() or
 * one per call of prepare_ahead(), in a fixed order that the stack's widget count tracks. Button
 * clicks go to MainWindowController through `ctrl`, which is checked for null at click time, and
 * most status setters are handed on to the upload page. A language change goes through
 * LanguageManager, the language_switched signal, retranslate_texts() and a controller refresh.
 * Sidebar items live in four parallel lists that share one button index, and that index differs
 * from the item's stack index.
 */
#include "ui/main_window.h"

#include "base/build_config.h"
#include "text/i18n.h"
#include "ui/account_rules.h"
#include "ui/choices.h"
#include "ui/dashboard_page.h"
#include "ui/drive_sync_page.h"
#include "ui/page_widgets.h"
#include "ui/system_page.h"
#include "ui/upload_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace kestrova {

using namespace ui_main;

namespace {

// Used three times: the sidebar's fixed width, the width of the button laid over each nav card,
// and, less the logout frame's two 12 px margins, the logout button's minimum width (244 − 24 =
// 220).
constexpr int SIDEBAR_WIDTH = 244;
// Height of a nav card, and of the invisible button laid over it, so that the whole card takes
// clicks.
constexpr int NAV_ITEM_HEIGHT = 50;

// One sidebar entry: a standard Qt icon, a catalogue key used for its text and kept for
// retranslation, and the stack page it opens.
struct NavItem
{
    QStyle::StandardPixmap icon;
    const char* key;
    int stack_idx;
};

// A titled group of sidebar entries; the title is a catalogue key too.
struct NavSection
{
    const char* title_key;
    QList<NavItem> items;
};

// Sidebar order. The Google Drive item comes before Settings, while its page
// comes after the system page in the stack.
QList<NavSection> nav_sections()
{
    // Items get button indices in this order across all sections: dashboard 0, projects 1,
    // drive_sync 2, settings 3. Their stack indices are 0, 1, 3, 2, and they must match the order
    // in which _build_next_page() adds pages: upload at 1, settings at 2, drive sync at 3.
    return {
        {"nav_section_overview", {{QStyle::SP_DirHomeIcon, "dashboard", 0}}},
        {"nav_section_uploads",
         {{QStyle::SP_FileDialogContentsView, "projects", 1}, {QStyle::SP_DriveNetIcon, "drive_sync", 3}}},
        {"nav_section_system", {{QStyle::SP_FileDialogDetailedView, "settings", 2}}},
    };
}

// The rule names the card by its object name (e.g. "QFrame#nav_card_2"), so it styles only that
// card and not the icon and text labels or the overlay button inside it, which an unscoped Qt
// style sheet rule would also reach.
QString nav_card_style(const QString& name, bool active)
{
    // Both looks keep a 4 px left border, so switching between active and inactive never changes
    // the card's content width or moves its text.
    const QString look =
        active ? QStringLiteral("background: rgba(59,130,246,0.12); border: none;"
                                " border-left: 4px solid #60a5fa;")
               : QStringLiteral("background: transparent; border: none; border-left: 4px solid transparent;");
    return QStringLiteral("QFrame#") % name % QStringLiteral(" { ") % look % QStringLiteral(" border-radius: 0; }");
}

// Active labels turn bold and blue; inactive ones use the grey text colour.
QString nav_label_style(bool active)
{
    return active ? QStringLiteral(
                        "font-size: 13px; font-weight: 700; color: #60a5fa; background: transparent; border: none;")
                  : QStringLiteral("font-size: 13px; font-weight: 500; color: ") % TEXT_GREY %
                        QStringLiteral("; background: transparent; border: none;");
}

} // namespace

// With in_steps false, every page is built here. With in_steps true, the caller must finish the
// upload, settings and drive pages through finish_building() or repeated prepare_ahead() before
// using anything that reaches them.
MainWindow::MainWindow(MainWindowController* ctrl, QWidget* parent, bool in_steps)
    : QMainWindow(parent)
    , ctrl(ctrl)
{
    setWindowTitle(QStringLiteral("Kestrova"));
    resize(PREFERRED_WINDOW_SIZE);
    setMinimumSize(MINIMUM_WINDOW_SIZE);
    apply_base_style(this);
    _build_ui();
    if (!in_steps)
        finish_building();
}

// Falls back to "user" when the window has no controller.
QString MainWindow::_controller_username() const
{
    return ctrl ? ctrl->current_username() : QStringLiteral("user");
}

// Order matters here. The page titles must exist before _set_page_header(0), the stack must exist
// before the dashboard page is made as its child, and the identity refresh needs both lbl_user_top
// from the top bar and the dashboard.
void MainWindow::_build_ui()
{
    auto* central = new QWidget;
    auto* columns = new QHBoxLayout(central);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    setCentralWidget(central);

    _fill_page_titles();

    columns->addWidget(_build_sidebar());

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("content"));
    content->setStyleSheet(QStringLiteral("QWidget#content { background: ") % BG_CONTENT % QStringLiteral("; }"));
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(0, 0, 0, 0);
    content_layout->setSpacing(0);
    content_layout->addWidget(_build_top_bar());

    // The notice strip stays hidden until show_notice() fills it; the single-shot timer below
    // hides it again.
    lbl_notice =
        _plain_label(QString(), QStringLiteral("color: #fde68a; font-size: 13px; font-weight: 600;"
                                               " padding: 10px 20px; background: rgba(245,158,11,0.14);"
                                               " border: none; border-bottom: 1px solid rgba(245,158,11,0.35);"));
    lbl_notice->setWordWrap(true);
    lbl_notice->hide();
    _notice_timer = new QTimer(this);
    _notice_timer->setSingleShot(true);
    // Hiding is tied to the label itself, so an expired timer needs no handler on the window.
    connect(_notice_timer, &QTimer::timeout, lbl_notice, &QWidget::hide);
    content_layout->addWidget(lbl_notice);

    stack = new QStackedWidget;
    stack->setObjectName(QStringLiteral("stack"));
    stack->setStyleSheet(QStringLiteral("QStackedWidget#stack { background: ") % BG_CONTENT % QStringLiteral("; }"));
    content_layout->addWidget(stack, 1);
    columns->addWidget(content, 1);

    // Each page is made inside the stack. Made apart and moved in, it would
    // take the window's style sheet a second time, and its scroll area would
    // measure the whole content again on the way. The other pages follow in
    // _build_next_page().
    _build_page_dashboard();

    // Starts on the dashboard, which matches the first nav button checked in _build_sidebar().
    _set_page_header(0);
    // An empty record, so the name comes from the controller, or is "user" without one.
    _refresh_user_identity(Config());
}

// Keyed by stack index, not button index, so Google Drive sync is entry 3. The map is cleared so
// that a language switch rebuilds every entry in the new language.
void MainWindow::_fill_page_titles()
{
    page_titles.clear();
    page_titles.insert(0, {_t(QStringLiteral("dashboard_header")), _t(QStringLiteral("dashboard_sub"))});
    page_titles.insert(1, {_t(QStringLiteral("upload_header")), _t(QStringLiteral("config_group"))});
    page_titles.insert(2, {_t(QStringLiteral("setting_header")), _t(QStringLiteral("adv_settings"))});
    page_titles.insert(3, {_t(QStringLiteral("drive_sync")), _t(QStringLiteral("drive_sync_sub"))});
}

QWidget* MainWindow::_build_sidebar()
{
    auto* sidebar = new QFrame;
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(SIDEBAR_WIDTH);
    sidebar->setStyleSheet(QStringLiteral("QFrame#sidebar { background: ") % BG_SIDEBAR %
                           QStringLiteral("; border: none; border-right: 1px solid ") % BORDER % QStringLiteral("; }"));
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Logo bar.
    auto* logo_bar = new QFrame;
    logo_bar->setObjectName(QStringLiteral("logo_bar"));
    logo_bar->setFixedHeight(68);
    logo_bar->setStyleSheet(QStringLiteral("QFrame#logo_bar { background: transparent; border: none;"
                                           " border-bottom: 1px solid ") %
                            BORDER % QStringLiteral("; }"));
    auto* logo_row = new QHBoxLayout(logo_bar);
    logo_row->setContentsMargins(16, 10, 12, 10);
    logo_row->setSpacing(10);

    auto* logo = new QLabel;
    logo->setObjectName(QStringLiteral("logo"));
    logo->setFixedSize(36, 36);
    logo->setAlignment(Qt::AlignCenter);
    // When no logo image is available, the initials "KV" are shown in the accent colour instead.
    const QPixmap pixmap = _logo_pixmap_for_dark_bg(36);
    if (pixmap.isNull()) {
        logo->setText(QStringLiteral("KV"));
        logo->setStyleSheet(
            QStringLiteral("color: ") % ACCENT_BLUE %
            QStringLiteral("; font-size: 12px; font-weight: 800; background: transparent; border: none;"));
    } else {
        logo->setPixmap(pixmap);
        logo->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    }
    logo_row->addWidget(logo);

    auto* brand = new QVBoxLayout;
    brand->setSpacing(1);
    brand->addWidget(
        _plain_label(QStringLiteral("Kestrova"),
                     QStringLiteral("color: ") % TEXT % QStringLiteral("; font-size: 14px; font-weight: 700;")));
    brand->addWidget(
        _plain_label(QStringLiteral("Uploader"),
                     QStringLiteral("color: ") % TEXT_DIM % QStringLiteral("; font-size: 11px; font-weight: 600;")));
    logo_row->addLayout(brand);
    logo_row->addStretch();

    btn_close = new QPushButton(QStringLiteral("✕"));
    btn_close->setFixedSize(28, 28);
    btn_close->setCursor(Qt::PointingHandCursor);
    btn_close->setToolTip(_t(QStringLiteral("close_app_tooltip")));
    btn_close->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: ") %
                             TEXT_GREY %
                             QStringLiteral("; font-size: 14px; font-weight: 700; border-radius: 6px; }\n"
                                            "QPushButton:hover { background: rgba(239,68,68,0.15); color: #ef4444; }"));
    // Closing from the sidebar always asks the controller first. Without a controller, the button
    // does nothing.
    connect(btn_close, &QPushButton::clicked, this, [this] {
        if (ctrl && ctrl->confirm_quit())
            ctrl->quit();
    });
    logo_row->addWidget(btn_close);
    layout->addWidget(logo_bar);

    // Navigation.
    auto* nav = new QFrame;
    nav->setObjectName(QStringLiteral("nav_area"));
    nav->setStyleSheet(QStringLiteral("QFrame#nav_area { background: transparent; border: none; }"));
    auto* nav_layout = new QVBoxLayout(nav);
    nav_layout->setContentsMargins(0, 18, 0, 12);
    nav_layout->setSpacing(4);
    // Counts across all sections, so button indices follow the sidebar's visual order and match
    // positions in nav_btns, nav_labels, nav_cards and nav_icons.
    int btn_idx = 0;
    for (const NavSection& section : nav_sections()) {
        // The label is created with no text; its words come from the section's title key handed to
        // _keyed.
        auto* title = _keyed(_plain_label(QString(), QStringLiteral("font-size: 10px; font-weight: 700; color: ") %
                                                         TEXT_DIM % QStringLiteral("; margin: 12px 20px 6px 20px;")),
                             section.title_key);
        QFont font = title->font();
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
        title->setFont(font);
        nav_layout->addWidget(title);
        for (const NavItem& item : section.items)
            nav_layout->addWidget(_build_nav_item(btn_idx++, item.icon, QString::fromLatin1(item.key), item.stack_idx));
    }
    // nav_sections() always yields items, so the list is not empty here. Checking the first
    // (dashboard) button matches the page the stack shows at first.
    nav_btns.first()->setChecked(true);
    _update_nav_styles();
    layout->addWidget(nav);

    layout->addStretch(1);

    // Sign-out.
    auto* logout_wrap = new QFrame;
    logout_wrap->setObjectName(QStringLiteral("logout_wrap"));
    logout_wrap->setFixedHeight(56);
    logout_wrap->setStyleSheet(QStringLiteral("QFrame#logout_wrap { background: transparent; border: none;"
                                              " margin: 0px 12px 16px 12px; }"));
    auto* logout_layout = new QVBoxLayout(logout_wrap);
    logout_layout->setContentsMargins(0, 0, 0, 0);
    btn_logout = new QPushButton(_t(QStringLiteral("logout")));
    btn_logout->setIcon(QApplication::style()->standardIcon(QStyle::SP_DialogCloseButton));
    btn_logout->setIconSize(QSize(18, 18));
    btn_logout->setCursor(Qt::PointingHandCursor);
    // The width the frame's side margins leave in the sidebar, so the button's right edge shows.
    btn_logout->setMinimumSize(SIDEBAR_WIDTH - 2 * 12, 52);
    btn_logout->setStyleSheet(QStringLiteral(
        "QPushButton { background: rgba(239, 68, 68, 0.16); border: 1px solid rgba(239, 68, 68, 0.42);"
        " border-radius: 10px; color: #fca5a5; font-size: 13px; font-weight: 700; text-align: left;"
        " padding: 10px 14px; }\n"
        "QPushButton:hover { background: rgba(239, 68, 68, 0.24); border-color: rgba(248, 113, 113, 0.58);"
        " color: #fecaca; }\n"
        "QPushButton:pressed { background: rgba(239, 68, 68, 0.30); }"));
    // Sign-out is left entirely to the controller; the window changes nothing itself.
    connect(btn_logout, &QPushButton::clicked, this, [this] {
        if (ctrl)
            ctrl->logout();
    });
    logout_layout->addWidget(btn_logout);
    layout->addWidget(logout_wrap);

    return sidebar;
}

// Appends to the four parallel nav lists at one position, so index i in each list refers to the
// same item, which _update_nav_styles() relies on. The object name carries btn_idx, which keeps
// each card's style sheet selector unique.
QWidget* MainWindow::_build_nav_item(int btn_idx, QStyle::StandardPixmap icon, const QString& key, int stack_idx)
{
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("nav_card_%1").arg(btn_idx));
    card->setFixedHeight(NAV_ITEM_HEIGHT);
    card->setStyleSheet(nav_card_style(card->objectName(), false));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(12);

    auto* icon_label = new QLabel;
    icon_label->setFixedSize(18, 18);
    icon_label->setAlignment(Qt::AlignCenter);
    icon_label->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    icon_label->setPixmap(QApplication::style()->standardIcon(icon).pixmap(18, 18));
    row->addWidget(icon_label);

    auto* text_label = new QLabel(_t(key));
    text_label->setStyleSheet(nav_label_style(false));
    row->addWidget(text_label);
    row->addStretch();

    // The button lies over the whole card and takes every click on it.
    auto* button = new QPushButton(card);
    // The button is a child of the card but is not in its layout, so fixed geometry covering the
    // full card is what places it. raise() keeps it above the icon and text labels.
    button->setGeometry(0, 0, SIDEBAR_WIDTH, NAV_ITEM_HEIGHT);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    // retranslate_texts() reads these two properties back to find each item's label and key when
    // the language changes.
    button->setProperty("i18n_key", key);
    button->setProperty("text_lbl", QVariant::fromValue<QObject*>(text_label));
    button->raise();
    // Captures both indices because they differ for Drive sync and settings (button 2 opens stack
    // 3, button 3 opens stack 2).
    connect(button, &QPushButton::clicked, this, [this, stack_idx, btn_idx] { _switch_page(stack_idx, btn_idx); });

    nav_btns.append(button);
    nav_labels.append(text_label);
    nav_cards.append(card);
    nav_icons.append(icon_label);
    return card;
}

QWidget* MainWindow::_build_top_bar()
{
    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("top_bar"));
    bar->setFixedHeight(72);
    bar->setStyleSheet(QStringLiteral("QFrame#top_bar { background: #262933; border: none; border-bottom: 1px solid ") %
                       BORDER % QStringLiteral("; }"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 0, 18, 0);
    row->setSpacing(14);

    auto* header = new QVBoxLayout;
    header->setSpacing(1);
    // Both texts are filled later by _set_page_header().
    lbl_page_title = _plain_label(QString(), QStringLiteral("color: ") % TEXT %
                                                 QStringLiteral("; font-size: 18px; font-weight: 700;"));
    lbl_page_subtitle = _plain_label(QString(), QStringLiteral("color: ") % TEXT_DIM %
                                                    QStringLiteral("; font-size: 11px; font-weight: 500;"));
    // Title and subtitle stay together in the middle of the bar rather than
    // each taking half of its height.
    header->addStretch();
    header->addWidget(lbl_page_title);
    header->addWidget(lbl_page_subtitle);
    header->addStretch();
    row->addLayout(header);
    row->addStretch();

    // The badge text comes from the catalogue through its key, like the section titles.
    auto* desktop = _keyed(new QLabel, "badge_desktop");
    desktop->setFixedHeight(24);
    desktop->setStyleSheet(
        QStringLiteral("font-size: 10px; font-weight: 700; color: #cbd5e1;"
                       " background: rgba(255,255,255,0.05); border: 1px solid rgba(255,255,255,0.08);"
                       " border-radius: 6px; padding: 0 10px;"));
    row->addWidget(desktop);

    row->addWidget(
        _plain_label(QStringLiteral("v") + QString::fromLatin1(APP_VERSION),
                     QStringLiteral("color: ") % TEXT_GREY % QStringLiteral("; font-size: 12px; margin-left: 8px;")));

    auto* pill = new QFrame;
    pill->setObjectName(QStringLiteral("lang_pill"));
    // Hugs its two buttons instead of taking the bar's full height.
    pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    pill->setStyleSheet(QStringLiteral("QFrame#lang_pill { background: ") % BG_INPUT %
                        QStringLiteral("; border-radius: 14px; border: 1px solid ") % BORDER_CARD %
                        QStringLiteral("; }"));
    auto* pill_row = new QHBoxLayout(pill);
    pill_row->setContentsMargins(3, 3, 3, 3);
    pill_row->setSpacing(0);
    btn_th = new QPushButton(QStringLiteral("TH"));
    btn_en = new QPushButton(QStringLiteral("EN"));
    for (QPushButton* button : {btn_th, btn_en}) {
        button->setFixedSize(36, 24);
        button->setCursor(Qt::PointingHandCursor);
        pill_row->addWidget(button);
    }
    connect(btn_th, &QPushButton::clicked, this, [this] { _switch_lang(QStringLiteral("th")); });
    connect(btn_en, &QPushButton::clicked, this, [this] { _switch_lang(QStringLiteral("en")); });
    row->addWidget(pill);
    // Needs btn_th and btn_en created just above; it picks which of the two looks active.
    _update_lang_ui();

    // A first name for the top bar and avatar; _refresh_user_identity() replaces it once account
    // data is known.
    const QString name = _controller_username();
    lbl_user_top = _plain_label(name, QStringLiteral("color: ") % TEXT_GREY %
                                          QStringLiteral("; font-size: 13px; font-weight: 500;"));
    row->addWidget(lbl_user_top);

    // A 32 px badge with a 16 px radius, which draws it as a circle.
    auto [avatar, avatar_label] = _user_avatar_badge(
        name, 32,
        QStringLiteral(
            "background: rgba(59,130,246,0.22); border: 1px solid rgba(59,130,246,0.45); border-radius: 16px;"));
    lbl_avatar_top = avatar_label;
    row->addWidget(avatar);
    return bar;
}

void MainWindow::_build_page_dashboard()
{
    // Parented to the stack from the start; see the note in _build_ui about building pages in
    // place.
    _dashboard = new DashboardPage(_controller_username(), stack);
    stack->addWidget(_dashboard);
}

void MainWindow::_build_page_upload()
{
    _upload = new UploadPage(stack);
    stack->addWidget(_upload);

    // The window keeps its own pointers to these upload-page widgets, so other code can reach them
    // through MainWindow.
    txt_folder = _upload->txt_folder;
    cmb_project_slug = _upload->cmb_project_slug;
    btn_stop = _upload->btn_stop;
    btn_process_once = _upload->btn_process_once;
    btn_start = _upload->btn_start;
    lbl_status = _upload->lbl_status;

    // Turns a controller member function into a click slot that checks ctrl when clicked. For
    // example, call(&MainWindowController::start_auto) yields a lambda that runs
    // ctrl->start_auto() only if ctrl is set.
    const auto call = [this](void (MainWindowController::*operation)()) {
        return [this, operation] {
            if (ctrl)
                (ctrl->*operation)();
        };
    };
    connect(_upload->btn_browse, &QPushButton::clicked, this, call(&MainWindowController::browse_folder));
    connect(_upload->btn_refresh, &QPushButton::clicked, this, call(&MainWindowController::fetch_projects_from_web));
    connect(_upload->btn_new_project, &QPushButton::clicked, this, call(&MainWindowController::create_project_dialog));
    // Emits choices_to_keep before the controller starts, so the choices on screen are handed over
    // before the upload begins.
    connect(_upload->btn_process_once, &QPushButton::clicked, this, [this] {
        // The folder of an Upload Now is the one to find again after a restart, as for Start Watch.
        emit choices_to_keep();
        if (ctrl)
            ctrl->process_once();
    });
    connect(_upload->btn_start, &QPushButton::clicked, this, call(&MainWindowController::start_auto));
    connect(_upload->btn_stop, &QPushButton::clicked, this, call(&MainWindowController::stop_auto));
    connect(_upload->btn_send_now, &QPushButton::clicked, this, call(&MainWindowController::send_now));
    // Only a choice of the user's own counts, not the list being filled.
    connect(cmb_project_slug, qOverload<int>(&QComboBox::activated), this, [this] {
        const QString slug = _get_selected_project_slug();
        // An item without data sends no project_chosen, even though a slug was read.
        if (cmb_project_slug->currentData().isValid())
            emit project_chosen(slug);
    });
}

// Must follow the upload page, because it reads _upload's size box and subfolders check box.
// _build_next_page() guarantees that order.
void MainWindow::_build_page_settings()
{
    _system = new SystemPage(stack);
    stack->addWidget(_system);
    connect(_system->btn_system_refresh, &QPushButton::clicked, this, [this] {
        if (ctrl)
            ctrl->refresh_dashboard_stats();
    });
    // Empty objects and server_ok false draw the overview in its "nothing known yet" state until
    // real data arrives.
    _system->update_system_overview(Config::object(), Config::object(), Config::object(), false);

    // The settings page and the upload page show one photo size and one
    // subfolders choice: a change on either shows on the other.
    QComboBox* sizes[] = {_upload->cmb_size, _system->cmb_photo_size};
    QCheckBox* subfolders[] = {_upload->chk_include_subfolders, _system->chk_include_subfolders};
    // Copies the upload page's current values onto the settings page before the links below exist,
    // so this first copy sends nothing back.
    choose_value(sizes[1], sizes[0]->currentData().toString());
    subfolders[1]->setChecked(subfolders[0]->isChecked());
    // i = 0 links the upload page to the settings page and i = 1 links the settings page to the
    // upload page. The echo ends after one round because setChecked on an unchanged state emits no
    // toggled signal, and currentIndexChanged is not emitted when the chosen item is already
    // current.
    for (int i = 0; i < 2; ++i) {
        QComboBox* other = sizes[1 - i];
        // `other` is the connection's context object, so the link goes away if that box is
        // destroyed.
        connect(sizes[i], qOverload<int>(&QComboBox::currentIndexChanged), other,
                [from = sizes[i], other] { choose_value(other, from->currentData().toString()); });
        connect(subfolders[i], &QCheckBox::toggled, subfolders[1 - i], &QCheckBox::setChecked);
    }
    // A setting changed there holds from now on, this start and the next.
    connect(_system->cmb_photo_size, qOverload<int>(&QComboBox::activated), this, &MainWindow::choices_to_keep);
    connect(_system->chk_include_subfolders, &QCheckBox::clicked, this, &MainWindow::choices_to_keep);
    connect(_system, &SystemPage::language_chosen, this, &MainWindow::_switch_lang);
    connect(_system, &SystemPage::keep_signed_in_chosen, this, &MainWindow::keep_signed_in_switched);
    connect(_system, &SystemPage::start_at_login_chosen, this, &MainWindow::start_at_login_switched);
}

void MainWindow::_build_page_drive_sync()
{
    // The last page, stack index 3, reached from sidebar button 2.
    _drive = new DriveSyncPage(stack);
    stack->addWidget(_drive);
    connect(_drive->btn_open_drive_sync, &QPushButton::clicked, this, [this] {
        if (ctrl)
            ctrl->open_google_drive_sync();
    });
}

// Uses the stack's widget count as progress, because each builder adds one page. A count of 1
// means only the dashboard exists, and so on. At 4 pages it returns false and builds nothing.
bool MainWindow::_build_next_page()
{
    switch (stack->count()) {
    case 1:
        _build_page_upload();
        return true;
    case 2:
        _build_page_settings();
        return true;
    case 3:
        _build_page_drive_sync();
        return true;
    default:
        return false;
    }
}

void MainWindow::finish_building()
{
    // Builds whatever pages remain; it does nothing if every page already exists.
    while (_build_next_page()) {
    }
}

// Does one small unit of work per call and returns true while more remains. The units are: the
// remaining page builds, then style polishing, then the window layout, then the layout of each
// hidden page at stack indices 1 to 3. With all four pages still to prepare, that is 3 + 2 + 3 = 8
// calls returning true, and the ninth returns false.
bool MainWindow::prepare_ahead()
{
    if (_build_next_page())
        return true;
    // Advances even on the call that returns false, so later calls keep returning false.
    const int step = _steps_prepared++;
    if (step == 0) {
        ensurePolished();
        return true;
    }
    if (step == 1) {
        layout()->activate();
        return true;
    }
    // Step 2 handles stack index 1. With 4 pages, step 5 asks for index 4, which does not exist,
    // so the work is done.
    if (step - 1 >= stack->count())
        return false;
    // Hidden pages have no geometry yet; their sizes (text measured in fonts
    // not loaded before) are the greater part of their first showing.
    auto* page = qobject_cast<QScrollArea*>(stack->widget(step - 1));
    if (page && page != stack->currentWidget() && page->widget() && page->widget()->layout())
        page->widget()->layout()->activate();
    return true;
}

// Each call replaces the text and restarts the timer, so the newest notice stays up for a full
// NOTICE_MS.
void MainWindow::show_notice(const QString& text)
{
    lbl_notice->setText(text);
    lbl_notice->show();
    _notice_timer->start(NOTICE_MS);
}

// The saved geometry is used only if some screen's available area holds it with the frame margins
// added. For example, a saved rect at (100,100) sized 800×600 with margins (8,31,8,8) must fit as
// (92,69) sized 816×639. Otherwise the primary screen is used and fitted_geometry() gets no
// remembered rect.
void MainWindow::place_on_screen(const std::optional<WindowPlacement>& saved)
{
    // Once the window has been on screen its frame is known; before, it is estimated.
    const QWindow* window = windowHandle();
    const QMargins known = window ? window->frameMargins() : QMargins();
    const QMargins frame = known.isNull() ? ESTIMATED_FRAME : known;

    QScreen* screen = QGuiApplication::primaryScreen();
    std::optional<QRect> remembered;
    if (saved) {
        for (QScreen* candidate : QGuiApplication::screens()) {
            if (candidate->availableGeometry().contains(saved->geometry.marginsAdded(frame))) {
                screen = candidate;
                remembered = saved->geometry;
                break;
            }
        }
    }
    setGeometry(fitted_geometry(remembered, screen->availableGeometry(), frame));
    // Maximising after setGeometry keeps the saved rect as the normal geometry that the window
    // returns to when restored.
    if (saved && saved->maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}

WindowPlacement MainWindow::placement() const
{
    // normalGeometry() gives the unmaximised rect, so a maximised window still saves the size it
    // will restore to.
    return {normalGeometry(), isMaximized()};
}

void MainWindow::_set_page_header(int stack_idx)
{
    // An index with no title entry shows the app name with an empty subtitle.
    const auto it = page_titles.constFind(stack_idx);
    if (it == page_titles.constEnd()) {
        lbl_page_title->setText(QStringLiteral("Kestrova"));
        lbl_page_subtitle->setText(QString());
        return;
    }
    lbl_page_title->setText(it->first);
    lbl_page_subtitle->setText(it->second);
}

// stack_idx and btn_idx come from the same nav item but differ for Drive sync and settings, so
// both are needed.
void MainWindow::_switch_page(int stack_idx, int btn_idx)
{
    stack->setCurrentIndex(stack_idx);
    // A click on the active item has just unchecked it; this checks it again.
    for (int i = 0; i < nav_btns.size(); ++i)
        nav_btns[i]->setChecked(i == btn_idx);
    _update_nav_styles();
    _set_page_header(stack_idx);
}

// Walks the parallel lists by one index, so every list must hold the same number of entries, which
// _build_nav_item() ensures.
void MainWindow::_update_nav_styles()
{
    for (int i = 0; i < nav_btns.size(); ++i) {
        const bool active = nav_btns[i]->isChecked();
        nav_cards[i]->setStyleSheet(nav_card_style(nav_cards[i]->objectName(), active));
        nav_labels[i]->setStyleSheet(nav_label_style(active));
    }
}

// The emitted code is read back from LanguageManager after the set, not taken from `lang`.
void MainWindow::_switch_lang(const QString& lang)
{
    LanguageManager::set_language(lang);
    _update_lang_ui();
    emit language_switched(LanguageManager::get_language());
    refresh_ui();
}

void MainWindow::_update_lang_ui()
{
    const QString active = QStringLiteral("QPushButton { background: white; color: ") % BG_INPUT %
                           QStringLiteral("; border-radius: 12px; border: none; font-weight: 700; font-size: 11px; }");
    const QString inactive = QStringLiteral("QPushButton { background: transparent; color: ") % TEXT_GREY %
                             QStringLiteral("; border: none; font-weight: 500; font-size: 11px; }");
    // Any language other than "th" highlights EN.
    const bool thai = LanguageManager::get_language() == QLatin1String("th");
    btn_th->setStyleSheet(thai ? active : inactive);
    btn_en->setStyleSheet(thai ? inactive : active);
}

// After the texts, the controller refetches projects and stats so that content from the service is
// shown again in the new language.
void MainWindow::refresh_ui()
{
    retranslate_texts();
    if (ctrl) {
        ctrl->language_changed();
        ctrl->fetch_projects_from_web();
        ctrl->refresh_dashboard_stats();
    }
}

// Reaches every page and lbl_status, so all four pages must already be built. Page titles are
// refilled before _set_page_header reads them.
void MainWindow::retranslate_texts()
{
    _update_lang_ui();
    _fill_page_titles();
    for (QPushButton* button : qAsConst(nav_btns)) {
        // A button without a QLabel in "text_lbl" is skipped.
        if (auto* label = qobject_cast<QLabel*>(button->property("text_lbl").value<QObject*>()))
            label->setText(_t(button->property("i18n_key").toString()));
    }
    btn_logout->setText(_t(QStringLiteral("logout")));
    btn_close->setToolTip(_t(QStringLiteral("close_app_tooltip")));
    _retranslate_texts(this);
    _dashboard->retranslate();
    _upload->retranslate();
    _system->retranslate();
    _drive->retranslate();
    _set_page_header(stack->currentIndex());
    _retranslate_status();
}

// Works out the upload state from the status text in either language and sets it again in the
// current one. The first match wins, in the order ready, watching, stopped. Any other text, such
// as an error, is left as it is.
void MainWindow::_retranslate_status()
{
    const QString text = lbl_status->text();
    const auto has = [&text](const char* word) { return text.contains(QString::fromUtf8(word)); };
    if (has("พร้อมทำงาน") || has("Ready"))
        set_status(_t(QStringLiteral("ready")), GREEN);
    else if (has("เฝ้าดู") || has("Watching"))
        set_status(_t(QStringLiteral("watching")), YELLOW);
    else if (has("หยุด") || has("Stopped"))
        set_status(_t(QStringLiteral("stopped")), RED);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Signed in, watching and sending go on without the window.
    if (ctrl && ctrl->stays_running_when_closed()) {
        event->accept();
        return;
    }
    if (ctrl && !ctrl->confirm_quit()) {
        event->ignore();
        return;
    }
    event->accept();
    if (ctrl)
        ctrl->quit();
}

// The name comes from, in order, display_name, then username, then the controller's user name,
// then "user". A member that is missing or null counts as empty.
void MainWindow::_refresh_user_identity(const Config& me_in)
{
    const Config& me = record_or_empty(me_in, "account record");
    const auto text_member = [&me](const char* key) {
        const auto it = me.find(key);
        return it == me.end() || it->is_null() ? QString() : text_of(*it);
    };
    QString name = text_member("display_name");
    if (name.isEmpty())
        name = text_member("username");
    if (name.isEmpty() && ctrl)
        name = ctrl->current_username();
    if (name.isEmpty())
        name = QStringLiteral("user");

    // The initial and the full name also go to the dashboard, so the top bar and the dashboard
    // always show the same identity.
    const QString initial = _user_display_initial(name);
    lbl_user_top->setText(name);
    lbl_avatar_top->setText(initial);
    _dashboard->show_identity(name);
}

void MainWindow::update_dashboard_stats(const Config& stats, const Config& me)
{
    // Identity first, so the dashboard's name is updated along with its stats from the same
    // account record.
    _refresh_user_identity(me);
    _dashboard->update_stats(stats, me);
}

void MainWindow::update_system_overview(const Config& stats, const Config& me, const Config& sub_info, bool server_ok)
{
    _system->update_system_overview(stats, me, sub_info, server_ok);
}

QString MainWindow::_get_selected_project_slug() const
{
    // This and the setters below hand straight on to the upload page, so they need it built first.
    return _upload->_get_selected_project_slug();
}

void MainWindow::load_cfg_into_ui(const Config& cfg)
{
    _upload->load_cfg_into_ui(cfg);
}

UploadChoices MainWindow::upload_choices() const
{
    return _upload->choices();
}

void MainWindow::set_status(const QString& text, const QString& color)
{
    // The colour is passed through unchanged; _retranslate_status uses GREEN, YELLOW and RED with
    // this setter.
    _upload->set_status(text, color);
}

void MainWindow::set_error(const QString& text)
{
    _upload->set_error(text);
}

void MainWindow::set_current_file(const QString& name)
{
    _upload->set_current_file(name);
}

void MainWindow::set_pace(int position, int count, double bytes_per_second, int seconds_left)
{
    _upload->set_pace(position, count, bytes_per_second, seconds_left);
}

void MainWindow::set_progress(qint64 done, qint64 total)
{
    _upload->set_progress(done, total);
}

void MainWindow::append_log(const QString& line)
{
    _upload->append_log(line);
}

void MainWindow::update_counters(const QVariantMap& counts)
{
    _upload->update_counters(counts);
}

void MainWindow::set_auto_running(bool running)
{
    _upload->set_auto_running(running);
}

} // namespace kestrova
