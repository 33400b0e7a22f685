#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "watch/observer.h"

#include <chrono>
#include <memory>

namespace kestrova {

class FolderWatcher;

// Photos that a one-off upload found still being written. Each goes once it
// is finished by the rule the folder watcher applies to every new photo (its
// writer done with it and whole; a photo left alone cut short goes as it is
// after the watcher's limit), so that nothing is sent while it is written;
// one that is still being written when the wait runs out is given up. While it
// waits it watches the folder. GUI thread only.
class UnfinishedPhotos : public QObject
{
    Q_OBJECT

public:
    explicit UnfinishedPhotos(QObject* parent = nullptr);
    ~UnfinishedPhotos() override;

    // Waits for `paths` of `folder` (added to those it waits for already), at
    // most `limit` from now. Throws std::system_error when the folder cannot
    // be watched.
    void wait_for(const QString& folder, const QStringList& paths, const QStringList& extensions, double quiet_seconds,
                  std::chrono::milliseconds limit, const FolderScope& scope);
    int count() const { return _waiting.size(); }
    // Forgets every photo it waits for, without a word.
    void cancel();

signals:
    // Finished: they go now.
    void finished(const QStringList& paths);
    // Still being written when the wait ran out (in path order); those that
    // went away meanwhile are told of by went_away first.
    void gave_up(const QStringList& paths);
    // Deleted before they were finished (in path order): no longer waited for.
    void went_away(const QStringList& paths);
    // Not whole, and left alone past the watcher's limit: they go as they are,
    // told of just before finished() hands them over.
    void went_incomplete(const QStringList& paths);

private:
    void _take(const QStringList& batch);
    void _give_up();
    void _drop_gone();
    void _stop_watching();

    std::unique_ptr<FolderWatcher> _watcher;
    QString _folder;
    bool _subfolders = false;
    QSet<QString> _waiting;
    QTimer _limit;
    QTimer _presence;
    // Lives as long as one watch: a batch of an earlier one on its way is dropped.
    QPointer<QObject> _watch;
};

} // namespace kestrova
