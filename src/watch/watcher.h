#pragma once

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
};

// The image files of `folder` and, as `scope` says, of its subfolders at any
// depth. Folders reached by a link are not entered (a link could lead back up).
// Throws std::system_error when `folder` itself cannot be listed; a subfolder
// that cannot be listed is passed over.
FolderScan scan_folder(const QString& folder, const QStringList& watch_extensions, const FolderScope& scope);

// The observer's handler for one run of a FolderWatcher: collects the paths named
// by reports and hands each file to the callback once it is finished. Every file
// keeps its own time: a file goes once it itself has been quiet for
// `debounce_seconds` and its size has held for half a second, whatever other
// files do meanwhile. A file whose writer has finished with it (closed it after
// writing, or moved it in) and whose content is a whole JPEG or PNG goes sooner,
// once it has been left alone for a short settle; any other file keeps the quiet
// time. Files ready at the same moment go in one batch. The size check of the
// files due at one flush is shared and taken without the lock, so reports keep
// coming in while it runs. Must be owned by a std::shared_ptr (its timer refers
// back to it weakly).
class _DebounceHandler : public FileSystemEventHandler, public std::enable_shared_from_this<_DebounceHandler>
{
public:
    using Clock = std::chrono::steady_clock;

    // How long a finished file is left alone before its content is read (never
    // longer than the quiet time): a writer that opens it again meanwhile is seen.
    static constexpr std::chrono::milliseconds FINISHED_SETTLE{500};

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
    // gives up at once. Returns once no batch is being delivered, so the callback is
    // never called after close() returns (except from inside the callback itself).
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
    struct Pending
    {
        QString path;
        Clock::time_point seen;       // the latest report
        bool writer_done = false;     // the latest report told that the writer had finished
        bool content_checked = false; // ... and the content was not whole then
    };

    // Pending files in the order they first came in; a new report of a file
    // keeps its place and replaces the rest.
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

    enum class SizeCheck { Held, Grew, Dropped };

    Clock::time_point _due(const Pending& entry) const;
    // The finished files (or the quiet-time files) due now, with those due
    // within `grouping`; none when no file is due yet.
    std::vector<Pending> _collect_due(bool finished, Clock::duration grouping);
    // Each false when the flush must end there (closed, or the receiver failed).
    bool _deliver_whole_finished();
    bool _deliver_quiet();
    // With the lock held: arms the timer for `due` unless it is armed for sooner.
    void _arm_for(Clock::time_point due);
    void _arm_for_next_due();
    // With the lock held: takes the finished files whose content was read out of
    // the pending map (the whole ones come back, in the map's order); the others
    // wait for their quiet time.
    QStringList _take_whole(const std::vector<Pending>& read, const QSet<QString>& whole);
    // With the lock held: takes the checked files out of the pending map (those
    // whose size held come back, in the map's order) and keeps the rest.
    QStringList _take_checked(const std::vector<Pending>& due, const QHash<QString, SizeCheck>& verdicts);
    // Hands a batch to the callback; false when the flush must end there.
    bool _deliver(const QStringList& ready);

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
    // reaches the callback after stop() returns. A later start() begins afresh.
    void stop();
    bool is_running() const;

    // Takes `paths` as if each had just been reported: each is delivered once it
    // has been quiet and its size has held, like any reported file, and a
    // path that is reported as well still goes once. The paths are taken as given
    // (no name or folder test). Does nothing while stopped; stop() drops them.
    void deliver_when_settled(const QStringList& paths);
    // Files seen and not delivered yet: still being written or in their quiet time.
    int pending_count() const;

    // Told (on the observer's thread, so it must hand over like on_files_ready)
    // of each folder that appears in the watched folder while the scope leaves
    // subfolders out. Takes effect at the next start().
    std::function<void(const QString& folder)> on_subfolder_left_out;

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
