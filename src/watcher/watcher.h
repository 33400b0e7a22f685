#pragma once

#include "watcher/deadline_timer.h"
#include "watcher/observer.h"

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

// Used when the caller gives no extension list or an empty one.
const QStringList& DEFAULT_WATCH_EXTENSIONS();

// The image files at the top level of `folder` (links to regular files count),
// sorted by path text. Throws std::system_error when the folder cannot be listed.
QStringList scan_folder_once(const QString& folder, const QStringList& watch_extensions = {});

// The observer's handler for one run of a FolderWatcher: collects the paths named
// by reports and, once the whole folder has been quiet for `debounce_seconds` and a
// file's size has held for half a second, hands the ready files to the callback.
// Every file due at one flush shares one half-second size check, taken without
// the lock, so reports keep coming in while it runs. Must be owned by a
// std::shared_ptr (its timer refers back to it weakly).
class _DebounceHandler : public FileSystemEventHandler, public std::enable_shared_from_this<_DebounceHandler>
{
public:
    using Clock = std::chrono::steady_clock;

    _DebounceHandler(FilesReadyCallback on_files_ready, const QStringList& watch_extensions,
                     double debounce_seconds = 3.0, std::optional<QString> root_folder = std::nullopt);
    ~_DebounceHandler() override;

    void on_created(const FileSystemEvent& event) override;
    void on_modified(const FileSystemEvent& event) override;

    // Ends this handler's work: no report is taken any more, the armed timer is
    // cancelled and the pending paths are dropped; a flush that is checking sizes
    // gives up at once. Returns once no batch is being delivered, so the callback is
    // never called after close() returns (except from inside the callback itself).
    void close();

    // Takes files known by other means as if each had just been reported.
    void take_as_reported(const QStringList& paths);

    bool _is_relevant(const QString& path) const;
    void _touch(const QString& path);
    void _flush();

    const FilesReadyCallback on_files_ready;
    const QSet<QString> watch_extensions;
    const double debounce_seconds;
    const std::optional<QString> root_folder;

protected:
    // The size check's pause, between the two readings of every due file; false
    // when close() ended it. Tests step in here to change files mid-check.
    virtual bool _pause_unless_closed(Clock::duration length);

private:
    // Paths with the time of their latest report, in the order they first came in.
    class PendingMap
    {
    public:
        void set(const QString& path, Clock::time_point seen);
        bool empty() const { return _entries.empty(); }
        void clear();
        const std::vector<std::pair<QString, Clock::time_point>>& entries() const { return _entries; }

    private:
        std::vector<std::pair<QString, Clock::time_point>> _entries;
        QHash<QString, std::size_t> _index;
    };

    enum class SizeCheck { Held, Grew, Dropped };

    void _reschedule_timer();
    // With the lock held: takes the checked files out of the pending map (those
    // whose size held come back, in the map's order) and keeps the rest.
    QStringList _settle(const std::vector<std::pair<QString, Clock::time_point>>& due,
                        const QHash<QString, SizeCheck>& verdicts);

    Clock::duration _debounce;
    PendingMap _pending;
    std::mutex _lock; // guards _pending and _timer
    std::unique_ptr<DeadlineTimer> _timer;

    // The size check's pause waits on the closed flag, so close() wakes it at once.
    std::atomic<bool> _closed{false};
    std::mutex _closed_lock;
    std::condition_variable _closed_changed;

    // Held while the callback runs, so close() can wait for a delivery in progress.
    std::mutex _delivery_lock;
    std::atomic<std::thread::id> _delivering_thread{};
};

// Watches one folder (top level only) and hands each batch of new or changed image
// files to `on_files_ready` once the folder has been quiet for `debounce_seconds`
// and each file has stopped growing.
class FolderWatcher
{
public:
    FolderWatcher(QString folder, FilesReadyCallback on_files_ready, QStringList watch_extensions = {},
                  double debounce_seconds = 3.0);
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

    // Takes `paths` as if each had just been reported: each is delivered once the
    // folder has been quiet and its size has held, like any reported file, and a
    // path that is reported as well still goes once. The paths are taken as given
    // (no name or folder test). Does nothing while stopped; stop() drops them.
    void deliver_when_settled(const QStringList& paths);

    const QString folder;
    const FilesReadyCallback on_files_ready;
    const QStringList watch_extensions;
    const double debounce_seconds;

private:
    std::unique_ptr<Observer> _observer;
    std::shared_ptr<_DebounceHandler> _handler;
};

} // namespace kestrova
