/*
 * Makes and owns the files sent for a run's photos. SendCopies keeps at most one copy in progress
 * ahead, a std::async future keyed by its photo's path. take() uses that copy when the path
 * matches and otherwise scales one on the calling thread. A SendFile deletes its scaled copy's
 * folder and any limiter copy when destroyed or overwritten by a move. Handing one out therefore
 * passes that deletion on to the holder.
 */
#include "run/send_copies.h"

#include "photo/jpeg_opt.h"
#include "photo/photo_resize.h"
#include "store/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <utility>

namespace kestrova {

QString send_copies_dir(const QString& session_id)
{
    return APP_BASE() + QStringLiteral("/tmp/") + session_id;
}

void remove_leftover_copies(const QString& session_id)
{
    // The session id becomes part of the deleted path, so only an id that is_valid_session_id
    // accepts is used.
    if (is_valid_session_id(session_id))
        QDir(send_copies_dir(session_id)).removeRecursively();
}

SendFile::SendFile(QString photo)
    : _path(std::move(photo))
{}

SendFile::~SendFile()
{
    _remove();
}

// Members start empty, so the delegated move assignment's _remove has nothing to delete here.
SendFile::SendFile(SendFile&& other) noexcept
{
    *this = std::move(other);
}

SendFile& SendFile::operator=(SendFile&& other) noexcept
{
    if (this != &other) {
        // The target's own copies go before it takes over, and the source is emptied so its
        // destructor deletes nothing it gave away.
        _remove();
        _path = std::exchange(other._path, QString());
        _long_edge = std::exchange(other._long_edge, 0);
        _folder = std::exchange(other._folder, QString());
        _limited = std::exchange(other._limited, QString());
    }
    return *this;
}

void SendFile::limit(const QString& tmp_dir, int limit_kb)
{
    const QString limited = optimize_jpeg(_path, tmp_dir, limit_kb);
    // When the limiter gives back the same path, the file is left as it was.
    if (limited == _path)
        return;
    // A second limit replaces the earlier limiter copy and deletes it; the scaled folder stays
    // until _remove.
    if (!_limited.isEmpty())
        QFile::remove(_limited);
    _limited = limited;
    _path = limited;
}

void SendFile::_remove()
{
    if (!_limited.isEmpty())
        QFile::remove(_limited);
    if (!_folder.isEmpty())
        QDir(_folder).removeRecursively();
    _limited.clear();
    _folder.clear();
}

SendCopies::SendCopies(QString tmp_dir, int long_edge, const QString& first)
    : _tmp_dir(std::move(tmp_dir))
    , _long_edge(long_edge)
{
    comes_next(first);
    // The first photo is taken as next with no current photo, so its copy starts at once when
    // scaling is on.
    _start_after(QString());
}

void SendCopies::comes_next(const QString& photo)
{
    _next = photo;
}

SendCopies::~SendCopies()
{
    // The returned SendFile is a temporary, destroyed at the end of the statement, which deletes
    // the copy it holds.
    if (_ahead.valid())
        _ahead.get(); // the copy is deleted with the file it returns
}

SendFile SendCopies::take(const QString& photo)
{
    SendFile file;
    // An ahead copy for another photo stays pending for its own turn; an empty path means none was
    // used and one is made now, on this thread.
    if (_ahead.valid() && _ahead_photo == photo)
        file = _ahead.get();
    if (file.path().isEmpty())
        file = _make(photo, _next_folder(), _long_edge);
    _start_after(photo);
    return file;
}

QString SendCopies::_next_folder()
{
    // The counter rises before use, so the folders are send-1, send-2 and so on.
    return _tmp_dir + QStringLiteral("/send-") + QString::number(++_copies_made);
}

void SendCopies::_start_after(const QString& photo)
{
    // One copy is made ahead at a time; one waiting for its photo stays.
    const QString next = std::exchange(_next, QString());
    // The expected photo is consumed even when nothing starts, so it must be given again through
    // comes_next for a later take.
    if (_long_edge < 1 || next.isEmpty() || next == photo || _ahead.valid())
        return;
    _ahead_photo = next;
    // The folder name is taken on this thread before the task starts, so the counter is only ever
    // touched here.
    _ahead = std::async(std::launch::async, &SendCopies::_make, _ahead_photo, _next_folder(), _long_edge);
}

SendFile SendCopies::_make(const QString& photo, const QString& folder, int long_edge)
{
    SendFile file(photo);
    if (long_edge < 1)
        return file;
    try {
        const QString copy = folder + QLatin1Char('/') + QFileInfo(photo).fileName();
        // The folder is recorded before scaling, so it is removed with the file even when scaling
        // fails part-way.
        file._folder = folder;
        // When resize_photo gives nothing, the path stays the photo itself and its long edge 0.
        if (const auto scaled = resize_photo(photo, copy, long_edge)) {
            file._path = copy;
            file._long_edge = std::max(scaled->width, scaled->height);
        }
    } catch (const std::exception&) {
        // Out of memory: the photo goes as it is.
    }
    return file;
}

} // namespace kestrova
