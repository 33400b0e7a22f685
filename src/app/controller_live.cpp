// Live delivery while watching: checked photos join the run under way, photos
// that wait for another try go when their time comes or as soon as the service
// answers again (or when the user presses Send now), the service's own request
// for time is kept, and the window counts the photos still on their way.

#include "app/app_controller.h"

#include "app/controller_support.h"

#include "run/processor.h"
#include "text/i18n.h"
#include "ui/main_window.h"
#include "ui/style.h"
#include "watch/watcher.h"

#include <QTime>
#include <QTimer>

namespace kestrova {

using Clock = SessionPhotos::Clock;

// Hands files to the run under way only if one is going, its configuration equals the given one
// and the processor accepts them; on false nothing is recorded and the caller must place the files
// elsewhere.
bool AppController::_hand_in(const Config& run_cfg, const QStringList& files)
{
    if (!run_under_way() || run_cfg != _run_cfg || !_processor->add_files(files, _names_to_send_as(files)))
        return false;
    for (const QString& path : files)
        _run_files.insert(path);
    _photos.join_run(files);
    emit job_state_changed();
    return true;
}

void AppController::send_now()
{
    if (!_auto_running)
        return;
    // Takes every waiting photo regardless of its due time, so the timer is re-armed afterwards
    // for whatever remains.
    const QStringList waiting = _photos.take_waiting();
    if (waiting.isEmpty())
        return;
    _append_log(_t(QStringLiteral("retry_now_log"), QString::number(waiting.size())));
    _start_processor(waiting);
    _arm_retry_timer();
    _show_counters();
}

void AppController::_service_reached(bool reached)
{
    if (!reached) {
        _service_unreachable = true;
        return;
    }
    // std::exchange clears the flag and returns its old value, so only the step from unreachable
    // to reached releases photos; further answers while already reachable release nothing.
    if (std::exchange(_service_unreachable, false))
        _release_waiting(false);
}

void AppController::_release_waiting(bool upload_went_through)
{
    if (!_auto_running)
        return;
    // The flag is passed through to decide which waiting photos are released; with none released
    // the timer is left as it was.
    const QStringList released = _photos.take_released(Clock::now(), upload_went_through);
    if (released.isEmpty())
        return;
    _append_log(_t(QStringLiteral("retry_service_back_log"), QString::number(released.size())));
    _start_processor(released);
    _arm_retry_timer();
}

void AppController::_on_service_busy(int seconds)
{
    // For example, a request for 30 seconds holds the waiting photos until 30 s from now, and
    // re-arming moves the timer to that time.
    _photos.hold_waiting_until(Clock::now() + std::chrono::seconds(seconds));
    _arm_retry_timer();
}

void AppController::_update_service_probe()
{
    // The probe's heartbeats are wanted only while watching and at least one photo waits because
    // the service was out of reach.
    const bool needed = _auto_running && _photos.waiting_unreachable_count() > 0;
    if (!needed) {
        if (_probe_timer)
            _probe_timer->stop();
        // Cleared so that a later answer does not count as the service coming back.
        _service_unreachable = false;
        return;
    }
    if (!_probe_timer) {
        _probe_timer = new QTimer(this);
        _probe_timer->setInterval(SERVICE_PROBE_INTERVAL_MS);
        connect(_probe_timer, &QTimer::timeout, this, &AppController::send_heartbeat);
    }
    if (!_probe_timer->isActive())
        _probe_timer->start();
}

int AppController::_queued_outside_run() const
{
    const int settling = _watcher ? _watcher->pending_count() : 0;
    // Photos not yet in a run: still settling in the watcher, being checked, or pending.
    return settling + _files_in_check + _pending_files.size();
}

void AppController::_show_settling(int count)
{
    // An unchanged count skips the repaint.
    if (count == _settling)
        return;
    _settling = count;
    _show_counters();
    // While a run goes, its own status stands.
    if (!run_under_way() && !_preparing)
        _show_watch_status();
}

void AppController::_retry_later(const QStringList& paths, const char* log_key, bool unreachable)
{
    if (paths.isEmpty())
        return;
    const Clock::time_point now = Clock::now();
    for (const QString& path : paths)
        _photos.retry_later(path, now, unreachable);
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
    // Done before the early return, so the probe also stops when nothing waits.
    _update_service_probe();
    const auto next = _photos.next_due();
    if (!_auto_running || !next) {
        _retry_timer->stop();
        return;
    }
    // A due time already past gives a negative wait, clamped to 0: 200 ms overdue fires on the
    // next turn of the event loop.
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

} // namespace kestrova
