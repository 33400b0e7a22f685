/*
 * Starts the thread named "service" and moves a context object onto it. Each job is a queued call
 * to that object, and a mutex-guarded count of jobs not yet run lets wait_until_sent block until
 * the count reaches zero.
 */
#include "net/service_client.h"

#include <chrono>

namespace kestrova {

ServiceClient::ServiceClient(QObject* parent)
    : QObject(parent)
    , _context(std::make_unique<QObject>())
{
    _thread.setObjectName(QStringLiteral("service"));
    _context->moveToThread(&_thread);
    _thread.start();
}

ServiceClient::~ServiceClient()
{
    _thread.quit();
    _thread.wait();
}

void ServiceClient::_post(std::function<void()> job)
{
    {
        std::lock_guard lock(_mutex);
        // The job is counted before it is queued, so a wait begun right after a send already
        // includes it.
        ++_not_run;
    }
    QMetaObject::invokeMethod(_context.get(), std::move(job), Qt::QueuedConnection);
}

void ServiceClient::_ran_one()
{
    {
        std::lock_guard lock(_mutex);
        --_not_run;
    }
    _ran.notify_all();
}

bool ServiceClient::wait_until_sent(int timeout_ms)
{
    std::unique_lock lock(_mutex);
    return _ran.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return _not_run == 0; });
}

} // namespace kestrova
