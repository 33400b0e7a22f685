/*
 * Tracks each photo of the session. An Entry per path holds its file version, whether it is
 * unsent, failed or waiting to retry, and whether it is in the current run. Most changes go
 * through _change, which takes the entry's share out of the counters, applies the change, adds the
 * new share and puts the path in or out of the _due, _run and _unsent_on_disk sets, so counts and
 * sets stay in step without a scan. Retries wait with a doubling delay until take_due,
 * take_released or take_waiting hands them back.
 */
#include "delivery/session_photos.h"

#include "platform/files.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace kestrova {

namespace {

constexpr std::chrono::milliseconds FIRST_RETRY_DELAY{10000};
constexpr std::chrono::milliseconds LONGEST_RETRY_DELAY{120000};

} // namespace

std::optional<SessionPhotos::Version> SessionPhotos::version_of(const QString& path)
{
    const auto stamp = stat_path(path);
    if (!stamp)
        return std::nullopt;
    // Device, inode, size and modification time; none when stat_path finds nothing, which counts
    // as gone.
    return Version{stamp->device, stamp->inode, stamp->size, stamp->mtime_ns};
}

std::chrono::milliseconds SessionPhotos::retry_delay(int failures)
{
    std::chrono::milliseconds delay = FIRST_RETRY_DELAY;
    // Doubles from 10 s: 1 failure gives 10 s, 2 give 20 s, 3 give 40 s, 4 give 80 s, and 5 or
    // more give 120 s. The loop stops at the cap.
    for (int i = 1; i < failures && delay < LONGEST_RETRY_DELAY; ++i)
        delay *= 2;
    return std::min(delay, LONGEST_RETRY_DELAY);
}

template <typename Change> void SessionPhotos::_change(const QString& path, Change change)
{
    Entry& entry = _entries[path];
    // The entry's share comes out before the change and goes back in after, so a count moves only
    // when the change moves it.
    _count(entry, -1);
    change(entry);
    _count(entry, +1);
    const auto keep = [&path](QSet<QString>& set, bool member) {
        if (member)
            set.insert(path);
        else
            set.remove(path);
    };
    keep(_due, entry.due.has_value());
    keep(_run, entry.in_run);
    keep(_unsent_on_disk, entry.unsent && entry.on_disk);
}

void SessionPhotos::_count(const Entry& entry, int sign)
{
    // A photo off the disk counts in none of the figures.
    if (!entry.on_disk)
        return;
    // A photo both failed and waiting counts once here.
    const bool failed_or_waiting = entry.failed || entry.due;
    _unsent += sign * entry.unsent;
    _waiting += sign * entry.due.has_value();
    _failed += sign * entry.failed;
    _failed_or_waiting += sign * failed_or_waiting;
    _failed_or_waiting_in_run += sign * (failed_or_waiting && entry.in_run);
}

void SessionPhotos::take(const QString& path)
{
    const std::optional<Version> now = version_of(path);
    _change(path, [&now](Entry& entry) {
        // Another version, or the file gone or back: the entry starts over, keeping only its run.
        if (entry.version != now) {
            const bool in_run = entry.in_run;
            entry = Entry{};
            entry.version = now;
            entry.in_run = in_run;
        }
        entry.on_disk = now.has_value();
        entry.unsent = true;
        entry.failed = false;
        entry.due.reset(); // it goes now
    });
}

bool SessionPhotos::taken_unchanged(const QString& path) const
{
    const auto it = _entries.constFind(path);
    // A photo taken while missing has no version and is never unchanged.
    return it != _entries.cend() && it->version && it->version == version_of(path);
}

std::optional<SessionPhotos::Version> SessionPhotos::taken_version(const QString& path) const
{
    const auto it = _entries.constFind(path);
    return it != _entries.cend() ? it->version : std::nullopt;
}

QHash<QString, SessionPhotos::Version> SessionPhotos::taken_versions() const
{
    QHash<QString, Version> versions;
    versions.reserve(_entries.size());
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it) {
        if (it->version)
            versions.insert(it.key(), *it->version);
    }
    return versions;
}

void SessionPhotos::sent(const QString& path)
{
    _change(path, [](Entry& entry) {
        entry.unsent = false;
        entry.failed = false;
        entry.failures = 0;
        entry.due.reset();
        entry.not_before.reset();
    });
}

void SessionPhotos::let_go(const QString& path)
{
    sent(path);
}

void SessionPhotos::failed(const QString& path)
{
    // A file that has gone cannot be sent, and is no unsent photo: the one
    // look at the disk this costs comes with a failure, not with every photo.
    const bool on_disk = QFileInfo::exists(path);
    _change(path, [on_disk](Entry& entry) {
        entry.on_disk = on_disk;
        entry.unsent = true;
        entry.failed = true;
        // A failure that will not be retried sets failures back to 0, so is_retry is false for it.
        entry.failures = 0;
        entry.due.reset();
    });
}

SessionPhotos::Clock::time_point SessionPhotos::retry_later(const QString& path, Clock::time_point now,
                                                            bool unreachable)
{
    const bool on_disk = QFileInfo::exists(path);
    _change(path, [on_disk, now, unreachable](Entry& entry) {
        entry.on_disk = on_disk;
        entry.unsent = true;
        entry.failed = false;
        ++entry.failures;
        entry.failed_at = now;
        entry.unreachable = unreachable;
        // After 3 failures at t it is due at t+40 s, unless a hold set not_before later.
        entry.due = std::max(now + retry_delay(entry.failures), entry.not_before.value_or(now));
    });
    // The entry exists: _change made it.
    return *_entries[path].due;
}

void SessionPhotos::hold_waiting_until(Clock::time_point until)
{
    // Only the times move: what waits keeps waiting, so the counts stand.
    for (const QString& path : _due) {
        Entry& entry = _entries[path];
        // not_before stays, so a retry_later after this still waits until the held time.
        entry.not_before = std::max(until, entry.not_before.value_or(until));
        entry.due = std::max(*entry.due, until);
    }
}

bool SessionPhotos::is_retry(const QString& path) const
{
    const auto it = _entries.constFind(path);
    return it != _entries.cend() && it->failures > 0;
}

QStringList SessionPhotos::_release(const std::function<bool(const Entry&)>& may_go)
{
    QStringList released;
    // A copy: _change takes paths out of _due while this walks it.
    for (const QString& path : QSet<QString>(_due)) {
        if (may_go(_entries[path])) {
            _change(path, [](Entry& entry) { entry.due.reset(); });
            released << path;
        }
    }
    // Handed back in path order.
    released.sort();
    return released;
}

QStringList SessionPhotos::take_due(Clock::time_point now)
{
    return _release([now](const Entry& entry) { return *entry.due <= now; });
}

QStringList SessionPhotos::take_released(Clock::time_point now, bool upload_went_through)
{
    return _release([&](const Entry& entry) {
        // Early only when it failed for want of the service, or an upload has since gone through;
        // never sooner than EARLY_RETRY_GAP after its failure, nor before a hold.
        return (entry.unreachable || upload_went_through) && now >= entry.failed_at + EARLY_RETRY_GAP &&
               now >= entry.not_before.value_or(now);
    });
}

QStringList SessionPhotos::take_waiting()
{
    return _release([](const Entry&) { return true; });
}

int SessionPhotos::waiting_unreachable_count() const
{
    int n = 0;
    for (const QString& path : _due) {
        // Every path in _due has an entry.
        const Entry& entry = *_entries.constFind(path);
        n += entry.unreachable && entry.on_disk;
    }
    return n;
}

std::optional<SessionPhotos::Clock::time_point> SessionPhotos::next_due() const
{
    std::optional<Clock::time_point> next;
    for (const QString& path : _due) {
        const auto& due = _entries.constFind(path)->due;
        if (!next || *due < *next)
            next = due;
    }
    return next;
}

void SessionPhotos::cancel_retries()
{
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
        if (it->due || it->failures > 0) {
            _change(it.key(), [](Entry& entry) {
                entry.due.reset();
                entry.failures = 0;
                // A photo still unsent becomes a plain failure; one already sent stays clear.
                entry.failed = entry.unsent;
            });
        }
    }
}

void SessionPhotos::begin_run(const QStringList& files)
{
    // The last run's photos leave it first.
    end_run();
    join_run(files);
}

void SessionPhotos::join_run(const QStringList& files)
{
    for (const QString& path : files)
        _change(path, [](Entry& entry) { entry.in_run = true; });
}

void SessionPhotos::end_run()
{
    // A copy: _change takes paths out of _run.
    for (const QString& path : QSet<QString>(_run))
        _change(path, [](Entry& entry) { entry.in_run = false; });
}

void SessionPhotos::notice_missing()
{
    // Only unsent photos thought on disk are looked at, one look each.
    for (const QString& path : QSet<QString>(_unsent_on_disk)) {
        if (!QFileInfo::exists(path))
            _change(path, [](Entry& entry) { entry.on_disk = false; });
    }
}

} // namespace kestrova
