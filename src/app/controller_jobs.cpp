// Upload job control: the source folder, one-off runs and watching, the
// duplicate check before every run, and the one upload worker with its reports.

#include "app/app_controller.h"

#include "app/controller_support.h"
#include "app/unfinished_photos.h"
#include "ui/desktop_notifier.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/style.h"
#include "uploader/i18n.h"
#include "uploader/processor.h"
#include "uploader/service_url.h"
#include "uploader/store/config_keys.h"
#include "watcher/watcher.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTime>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrova {

using ui_main::GREEN;
using ui_main::RED;
using ui_main::YELLOW;

namespace {

constexpr int DUPLICATE_CHECK_TIMEOUT_S = 5;
// How often watching checks that its observer is still alive; it ends by itself
// when the watched folder is deleted or moved away.
constexpr int WATCH_CHECK_INTERVAL_MS = 1000;

using Clock = SessionPhotos::Clock;


// True when the file was last written less than `seconds` ago, or has a
// modification time ahead of the clock. A file that cannot be examined is not.
bool written_within(const QString& path, double seconds)
{
    const auto version = SessionPhotos::version_of(path);
    if (!version)
        return false;
    const qint64 age_ns = QDateTime::currentMSecsSinceEpoch() * 1000000 - version->mtime_ns;
    return double(age_ns) < seconds * 1e9;
}

// The project's photo names with their sizes, read on the service thread.
ProjectPhotos fetch_project_photos(const ServiceAccess& access, const QString& slug)
{
    ProjectPhotos project;
    const http::Response response =
        access.session().get(access.url(project_path(slug)).toStdString(), DUPLICATE_CHECK_TIMEOUT_S);
    if (response.status_code != 200) {
        project.failure = QStringLiteral("HTTP ") + QString::number(response.status_code);
        return project;
    }
    try {
        const Config detail = response.json();
        const auto photos = detail.find("photos");
        if (photos != detail.end()) {
            for (const auto& photo : photos->get_ref<const Config::array_t&>()) {
                const auto size = photo.find("size");
                project.sizes.insert(QString::fromStdString(photo.at("filename").get<std::string>()),
                                     size != photo.end() && size->is_number() ? size->get<qint64>() : -1);
            }
        }
    } catch (const std::exception&) {
        project.sizes.clear();
        project.unreadable = true;
    }
    return project;
}

// The local time of day at which `when` comes, as the log shows times.
QString clock_text(Clock::time_point when)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return QDateTime::currentDateTime().addMSecs(ms).toString(QStringLiteral("HH:mm:ss"));
}

// `source` copied to `target` (which must not exist) with its permissions and
// its access and modification times. Returns the failure, or an empty text.
QString copy_with_attributes(const QString& source, const QString& target)
{
    const QByteArray source_name = QFile::encodeName(source);
    const QByteArray target_name = QFile::encodeName(target);
    // The times are taken before the copy reads the file and moves its access time.
    struct stat st;
    if (::stat(source_name.constData(), &st) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    QFile in(source);
    if (!in.copy(target))
        return in.errorString();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::chmod(target_name.constData(), st.st_mode & 07777) != 0 ||
        ::utimensat(AT_FDCWD, target_name.constData(), times, 0) != 0) {
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(target);
        return error;
    }
    return QString();
}

} // namespace

void AppController::browse_folder()
{
    const QString folder =
        dialogs::choose_folder(win.get(), _t(QStringLiteral("browse")), win->txt_folder->text().trimmed());
    if (folder.isEmpty())
        return;
    win->txt_folder->setText(folder);
    _log_info(QStringLiteral("output_folder_set"), {{QStringLiteral("path"), folder}});
}

bool AppController::_folder_and_project_chosen(QString& folder)
{
    folder = win->txt_folder->text().trimmed();
    if (folder.isEmpty()) {
        dialogs::warning(win.get(), _t(QStringLiteral("no_folder_selected")), _t(QStringLiteral("no_folder_msg")));
        return false;
    }
    const QFileInfo info(folder);
    if (!info.isDir()) {
        dialogs::warning(
            win.get(), _t(QStringLiteral("folder_not_found_title")),
            _t(info.exists() ? QStringLiteral("not_a_folder_msg") : QStringLiteral("folder_not_found_msg"), folder));
        return false;
    }
    const QString slug = win->_get_selected_project_slug();
    if (slug.isEmpty() || slug == _t(QStringLiteral("select_project"))) {
        dialogs::warning(win.get(), _t(QStringLiteral("no_project_selected")), _t(QStringLiteral("no_project_msg")));
        return false;
    }
    return true;
}

void AppController::_show_idle_buttons()
{
    win->btn_stop->setEnabled(false);
    win->btn_process_once->setEnabled(true);
}

void AppController::process_once()
{
    QString folder;
    if (!_folder_and_project_chosen(folder))
        return;

    win->set_status(_t(QStringLiteral("scanning")), YELLOW);
    win->btn_stop->setEnabled(true);
    win->btn_process_once->setEnabled(false);
    // A large folder takes a while to list: it is read on the files' thread,
    // and Stop or a sign-out meanwhile drops what it found.
    _scan = new QObject(_signed_in);
    const QStringList extensions = watch_extensions(_cfg);
    const FolderScope scope = _folder_scope();
    _files->send(
        _scan, [folder, extensions, scope] { return scan_folder(folder, extensions, scope); },
        [this, folder](ServiceReply<FolderScan> reply) {
            delete _scan;
            _on_folder_scanned(folder, reply);
        });
}

void AppController::_on_folder_scanned(const QString& folder, ServiceReply<FolderScan>& reply)
{
    FolderScan scan;
    try {
        scan = reply.get();
    } catch (const std::exception& e) {
        // The folder went away or cannot be read since the check.
        win->set_status(_t(QStringLiteral("folder_unreadable"), QString::fromUtf8(e.what())), RED);
        if (!_auto_running && !_processor_running())
            _show_idle_buttons();
        return;
    }
    const QStringList& files = scan.files;
    _log_info(QStringLiteral("scan_complete"), {{QStringLiteral("found"), files.size()}});
    _subfolders_said = false;
    if (files.isEmpty()) {
        QStringList kinds = watch_extensions(_cfg);
        if (kinds.isEmpty())
            kinds = DEFAULT_WATCH_EXTENSIONS();
        win->set_status(scan.left_in_subfolders > 0
                            ? _t(QStringLiteral("subfolders_left_out"), QString::number(scan.left_in_subfolders))
                            : _t(QStringLiteral("no_photos_found"), kinds.join(QStringLiteral(", "))),
                        YELLOW);
        _say_subfolders_left_out(scan.left_in_subfolders);
        if (!_auto_running && !_processor_running())
            _show_idle_buttons();
        return;
    }
    _open_job();
    _send_names.reset(folder);
    _send_names.add(files);
    _say_subfolders_left_out(scan.left_in_subfolders);
    // A photo written within the quiet time may still be coming in (the
    // button pressed while a card is copied): it goes once finished, by the
    // watcher's own rule, never cut off.
    const double quiet = debounce_seconds(_cfg);
    QStringList settled;
    QStringList unfinished;
    for (const QString& path : files)
        (written_within(path, quiet) ? unfinished : settled) << path;
    if (!settled.isEmpty())
        _start_processor(settled);
    _wait_until_written(folder, unfinished);
    // With nothing to send yet, the status says what the upload waits for.
    _end_job_when_idle();
}

void AppController::start_auto()
{
    QString folder;
    if (!_folder_and_project_chosen(folder))
        return;

    try {
        _save_current_cfg();
    } catch (const std::exception& e) {
        // Watching does not need the saved settings; the user learns that they
        // will not be there next time.
        dialogs::warning(win.get(), _t(QStringLiteral("save_settings")),
                         _t(QStringLiteral("settings_not_saved"), QString::fromUtf8(e.what())));
    }

    _auto_running = true;
    win->set_auto_running(true);
    win->set_status(_t(QStringLiteral("watching")), YELLOW);
    emit job_state_changed();

    // The watcher starts before the folder is read, so a photo that arrives
    // while the first run is prepared (its duplicate check, its dialog) is
    // reported. One that is both read and reported unchanged goes once: the
    // report of a file already taken in the same state is dropped.
    const QStringList extensions = watch_extensions(_cfg);
    const FolderScope scope = _folder_scope();
    const quint64 generation = ++_watch_generation;
    auto watcher = std::make_unique<FolderWatcher>(
        folder,
        [this, generation](const QStringList& batch) {
            QMetaObject::invokeMethod(
                this,
                [this, generation, batch] {
                    if (generation == _watch_generation)
                        _on_new_files_from_watcher(batch);
                },
                Qt::QueuedConnection);
        },
        extensions, debounce_seconds(_cfg), scope);
    if (!scope.subfolders) {
        watcher->on_subfolder_left_out = [this, generation](const QString& subfolder) {
            QMetaObject::invokeMethod(
                this, [this, generation, subfolder] { _check_new_subfolder(subfolder, generation); },
                Qt::QueuedConnection);
        };
    }
    try {
        watcher->start();
    } catch (const std::exception& e) {
        _watch_failed(QString::fromUtf8(e.what()));
        return;
    }
    _watcher = std::move(watcher);
    if (!_watch_check_timer) {
        _watch_check_timer = new QTimer(this);
        _watch_check_timer->setInterval(WATCH_CHECK_INTERVAL_MS);
        connect(_watch_check_timer, &QTimer::timeout, this, &AppController::_check_watcher_alive);
    }
    _watch_check_timer->start();
    _log_info(QStringLiteral("auto_started"), {{QStringLiteral("folder"), folder}});
    _remember_watching(folder);

    FolderScan scan;
    try {
        scan = scan_folder(folder, extensions, scope);
    } catch (const std::exception& e) {
        _watch_failed(QString::fromUtf8(e.what()));
        return;
    }
    const QStringList& files = scan.files;
    _send_names.reset(folder);
    _send_names.add(files);
    _subfolders_said = false;
    _say_subfolders_left_out(scan.left_in_subfolders);
    // A photo written within the quiet time may still be coming in (a card
    // being copied into the folder): the watcher delivers it once it has
    // settled, whole. The others go at once.
    QStringList settled;
    QStringList recent;
    for (const QString& path : files)
        (written_within(path, _watcher->debounce_seconds) ? recent : settled) << path;
    _watcher->deliver_when_settled(recent);
    if (!settled.isEmpty())
        _start_processor(settled);
}

void AppController::_watch_failed(const QString& reason)
{
    stop_auto();
    const QString text = _t(QStringLiteral("watch_failed"), reason);
    win->set_status(text, RED);
    dialogs::warning(win.get(), _t(QStringLiteral("running_auto")), text);
}

void AppController::_check_watcher_alive()
{
    if (!_auto_running || !_watcher || _watcher->is_running())
        return;
    // The folder was deleted or moved away: nothing more can arrive.
    const QString folder = _watcher->folder;
    stop_auto();
    win->set_status(_t(QStringLiteral("watch_folder_gone"), folder), RED);
    _notify(NotificationKind::FolderGone, _t(QStringLiteral("notify_folder_gone_title")),
            _t(QStringLiteral("notify_folder_gone_body"), folder));
}

void AppController::stop_auto()
{
    _stop_watching();
    _forget_watching();
}

void AppController::_stop_watching()
{
    _auto_running = false;
    if (_watch_check_timer)
        _watch_check_timer->stop();
    if (_watcher) {
        _watcher->stop();
        _watcher.reset();
    }
    if (_processor_running()) {
        _processor->stop();
        _run_stopped = true;
    }
    _pending_files.clear();
    // A folder being read for Upload Now is not sent.
    delete _scan;
    // A run being prepared (its names checked, its copies made) does not start.
    if (_preparing) {
        _set_preparing(false);
        _copies_being_made.clear();
    }
    // A stopped job has no summary: the stop's status stands.
    _report.close();
    if (_unfinished)
        _unfinished->cancel();
    // Retries belong to watching; what waited stays unsent, as failed.
    _photos.cancel_retries();
    if (_retry_timer)
        _retry_timer->stop();
    if (win) {
        win->set_auto_running(false);
        win->set_status(_t(QStringLiteral("stopped")), RED);
        _show_counters();
    }
    _log_info(QStringLiteral("auto_stopped"));
    emit job_state_changed();
}

void AppController::_on_new_files_from_watcher(const QStringList& files)
{
    if (!_auto_running)
        return;
    _send_names.add(files);
    // A file in the state in which it was taken is already queued, sent,
    // waiting for its retry, or left out by the user: the folder scan at the
    // start, a Rename copy this program made. A file written since is new.
    QStringList changed;
    for (const QString& path : files) {
        if (!_photos.taken_unchanged(path) && !_copies_being_made.contains(path))
            changed << path;
    }
    if (!changed.isEmpty())
        _start_processor(changed);
}

Config AppController::_build_run_cfg()
{
    Config run_cfg = win->collect_cfg();
    run_cfg["ftp_password"] = password.toStdString();
    run_cfg["server_url"] = _server_url.toStdString();
    run_cfg["app_session_id"] = _app_session_id.value_or(QString()).toStdString();
    // The worker speaks the window's language; lines it has already written stay as they are.
    run_cfg["language"] = LanguageManager::get_language().toStdString();
    // The controller sums up the job, which can take several runs and holds
    // photos no worker saw (left out, found sent, still being written).
    run_cfg["report_summary"] = false;
    return run_cfg;
}

void AppController::_start_processor(const QStringList& files)
{
    for (const QString& path : files)
        _photos.take(path);
    // One run at a time, counting the one being prepared: batches that arrive
    // while its names are checked, its dialog is open or its copies are made
    // wait for the next run.
    if (_processor_running() || _preparing) {
        _pending_files += files;
        emit job_state_changed();
        return;
    }
    if (!_report.is_open())
        _open_job();
    // Photos deleted since they were taken are no longer waiting to be sent.
    _photos.notice_missing();
    _set_preparing(true);
    const quint64 preparation = _preparation;

    const Config run_cfg = _build_run_cfg();
    QStringList merged;
    QSet<QString> seen;
    for (const QString& path : _pending_files + files) {
        if (!seen.contains(path)) {
            seen.insert(path);
            merged << path;
        }
    }
    _pending_files.clear();

    _check_duplicates_and_resolve(merged, _project_slug_of(run_cfg),
                                  [this, preparation, run_cfg](const QStringList& to_upload) {
                                      if (preparation == _preparation)
                                          _start_run(run_cfg, to_upload);
                                  });
}

void AppController::_set_preparing(bool preparing)
{
    if (_preparing && !preparing)
        ++_preparation; // whatever the ended preparation still has on its way is dropped
    _preparing = preparing;
    // Upload Now is already disabled while a run is prepared; it says why.
    win->btn_process_once->setToolTip(preparing ? _t(QStringLiteral("checking_names")) : QString());
    emit job_state_changed();
}

void AppController::_start_run(const Config& run_cfg, const QStringList& to_upload)
{
    if (to_upload.isEmpty()) {
        _set_preparing(false);
        _show_counters();
        _arm_retry_timer();
        // Files that came while this run was being prepared form the next one.
        if (!_pending_files.isEmpty())
            _start_processor({});
        _end_job_when_idle();
        return;
    }

    auto* worker = new ProcessorThread(_with_send_names(run_cfg, to_upload), to_upload);
    // Its reports are bound to the sign-in that started it: once that has
    // ended, they go unhandled, and its end only lets the next run go.
    QObject* const reports = _signed_in;
    MainWindow* w = win.get();
    connect(
        worker, &ProcessorThread::sig_status, reports, [w](const QString& text) { w->set_status(text, YELLOW); },
        Qt::QueuedConnection);
    connect(
        worker, &ProcessorThread::sig_counters, reports,
        [this](const QVariantMap& counters) {
            _run_counters = counters;
            _show_counters();
        },
        Qt::QueuedConnection);
    connect(
        worker, &ProcessorThread::sig_progress, reports, [w](int done, int total) { w->set_progress(done, total); },
        Qt::QueuedConnection);
    connect(
        worker, &ProcessorThread::sig_file, reports, [w](const QString& name) { w->set_current_file(name); },
        Qt::QueuedConnection);
    connect(
        worker, &ProcessorThread::sig_pace, reports,
        [w](int position, int count, double bytes_per_second, int seconds_left) {
            w->set_pace(position, count, bytes_per_second, seconds_left);
        },
        Qt::QueuedConnection);
    connect(
        worker, &ProcessorThread::sig_error, reports, [w](const QString& text) { w->set_error(text); },
        Qt::QueuedConnection);
    connect(
        worker, &ProcessorThread::sig_log, reports, [w](const QString& line) { w->append_log(line); },
        Qt::QueuedConnection);
    connect(
        worker, &ProcessorThread::sig_file_done, reports,
        [this](const QString& path, int outcome, const QString& detail) { _on_file_done(path, outcome, detail); },
        Qt::QueuedConnection);
    connect(
        worker, &ProcessorThread::sig_sending, reports,
        [this](const QString& path, qint64 bytes) { _photos.sending(path, bytes); }, Qt::QueuedConnection);
    connect(
        worker, &QThread::finished, this,
        [this, reports = QPointer<QObject>(reports)] {
            if (reports)
                _on_processor_done();
            else
                _release_stopped_processor();
        },
        Qt::QueuedConnection);

    _replace_processor(worker);
    _photos.begin_run(to_upload);
    _run_files = QSet<QString>(to_upload.cbegin(), to_upload.cend());
    _run_done.clear();
    _run_sent.clear();
    _run_retries.clear();
    _run_counters.clear();
    _run_stopped = false;
    _run_retries_sent = 0;
    _run_first_failures = 0;
    _processor_active = true;
    _set_preparing(false);
    // A run that follows another outside watching is a one-off run too: it can
    // be stopped, and "Upload Now" waits for it.
    if (!_auto_running) {
        win->btn_stop->setEnabled(true);
        win->btn_process_once->setEnabled(false);
    }
    worker->start();
    emit job_state_changed();
}

void AppController::_replace_processor(ProcessorThread* worker)
{
    // The previous worker's `finished` has been handled, so its thread has
    // ended and every report it sent has been delivered.
    if (_processor) {
        _processor->wait();
        delete _processor;
    }
    _processor = worker;
}

void AppController::_release_stopped_processor()
{
    _processor_active = false;
    emit job_state_changed();
    // Files of the new sign-in that waited for it form its first run.
    if (!_pending_files.isEmpty())
        _start_processor({});
}

void AppController::_on_file_done(const QString& path, int outcome, const QString& detail)
{
    _run_done.insert(path);
    if (outcome == FILE_ALREADY_SENT) {
        _photos.sent(path);
        _run_sent.insert(path);
        _record(path, PhotoResult::AlreadySent);
        emit job_state_changed();
        return;
    }
    // A photo that waited after failures tells of its own end; the others of
    // their first failure.
    if (_photos.is_retry(path))
        _run_retries_sent += outcome == FILE_UPLOADED;
    else
        _run_first_failures += outcome != FILE_UPLOADED;
    if (outcome == FILE_UPLOADED) {
        _run_sent.insert(path);
        _photos.sent(path);
        _record(path, PhotoResult::Sent);
    } else if (outcome == FILE_RETRYABLE && _auto_running) {
        _photos.retry_later(path, Clock::now());
        _run_retries << path;
        _record(path, PhotoResult::WillRetry, detail);
    } else {
        _photos.failed(path);
        _record(path, PhotoResult::Failed, detail);
    }
    emit job_state_changed();
}

void AppController::_on_processor_done()
{
    _processor_active = false;
    _photos.end_run();
    // Files the run never came to (it crashed) failed as well; after a stop
    // they are simply not sent.
    if (!_run_stopped) {
        for (const QString& path : qAsConst(_run_files)) {
            if (!_run_done.contains(path)) {
                _photos.failed(path);
                _record(path, PhotoResult::Failed, _t(QStringLiteral("worker_crashed")));
            }
        }
    }
    if (!_run_retries.isEmpty() && _auto_running) {
        if (const auto next = _photos.next_due())
            _append_log(_t(QStringLiteral("retry_scheduled_log"), QString::number(_run_retries.size())) +
                        QLatin1Char(' ') + clock_text(*next));
    }
    // The file line names the run's last file and its time left, which no longer hold.
    win->set_current_file(QString());
    // The project list's photo counts include this run's photos.
    _fetch_projects({}, true);
    _notify_run_end();
    _show_counters();
    _arm_retry_timer();
    emit job_state_changed();
    if (!_pending_files.isEmpty())
        _start_processor({});
    _end_job_when_idle();
}

void AppController::_show_watch_status()
{
    const int waiting = _photos.waiting_count();
    const int failed = _photos.failed_count();
    const auto next = _photos.next_due();
    if (waiting > 0 && next) {
        win->set_status(
            _t(QStringLiteral("retry_waiting"), QString::number(waiting)) + QLatin1Char(' ') + clock_text(*next), RED);
    } else if (failed > 0) {
        win->set_status(_t(QStringLiteral("send_failed_count"), QString::number(failed)), RED);
    } else {
        win->set_status(_t(QStringLiteral("watching")), YELLOW);
    }
}

void AppController::_show_counters()
{
    // The failed pill counts every photo of this sign-in that failed and is
    // not sent yet, waiting for a retry or not: the run's own failures as the
    // worker counts them, and those of earlier runs.
    QVariantMap counters = _run_counters;
    const int run_failed = _processor_active ? counters.value(QStringLiteral("failed")).toInt() : 0;
    counters[QStringLiteral("failed")] = run_failed + _photos.failed_or_waiting_outside_run();
    win->update_counters(counters);
    emit job_state_changed();
}

void AppController::_retry_later(const QStringList& paths, const char* log_key)
{
    if (paths.isEmpty())
        return;
    const Clock::time_point now = Clock::now();
    for (const QString& path : paths)
        _photos.retry_later(path, now);
    _append_log(_t(QString::fromLatin1(log_key), QString::number(paths.size())) + QLatin1Char(' ') +
                clock_text(*_photos.next_due()));
    _arm_retry_timer();
}

void AppController::_arm_retry_timer()
{
    if (!_retry_timer) {
        _retry_timer = new QTimer(this);
        _retry_timer->setSingleShot(true);
        connect(_retry_timer, &QTimer::timeout, this, &AppController::_send_due_retries);
    }
    const auto next = _photos.next_due();
    if (!_auto_running || !next) {
        _retry_timer->stop();
        return;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count();
    _retry_timer->start(int(std::max<qint64>(0, wait)));
}

void AppController::_send_due_retries()
{
    if (!_auto_running)
        return;
    // Files due within the next second go in the same run.
    const QStringList due = _photos.take_due(Clock::now() + std::chrono::seconds(1));
    if (!due.isEmpty()) {
        _append_log(_t(QStringLiteral("retry_now_log"), QString::number(due.size())));
        _start_processor(due);
    }
    _arm_retry_timer();
}

void AppController::_append_log(const QString& msg)
{
    win->append_log(QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                    QStringLiteral("] ") + msg);
}

JobState AppController::job_state() const
{
    JobState state;
    state.waiting = _photos.waiting_count();
    state.failed = _photos.failed_count();
    state.unsent = _photos.unsent_count();
    if (const auto next = _photos.next_due())
        state.next_try = QDateTime::currentDateTime().addMSecs(
            std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count());
    if (_processor_active || _preparing || _photos_being_written() > 0) {
        state.activity = JobState::Sending;
        state.total = _run_files.size();
        state.done = _run_done.size();
    } else if (state.waiting + state.failed > 0) {
        state.activity = JobState::Waiting;
    } else if (_auto_running) {
        state.activity = JobState::Watching;
    }
    return state;
}

void AppController::_check_duplicates_and_resolve(const QStringList& files, const QString& slug,
                                                  std::function<void(const QStringList&)> done)
{
    if (slug.isEmpty() || files.isEmpty()) {
        done(files);
        return;
    }
    const quint64 preparation = _preparation;
    // Where the runs of this program send to this project: the manifest
    // records what went there.
    const UploadTarget target = upload_target(_server_url, slug, _run_session_id(), QString());
    win->set_status(_t(QStringLiteral("checking_names")), YELLOW);
    _service->send(
        _signed_in, [access = _service_access(), slug] { return fetch_project_photos(access, slug); },
        [this, preparation, files, target, done](ServiceReply<ProjectPhotos> reply) {
            if (preparation != _preparation)
                return;
            ProjectPhotos project;
            try {
                project = reply.get();
            } catch (const std::exception& e) {
                project.failure = QString::fromUtf8(e.what());
            }
            if (project.unreadable)
                project.failure = _t(QStringLiteral("dup_check_unreadable"));
            _resolve_duplicates(preparation, files, project, target, done);
        });
}

void AppController::_resolve_duplicates(quint64 preparation, const QStringList& files, const ProjectPhotos& project,
                                        const UploadTarget& target, const std::function<void(const QStringList&)>& done)
{
    if (!project.failure.isEmpty()) {
        // The run goes on unchecked, and the photographer learns that names
        // were not checked. A photo sent again after a passing failure waits
        // for a check that works instead: its earlier try may have been stored
        // after all, and it must not be stored twice.
        _append_log(_t(QStringLiteral("dup_check_failed_log"), project.failure));
        QStringList unchecked;
        QStringList held;
        for (const QString& path : files)
            (_photos.is_retry(path) ? held : unchecked) << path;
        _retry_later(held, "retry_held_log");
        done(unchecked);
        return;
    }

    // A name on the service that this program sent from the same content is no
    // duplicate: the photo is there already, and is neither asked about nor
    // sent again. The files are read on a thread of their own.
    QStringList named;
    for (const QString& path : files) {
        if (project.sizes.contains(_send_names.name_for(path)))
            named << path;
    }
    if (named.isEmpty()) {
        done(files);
        return;
    }
    _files->send(
        _signed_in, [session_id = _run_session_id(), target, named] { return sent_earlier(session_id, target, named); },
        [this, preparation, files, project, done](ServiceReply<QSet<QString>> reply) {
            if (preparation != _preparation)
                return;
            QSet<QString> sent;
            try {
                sent = reply.get();
            } catch (const std::exception&) {
                // The manifest cannot be read: every such name is asked about.
            }
            QStringList rest;
            for (const QString& path : files) {
                if (!sent.contains(path)) {
                    rest << path;
                    continue;
                }
                _photos.sent(path);
                _record(path, PhotoResult::AlreadySent);
            }
            _ask_about_duplicates(preparation, rest, project, done);
        });
}

void AppController::_ask_about_duplicates(quint64 preparation, const QStringList& files, const ProjectPhotos& project,
                                          const std::function<void(const QStringList&)>& done)
{
    // A retry that finds its own name on the service: when the stored photo has
    // the size of what its earlier try sent (a copy at the chosen size, or the
    // file), that try arrived after all and it is not sent again; otherwise
    // the user decides, as for any duplicate, unless they already chose to
    // overwrite it.
    QStringList list;
    QStringList duplicates;
    for (const QString& path : files) {
        const QString name = _send_names.name_for(path);
        const auto stored = project.sizes.constFind(name);
        if (stored == project.sizes.cend()) {
            list << path;
            continue;
        }
        const bool retry = _photos.is_retry(path);
        if (retry && !_photos.overwrite_was_chosen(path) && *stored >= 0 && *stored == _photos.size_sent(path)) {
            _photos.sent(path);
            _record(path, PhotoResult::AlreadySent);
            _append_log(_t(QStringLiteral("already_on_service_log"), name));
            continue;
        }
        list << path;
        if (!(retry && _photos.overwrite_was_chosen(path)))
            duplicates << path;
    }
    if (duplicates.isEmpty()) {
        done(list);
        return;
    }

    QStringList names;
    for (const QString& path : duplicates)
        names << _send_names.name_for(path);
    const dialogs::DuplicateDecision decision = dialogs::ask_about_duplicates(win.get(), names);
    if (preparation != _preparation)
        return;
    const QSet<QString> duplicate_set(duplicates.cbegin(), duplicates.cend());
    if (decision == dialogs::DuplicateDecision::Overwrite) {
        for (const QString& path : duplicates)
            _photos.overwrite_chosen(path);
        done(list);
    } else if (decision == dialogs::DuplicateDecision::Rename) {
        const QStringList names = project.sizes.keys();
        _make_renamed_copies(preparation, list, duplicate_set, QSet<QString>(names.cbegin(), names.cend()), done);
    } else {
        // Skipped, or the dialog closed without a choice: nothing is replaced.
        QStringList kept;
        for (const QString& path : list) {
            if (duplicate_set.contains(path)) {
                _photos.let_go(path);
                _record(path, PhotoResult::Skipped);
            } else {
                kept << path;
            }
        }
        done(kept);
    }
}

void AppController::_make_renamed_copies(quint64 preparation, const QStringList& files, const QSet<QString>& duplicates,
                                         QSet<QString> known, const std::function<void(const QStringList&)>& done)
{
    // The new names are chosen here, the copies made on a thread of their own.
    QList<QPair<QString, QString>> copies; // duplicate, copy
    for (const QString& path : files) {
        if (!duplicates.contains(path))
            continue;
        const QFileInfo original(path);
        const QDir folder = original.dir();
        QString new_name = _unique_name(original.fileName(), known);
        while (QFileInfo::exists(folder.filePath(new_name))) {
            known.insert(new_name);
            new_name = _unique_name(original.fileName(), known);
        }
        known.insert(new_name);
        copies.append({path, folder.filePath(new_name)});
        // Its report from the watcher, should it come first, is no new photo.
        _copies_being_made.insert(copies.last().second);
    }
    win->set_status(_t(QStringLiteral("making_copies")), YELLOW);
    _files->send(
        _signed_in,
        [copies] {
            QStringList errors;
            for (const auto& copy : copies)
                errors << copy_with_attributes(copy.first, copy.second);
            return errors;
        },
        [this, preparation, files, duplicates, copies, done](ServiceReply<QStringList> reply) {
            for (const auto& copy : copies)
                _copies_being_made.remove(copy.second);
            if (preparation != _preparation)
                return;
            const QStringList errors = reply.get();
            QHash<QString, QString> copy_of;
            QStringList failures;
            for (int i = 0; i < copies.size(); ++i) {
                const QString& path = copies[i].first;
                const QString& copy = copies[i].second;
                if (errors[i].isEmpty()) {
                    // The copy goes in this run; taken now, the watcher's
                    // report of it is recognised as no new photo.
                    _photos.let_go(path);
                    _photos.take(copy);
                    _send_names.add({copy});
                    copy_of.insert(path, copy);
                } else {
                    _photos.failed(path);
                    _record(path, PhotoResult::Failed, _t(QStringLiteral("rename_copy_failed_reason"), errors[i]));
                    failures << QFileInfo(path).fileName() + QStringLiteral(" → ") + QFileInfo(copy).fileName() +
                                    QStringLiteral(": ") + errors[i];
                }
            }
            // A duplicate whose copy failed is left out rather than sent under
            // its own name, which the user has just declined.
            QStringList renamed;
            for (const QString& path : files) {
                if (!duplicates.contains(path))
                    renamed << path;
                else if (copy_of.contains(path))
                    renamed << copy_of.value(path);
            }
            if (!failures.isEmpty()) {
                dialogs::warning(win.get(), _t(QStringLiteral("duplicate_found")),
                                 _t(QStringLiteral("rename_copy_failed")) + QStringLiteral("\n\n") +
                                     failures.join(QLatin1Char('\n')));
                if (preparation != _preparation)
                    return;
            }
            done(renamed);
        });
}

QString AppController::_unique_name(const QString& name, const QSet<QString>& existing)
{
    // The last extension, as long as its dot is not one of the name's leading dots.
    int leading_dots = 0;
    while (leading_dots < name.size() && name.at(leading_dots) == QLatin1Char('.'))
        ++leading_dots;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const bool has_extension = dot >= leading_dots;
    const QString stem = has_extension ? name.left(dot) : name;
    const QString extension = has_extension ? name.mid(dot) : QString();
    for (int n = 1;; ++n) {
        const QString candidate = stem + QLatin1Char('-') + QString::number(n) + extension;
        if (!existing.contains(candidate))
            return candidate;
    }
}

} // namespace kestrova
