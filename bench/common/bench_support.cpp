/*
 * Shared benchmark helpers: sorting out a median, printing flushed "name: value" lines, writing
 * seeded random files, reading the process's memory figures from /proc and glibc, and timing
 * external programs such as curl run one after another.
 */
#include "bench_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator64>

#include <algorithm>
#include <cstdio>

#include <malloc.h>

namespace kestrova::bench {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // For an even count this takes the upper of the two middle values: with 4 values it returns
    // the one at index 2.
    return values[values.size() / 2];
}

void print(const std::string& name, double value)
{
    std::printf("%s: %.3f\n", name.c_str(), value);
    // Flushed at once so the lines reach a pipe in order even if the benchmark later exits through
    // a fatal error.
    std::fflush(stdout);
}

void write_random_file(const QString& path, qint64 bytes, quint64 seed)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QRandomGenerator64 rng(seed);
    // 2^17 eight-byte words make 1 MiB, refilled from the same generator each round so a seed
    // always gives the same bytes.
    std::vector<quint64> block(1 << 17); // 1 MiB
    for (qint64 done = 0; done < bytes;) {
        rng.fillRange(block.data(), block.size());
        // The last write is cut short: 1.5 MiB gives one full 1 MiB write and then 0.5 MiB.
        const qint64 n = std::min<qint64>(bytes - done, qint64(block.size() * sizeof(quint64)));
        if (f.write(reinterpret_cast<const char*>(block.data()), n) != n)
            qFatal("cannot write %s", qPrintable(path));
        done += n;
    }
}

QStringList write_random_files(const QString& folder, const QString& name_pattern, int count, qint64 bytes)
{
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        // File 7 is named with "0007" for "%1"; seeds start at 1, so file 0 gets seed 1.
        const QString path = QDir(folder).filePath(name_pattern.arg(i, 4, 10, QLatin1Char('0')));
        write_random_file(path, bytes, quint64(i + 1));
        paths << path;
    }
    return paths;
}

qint64 proc_status_kib(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return -1;
}

bool reset_peak_rss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing "5" to clear_refs is the Linux kernel's request to reset the peak resident set size.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

qint64 live_heap_bytes()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

double run_process(const QString& program, const QStringList& args)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    // No timeout; stdout is discarded but stderr is kept for this message.
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(program), p.readAllStandardError().constData());
    return double(t.nsecsElapsed()) / 1e9;
}

double curl_upload_time(const QStringList& files, const QString& upload_url, const QString& app_session)
{
    double total = 0;
    // Each file costs a whole curl start, so process start-up is part of the total.
    for (const QString& f : files) {
        // No "Expect: 100-continue": the stand-in does not answer it, and curl
        // would then wait a second per file before sending.
        total +=
            run_process(QStringLiteral("curl"),
                        {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("-o"),
                         QStringLiteral("/dev/null"), QStringLiteral("-H"), QStringLiteral("Expect:"),
                         QStringLiteral("-H"), QStringLiteral("ngrok-skip-browser-warning: 1"), QStringLiteral("-H"),
                         QStringLiteral("x-app-session-id: ") + app_session, QStringLiteral("-F"),
                         QStringLiteral("photos=@") + f + QStringLiteral(";type=image/jpeg"), upload_url});
    }
    return total;
}

} // namespace kestrova::bench
