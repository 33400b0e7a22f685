#include "render_support.h"

#include "camera/camera_receiver.h"
#include "text/i18n.h"
#include "ui/camera_panel.h"
#include "ui/main_window.h"
#include "ui/system_page.h"
#include "ui/upload_page.h"
#include "ui/window_placement.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include <memory>

namespace kestrova::render {

namespace {

// Stands in for the program's controller: a user name, and buttons that do nothing.
class SampleController : public MainWindowController
{
public:
    QString current_username() const override { return QStringLiteral("somchai.p"); }
    void quit() override {}
    void logout() override {}
    void fetch_projects_from_web() override {}
    void refresh_dashboard_stats() override {}
    void browse_folder() override {}
    void process_once() override {}
    void start_auto() override {}
    void stop_auto() override {}
    void create_project_dialog() override {}
    void open_google_drive_sync() override {}
};

SampleController sample_controller;

// A window in the middle of a watch: projects loaded, a run under way, a
// filled log, and the account records of an ordinary PRO customer.
std::unique_ptr<MainWindow> sample_window()
{
    auto win = std::make_unique<MainWindow>(&sample_controller);
    win->cmb_project_slug->addItem(_t(QStringLiteral("select_project")));
    win->cmb_project_slug->addItem(QStringLiteral("Wedding Day 2024 — Grand Ballroom  (128 ") %
                                       _t(QStringLiteral("completed")) % QStringLiteral(")"),
                                   QStringLiteral("wedding-day-2024-ballroom"));
    win->cmb_project_slug->setItemData(1, QStringLiteral("Wedding Day 2024 — Grand Ballroom"),
                                       UploadPage::PROJECT_NAME_ROLE);
    win->cmb_project_slug->setCurrentIndex(1);
    win->txt_folder->setText(QStringLiteral("/home/somchai/Pictures/ready"));
    win->set_auto_running(true);
    win->set_status(_t(QStringLiteral("watching")), ui_main::YELLOW);
    win->set_progress(29, 100);
    win->set_current_file(QStringLiteral("IMG_0412.JPG"));
    win->set_pace(12, 40, 3.2 * 1024 * 1024, 65);
    win->update_counters(
        {{QStringLiteral("queued"), 12}, {QStringLiteral("uploaded"), 128}, {QStringLiteral("failed"), 0}});
    for (int i = 0; i < 40; ++i)
        win->append_log(
            QStringLiteral("[14:%1:07] ").arg(i, 2, 10, QLatin1Char('0')) +
            _tf(QStringLiteral("worker_uploaded"),
                {QStringLiteral("IMG_%1.JPG").arg(373 + i, 4, 10, QLatin1Char('0')), QStringLiteral("1.4")}));

    const Config stats = {{"projectCount", 7}, {"totalBytes", 1610612736LL}};
    const Config me = {{"display_name", "Somchai P."},
                       {"username", "somchai.p"},
                       {"level", 3},
                       {"role", "customer"},
                       {"ai_used", 12},
                       {"ai_remaining", 28},
                       {"ai_limit", 40},
                       {"storage_limit_mb", 10240}};
    const Config sub = {{"subscription", {{"end_at", "2026-03-31T23:59:59Z"}}}};
    win->update_dashboard_stats(stats, me);
    win->update_system_overview(stats, me, sub, true);
    return win;
}

QImage page(int stack_idx, int btn_idx)
{
    const auto win = sample_window();
    win->_switch_page(stack_idx, btn_idx);
    return snapshot(win.get());
}

// The upload page is taller than the window: all of it, log card included.
QImage upload_full()
{
    const auto win = sample_window();
    win->_switch_page(1, 1);
    snapshot(win.get());
    return win->upload_page()->widget()->grab().toImage();
}

// Built in the other language, then switched to this one: what the language
// refresh re-labels (and the pills back at 0).
QImage upload_after_switch()
{
    const QString lang = LanguageManager::get_language();
    LanguageManager::set_language(lang == QLatin1String("th") ? QStringLiteral("en") : QStringLiteral("th"));
    const auto win = sample_window();
    win->_switch_page(1, 1);
    win->_switch_lang(lang);
    return snapshot(win.get());
}

// The system page after a refresh that could not reach the service.
QImage system_offline()
{
    const auto win = sample_window();
    win->update_system_overview(Config::object(), Config{{"username", "somchai.p"}, {"level", 3}}, Config::object(),
                                false);
    win->_switch_page(2, 3);
    return snapshot(win.get());
}

// A page as the window opens on a laptop screen of `screen` pixels with a
// 32-pixel panel: fitted into what is left, a title bar around it.
QImage on_screen(QSize screen, int stack_idx, int btn_idx)
{
    const auto win = sample_window();
    const QRect available(0, 32, screen.width(), screen.height() - 32);
    win->setGeometry(ui_main::fitted_geometry(std::nullopt, available, ui_main::ESTIMATED_FRAME));
    win->_switch_page(stack_idx, btn_idx);
    return snapshot(win.get());
}

// The settings page with the camera receiver's panel, the receiver off.
QImage settings_with_camera()
{
    const auto win = sample_window();
    CameraReceiver receiver;
    CameraSettings settings;
    settings.folder = QStringLiteral("/home/somchai/Pictures/Kestrova Camera");
    settings.password = QStringLiteral("k7RmQx2vTa9z");
    receiver.set_settings(settings);
    win->system_page()->add_camera_panel(new CameraPanel(&receiver));
    win->_switch_page(2, 3);
    win->resize(1280, 1400);
    return snapshot(win.get());
}

// A fresh window as the controller first shows it, before any data arrives.
QImage fresh_window()
{
    MainWindow win(&sample_controller);
    return snapshot(&win);
}

} // namespace

std::vector<Picture> main_pictures()
{
    std::vector<Picture> pictures = {
        {QStringLiteral("main_fresh"), fresh_window},
        {QStringLiteral("main_dashboard"), [] { return page(0, 0); }},
        {QStringLiteral("main_upload"), [] { return page(1, 1); }},
        {QStringLiteral("main_upload_full"), upload_full},
        {QStringLiteral("main_upload_switched"), upload_after_switch},
        {QStringLiteral("main_drive"), [] { return page(3, 2); }},
        {QStringLiteral("main_system"), [] { return page(2, 3); }},
        {QStringLiteral("main_system_offline"), system_offline},
        {QStringLiteral("main_settings_camera"), settings_with_camera},
    };
    // The common laptop screens, and a 2560 x 1600 one at scale 2.
    const struct
    {
        const char* page;
        int stack_idx, btn_idx;
    } pages[] = {{"dashboard", 0, 0}, {"upload", 1, 1}, {"system", 2, 3}};
    for (const QSize screen : {QSize(1280, 720), QSize(1366, 768), QSize(1280, 800), QSize(1920, 1080)}) {
        for (const auto& page : pages)
            pictures.push_back({QStringLiteral("screen_%1x%2_%3")
                                    .arg(screen.width())
                                    .arg(screen.height())
                                    .arg(QString::fromLatin1(page.page)),
                                [screen, page] { return on_screen(screen, page.stack_idx, page.btn_idx); }});
    }
    return pictures;
}

} // namespace kestrova::render
