#include "run/upload_queue.h"

namespace kestrova {

UploadQueue::UploadQueue(bool newest_first)
    : _newest_first(newest_first)
{}

void UploadQueue::add(const ManifestRow& row, qint64 taken_ms, qint64 now_ms)
{
    const auto found = _index.constFind(row.file_path);
    if (found != _index.cend()) {
        Item& item = _items[*found];
        item.row = row;
        item.taken_ms = taken_ms;
        return;
    }
    _index.insert(row.file_path, _items.size());
    _items.push_back(Item{row, taken_ms, now_ms});
}

void UploadQueue::remove(const QString& file_path)
{
    const auto found = _index.constFind(file_path);
    if (found == _index.cend())
        return;
    _items.erase(_items.begin() + std::ptrdiff_t(*found));
    _reindex();
}

std::pair<std::size_t, bool> UploadQueue::_next(qint64 now_ms) const
{
    // The first in is the one waiting longest.
    if (!_newest_first)
        return {0, false};
    std::size_t newest = 0;
    for (std::size_t i = 1; i < _items.size(); ++i) {
        // Of photos taken at the same moment, the one that came in last.
        if (_items[i].taken_ms >= _items[newest].taken_ms)
            newest = i;
    }
    const bool starving = _passed_over >= PASSED_OVER_LIMIT && now_ms - _items.front().arrived_ms >= LONG_WAIT_MS;
    if (newest == 0 || starving)
        return {0, false};
    return {newest, true};
}

ManifestRow UploadQueue::take(qint64 now_ms)
{
    const auto [next, passes_over] = _next(now_ms);
    _passed_over = passes_over ? _passed_over + 1 : 0;
    ManifestRow row = _items[next].row;
    _items.erase(_items.begin() + std::ptrdiff_t(next));
    _reindex();
    return row;
}

QString UploadQueue::peek(qint64 now_ms) const
{
    return _items[_next(now_ms).first].row.file_path;
}

void UploadQueue::_reindex()
{
    _index.clear();
    for (std::size_t i = 0; i < _items.size(); ++i)
        _index.insert(_items[i].row.file_path, i);
}

} // namespace kestrova
