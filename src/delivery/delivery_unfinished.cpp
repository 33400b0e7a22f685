// A one-off upload and the photos it found still being written: each goes
// once it is finished, within the upload, or is named as not sent when the
// wait runs out. Never is a photo sent while it is written.

#include "delivery/delivery.h"

#include "delivery/unfinished_photos.h"
#include "text/i18n.h"

#include <QFileInfo>

namespace kestrova {

namespace {

constexpr int NAMES_SHOWN = 10;

// "a.jpg, b.jpg" — the first few names, then how many more.
QString names_of(const QStringList& paths)
{
    QStringList names;
    for (int i = 0; i < paths.size() && i < NAMES_SHOWN; ++i)
        names << QFileInfo(paths[i]).fileName();
    QString text = names.join(QStringLiteral(", "));
    if (paths.size() > NAMES_SHOWN)
        text += QStringLiteral(" … (+") + QString::number(paths.size() - NAMES_SHOWN) + QLatin1Char(')');
    return text;
}

} // namespace

int Delivery::photos_being_written() const
{
    return _unfinished ? _unfinished->count() : 0;
}

void Delivery::_wait_until_written(const QString& folder, const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    if (!_unfinished) {
        _unfinished = new UnfinishedPhotos(this);
        // Finished within the upload, they join it.
        connect(_unfinished, &UnfinishedPhotos::finished, this, [this](const QStringList& done) { _take(done); });
        connect(_unfinished, &UnfinishedPhotos::gave_up, this, &Delivery::_give_up_unfinished);
        connect(_unfinished, &UnfinishedPhotos::went_away, this, &Delivery::_unfinished_gone);
        connect(_unfinished, &UnfinishedPhotos::went_incomplete, this, &Delivery::_say_incomplete);
    }
    try {
        _unfinished->wait_for(folder, paths, _extensions, _quiet_seconds,
                              std::chrono::milliseconds(_timing.unfinished_wait_ms), _folder_scope());
    } catch (const std::exception&) {
        // Unless the folder can be watched, nothing tells when they are finished.
        _give_up_unfinished(paths);
        return;
    }
    _log(_t(QStringLiteral("still_writing_wait_log"), names_of(paths)));
}

void Delivery::_give_up_unfinished(const QStringList& paths)
{
    if (!paths.isEmpty()) {
        for (const QString& path : paths) {
            _photos.failed(path);
            _record(path, PhotoResult::StillWriting);
        }
        _log(_t(QStringLiteral("still_writing_gave_up_log"), names_of(paths)));
    }
    _end_job_when_idle();
}

void Delivery::_unfinished_gone(const QStringList& paths)
{
    // Deleted before it was written to the end (a reject thrown away during
    // the copy): it fails on its own, as a photo that goes away at any later step.
    for (const QString& path : paths) {
        _photos.failed(path);
        _record(path, PhotoResult::Failed, _t(QStringLiteral("file_missing")));
        _log(_t(QStringLiteral("worker_file_missing"), QFileInfo(path).fileName()));
    }
    _end_job_when_idle();
}

void Delivery::_say_incomplete(const QStringList& paths)
{
    for (const QString& path : paths) {
        _log(_t(QStringLiteral("incomplete_log"), QFileInfo(path).fileName()));
        _event(QStringLiteral("photo_incomplete"), {{QStringLiteral("file"), path}}, true);
    }
}

} // namespace kestrova
