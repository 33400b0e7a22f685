#pragma once

// The service thread. Exchanges with the service that the window waits for run
// here, one at a time in the order they were sent, so the GUI thread never
// waits on the network; the HTTP sessions they make live and die on this one
// thread. Each exchange is split in two: the work, which runs on the service
// thread and must only use what it was given (copies, never the controller or
// a widget), and the handler, which gets the work's reply back on the GUI
// thread through a queued call and takes the next step there.
//
//     _service->send(_signed_in, [access = service_access()] { return access.session().get(...); },
//                    [this](ServiceReply<http::Response> reply) {
//                        try { const http::Response response = reply.get(); ... }
//                        catch (const http::HttpError& e) { ... }
//                    });
//
// A reply belongs to an owner, an object that lives as long as the reply is of
// use (the signed-in session, one run being prepared): once the owner is gone,
// the reply goes unhandled, with no check in the handler.

#include <QObject>
#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestrova {

// What the work of one exchange gave: its value, or the exception it ended with.
template <typename T> class ServiceReply
{
public:
    template <typename Work> static ServiceReply run(Work& work)
    {
        ServiceReply reply;
        try {
            reply._value.emplace(work());
        } catch (...) {
            reply._error = std::current_exception();
        }
        return reply;
    }

    // The value; the work's exception is thrown again here, on the GUI thread.
    T& get()
    {
        if (_error)
            std::rethrow_exception(_error);
        return *_value;
    }

private:
    std::optional<T> _value;
    std::exception_ptr _error;
};

class ServiceClient : public QObject
{
    Q_OBJECT

public:
    explicit ServiceClient(QObject* parent = nullptr);
    // Waits for the exchange under way, if any (each is bounded by its own
    // time-out); exchanges still waiting their turn are not run.
    ~ServiceClient() override;

    // Runs `work` on the service thread after everything sent before it, then
    // `handle(ServiceReply<R>)` on this object's thread, R being what `work`
    // returns — unless `owner` has been deleted in between.
    template <typename Work, typename Handler> void send(QObject* owner, Work work, Handler handle);
    // An exchange whose answer nobody waits for.
    template <typename Work> void send(Work work);
    // Exchanges sent whose reply has not been handled or dropped yet.
    int outstanding() const { return _outstanding; }
    // Blocks until every exchange sent so far has run (their replies may still
    // be on their way to this thread), at most `timeout_ms`. False on time-out.
    bool wait_until_sent(int timeout_ms);

private:
    void _post(std::function<void()> job);
    void _ran_one();

    QThread _thread;
    std::unique_ptr<QObject> _context; // lives on _thread; jobs are queued calls to it
    int _outstanding = 0;
    std::mutex _mutex;
    std::condition_variable _ran;
    int _not_run = 0; // guarded by _mutex
};

template <typename Work, typename Handler> void ServiceClient::send(QObject* owner, Work work, Handler handle)
{
    using Result = std::decay_t<std::invoke_result_t<Work&>>;
    ++_outstanding;
    // The destructor waits for the job under way, so `this` outlives every job.
    _post([this, owner = QPointer<QObject>(owner), work, handle]() mutable {
        auto reply = std::make_shared<ServiceReply<Result>>(ServiceReply<Result>::run(work));
        _ran_one();
        QMetaObject::invokeMethod(
            this,
            [this, owner, reply, handle]() mutable {
                --_outstanding;
                if (owner)
                    handle(std::move(*reply));
            },
            Qt::QueuedConnection);
    });
}

template <typename Work> void ServiceClient::send(Work work)
{
    send(
        this,
        [work]() mutable {
            work();
            return true;
        },
        [](ServiceReply<bool>) {});
}

} // namespace kestrova
