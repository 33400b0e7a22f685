// The resizer against vipsthumbnail, side by side in one run, on the same
// generated 6000 x 4000 camera JPEGs (Exif, an ICC profile, quality 95).
//
// Figures, per photo (median over the photos):
//   resize_<edge>_ours_cpu_ms, _wall_ms        the program's resizer, in this process
//   resize_<edge>_vips_cpu_ms, _wall_ms        vipsthumbnail -s <edge> (Q=90), its own process
//   resize_<edge>_cpu_ratio_to_vips            ours / vipsthumbnail, CPU time (goal: <= 0.5)
//   resize_<edge>_ours_bytes, _vips_bytes      size of the copy
//   resize_<edge>_ours_psnr_db, _vips_psnr_db  against a plain Lanczos-3 of the full decode
//                                              (goal for ours: >= 38)
//   resize_<edge>_ours_peak_rss_over_idle_mib  peak resident memory of a process that
//                                              resizes the photos, over its figure before (goal: <= 64)
//   resize_<edge>_ours_peak_rss_mib, _vips_peak_rss_mib  peak resident memory of that
//                                              process and of vipsthumbnail, whole
//   resize_<edge>_same_bytes_twice             1 when resizing a photo again gives the same bytes
// Usage: bench_resize [--photos N] [--edge PX]
//        bench_resize --resize-only EDGE PHOTO... (the process whose memory is measured)

#include "bench_support.h"
#include "lanczos_reference.h"
#include "photo/photo_resize.h"
#include "photo_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <sys/resource.h>
#include <sys/time.h>

using namespace kestrova;
using namespace kestrova::bench;
using kestrova::test::psnr;
using kestrova::test::reference_lanczos;

namespace {

double process_cpu_ms()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double children_cpu_ms()
{
    rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double children_peak_rss_mib()
{
    rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Resizes the photos into copies beside them and prints its resident memory
// before and at its peak, in KiB: "idle peak".
int resize_only(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int edge = std::atoi(argv[2]);
    const qint64 idle = proc_status_kib("VmRSS:");
    reset_peak_rss();
    for (int i = 3; i < argc; ++i) {
        const QString photo = QString::fromLocal8Bit(argv[i]);
        if (!resize_photo(photo, photo + QStringLiteral(".copy.jpg"), edge))
            return 1;
    }
    std::printf("%lld %lld\n", idle, proc_status_kib("VmHWM:"));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && QByteArray(argv[1]) == "--resize-only")
        return resize_only(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int photos = 5;
    int edge = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray arg(argv[i]);
        if (arg == "--photos")
            photos = std::atoi(argv[i + 1]);
        else if (arg == "--edge")
            edge = std::atoi(argv[i + 1]);
    }

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench_resize-XXXXXX"));
    QStringList sources;
    double source_bytes = 0;
    for (int i = 0; i < photos; ++i) {
        sources << dir.filePath(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
        source_bytes += double(write_camera_jpeg(sources.last(), 6000, 4000, quint32(i + 1)));
    }
    print("resize_source_mib_mean", source_bytes / photos / 1048576.0);

    std::vector<double> ours_cpu, ours_wall, vips_cpu, vips_wall, ours_bytes, vips_bytes, ours_psnr, vips_psnr;
    const QString p = QString::number(edge);
    for (int i = 0; i < photos; ++i) {
        const QString copy = dir.filePath(QStringLiteral("ours_%1.jpg").arg(i));
        const double cpu0 = process_cpu_ms();
        QElapsedTimer wall;
        wall.start();
        if (!resize_photo(sources[i], copy, edge))
            qFatal("the resizer made no copy of %s", qPrintable(sources[i]));
        ours_wall.push_back(double(wall.nsecsElapsed()) / 1e6);
        ours_cpu.push_back(process_cpu_ms() - cpu0);
        ours_bytes.push_back(double(QFileInfo(copy).size()));
    }
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--resize-only"), p} + sources);
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        qFatal("the resizing process failed");
    const QList<QByteArray> kib = child.readAllStandardOutput().trimmed().split(' ');
    const double idle_mib = kib.value(0).toDouble() / 1024.0;
    const double peak_mib = kib.value(1).toDouble() / 1024.0;
    for (int i = 0; i < photos; ++i) {
        const QString out = dir.filePath(QStringLiteral("vips_%1.jpg").arg(i));
        const double cpu0 = children_cpu_ms();
        const double seconds =
            run_process(QStringLiteral("vipsthumbnail"),
                        {QStringLiteral("-s"), p, QStringLiteral("-o"), out + QStringLiteral("[Q=90]"), sources[i]});
        vips_wall.push_back(seconds * 1e3);
        vips_cpu.push_back(children_cpu_ms() - cpu0);
        vips_bytes.push_back(double(QFileInfo(out).size()));
    }
    const double vips_peak = children_peak_rss_mib();

    for (int i = 0; i < photos; ++i) {
        const QImage ours(dir.filePath(QStringLiteral("ours_%1.jpg").arg(i)));
        const QImage reference = reference_lanczos(QImage(sources[i]), ours.width(), ours.height());
        ours_psnr.push_back(psnr(ours, reference));
        vips_psnr.push_back(psnr(QImage(dir.filePath(QStringLiteral("vips_%1.jpg").arg(i))), reference));
    }
    const QString again = dir.filePath(QStringLiteral("again.jpg"));
    resize_photo(sources[0], again, edge);
    QFile a(again), b(dir.filePath(QStringLiteral("ours_0.jpg")));
    const bool same = a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && a.readAll() == b.readAll();

    const std::string n = "resize_" + std::to_string(edge) + "_";
    print(n + "ours_cpu_ms", median(ours_cpu));
    print(n + "ours_wall_ms", median(ours_wall));
    print(n + "vips_cpu_ms", median(vips_cpu));
    print(n + "vips_wall_ms", median(vips_wall));
    print(n + "cpu_ratio_to_vips", median(ours_cpu) / median(vips_cpu));
    print(n + "ours_bytes", median(ours_bytes));
    print(n + "vips_bytes", median(vips_bytes));
    print(n + "ours_psnr_db", median(ours_psnr));
    print(n + "vips_psnr_db", median(vips_psnr));
    print(n + "ours_psnr_db_min", *std::min_element(ours_psnr.begin(), ours_psnr.end()));
    print(n + "ours_peak_rss_over_idle_mib", peak_mib - idle_mib);
    print(n + "ours_peak_rss_mib", peak_mib);
    print(n + "vips_peak_rss_mib", vips_peak);
    print(n + "same_bytes_twice", same ? 1 : 0);
    return 0;
}
