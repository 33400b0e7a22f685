// The one upload worker of the moment: checked photos start a run or join the
// one under way, and each photo's end as the worker reports it.

#include "delivery/delivery.h"

#include "run/processor.h"
#include "store/config_keys.h"
#include "text/i18n.h"

#include <QFileInfo>

namespace kestrova {

namespace {

// The local time of day at which `when` comes, as the log shows times.
QString clock_text(SessionPhotos::Clock::time_point when)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - SessionPhotos::Clock::now()).count();
    return QDateTime::currentDateTime().addMSecs(ms).toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

void Delivery::_start_run(const Config& run_cfg, const QStringList& to_upload)
{
    if (to_upload.isEmpty() || _processor_active) {
        // Files the run under way no longer takes wait for its end, when the
        // waiting files form the next run.
        const bool taken = to_upload.isEmpty() || _hand_in(run_cfg, to_upload);
        if (!taken)
            _pending_files = to_upload + _pending_files;
        _set_preparing(false);
        _show_counters();
        _arm_retry_timer();
        // Files that came while these were being checked go next.
        if (taken && !_pending_files.isEmpty())
            _take({});
        _end_job_when_idle();
        return;
    }

    auto* worker = new ProcessorThread(_with_send_names(run_cfg, to_upload), to_upload, nullptr, _names.listing());
    // Its reports are bound to the sign-in that started it: once that has
    // ended, they go unhandled, and its end only lets the next run go.
    QObject* const reports = _session;
    connect(
        worker, &ProcessorThread::sig_status, reports,
        [this](const QString& text) { emit status(text, Tone::Working); }, Qt::QueuedConnection);
    connect(
        worker, &ProcessorThread::sig_counters, reports, [this](const QVariantMap&) { _show_counters(); },
        Qt::QueuedConnection);
    connect(
        worker, &ProcessorThread::sig_progress, reports, [this](int done, int total) { emit progress(done, total); },
        Qt::QueuedConnection);
    connect(
        worker, &ProcessorThread::sig_file, reports, [this](const QString& name) { emit current_file(name); },
        Qt::QueuedConnection);
    connect(
        worker, &ProcessorThread::sig_pace, reports,
        [this](int position, int count, double bytes_per_second, int seconds_left) {
            emit pace(position, count, bytes_per_second, seconds_left);
        },
        Qt::QueuedConnection);
    connect(
        worker, &ProcessorThread::sig_error, reports, [this](const QString& text) { emit error(text); },
        Qt::QueuedConnection);
    connect(
        worker, &ProcessorThread::sig_log, reports, [this](const QString& line) { emit log_line(line); },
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
    _run_stopped = false;
    _run_retries_sent = 0;
    _run_first_failures = 0;
    _processor_active = true;
    // A watch keeps its one run: photos join it as they come.
    worker->keep_open(_watching);
    _set_preparing(false);
    // A run that follows another outside watching is a one-off run too: it can
    // be stopped, and "Upload Now" waits for it.
    if (!_watching)
        emit one_off_busy(true);
    worker->start();
    emit job_state_changed();
}

bool Delivery::_hand_in(const Config& run_cfg, const QStringList& files)
{
    if (!_processor_active)
        return false;
    // Another project or other settings: the run finishes what it has, and
    // these go in the next one.
    if (run_cfg != _run_cfg) {
        _processor->keep_open(false);
        return false;
    }
    if (!_processor->add_files(files, _names_to_send_as(files)))
        return false;
    for (const QString& path : files) {
        _run_files.insert(path);
        _run_done.remove(path);
    }
    _photos.join_run(files);
    emit job_state_changed();
    return true;
}

void Delivery::_replace_processor(ProcessorThread* worker)
{
    // The previous worker's `finished` has been handled, so its thread has
    // ended and every report it sent has been delivered.
    if (_processor) {
        _processor->wait();
        delete _processor;
    }
    _processor = worker;
}

void Delivery::_release_stopped_processor()
{
    _processor_active = false;
    emit job_state_changed();
    // Files of the new sign-in that waited for it form its first run.
    if (!_pending_files.isEmpty())
        _take({});
}

void Delivery::_on_file_done(const QString& path, int outcome, const QString& detail)
{
    using Clock = SessionPhotos::Clock;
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
    if (_photos.is_retry(path)) {
        _run_retries_sent += outcome == FILE_UPLOADED;
        _outage_sent += outcome == FILE_UPLOADED;
    } else
        _run_first_failures += outcome != FILE_UPLOADED;
    if (outcome == FILE_UPLOADED) {
        _run_sent.insert(path);
        _photos.sent(path);
        _names.stored(path);
        _record(path, PhotoResult::Sent);
    } else if ((outcome == FILE_RETRYABLE || outcome == FILE_UNREACHABLE) && _watching) {
        // The first photo to wait starts a new outage.
        if (_photos.waiting_count() == 0 && !_photos.is_retry(path))
            _outage_sent = 0;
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
    if (_processor_active && !run_under_way())
        _run_finished_its_photos();
}

void Delivery::_on_processor_done()
{
    const bool told = _run_files.isEmpty();
    _processor_active = false;
    if (told) {
        // Its photos were told of when it finished with them; it has ended since.
        emit job_state_changed();
        if (!_pending_files.isEmpty())
            _take({});
        _end_job_when_idle();
        return;
    }
    _run_finished_its_photos();
}

void Delivery::_run_finished_its_photos()
{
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
    if (!_run_retries.isEmpty() && _watching) {
        if (const auto next = _photos.next_due())
            _log(_t(QStringLiteral("retry_scheduled_log"), QString::number(_run_retries.size())) + QLatin1Char(' ') +
                 clock_text(*next));
    }
    // The file line names the run's last file and its time left, which no longer hold.
    emit current_file(QString());
    if (!_run_sent.isEmpty())
        emit photos_stored();
    emit run_ended(_run_end());
    // A run kept open starts its next photos afresh.
    _run_files.clear();
    _run_done.clear();
    _run_sent.clear();
    _run_retries.clear();
    _run_retries_sent = 0;
    _run_first_failures = 0;
    _show_counters();
    _arm_retry_timer();
    emit job_state_changed();
    if (!_pending_files.isEmpty())
        _take({});
    _end_job_when_idle();
}

RunEnd Delivery::_run_end() const
{
    RunEnd end;
    end.waited_and_stored = _run_retries_sent;
    end.waited_and_stored_in_all = _outage_sent;
    // A stop is the user's own doing; photos that failed again after waiting
    // were told of when they first failed.
    const int never_reached = _run_files.size() - _run_done.size(); // the run crashed
    if (_run_stopped || _run_first_failures + never_reached == 0)
        return end;
    for (const QString& path : qAsConst(_run_files))
        end.not_stored += !_run_sent.contains(path);
    // While watching, photos that failed for a passing reason go again by themselves.
    end.all_go_again = end.not_stored == _run_retries.size();
    return end;
}

QHash<QString, QString> Delivery::_names_to_send_as(const QStringList& paths)
{
    QHash<QString, QString> names;
    for (const QString& path : paths) {
        const QString name = _names.name_for(path);
        if (name != QFileInfo(path).fileName())
            names.insert(path, name);
    }
    return names;
}

Config Delivery::_with_send_names(Config run_cfg, const QStringList& paths)
{
    Config send_as = Config::object();
    const QHash<QString, QString> names = _names_to_send_as(paths);
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        send_as[it.key().toStdString()] = it.value().toStdString();
    if (!send_as.empty())
        run_cfg[config_name(ConfigKey::SendAs)] = send_as;
    return run_cfg;
}

} // namespace kestrova
