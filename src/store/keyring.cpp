/*
 * Hands every credential-store request to one worker thread, created on first use, and blocks the
 * calling thread until the answer arrives. run() gets the context object living on that thread and
 * queues a lambda onto it. The lambda builds the QtKeychain job, starts it and routes its finished
 * signal into a shared Answer, which the caller waits on for up to timeout(). g_mutex guards the
 * thread and context pointers, and a post routine tears them down when the application object
 * goes. The Answer is shared so that a caller who gave up on time-out leaves it alive for a late
 * reply.
 */
#include "store/keyring.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QThread>

#include <qt5keychain/keychain.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace kestrova::keyring {

namespace {

// Milliseconds; atomic so set_timeout on one thread and a waiting caller on another need no lock.
std::atomic<long long> g_timeout_ms{5000};

// The store thread and an object living on it that receives the work.
QMutex g_mutex;
QThread* g_thread = nullptr;
QObject* g_context = nullptr;

// Runs as a Qt post routine while the application object is destroyed; quit() only asks the event
// loop to end, and wait gives it two seconds.
void stop_store_thread()
{
    QMutexLocker lock(&g_mutex);
    if (!g_thread)
        return;
    g_thread->quit();
    // A thread that does not stop (a job stuck inside the store) is left to
    // the end of the process rather than destroyed while it runs.
    if (g_thread->wait(2000)) {
        delete g_context;
        delete g_thread;
    }
    // Cleared in both cases, so a later store_context starts a new thread rather than reusing one
    // that is gone or abandoned.
    g_thread = nullptr;
    g_context = nullptr;
}

// Creates the thread and its context under the mutex, so concurrent first callers share a single
// thread; without an application object it returns null, which run reports as Unavailable.
QObject* store_context()
{
    QMutexLocker lock(&g_mutex);
    if (g_context)
        return g_context;
    if (!QCoreApplication::instance())
        return nullptr;
    g_thread = new QThread;
    g_thread->setObjectName(QStringLiteral("credential store"));
    g_context = new QObject;
    // Functors queued with this object as context run on its thread, which is how run gets work
    // onto the store thread.
    g_context->moveToThread(g_thread);
    g_thread->start();
    qAddPostRoutine(stop_store_thread);
    return g_context;
}

// One answer handed from the store thread to the waiting caller.
struct Answer
{
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    // Stays Unavailable unless give() sets another status.
    Status status = Status::Unavailable;
    QString secret;

    // Called on the store thread from a job's finished handler; notifying while holding the lock
    // means a waiter sees status, secret and done together.
    void give(Status s, const QString& text = QString())
    {
        std::lock_guard<std::mutex> lock(mutex);
        status = s;
        secret = text;
        done = true;
        ready.notify_all();
    }

    ReadResult wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate also covers an answer given before the wait starts; on time-out the Answer
        // lives on through the shared_ptr copies held by the queued lambda and the connection.
        if (!ready.wait_for(lock, timeout(), [this] { return done; }))
            return {Status::TimedOut, QString()};
        return {status, secret};
    }
};

// Only NoError and EntryNotFound are told apart; any other job error becomes Unavailable.
Status status_of(const QKeychain::Job* job)
{
    switch (job->error()) {
    case QKeychain::NoError:
        return Status::Ok;
    case QKeychain::EntryNotFound:
        return Status::NotFound;
    default:
        return Status::Unavailable;
    }
}

// Runs `make_job` on the store thread, starts the job there and waits for its answer.
template <typename MakeJob, typename OnFinished> ReadResult run(MakeJob make_job, OnFinished on_finished)
{
    QObject* context = store_context();
    if (!context)
        return {Status::Unavailable, QString()};
    // Shared between the caller and the store thread, so whichever finishes last frees it.
    auto answer = std::make_shared<Answer>();
    // Posts the lambda to the context's event loop; false means it could not be queued, and no job
    // is created.
    const bool queued = QMetaObject::invokeMethod(
        context,
        [answer, make_job, on_finished] {
            QKeychain::Job* job = make_job();
            job->setAutoDelete(true); // deleted once it has answered, never before
            job->setInsecureFallback(false);
            // Connected without a receiver, so the handler runs directly in the thread that emits
            // finished.
            QObject::connect(job, &QKeychain::Job::finished,
                             [answer, on_finished](QKeychain::Job* j) { on_finished(*answer, j); });
            job->start();
        },
        Qt::QueuedConnection);
    if (!queued)
        return {Status::Unavailable, QString()};
    // Blocks the caller, whatever its thread, for at most timeout().
    return answer->wait();
}

} // namespace

ReadResult read_secret(const QString& service, const QString& account)
{
    return run(
        [service, account]() -> QKeychain::Job* {
            auto* job = new QKeychain::ReadPasswordJob(service);
            job->setKey(account);
            return job;
        },
        [](Answer& answer, QKeychain::Job* job) {
            // The static_cast is valid because this handler is only paired with the
            // ReadPasswordJob built above; text is fetched only on Ok.
            const Status status = status_of(job);
            answer.give(status,
                        status == Status::Ok ? static_cast<QKeychain::ReadPasswordJob*>(job)->textData() : QString());
        });
}

Status write_secret(const QString& service, const QString& account, const QString& secret)
{
    return run(
               [service, account, secret]() -> QKeychain::Job* {
                   auto* job = new QKeychain::WritePasswordJob(service);
                   job->setKey(account);
                   job->setTextData(secret);
                   return job;
               },
               [](Answer& answer, QKeychain::Job* job) { answer.give(status_of(job)); })
        .status;
}

Status delete_secret(const QString& service, const QString& account)
{
    const Status status = run(
                              [service, account]() -> QKeychain::Job* {
                                  auto* job = new QKeychain::DeletePasswordJob(service);
                                  job->setKey(account);
                                  return job;
                              },
                              [](Answer& answer, QKeychain::Job* job) { answer.give(status_of(job)); })
                              .status;
    // A missing entry is the state a delete aims for, so NotFound is reported as Ok.
    return status == Status::NotFound ? Status::Ok : status;
}

// Read when each wait begins, so set_timeout affects only waits started after it.
std::chrono::milliseconds timeout()
{
    return std::chrono::milliseconds(g_timeout_ms.load());
}

void set_timeout(std::chrono::milliseconds timeout)
{
    g_timeout_ms.store(timeout.count());
}

} // namespace kestrova::keyring
