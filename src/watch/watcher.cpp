#include "watch/watcher.h"

#include "photo/photo_content.h"
#include "platform/files.h"
#include "platform/open_files.h"
#include "store/config_keys.h"
#include "watch/still_being_written.h"

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <system_error>

namespace kestrova {

namespace {

constexpr auto SIZE_CHECK_PAUSE = std::chrono::milliseconds(500);
constexpr auto FINISHED_GROUPING = std::chrono::milliseconds(100);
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

// The same file with the same bytes, as far as the file system tells.
bool same_version(const FileStamp& a, const FileStamp& b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.mtime_ns == b.mtime_ns;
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
    static const QStringList list =
        config_text_list(Config::object(), ConfigKey::WatchExtensions, ConfigScope::Session);
    return list;
}

double DEFAULT_DEBOUNCE_SECONDS()
{
    return config_number(Config::object(), ConfigKey::DebounceSeconds, ConfigScope::Session);
}

namespace {

// Lists one folder: its matching files into `found`, and with `subfolders` the
// folders in it that are not hidden. Links to regular files count as files; a
// link to a folder is not followed. Throws std::system_error when it cannot be
// listed.
void list_folder(const QString& folder, const QSet<QString>& extensions, QStringList& found, QStringList* subfolders)
{
    list_folder_entries(folder, [&](const QString& name, EntryKind kind) {
        if (kind == EntryKind::Folder) {
            if (subfolders && !is_hidden(name))
                subfolders->append(join_path(folder, name));
        } else if (kind == EntryKind::File && name_matches(name, extensions)) {
            found.append(join_path(folder, name));
        }
    });
}

// The resolved paths of the folders a scope leaves out.
QSet<QString> resolved_set(const QStringList& paths)
{
    QSet<QString> resolved;
    for (const QString& path : paths) {
        if (const auto real = real_path(path))
            resolved.insert(*real);
    }
    return resolved;
}

// True when `folder` (resolved) is one of `skipped` or lies below one.
bool below_any(const QString& folder, const QSet<QString>& skipped)
{
    for (const QString& top : skipped) {
        if (folder == top || folder.startsWith(top == QLatin1String("/") ? top : top + QLatin1Char('/')))
            return true;
    }
    return false;
}

} // namespace

QStringList scan_folder_once(const QString& folder, const QStringList& watch_extensions)
{
    QStringList found;
    list_folder(folder, extension_set(watch_extensions), found, nullptr);
    sort_by_path_text(found);
    return found;
}

FolderScan scan_folder(const QString& folder, const QStringList& watch_extensions, const FolderScope& scope)
{
    const QSet<QString> extensions = extension_set(watch_extensions);
    const QSet<QString> skipped = resolved_set(scope.skipped);
    FolderScan scan;
    QStringList subfolders;
    list_folder(folder, extensions, scan.files, &subfolders);
    QStringList below;
    while (!subfolders.isEmpty()) {
        const QString subfolder = subfolders.takeLast();
        const auto real = real_path(subfolder);
        if (!real || below_any(*real, skipped))
            continue;
        try {
            list_folder(subfolder, extensions, below, &subfolders);
        } catch (const std::system_error&) {
            // Unreadable, or gone since it was listed: nothing of it is taken.
        }
    }
    if (scope.subfolders)
        scan.files += below;
    else
        scan.left_in_subfolders = below.size();
    sort_by_path_text(scan.files);
    return scan;
}

FolderScan scan_folder_for_sending(const QString& folder, const QStringList& watch_extensions, const FolderScope& scope,
                                   double quiet_seconds)
{
    FolderScan scan = scan_folder(folder, watch_extensions, scope);
    // One look at every process's open files serves the whole folder.
    const OpenWriters writers = OpenWriters::take();
    for (const QString& path : qAsConst(scan.files)) {
        if (still_being_written(path, quiet_seconds, writers))
            scan.unfinished.insert(path);
    }
    return scan;
}

// ---------------------------------------------------------------------------------

void _DebounceHandler::PendingMap::set(const QString& path, Clock::time_point seen, bool writer_done)
{
    const auto found = _index.constFind(path);
    if (found == _index.cend()) {
        Pending entry;
        entry.path = path;
        entry.seen = seen;
        entry.writer_done = writer_done;
        put(entry);
        return;
    }
    Pending& entry = _entries[*found];
    entry.seen = seen;
    entry.writer_done = writer_done;
    entry.content_checked = false;
    entry.hold = Hold::None;
}

void _DebounceHandler::PendingMap::put(const Pending& entry)
{
    const auto found = _index.constFind(entry.path);
    if (found != _index.cend()) {
        _entries[*found] = entry;
        return;
    }
    _index.insert(entry.path, _entries.size());
    _entries.push_back(entry);
}

void _DebounceHandler::PendingMap::clear()
{
    _entries.clear();
    _index.clear();
}

_DebounceHandler::_DebounceHandler(FilesReadyCallback on_files_ready_, const QStringList& watch_extensions_,
                                   double debounce_seconds_, std::optional<QString> root_folder_, FolderScope scope_)
    : on_files_ready(std::move(on_files_ready_))
    , watch_extensions(extension_set(watch_extensions_))
    , debounce_seconds(debounce_seconds_)
    , root_folder(std::move(root_folder_))
    , scope(std::move(scope_))
    , _skipped(resolved_set(scope.skipped))
    , _debounce(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(debounce_seconds_)))
    , _settle(std::min<Clock::duration>(FINISHED_SETTLE, _debounce))
{}

_DebounceHandler::~_DebounceHandler() = default;

void _DebounceHandler::on_created(const FileSystemEvent& event)
{
    if (event.is_directory) {
        if (on_subfolder_left_out && !scope.subfolders && root_folder && !is_hidden(file_name_of(event.src_path))) {
            const auto resolved = resolve(event.src_path);
            if (resolved && parent_of(*resolved) == *root_folder)
                on_subfolder_left_out(event.src_path);
        }
        return;
    }
    if (_is_relevant(event.src_path))
        _touch(event.src_path, event.writer_done);
}

void _DebounceHandler::on_modified(const FileSystemEvent& event)
{
    if (event.is_directory)
        return;
    if (_is_relevant(event.src_path))
        _touch(event.src_path, event.writer_done);
}

bool _DebounceHandler::_is_relevant(const QString& path) const
{
    if (!name_matches(file_name_of(path), watch_extensions))
        return false;
    if (root_folder) {
        // Keeps out files of subfolders the scope leaves out, and links in the
        // folder to files elsewhere.
        const auto resolved = resolve(path);
        if (!resolved)
            return false;
        const QString parent = parent_of(*resolved);
        return parent == *root_folder || (scope.subfolders && _in_subfolder(parent));
    }
    return true;
}

bool _DebounceHandler::_in_subfolder(const QString& folder) const
{
    const QString top = *root_folder == QLatin1String("/") ? *root_folder : *root_folder + QLatin1Char('/');
    if (!folder.startsWith(top) || below_any(folder, _skipped))
        return false;
    const QStringList names = folder.mid(top.size()).split(QLatin1Char('/'));
    return std::none_of(names.cbegin(), names.cend(), [](const QString& name) { return is_hidden(name); });
}

_DebounceHandler::Clock::time_point _DebounceHandler::_due(const Pending& entry) const
{
    // A file that waits is looked at again a quiet time on, and when its limit comes.
    if (entry.hold != Hold::None)
        return std::min(entry.seen + _debounce, entry.unchanged_since + incomplete_limit);
    return entry.seen + (_just_finished(entry) ? _settle : _debounce);
}

bool _DebounceHandler::_just_finished(const Pending& entry)
{
    return entry.writer_done && !entry.content_checked && entry.hold == Hold::None;
}

void _DebounceHandler::_touch(const QString& path, bool writer_done)
{
    std::lock_guard<std::mutex> lock(_lock);
    if (_closed)
        return;
    const Clock::time_point now = Clock::now();
    _pending.set(path, now, writer_done);
    _arm_for(now + (writer_done ? _settle : _debounce));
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
        _pending.set(path, now, false);
    _arm_for(now + _debounce);
}

int _DebounceHandler::pending_count()
{
    std::lock_guard<std::mutex> lock(_lock);
    return _pending.size();
}

void _DebounceHandler::_arm_for(Clock::time_point due)
{
    if (_closed)
        return;
    // Each file keeps its own time, so a new report never pushes back the
    // deadline of files reported before it. A deadline that comes too soon (its
    // file was reported again since) finds nothing due and arms the next one.
    if (_armed_for && *_armed_for <= due)
        return;
    if (!_timer) {
        std::weak_ptr<_DebounceHandler> self = weak_from_this();
        _timer = std::make_unique<DeadlineTimer>([self] {
            if (auto handler = self.lock())
                handler->_flush();
        });
    }
    _armed_for = due;
    _timer->arm(std::max(Clock::duration::zero(), due - Clock::now()));
}

void _DebounceHandler::_arm_for_next_due()
{
    std::optional<Clock::time_point> next;
    for (const Pending& entry : _pending.entries()) {
        const Clock::time_point due = _due(entry);
        if (!next || due < *next)
            next = due;
    }
    if (next)
        _arm_for(*next);
}

bool _DebounceHandler::_pause_unless_closed(Clock::duration length)
{
    std::unique_lock<std::mutex> lock(_closed_lock);
    return !_closed_changed.wait_for(lock, length, [this] { return _closed.load(); });
}

// One snapshot of the open files serves every look of a flush, and is taken
// only when a file has no report of a finished writer.
class _DebounceHandler::WritersOnce
{
public:
    const OpenWriters& get()
    {
        if (!_taken)
            _taken = OpenWriters::take();
        return *_taken;
    }

private:
    std::optional<OpenWriters> _taken;
};

void _DebounceHandler::_flush()
{
    {
        std::lock_guard<std::mutex> lock(_lock);
        _armed_for.reset();
    }
    // Each due file is taken with the report time that made it due, so a file
    // reported again meanwhile waits for its own time. The whole ones go at
    // once; the others that may go wait for the size check.
    const std::vector<Pending> due = _collect_due();
    if (!due.empty()) {
        WritersOnce writers;
        const Clock::time_point now = Clock::now();
        std::vector<Look> looks;
        looks.reserve(due.size());
        for (const Pending& entry : due)
            looks.push_back(_look(entry, writers, now));
        QStringList ready;
        QStringList incomplete;
        std::vector<Pending> to_check;
        {
            std::lock_guard<std::mutex> lock(_lock);
            if (_closed)
                return;
            _take_looked(due, looks, ready, incomplete, to_check);
        }
        if (!_deliver(ready, incomplete))
            return;
        if (!to_check.empty() && !_check_sizes(to_check))
            return;
    }
    std::lock_guard<std::mutex> lock(_lock);
    _arm_for_next_due();
}

std::vector<_DebounceHandler::Pending> _DebounceHandler::_collect_due()
{
    // Files that come due a moment later join the ones due now, so what is
    // ready together goes together: finished files within a moment, the others
    // within the size check's pause (a file that needs the check is delivered
    // only once its quiet time is over).
    const Clock::time_point now = Clock::now();
    std::vector<Pending> due;
    bool any_due_now = false;
    std::lock_guard<std::mutex> lock(_lock);
    for (const Pending& entry : _pending.entries()) {
        const Clock::time_point at = _due(entry);
        const Clock::duration grouping = _just_finished(entry) ? FINISHED_GROUPING : SIZE_CHECK_PAUSE;
        if (at <= now + grouping) {
            due.push_back(entry);
            any_due_now = any_due_now || at <= now;
        }
    }
    if (!any_due_now)
        due.clear();
    return due;
}

_DebounceHandler::Look _DebounceHandler::_look(const Pending& entry, WritersOnce& writers, Clock::time_point now) const
{
    Look look{Verdict::Gone, entry};
    Pending& after = look.after;
    // A file that vanished or cannot be examined is dropped without a word.
    const auto stamp = stat_path(entry.path);
    if (!stamp)
        return look;
    if (!entry.stamp || !same_version(*entry.stamp, *stamp)) {
        after.stamp = stamp;
        after.content.reset();
        after.unchanged_since = now;
    }
    const bool writer_done = entry.writer_done || !writers.get().holds(FileIdentity{stamp->device, stamp->inode});
    if (writer_done && !after.content)
        after.content = photo_content(entry.path);

    if (writer_done && *after.content == PhotoContent::Complete) {
        look.verdict = Verdict::Whole;
    } else if (!writer_done || *after.content == PhotoContent::Truncated) {
        // However quiet it is: the writer may be paused halfway.
        after.hold = writer_done ? Hold::Truncated : Hold::Open;
        after.seen = now;
        look.verdict = now - after.unchanged_since >= incomplete_limit ? Verdict::Incomplete : Verdict::Waits;
    } else {
        // Its content tells nothing more: its quiet time and its size decide.
        after.content_checked = true;
        after.hold = Hold::None;
        look.verdict = entry.seen + _debounce <= now + SIZE_CHECK_PAUSE ? Verdict::SizeCheck : Verdict::NotQuietYet;
    }
    return look;
}

void _DebounceHandler::_take_looked(const std::vector<Pending>& looked, const std::vector<Look>& looks,
                                    QStringList& ready, QStringList& incomplete, std::vector<Pending>& to_check)
{
    QHash<QString, std::size_t> index;
    index.reserve(int(looked.size()));
    for (std::size_t i = 0; i < looked.size(); ++i)
        index.insert(looked[i].path, i);

    PendingMap still_pending;
    for (const Pending& entry : _pending.entries()) {
        const auto found = index.constFind(entry.path);
        // Not looked at, or reported again meanwhile: it waits for its own time.
        if (found == index.cend() || looked[*found].seen != entry.seen) {
            still_pending.put(entry);
            continue;
        }
        const Look& look = looks[*found];
        switch (look.verdict) {
        case Verdict::Incomplete:
            incomplete.append(entry.path);
            ready.append(entry.path);
            break;
        case Verdict::Whole:
            ready.append(entry.path);
            break;
        case Verdict::SizeCheck:
            to_check.push_back(look.after);
            still_pending.put(look.after);
            break;
        case Verdict::NotQuietYet:
        case Verdict::Waits:
            still_pending.put(look.after);
            break;
        case Verdict::Gone:
            break;
        }
    }
    _pending = std::move(still_pending);
}

bool _DebounceHandler::_check_sizes(const std::vector<Pending>& to_check)
{
    // The look read the sizes first. One pause serves every file, and the lock
    // is not held through it, so reports keep coming in meanwhile.
    if (!_pause_unless_closed(SIZE_CHECK_PAUSE))
        return false;
    QHash<QString, SizeCheck> verdicts;
    verdicts.reserve(int(to_check.size()));
    for (const Pending& entry : to_check) {
        const auto after = stat_path(entry.path);
        SizeCheck verdict = SizeCheck::Dropped;
        if (after)
            verdict = after->size == entry.stamp->size ? SizeCheck::Held : SizeCheck::Grew;
        verdicts.insert(entry.path, verdict);
    }
    QStringList ready;
    {
        std::lock_guard<std::mutex> lock(_lock);
        if (_closed)
            return false;
        ready = _take_checked(to_check, verdicts);
    }
    return _deliver(ready);
}

bool _DebounceHandler::_deliver(const QStringList& ready, const QStringList& incomplete)
{
    if (ready.isEmpty())
        return true;
    std::lock_guard<std::mutex> delivering(_delivery_lock);
    if (_closed)
        return false;
    _delivering_thread = std::this_thread::get_id();
    try {
        if (!incomplete.isEmpty() && on_incomplete)
            on_incomplete(incomplete);
        on_files_ready(ready);
    } catch (const std::exception& e) {
        // A failing receiver ends this flush; what is still pending waits for the
        // next report to arm the timer again.
        _delivering_thread = std::thread::id();
        qWarning("folder watcher: the batch receiver failed: %s", e.what());
        return false;
    } catch (...) {
        _delivering_thread = std::thread::id();
        qWarning("folder watcher: the batch receiver failed");
        return false;
    }
    _delivering_thread = std::thread::id();
    return true;
}

QStringList _DebounceHandler::_take_checked(const std::vector<Pending>& due, const QHash<QString, SizeCheck>& verdicts)
{
    QHash<QString, Clock::time_point> checked_at;
    checked_at.reserve(int(due.size()));
    for (const Pending& entry : due)
        checked_at.insert(entry.path, entry.seen);

    const Clock::time_point now = Clock::now();
    QStringList ready;
    PendingMap still_pending;
    for (Pending entry : _pending.entries()) {
        const auto checked = checked_at.constFind(entry.path);
        // Not due, or reported again during the pause: it waits for its own quiet time.
        if (checked == checked_at.cend() || *checked != entry.seen) {
            still_pending.put(entry);
            continue;
        }
        switch (verdicts.value(entry.path)) {
        case SizeCheck::Held:
            if (now < _due(entry)) // the pause was cut short
                still_pending.put(entry);
            else
                ready.append(entry.path);
            break;
        case SizeCheck::Grew:
            // Still being written without a report: checked again a quiet time on.
            entry.seen = now;
            still_pending.put(entry);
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
        _armed_for.reset();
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
                             double debounce_seconds_, FolderScope scope_)
    : folder(std::move(folder_))
    , on_files_ready(std::move(on_files_ready_))
    , watch_extensions(watch_extensions_.isEmpty() ? DEFAULT_WATCH_EXTENSIONS() : watch_extensions_)
    , debounce_seconds(debounce_seconds_)
    , scope(std::move(scope_))
{}

FolderWatcher::~FolderWatcher()
{
    stop();
}

namespace {

std::atomic<ObserverFactory> observer_factory{&make_observer};

} // namespace

void set_observer_factory(ObserverFactory factory)
{
    observer_factory = factory ? factory : &make_observer;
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
    auto handler = std::make_shared<_DebounceHandler>(on_files_ready, watch_extensions, debounce_seconds, root, scope);
    handler->on_subfolder_left_out = on_subfolder_left_out;
    handler->watch_limit_reached = on_watch_limit;
    handler->on_incomplete = on_incomplete;
    handler->incomplete_limit = incomplete_limit;
    auto observer = observer_factory.load()();
    observer->schedule(handler, folder, scope);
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

int FolderWatcher::pending_count() const
{
    return _handler ? _handler->pending_count() : 0;
}

bool FolderWatcher::is_running() const
{
    return _observer && _observer->is_alive();
}

} // namespace kestrova
