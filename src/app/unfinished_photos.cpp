/*
 * Waits for photos still being written to settle, using a FolderWatcher on their folder. It emits
 * `finished` for paths that settle and `gave_up` for those still present when the time limit runs
 * out. A generation number ties each watcher's batches to the watch that made them, so batches
 * queued by a stopped watcher are dropped in `_take`.
 */
#include "app/unfinished_photos.h"

#include "watcher/watcher.h"

#include <QFileInfo>

namespace kestrova {

UnfinishedPhotos::UnfinishedPhotos(QObject* parent)
    : QObject(parent)
{
    _limit.setSingleShot(true);
    connect(&_limit, &QTimer::timeout, this, &UnfinishedPhotos::_give_up);
}

UnfinishedPhotos::~UnfinishedPhotos()
{
    _stop_watching();
}

void UnfinishedPhotos::wait_for(const QString& folder, const QStringList& paths, const QStringList& extensions,
                                double quiet_seconds, std::chrono::milliseconds limit, const FolderScope& scope)
{
    // An empty list leaves the current watcher and timer alone.
    if (paths.isEmpty())
        return;
    // A watcher is reused only for the same folder and subfolder setting; otherwise it is
    // replaced.
    if (!_watcher || folder != _folder || scope.subfolders != _subfolders) {
        _stop_watching();
        const quint64 generation = ++_generation;
        auto watcher = std::make_unique<FolderWatcher>(
            folder,
            [this, generation](const QStringList& batch) {
                // Queued so that `_take` runs later through this object's event loop, not inside
                // the watcher's callback.
                QMetaObject::invokeMethod(
                    this, [this, generation, batch] { _take(batch, generation); }, Qt::QueuedConnection);
            },
            extensions, quiet_seconds, scope);
        watcher->start();
        _watcher = std::move(watcher);
        _folder = folder;
        _subfolders = scope.subfolders;
    }
    for (const QString& path : paths)
        _waiting.insert(path);
    _watcher->deliver_when_settled(paths);
    // Each call restarts the single timer, so the limit runs from the latest call for every
    // waiting path.
    _limit.start(int(limit.count()));
}

void UnfinishedPhotos::cancel()
{
    _waiting.clear();
    _limit.stop();
    _stop_watching();
}

void UnfinishedPhotos::_take(const QStringList& batch, quint64 generation)
{
    if (generation != _generation)
        return;
    // The watcher also reports photos that came into the folder since: they
    // are no part of this upload.
    QStringList done;
    for (const QString& path : batch) {
        if (_waiting.remove(path))
            done << path;
    }
    // Once nothing is waiting, the watcher and timer stop.
    if (_waiting.isEmpty()) {
        _limit.stop();
        _stop_watching();
    }
    if (!done.isEmpty())
        emit finished(done);
}

void UnfinishedPhotos::_give_up()
{
    QStringList still_writing;
    for (const QString& path : qAsConst(_waiting)) {
        // Photos deleted in the meantime are left out of `gave_up`.
        if (QFileInfo::exists(path))
            still_writing << path;
    }
    still_writing.sort();
    _waiting.clear();
    _stop_watching();
    emit gave_up(still_writing);
}

void UnfinishedPhotos::_stop_watching()
{
    ++_generation;
    if (_watcher) {
        _watcher->stop();
        _watcher.reset();
    }
}

} // namespace kestrova
