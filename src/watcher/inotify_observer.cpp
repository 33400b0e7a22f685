/*
 * Watches one folder through Linux inotify on a thread of its own and passes its reports on to a
 * handler as created or modified events. schedule() opens the inotify descriptor and adds the
 * watch, and it may be called only once per observer. start() opens an eventfd that can wake the
 * thread's poll and launches _run with a shared State, so a detached thread keeps its data alive.
 * stop() sets a flag and writes to that eventfd, and join() waits for the thread to mark itself
 * ended. When the kernel's queue overflows, the folder is listed again and compared with the
 * remembered entries to produce the reports that were lost.
 */
#include "watcher/inotify_observer.h"

#include <QByteArray>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova {

namespace {

// IN_ONLYDIR makes adding the watch fail unless the path is a directory; the self reports end the
// thread, and deletions and moves out only update the remembered entries.
constexpr uint32_t WATCH_MASK = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// What an overflow rescan compares an entry against.
struct EntryState
{
    ino_t inode = 0;
    off_t size = 0;
    timespec mtime{};
    bool is_directory = false;
};

// Inode is compared separately by the rescan, so a replaced file counts as created; here only size
// and modification time to the nanosecond decide a change.
bool same_content(const EntryState& a, const EntryState& b)
{
    return a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

std::system_error system_error(int code, const QString& what)
{
    return std::system_error(code, std::generic_category(), what.toStdString());
}

// Avoids a doubled slash: "/" and "a.jpg" give "/a.jpg", "/pics" gives "/pics/a.jpg", and an empty
// folder gives the bare name.
QString join_path(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

} // namespace

struct InotifyObserver::State
{
    // Runs when the last share goes, which is either the observer or a detached thread.
    ~State()
    {
        if (inotify_fd >= 0)
            ::close(inotify_fd);
        if (wake_fd >= 0)
            ::close(wake_fd);
    }

    // Set up before the thread starts and read-only afterwards.
    int inotify_fd = -1;
    int wake_fd = -1;
    int watch = -1;
    QString folder;
    QByteArray native_folder;
    std::shared_ptr<FileSystemEventHandler> handler;

    // Set on the caller's thread by stop() and read on the watch thread, hence atomic.
    std::atomic<bool> stop_requested{false};

    std::mutex mutex;
    std::condition_variable ended_changed;
    // Both are guarded by mutex; is_alive() reads them together.
    bool started = false;
    bool ended = false;

    // Owned by the thread alone.
    QHash<QByteArray, EntryState> entries;

    // lstat does not follow links, so a link's own size and time are recorded; a name that has
    // vanished gives false.
    bool stat_entry(const QByteArray& name, EntryState* out) const
    {
        struct stat st;
        if (::lstat(QByteArray(native_folder + '/' + name).constData(), &st) != 0)
            return false;
        out->inode = st.st_ino;
        out->size = st.st_size;
        out->mtime = st.st_mtim;
        out->is_directory = S_ISDIR(st.st_mode);
        return true;
    }

    // Keeps the baseline current after each report so that a later overflow rescan does not report
    // the same change twice.
    void remember(const QByteArray& name)
    {
        EntryState state;
        if (stat_entry(name, &state))
            entries.insert(name, state);
        else
            entries.remove(name);
    }

    // False when the folder cannot be listed (it has gone).
    bool list_entries(QHash<QByteArray, EntryState>* out) const
    {
        DIR* dir = ::opendir(native_folder.constData());
        if (!dir)
            return false;
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            EntryState state;
            if (stat_entry(name, &state))
                out->insert(name, state);
        }
        ::closedir(dir);
        return true;
    }

    FileSystemEvent event_for(const QByteArray& name, bool is_directory, bool writer_done = false) const
    {
        return FileSystemEvent{join_path(folder, QFile::decodeName(name)), is_directory, writer_done};
    }

    void rescan_after_overflow()
    {
        QHash<QByteArray, EntryState> now;
        if (!list_entries(&now))
            return; // the folder has gone; its IN_IGNORED report ends the thread
        struct Change
        {
            QByteArray name;
            bool created;
            bool is_directory;
        };
        std::vector<Change> changes;
        // A name that is new or has a different inode is reported as created; the same inode with
        // a different size or time is reported as modified. Names that have disappeared are
        // dropped without a report.
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            const auto known = entries.constFind(it.key());
            if (known == entries.cend() || known->inode != it->inode)
                changes.push_back({it.key(), true, it->is_directory});
            else if (!same_content(*known, *it))
                changes.push_back({it.key(), false, it->is_directory});
        }
        // The baseline is replaced before any report goes out, so the handler's work cannot race a
        // stale comparison.
        entries = std::move(now);
        // A steady order, so that files found together are delivered in name order.
        std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.name < b.name; });
        for (const Change& change : changes) {
            // Checked before each report so that a long rescan stops soon after stop().
            if (stop_requested)
                return;
            if (change.created)
                handler->on_created(event_for(change.name, change.is_directory));
            else
                handler->on_modified(event_for(change.name, change.is_directory));
        }
    }

    // False when the thread must end: stop was asked for, or the watch is gone.
    bool handle(const inotify_event& event)
    {
        // An overflow record carries no watch descriptor of ours, so it is handled before the
        // descriptor test.
        if (event.mask & IN_Q_OVERFLOW) {
            rescan_after_overflow();
            return true;
        }
        if (event.wd != watch)
            return true;
        if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))
            return false;
        // A record with no name concerns the watched folder itself and has nothing to pass on.
        if (event.len == 0)
            return true;
        const QByteArray name(event.name);
        const bool is_directory = event.mask & IN_ISDIR;
        // Only a close after writing or a move in tells that the writer has finished; a plain
        // create or modify does not.
        const bool writer_done = event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO);
        if (event.mask & (IN_DELETE | IN_MOVED_FROM))
            entries.remove(name);
        // A move in is reported as created (with writer_done), and a close after writing as
        // modified.
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            remember(name);
            handler->on_created(event_for(name, is_directory, writer_done));
        } else if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
            remember(name);
            handler->on_modified(event_for(name, is_directory, writer_done));
        }
        return true;
    }

    // Reads every report waiting in the queue. False when the thread must end.
    bool drain()
    {
        // Aligned for inotify_event; each record is a header followed by its name, padded to len
        // bytes.
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            // The descriptor is non-blocking: once the queue is empty, EAGAIN returns true so the
            // loop polls again. EINTR also returns true; any other error ends the thread.
            const ssize_t length = ::read(inotify_fd, buffer, sizeof buffer);
            if (length < 0)
                return errno == EAGAIN || errno == EINTR;
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (stop_requested || !handle(*event))
                    return false;
            }
        }
    }

    void mark_ended()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
        }
        // Notified after the lock is released; join() waits on this.
        ended_changed.notify_all();
    }
};

InotifyObserver::InotifyObserver()
    : _state(std::make_shared<State>())
{}

InotifyObserver::~InotifyObserver()
{
    // If the thread has already ended, it is joined at once; otherwise it is left to finish alone.
    stop();
    if (!_thread.joinable())
        return;
    if (join(std::chrono::milliseconds(0)))
        return;
    _thread.detach(); // it holds its own share of the state and ends by itself
}

void InotifyObserver::schedule(std::shared_ptr<FileSystemEventHandler> handler, const QString& folder)
{
    if (_state->inotify_fd >= 0)
        throw std::logic_error("the observer already watches a folder");
    const QByteArray native = QFile::encodeName(folder);
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        throw system_error(errno, QStringLiteral("cannot watch folder '%1'").arg(folder));
    const int watch = ::inotify_add_watch(fd, native.constData(), WATCH_MASK);
    if (watch < 0) {
        // errno is saved first because close() may overwrite it.
        const int code = errno;
        ::close(fd);
        throw system_error(code, QStringLiteral("cannot watch folder '%1'").arg(folder));
    }
    _state->inotify_fd = fd;
    _state->watch = watch;
    _state->folder = folder;
    _state->native_folder = native;
    _state->handler = std::move(handler);
}

void InotifyObserver::start()
{
    if (_state->inotify_fd < 0)
        throw std::logic_error("the observer has no folder to watch");
    // While the thread object is unjoined, a second start() does nothing.
    if (_thread.joinable())
        return;
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        throw system_error(errno, QStringLiteral("cannot start watching '%1'").arg(_state->folder));
    _state->wake_fd = wake;
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        // Set before the thread exists, so is_alive() is true as soon as start() returns.
        _state->started = true;
    }
    _thread = std::thread(&InotifyObserver::_run, _state);
}

void InotifyObserver::stop()
{
    _state->stop_requested = true;
    // Before start() there is no eventfd; the flag alone then stops the loop at its first test.
    if (_state->wake_fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(_state->wake_fd, &one, sizeof one);
    }
}

bool InotifyObserver::join(std::chrono::milliseconds timeout)
{
    if (!_thread.joinable())
        return true;
    {
        std::unique_lock<std::mutex> lock(_state->mutex);
        // A zero timeout only checks whether the thread has already ended.
        if (!_state->ended_changed.wait_for(lock, timeout, [this] { return _state->ended; }))
            return false;
    }
    _thread.join();
    return true;
}

bool InotifyObserver::is_alive() const
{
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->started && !_state->ended;
}

void InotifyObserver::_run(std::shared_ptr<State> state)
{
    // The baseline that an overflow rescan compares against. Taken after the watch
    // was added, so a change made meanwhile is also waiting in the queue.
    state->list_entries(&state->entries);

    pollfd fds[2] = {{state->inotify_fd, POLLIN, 0}, {state->wake_fd, POLLIN, 0}};
    while (!state->stop_requested) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // A wake ends the loop at once, even with reports still queued.
        if (fds[1].revents != 0)
            break;
        // An error on the inotify descriptor also ends the thread.
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            break;
        if (!state->drain())
            break;
    }
    state->mark_ended();
}

std::unique_ptr<Observer> make_observer()
{
    return std::make_unique<InotifyObserver>();
}

} // namespace kestrova
