// What became of each photo of a job and what the window shows of it: the
// counters, the status line, the log, a record of every photo in the activity
// log, and the end of the job with its summary.

#include "delivery/delivery.h"

#include "text/i18n.h"
#include "watch/watcher.h"

#include <QTime>

namespace kestrova {

namespace {

QString clock_text(SessionPhotos::Clock::time_point when)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - SessionPhotos::Clock::now()).count();
    return QDateTime::currentDateTime().addMSecs(ms).toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

void Delivery::_open_job()
{
    _report.open();
}

void Delivery::_record(const QString& path, PhotoResult result, const QString& reason)
{
    _report.record(path, result);
    if (_watch_report.is_open())
        _watch_report.record(path, result);
    LogFields fields{{QStringLiteral("file"), path}, {QStringLiteral("result"), result_name(result)}};
    if (!reason.isEmpty())
        fields.emplace_back(QStringLiteral("reason"), reason);
    const bool went_wrong =
        result == PhotoResult::Failed || result == PhotoResult::WillRetry || result == PhotoResult::StillWriting;
    _event(QStringLiteral("photo_result"), fields, went_wrong);
}

void Delivery::_end_job_when_idle()
{
    // Photos waiting for an answer belong to the job: it ends once they have
    // one. A watch's run, kept open, has done its part once it has finished
    // with its photos; a one-off run once it has ended.
    const bool running = _watching ? run_under_way() : _processor_active;
    if (running || _preparing || !_pending_files.isEmpty() || _questions.count() > 0)
        return;
    if (photos_being_written() > 0) {
        emit status(_t(QStringLiteral("still_writing_status"), QString::number(photos_being_written())), Tone::Working);
        return;
    }
    std::optional<RunCounts> counts;
    if (_report.is_open()) {
        counts = _report.counts();
        _report.close();
        // While watching, a photo on its own needs no summary of its own: a
        // card does, and the watch as a whole when it ends.
        if (!_watching || counts->total > 1)
            _summarise(*counts);
    }
    if (_watching) {
        _show_watch_status();
    } else if (!counts) {
        // The stop's own status stands: the files it held back are not sent.
        emit status(_t(QStringLiteral("stopped")), Tone::Bad);
    } else {
        const EndStatus end = end_status(*counts);
        emit status(end.text, end.tone);
    }
    if (!_watching)
        emit one_off_busy(false);
    emit job_state_changed();
}

void Delivery::_summarise(const RunCounts& counts)
{
    if (counts.total == 0)
        return;
    if (counts.already_sent > 0)
        _log(_t(QStringLiteral("already_sent_log"), QString::number(counts.already_sent)));
    _log(summary_line(LanguageManager::get_language(), counts));
    _event(QStringLiteral("run_summary"), {{QStringLiteral("photos"), counts.total},
                                           {QStringLiteral("sent"), counts.sent},
                                           {QStringLiteral("failed"), counts.failed},
                                           {QStringLiteral("skipped"), counts.skipped},
                                           {QStringLiteral("already_sent"), counts.already_sent},
                                           {QStringLiteral("still_being_written"), counts.still_writing}});
}

void Delivery::_show_watch_status()
{
    const int settling = _watcher ? _watcher->pending_count() : 0;
    const int waiting = _photos.waiting_count();
    const int failed = _photos.failed_count();
    const auto next = _photos.next_due();
    if (_paused) {
        const int held = QSet<QString>(_pending_files.cbegin(), _pending_files.cend()).size();
        emit status(_t(QStringLiteral("sending_paused_status"), QString::number(held + waiting)), Tone::Working);
    } else if (waiting > 0 && next) {
        emit status(_t(QStringLiteral("retry_waiting"), QString::number(waiting)) + QLatin1Char(' ') +
                        clock_text(*next),
                    Tone::Bad);
    } else if (failed > 0) {
        emit status(_t(QStringLiteral("send_failed_count"), QString::number(failed)), Tone::Bad);
    } else if (settling > 0) {
        emit status(_t(QStringLiteral("watching_settling"), QString::number(settling)), Tone::Working);
    } else {
        // How many of the watch's photos the service holds, once there are some.
        const RunCounts watch = _watch_report.counts();
        const int online = watch.sent + watch.already_sent;
        emit status(online > 0 ? _t(QStringLiteral("watching_online"), QString::number(online))
                               : _t(QStringLiteral("watching")),
                    Tone::Working);
    }
}

void Delivery::_show_counters()
{
    // The pills add up the whole watch (or the one-off upload), photo by
    // photo: each counts once, by what became of it. Stored: sent, or found on
    // the service. Failed: not sent, and not tried again by itself (a photo
    // waiting for its next try is not failed). Queued: every photo still on
    // its way, waiting for a try or an answer included.
    const RunCounts job = (_watch_report.is_open() ? _watch_report : _report).counts();
    QVariantMap counters;
    counters[QStringLiteral("uploaded")] = job.sent + job.already_sent;
    counters[QStringLiteral("skipped")] = job.skipped;
    counters[QStringLiteral("failed")] = _photos.failed_count();
    counters[QStringLiteral("queued")] = _photos.unsent_count() - _photos.failed_count() + _queued_outside_run();
    emit this->counters(counters, _watching && (_photos.waiting_count() > 0 || _paused));
    emit job_state_changed();
}

int Delivery::_queued_outside_run() const
{
    // Photos not taken yet: still being written, or in the watcher's hands.
    const int settling = _watcher ? _watcher->pending_count() : 0;
    return settling + photos_being_written();
}

void Delivery::_show_settling(int count)
{
    if (count == _settling)
        return;
    _settling = count;
    _show_counters();
    // While a run goes, its own status stands.
    if (!run_under_way() && !_preparing)
        _show_watch_status();
}

void Delivery::_log(const QString& message)
{
    emit log_line(QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("] ") +
                  message);
}

void Delivery::_event(const QString& name, const LogFields& fields, bool warning)
{
    emit event(name, fields, warning);
}

} // namespace kestrova
