/*
 * Keeps three structures in step: items by arrival number, whose first entry waits longest; a set
 * ordered by (taken, arrival); and each path's arrival number. add, remove and take update all
 * three. _next picks the newest or, after PASSED_OVER_LIMIT passes and LONG_WAIT_MS of waiting,
 * the oldest.
 */
#include "run/upload_queue.h"

namespace kestrova {

UploadQueue::UploadQueue(bool newest_first)
    : _newest_first(newest_first)
{}

void UploadQueue::add(const ManifestRow& row, qint64 taken_ms, qint64 now_ms)
{
    const auto found = _index.constFind(row.file_path);
    if (found != _index.cend()) {
        Item& item = _items.at(*found);
        item.row = row;
        // A set entry's key cannot change in place, so a new taken time is erased and inserted
        // again.
        if (item.taken_ms != taken_ms) {
            _by_taken.erase({item.taken_ms, *found});
            _by_taken.insert({taken_ms, *found});
            item.taken_ms = taken_ms;
        }
        return;
    }
    // Arrival numbers only grow, so the map's order is the arrival order.
    const quint64 arrival = _arrivals++;
    _index.insert(row.file_path, arrival);
    _items.emplace(arrival, Item{row, taken_ms, now_ms});
    _by_taken.insert({taken_ms, arrival});
}

void UploadQueue::remove(const QString& file_path)
{
    const auto found = _index.find(file_path);
    if (found == _index.end())
        return;
    const auto item = _items.find(*found);
    _by_taken.erase({item->second.taken_ms, item->first});
    _items.erase(item);
    _index.erase(found);
}

std::pair<quint64, bool> UploadQueue::_next(qint64 now_ms) const
{
    // The first in is the one waiting longest.
    const auto& [first, first_item] = *_items.cbegin();
    if (!_newest_first)
        return {first, false};
    // Of photos taken at the same moment, the one that came in last.
    const quint64 newest = _by_taken.crbegin()->second;
    // Example: passed over three times in a row and queued 30 s ago, the oldest file goes next.
    const bool starving = _passed_over >= PASSED_OVER_LIMIT && now_ms - first_item.arrived_ms >= LONG_WAIT_MS;
    if (newest == first || starving)
        return {first, false};
    return {newest, true};
}

ManifestRow UploadQueue::take(qint64 now_ms)
{
    const auto [next, passes_over] = _next(now_ms);
    // Sending the oldest resets the count of times it was passed over.
    _passed_over = passes_over ? _passed_over + 1 : 0;
    const auto item = _items.find(next);
    // The row is moved out before its item is erased.
    ManifestRow row = std::move(item->second.row);
    _by_taken.erase({item->second.taken_ms, next});
    _items.erase(item);
    _index.remove(row.file_path);
    return row;
}

QString UploadQueue::peek(qint64 now_ms) const
{
    // peek leaves the pass-over count alone, so it names what take would give at the same time.
    return _items.at(_next(now_ms).first).row.file_path;
}

} // namespace kestrova
