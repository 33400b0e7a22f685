#pragma once

#include <QtGlobal>

#include <deque>
#include <utility>
#include <vector>

namespace kestrova {

// Where a run stands: the file being sent among the run's files, the recent
// sending speed, and the time the rest of the run should take.
struct Pace
{
    int position = 0; // 1-based
    int count = 0;
    double bytes_per_second = -1; // below 0: not known yet
    int seconds_left = -1;        // below 0: not known yet
};

// Follows one run's files as they are sent and works out its pace. Time comes in
// as milliseconds of a monotonic clock; only time spent sending counts towards
// the speed, so the pauses between batches do not drag it down. The time left is
// the bytes still to send at the recent speed plus the pauses still to come.
// Files may be added while the run goes, and sent in any order.
class RunPace
{
public:
    // `sizes`: the run's files; a file is named by its index among them.
    RunPace(std::vector<qint64> sizes, int batch_size, int wait_secs);

    // A file that joins the run; returns its index.
    int add_file(qint64 size);
    // The position counts the files started so far, whatever their index.
    void start_file(int index, qint64 now_ms);
    // The current file goes as `bytes` (a copy made for sending): it counts at
    // that size, and the files still to come at the share of their size that
    // the files so far went at.
    void sending_size(qint64 bytes);
    void file_progress(qint64 sent, qint64 now_ms); // bytes of the current file gone so far
    void end_file(qint64 now_ms);                   // sent or failed: the file no longer remains

    Pace pace() const;

    // The speed is the bytes sent over about this much recent sending time, and
    // shown only once this much has been seen.
    static constexpr qint64 WINDOW_MS = 5000;
    static constexpr qint64 MIN_SPAN_MS = 1000;

private:
    void _tick(qint64 now_ms);

    std::vector<qint64> _sizes;
    std::vector<bool> _ended;
    int _batch_size;
    int _wait_secs;
    int _index = -1;
    int _started = 0;
    bool _in_file = false;
    qint64 _sent_in_file = 0;
    qint64 _active_ms = 0;                          // sending time so far
    qint64 _last_ms = 0;                            // clock reading of the last tick while sending
    qint64 _total_sent = 0;                         // bytes moved in the run
    qint64 _sizes_gone = 0;                         // files whose sending size is known: their own size
    qint64 _sizes_sent = 0;                         // and the size they went at
    std::deque<std::pair<qint64, qint64>> _samples; // (sending time, bytes moved)
};

} // namespace kestrova
