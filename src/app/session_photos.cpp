/*
 * Keeps per-path upload state in `_entries`: the file version when taken, unsent and failed flags,
 * a failure count with a retry due time, the overwrite choice and the bytes sent. Callers mark a
 * photo with `take`, then `sent`, `failed` or `retry_later`. `take_due` hands back retries whose
 * time has come, and `next_due` says when the next one falls. The counts skip paths whose file no
 * longer exists.
 */
#include "app/session_photos.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <sys/stat.h>

namespace kestrova {

namespace {

// Retries wait 10 s after the first failure and double each time up to 120 s.
constexpr std::chrono::milliseconds FIRST_RETRY_DELAY{10000};
constexpr std::chrono::milliseconds LONGEST_RETRY_DELAY{120000};

} // namespace

std::optional<SessionPhotos::Version> SessionPhotos::version_of(const QString& path)
{
    struct stat st;
    // A path that cannot be stat'ed has no version; device, inode, size and nanosecond
    // modification time together tell when a file was replaced or rewritten.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return Version{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                   qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::chrono::milliseconds SessionPhotos::retry_delay(int failures)
{
    std::chrono::milliseconds delay = FIRST_RETRY_DELAY;
    // The loop stops at the cap, so a large failure count cannot overflow: failures 1, 2, 3, 4
    // give 10, 20, 40, 80 s, and 5 gives 160 s, cut to 120 s. A count of zero or below gives 10 s.
    for (int i = 1; i < failures && delay < LONGEST_RETRY_DELAY; ++i)
        delay *= 2;
    return std::min(delay, LONGEST_RETRY_DELAY);
}

void SessionPhotos::take(const QString& path)
{
    const std::optional<Version> now = version_of(path);
    Entry& entry = _entries[path];
    // A first take or a changed file starts a fresh entry, dropping the failure count, the
    // overwrite choice and the bytes sent. An unchanged file keeps them.
    if (entry.version != now)
        entry = Entry{now};
    entry.unsent = true;
    entry.failed = false;
    entry.due.reset(); // it goes now
}

bool SessionPhotos::taken_unchanged(const QString& path) const
{
    const auto it = _entries.constFind(path);
    // A photo whose version could not be read when taken never counts as unchanged.
    return it != _entries.cend() && it->version && it->version == version_of(path);
}

void SessionPhotos::sent(const QString& path)
{
    // `operator[]` creates the entry if the path was never taken.
    Entry& entry = _entries[path];
    entry.unsent = false;
    entry.failed = false;
    entry.failures = 0;
    entry.due.reset();
}

void SessionPhotos::let_go(const QString& path)
{
    sent(path);
}

void SessionPhotos::failed(const QString& path)
{
    Entry& entry = _entries[path];
    entry.unsent = true;
    entry.failed = true;
    // A final failure: no retry stays pending, and the count restarts.
    entry.failures = 0;
    entry.due.reset();
}

SessionPhotos::Clock::time_point SessionPhotos::retry_later(const QString& path, Clock::time_point now)
{
    Entry& entry = _entries[path];
    entry.unsent = true;
    entry.failed = false;
    ++entry.failures;
    // Returns the due time so the caller can schedule a wake-up.
    entry.due = now + retry_delay(entry.failures);
    return *entry.due;
}

void SessionPhotos::overwrite_chosen(const QString& path)
{
    _entries[path].overwrite = true;
}

void SessionPhotos::sending(const QString& path, qint64 bytes)
{
    _entries[path].bytes_sent = bytes;
}

qint64 SessionPhotos::size_sent(const QString& path) const
{
    const auto it = _entries.constFind(path);
    // Falls back to the file's current size when no byte count was recorded.
    if (it != _entries.cend() && it->bytes_sent)
        return *it->bytes_sent;
    return QFileInfo(path).size();
}

bool SessionPhotos::is_retry(const QString& path) const
{
    const auto it = _entries.constFind(path);
    return it != _entries.cend() && it->failures > 0;
}

bool SessionPhotos::overwrite_was_chosen(const QString& path) const
{
    const auto it = _entries.constFind(path);
    return it != _entries.cend() && it->overwrite;
}

QStringList SessionPhotos::take_due(Clock::time_point now)
{
    QStringList due;
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
        if (it->due && *it->due <= now) {
            // Clearing `due` hands each retry out once; the sort gives a stable order, which the
            // hash's iteration does not.
            it->due.reset();
            due << it.key();
        }
    }
    due.sort();
    return due;
}

std::optional<SessionPhotos::Clock::time_point> SessionPhotos::next_due() const
{
    std::optional<Clock::time_point> next;
    for (const Entry& entry : _entries) {
        if (entry.due && (!next || *entry.due < *next))
            next = entry.due;
    }
    return next;
}

void SessionPhotos::cancel_retries()
{
    for (Entry& entry : _entries) {
        // A photo with a pending retry or past failures stops waiting; if still unsent it now
        // counts as failed.
        if (entry.due || entry.failures > 0) {
            entry.due.reset();
            entry.failures = 0;
            entry.failed = entry.unsent;
        }
    }
}

int SessionPhotos::unsent_count() const
{
    int n = 0;
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it)
        n += it->unsent && QFileInfo::exists(it.key());
    return n;
}

int SessionPhotos::waiting_count() const
{
    int n = 0;
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it)
        n += it->due.has_value() && QFileInfo::exists(it.key());
    return n;
}

int SessionPhotos::failed_count() const
{
    int n = 0;
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it)
        n += it->failed && QFileInfo::exists(it.key());
    return n;
}

int SessionPhotos::failed_or_waiting_outside(const QSet<QString>& run) const
{
    int n = 0;
    // Paths in `run` are left out, as are files gone from disk.
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it)
        n += (it->failed || it->due) && !run.contains(it.key()) && QFileInfo::exists(it.key());
    return n;
}

} // namespace kestrova
