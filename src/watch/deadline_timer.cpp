/*
 * Runs an action on a background thread once an armed deadline passes. arm, cancel and the
 * destructor change the deadline under the shared mutex and then notify the thread, which sleeps
 * until the deadline comes or something changes. The detached thread holds its own share of State,
 * which therefore lives until the loop sees shut_down.
 */
#include "watch/deadline_timer.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace kestrova {

// Shared by the timer object and its thread, so either may go first.
struct DeadlineTimer::State
{
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<Clock::time_point> deadline;
    bool shut_down = false;
    std::function<void()> on_expired;
};

DeadlineTimer::DeadlineTimer(std::function<void()> on_expired)
    : _state(std::make_shared<State>())
{
    _state->on_expired = std::move(on_expired);
    // The thread's copy of the shared pointer keeps State alive after the timer is destroyed.
    std::thread(&DeadlineTimer::_run, _state).detach();
}

DeadlineTimer::~DeadlineTimer()
{
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->deadline.reset();
        _state->shut_down = true;
    }
    _state->wake.notify_all();
}

void DeadlineTimer::arm(Clock::duration delay)
{
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        // Replaces any earlier deadline; a zero or negative delay makes it due at once.
        _state->deadline = Clock::now() + delay;
    }
    _state->wake.notify_all();
}

void DeadlineTimer::cancel()
{
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->deadline.reset();
    }
    _state->wake.notify_all();
}

bool DeadlineTimer::is_armed() const
{
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->deadline.has_value();
}

void DeadlineTimer::_run(std::shared_ptr<State> state)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    while (!state->shut_down) {
        if (!state->deadline) {
            state->wake.wait(lock);
            continue;
        }
        const Clock::time_point due = *state->deadline;
        if (Clock::now() < due) {
            // Wakes early when the deadline is replaced or cancelled; the loop then
            // looks at whatever deadline holds now.
            state->wake.wait_until(lock, due);
            continue;
        }
        // Reset before unlocking, so each arming fires at most once; a deadline armed from inside
        // the action is kept.
        state->deadline.reset();
        lock.unlock();
        state->on_expired();
        lock.lock();
    }
}

} // namespace kestrova
