#pragma once

#include "base/config.h"
#include "delivery/duplicate_questions.h"
#include "delivery/name_check.h"
#include "delivery/project_names.h"
#include "delivery/run_report.h"
#include "delivery/session_photos.h"
#include "net/http.h"
#include "net/service_access.h"
#include "net/service_client.h"
#include "run/run_config.h"
#include "run/sent_photos.h"
#include "text/logger.h"
#include "ui/main_window_controller.h"
#include "watch/observer.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QApplication;
class QTimer;

namespace kestrova {

class DesktopNotifier;
class FolderWatcher;
struct FolderScan;
class UnfinishedPhotos;
class LoginWindow;
class MainWindow;
class ProcessorThread;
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

// What the program is doing with photos, for what shows it outside the upload
// page. `done` of `total` are the files of the run under way that were stored
// or failed; `waiting` photos wait for their next try at `next_try`; `failed`
// photos failed and are not tried again by themselves; `unsent` counts every
// photo of this sign-in not stored yet (queued, waiting or failed).
struct JobState
{
    enum Activity { Idle, Watching, Sending, Waiting };
    Activity activity = Idle;
    int done = 0;
    int total = 0;
    int waiting = 0;
    int failed = 0;
    QDateTime next_try;
    int unsent = 0;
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
    void on_photos_found(const QStringList& files);
    // Checks the names against the project (see NameCheck); `done` gets what
    // the check made of the photos, on the GUI thread, unless the check ended
    // meanwhile (Stop, sign-out).
    void check_duplicates(const QStringList& files, const QString& slug, std::function<void(CheckedPhotos)> done);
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
    JobState job_state() const;
    int unsent_photo_count() const { return _photos.unsent_count(); }
    const SessionPhotos& session_photos() const { return _photos; }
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
    const QTimer* resume_timer() const { return _resume_timer; }
    // True while watching (Start Watch, or taken up at sign-in).
    bool watching() const { return _auto_running; }
    // The watcher of the moment, or null.
    const FolderWatcher* watcher() const { return _watcher.get(); }
    // The worker of the latest run (kept after its run has ended), or null.
    const ProcessorThread* worker() const { return _processor; }
    // True from a worker's start until its `finished` has been handled.
    bool run_under_way() const { return _processor_active; }
    // True while a run is being prepared (the folder read for Upload Now, names
    // checked).
    bool preparing_run() const { return _preparing || _scan || _priming; }
    // True when the run under way has taken the file (at its start, or handed in since).
    bool in_run(const QString& path) const { return _processor_active && _run_files.contains(path); }
    // Photos that came while a run was prepared: they go in the next run.
    const QStringList& photos_waiting_for_run() const { return _pending_files; }
    // Photos of a one-off upload that wait until they are written to the end.
    int photos_being_written() const;
    // Photos whose names the project holds from elsewhere, waiting for the
    // user's answer (asked, or to be asked next).
    int photos_waiting_for_answer() const { return _questions.count(); }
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

    // Upload job control (controller_jobs.cpp; watching in controller_watch.cpp).
    bool _folder_and_project_chosen(QString& folder);
    // The session whose manifest the runs use.
    QString _run_session_id() const { return _session_id.isEmpty() ? QStringLiteral("default") : _session_id; }
    void _show_idle_buttons();
    // Upload Now once the folder has been read.
    void _on_folder_scanned(const QString& folder, ServiceReply<FolderScan>& reply);
    void _start_processor(const QStringList& files);
    // What the names check made of a run's photos: those to send go, the
    // others are told of, asked about or held.
    void _on_checked(const Config& run_cfg, CheckedPhotos checked);
    // The project of the names record for this slug: where a run sends to it.
    QString _project_key(const QString& slug) const;
    // The duplicate question: one open at a time, opened from the event loop.
    void _ask_when_free();
    void _ask_next_question();
    void _answer_question(const QStringList& paths, int decision, bool unanswered);
    // The names record keeps the user's answer about these photos (a name
    // given anew, a skip, an overwrite) across restarts.
    void _remember_answers(const QStringList& paths);
    void _on_processor_done();
    void _set_preparing(bool preparing);
    void _start_run(const Config& run_cfg, const QStringList& to_upload);
    void _replace_processor(ProcessorThread* worker);
    // The worker of a sign-in that has ended has stopped: it no longer holds
    // back the runs of the sign-in that followed.
    void _release_stopped_processor();
    void _on_file_done(const QString& path, int outcome, const QString& detail);
    void _show_counters();
    void _show_watch_status();
    // A line of the activity log on the upload page, with the time of day.
    void _append_log(const QString& msg);
    // Watching ends, but what was watched is still taken up at the next
    // sign-in: the end of the process, a sign-out the service made.
    void _stop_watching();
    void _watch_failed(const QString& reason);
    // Asks for the project's names as a watch starts with nothing to send.
    void _prime_names();
    void _check_watcher_alive();

    // Live delivery (controller_live.cpp).
    // Checked files join the run under way; false when it no longer takes
    // them (it has sent its last file) or sends elsewhere (another project or
    // settings since it started).
    bool _hand_in(const Config& run_cfg, const QStringList& files);
    // A request other than an upload reached the service (or could not). The
    // first that reaches it after one that could not lets the photos that
    // waited because the service was out of reach go at once.
    void _service_reached(bool reached);
    // Waiting photos that may go before their time, now that the service
    // answers again (see SessionPhotos::take_released).
    void _release_waiting(bool upload_went_through);
    // The service answered 429 or 503: the waiting photos give it that long.
    void _on_service_busy(int seconds);
    // Photos held for another try, with the log line's catalogue key;
    // `unreachable`: the service could not be reached.
    void _retry_later(const QStringList& paths, const char* log_key, bool unreachable);
    // The retry timer follows the next photo due; due photos go in a run.
    void _arm_retry_timer();
    void _send_due_retries();
    // While photos wait because the service was out of reach, a heartbeat every
    // SERVICE_PROBE_INTERVAL_MS tells as soon as it answers again.
    void _update_service_probe();
    static constexpr int SERVICE_PROBE_INTERVAL_MS = 3000;
    // Photos on their way to a run: still being written or in their quiet
    // time, having their names checked, waiting for the next run.
    int _queued_outside_run() const;
    // The watcher holds `count` photos that are not finished yet.
    void _show_settling(int count);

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
    // The service no longer knows the app session: tell the user and sign out.
    void _on_session_rejected();
    // What a run that has just ended tells the desktop.
    void _notify_run_end();

    // Results and the end of a job (controller_results.cpp).
    void _open_job();
    // Notes how a photo of the job ended, and records it in the activity log.
    void _record(const QString& path, PhotoResult result, const QString& reason = QString());
    // Once nothing of the job is left to do: its summary, its end status and
    // the idle buttons. Does nothing while a run is prepared, runs or waits.
    void _end_job_when_idle();
    void _summarise(const RunCounts& counts);
    // `counts` of the job that ended, or nothing when it was stopped.
    void _show_run_end_status(const std::optional<RunCounts>& counts);

    // Which folders photos are taken from; what is said of photos left out in
    // subfolders; the names photos go under (controller_folders.cpp).
    FolderScope _folder_scope() const;
    // Once per Upload Now or Start Watch: `count` photos of subfolders are not sent.
    void _say_subfolders_left_out(int count);
    // A folder appeared in the watched folder while subfolders are left out.
    void _check_new_subfolder(const QString& folder);
    // The names of `paths` that are not their own file names.
    QHash<QString, QString> _names_to_send_as(const QStringList& paths);
    Config _with_send_names(Config run_cfg, const QStringList& paths);

    // Photos still being written when a one-off upload starts go once finished
    // (controller_unfinished.cpp).
    void _wait_until_written(const QString& folder, const QStringList& paths);
    void _give_up_unfinished(const QStringList& paths);
    void _unfinished_gone(const QStringList& paths);
    // Photos not written to the end, left alone past the watcher's limit, go as they are.
    void _say_incomplete(const QStringList& paths);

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

    // Exchanges of each kind that are out; the controls that would send one
    // more are disabled meanwhile.
    bool _stats_out = false;
    int _project_lists_out = 0;
    bool _creating_project = false;
    bool _testing_connection = false;
    int _app_logouts_out = 0;
    // The user chose a language in the sign-in window of this start-up.
    bool _language_chosen_at_sign_in = false;
    // The language the main window was built in; empty when built in several.
    QString _window_language;

    // Watching: the watcher of the moment and the object its batches and
    // subfolder reports are bound to (deleted when watching ends, so that what
    // an earlier watch had already sent on its way goes unhandled).
    std::unique_ptr<FolderWatcher> _watcher;
    QPointer<QObject> _watch;
    bool _auto_running = false;
    QTimer* _watch_check_timer = nullptr;
    // What was watched when the program last ended is to be taken up once the
    // project list shows that its project still exists; `_resume_waiting`
    // once a list could not be had, while `_resume_timer` asks again.
    bool _resume_pending = false;
    bool _resume_waiting = false;
    QTimer* _resume_timer = nullptr;

    // What became of every photo taken for sending since the sign-in.
    SessionPhotos _photos;
    // Photos that came while a run was prepared.
    QStringList _pending_files;
    // The folder being read for Upload Now, while it is.
    QPointer<QObject> _scan; // owned by _signed_in
    // Set from step 2 of _start_processor until its check has ended: batches
    // that come meanwhile wait in _pending_files instead of preparing a second
    // run.
    bool _preparing = false;
    // The names of the run being prepared checked against the project.
    QPointer<NameCheck> _name_check; // owned by _signed_in
    QPointer<NameCheck> _priming;    // the names had as a watch starts; owned by _watch
    // Photos whose names the project holds from elsewhere, waiting for the
    // user's answer; the question of the moment is bound to `_question`.
    DuplicateQuestions _questions;
    QPointer<QObject> _question;
    UnfinishedPhotos* _unfinished = nullptr; // owned (a child), made when first needed
    ProcessorThread* _processor = nullptr;   // owned; kept after its run has ended
    bool _processor_active = false;
    QTimer* _retry_timer = nullptr;
    // The run under way: its configuration, its files, those with a result,
    // those stored, those that wait for a retry; its latest counters; whether
    // Stop was pressed.
    Config _run_cfg = Config::object();
    QSet<QString> _run_files;
    QSet<QString> _run_done;
    QSet<QString> _run_sent;
    QStringList _run_retries;
    QVariantMap _run_counters;
    bool _run_stopped = false;
    // What became of the photos of the job under way.
    RunReport _report;
    // The names photos go under in the project, and what it holds.
    ProjectNames _names;
    // Photos left out in subfolders were told of for this upload or watch.
    bool _subfolders_said = false;
    // Of the run under way: photos that waited after failures and are now
    // stored, and photos that failed for the first time.
    int _run_retries_sent = 0;
    int _run_first_failures = 0;
    // Files of the preparation under way; photos the watcher held at its last look.
    int _files_in_check = 0;
    int _settling = 0;
    // A heartbeat is out; the latest small request could not reach the service.
    bool _heartbeat_out = false;
    bool _service_unreachable = false;
    QTimer* _probe_timer = nullptr;
};

} // namespace kestrova
