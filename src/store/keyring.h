#pragma once

#include <QString>

#include <chrono>

// The desktop credential store, reached through QtKeychain (its plain-text
// fallback is never enabled), with every call bounded in time.
//
// All QtKeychain work happens on one thread of this module's own, which runs
// an event loop for the whole life of the application object: QtKeychain
// keeps one unsynchronised queue of jobs per process, and a job it has started
// must stay alive until the store answers (the store calls back into it). The
// caller, on any thread and with or without an event loop of its own, only
// waits for the answer, at most `timeout()`. A job that has not answered by
// then is abandoned, not destroyed: it finishes, or not, on the store thread.
//
// Needs a QCoreApplication; without one every call reports Unavailable.
namespace kestrova::keyring {

enum class Status {
    Ok,
    NotFound,    // the store answered: there is no such entry
    Unavailable, // no store, locked, refused, or any other failure
    TimedOut,    // no answer within timeout()
};

struct ReadResult
{
    Status status = Status::Unavailable;
    QString secret;
};

ReadResult read_secret(const QString& service, const QString& account);
Status write_secret(const QString& service, const QString& account, const QString& secret);
// Ok also when the store answered that there was no such entry.
Status delete_secret(const QString& service, const QString& account);

// How long a caller waits for the store; 5 s unless changed.
std::chrono::milliseconds timeout();
void set_timeout(std::chrono::milliseconds timeout);

} // namespace kestrova::keyring
