#pragma once

// Delivery: every photo's journey, from the moment it is found (Upload Now's
// read of the folder, the watcher, a photo finished being written, a retry)
// through its name in the project, the check against what the project holds,
// the user's answer when the name is someone else's, the upload run, to
// stored, failed, skipped or waiting for another try. It owns the watcher, the
// worker of the moment and what each photo became; the window shows what it
// says (its signals) and hands it the user's choices. Widget-free, GUI thread.

#include "base/config.h"
#include "delivery/duplicate_questions.h"
#include "delivery/name_check.h"
#include "delivery/project_names.h"
#include "delivery/run_report.h"
#include "delivery/session_photos.h"
#include "delivery/tone.h"
#include "net/service_access.h"
#include "net/service_client.h"
#include "run/run_config.h"
#include "text/logger.h"
#include "watch/observer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class QTimer;

namespace kestrova {

class FolderWatcher;
struct FolderScan;
class ProcessorThread;
class UnfinishedPhotos;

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
    int online = 0;      // photos of the job (or the watch) the service holds
    bool paused = false; // sending paused while watching
};

// The answer to the duplicate question.
enum class DuplicateAnswer { Rename, Skip, Overwrite };

// What a run that has just ended tells the desktop: photos that had waited and
// are now stored; photos not stored by it (none after a stop), and whether all
// of those go again by themselves.
struct RunEnd
{
    int waited_and_stored = 0;
    int waited_and_stored_in_all = 0; // since the photos began to wait
    int not_stored = 0;
    bool all_go_again = false;
};

class Delivery : public QObject
{
    Q_OBJECT

public:
    // What delivery asks of the program around it; each is called when needed.
    struct Sources
    {
        // The user's choices on the upload page: folder, subfolders, size, project.
        std::function<UploadChoices()> choices;
        // The configuration of the next run (see make_run_config).
        std::function<Config()> run_config;
        // What an exchange needs to reach the service as the signed-in user.
        std::function<ServiceAccess()> access;
    };
    struct Timing
    {
        int unfinished_wait_ms = 120000;
        int question_wait_ms = 5 * 60000;
        int rescan_ms = 60000; // the look at the whole folder while watching
    };

    Delivery(ServiceClient* service, ServiceClient* files, QString session_id, Sources sources,
             QObject* parent = nullptr);
    ~Delivery() override;

    // The session configuration's extension list and quiet time.
    void set_folder_settings(const QStringList& extensions, double quiet_seconds);
    void set_timing(const Timing& timing) { _timing = timing; }
    const Timing& timing() const { return _timing; }

    // Upload Now: the folder's photos, once (the folder and project checked by the caller).
    void upload_once(const QString& folder);
    // Start Watch; false (and `why`) when the folder cannot be watched.
    bool start_watch(const QString& folder, QString* why);
    // Stop: watching ends, a run is stopped, nothing waiting is sent.
    void stop();
    // Photos waiting for their next try go at once; paused sending resumes.
    void send_now();
    // While watching, sending can pause: photos keep being collected and
    // checked for being whole, and go on resume. A photo the worker has already
    // taken finishes. A watch's end resumes.
    void set_paused(bool paused);
    bool paused() const { return _paused; }
    // A batch of finished photos from the watcher (on the GUI thread).
    void on_photos_found(const QStringList& files);
    // A photo a camera sent to the receiver, whole: it goes at once.
    void on_photo_received(const QString& path);
    // The service answered a request other than an upload (or could not be reached).
    void service_reached(bool reached);
    // The signed-in session ended: what it had on its way is dropped; what
    // became of its photos is forgotten when `forget_photos`. A worker still
    // running finishes its file and lets the next sign-in's runs go after it.
    void end_sign_in(bool forget_photos);
    // The end of the process: waits at most `wait_ms` for a run under way.
    void finish(int wait_ms);

    // What it is doing.
    JobState job_state() const;
    bool watching() const { return _watching; }
    const FolderWatcher* watcher() const { return _watcher.get(); }
    const ProcessorThread* worker() const { return _processor; }
    // A run has photos it has not finished with (a watch's run, kept open,
    // waits idle between photos).
    bool run_under_way() const { return _processor_active && _run_done.size() < _run_files.size(); }
    // Upload Now's worker holds the job until it has ended, past its last photo.
    bool one_off_running() const { return !_watching && _processor_active; }
    bool preparing_run() const { return _preparing || _scan || _priming; }
    bool in_run(const QString& path) const { return _processor_active && _run_files.contains(path); }
    const QStringList& photos_waiting_for_run() const { return _pending_files; }
    int photos_being_written() const;
    int photos_waiting_for_answer() const { return _questions.count(); }
    const SessionPhotos& session_photos() const { return _photos; }
    int unsent_photo_count() const { return _photos.unsent_count(); }
    // Photos deleted since they were taken no longer count as unsent.
    void notice_missing() { _photos.notice_missing(); }
    const ProjectNames& names() const { return _names; }

signals:
    void status(const QString& text, Tone tone);
    // The counter pills (int entries "queued", "uploaded", "failed",
    // "skipped"), and whether Send now has photos to send.
    void counters(const QVariantMap& counters, bool send_now);
    // A line of the upload page's log, with its time of day.
    void log_line(const QString& line);
    // The worker's reports.
    void progress(int done, int total);
    void current_file(const QString& name);
    void pace(int position, int count, double bytes_per_second, int seconds_left);
    void error(const QString& text);
    // A one-off job holds the buttons (Upload Now off, Stop on) or lets them go.
    void one_off_busy(bool busy);
    // The names of a run are being checked: Upload Now says why it waits.
    void checking(bool checking);
    // Watching started or ended.
    void watching_changed(bool watching);
    // The watch ended by itself: the folder is gone.
    void folder_gone(const QString& folder);
    // The user is asked about photos whose names the project holds from
    // elsewhere; the receiver shows the question (it may wait, the event loop
    // turning) and hands the answer to answer(). Unanswered after
    // `timeout_ms`, it answers Rename: nothing replaced, nothing lost.
    void question(const QStringList& names, int timeout_ms);
    // A line for the activity log that outlives the window.
    void event(const QString& name, const LogFields& fields, bool warning);
    void run_ended(const RunEnd& end);
    // Photos were stored: the project's photo counts have changed.
    void photos_stored();
    // A heartbeat would tell whether the service answers again.
    void probe_service();
    // Whatever job_state() returns may have changed.
    void job_state_changed();

public slots:
    // The answer to the open question; `unanswered` when nobody chose.
    void answer(DuplicateAnswer answer, bool unanswered);

private:
    // Jobs (delivery_jobs.cpp).
    void _on_folder_scanned(const QString& folder, FolderScan scan);
    void _take(const QStringList& files);
    void _check(const QStringList& files);
    void _on_checked(const Config& run_cfg, CheckedPhotos checked);
    QString _project_key(const QString& slug) const;
    void _set_preparing(bool preparing);
    void _ask_when_free();
    void _ask_next_question();
    void _remember_answers(const QStringList& paths);

    // Runs (delivery_runs.cpp).
    void _start_run(const Config& run_cfg, const QStringList& to_upload);
    bool _hand_in(const Config& run_cfg, const QStringList& files);
    void _replace_processor(ProcessorThread* worker);
    void _release_stopped_processor();
    void _on_file_done(const QString& path, int outcome, const QString& detail);
    void _on_processor_done();
    // The run has finished with every photo it was given (it ended, or waits
    // for more while watching): what it did is told, and the next photos go.
    void _run_finished_its_photos();
    RunEnd _run_end() const;
    QHash<QString, QString> _names_to_send_as(const QStringList& paths);
    Config _with_send_names(Config run_cfg, const QStringList& paths);

    // Watching (delivery_watch.cpp).
    void _stop_watching();
    void _on_watched_folder_scanned(const FolderScan& scan);
    void _check_watcher_alive();
    // A look at the whole folder now and then finds what the watcher was not
    // told of (events lost, a network share that sends none, a folder made again).
    void _rescan();
    void _prime_names();
    FolderScope _folder_scope() const;
    void _say_subfolders_left_out(int count);
    void _check_new_subfolder(const QString& folder);

    // Retries and the service's return (delivery_retries.cpp).
    void _release_waiting(bool upload_went_through);
    void _on_service_busy(int seconds);
    void _retry_later(const QStringList& paths, const char* log_key, bool unreachable);
    void _arm_retry_timer();
    void _send_due_retries();
    void _update_service_probe();
    static constexpr int SERVICE_PROBE_INTERVAL_MS = 3000;

    // Photos still being written when a one-off upload starts (delivery_unfinished.cpp).
    void _wait_until_written(const QString& folder, const QStringList& paths);
    void _give_up_unfinished(const QStringList& paths);
    void _unfinished_gone(const QStringList& paths);
    void _say_incomplete(const QStringList& paths);

    // What the window shows, and the end of a job (delivery_results.cpp).
    void _open_job();
    void _record(const QString& path, PhotoResult result, const QString& reason = QString());
    void _end_job_when_idle();
    void _summarise(const RunCounts& counts);
    void _show_counters();
    void _show_watch_status();
    void _show_settling(int count);
    int _queued_outside_run() const;
    void _log(const QString& message);
    void _event(const QString& name, const LogFields& fields = {}, bool warning = false);

    ServiceClient* _service;
    ServiceClient* _files;
    const QString _session_id;
    const Sources _sources;
    Timing _timing;
    QStringList _extensions;
    double _quiet_seconds = 3;
    // Lives as long as the signed-in session: replies and worker reports are
    // bound to it and go unhandled once it has been replaced.
    QObject* _session = nullptr;

    // What became of every photo taken since the sign-in, and their names.
    SessionPhotos _photos;
    ProjectNames _names;
    RunReport _report;
    // What became of the photos of the watch under way, for its counters.
    RunReport _watch_report;
    // Photos that came while a run was prepared: they go in the next one.
    QStringList _pending_files;
    bool _paused = false;
    QElapsedTimer _missing_looked;
    static constexpr qint64 MISSING_LOOK_MS = 10000;
    QPointer<QObject> _scan; // the folder being read for Upload Now
    bool _preparing = false;
    int _files_in_check = 0;
    QPointer<NameCheck> _name_check;
    QPointer<NameCheck> _priming;
    DuplicateQuestions _questions;
    UnfinishedPhotos* _unfinished = nullptr; // a child, made when first needed

    // Watching: the watcher and the object its batches are bound to.
    std::unique_ptr<FolderWatcher> _watcher;
    QPointer<QObject> _watch;
    bool _watching = false;
    QTimer* _watch_check_timer = nullptr;
    QTimer* _rescan_timer = nullptr;
    QPointer<QObject> _rescanning;
    int _settling = 0;
    bool _subfolders_said = false;

    // The run under way: its worker, configuration and files, those with a
    // result, those stored, those that wait for a retry, whether Stop was pressed, photos that had waited and are now
    // stored, photos that failed for the first time.
    ProcessorThread* _processor = nullptr; // owned; kept after its run has ended
    bool _processor_active = false;
    Config _run_cfg = Config::object();
    QSet<QString> _run_files;
    QSet<QString> _run_done;
    QSet<QString> _run_sent;
    QStringList _run_retries;
    bool _run_stopped = false;
    int _run_retries_sent = 0;
    int _run_first_failures = 0;
    // Photos that waited and are stored since the latest outage began.
    int _outage_sent = 0;

    // Retries: their timer, and the probe of the service while it cannot be reached.
    QTimer* _retry_timer = nullptr;
    QTimer* _probe_timer = nullptr;
    bool _service_unreachable = false;
};

} // namespace kestrova

Q_DECLARE_METATYPE(kestrova::RunEnd)
