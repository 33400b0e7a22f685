#pragma once

#include "base/config.h"
#include "delivery/delivery.h"
#include "net/http.h"
#include "net/service_access.h"
#include "net/service_client.h"
#include "run/run_config.h"
#include "text/logger.h"
#include "ui/main_window_controller.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QApplication;
class QTimer;

namespace kestrova {

class CameraReceiver;
class DesktopNotifier;
class LoginWindow;
class MainWindow;
class SingleInstance;
class TrayIcon;
struct TrayState;
struct SignIn;
enum class NotificationKind;

// What create_project hands back: the new project's slug (its id when the
// service gave no slug) and its name.
struct CreatedProject
{
    QString slug;
    QString name;
};

// The one controller of the process: it owns the application object, the
// signed-in session, the main window, the upload worker and folder watcher of
// the moment, and everything the windows ask of the service. GUI thread only.
//
// Its state is its own. What it does is asked of it through the main window's
// controller interface and the few operations below; what it is doing is read
// through the queries at the end of the public part.
class AppController : public QObject, public MainWindowController
{
    Q_OBJECT

public:
    // How often the program does things by itself.
    struct Intervals
    {
        int heartbeat_ms = 60000; // the app session's heartbeat
        int stats_ms = 30000;     // the dashboard's statistics
        int resume_ms = 30000;    // the project list asked for again while watching waits to be taken up
        // How long a one-off upload waits for a photo still being written (one
        // left alone cut short goes as it is after a minute, before this).
        int unfinished_wait_ms = 120000;
        // How long the duplicate question waits for an answer; then its photos
        // go under new names (nothing replaced, nothing lost).
        int question_wait_ms = 5 * 60000;
        // How often watching looks at the whole folder for photos it was not told of.
        int rescan_ms = 60000;
        // A kept sign-in that could not reach the service is tried again this
        // often (a laptop that starts before its network is up).
        int kept_sign_in_retry_ms = 15000;
    };

    // Makes the QApplication from the process arguments, or takes over the one
    // that exists already.
    AppController(int& argc, char** argv);
    // Takes over the QApplication that exists already.
    AppController();
    ~AppController() override;

    // Start-up, sign-out and the end of the process (controller_startup.cpp).
    int run();
    // run() without its event loop: signs in and brings up the main window.
    // False when the sign-in window was dismissed (nothing else was made then).
    bool start_up();
    // The base address start-up signs in to: the one the program was built
    // with unless set before start_up() (a stand-in service).
    void set_service_url(const QString& url);
    // The address the signed-in session's exchanges go to from now on.
    void set_server_url(const QString& url);
    // Takes effect at once, on timers that run too.
    void set_intervals(const Intervals& intervals);

    // What the main window asks of it.
    void logout() override;
    // Ends the process with status 0; never returns.
    [[noreturn]] void quit() override;
    // Asks first when photos of this sign-in are not sent yet or a folder is
    // watched, saying what becomes of them; true when the program may end
    // (nothing to lose, or the user said so).
    bool confirm_quit() override;
    // Signed in, closing the window leaves the program running in the tray
    // (said once, the first time, in a notification).
    bool stays_running_when_closed() override;
    void save_and_close();
    void browse_folder() override;
    void process_once() override;
    void start_auto() override;
    // Stop Watch: watching ends, and is not taken up at the next sign-in.
    void stop_auto() override;
    // Photos waiting for their next try go at once.
    void send_now() override;
    // Sending paused while watching (from the tray); photos are still collected.
    void pause_sending(bool pause);
    // The chosen project's page on the service, in the browser.
    void open_project();
    // Project and account actions (controller_actions.cpp). Each sends its
    // exchanges to the service thread and returns; the rest of its steps run
    // when the reply is back.
    void refresh_dashboard_stats() override;
    void fetch_projects_from_web() override;
    void create_project_dialog() override;
    // `done` gets the new project, or nothing after a failure that has been shown.
    void create_project(const QString& name, const QString& description, bool line_require_project_scan,
                        std::function<void(std::optional<CreatedProject>)> done);
    void test_connection();
    void open_google_drive_sync() override;
    void language_changed() override;
    QString current_username() const override { return _username; }

    // A batch of finished photos the watcher found (it hands them over on the
    // GUI thread): they go in the run under way, the next run, or a run of
    // their own.
    void on_photos_found(const QStringList& files) { _delivery->on_photos_found(files); }
    // The main window's size and place for the next start (app_config.json).
    void remember_window_placement();

    // Service exchanges of the session itself (controller_session.cpp).
    // Signs in to the app session on the calling thread; `server_url`, when
    // given, becomes the address of the session's exchanges.
    std::pair<bool, QString> perform_auth(const QString& username, const QString& password,
                                          const QString& server_url = QString());
    // perform_auth on the service thread: `done` gets its result on the GUI
    // thread. This is the sign-in window's auth_callback.
    void perform_auth_in_background(const QString& username, const QString& password, const QString& server_url,
                                    std::function<void(std::pair<bool, QString>)> done);
    // What an exchange needs to reach the service as the signed-in user.
    ServiceAccess service_access() const;
    // `path` on the service the session talks to.
    QString service_endpoint(const QString& path) const;
    // A new HTTP session signed in as the session's user.
    http::Session api_session() const;
    // Both go out on the service thread; nothing waits for them.
    void send_heartbeat();
    void send_app_logout();
    // The app sign-out on the calling thread, for the end of the process.
    void send_app_logout_and_wait();

    // What it is doing, for the windows around it and for tests.
    JobState job_state() const { return _delivery->job_state(); }
    int unsent_photo_count() const { return _delivery->unsent_photo_count(); }
    const SessionPhotos& session_photos() const { return _delivery->session_photos(); }
    // Every photo's journey: found, named, checked, sent, stored or not.
    Delivery* delivery() const { return _delivery; }
    // The FTP receiver cameras send to; null before the first sign-in.
    CameraReceiver* camera_receiver() const { return _camera; }
    // The session configuration as loaded and saved.
    const Config& session_config() const { return _cfg; }
    QApplication* application() const { return _app; }
    MainWindow* main_window() const { return _win.get(); }
    TrayIcon* tray() const { return _tray; }
    QString server_url() const { return _server_url; }
    QString session_id() const { return _session_id; }
    const std::optional<QString>& app_session_id() const { return _app_session_id; }
    const std::optional<int>& access_level() const { return _level; }
    const Intervals& intervals() const { return _intervals; }
    // The timers start-up starts; null before it.
    const QTimer* heartbeat_timer() const { return _heartbeat_timer; }
    const QTimer* stats_timer() const { return _stats_timer; }
    // Set while watching waits for a project list to be taken up.
    const QTimer* resume_timer() const { return _resume.timer; }
    // True while watching (Start Watch, or taken up at sign-in).
    bool watching() const { return _delivery->watching(); }
    // The watcher of the moment, or null.
    const FolderWatcher* watcher() const { return _delivery->watcher(); }
    // The worker of the latest run (kept after its run has ended), or null.
    const ProcessorThread* worker() const { return _delivery->worker(); }
    // True from a worker's start until its `finished` has been handled.
    bool run_under_way() const { return _delivery->run_under_way(); }
    bool one_off_running() const { return _delivery->one_off_running(); }
    // True while a run is being prepared (the folder read for Upload Now, names checked).
    bool preparing_run() const { return _delivery->preparing_run(); }
    // True when the run under way has taken the file (at its start, or handed in since).
    bool in_run(const QString& path) const { return _delivery->in_run(path); }
    // Photos that came while a run was prepared: they go in the next run.
    const QStringList& photos_waiting_for_run() const { return _delivery->photos_waiting_for_run(); }
    // Photos of a one-off upload that wait until they are written to the end.
    int photos_being_written() const { return _delivery->photos_being_written(); }
    // Photos whose names the project holds from elsewhere, waiting for the
    // user's answer (asked, or to be asked next).
    int photos_waiting_for_answer() const { return _delivery->photos_waiting_for_answer(); }
    // Exchanges sent to the service thread or the files' thread whose reply
    // has not been handled or dropped yet.
    int replies_outstanding() const { return _service->outstanding() + _files->outstanding(); }

signals:
    // Whatever job_state() returns may have changed.
    void job_state_changed();

protected:
    // The run configuration of the next run: the upload page's choices with
    // the signed-in session's access. A benchmark changes what the page cannot.
    virtual Config build_run_cfg();
    RunAccess _run_access() const;

private:
    // Start-up, sign-out and the end of the process (controller_startup.cpp).
    void _setup_application();
    bool _sign_in(LoginWindow& window);
    void _make_main_window(bool in_steps);
    void _prepare_main_window();
    // logout() once the user has agreed to leave unsent photos behind.
    void _sign_out_and_in();
    // The signed-in session has ended (the user signed out, or the service
    // ended it): replies and worker reports still on their way are dropped and
    // the controls their exchanges hold are released.
    void _end_sign_in();
    void _save_current_cfg();
    // The upload page's choices kept for the next start (Upload Now, the settings page).
    void _remember_choices();
    // Keeps the language the user chose in either window for the next start:
    // "language" in app_config.json (read before the sign-in window opens) and,
    // once loaded, in the session configuration.
    void _remember_language(const QString& code);
    // The project the user chose, chosen again after the next sign-in (the session configuration).
    void _remember_project(const QString& slug);
    // Asks whether to leave unsent photos behind; `question_key` names the question (quitting, signing out).
    bool _confirm_unsent(const QString& title, const QString& question_key, const QString& leave_text);
    void _log_info(const QString& event, const LogFields& fields = {});

    // Service exchanges of the session (controller_session.cpp).
    // Takes an accepted sign-in's session; says why one was not.
    std::pair<bool, QString> _take_sign_in(const QString& username, const QString& password, const SignIn& sign_in);

    // Upload job control: the buttons of the upload page and what delivery
    // says of the photos (controller_jobs.cpp).
    bool _folder_and_project_chosen(QString& folder);
    // The session whose manifest the runs use.
    QString _run_session_id() const { return _session_id.isEmpty() ? QStringLiteral("default") : _session_id; }
    // Delivery's reports reach the window, the desktop and the activity log.
    void _connect_delivery();
    // The duplicate question, asked in a dialog; the answer goes to delivery.
    void _ask_about_duplicates(const QStringList& names, int timeout_ms);
    void _watch_failed(const QString& reason);

    // The camera receiver (controller_camera.cpp): its settings for this
    // session, its photos to delivery, its state kept for the next start.
    void _start_camera_receiver();
    // Starts it, its password fetched first when it has none yet.
    void _start_camera();
    void _remember_camera_receiver();
    // A line of the activity log on the upload page, with the time of day.
    void _append_log(const QString& msg);

    // Watching taken up again at the next sign-in after the program ended
    // while watching (controller_resume.cpp).
    void _remember_watching(const QString& folder);
    void _forget_watching();
    // The running watch now sends to the project chosen on the upload page.
    void _follow_watched_project();
    // The project list; then, when the user who has just signed in was
    // watching when the program last ended, watching again.
    void _fetch_projects_and_resume();
    void _resume_watching(bool listed);
    void _save_watching();
    void _say_not_resumed(const QString& folder, const QString& project, const QString& text, const QString& reason);

    // Project and account actions (controller_actions.cpp).
    // fetch_projects_from_web, then `then` once the reply has been handled
    // (whatever the outcome, told by `listed`; not after a sign-out). `quiet`
    // leaves the status line alone: the list is only brought up to date (its
    // photo counts after a run).
    void _fetch_projects(std::function<void(bool listed)> then, bool quiet = false);
    void _show_service_busy();
    // True when the list was applied. `quiet`: see _fetch_projects.
    bool _apply_project_list(ServiceReply<http::Response>& reply, bool quiet);
    // The new project from the creation's reply, or nothing after showing why not.
    std::optional<CreatedProject> _take_created_project(ServiceReply<http::Response>& reply, const QString& name);
    void _show_connection_test_result(bool connected, const QString& message, const QString& host, int port);
    // What went wrong in the connection library's or the service's own words, for the activity log.
    void _log_failure(const QString& event, const std::exception& e);

    // Keeping the program signed in and starting it at login (controller_keep.cpp).
    // With "keep me signed in" on, the sign-in window signs in by itself as the
    // kept user; one that could not reach the service tries again.
    void _offer_kept_sign_in(LoginWindow& window);
    void _try_kept_sign_in(const QPointer<LoginWindow>& window, const QString& user);
    // Keeps the signed-in user's password in the credential store (unless it
    // is there already), or forgets the kept one, and notes the choice.
    void _keep_signed_in(bool keep, bool password_kept_already);
    void _set_start_at_login(bool start);
    // The settings page shows whether the sign-in is kept and the program starts at login.
    void _show_sign_in_settings();

    // The desktop around the window: one running copy, the tray icon and
    // notifications (controller_desktop.cpp).
    // False when another copy runs; it has been asked to come to the front.
    bool _claim_single_instance();
    void _bring_to_front();
    // Another start asked this one to show itself: it comes to the front and says why.
    void _on_started_again();
    void _start_desktop();
    TrayState _tray_state() const;
    void _update_tray();
    void _notify(NotificationKind kind, const QString& summary, const QString& body);
    // The latest problem, in words, for the tray's menu.
    void _remember_problem(const QString& text);
    // The service no longer knows the app session: tell the user and sign out.
    void _on_session_rejected();
    // What a run that has just ended tells the desktop.
    void _notify_run_end(const RunEnd& end);

    QApplication* _app = nullptr;
    std::unique_ptr<QApplication> _owned_app;
    QString _username;
    QString _password; // memory only
    std::optional<int> _level;
    QString _server_url;
    // The base URL that start-up takes once signed in (see set_service_url).
    QString _service_url;
    Config _cfg = Config::object();
    QString _session_id;
    std::optional<QString> _app_session_id;
    Intervals _intervals;
    std::unique_ptr<MainWindow> _win;
    std::unique_ptr<AppLogger> _logger;
    QTimer* _heartbeat_timer = nullptr;
    QTimer* _stats_timer = nullptr;
    // The latest sign-in failed for want of a way to the service, not by its refusal.
    bool _sign_in_unreachable = false;
    // The window was closed while signed in: the program runs on in the tray.
    bool _window_in_tray = false;
    // Lives as long as the signed-in session: service replies and worker
    // reports are bound to it, and go unhandled once it has been replaced.
    QObject* _signed_in = nullptr;     // owned (a child)
    ServiceClient* _service = nullptr; // owned (a child)
    // Rename copies are made here, not behind slow service exchanges.
    ServiceClient* _files = nullptr; // owned (a child)
    SingleInstance* _instance = nullptr;
    TrayIcon* _tray = nullptr;
    DesktopNotifier* _notifier = nullptr;
    QString _last_problem; // with its time of day

    // Exchanges of each kind that are out; the controls that would send one
    // more are disabled meanwhile.
    struct Outstanding
    {
        bool stats = false;
        int project_lists = 0;
        bool creating_project = false;
        bool testing_connection = false;
        int app_logouts = 0;
        bool heartbeat = false;
    } _out;
    // The user chose a language in the sign-in window of this start-up.
    bool _language_chosen_at_sign_in = false;
    // The language the main window was built in; empty when built in several.
    QString _window_language;

    // What was watched when the program last ended is to be taken up once the
    // project list shows that its project still exists; `waiting` once a list
    // could not be had, while `timer` asks again.
    struct Resume
    {
        bool pending = false;
        bool waiting = false;
        QTimer* timer = nullptr;
    } _resume;

    // Every photo's journey (a child).
    Delivery* _delivery = nullptr;
    // The FTP receiver cameras send to (a child, made at the first sign-in).
    CameraReceiver* _camera = nullptr;
};

} // namespace kestrova
