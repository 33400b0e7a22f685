#pragma once

#include "store/manifest.h"

#include <QHash>
#include <QString>

#include <map>
#include <set>
#include <utility>

namespace kestrova {

// The files a run still has to send, and which of them goes next. One thread.
//
// In the order they came in, unless the run sends the newest first: then the
// photo taken last goes next, so photos that arrive while a backlog goes (a
// card being copied in) go ahead of it, and the backlog fills in behind. The
// backlog is never starved: once the file waiting longest has waited
// LONG_WAIT_MS and been passed over PASSED_OVER_LIMIT times in a row, it goes.
class UploadQueue
{
public:
    static constexpr qint64 LONG_WAIT_MS = 30000;
    static constexpr int PASSED_OVER_LIMIT = 3;

    explicit UploadQueue(bool newest_first);

    // `taken_ms`: when the photo was taken (milliseconds since the epoch); it
    // orders the newest-first queue. `now_ms`: a monotonic clock. A file that is
    // queued already keeps its place in the arrival order and takes the new row.
    void add(const ManifestRow& row, qint64 taken_ms, qint64 now_ms);
    void remove(const QString& file_path);
    bool contains(const QString& file_path) const { return _index.contains(file_path); }
    bool newest_first() const { return _newest_first; }
    bool empty() const { return _items.empty(); }
    int size() const { return int(_items.size()); }

    // The next file to send, taken out of the queue. Not on an empty queue.
    ManifestRow take(qint64 now_ms);
    // The path of the file take() would give now. Not on an empty queue.
    QString peek(qint64 now_ms) const;

private:
    // The arrival number of the next file, and whether it passes over the one
    // waiting longest.
    std::pair<quint64, bool> _next(qint64 now_ms) const;
    struct Item
    {
        ManifestRow row;
        qint64 taken_ms = 0;
        qint64 arrived_ms = 0;
    };

    // Every step costs log n, so a card of 20,000 photos goes as evenly as one
    // of 20: the files by arrival number, the same by (taken, arrival), and
    // each path's arrival number.
    bool _newest_first;
    std::map<quint64, Item> _items;
    std::set<std::pair<qint64, quint64>> _by_taken;
    QHash<QString, quint64> _index;
    quint64 _arrivals = 0;
    int _passed_over = 0;
};

} // namespace kestrova
