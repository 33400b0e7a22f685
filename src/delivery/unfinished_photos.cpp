#include "delivery/unfinished_photos.h"

#include "watch/watcher.h"

#include <QFileInfo>

namespace kestrova {

namespace {

// The watcher tells of writes, not of deletions: a photo deleted while it is
// written (a reject thrown away during the copy) is noticed by looking.
constexpr int PRESENCE_CHECK_MS = 1000;

} // namespace

UnfinishedPhotos::UnfinishedPhotos(QObject* parent)
    : QObject(parent)
{
    _limit.setSingleShot(true);
    connect(&_limit, &QTimer::timeout, this, &UnfinishedPhotos::_give_up);
    _presence.setInterval(PRESENCE_CHECK_MS);
    connect(&_presence, &QTimer::timeout, this, &UnfinishedPhotos::_drop_gone);
}

UnfinishedPhotos::~UnfinishedPhotos()
{
    _stop_watching();
}

void UnfinishedPhotos::wait_for(const QString& folder, const QStringList& paths, const QStringList& extensions,
                                double quiet_seconds, std::chrono::milliseconds limit, const FolderScope& scope)
{
    if (paths.isEmpty())
        return;
    if (!_watcher || folder != _folder || scope.subfolders != _subfolders) {
        _stop_watching();
        // What this watch sends is bound to `_watch`: once it ends, a batch
        // still on its way goes unhandled. The watcher's threads only carry
        // the pointer; it is looked at on the GUI thread.
        _watch = new QObject(this);
        auto watcher = std::make_unique<FolderWatcher>(
            folder,
            [this, watch = QPointer<QObject>(_watch)](const QStringList& batch) {
                QMetaObject::invokeMethod(
                    this,
                    [this, watch, batch] {
                        if (watch)
                            _take(batch);
                    },
                    Qt::QueuedConnection);
            },
            extensions, quiet_seconds, scope);
        watcher->on_incomplete = [this, watch = QPointer<QObject>(_watch)](const QStringList& paths) {
            QMetaObject::invokeMethod(
                this,
                [this, watch, paths] {
                    if (watch)
                        emit went_incomplete(paths);
                },
                Qt::QueuedConnection);
        };
        watcher->start();
        _watcher = std::move(watcher);
        _folder = folder;
        _subfolders = scope.subfolders;
    }
    for (const QString& path : paths)
        _waiting.insert(path);
    _watcher->deliver_when_settled(paths);
    _limit.start(int(limit.count()));
    _presence.start();
}

void UnfinishedPhotos::cancel()
{
    _waiting.clear();
    _limit.stop();
    _presence.stop();
    _stop_watching();
}

void UnfinishedPhotos::_take(const QStringList& batch)
{
    // The watcher also reports photos that came into the folder since: they
    // are no part of this upload.
    QStringList done;
    for (const QString& path : batch) {
        if (_waiting.remove(path))
            done << path;
    }
    if (_waiting.isEmpty())
        cancel();
    if (!done.isEmpty())
        emit finished(done);
}

void UnfinishedPhotos::_drop_gone()
{
    QStringList gone;
    for (const QString& path : qAsConst(_waiting)) {
        if (!QFileInfo::exists(path))
            gone << path;
    }
    if (gone.isEmpty())
        return;
    for (const QString& path : qAsConst(gone))
        _waiting.remove(path);
    if (_waiting.isEmpty())
        cancel();
    gone.sort();
    emit went_away(gone);
}

void UnfinishedPhotos::_give_up()
{
    _drop_gone();
    QStringList still_writing = _waiting.values();
    still_writing.sort();
    cancel();
    if (!still_writing.isEmpty())
        emit gave_up(still_writing);
}

void UnfinishedPhotos::_stop_watching()
{
    delete _watch;
    if (_watcher) {
        _watcher->stop();
        _watcher.reset();
    }
}

} // namespace kestrova
