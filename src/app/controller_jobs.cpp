// Upload job control: the source folder, one-off runs, the run preparation
// before every run, and the one upload worker with its reports.

#include "app/app_controller.h"

#include "app/controller_support.h"
#include "delivery/unfinished_photos.h"
#include "run/processor.h"
#include "store/config_keys.h"
#include "text/i18n.h"
#include "ui/desktop_notifier.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/style.h"
#include "ui/upload_page.h"
#include "watch/watcher.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTime>
#include <QTimer>

#include <cstdio>

namespace kestrova {

using ui_main::GREEN;
using ui_main::RED;
using ui_main::YELLOW;

using Clock = SessionPhotos::Clock;

void AppController::browse_folder()
{
    const QString folder =
        dialogs::choose_folder(_win.get(), _t(QStringLiteral("browse")), _win->txt_folder->text().trimmed());
    if (folder.isEmpty())
        return;
    _win->txt_folder->setText(folder);
    _log_info(QStringLiteral("output_folder_set"), {{QStringLiteral("path"), folder}});
}

bool AppController::_folder_and_project_chosen(QString& folder)
{
    folder = _win->txt_folder->text().trimmed();
    if (folder.isEmpty()) {
        dialogs::warning(_win.get(), _t(QStringLiteral("no_folder_selected")), _t(QStringLiteral("no_folder_msg")));
        return false;
    }
    const QFileInfo info(folder);
    if (!info.isDir()) {
        dialogs::warning(
            _win.get(), _t(QStringLiteral("folder_not_found_title")),
            _t(info.exists() ? QStringLiteral("not_a_folder_msg") : QStringLiteral("folder_not_found_msg"), folder));
        return false;
    }
    const QString slug = _win->_get_selected_project_slug();
    if (slug.isEmpty() || slug == _t(QStringLiteral("select_project"))) {
        dialogs::warning(_win.get(), _t(QStringLiteral("no_project_selected")), _t(QStringLiteral("no_project_msg")));
        return false;
    }
    return true;
}

void AppController::_show_idle_buttons()
{
    _win->btn_stop->setEnabled(false);
    _win->btn_process_once->setEnabled(true);
}

void AppController::process_once()
{
    QString folder;
    if (!_folder_and_project_chosen(folder))
        return;

    _win->set_status(_t(QStringLiteral("scanning")), YELLOW);
    _win->btn_stop->setEnabled(true);
    _win->btn_process_once->setEnabled(false);
    // A large folder takes a while to list: it is read on the files' thread,
    // and Stop or a sign-out meanwhile drops what it found.
    _scan = new QObject(_signed_in);
    const QStringList extensions = watch_extensions(_cfg);
    const FolderScope scope = _folder_scope();
    const double quiet = debounce_seconds(_cfg);
    _files->send(
        _scan, [folder, extensions, scope, quiet] { return scan_folder_for_sending(folder, extensions, scope, quiet); },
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
        _win->set_status(_t(QStringLiteral("folder_unreadable"), QString::fromUtf8(e.what())), RED);
        if (!_auto_running && !run_under_way())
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
        _win->set_status(scan.left_in_subfolders > 0
                             ? _t(QStringLiteral("subfolders_left_out"), QString::number(scan.left_in_subfolders))
                             : _t(QStringLiteral("no_photos_found"), kinds.join(QStringLiteral(", "))),
                         YELLOW);
        _say_subfolders_left_out(scan.left_in_subfolders);
        if (!_auto_running && !run_under_way())
            _show_idle_buttons();
        return;
    }
    _open_job();
    _names.reset(_project_key(_win->_get_selected_project_slug()), folder);
    _say_subfolders_left_out(scan.left_in_subfolders);
    // A photo still being written, or cut short, may still be coming in (the
    // button pressed while a card is copied): it goes once finished, by the
    // watcher's own rule, never cut off.
    QStringList settled;
    QStringList unfinished;
    for (const QString& path : files)
        (scan.unfinished.contains(path) ? unfinished : settled) << path;
    if (!settled.isEmpty())
        _start_processor(settled);
    _wait_until_written(folder, unfinished);
    // With nothing to send yet, the status says what the upload waits for.
    _end_job_when_idle();
}

RunAccess AppController::_run_access() const
{
    return RunAccess{_username, _password, _server_url, _app_session_id.value_or(QString()),
                     LanguageManager::get_language()};
}

Config AppController::build_run_cfg()
{
    return make_run_config(_win->upload_choices(), _run_access(), transport_for(_server_url));
}

void AppController::_start_processor(const QStringList& files)
{
    for (const QString& path : files)
        _photos.take(path);
    // One preparation at a time: batches that arrive while names are checked,
    // the dialog is open or copies are made wait for the next one. The files of
    // a preparation join the run under way, or start one (_start_run).
    if (_preparing) {
        _pending_files += files;
        _show_counters();
        return;
    }
    if (!_report.is_open())
        _open_job();
    // Photos deleted since they were taken are no longer waiting to be sent.
    _photos.notice_missing();
    _set_preparing(true);

    const Config run_cfg = build_run_cfg();
    QStringList merged;
    QSet<QString> seen;
    for (const QString& path : _pending_files + files) {
        if (!seen.contains(path)) {
            seen.insert(path);
            merged << path;
        }
    }
    _pending_files.clear();
    _files_in_check = merged.size();

    check_duplicates(merged, _project_slug_of(run_cfg),
                     [this, run_cfg](CheckedPhotos checked) { _on_checked(run_cfg, std::move(checked)); });
}

QString AppController::_project_key(const QString& slug) const
{
    return upload_target(_server_url, slug, _run_session_id(), QString()).upload_url;
}

void AppController::_on_checked(const Config& run_cfg, CheckedPhotos checked)
{
    if (!checked.failure.isEmpty())
        _append_log(_t(QStringLiteral("dup_check_failed_log"), checked.failure));
    for (const QString& path : qAsConst(checked.stored)) {
        // A try whose answer was lost: the log says the photo is there.
        if (_photos.is_retry(path))
            _append_log(_t(QStringLiteral("already_on_service_log"), _names.name_for(path)));
        _photos.sent(path);
        _names.stored(path);
        _record(path, PhotoResult::AlreadySent);
    }
    for (const QString& path : qAsConst(checked.skipped)) {
        _photos.let_go(path);
        _record(path, PhotoResult::Skipped);
    }
    // Whether their names are on the service is not known: watching tries
    // again later; a one-off upload leaves them unsent and says why.
    if (!checked.unchecked.isEmpty()) {
        if (_auto_running) {
            _retry_later(checked.unchecked, "retry_held_log", checked.unreached);
        } else {
            const QString reason = _t(QStringLiteral("names_unchecked_reason"));
            for (const QString& path : qAsConst(checked.unchecked)) {
                _photos.failed(path);
                _record(path, PhotoResult::Failed, reason);
            }
        }
    }
    for (const QString& path : qAsConst(checked.ask))
        _questions.add(path, _names.name_for(path));
    _ask_when_free();
    _start_run(run_cfg, checked.go);
}

void AppController::_ask_when_free()
{
    if (_questions.is_open() || !_questions.has_waiting())
        return;
    // From the event loop, once the step that found the duplicates has
    // returned: the question waits for the user while everything else goes on.
    QTimer::singleShot(0, _signed_in, [this] { _ask_next_question(); });
}

void AppController::_ask_next_question()
{
    if (_questions.is_open() || !_questions.has_waiting())
        return;
    const QStringList names = _questions.open_next();
    _show_counters();
    // Bound to this question: a stop or a sign-out meanwhile drops its answer.
    delete _question;
    _question = new QObject(_signed_in);
    const QPointer<QObject> question = _question;
    QElapsedTimer waited;
    waited.start();
    const dialogs::DuplicateDecision decision =
        dialogs::ask_about_duplicates(_win.get(), names, _intervals.question_wait_ms);
    if (!question)
        return;
    delete _question;
    const bool unanswered = waited.elapsed() >= _intervals.question_wait_ms;
    _answer_question(_questions.close_open(), int(decision), unanswered);
    _ask_when_free();
}

void AppController::_answer_question(const QStringList& asked, int decision, bool unanswered)
{
    // A photo gone since it was asked about fails on its own; one written
    // again is a new version, checked afresh.
    QStringList paths;
    QStringList changed;
    for (const QString& path : asked) {
        if (_photos.taken_unchanged(path)) {
            paths << path;
        } else if (!QFileInfo::exists(path)) {
            _photos.failed(path);
            _record(path, PhotoResult::Failed, _t(QStringLiteral("file_missing")));
            _append_log(_t(QStringLiteral("worker_file_missing"), QFileInfo(path).fileName()));
        } else {
            changed << path;
        }
    }
    if (!changed.isEmpty())
        _start_processor(changed);
    if (paths.isEmpty()) {
        _end_job_when_idle();
        return;
    }
    if (unanswered)
        _append_log(_t(QStringLiteral("question_unanswered_log"), QString::number(paths.size())));
    const auto version_of = [this](const QString& path) { return _photos.taken_version(path).value(); };
    switch (dialogs::DuplicateDecision(decision)) {
    case dialogs::DuplicateDecision::Skip:
        for (const QString& path : paths) {
            _names.answered(path, QStringLiteral("skip"), version_of(path).size, version_of(path).mtime_ns);
            _photos.let_go(path);
            _record(path, PhotoResult::Skipped);
        }
        _remember_answers(paths);
        _end_job_when_idle();
        return;
    case dialogs::DuplicateDecision::Overwrite:
        for (const QString& path : paths)
            _names.answered(path, QStringLiteral("overwrite"), version_of(path).size, version_of(path).mtime_ns);
        break;
    case dialogs::DuplicateDecision::Rename:
        for (const QString& path : paths)
            _names.give_new_name(path);
        break;
    }
    _remember_answers(paths);
    // Checked once more with the names they now have, as any photo.
    _start_processor(paths);
}

void AppController::_remember_answers(const QStringList& paths)
{
    std::vector<GivenName> answers;
    for (const QString& path : paths) {
        const ProjectNames::Photo& photo = *_names.find(path);
        GivenName given;
        given.file_path = path;
        given.name = photo.name;
        given.answer = photo.answer;
        given.file_size = photo.file_size;
        given.file_mtime_ns = photo.file_mtime_ns;
        answers.push_back(std::move(given));
    }
    _files->send([session_id = _run_session_id(), project = _names.project(), answers] {
        try {
            Manifest manifest(session_id);
            Manifest::Transaction together(manifest);
            for (const GivenName& given : answers) {
                manifest.give_name(project, given.file_path, given.name);
                if (!given.answer.isEmpty())
                    manifest.name_answer(project, given.file_path, given.answer, given.file_size, given.file_mtime_ns);
            }
            together.commit();
        } catch (const std::exception& e) {
            // The answer holds for this sign-in; only a restart would ask again.
            std::fprintf(stderr, "Could not keep the answer about duplicate names: %s\n", e.what());
        }
    });
}

void AppController::_set_preparing(bool preparing)
{
    // A preparation that has handed on its list goes once its last step has
    // returned; one that was stopped has been deleted already.
    if (!preparing && _name_check) {
        _name_check->deleteLater();
        _name_check = nullptr;
    }
    _preparing = preparing;
    if (!preparing)
        _files_in_check = 0;
    // Upload Now is already disabled while a run is prepared; it says why.
    _win->btn_process_once->setToolTip(preparing ? _t(QStringLiteral("checking_names")) : QString());
    emit job_state_changed();
}

void AppController::_start_run(const Config& run_cfg, const QStringList& to_upload)
{
    if (to_upload.isEmpty() || run_under_way()) {
        // Files the run under way no longer takes wait for its end, when the
        // waiting files form the next run.
        const bool taken = to_upload.isEmpty() || _hand_in(run_cfg, to_upload);
        if (!taken)
            _pending_files = to_upload + _pending_files;
        _set_preparing(false);
        _show_counters();
        _arm_retry_timer();
        // Files that came while these were being prepared go next.
        if (taken && !_pending_files.isEmpty())
            _start_processor({});
        _end_job_when_idle();
        return;
    }

    auto* worker = new ProcessorThread(_with_send_names(run_cfg, to_upload), to_upload, nullptr, _names.listing());
    // Its reports are bound to the sign-in that started it: once that has
    // ended, they go unhandled, and its end only lets the next run go.
    QObject* const reports = _signed_in;
    MainWindow* w = _win.get();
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
        [this](const QString& path, qint64 bytes) {
            if (const auto version = _photos.taken_version(path))
                _names.sending(path, bytes, version->size, version->mtime_ns);
        },
        Qt::QueuedConnection);
    connect(
        worker, &ProcessorThread::sig_service_busy, reports, [this](int seconds) { _on_service_busy(seconds); },
        Qt::QueuedConnection);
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
    _run_cfg = run_cfg;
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
        _win->btn_stop->setEnabled(true);
        _win->btn_process_once->setEnabled(false);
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
        _names.stored(path);
        _record(path, PhotoResult::Sent);
    } else if ((outcome == FILE_RETRYABLE || outcome == FILE_UNREACHABLE) && _auto_running) {
        _photos.retry_later(path, Clock::now(), outcome == FILE_UNREACHABLE);
        _run_retries << path;
        _record(path, PhotoResult::WillRetry, detail);
    } else {
        _photos.failed(path);
        _record(path, PhotoResult::Failed, detail);
    }
    emit job_state_changed();
    if (outcome == FILE_UPLOADED)
        _release_waiting(true);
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
    _win->set_current_file(QString());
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
    const int settling = _watcher ? _watcher->pending_count() : 0;
    const int waiting = _photos.waiting_count();
    const int failed = _photos.failed_count();
    const auto next = _photos.next_due();
    if (waiting > 0 && next) {
        _win->set_status(
            _t(QStringLiteral("retry_waiting"), QString::number(waiting)) + QLatin1Char(' ') + clock_text(*next), RED);
    } else if (failed > 0) {
        _win->set_status(_t(QStringLiteral("send_failed_count"), QString::number(failed)), RED);
    } else if (settling > 0) {
        _win->set_status(_t(QStringLiteral("watching_settling"), QString::number(settling)), YELLOW);
    } else {
        _win->set_status(_t(QStringLiteral("watching")), YELLOW);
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
    // Queued: what the run has still to send, and every photo on its way to
    // it (still being written, having its name checked, waiting for the run).
    const int run_queued = _processor_active ? counters.value(QStringLiteral("queued")).toInt() : 0;
    counters[QStringLiteral("queued")] = run_queued + _queued_outside_run();
    _win->update_counters(counters);
    _win->upload_page()->btn_send_now->setVisible(_auto_running && _photos.waiting_count() > 0);
    emit job_state_changed();
}

void AppController::_append_log(const QString& msg)
{
    _win->append_log(QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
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
    if (_processor_active || _preparing || photos_being_written() > 0 || _questions.count() > 0) {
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

void AppController::check_duplicates(const QStringList& files, const QString& slug,
                                     std::function<void(CheckedPhotos)> done)
{
    if (slug.isEmpty() || files.isEmpty()) {
        CheckedPhotos checked;
        checked.go = files;
        done(std::move(checked));
        return;
    }
    delete _name_check;
    const UploadTarget target = upload_target(_server_url, slug, _run_session_id(), QString());
    _names.reset(target.upload_url, _names.root());
    _win->set_status(_t(QStringLiteral("checking_names")), YELLOW);
    _name_check = new NameCheck(_service, _files, _names, _photos, _signed_in);
    connect(_name_check, &NameCheck::service_reached, this, [this] { _service_reached(true); });
    _name_check->start(files, service_access(), slug, _run_session_id(), target, std::move(done));
}

} // namespace kestrova
