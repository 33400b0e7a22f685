// A job's photos from the moment they are found to their run: Upload Now's
// read of the folder, the names check before every run, and the duplicate
// question, which never holds the other photos back.

#include "delivery/delivery.h"

#include "delivery/unfinished_photos.h"
#include "net/service_url.h"
#include "run/processor.h"
#include "store/config_keys.h"
#include "text/i18n.h"
#include "watch/watcher.h"

#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace kestrova {

Delivery::Delivery(ServiceClient* service, ServiceClient* files, QString session_id, Sources sources, QObject* parent)
    : QObject(parent)
    , _service(service)
    , _files(files)
    , _session_id(std::move(session_id))
    , _sources(std::move(sources))
    , _session(new QObject(this))
{}

Delivery::~Delivery()
{
    // Nothing it started may outlive it.
    _watching = false;
    if (_watcher)
        _watcher->stop();
    _watcher.reset();
    if (_processor) {
        _processor->stop();
        _processor->wait();
        delete _processor;
        _processor = nullptr;
    }
}

void Delivery::set_folder_settings(const QStringList& extensions, double quiet_seconds)
{
    _extensions = extensions;
    _quiet_seconds = quiet_seconds;
}

void Delivery::upload_once(const QString& folder)
{
    emit status(_t(QStringLiteral("scanning")), Tone::Working);
    emit one_off_busy(true);
    // A large folder takes a while to list: it is read on the files' thread,
    // and Stop or a sign-out meanwhile drops what it found.
    _scan = new QObject(_session);
    const QStringList extensions = _extensions;
    const FolderScope scope = _folder_scope();
    const double quiet = _quiet_seconds;
    _files->send(
        _scan, [folder, extensions, scope, quiet] { return scan_folder_for_sending(folder, extensions, scope, quiet); },
        [this, folder](ServiceReply<FolderScan> reply) {
            delete _scan;
            FolderScan scan;
            try {
                scan = reply.get();
            } catch (const std::exception& e) {
                // The folder went away or cannot be read since the check.
                emit status(_t(QStringLiteral("folder_unreadable"), QString::fromUtf8(e.what())), Tone::Bad);
                if (!_watching && !run_under_way())
                    emit one_off_busy(false);
                return;
            }
            _on_folder_scanned(folder, std::move(scan));
        });
}

void Delivery::_on_folder_scanned(const QString& folder, FolderScan scan)
{
    const QStringList& files = scan.files;
    _event(QStringLiteral("scan_complete"), {{QStringLiteral("found"), files.size()}});
    _subfolders_said = false;
    if (files.isEmpty()) {
        QStringList kinds = _extensions;
        if (kinds.isEmpty())
            kinds = DEFAULT_WATCH_EXTENSIONS();
        emit status(scan.left_in_subfolders > 0
                        ? _t(QStringLiteral("subfolders_left_out"), QString::number(scan.left_in_subfolders))
                        : _t(QStringLiteral("no_photos_found"), kinds.join(QStringLiteral(", "))),
                    Tone::Working);
        _say_subfolders_left_out(scan.left_in_subfolders);
        if (!_watching && !run_under_way())
            emit one_off_busy(false);
        return;
    }
    _open_job();
    _names.reset(_project_key(_sources.choices().project_slug), folder);
    _say_subfolders_left_out(scan.left_in_subfolders);
    // A photo still being written, or cut short, may still be coming in (the
    // button pressed while a card is copied): it goes once finished, by the
    // watcher's own rule, never cut off.
    QStringList settled;
    QStringList unfinished;
    for (const QString& path : files)
        (scan.unfinished.contains(path) ? unfinished : settled) << path;
    if (!settled.isEmpty())
        _take(settled);
    _wait_until_written(folder, unfinished);
    // With nothing to send yet, the status says what the upload waits for.
    _end_job_when_idle();
}

void Delivery::_take(const QStringList& files)
{
    for (const QString& path : files)
        _photos.take(path);
    // One check at a time: batches that arrive while names are checked wait
    // for the next one. The files of a check join the run under way, or start
    // one (_start_run).
    // While the watched folder is first read, photos reported meanwhile wait
    // to go with what it finds.
    if (_preparing || (_watching && (_paused || _scan))) {
        _pending_files += files;
        _show_counters();
        if (_paused)
            _show_watch_status();
        return;
    }
    if (!_report.is_open())
        _open_job();
    // Photos deleted since they were taken are no longer waiting to be sent.
    // A look costs a stat per unsent photo, so behind a big card it is taken
    // now and then, not with every photo.
    if (!_missing_looked.isValid() || _missing_looked.hasExpired(MISSING_LOOK_MS)) {
        _photos.notice_missing();
        _missing_looked.start();
    }
    QStringList merged;
    QSet<QString> seen;
    for (const QString& path : _pending_files + files) {
        if (!seen.contains(path)) {
            seen.insert(path);
            merged << path;
        }
    }
    _pending_files.clear();
    _check(merged);
}

QString Delivery::_project_key(const QString& slug) const
{
    return upload_target(_sources.access().server_url, slug, _session_id, QString()).upload_url;
}

void Delivery::_check(const QStringList& files)
{
    _set_preparing(true);
    _files_in_check = files.size();
    const Config run_cfg = _sources.run_config();
    const QString slug = trim_slug(config_text(run_cfg, ConfigKey::FtpProjectSlug, ConfigScope::Run));
    const auto done = [this, run_cfg](CheckedPhotos checked) { _on_checked(run_cfg, std::move(checked)); };
    if (slug.isEmpty() || files.isEmpty()) {
        CheckedPhotos checked;
        checked.go = files;
        done(std::move(checked));
        return;
    }
    const ServiceAccess access = _sources.access();
    const UploadTarget target = upload_target(access.server_url, slug, _session_id, QString());
    _names.reset(target.upload_url, _names.root());
    emit status(_t(QStringLiteral("checking_names")), Tone::Working);
    _name_check = new NameCheck(_service, _files, _names, _photos, _session);
    connect(_name_check, &NameCheck::service_reached, this, [this] { service_reached(true); });
    _name_check->start(files, access, slug, _session_id, target, done,
                       _watching ? NameCheck::Listing::Recent : NameCheck::Listing::Fresh);
}

void Delivery::_set_preparing(bool preparing)
{
    // A check that has handed on its photos goes once its last step has
    // returned; one that was stopped has been deleted already.
    if (!preparing && _name_check) {
        _name_check->deleteLater();
        _name_check = nullptr;
    }
    _preparing = preparing;
    if (!preparing)
        _files_in_check = 0;
    emit checking(preparing);
    emit job_state_changed();
}

void Delivery::_on_checked(const Config& run_cfg, CheckedPhotos checked)
{
    if (!checked.failure.isEmpty())
        _log(_t(QStringLiteral("dup_check_failed_log"), checked.failure));
    for (const QString& path : qAsConst(checked.stored)) {
        // A try whose answer was lost: the log says the photo is there.
        if (_photos.is_retry(path))
            _log(_t(QStringLiteral("already_on_service_log"), _names.name_for(path)));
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
        if (_watching) {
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

void Delivery::_ask_when_free()
{
    if (_questions.is_open() || !_questions.has_waiting())
        return;
    // From the event loop, once the step that found the duplicates has
    // returned: the question waits for the user while everything else goes on.
    QTimer::singleShot(0, _session, [this] { _ask_next_question(); });
}

void Delivery::_ask_next_question()
{
    if (_questions.is_open() || !_questions.has_waiting())
        return;
    const QStringList names = _questions.open_next();
    _show_counters();
    emit question(names, _timing.question_wait_ms);
}

void Delivery::answer(DuplicateAnswer answer, bool unanswered)
{
    if (!_questions.is_open())
        return; // stopped, or signed out, while the question was open
    const QStringList asked = _questions.close_open();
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
            _log(_t(QStringLiteral("worker_file_missing"), QFileInfo(path).fileName()));
        } else {
            changed << path;
        }
    }
    if (!changed.isEmpty())
        _take(changed);
    if (!paths.isEmpty()) {
        if (unanswered)
            _log(_t(QStringLiteral("question_unanswered_log"), QString::number(paths.size())));
        const auto version_of = [this](const QString& path) { return *_photos.taken_version(path); };
        switch (answer) {
        case DuplicateAnswer::Skip:
            for (const QString& path : qAsConst(paths)) {
                _names.answered(path, QStringLiteral("skip"), version_of(path).size, version_of(path).mtime_ns);
                _photos.let_go(path);
                _record(path, PhotoResult::Skipped);
            }
            break;
        case DuplicateAnswer::Overwrite:
            for (const QString& path : qAsConst(paths))
                _names.answered(path, QStringLiteral("overwrite"), version_of(path).size, version_of(path).mtime_ns);
            break;
        case DuplicateAnswer::Rename:
            for (const QString& path : qAsConst(paths))
                _names.give_new_name(path);
            break;
        }
        _remember_answers(paths);
        // Checked once more with the names they now have, as any photo.
        if (answer != DuplicateAnswer::Skip)
            _take(paths);
    }
    _ask_when_free();
    _end_job_when_idle();
}

void Delivery::_remember_answers(const QStringList& paths)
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
    _files->send([session_id = _session_id, project = _names.project(), answers] {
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

JobState Delivery::job_state() const
{
    using Clock = SessionPhotos::Clock;
    JobState state;
    state.waiting = _photos.waiting_count();
    state.failed = _photos.failed_count();
    state.unsent = _photos.unsent_count();
    if (const auto next = _photos.next_due())
        state.next_try = QDateTime::currentDateTime().addMSecs(
            std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count());
    const RunCounts job = (_watch_report.is_open() ? _watch_report : _report).counts();
    state.online = job.sent + job.already_sent;
    state.paused = _paused;
    if (run_under_way() || _preparing || photos_being_written() > 0 || _questions.count() > 0) {
        state.activity = JobState::Sending;
        state.total = _run_files.size();
        state.done = _run_done.size();
    } else if (state.waiting + state.failed > 0) {
        state.activity = JobState::Waiting;
    } else if (_watching) {
        state.activity = JobState::Watching;
    }
    return state;
}

void Delivery::stop()
{
    _stop_watching();
    emit status(_t(QStringLiteral("stopped")), Tone::Bad);
    _show_counters();
}

void Delivery::end_sign_in(bool forget_photos)
{
    _stop_watching();
    if (forget_photos)
        _photos = SessionPhotos();
    // Whatever is still bound to the ended session goes unhandled.
    delete _session;
    _session = new QObject(this);
    _run_files.clear();
    _run_done.clear();
    _run_sent.clear();
    _run_retries.clear();
}

void Delivery::finish(int wait_ms)
{
    _stop_watching();
    if (_processor && _processor->isRunning())
        _processor->wait(wait_ms);
}

} // namespace kestrova
