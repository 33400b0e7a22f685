// Folder watcher figures: CPU used while idle (it must sleep, not poll) and the
// delivery latency beyond the two waits that are there by design (the quiet time
// and the half-second size check). Prints "name: value" lines.

#include "watcher/watcher.h"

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

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _files = 0;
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
    // The flush is now in the middle of ten seconds of size checks, holding the
    // lock that the observer's thread waits for.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const auto before = Clock::now();
    watcher.stop();
    return ms_between(before, Clock::now());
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

    const double stop_ms = stop_during_size_check_ms();
    std::printf("watcher_stop_during_size_check_ms: %.2f\n", stop_ms);
    std::printf("watcher_stop_limit_ms: 2000\n");
    std::printf("watcher_stop_during_size_check_ratio_to_limit: %.4f\n", stop_ms / 2000.0);
    return 0;
}
