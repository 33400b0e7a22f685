#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace kestrova {

// A one-shot timer that can be armed again: one deadline at a time, served by one
// thread of its own. Arming replaces the deadline, so a deadline that is replaced
// or cancelled before it expires never runs the action; an action that has already
// started is not affected. The thread is detached from the start of its life and
// never keeps the process alive or holds up its exit.
class DeadlineTimer
{
public:
    using Clock = std::chrono::steady_clock;

    // `on_expired` runs on the timer's thread, outside the timer's own lock, so it
    // may arm or cancel this timer again.
    explicit DeadlineTimer(std::function<void()> on_expired);
    // Cancels the deadline and lets the thread end on its own; never waits, so it
    // may run on the timer's own thread (inside the action).
    ~DeadlineTimer();
    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;

    void arm(Clock::duration delay);
    void cancel();
    bool is_armed() const;

private:
    struct State;
    static void _run(std::shared_ptr<State> state);

    std::shared_ptr<State> _state;
};

} // namespace kestrova
