// Folder watcher figures: CPU used while idle (it must sleep, not poll), the
// delivery latency beyond the two waits that are there by design (the quiet time
// and the half-second size check), how soon a burst of 2000 files written at
// once arrives after the last write, and the same for 2000 files handed over
// without a report of a finished writer, which asks who holds them open (one
// look at the processes' open files per flush, not one per file). Prints
// "name: value" lines.

#include "platform/open_files.h"
#include "watch/watcher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <time.h>

using namespace kestrova;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto IDLE_PERIOD = std::chrono::seconds(10);
constexpr double SIZE_CHECK_MS = 500.0;

double process_cpu_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

double ms_between(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void write_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(64 * 1024, 'j')) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// Hands each batch to the waiting benchmark thread with the time it arrived.
class Arrivals
{
public:
    FilesReadyCallback callback()
    {
        return [this](const QStringList& files) {
            const auto now = Clock::now();
            std::lock_guard<std::mutex> lock(_mutex);
            _files += files.size();
            ++_batches;
            _last = now;
            _changed.notify_all();
        };
    }

    // The arrival time once `count` files in all have arrived.
    Clock::time_point wait_for(int count)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        if (!_changed.wait_for(lock, std::chrono::seconds(60), [&] { return _files >= count; })) {
            std::fprintf(stderr, "no delivery within 60 s\n");
            std::exit(1);
        }
        return _last;
    }

    int files()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _files;
    }
    int batches()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _batches;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _files = 0;
    int _batches = 0;
    Clock::time_point _last;
};

double idle_cpu_ms(bool with_watcher)
{
    QTemporaryDir dir;
    Arrivals arrivals;
    FolderWatcher watcher(dir.path(), arrivals.callback(), {}, 0.2);
    if (with_watcher) {
        watcher.start();
        // One delivery first, so the timer's thread exists and idles too.
        write_file(dir.filePath(QStringLiteral("first.jpg")));
        arrivals.wait_for(1);
    }
    const double before = process_cpu_ms();
    std::this_thread::sleep_for(IDLE_PERIOD);
    return process_cpu_ms() - before;
}

std::vector<double> latencies_ms(double quiet_seconds, int samples)
{
    QTemporaryDir dir;
    Arrivals arrivals;
    FolderWatcher watcher(dir.path(), arrivals.callback(), {}, quiet_seconds);
    watcher.start();
    std::vector<double> result;
    for (int i = 0; i < samples; ++i) {
        write_file(dir.filePath(QStringLiteral("IMG_%1.JPG").arg(i)));
        const auto last_write = Clock::now();
        const auto arrived = arrivals.wait_for(i + 1);
        result.push_back(ms_between(last_write, arrived) - quiet_seconds * 1000.0 - SIZE_CHECK_MS);
    }
    std::sort(result.begin(), result.end());
    return result;
}

double stop_during_size_check_ms()
{
    QTemporaryDir dir;
    Arrivals arrivals;
    FolderWatcher watcher(dir.path(), arrivals.callback(), {}, 0.2);
    watcher.start();
    for (int i = 0; i < 20; ++i)
        write_file(dir.filePath(QStringLiteral("IMG_%1.JPG").arg(i)));
    // The flush is now in its half-second size check.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto before = Clock::now();
    watcher.stop();
    return ms_between(before, Clock::now());
}

// Seconds from the last write of a burst to the arrival of its last file, beyond
// the quiet time; every file must arrive once, in one batch.
double burst_beyond_quiet_s(int files, double quiet_seconds)
{
    QTemporaryDir dir;
    Arrivals arrivals;
    FolderWatcher watcher(dir.path(), arrivals.callback(), {}, quiet_seconds);
    watcher.start();
    for (int i = 0; i < files; ++i)
        write_file(dir.filePath(QStringLiteral("IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0'))));
    const auto last_write = Clock::now();
    const auto arrived = arrivals.wait_for(files);
    std::this_thread::sleep_for(std::chrono::duration<double>(quiet_seconds + 1.0));
    if (arrivals.batches() != 1 || arrivals.files() != files) {
        std::fprintf(stderr, "the burst came in %d batches with %d files\n", arrivals.batches(), arrivals.files());
        std::exit(1);
    }
    return ms_between(last_write, arrived) / 1000.0 - quiet_seconds;
}

// As burst_beyond_quiet_s, for files already written and handed over by
// deliver_when_settled: no report tells that their writer is done.
double settled_beyond_quiet_s(int files, double quiet_seconds)
{
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < files; ++i) {
        paths << dir.filePath(QStringLiteral("IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0')));
        write_file(paths.back());
    }
    Arrivals arrivals;
    FolderWatcher watcher(dir.path(), arrivals.callback(), {}, quiet_seconds);
    watcher.start();
    const auto handed = Clock::now();
    watcher.deliver_when_settled(paths);
    const auto arrived = arrivals.wait_for(files);
    if (arrivals.batches() != 1) {
        std::fprintf(stderr, "the settled files came in %d batches\n", arrivals.batches());
        std::exit(1);
    }
    return ms_between(handed, arrived) / 1000.0 - quiet_seconds;
}

// The median time of one look at every process's open files.
double open_writers_snapshot_ms(int* writers)
{
    std::vector<double> times;
    for (int i = 0; i < 21; ++i) {
        const auto before = Clock::now();
        *writers = OpenWriters::take().size();
        times.push_back(ms_between(before, Clock::now()));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main()
{
    const double baseline = idle_cpu_ms(false);
    const double watching = idle_cpu_ms(true);
    std::printf("watcher_idle_cpu_ms_over_10s_without_watcher: %.3f\n", baseline);
    std::printf("watcher_idle_cpu_ms_over_10s: %.3f\n", watching);
    std::printf("watcher_idle_cpu_ms_over_10s_goal: 10\n");

    const auto fast = latencies_ms(0.2, 10);
    std::printf("watcher_delivery_latency_ms_quiet_0.2s_median: %.2f\n", fast[fast.size() / 2]);
    std::printf("watcher_delivery_latency_ms_quiet_0.2s_max: %.2f\n", fast.back());
    const auto standard = latencies_ms(3.0, 2);
    std::printf("watcher_delivery_latency_ms_quiet_3s_max: %.2f\n", standard.back());
    std::printf("watcher_delivery_latency_ms_goal: 50\n");

    const double burst_s = burst_beyond_quiet_s(2000, 3.0);
    std::printf("watcher_burst_2000_files_last_write_to_delivery_minus_quiet_s: %.3f\n", burst_s);
    std::printf("watcher_burst_2000_files_goal_s: 1\n");
    std::printf("watcher_burst_2000_files_ratio_to_goal: %.3f\n", burst_s / 1.0);

    const double settled_s = settled_beyond_quiet_s(2000, 3.0);
    std::printf("watcher_settled_2000_files_handed_to_delivery_minus_quiet_s: %.3f\n", settled_s);
    std::printf("watcher_settled_2000_files_ratio_to_burst: %.3f\n", settled_s / burst_s);
    int writers = 0;
    const double snapshot_ms = open_writers_snapshot_ms(&writers);
    std::printf("open_writers_snapshot_ms: %.3f\n", snapshot_ms);
    std::printf("open_writers_files_open_for_writing: %d\n", writers);

    const double stop_ms = stop_during_size_check_ms();
    std::printf("watcher_stop_during_size_check_ms: %.2f\n", stop_ms);
    std::printf("watcher_stop_limit_ms: 2000\n");
    std::printf("watcher_stop_during_size_check_ratio_to_limit: %.4f\n", stop_ms / 2000.0);
    return 0;
}
