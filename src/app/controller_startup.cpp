// The controller's life: construction, the start-up sequence, sign-out and a
// new sign-in, the end of the process, and saving the session configuration.

#include "app/app_controller.h"

#include "camera/camera_receiver.h"

#include "app/controller_support.h"
#include "app/single_instance.h"
#include "base/build_config.h"
#include "run/processor.h"
#include "run/send_copies.h"
#include "store/config_keys.h"
#include "store/settings.h"
#include "text/i18n.h"
#include "text/logger.h"
#include "ui/assets.h"
#include "ui/dialogs.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/qt_texts.h"
#include "ui/style.h"
#include "ui/tray_icon.h"
#include "watch/watcher.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QIcon>
#include <QSignalBlocker>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace kestrova {

namespace {

constexpr int QUIT_WORKER_WAIT_MS = 2000;

// The main window's place as app_config.json keeps it. Anything but whole
// numbers for "x", "y", "width" and "height" is no place, and the window is
// fitted to the screen.
std::optional<ui_main::WindowPlacement> placement_from(const Config& app_config)
{
    const Config window = config_object(app_config, ConfigKey::WindowPlacement);
    if (window.is_null())
        return std::nullopt;
    int values[4];
    const char* keys[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        const auto it = window.find(keys[i]);
        if (it == window.end() || !it->is_number_integer())
            return std::nullopt;
        values[i] = it->get<int>();
    }
    const auto maximized = window.find("maximized");
    return ui_main::WindowPlacement{QRect(values[0], values[1], values[2], values[3]),
                                    maximized != window.end() && maximized->is_boolean() && maximized->get<bool>()};
}

// The text a member holds; nothing when it is absent or holds something else.
std::optional<QString> text_member(const Config& cfg, ConfigKey key)
{
    const Config& value = config_value(cfg, key, ConfigScope::Session);
    if (!value.is_string())
        return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

Config placement_config(const ui_main::WindowPlacement& placement)
{
    return Config{{"x", placement.geometry.x()},
                  {"y", placement.geometry.y()},
                  {"width", placement.geometry.width()},
                  {"height", placement.geometry.height()},
                  {"maximized", placement.maximized}};
}

} // namespace

AppController::AppController(int& argc, char** argv)
{
    if (!QApplication::instance())
        _owned_app = std::make_unique<QApplication>(argc, argv);
    _setup_application();
}

AppController::AppController()
{
    _setup_application();
}

AppController::~AppController()
{
    // quit() ends the process without coming here. What reaches this point is a
    // controller whose run() returned, or one a test made: nothing it started
    // may outlive it.
    delete _delivery;
    _delivery = nullptr;
    _win.reset();
    _logger.reset();
    // Timers and other children must go while the application object still exists.
    qDeleteAll(children());
    _owned_app.reset();
}

void AppController::_setup_application()
{
    _app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!_app)
        throw std::logic_error("AppController needs a QApplication");
    _app->setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    _app->setApplicationName(QStringLiteral("Kestrova Upload"));
    const QString logo = _asset(QStringLiteral("logo.png"));
    if (QFileInfo(logo).isFile())
        _app->setWindowIcon(QIcon(logo));
    _app->setQuitOnLastWindowClosed(false);
    // Qt's own buttons and dialog texts follow the catalogue's language too.
    _app->installTranslator(new QtTexts(this));

    _server_url = QString::fromUtf8(SERVER_URL);
    _service_url = _server_url;
    _session_id = QStringLiteral("default");
    _service = new ServiceClient(this);
    _files = new ServiceClient(this);
    _signed_in = new QObject(this);
    _connect_delivery();
    _delivery->set_timing({_intervals.unfinished_wait_ms, _intervals.question_wait_ms, _intervals.rescan_ms});
}

void AppController::set_service_url(const QString& url)
{
    _service_url = url;
}

void AppController::set_server_url(const QString& url)
{
    _server_url = url;
}

void AppController::set_intervals(const Intervals& intervals)
{
    _intervals = intervals;
    if (_heartbeat_timer)
        _heartbeat_timer->setInterval(intervals.heartbeat_ms);
    if (_stats_timer)
        _stats_timer->setInterval(intervals.stats_ms);
    if (_resume.timer)
        _resume.timer->setInterval(intervals.resume_ms);
    _delivery->set_timing({intervals.unfinished_wait_ms, intervals.question_wait_ms, intervals.rescan_ms});
}

int AppController::run()
{
    // A second copy would watch the same folder and write the same manifest.
    if (!_claim_single_instance())
        return 0;
    if (!start_up())
        return 0;
    return _app->exec();
}

bool AppController::start_up()
{
    // Copies for sending that a run left behind when the program last ended
    // while a photo was going; one instance runs, so none of them is in use.
    _files->send([session_id = _session_id] { remove_leftover_copies(session_id); });
    // The sign-in window opens in the language chosen last time.
    const Config app_config = load_app_config();
    const std::optional<QString> remembered = text_member(app_config, ConfigKey::ProgramLanguage);
    if (remembered)
        LanguageManager::set_language(*remembered);
    {
        LoginWindow login;
        if (!_sign_in(login)) {
            // Nothing stays of a start-up that did not sign in, not even a
            // window made while a sign-in was out.
            _win.reset();
            return false;
        }
    }
    _server_url = _service_url;

    try {
        _cfg = load_config(_session_id);
    } catch (const std::exception& e) {
        // Only a data directory that cannot be made gets here; the stored
        // defaults serve, as for a configuration that cannot be read.
        std::fprintf(stderr, "Could not load the session configuration: %s\n", e.what());
        _cfg = DEFAULT_CONFIG();
        _cfg[config_name(ConfigKey::SessionId)] = _session_id.toStdString();
    }
    // A choice made in the sign-in window just now wins; otherwise the session's language, and for a
    // session that has none the one remembered for the program.
    const std::optional<QString> language = text_member(_cfg, ConfigKey::Language);
    if (_language_chosen_at_sign_in)
        _remember_language(LanguageManager::get_language());
    else if (language)
        LanguageManager::set_language(*language);
    else if (!_cfg.contains(config_name(ConfigKey::Language)) && !remembered)
        LanguageManager::set_language(config_text(_cfg, ConfigKey::Language, ConfigScope::Run));

    if (!_win) {
        _make_main_window(false);
    } else {
        _win->finish_building();
        if (_window_language != LanguageManager::get_language())
            _win->retranslate_texts();
    }
    connect(_win->cmb_project_slug, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &AppController::_follow_watched_project);
    // Made before the sign-in was through, the window does not know the user yet.
    _win->_refresh_user_identity();
    _win->load_cfg_into_ui(_cfg);
    _show_sign_in_settings();
    _win->place_on_screen(placement_from(app_config));
    _win->show();

    _logger = std::make_unique<AppLogger>(_session_id);
    _log_info(QStringLiteral("app_started"), {{QStringLiteral("user"), _username}});

    _win->set_status(_t(QStringLiteral("app_ready")));
    _start_desktop();

    _heartbeat_timer = new QTimer(this);
    _heartbeat_timer->setInterval(_intervals.heartbeat_ms);
    connect(_heartbeat_timer, &QTimer::timeout, this, &AppController::send_heartbeat);
    _heartbeat_timer->start();

    _fetch_projects_and_resume();
    refresh_dashboard_stats();
    _start_camera_receiver();

    _stats_timer = new QTimer(this);
    _stats_timer->setInterval(_intervals.stats_ms);
    connect(_stats_timer, &QTimer::timeout, this, &AppController::refresh_dashboard_stats);
    _stats_timer->start();
    return true;
}

void AppController::_make_main_window(bool in_steps)
{
    _win = std::make_unique<MainWindow>(this, nullptr, in_steps);
    _window_language = LanguageManager::get_language();
    connect(_win.get(), &MainWindow::language_switched, this, &AppController::_remember_language);
    connect(_win.get(), &MainWindow::project_chosen, this, &AppController::_remember_project);
    connect(_win.get(), &MainWindow::choices_to_keep, this, &AppController::_remember_choices);
    connect(_win.get(), &MainWindow::keep_signed_in_switched, this,
            [this](bool keep) { _keep_signed_in(keep, false); });
    connect(_win.get(), &MainWindow::start_at_login_switched, this, &AppController::_set_start_at_login);
}

bool AppController::_sign_in(LoginWindow& window)
{
    // The window's own address is the built-in one; a stand-in set before start-up wins.
    window.auth_callback = [this](const QString& user, const QString& pw, const QString&, LoginWindow::AuthDone done) {
        perform_auth_in_background(user, pw, _service_url, std::move(done));
    };
    _language_chosen_at_sign_in = false;
    connect(&window, &LoginWindow::language_switched, this, [this](const QString& code) {
        _language_chosen_at_sign_in = true;
        _remember_language(code);
    });
    _offer_kept_sign_in(window);
    if (dialogs::exec(window) != QDialog::Accepted)
        return false;
    // The window closes once a sign-in was accepted, which took its user and password.
    _keep_signed_in(window.chk_keep_signed_in->isChecked(), window.signed_in_by_itself());
    return true;
}

void AppController::logout()
{
    if (!_confirm_unsent(_t(QStringLiteral("logout")), QStringLiteral("unsent_logout"), _t(QStringLiteral("logout"))))
        return;
    // Signing out ends watching for good: the next sign-in does not take it up,
    // and the next start does not sign in by itself.
    _forget_watching();
    _keep_signed_in(false, false);
    _sign_out_and_in();
}

void AppController::_end_sign_in()
{
    // Whatever is still bound to the ended session goes unhandled.
    delete _signed_in;
    _signed_in = new QObject(this);
    _out.stats = false;
    _out.project_lists = 0;
    _out.creating_project = false;
    _out.testing_connection = false;
    _out.heartbeat = false;
    _show_service_busy();
}

void AppController::_sign_out_and_in()
{
    // The receiver ends with the sign-in (it is taken up again at the next
    // one, as it was kept).
    if (_camera) {
        const QSignalBlocker kept(_camera);
        _camera->stop();
    }
    // The user let the unsent photos go; the next sign-in starts afresh. What
    // the old session still has on its way is of no use any more.
    _delivery->end_sign_in(true);
    _end_sign_in();
    send_app_logout();
    _win->hide();
    _tray->hide();

    LoginWindow login;
    if (!_sign_in(login)) {
        // Nobody is signed in to go on for: the process ends. A transfer that
        // failed meanwhile does not ask the question a second time.
        _delivery->end_sign_in(true);
        quit();
    }
    // A language chosen in the sign-in window reaches the main window's texts too.
    if (_language_chosen_at_sign_in)
        _win->retranslate_texts();
    _window_in_tray = false;
    _win->show();
    _win->raise();
    _win->activateWindow();
    _tray->show();
    _win->set_status(_t(QStringLiteral("app_ready")), ui_main::GREEN);
    _win->_switch_page(0, 0);
    _fetch_projects_and_resume();
    refresh_dashboard_stats();
    _start_camera_receiver();
}

void AppController::quit()
{
    remember_window_placement();
    // What is being watched is taken up again at the next start.
    if (_camera) {
        const QSignalBlocker kept(_camera);
        _camera->stop();
    }
    _delivery->finish(QUIT_WORKER_WAIT_MS);
    // Sent from here, not queued behind an exchange that may still be waiting
    // for the service: its own time-out bounds the wait.
    send_app_logout_and_wait();
    if (_logger)
        _logger->close();
    // The next start need not find out that this process is gone.
    if (_instance)
        _instance->release();
    _app->quit();

    // The process ends here, without returning to the event loop and without a
    // single destructor: a worker still inside a transfer would otherwise race
    // the teardown of what it uses (the controller's members, the HTTP and
    // database libraries, Qt's globals). The log file is closed and every other
    // file is written in full when its write returns; only the standard streams
    // may still hold text.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

void AppController::remember_window_placement()
{
    // Only a window that start-up has put on the screen has a place of its own.
    if (!_win || !_logger)
        return;
    try {
        save_app_config(Config{{config_name(ConfigKey::WindowPlacement), placement_config(_win->placement())}});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Could not remember the window's place: %s\n", e.what());
    }
}

void AppController::_remember_language(const QString& code)
{
    // Losing the remembered language is no reason to bother the user: the
    // switch itself has worked.
    try {
        save_app_config(Config{{config_name(ConfigKey::ProgramLanguage), code.toStdString()}});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Could not remember the language: %s\n", e.what());
    }
    if (!_cfg.contains(config_name(ConfigKey::SessionId)))
        return; // not loaded yet: start-up stores the choice once it is
    _cfg[config_name(ConfigKey::Language)] = code.toStdString();
    try {
        save_config(_cfg);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Could not remember the language: %s\n", e.what());
    }
}

bool AppController::confirm_quit()
{
    // What the question says follows what would be lost: a watch is taken up
    // again at the next sign-in, and sends what waits; without one, photos that
    // were not sent wait for the next upload of their folder.
    _delivery->notice_missing();
    const int unsent = unsent_photo_count();
    if (unsent == 0 && !_delivery->watching())
        return true;
    const QString question =
        unsent == 0 ? _t(QStringLiteral("quit_watching"))
                    : _t(_delivery->watching() ? QStringLiteral("unsent_quit_watching") : QStringLiteral("unsent_quit"),
                         QString::number(unsent));
    return dialogs::ask_to_go_on(_win.get(), _t(QStringLiteral("exit_app")), question, _t(QStringLiteral("exit")));
}

bool AppController::_confirm_unsent(const QString& title, const QString& question_key, const QString& leave_text)
{
    // Photos deleted meanwhile would not be left behind.
    _delivery->notice_missing();
    const int unsent = unsent_photo_count();
    if (unsent == 0)
        return true;
    return dialogs::ask_to_go_on(_win.get(), title, _t(question_key, QString::number(unsent)), leave_text);
}

void AppController::_save_current_cfg()
{
    store_choices(_cfg, _win->upload_choices());
    save_config(_cfg);
}

void AppController::_remember_choices()
{
    if (!_cfg.contains(config_name(ConfigKey::SessionId)))
        return; // not loaded yet
    // Only what was really chosen: the list's placeholder is no project, and a
    // folder that is not there (a slip of the keyboard) none to come back to.
    UploadChoices chosen = _win->upload_choices();
    const UploadChoices stored = stored_choices(_cfg);
    if (!_win->cmb_project_slug->currentData().isValid())
        chosen.project_slug = stored.project_slug;
    if (!QFileInfo(chosen.folder).isDir())
        chosen.folder = stored.folder;
    store_choices(_cfg, chosen);
    // Not keeping them is no reason to hold up what the user asked for.
    try {
        save_config(_cfg);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Could not keep the upload choices: %s\n", e.what());
    }
}

void AppController::save_and_close()
{
    _cfg[config_name(ConfigKey::Language)] = LanguageManager::get_language().toStdString();
    try {
        _save_current_cfg();
        _win->set_status(_t(QStringLiteral("saved_success")), ui_main::GREEN);
    } catch (const std::exception& e) {
        _win->set_status(_t(QStringLiteral("settings_not_saved"), QString::fromUtf8(e.what())), ui_main::RED);
    }
    _win->_switch_page(0, 0);
}

void AppController::_log_info(const QString& event, const LogFields& fields)
{
    if (_logger)
        _logger->info(event, fields);
}

} // namespace kestrova
