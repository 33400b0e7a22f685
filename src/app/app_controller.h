#pragma once

#include "ui/main_window_controller.h"
#include "uploader/http.h"
#include "uploader/logger.h"
#include "uploader/settings.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

class QApplication;
class QTimer;

namespace kestrova {

class FolderWatcher;
class LoginWindow;
class MainWindow;
class ProcessorThread;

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
class AppController : public QObject, public MainWindowController
{
    Q_OBJECT

public:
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
    bool _start_up();
    void logout() override;
    // Ends the process with status 0; never returns.
    [[noreturn]] void quit() override;
    void _save_current_cfg();
    void save_and_close();
    // Keeps the language the user chose in either window for the next start:
    // "language" in app_config.json (read before the sign-in window opens) and,
    // once loaded, in the session configuration.
    void _remember_language(const QString& code);

    // Service exchanges of the session itself (controller_session.cpp).
    std::pair<bool, QString> _perform_auth(const QString& username, const QString& password,
                                           const QString& server_url = QString());
    QString _api_url(const QString& path) const;
    http::Session _api_session();
    void _send_heartbeat();
    void _send_app_logout();

    // Upload job control (controller_jobs.cpp).
    void browse_folder() override;
    void process_once() override;
    void start_auto() override;
    void stop_auto() override;
    void _on_new_files_from_watcher(const QStringList& files);
    void _start_processor(const QStringList& files);
    QStringList _check_duplicates_and_resolve(const QStringList& files, const QString& slug);
    QString _show_duplicate_dialog(const QStringList& dup_files);
    static QString _unique_name(const QString& name, const QSet<QString>& existing);
    void _on_processor_done();
    // True from a worker's start until its `finished` has been handled.
    bool _processor_running() const { return _processor_active; }

    // Project and account actions (controller_actions.cpp).
    void refresh_dashboard_stats() override;
    void fetch_projects_from_web() override;
    void create_project_dialog() override;
    std::optional<CreatedProject> create_project(const QString& name, const QString& description = QString(),
                                                 bool line_require_project_scan = false);
    void test_connection();
    void open_google_drive_sync() override;

    // What the main window reads: the signed-in user name.
    QString current_username() const override { return username; }

    QApplication* app = nullptr;
    QString username;
    QString password; // memory only
    std::optional<int> level;
    QString _server_url;
    // The base URL that start-up takes once signed in: the one the program was
    // built with. Tests point it at a stand-in service.
    QString _service_url;
    Config _cfg = Config::object();
    QString _session_id;
    std::optional<QString> _app_session_id;
    std::unique_ptr<MainWindow> win;
    QTimer* _heartbeat_timer = nullptr;
    QTimer* _stats_timer = nullptr;
    std::unique_ptr<AppLogger> _logger;
    ProcessorThread* _processor = nullptr; // owned; kept after its run has ended
    std::unique_ptr<FolderWatcher> _watcher;
    QStringList _pending_files;
    bool _auto_running = false;

protected:
    // The run configuration of the next run: the upload page's settings with
    // the credentials and the service address added.
    virtual Config _build_run_cfg();

private:
    void _setup_application();
    bool _sign_in(LoginWindow& window);
    void _log_info(const QString& event, const LogFields& fields = {});
    bool _folder_and_project_chosen(QString& folder);
    void _show_idle_buttons();
    void _watch_failed(const QString& reason);
    void _check_watcher_alive();
    void _replace_processor(ProcessorThread* worker);

    // Set from step 2 of _start_processor until its worker has started (or it
    // has found nothing to send): batches that come meanwhile wait in
    // _pending_files instead of preparing a second run.
    // The user chose a language in the sign-in window of this start-up.
    bool _language_chosen_at_sign_in = false;
    bool _preparing = false;
    bool _processor_active = false;
    // Counts starts of watching, so a batch of an earlier watcher that was
    // already on its way to the GUI thread is recognised and dropped.
    quint64 _watch_generation = 0;
    QTimer* _watch_check_timer = nullptr;
    std::unique_ptr<QApplication> _owned_app;
};

} // namespace kestrova
