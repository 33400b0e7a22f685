#pragma once

#include "photo/photo_content.h"
#include "platform/files.h"
#include "watch/deadline_timer.h"
#include "watch/observer.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace kestrova {

// Receives a non-empty batch of ready files on one of the watcher's timer threads,
// never on the caller's. It must hand the batch over to the GUI thread (a queued
// call) before acting on it, and must neither block nor throw.
using FilesReadyCallback = std::function<void(const QStringList& files)>;

// Used when the caller gives no extension list or an empty one: the session
// configuration's stored default.
const QStringList& DEFAULT_WATCH_EXTENSIONS();
// The quiet time when the caller gives none: the session configuration's stored default.
double DEFAULT_DEBOUNCE_SECONDS();

// The image files at the top level of `folder` (links to regular files count),
// sorted by path text. Throws std::system_error when the folder cannot be listed.
QStringList scan_folder_once(const QString& folder, const QStringList& watch_extensions = {});

// What a scan of a folder found: the image files in its scope, sorted by path
// text, and how many image files lie in the subfolders the scope leaves out
// (hidden and skipped folders aside).
struct FolderScan
{
    QStringList files;
    int left_in_subfolders = 0;
    // Of `files`, those that may still be coming in (see still_being_written),
    // when the scan was asked to look (scan_folder_for_sending).
    QSet<QString> unfinished;
};

// The image files of `folder` and, as `scope` says, of its subfolders at any
// depth. Folders reached by a link are not entered (a link could lead back up).
// Throws std::system_error when `folder` itself cannot be listed; a subfolder
// that cannot be listed is passed over.
FolderScan scan_folder(const QString& folder, const QStringList& watch_extensions, const FolderScope& scope);

// scan_folder, with the files that may still be coming in named: for a caller
// that sends what it finds (Upload Now, the start of a watch).
FolderScan scan_folder_for_sending(const QString& folder, const QStringList& watch_extensions, const FolderScope& scope,
                                   double quiet_seconds);

// The observer's handler for one run of a FolderWatcher: collects the paths named
// by reports and hands each file to the callback once it is finished. A quiet
// time alone never decides that:
// - A file goes when its writer is done with it and its content is a whole JPEG
//   or PNG. The writer is done when the latest report said so (closed after
//   writing, moved in); without such a report, when no process holds the file
//   open for writing. A finished file is left alone for a short settle first.
// - A file whose content cannot be checked (not a JPEG or PNG) goes when its
//   writer is done, it has been quiet for `debounce_seconds` and its size has
//   held for half a second.
// - A file cut short, or still open for writing, waits whatever the quiet time
//   says; once it has stayed so, unchanged in size and time, for
//   `incomplete_limit`, it goes as it is and `on_incomplete` names it first.
// Every file keeps its own time, whatever other files do meanwhile; files ready
// at the same moment go in one batch. The looks at the files due at one flush
// (their sizes, one snapshot of the open files, their content) are shared and
// taken without the lock, so reports keep coming in meanwhile. Must be owned by
// a std::shared_ptr (its timer refers back to it weakly).
class _DebounceHandler : public FileSystemEventHandler, public std::enable_shared_from_this<_DebounceHandler>
{
public:
    using Clock = std::chrono::steady_clock;

    // How long a finished file is left alone before its content is read (never
    // longer than the quiet time): a writer that opens it again meanwhile is seen.
    static constexpr std::chrono::milliseconds FINISHED_SETTLE{500};
    // How long a file may stay cut short or open, without changing, before it
    // goes as it is: a writer that long silent has given up on it.
    static constexpr std::chrono::seconds INCOMPLETE_LIMIT{60};

    // With a root folder, files below it count as `scope` says; without one,
    // every reported file counts.
    _DebounceHandler(FilesReadyCallback on_files_ready, const QStringList& watch_extensions,
                     double debounce_seconds = DEFAULT_DEBOUNCE_SECONDS(),
                     std::optional<QString> root_folder = std::nullopt, FolderScope scope = FolderScope());
    ~_DebounceHandler() override;

    void on_created(const FileSystemEvent& event) override;
    void on_modified(const FileSystemEvent& event) override;

    // Ends this handler's work: no report is taken any more, the armed timer is
    // cancelled and the pending paths are dropped; a flush that is checking sizes
    // gives up at once. Returns once no batch is being delivered, so neither
    // callback is called after close() returns (except from inside one itself).
    void close();

    // Takes files known by other means as if each had just been reported (by a
    // report that does not tell of a finished writer).
    void take_as_reported(const QStringList& paths);

    // Files reported and not delivered yet (nor dropped).
    int pending_count();

    bool _is_relevant(const QString& path) const;
    void _touch(const QString& path, bool writer_done = false);
    void _flush();

    // Called on the observer's thread for each folder that appears in the
    // root folder while the scope leaves subfolders out: photos put there are
    // not taken. Set before the observer starts; may be empty.
    std::function<void(const QString& folder)> on_subfolder_left_out;
    // Called on the observer's thread when the system's limit of watched
    // folders is reached at `folder`; may be empty.
    std::function<void(const QString& folder)> watch_limit_reached;
    void on_watch_limit(const QString& folder) override
    {
        if (watch_limit_reached)
            watch_limit_reached(folder);
    }
    // Called like on_files_ready (on a timer thread; it must hand over to the
    // GUI thread) just before the batch that holds `paths`: files that go as
    // they are, cut short or still open, after `incomplete_limit`. Set before
    // the first report; may be empty.
    std::function<void(const QStringList& paths)> on_incomplete;
    // Set before the first report.
    Clock::duration incomplete_limit = INCOMPLETE_LIMIT;

    const FilesReadyCallback on_files_ready;
    const QSet<QString> watch_extensions;
    const double debounce_seconds;
    const std::optional<QString> root_folder;
    const FolderScope scope;

protected:
    // The size check's pause, between the two readings of every due file; false
    // when close() ended it. Tests step in here to change files mid-check.
    virtual bool _pause_unless_closed(Clock::duration length);

private:
    // Why a file waits past its own time.
    enum class Hold { None, Open, Truncated };

    struct Pending
    {
        QString path;
        Clock::time_point seen;       // the latest report, or the latest look at a file that waits
        bool writer_done = false;     // the latest report told that the writer had finished
        bool content_checked = false; // its content was read since that report and was not whole
        Hold hold = Hold::None;
        // What the looks found; a new report keeps them, so a file that does not
        // change is known as unchanged however often it is reported.
        std::optional<FileStamp> stamp;
        std::optional<PhotoContent> content; // of the file as `stamp` describes it
        Clock::time_point unchanged_since;
    };

    // Pending files in the order they first came in; a new report of a file
    // keeps its place and what the looks found, and replaces the rest.
    class PendingMap
    {
    public:
        void set(const QString& path, Clock::time_point seen, bool writer_done);
        void put(const Pending& entry);
        bool empty() const { return _entries.empty(); }
        int size() const { return int(_entries.size()); }
        void clear();
        const std::vector<Pending>& entries() const { return _entries; }

    private:
        std::vector<Pending> _entries;
        QHash<QString, std::size_t> _index;
    };

    enum class Verdict { Whole, Incomplete, SizeCheck, NotQuietYet, Waits, Gone };
    struct Look
    {
        Verdict verdict = Verdict::Gone;
        Pending after; // the entry as the look leaves it
    };
    class WritersOnce;

    enum class SizeCheck { Held, Grew, Dropped };

    Clock::time_point _due(const Pending& entry) const;
    // Its writer has just finished with it, and its content is yet to be read.
    static bool _just_finished(const Pending& entry);
    // The files due now, with those due a moment later; none when no file is due yet.
    std::vector<Pending> _collect_due();
    // The rule for one file (see the class comment), without the lock.
    Look _look(const Pending& entry, WritersOnce& writers, Clock::time_point now) const;
    // With the lock held: applies the looks to the files not reported again
    // since. Those that go are taken out (in the map's order) into `ready`, and
    // also into `incomplete` when they go as they are; those that need the size
    // check stay and are added to `to_check`.
    void _take_looked(const std::vector<Pending>& looked, const std::vector<Look>& looks, QStringList& ready,
                      QStringList& incomplete, std::vector<Pending>& to_check);
    // False when the flush must end there (closed, or the receiver failed).
    bool _check_sizes(const std::vector<Pending>& to_check);
    // With the lock held: arms the timer for `due` unless it is armed for sooner.
    void _arm_for(Clock::time_point due);
    void _arm_for_next_due();
    // With the lock held: takes the checked files out of the pending map (those
    // whose size held come back, in the map's order) and keeps the rest.
    QStringList _take_checked(const std::vector<Pending>& due, const QHash<QString, SizeCheck>& verdicts);
    // Hands a batch to the callbacks; false when the flush must end there.
    bool _deliver(const QStringList& ready, const QStringList& incomplete = QStringList());

    // Resolved paths of the folders the scope leaves out.
    const QSet<QString> _skipped;
    bool _in_subfolder(const QString& folder) const;

    Clock::duration _debounce;
    Clock::duration _settle;
    PendingMap _pending;
    std::mutex _lock; // guards _pending, _timer and _armed_for
    std::unique_ptr<DeadlineTimer> _timer;
    std::optional<Clock::time_point> _armed_for;

    // The size check's pause waits on the closed flag, so close() wakes it at once.
    std::atomic<bool> _closed{false};
    std::mutex _closed_lock;
    std::condition_variable _closed_changed;

    // Held while the callback runs, so close() can wait for a delivery in progress.
    std::mutex _delivery_lock;
    std::atomic<std::thread::id> _delivering_thread{};
};

// Watches one folder (and the subfolders `scope` takes) and hands each batch of
// new or changed image files to `on_files_ready` once each is finished (see
// _DebounceHandler).
class FolderWatcher
{
public:
    FolderWatcher(QString folder, FilesReadyCallback on_files_ready, QStringList watch_extensions = {},
                  double debounce_seconds = DEFAULT_DEBOUNCE_SECONDS(), FolderScope scope = FolderScope());
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Does nothing while this watcher's observer runs. Throws std::system_error when
    // the folder cannot be watched.
    void start();
    // Ends watching; returns once the observer's thread has ended, or after 2 s.
    // Also cancels the armed timer and drops the files still pending: no batch
    // reaches the callbacks after stop() returns. A later start() begins afresh.
    void stop();
    bool is_running() const;

    // Takes `paths` as if each had just been reported: each is delivered once it
    // is finished, like any reported file (no process holds it open for
    // writing, and it is whole or has been quiet), and a path that is reported
    // as well still goes once. The paths are taken as given (no name or folder
    // test). Does nothing while stopped; stop() drops them.
    void deliver_when_settled(const QStringList& paths);
    // Files seen and not delivered yet: still being written, in their quiet
    // time, or waiting to be whole.
    int pending_count() const;

    // Told (on the observer's thread, so it must hand over like on_files_ready)
    // of each folder that appears in the watched folder while the scope leaves
    // subfolders out. Takes effect at the next start().
    std::function<void(const QString& folder)> on_subfolder_left_out;
    // Told (on the observer's thread, so it must hand over like
    // on_files_ready) that the system's limit of watched folders was reached:
    // photos there and below are found by rescans only. Takes effect at the
    // next start().
    std::function<void(const QString& folder)> on_watch_limit;
    // Told (on a timer thread, so it must hand over like on_files_ready), just
    // before the batch that holds them, of files that go as they are after
    // `incomplete_limit`: cut short or still open (see _DebounceHandler). Takes
    // effect at the next start(), as does the limit.
    std::function<void(const QStringList& paths)> on_incomplete;
    std::chrono::milliseconds incomplete_limit = _DebounceHandler::INCOMPLETE_LIMIT;

    const QString folder;
    const FilesReadyCallback on_files_ready;
    const QStringList watch_extensions;
    const double debounce_seconds;
    const FolderScope scope;

private:
    std::unique_ptr<Observer> _observer;
    std::shared_ptr<_DebounceHandler> _handler;
};

} // namespace kestrova
