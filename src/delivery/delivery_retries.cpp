// Photos that wait for another try while watching go when their time comes,
// as soon as the service answers again, or when the user presses Send now;
// the service's own request for time is kept.

#include "delivery/delivery.h"

#include "text/i18n.h"

#include <QTimer>

namespace kestrova {

namespace {

using Clock = SessionPhotos::Clock;

// Turns a steady-clock time point into a wall-clock time by adding the interval still to run to
// the current date and time. For example, a retry due 90 s from now, asked for at 10:00:00, reads
// "10:01:30"; a time already past gives a negative offset and an earlier time.
QString clock_text(Clock::time_point when)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return QDateTime::currentDateTime().addMSecs(ms).toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

// Sends every waiting photo at once, whether or not it is due yet. It unpauses first so that the
// photos it takes can start a run. It then re-arms the timer because the waiting set has shrunk.
void Delivery::send_now()
{
    if (!_watching)
        return;
    set_paused(false);
    const QStringList waiting = _photos.take_waiting();
    if (waiting.isEmpty())
        return;
    _log(_t(QStringLiteral("retry_now_log"), QString::number(waiting.size())));
    _take(waiting);
    _arm_retry_timer();
    _show_counters();
}

void Delivery::set_paused(bool paused)
{
    // Asking for the state already in force, or asking to pause while not watching, does nothing.
    if (paused == _paused || (paused && !_watching))
        return;
    _paused = paused;
    _event(paused ? QStringLiteral("sending_paused") : QStringLiteral("sending_resumed"),
           {{QStringLiteral("collected"), _pending_files.size()}});
    _log(_t(paused ? QStringLiteral("sending_paused_log") : QStringLiteral("sending_resumed_log")));
    // On resume, files collected during the pause start at once through the empty take. If a check
    // is still under way, only the status is shown.
    if (!paused && !_pending_files.isEmpty() && !_preparing)
        _take({});
    else
        _show_watch_status();
    _show_counters();
}

void Delivery::service_reached(bool reached)
{
    // An unreachable report only sets the flag; the probe timer keeps asking the service.
    if (!reached) {
        _service_unreachable = true;
        return;
    }
    // std::exchange clears the flag, so only the first reachable report after an unreachable one
    // releases waiting photos. Any further reachable reports do nothing.
    if (std::exchange(_service_unreachable, false))
        _release_waiting(false);
}

void Delivery::_release_waiting(bool upload_went_through)
{
    if (!_watching)
        return;
    // The flag is false when the service came back and true when an upload succeeded (see the
    // file-done handling).
    const QStringList released = _photos.take_released(Clock::now(), upload_went_through);
    if (released.isEmpty())
        return;
    _log(_t(QStringLiteral("retry_service_back_log"), QString::number(released.size())));
    _take(released);
    _arm_retry_timer();
}

void Delivery::_on_service_busy(int seconds)
{
    // Every waiting photo is held at least until the service's own time. For example, 30 makes
    // none due before 30 s from now.
    _photos.hold_waiting_until(Clock::now() + std::chrono::seconds(seconds));
    _arm_retry_timer();
}

void Delivery::_update_service_probe()
{
    // The probe runs only while watching with at least one photo waiting because the service was
    // unreachable. Otherwise the flag is cleared, so a later reachable report releases nothing.
    const bool needed = _watching && _photos.waiting_unreachable_count() > 0;
    if (!needed) {
        if (_probe_timer)
            _probe_timer->stop();
        _service_unreachable = false;
        return;
    }
    if (!_probe_timer) {
        _probe_timer = new QTimer(this);
        _probe_timer->setInterval(SERVICE_PROBE_INTERVAL_MS);
        connect(_probe_timer, &QTimer::timeout, this, &Delivery::probe_service);
    }
    if (!_probe_timer->isActive())
        _probe_timer->start();
}

// All paths get the same start time. The log line ends with the time of the earliest waiting
// retry, which may belong to an older photo.
void Delivery::_retry_later(const QStringList& paths, const char* log_key, bool unreachable)
{
    if (paths.isEmpty())
        return;
    const Clock::time_point now = Clock::now();
    for (const QString& path : paths)
        _photos.retry_later(path, now, unreachable);
    _log(_t(QString::fromLatin1(log_key), QString::number(paths.size())) + QLatin1Char(' ') +
         clock_text(*_photos.next_due()));
    _arm_retry_timer();
}

void Delivery::_arm_retry_timer()
{
    if (!_retry_timer) {
        _retry_timer = new QTimer(this);
        _retry_timer->setSingleShot(true);
        connect(_retry_timer, &QTimer::timeout, this, &Delivery::_send_due_retries);
    }
    // The probe is updated first, since this method is called after every change to the waiting
    // set.
    _update_service_probe();
    const auto next = _photos.next_due();
    if (!_watching || !next) {
        _retry_timer->stop();
        return;
    }
    // An overdue retry gives a negative wait. It is clamped to 0, so the timer fires on the next
    // pass of the event loop.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count();
    _retry_timer->start(int(std::max<qint64>(0, wait)));
}

void Delivery::_send_due_retries()
{
    if (!_watching)
        return;
    // Files due within the next second go in the same run.
    const QStringList due = _photos.take_due(Clock::now() + std::chrono::seconds(1));
    if (!due.isEmpty()) {
        _log(_t(QStringLiteral("retry_now_log"), QString::number(due.size())));
        _take(due);
    }
    // Re-armed after each run of due photos, so the next later retry is scheduled. If nothing
    // waits, the timer stays stopped.
    _arm_retry_timer();
}

} // namespace kestrova
