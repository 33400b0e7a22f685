// The resizer against vipsthumbnail, side by side in one run, kind of photo by
// kind of photo: camera-like and foliage-like detail, 4:2:0 and 4:4:4,
// progressive, 12000 x 8000, Orientation 6 with XMP and IPTC (all quality 95,
// with Exif and an ICC profile).
//
// vipsthumbnail runs as its own process with its default settings (quality
// 75) and --no-rotate, so that both copies keep the stored orientation; what
// its start-up costs (time and memory) is measured on a 64 x 48 photo and
// taken off its figures. Figures per kind (median over the photos):
//   <kind>_ours_cpu_ms, _ours_wall_ms     the program's resizer, in this process
//   <kind>_vips_cpu_ms, _vips_wall_ms     vipsthumbnail, its start-up taken off
//   <kind>_cpu_ratio, _wall_ratio         ours / vips (goal: <= 0.5)
//   <kind>_ours_peak_over_idle_mib        peak resident memory of a process resizing
//                                         one photo, over its figure before (goal: <= 64)
//   <kind>_vips_peak_over_idle_mib        the same for vipsthumbnail, over its start-up run
//   <kind>_ours_bytes, _vips_bytes, _bytes_ratio    size of the copy (goal: ratio <= 1)
//   <kind>_ours_psnr_db, _vips_psnr_db    against a plain Lanczos-3 of the full decode
//                                         (goal for ours: >= 38)
// and once: vips_startup_cpu_ms, _wall_ms, _peak_mib, and same_bytes_twice.
// Usage: bench_resize [--photos N] [--edge PX] [--kinds NAME,NAME...]
//        bench_resize --resize-only EDGE PHOTO (the process whose memory is measured)
//        bench_resize --measure PROGRAM ARG... (the process that measures vipsthumbnail)

#include "bench_support.h"
#include "lanczos_reference.h"
#include "photo/photo_resize.h"
#include "photo_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h> // environ

using namespace kestrova;
using namespace kestrova::bench;
using kestrova::test::psnr;
using kestrova::test::reference_lanczos;

namespace {

const PhotoKind KINDS[] = {
    {"camera_420", 6000, 4000, Detail::Camera, false, false, 1, false},
    {"camera_444", 6000, 4000, Detail::Camera, true, false, 1, false},
    {"foliage_420", 6000, 4000, Detail::Foliage, false, false, 1, false},
    {"foliage_444", 6000, 4000, Detail::Foliage, true, false, 1, false},
    {"progressive_420", 6000, 4000, Detail::Camera, false, true, 1, false},
    {"progressive_444", 6000, 4000, Detail::Foliage, true, true, 1, false},
    {"large_12000", 12000, 8000, Detail::Camera, false, false, 1, false},
    {"turned_6_xmp_iptc", 6000, 4000, Detail::Camera, false, false, 6, true},
};

double process_cpu_ms()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct ChildFigures
{
    double cpu_ms = 0;
    double wall_ms = 0;
    double peak_mib = 0;
};

// Runs a program to its end, its output thrown away, and prints what the
// kernel counted for it: "cpu_ms wall_ms peak_kib". A process counts as its
// peak the memory of the one it was started from, so this runs in a small
// process of its own (--measure), never in the benchmark's large one.
int measure(char** argv)
{
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &files, nullptr, argv, environ) != 0)
        return 1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
    clock_gettime(CLOCK_MONOTONIC, &end);
    std::printf("%.3f %.3f %ld\n",
                (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                    (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3,
                (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6, usage.ru_maxrss);
    return 0;
}

ChildFigures run_measured(const QStringList& command)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--measure")} + command);
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        qFatal("%s failed", qPrintable(command.join(QLatin1Char(' '))));
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    ChildFigures f;
    f.cpu_ms = figures.value(0).toDouble();
    f.wall_ms = figures.value(1).toDouble();
    f.peak_mib = figures.value(2).toDouble() / 1024.0;
    return f;
}

ChildFigures vipsthumbnail(const QString& source, const QString& copy, int edge)
{
    return run_measured({QStringLiteral("vipsthumbnail"), source, QStringLiteral("--size"), QString::number(edge),
                         QStringLiteral("--no-rotate"), QStringLiteral("-o"), copy});
}

// Resizes one photo into a copy beside it and prints its resident memory
// before and at its peak, in KiB: "idle peak".
int resize_only(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int edge = std::atoi(argv[2]);
    const QString photo = QString::fromLocal8Bit(argv[3]);
    const qint64 idle = proc_status_kib("VmRSS:");
    reset_peak_rss();
    if (!resize_photo(photo, photo + QStringLiteral(".copy.jpg"), edge))
        return 1;
    std::printf("%lld %lld\n", idle, proc_status_kib("VmHWM:"));
    return 0;
}

// Peak resident memory of a fresh process resizing `photo`, over its figure before, in MiB.
double our_peak_over_idle_mib(const QString& photo, int edge)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--resize-only"), QString::number(edge), photo});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        qFatal("the resizing process failed on %s", qPrintable(photo));
    const QList<QByteArray> kib = child.readAllStandardOutput().trimmed().split(' ');
    return (kib.value(1).toDouble() - kib.value(0).toDouble()) / 1024.0;
}

double psnr_against(const QImage& source, const QString& copy, std::map<std::pair<int, int>, QImage>& references)
{
    const QImage scaled(copy);
    const auto size = std::make_pair(scaled.width(), scaled.height());
    if (!references.count(size))
        references[size] = reference_lanczos(source, size.first, size.second);
    return psnr(scaled, references[size]);
}

void write_small_photo(const QString& path)
{
    QImage tiny(64, 48, QImage::Format_RGB32);
    tiny.fill(QColor(90, 120, 60));
    QImageWriter writer(path, "jpeg");
    if (!writer.write(tiny))
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && QByteArray(argv[1]) == "--resize-only")
        return resize_only(argc, argv);
    if (argc >= 3 && QByteArray(argv[1]) == "--measure")
        return measure(argv + 2);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int photos = 1;
    int edge = 2000;
    QStringList only;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray arg(argv[i]);
        if (arg == "--photos")
            photos = std::atoi(argv[i + 1]);
        else if (arg == "--edge")
            edge = std::atoi(argv[i + 1]);
        else if (arg == "--kinds")
            only = QString::fromLocal8Bit(argv[i + 1]).split(QLatin1Char(','));
    }
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench_resize-XXXXXX"));

    // vipsthumbnail's start-up, and a first copy of ours, so neither kind pays for it.
    const QString tiny = dir.filePath(QStringLiteral("tiny.jpg"));
    write_small_photo(tiny);
    std::vector<double> startup_cpu, startup_wall, startup_peak;
    for (int i = 0; i < 5; ++i) {
        const ChildFigures f = vipsthumbnail(tiny, dir.filePath(QStringLiteral("tiny_vips.jpg")), 32);
        startup_cpu.push_back(f.cpu_ms);
        startup_wall.push_back(f.wall_ms);
        startup_peak.push_back(f.peak_mib);
    }
    const double vips_startup_cpu = median(startup_cpu);
    const double vips_startup_wall = median(startup_wall);
    const double vips_startup_peak = median(startup_peak);
    print("vips_startup_cpu_ms", vips_startup_cpu);
    print("vips_startup_wall_ms", vips_startup_wall);
    print("vips_startup_peak_mib", vips_startup_peak);
    resize_photo(tiny, dir.filePath(QStringLiteral("tiny_ours.jpg")), 32);

    bool same_twice = true;
    for (const PhotoKind& kind : KINDS) {
        const QString name = QString::fromLatin1(kind.name);
        if (!only.isEmpty() && !only.contains(name))
            continue;
        std::vector<double> ours_cpu, ours_wall, vips_cpu, vips_wall, vips_peak, ours_bytes, vips_bytes, ours_db,
            vips_db, source_bytes;
        double ours_peak = 0;
        for (int i = 0; i < photos; ++i) {
            const QString source = dir.filePath(QStringLiteral("%1_%2.jpg").arg(name).arg(i));
            source_bytes.push_back(double(write_photo(source, kind, quint32(i + 1))));
            const QString ours = dir.filePath(QStringLiteral("%1_%2_ours.jpg").arg(name).arg(i));
            const QString vips = dir.filePath(QStringLiteral("%1_%2_vips.jpg").arg(name).arg(i));

            const double cpu0 = process_cpu_ms();
            QElapsedTimer wall;
            wall.start();
            if (!resize_photo(source, ours, edge))
                qFatal("the resizer made no copy of %s", qPrintable(source));
            ours_wall.push_back(double(wall.nsecsElapsed()) / 1e6);
            ours_cpu.push_back(process_cpu_ms() - cpu0);
            ours_bytes.push_back(double(QFileInfo(ours).size()));

            const ChildFigures v = vipsthumbnail(source, vips, edge);
            vips_cpu.push_back(v.cpu_ms - vips_startup_cpu);
            vips_wall.push_back(v.wall_ms - vips_startup_wall);
            vips_peak.push_back(v.peak_mib - vips_startup_peak);
            vips_bytes.push_back(double(QFileInfo(vips).size()));

            if (i == 0) {
                ours_peak = our_peak_over_idle_mib(source, edge);
                const QString again = dir.filePath(QStringLiteral("again.jpg"));
                resize_photo(source, again, edge);
                QFile a(again), b(ours);
                same_twice = same_twice && a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) &&
                             a.readAll() == b.readAll();
            }
            std::map<std::pair<int, int>, QImage> references;
            const QImage original(source);
            ours_db.push_back(psnr_against(original, ours, references));
            vips_db.push_back(psnr_against(original, vips, references));
        }
        const std::string n = kind.name;
        print(n + "_source_mib", median(source_bytes) / 1048576.0);
        print(n + "_ours_cpu_ms", median(ours_cpu));
        print(n + "_vips_cpu_ms", median(vips_cpu));
        print(n + "_cpu_ratio", median(ours_cpu) / median(vips_cpu));
        print(n + "_ours_wall_ms", median(ours_wall));
        print(n + "_vips_wall_ms", median(vips_wall));
        print(n + "_wall_ratio", median(ours_wall) / median(vips_wall));
        print(n + "_ours_peak_over_idle_mib", ours_peak);
        print(n + "_vips_peak_over_idle_mib", median(vips_peak));
        print(n + "_ours_bytes", median(ours_bytes));
        print(n + "_vips_bytes", median(vips_bytes));
        print(n + "_bytes_ratio", median(ours_bytes) / median(vips_bytes));
        print(n + "_ours_psnr_db", median(ours_db));
        print(n + "_vips_psnr_db", median(vips_db));
    }
    print("same_bytes_twice", same_twice ? 1 : 0);
    return 0;
}
