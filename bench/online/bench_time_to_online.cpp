// Time to online: how soon photos that land in a watched folder are stored by
// the service, through the whole program. An AppController signed in to the
// stand-in service (kestrova-devservice, its own process, its data in /dev/shm)
// watches a folder with the session's default settings; the program's data
// (manifest, log) and the watched folder are on disk (/var/tmp), as on a
// photographer's laptop. A file counts as stored when the stand-in moves it
// into the project's folder (seen through inotify).
//
// Figures (seconds unless named otherwise):
//   online_quiet_time_s                       the watcher's quiet time in use
//   online_single_photo_close_to_stored_minus_quiet_s_median, _max
//       photos of 2-8 MiB written one at a time by this process, each once the
//       previous run has ended plus a second: from the file's close to its
//       being stored, minus the quiet time (goal: median <= 0.6; the watcher's
//       half-second size check is the floor); sync_s_before_stored_median = time
//       the program spent in disk syncs (the manifest's commits) meanwhile
//   online_dump_<n>x<m>MiB_pause0_*           a card dump: the files copied at once
//       by cp(1) from a "card" folder, with no pause between batches:
//       last_write_to_first_stored_s, last_write_to_last_stored_s,
//       ratio_to_curl = (last stored - quiet time) / the time curl(1) needs to
//       send the same files one by one to the same stand-in (goal: <= 1.2),
//       peak_rss_mib / idle_rss_mib = this program's resident memory at its peak
//       during the dump and just before it,
//       syncs / sync_s = calls of fdatasync/fsync in the program during the dump
//       (the manifest's commits) and the time spent inside them,
//       no_sync_last_write_to_first_stored_s, _last_stored_s = the same dump once
//       more with those calls skipped (a measurement only: the program always syncs)
//   online_dump_<n>x<m>MiB_paced_*            the same dump with the upload page's
//       default pause between batches
//   online_day_<n>_photos_*                   (--memory) memory over an event day: after a
//       first burst (one-off growth), n small photos shot in bursts of 100, each
//       burst sent before the next; resident memory (VmRSS) and live heap (what
//       the allocator has handed out) the program gained per photo
//       (goals: rss <= 4 KiB, live heap <= 1500 bytes)
//   online_idle_<m>min_*                      then m minutes of watching with
//       nothing to send (the periodic statistics requests and heartbeats go on):
//       the growth of both, measured whole minutes apart at the same point of
//       the timers' cycle (goal: 0). The program runs with glibc's per-thread
//       caches off here (see without_thread_caches).
// Usage: bench_time_to_online [--photos N] [--dump N] [--dump-mib M] [--skip-paced]
//                             [--memory [--day-photos N] [--idle-minutes M]]
// --memory runs the memory figures alone, in a program that has done nothing
// else, and leaves out the others.

#include "app/app_controller.h"
#include "app_bench_support.h"
#include "bench_support.h"
#include "online_bench_support.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include <sys/syscall.h>
#include <unistd.h>

using namespace kestrova;
using namespace kestrova::bench;

namespace {

std::atomic<bool> g_skip_syncs{false};
std::atomic<long long> g_syncs{0};
std::atomic<long long> g_sync_ns{0};

int timed_sync(long call, int fd)
{
    ++g_syncs;
    if (g_skip_syncs)
        return 0;
    const auto start = Clock::now();
    const int result = int(::syscall(call, fd));
    g_sync_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    return result;
}

} // namespace

// Every disk sync of this process (SQLite's commits among them) passes through
// these, so the benchmark can count and time them.
extern "C" int fdatasync(int fd)
{
    return timed_sync(SYS_fdatasync, fd);
}

extern "C" int fsync(int fd)
{
    return timed_sync(SYS_fsync, fd);
}

namespace {

struct Options
{
    int photos = 20;
    int dump = 500;
    int dump_mib = 2;
    bool paced = true;
    int day_photos = 2000;
    int idle_minutes = 4;
    bool memory = false;
};

// The time this process has spent in disk syncs so far.
long long sync_ns_so_far()
{
    return g_sync_ns;
}

// A phase named for this benchmark, watching from its start; each stored file is
// noted with the time spent in disk syncs by then.
class OnlinePhase : public Phase
{
public:
    OnlinePhase(BenchController& c, const QString& service_dir, const QString& home, const QString& what)
        : Phase(c, service_dir, home, QStringLiteral("Time to online: ") + what, sync_ns_so_far)
    {
        watch();
    }
};

struct PhotoTimes
{
    std::vector<double> latency_s; // close to stored, minus the quiet time
    std::vector<double> sync_s;    // time in disk syncs between the two
};

PhotoTimes single_photos(BenchController& c, Phase& phase, int photos, double quiet)
{
    PhotoTimes times;
    for (int i = 0; i < photos; ++i) {
        const QString name = QStringLiteral("IMG_%1.JPG").arg(1000 + i);
        const qint64 bytes = qint64(2 + (i * 3) % 7) << 20; // 2 to 8 MiB
        write_random_file(QDir(phase.folder).filePath(name), bytes, quint64(7000 + i));
        const auto closed = Clock::now();
        const long long sync_ns = g_sync_ns;
        wait_for([&] { return phase.stored->at(name).has_value(); }, 120, "a photo to be stored");
        times.latency_s.push_back(seconds(*phase.stored->at(name) - closed) - quiet);
        times.sync_s.push_back(double(phase.stored->meter_at(name) - sync_ns) / 1e9);
        wait_idle(c);
        const auto resume = Clock::now() + std::chrono::seconds(1);
        wait_for([&] { return Clock::now() >= resume; }, 10, "the gap between photos");
    }
    return times;
}

struct Dump
{
    double first_s = 0; // last write to first stored
    double last_s = 0;  // last write to last stored
    double idle_rss_mib = 0;
    double peak_rss_mib = 0;
    long long syncs = 0;
    double sync_s = 0;
};

Dump card_dump(BenchController& c, Phase& phase, const QStringList& card_files)
{
    // Nothing left to write back from before, so this dump pays only for its own.
    ::sync();
    Dump dump;
    dump.idle_rss_mib = double(proc_status_kib("VmRSS:")) / 1024.0;
    if (!reset_peak_rss())
        fail(QStringLiteral("cannot reset the peak memory figure"));
    g_syncs = 0;
    g_sync_ns = 0;

    QProcess cp;
    cp.start(QStringLiteral("cp"), card_files + QStringList{phase.folder});
    if (!cp.waitForFinished(-1) || cp.exitCode() != 0)
        fail(QStringLiteral("cp failed: ") + QString::fromLocal8Bit(cp.readAllStandardError()));
    const auto last_write = Clock::now();

    wait_for([&] { return phase.stored->count() >= card_files.size(); }, 3600, "the dump to be stored");
    dump.peak_rss_mib = double(proc_status_kib("VmHWM:")) / 1024.0;
    wait_idle(c);
    dump.syncs = g_syncs;
    dump.sync_s = double(g_sync_ns) / 1e9;
    const auto [first, last] = phase.stored->first_and_last();
    dump.first_s = seconds(first - last_write);
    dump.last_s = seconds(last - last_write);
    return dump;
}

struct Memory
{
    qint64 rss_kib = 0;
    qint64 heap_bytes = 0;
};

// Taken when nothing is in flight: no run, no service request.
Memory memory_at_rest(BenchController& c)
{
    wait_idle(c);
    wait_for([&] { return c.replies_outstanding() == 0; }, 60, "the service requests");
    return {proc_status_kib("VmRSS:"), live_heap_bytes()};
}

constexpr int BURST = 100;
constexpr qint64 DAY_PHOTO_BYTES = 64 << 10; // what the program keeps per photo does not depend on its size

// `count` photos numbered from `first`, in bursts, each burst stored and the
// program idle before the next is shot.
void shoot(BenchController& c, Phase& phase, int first, int count)
{
    for (int done = 0; done < count;) {
        const int n = std::min(BURST, count - done);
        for (int i = first + done; i < first + done + n; ++i)
            write_random_file(QDir(phase.folder).filePath(QStringLiteral("DAY_%1.JPG").arg(i, 5, 10, QLatin1Char('0'))),
                              DAY_PHOTO_BYTES, quint64(50000 + i));
        done += n;
        const int stored = first + done;
        wait_for([&] { return phase.stored->count() >= stored; }, 600, "a burst to be stored");
        wait_idle(c);
    }
}

void wait_minutes(int minutes)
{
    const auto until = Clock::now() + std::chrono::minutes(minutes);
    wait_for([&] { return Clock::now() >= until; }, 60.0 * minutes + 60, "the idle time");
}

void memory_over_a_day(BenchController& c, const QString& service_dir, const QString& home, const Options& opt)
{
    c.pause_override = 0; // the pace changes when photos go, not what is kept of them
    OnlinePhase phase(c, service_dir, home, QStringLiteral("a day of photos"));
    shoot(c, phase, 0, BURST);
    const Memory before = memory_at_rest(c);
    shoot(c, phase, BURST, opt.day_photos);
    const Memory after = memory_at_rest(c);

    const std::string day = "online_day_" + std::to_string(opt.day_photos) + "_photos";
    const double rss_kib = double(after.rss_kib - before.rss_kib) / opt.day_photos;
    const double heap_bytes = double(after.heap_bytes - before.heap_bytes) / opt.day_photos;
    print(day + "_rss_mib_before", double(before.rss_kib) / 1024.0);
    print(day + "_live_heap_mib_before", double(before.heap_bytes) / (1 << 20));
    print(day + "_rss_kib_per_photo", rss_kib);
    print(day + "_rss_kib_per_photo_ratio_to_goal", rss_kib / 4.0);
    print(day + "_live_heap_bytes_per_photo", heap_bytes);
    print(day + "_live_heap_bytes_per_photo_ratio_to_goal", heap_bytes / 1500.0);

    // The first minute settles what the last run left. Whole minutes apart, both
    // samples sit at the same point of the statistics and heartbeat cycles.
    wait_minutes(1);
    const Memory idle_start = memory_at_rest(c);
    wait_minutes(opt.idle_minutes);
    const Memory idle_end = memory_at_rest(c);
    const std::string idle = "online_idle_" + std::to_string(opt.idle_minutes) + "min";
    print(idle + "_rss_growth_kib", double(idle_end.rss_kib - idle_start.rss_kib));
    print(idle + "_live_heap_growth_bytes", double(idle_end.heap_bytes - idle_start.heap_bytes));
}

void time_to_online(BenchController& c, const QString& service_dir, const QString& home, const Options& opt,
                    const QStringList& card_files)
{
    const double quiet = quiet_time(c);
    {
        OnlinePhase phase(c, service_dir, home, QStringLiteral("single photos"));
        const PhotoTimes times = single_photos(c, phase, opt.photos, quiet);
        const double median_s = median(times.latency_s);
        print("online_single_photos", double(times.latency_s.size()));
        print("online_single_photo_close_to_stored_minus_quiet_s_median", median_s);
        print("online_single_photo_close_to_stored_minus_quiet_s_max",
              *std::max_element(times.latency_s.begin(), times.latency_s.end()));
        print("online_single_photo_goal_s", 0.6);
        print("online_single_photo_median_ratio_to_goal", median_s / 0.6);
        print("online_single_photo_sync_s_before_stored_median", median(times.sync_s));
    }

    const std::string dump_name =
        "online_dump_" + std::to_string(opt.dump) + "x" + std::to_string(opt.dump_mib) + "MiB";
    double curl_s = 0;
    {
        OnlinePhase phase(c, service_dir, home, QStringLiteral("curl"));
        ::sync();
        curl_s = curl_upload_time(
            card_files, c.server_url() + QStringLiteral("/api/projects/") + phase.slug + QStringLiteral("/upload"),
            c.app_session_id().value_or(QString()));
        if (QDir(phase.project_dir).entryList(QDir::Files).size() != card_files.size())
            fail(QStringLiteral("curl did not store every file"));
    }
    print(dump_name + "_curl_one_by_one_s", curl_s);

    c.pause_override = 0;
    Dump synced;
    {
        OnlinePhase phase(c, service_dir, home, QStringLiteral("card dump"));
        synced = card_dump(c, phase, card_files);
    }
    print(dump_name + "_pause0_last_write_to_first_stored_s", synced.first_s);
    print(dump_name + "_pause0_last_write_to_last_stored_s", synced.last_s);
    print(dump_name + "_pause0_ratio_to_curl", (synced.last_s - quiet) / curl_s);
    print(dump_name + "_pause0_ratio_to_curl_goal", 1.2);
    print(dump_name + "_pause0_idle_rss_mib", synced.idle_rss_mib);
    print(dump_name + "_pause0_peak_rss_mib", synced.peak_rss_mib);
    print(dump_name + "_pause0_peak_minus_idle_rss_mib", synced.peak_rss_mib - synced.idle_rss_mib);
    print(dump_name + "_pause0_syncs", double(synced.syncs));
    print(dump_name + "_pause0_sync_s", synced.sync_s);
    print(dump_name + "_pause0_sync_share_of_last_stored_minus_quiet", synced.sync_s / (synced.last_s - quiet));

    g_skip_syncs = true;
    Dump unsynced;
    {
        OnlinePhase phase(c, service_dir, home, QStringLiteral("card dump, no syncs"));
        unsynced = card_dump(c, phase, card_files);
    }
    g_skip_syncs = false;
    print(dump_name + "_pause0_no_sync_last_write_to_first_stored_s", unsynced.first_s);
    print(dump_name + "_pause0_no_sync_last_write_to_last_stored_s", unsynced.last_s);
    print(dump_name + "_pause0_no_sync_ratio_to_curl", (unsynced.last_s - quiet) / curl_s);
    print(dump_name + "_pause0_synced_vs_no_sync_ratio", (synced.last_s - quiet) / (unsynced.last_s - quiet));

    if (opt.paced) {
        c.pause_override.reset();
        const Config run_cfg = c.next_run_cfg();
        Dump paced;
        {
            OnlinePhase phase(c, service_dir, home, QStringLiteral("card dump, paced"));
            paced = card_dump(c, phase, card_files);
        }
        print(dump_name + "_paced_pause_s", run_cfg.value("wait_between_batches", 0.0));
        print(dump_name + "_paced_batch_size", run_cfg.value("batch_size", 0.0));
        print(dump_name + "_paced_last_write_to_first_stored_s", paced.first_s);
        print(dump_name + "_paced_last_write_to_last_stored_s", paced.last_s);
        print(dump_name + "_paced_ratio_to_curl", (paced.last_s - quiet) / curl_s);
    }
}

// glibc's per-thread caches hold freed blocks that mallinfo2 counts as in use,
// and they fill up over minutes of work whatever the program keeps. The memory
// figures are taken with them off, so the live heap is what the program holds.
void without_thread_caches(char** argv)
{
    const QByteArray off = "glibc.malloc.tcache_count=0";
    const QByteArray tunables = qgetenv("GLIBC_TUNABLES");
    if (tunables.contains(off))
        return;
    qputenv("GLIBC_TUNABLES", tunables.isEmpty() ? off : tunables + ':' + off);
    ::execv("/proc/self/exe", argv);
    fail(QStringLiteral("cannot start again without the allocator's thread caches"));
}

} // namespace

int main(int argc, char** argv)
{
    on_failure("bench_time_to_online");
    const auto is_memory = [](const char* arg) { return std::strcmp(arg, "--memory") == 0; };
    if (std::any_of(argv + 1, argv + argc, is_memory))
        without_thread_caches(argv);

    QTemporaryDir home(QDir(QStringLiteral("/var/tmp")).exists() ? QStringLiteral("/var/tmp/kestrova-online-XXXXXX")
                                                                 : QDir::tempPath() + QStringLiteral("/online-XXXXXX"));
    use_home(home);
    QApplication app(argc, argv);

    Options opt;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const int value = i + 1 < args.size() ? args[i + 1].toInt() : 0;
        if (args[i] == QLatin1String("--photos"))
            opt.photos = std::max(1, value), ++i;
        else if (args[i] == QLatin1String("--dump"))
            opt.dump = std::max(1, value), ++i;
        else if (args[i] == QLatin1String("--dump-mib"))
            opt.dump_mib = std::max(1, value), ++i;
        else if (args[i] == QLatin1String("--skip-paced"))
            opt.paced = false;
        else if (args[i] == QLatin1String("--day-photos"))
            opt.day_photos = std::max(1, value), ++i;
        else if (args[i] == QLatin1String("--idle-minutes"))
            opt.idle_minutes = std::max(1, value), ++i;
        else if (args[i] == QLatin1String("--memory"))
            opt.memory = true;
    }

    // The stand-in keeps what it receives in memory: a real service is on
    // another machine, and its writes must not compete with the program's disk.
    QTemporaryDir service_dir(QDir(QStringLiteral("/dev/shm")).exists()
                                  ? QStringLiteral("/dev/shm/kestrova-online-XXXXXX")
                                  : home.path() + QStringLiteral("/service-XXXXXX"));
    QProcess service;
    const QString url = start_service(service, service_dir.path());
    if (url.isEmpty())
        fail(QStringLiteral("the stand-in service did not start"));

    // The card: what the photographer copies in, ready before anything is timed.
    const QStringList card_files =
        opt.memory ? QStringList()
                   : write_random_files(home.filePath(QStringLiteral("card")), QStringLiteral("DSC_%1.JPG"), opt.dump,
                                        qint64(opt.dump_mib) << 20);

    BenchController c;
    sign_in(c, url);
    print("online_quiet_time_s", quiet_time(c));

    if (opt.memory)
        memory_over_a_day(c, service_dir.path(), home.path(), opt);
    else
        time_to_online(c, service_dir.path(), home.path(), opt, card_files);

    service.terminate();
    service.waitForFinished(5000);
    return 0;
}
