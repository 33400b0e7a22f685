/*
 * Follows one run's sending and turns it into a Pace. The start_file, file_progress and end_file
 * calls advance a clock that counts only time spent inside a file. _tick records (sending time,
 * bytes moved) samples in a deque trimmed to about WINDOW_MS. pace() takes the speed from the
 * oldest and newest sample. It then divides the bytes still to go by that speed. Files not yet
 * sent are scaled by the share their predecessors shrank to, and the pauses between batches still
 * to come are added.
 */
#include "run/run_pace.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

// A batch size below 1 becomes 1, so the batch division in pace() never divides by zero; a
// negative wait counts as none.
RunPace::RunPace(std::vector<qint64> sizes, int batch_size, int wait_secs)
    : _sizes(std::move(sizes))
    , _ended(_sizes.size(), false)
    , _batch_size(std::max(1, batch_size))
    , _wait_secs(std::max(0, wait_secs))
{}

int RunPace::add_file(qint64 size)
{
    _sizes.push_back(size);
    _ended.push_back(false);
    return int(_sizes.size()) - 1;
}

void RunPace::_tick(qint64 now_ms)
{
    if (!_in_file)
        return;
    // The clamp at 0 keeps a clock reading earlier than the last from taking sending time away.
    _active_ms += std::max<qint64>(0, now_ms - _last_ms);
    _last_ms = now_ms;
    _samples.emplace_back(_active_ms, _total_sent);
    // Keep one sample at or before the window's start, so the window stays full.
    while (_samples.size() > 2 && _samples[1].first <= _active_ms - WINDOW_MS)
        _samples.pop_front();
}

void RunPace::start_file(int index, qint64 now_ms)
{
    // Starting a file while another is open ends that one first, so it is marked ended and its
    // last interval counted.
    if (_in_file)
        end_file(now_ms);
    _index = index;
    ++_started;
    _sent_in_file = 0;
    _in_file = true;
    // Resetting the last reading here leaves the gap since the previous file, such as a batch
    // pause, out of the sending time.
    _last_ms = now_ms;
    _tick(now_ms);
}

void RunPace::sending_size(qint64 bytes)
{
    if (!_in_file || _index < 0 || _index >= int(_sizes.size()))
        return;
    // Example: an 8,000,000-byte photo sent as a 2,000,000-byte copy adds 8,000,000 gone and
    // 2,000,000 sent, so files still to come count at a share of 0.25.
    _sizes_gone += std::max<qint64>(0, _sizes[_index]);
    _sizes_sent += std::max<qint64>(0, bytes);
    _sizes[_index] = bytes;
}

void RunPace::file_progress(qint64 sent, qint64 now_ms)
{
    if (!_in_file)
        return;
    const qint64 size = _index >= 0 && _index < int(_sizes.size()) ? _sizes[_index] : 0;
    // Progress is clamped to the current file's size and only a rise counts, so a repeated or
    // smaller report adds no bytes.
    sent = std::clamp<qint64>(sent, 0, std::max<qint64>(size, 0));
    if (sent > _sent_in_file) {
        _total_sent += sent - _sent_in_file;
        _sent_in_file = sent;
    }
    _tick(now_ms);
}

void RunPace::end_file(qint64 now_ms)
{
    _tick(now_ms);
    if (_in_file && _index >= 0 && _index < int(_ended.size()))
        _ended[_index] = true;
    _in_file = false;
}

Pace RunPace::pace() const
{
    Pace p;
    p.count = int(_sizes.size());
    p.position = _started;
    if (_samples.size() < 2)
        return p;
    const auto& [first_ms, first_bytes] = _samples.front();
    const auto& [last_ms, last_bytes] = _samples.back();
    if (last_ms - first_ms < MIN_SPAN_MS || last_bytes <= first_bytes)
        return p;
    // Example: samples (1000 ms, 0) and (5000 ms, 2,000,000) give 2,000,000 bytes over 4000 ms,
    // 500,000 bytes a second.
    p.bytes_per_second = double(last_bytes - first_bytes) * 1000.0 / double(last_ms - first_ms);

    const double share = _sizes_gone > 0 ? double(_sizes_sent) / double(_sizes_gone) : 1.0;
    double remaining = 0;
    for (std::size_t i = 0; i < _sizes.size(); ++i) {
        if (_ended[i])
            continue;
        const bool current = _in_file && int(i) == _index;
        remaining += double(std::max<qint64>(0, _sizes[i])) * (current ? 1.0 : share);
    }
    if (_in_file)
        remaining -= double(_sent_in_file);
    const int batches = (p.count + _batch_size - 1) / _batch_size;
    // Example: 10 files in batches of 4 make 3 batches; with 5 started, (5−1)/4 is 1, leaving
    // 3−1−1 = 1 pause.
    const int pauses_left = std::max(0, batches - 1 - std::max(0, _started - 1) / _batch_size);
    const double seconds = std::ceil(std::max(0.0, remaining) / p.bytes_per_second);
    // The cap keeps the int conversion from overflowing when the speed is very low.
    p.seconds_left = int(std::min(seconds + double(pauses_left) * _wait_secs, 2e9));
    return p;
}

} // namespace kestrova
