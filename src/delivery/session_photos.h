#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace kestrova {

// The photos the controller has taken for sending during this sign-in, and
// what became of each: the state of the file when it was taken (so a report
// of the same, unchanged file is recognised), whether it is stored yet, and
// for one that failed for a passing reason while watching, when it goes again.
// The counts are kept as photos change state, so reading them costs the same
// whatever the size of the session. GUI thread only.
class SessionPhotos
{
public:
    using Clock = std::chrono::steady_clock;

    // One state of a file on disk: a file written again or replaced differs.
    struct Version
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 mtime_ns = 0;
        bool operator==(const Version& other) const
        {
            return device == other.device && inode == other.inode && size == other.size && mtime_ns == other.mtime_ns;
        }
        bool operator!=(const Version& other) const { return !(*this == other); }
    };
    static std::optional<Version> version_of(const QString& path);

    // The pause before the next try of a file that failed `failures` times in a
    // row for a passing reason: 10 s, doubling up to 2 min.
    static std::chrono::milliseconds retry_delay(int failures);

    // Taken for sending: its current state is noted and it counts as unsent.
    // A file taken again in another state is a new photo: what was known of its
    // earlier state (failures, a waiting retry) is dropped.
    void take(const QString& path);
    // True when the file is in the state in which it was last taken.
    bool taken_unchanged(const QString& path) const;
    // The state in which it was last taken; nothing when it was not, or was gone then.
    std::optional<Version> taken_version(const QString& path) const;
    // Every file taken, with the state it was taken in (a copy, for another thread).
    QHash<QString, Version> taken_versions() const;

    // Stored on the service (or found there).
    void sent(const QString& path);
    // Left out by the user's choice (a skipped duplicate, or one replaced by a copy).
    void let_go(const QString& path);
    // Failed and not tried again by itself.
    void failed(const QString& path);
    // Failed for a passing reason while watching: it goes again at the returned
    // time. `unreachable`: the service could not be reached (rather than
    // answering that it could not take the photo now).
    Clock::time_point retry_later(const QString& path, Clock::time_point now, bool unreachable = false);
    // The service asked for time: no photo waiting now goes again before `until`.
    void hold_waiting_until(Clock::time_point until);

    // True for a file being sent again after failures for a passing reason:
    // its earlier try may have reached the service after all.
    bool is_retry(const QString& path) const;

    // The files whose retry is due by `now`; they no longer wait.
    QStringList take_due(Clock::time_point now);
    // The service answered again (`upload_went_through`: an upload was
    // stored): the waiting files that may go now, before their time, no longer
    // wait. A file waits at least EARLY_RETRY_GAP after its failure and never
    // goes before the time the service asked for; one that failed with the
    // service's own answer goes early only once uploads go through again.
    QStringList take_released(Clock::time_point now, bool upload_went_through);
    static constexpr std::chrono::milliseconds EARLY_RETRY_GAP{2000};
    // Every waiting file, whatever its time (the user asked); they no longer wait.
    QStringList take_waiting();
    std::optional<Clock::time_point> next_due() const;
    // Watching ended: what waited for a retry counts as failed.
    void cancel_retries();

    // The files of the run under way, until end_run().
    void begin_run(const QStringList& files);
    // Files handed to the run under way while it goes.
    void join_run(const QStringList& files);
    void end_run();

    // Counts of files on disk as far as known: not stored yet (taken, waiting,
    // failed); waiting for a retry; failed without a retry; and both of those
    // outside the run under way. A file that has gone from disk since it was
    // taken leaves the counts when its failure is noted, or at notice_missing().
    int unsent_count() const { return _unsent; }
    int waiting_count() const { return _waiting; }
    int failed_count() const { return _failed; }
    // Waiting because the service could not be reached.
    int waiting_unreachable_count() const;
    int failed_or_waiting_outside_run() const { return _failed_or_waiting - _failed_or_waiting_in_run; }
    // Looks for the unsent files on disk (not the stored ones): those gone no longer count.
    void notice_missing();

private:
    struct Entry
    {
        std::optional<Version> version;
        bool unsent = false;
        bool failed = false;
        int failures = 0; // passing failures in a row while watching
        std::optional<Clock::time_point> due;
        Clock::time_point failed_at;
        bool unreachable = false;                    // the latest failure: no answer at all
        std::optional<Clock::time_point> not_before; // the time the service asked for
        bool on_disk = false;                        // as far as known
        bool in_run = false;
    };

    // Every change of an entry goes through here, which keeps the counts.
    template <typename Change> void _change(const QString& path, Change change);
    void _count(const Entry& entry, int sign);
    // The waiting files `may_go` lets go, sorted; they no longer wait.
    QStringList _release(const std::function<bool(const Entry&)>& may_go);

    QHash<QString, Entry> _entries;
    // The files that wait for a retry, those of the run under way, and those
    // not stored yet that were on disk when last looked at.
    QSet<QString> _due;
    QSet<QString> _run;
    QSet<QString> _unsent_on_disk;
    int _unsent = 0;
    int _waiting = 0;
    int _failed = 0;
    int _failed_or_waiting = 0;
    int _failed_or_waiting_in_run = 0;
};

} // namespace kestrova
