#include "watcher/watcher.h"

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrova {

namespace {

constexpr auto SIZE_CHECK_PAUSE = std::chrono::milliseconds(500);
constexpr auto STOP_WAIT = std::chrono::milliseconds(2000);

QSet<QString> extension_set(const QStringList& watch_extensions)
{
    const QStringList& list = watch_extensions.isEmpty() ? DEFAULT_WATCH_EXTENSIONS() : watch_extensions;
    QSet<QString> set;
    for (const QString& extension : list)
        set.insert(extension.toLower());
    return set;
}

// Hidden names, which include the "._" companions that some systems write beside
// copied files, are never taken.
bool is_hidden(const QString& name)
{
    return name.startsWith(QLatin1String("._")) || name.startsWith(QLatin1Char('.'));
}

// From the last dot on, unless that dot is the first or the last character.
QString extension_of(const QString& name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return QString();
    return name.mid(dot);
}

bool name_matches(const QString& name, const QSet<QString>& extensions)
{
    if (is_hidden(name))
        return false;
    const QString extension = extension_of(name);
    return !extension.isEmpty() && extensions.contains(extension.toLower());
}

QString join_path(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString file_name_of(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString parent_of(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

std::optional<QString> real_path(const QString& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved))
        return std::nullopt;
    return QFile::decodeName(resolved);
}

// The path made absolute with links resolved. A path that no longer resolves keeps
// its own name under its resolved parent directory.
std::optional<QString> resolve(const QString& path)
{
    if (auto resolved = real_path(path))
        return resolved;
    const QString parent = parent_of(path);
    const auto resolved_parent = real_path(parent.isEmpty() ? QStringLiteral(".") : parent);
    if (!resolved_parent)
        return std::nullopt;
    return join_path(*resolved_parent, file_name_of(path));
}

bool file_size(const QString& path, off_t* size)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *size = st.st_size;
    return true;
}

// Sorting on UTF-8 bytes orders by code point, unlike QString's UTF-16 comparison.
void sort_by_path_text(QStringList& paths)
{
    std::vector<std::pair<QByteArray, QString>> keyed;
    keyed.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths)
        keyed.emplace_back(path.toUtf8(), path);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    paths.clear();
    for (auto& entry : keyed)
        paths.append(std::move(entry.second));
}

} // namespace

const QStringList& DEFAULT_WATCH_EXTENSIONS()
{
    static const QStringList list{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png")};
    return list;
}

QStringList scan_folder_once(const QString& folder, const QStringList& watch_extensions)
{
    const QSet<QString> extensions = extension_set(watch_extensions);
    const QByteArray native = QFile::encodeName(folder);
    DIR* dir = ::opendir(native.constData());
    if (!dir)
        throw std::system_error(errno, std::generic_category(),
                                QStringLiteral("cannot list folder '%1'").arg(folder).toStdString());
    QStringList found;
    int read_error = 0;
    for (;;) {
        errno = 0; // readdir reports an error only through errno
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            read_error = errno;
            break;
        }
        const QString name = QFile::decodeName(entry->d_name);
        if (!name_matches(name, extensions))
            continue;
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            // Follows links: a link to a regular file counts, a broken one does not.
            struct stat st;
            regular = ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (regular)
            found.append(join_path(folder, name));
    }
    ::closedir(dir);
    if (read_error != 0)
        throw std::system_error(read_error, std::generic_category(),
                                QStringLiteral("cannot list folder '%1'").arg(folder).toStdString());
    sort_by_path_text(found);
    return found;
}

// ---------------------------------------------------------------------------------

void _DebounceHandler::PendingMap::set(const QString& path, Clock::time_point seen)
{
    const auto found = _index.constFind(path);
    if (found != _index.cend()) {
        _entries[*found].second = seen;
        return;
    }
    _index.insert(path, _entries.size());
    _entries.emplace_back(path, seen);
}

void _DebounceHandler::PendingMap::clear()
{
    _entries.clear();
    _index.clear();
}

_DebounceHandler::_DebounceHandler(FilesReadyCallback on_files_ready_, const QStringList& watch_extensions_,
                                   double debounce_seconds_, std::optional<QString> root_folder_)
    : on_files_ready(std::move(on_files_ready_))
    , watch_extensions(extension_set(watch_extensions_))
    , debounce_seconds(debounce_seconds_)
    , root_folder(std::move(root_folder_))
    , _debounce(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(debounce_seconds_)))
{}

_DebounceHandler::~_DebounceHandler() = default;

void _DebounceHandler::on_created(const FileSystemEvent& event)
{
    if (event.is_directory)
        return;
    if (_is_relevant(event.src_path))
        _touch(event.src_path);
}

void _DebounceHandler::on_modified(const FileSystemEvent& event)
{
    if (event.is_directory)
        return;
    if (_is_relevant(event.src_path))
        _touch(event.src_path);
}

bool _DebounceHandler::_is_relevant(const QString& path) const
{
    if (!name_matches(file_name_of(path), watch_extensions))
        return false;
    if (root_folder) {
        // Keeps out files of subfolders, and links in the folder to files elsewhere.
        const auto resolved = resolve(path);
        if (!resolved || parent_of(*resolved) != *root_folder)
            return false;
    }
    return true;
}

void _DebounceHandler::_touch(const QString& path)
{
    std::lock_guard<std::mutex> lock(_lock);
    if (_closed)
        return;
    _pending.set(path, Clock::now());
    _reschedule_timer();
}

void _DebounceHandler::take_as_reported(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(_lock);
    if (_closed)
        return;
    const Clock::time_point now = Clock::now();
    for (const QString& path : paths)
        _pending.set(path, now);
    _reschedule_timer();
}

void _DebounceHandler::_reschedule_timer()
{
    if (_closed)
        return;
    if (!_timer) {
        std::weak_ptr<_DebounceHandler> self = weak_from_this();
        _timer = std::make_unique<DeadlineTimer>([self] {
            if (auto handler = self.lock())
                handler->_flush();
        });
    }
    // One deadline serves every pending file: each report pushes it back.
    _timer->arm(_debounce);
}

bool _DebounceHandler::_pause_unless_closed(Clock::duration length)
{
    std::unique_lock<std::mutex> lock(_closed_lock);
    return !_closed_changed.wait_for(lock, length, [this] { return _closed.load(); });
}

void _DebounceHandler::_flush()
{
    const Clock::time_point now = Clock::now();
    // The files due for their size check, with the report time that made them due.
    std::vector<std::pair<QString, Clock::time_point>> due;
    {
        std::lock_guard<std::mutex> lock(_lock);
        for (const auto& [path, seen] : _pending.entries()) {
            if (now - seen >= _debounce)
                due.emplace_back(path, seen);
        }
    }

    QStringList ready;
    if (!due.empty()) {
        // One size check serves every due file, and the lock is not held through
        // its pause, so reports keep coming in meanwhile.
        std::vector<std::optional<off_t>> before;
        before.reserve(due.size());
        bool any_readable = false;
        for (const auto& entry : due) {
            off_t size = 0;
            before.push_back(file_size(entry.first, &size) ? std::optional<off_t>(size) : std::nullopt);
            any_readable = any_readable || before.back();
        }
        if (any_readable && !_pause_unless_closed(SIZE_CHECK_PAUSE))
            return;
        QHash<QString, SizeCheck> verdicts;
        verdicts.reserve(int(due.size()));
        for (std::size_t i = 0; i < due.size(); ++i) {
            off_t after = 0;
            // A file that vanished or cannot be examined is dropped without a word.
            SizeCheck verdict = SizeCheck::Dropped;
            if (before[i] && file_size(due[i].first, &after))
                verdict = *before[i] == after ? SizeCheck::Held : SizeCheck::Grew;
            verdicts.insert(due[i].first, verdict);
        }
        std::lock_guard<std::mutex> lock(_lock);
        if (_closed)
            return;
        ready = _settle(due, verdicts);
    }

    if (!ready.isEmpty()) {
        std::lock_guard<std::mutex> delivering(_delivery_lock);
        if (_closed)
            return;
        _delivering_thread = std::this_thread::get_id();
        try {
            on_files_ready(ready);
        } catch (const std::exception& e) {
            // A failing receiver ends this flush; what is still pending waits for the
            // next report to arm the timer again.
            _delivering_thread = std::thread::id();
            qWarning("folder watcher: the batch receiver failed: %s", e.what());
            return;
        } catch (...) {
            _delivering_thread = std::thread::id();
            qWarning("folder watcher: the batch receiver failed");
            return;
        }
        _delivering_thread = std::thread::id();
    }

    std::lock_guard<std::mutex> lock(_lock);
    if (!_pending.empty())
        _reschedule_timer();
}

QStringList _DebounceHandler::_settle(const std::vector<std::pair<QString, Clock::time_point>>& due,
                                      const QHash<QString, SizeCheck>& verdicts)
{
    QHash<QString, Clock::time_point> checked_at;
    checked_at.reserve(int(due.size()));
    for (const auto& entry : due)
        checked_at.insert(entry.first, entry.second);

    QStringList ready;
    PendingMap still_pending;
    for (const auto& [path, seen] : _pending.entries()) {
        const auto checked = checked_at.constFind(path);
        // Not due, or reported again during the pause: it waits for its own quiet time.
        if (checked == checked_at.cend() || *checked != seen) {
            still_pending.set(path, seen);
            continue;
        }
        switch (verdicts.value(path)) {
        case SizeCheck::Held:
            ready.append(path);
            break;
        case SizeCheck::Grew:
            // Keeps its old time, so the next flush checks it again.
            still_pending.set(path, seen);
            break;
        case SizeCheck::Dropped:
            break;
        }
    }
    _pending = std::move(still_pending);
    return ready;
}

void _DebounceHandler::close()
{
    {
        std::lock_guard<std::mutex> lock(_closed_lock);
        _closed = true;
    }
    _closed_changed.notify_all();
    {
        // A flush in its size check has been woken and gives up.
        std::lock_guard<std::mutex> lock(_lock);
        _timer.reset();
        _pending.clear();
    }
    // Called from inside the callback, there is nothing to wait for (and waiting
    // would never end).
    if (_delivering_thread.load() != std::this_thread::get_id()) {
        std::lock_guard<std::mutex> wait_for_delivery(_delivery_lock);
    }
}

// ---------------------------------------------------------------------------------

FolderWatcher::FolderWatcher(QString folder_, FilesReadyCallback on_files_ready_, QStringList watch_extensions_,
                             double debounce_seconds_)
    : folder(std::move(folder_))
    , on_files_ready(std::move(on_files_ready_))
    , watch_extensions(watch_extensions_.isEmpty() ? DEFAULT_WATCH_EXTENSIONS() : watch_extensions_)
    , debounce_seconds(debounce_seconds_)
{}

FolderWatcher::~FolderWatcher()
{
    stop();
}

void FolderWatcher::start()
{
    if (is_running())
        return;
    // An observer whose folder went away has ended by itself; clear it first.
    stop();

    std::optional<QString> root;
    if (!folder.isEmpty())
        root = resolve(folder);
    auto handler = std::make_shared<_DebounceHandler>(on_files_ready, watch_extensions, debounce_seconds, root);
    auto observer = make_observer();
    observer->schedule(handler, folder);
    observer->start();
    _handler = std::move(handler);
    _observer = std::move(observer);
}

void FolderWatcher::stop()
{
    if (!_observer)
        return;
    // The handler first, so no report is taken while the observer winds down.
    _handler->close();
    _observer->stop();
    _observer->join(STOP_WAIT);
    _observer.reset();
    _handler.reset();
}

void FolderWatcher::deliver_when_settled(const QStringList& paths)
{
    if (_handler)
        _handler->take_as_reported(paths);
}

bool FolderWatcher::is_running() const
{
    return _observer && _observer->is_alive();
}

} // namespace kestrova
