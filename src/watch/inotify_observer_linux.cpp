#include "watch/inotify_observer.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QSet>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <dirent.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova {

namespace {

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

bool same_content(const EntryState& a, const EntryState& b)
{
    return a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

std::system_error system_error(int code, const QString& what)
{
    return std::system_error(code, std::generic_category(), what.toStdString());
}

QString join_path(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

} // namespace

struct InotifyObserver::State
{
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
    QString folder;
    QByteArray native_folder;
    bool subfolders = false;
    QSet<QByteArray> skipped; // resolved paths of folders left out
    std::shared_ptr<FileSystemEventHandler> handler;

    std::atomic<bool> stop_requested{false};

    std::mutex mutex;
    std::condition_variable ended_changed;
    bool started = false;
    bool ended = false;

    // Set up before the thread starts, then owned by the thread alone. Folders
    // and entries go by their path below the watched folder ("" is the folder
    // itself, "100CANON/IMG_0001.JPG" an entry of a subfolder).
    QHash<int, QByteArray> folders; // watch descriptor -> folder
    QHash<QByteArray, int> watch_of;
    QHash<QByteArray, EntryState> entries;
    bool warned_of_watch_limit = false;

    static QByteArray child(const QByteArray& dir, const QByteArray& name)
    {
        if (dir.isEmpty())
            return name;
        return dir + '/' + name;
    }

    QByteArray full_path(const QByteArray& relative) const
    {
        if (relative.isEmpty())
            return native_folder;
        if (native_folder.endsWith('/'))
            return native_folder + relative;
        return native_folder + '/' + relative;
    }

    bool stat_entry(const QByteArray& relative, EntryState* out) const
    {
        struct stat st;
        if (::lstat(full_path(relative).constData(), &st) != 0)
            return false;
        out->inode = st.st_ino;
        out->size = st.st_size;
        out->mtime = st.st_mtim;
        out->is_directory = S_ISDIR(st.st_mode);
        return true;
    }

    void remember(const QByteArray& relative)
    {
        EntryState state;
        if (stat_entry(relative, &state))
            entries.insert(relative, state);
        else
            entries.remove(relative);
    }

    // The entries of one folder. False when it cannot be listed (it has gone).
    bool list_entries(const QByteArray& dir, QHash<QByteArray, EntryState>* out) const
    {
        DIR* handle = ::opendir(full_path(dir).constData());
        if (!handle)
            return false;
        while (const dirent* entry = ::readdir(handle)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            EntryState state;
            if (stat_entry(child(dir, name), &state))
                out->insert(child(dir, name), state);
        }
        ::closedir(handle);
        return true;
    }

    // A subfolder whose photos are watched: subfolders are, except hidden ones
    // and those left out (their parents were checked when they were taken).
    bool takes_folder(const QByteArray& dir) const
    {
        if (!subfolders || dir.mid(dir.lastIndexOf('/') + 1).startsWith('.'))
            return false;
        char resolved[PATH_MAX];
        return skipped.isEmpty() || !::realpath(full_path(dir).constData(), resolved) ||
               !skipped.contains(QByteArray(resolved));
    }

    // Watches `dir`; false when it cannot be (gone meanwhile, or the system's
    // limit of watches is reached: the photos below it are then not seen).
    bool watch(const QByteArray& dir)
    {
        if (watch_of.contains(dir))
            return false;
        const int wd = ::inotify_add_watch(inotify_fd, full_path(dir).constData(), WATCH_MASK);
        if (wd < 0) {
            if (errno == ENOSPC && !warned_of_watch_limit) {
                warned_of_watch_limit = true;
                qWarning("folder watcher: the system's limit of watched folders is reached; photos in %s and "
                         "further subfolders are not seen",
                         full_path(dir).constData());
                if (handler)
                    handler->on_watch_limit(QFile::decodeName(full_path(dir)));
            }
            return false;
        }
        folders.insert(wd, dir);
        watch_of.insert(dir, wd);
        return true;
    }

    // Lists `dir` (watched already) and watches the subfolders below it that
    // are taken, at any depth. With `report`, every entry found is reported as
    // created, also in folders watched already: a folder that came in whole
    // brought its files before its watch (a file reported twice still goes once).
    void take_in(const QByteArray& dir, bool report)
    {
        std::vector<QByteArray> to_list{dir};
        while (!to_list.empty() && !stop_requested) {
            const QByteArray next = to_list.back();
            to_list.pop_back();
            QHash<QByteArray, EntryState> found;
            list_entries(next, &found);
            QList<QByteArray> names = found.keys();
            std::sort(names.begin(), names.end());
            for (const QByteArray& relative : qAsConst(names)) {
                const EntryState& state = found[relative];
                entries.insert(relative, state);
                if (report)
                    handler->on_created(event_for(relative, state.is_directory));
                if (state.is_directory && takes_folder(relative) && (watch(relative) || report))
                    to_list.push_back(relative);
            }
        }
    }

    // `dir` and everything below it left the watched folder.
    void forget_tree(const QByteArray& dir)
    {
        const QByteArray below = dir + '/';
        for (auto it = folders.begin(); it != folders.end();) {
            if (it.value() == dir || it.value().startsWith(below)) {
                ::inotify_rm_watch(inotify_fd, it.key());
                watch_of.remove(it.value());
                it = folders.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = entries.begin(); it != entries.end();)
            it = it.key().startsWith(below) ? entries.erase(it) : std::next(it);
    }

    FileSystemEvent event_for(const QByteArray& relative, bool is_directory, bool writer_done = false) const
    {
        return FileSystemEvent{join_path(folder, QFile::decodeName(relative)), is_directory, writer_done};
    }

    void rescan_after_overflow()
    {
        QHash<QByteArray, EntryState> now;
        if (!list_entries(QByteArray(), &now))
            return; // the folder has gone; its IN_IGNORED report ends the thread
        for (const QByteArray& dir : folders) {
            if (!dir.isEmpty())
                list_entries(dir, &now);
        }
        struct Change
        {
            QByteArray name;
            bool created;
            bool is_directory;
        };
        std::vector<Change> changes;
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            const auto known = entries.constFind(it.key());
            if (known == entries.cend() || known->inode != it->inode)
                changes.push_back({it.key(), true, it->is_directory});
            else if (!same_content(*known, *it))
                changes.push_back({it.key(), false, it->is_directory});
        }
        entries = std::move(now);
        // A steady order, so that files found together are delivered in name order.
        std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.name < b.name; });
        for (const Change& change : changes) {
            if (stop_requested)
                return;
            if (change.created)
                handler->on_created(event_for(change.name, change.is_directory));
            else
                handler->on_modified(event_for(change.name, change.is_directory));
            if (change.created && change.is_directory && takes_folder(change.name)) {
                watch(change.name);
                take_in(change.name, true);
            }
        }
    }

    // False when the thread must end: stop was asked for, or the watch is gone.
    bool handle(const inotify_event& event)
    {
        if (event.mask & IN_Q_OVERFLOW) {
            rescan_after_overflow();
            return true;
        }
        const auto found = folders.constFind(event.wd);
        if (found == folders.cend())
            return true;
        const QByteArray dir = *found;
        if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            // The watched folder itself gone ends the watch; a subfolder gone is forgotten.
            if (dir.isEmpty())
                return false;
            forget_tree(dir);
            return true;
        }
        if (event.len == 0)
            return true;
        const QByteArray relative = child(dir, QByteArray(event.name));
        const bool is_directory = event.mask & IN_ISDIR;
        const bool writer_done = event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO);
        if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
            entries.remove(relative);
            if (is_directory)
                forget_tree(relative);
        }
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            remember(relative);
            handler->on_created(event_for(relative, is_directory, writer_done));
            if (is_directory && takes_folder(relative)) {
                watch(relative);
                take_in(relative, true);
            }
        } else if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
            remember(relative);
            handler->on_modified(event_for(relative, is_directory, writer_done));
        }
        return true;
    }

    // Reads every report waiting in the queue. False when the thread must end.
    bool drain()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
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
        ended_changed.notify_all();
    }
};

InotifyObserver::InotifyObserver()
    : _state(std::make_shared<State>())
{}

InotifyObserver::~InotifyObserver()
{
    stop();
    if (!_thread.joinable())
        return;
    if (join(std::chrono::milliseconds(0)))
        return;
    _thread.detach(); // it holds its own share of the state and ends by itself
}

void InotifyObserver::schedule(std::shared_ptr<FileSystemEventHandler> handler, const QString& folder,
                               const FolderScope& scope)
{
    if (_state->inotify_fd >= 0)
        throw std::logic_error("the observer already watches a folder");
    const QByteArray native = QFile::encodeName(folder);
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        throw system_error(errno, QStringLiteral("cannot watch folder '%1'").arg(folder));
    const int watch = ::inotify_add_watch(fd, native.constData(), WATCH_MASK);
    if (watch < 0) {
        const int code = errno;
        ::close(fd);
        throw system_error(code, QStringLiteral("cannot watch folder '%1'").arg(folder));
    }
    _state->inotify_fd = fd;
    _state->folders.insert(watch, QByteArray());
    _state->watch_of.insert(QByteArray(), watch);
    _state->folder = folder;
    _state->native_folder = native;
    _state->subfolders = scope.subfolders;
    for (const QString& skipped : scope.skipped) {
        char resolved[PATH_MAX];
        if (::realpath(QFile::encodeName(skipped).constData(), resolved))
            _state->skipped.insert(QByteArray(resolved));
    }
    _state->handler = std::move(handler);
    // The baseline that an overflow rescan compares against, and the watches of
    // the subfolders, all in place when this returns: a photo written in a
    // subfolder right after is seen. Taken after the folder's own watch was
    // added, so a change made meanwhile is also waiting in the queue.
    _state->take_in(QByteArray(), false);
}

void InotifyObserver::start()
{
    if (_state->inotify_fd < 0)
        throw std::logic_error("the observer has no folder to watch");
    if (_thread.joinable())
        return;
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        throw system_error(errno, QStringLiteral("cannot start watching '%1'").arg(_state->folder));
    _state->wake_fd = wake;
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->started = true;
    }
    _thread = std::thread(&InotifyObserver::_run, _state);
}

void InotifyObserver::stop()
{
    _state->stop_requested = true;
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
    pollfd fds[2] = {{state->inotify_fd, POLLIN, 0}, {state->wake_fd, POLLIN, 0}};
    while (!state->stop_requested) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents != 0)
            break;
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
