// FTP upload figures over loopback, against the pyftpdlib server the tests
// use: the time FTPClient needs to send a 256 MiB file divided by the time
// `curl -T` needs for the same file to the same server in the same run, and
// the peak memory of an upload of 16 MiB against one of 256 MiB (blocks are
// streamed, so it must not grow with the file). Prints "name: value" lines.

#include "net/ftp/ftp_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

using namespace kestrova;
using Clock = std::chrono::steady_clock;

namespace {

constexpr qint64 MIB = 1 << 20;
constexpr int RUNS = 3;
const char USER[] = "kestrova";
const char PASSWORD[] = "secret";

[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "bench_ftp: %s\n", qPrintable(what));
    std::exit(1);
}

void write_file(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write ") + path);
    QByteArray block(int(MIB), Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 131 + i / 4099) & 0xff);
    for (qint64 done = 0; done < size; done += MIB)
        f.write(block);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F> double seconds_of(F f)
{
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One complete upload as the worker does it: connect, log in, send, check, quit.
int upload_once(int port, const QString& local, const QString& remote)
{
    FTPClient client(QStringLiteral("127.0.0.1"), port, QString::fromLatin1(USER), QString::fromLatin1(PASSWORD));
    try {
        client.upload_file(local, remote);
        client.disconnect();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_ftp: upload failed: %s\n", e.what());
        return 1;
    }
}

void run_curl(int port, const QString& local, const QString& remote)
{
    const QString url = QStringLiteral("ftp://%1:%2@127.0.0.1:%3/%4")
                            .arg(QString::fromLatin1(USER), QString::fromLatin1(PASSWORD))
                            .arg(port)
                            .arg(remote);
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-T"), local, url});
    if (!curl.waitForFinished(300000) || curl.exitCode() != 0)
        fail(QStringLiteral("curl failed: ") + QString::fromUtf8(curl.readAllStandardError()));
}

// Peak resident set of this program uploading `local` in a process of its own, in KiB.
long child_peak_rss_kib(int port, const QString& local)
{
    const QByteArray port_text = QByteArray::number(port);
    const QByteArray local_path = QFile::encodeName(local);
    const char* args[] = {"/proc/self/exe",       "--upload-once", port_text.constData(),
                          local_path.constData(), "rss.bin",       nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, const_cast<char**>(args), environ) != 0)
        fail(QStringLiteral("cannot start the upload process"));
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(QStringLiteral("the upload process failed"));
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--upload-once") == 0)
        return upload_once(std::atoi(argv[2]), QFile::decodeName(argv[3]), QString::fromUtf8(argv[4]));

    QCoreApplication app(argc, argv);
    // tmpfs when there is one, so that neither side waits for a disk.
    QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                          ? QStringLiteral("/dev/shm/bench_ftp-XXXXXX")
                          : QDir::tempPath() + QStringLiteral("/bench_ftp-XXXXXX"));
    if (!dir.isValid())
        fail(QStringLiteral("no temporary folder"));
    const QString root = dir.path() + QStringLiteral("/root");
    QDir().mkpath(root);
    const QString big = dir.path() + QStringLiteral("/big.bin");
    const QString small = dir.path() + QStringLiteral("/small.bin");
    write_file(big, 256 * MIB);
    write_file(small, 16 * MIB);

    QProcess server;
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(KESTROVA_SOURCE_DIR "/tests/ftp/ftp_server.py"), QStringLiteral("--root"), root,
                  QStringLiteral("--events"), QStringLiteral("/dev/null"), QStringLiteral("--user"),
                  QString::fromLatin1(USER), QStringLiteral("--password"), QString::fromLatin1(PASSWORD),
                  // fail() exits without main's destructors: the server must not outlive it
                  QStringLiteral("--exit-with-stdin")});
    if (!server.waitForReadyRead(15000))
        fail(QStringLiteral("the FTP server did not start: ") + QString::fromUtf8(server.readAllStandardError()));
    const QByteArray line = server.readLine();
    const int port = line.startsWith("PORT ") ? line.mid(5).trimmed().toInt() : 0;
    if (port <= 0)
        fail(QStringLiteral("the FTP server did not say its port"));

    // Warm both paths once (page cache, server's file), then alternate.
    run_curl(port, big, QStringLiteral("curl.bin"));
    if (upload_once(port, big, QStringLiteral("ours.bin")) != 0)
        fail(QStringLiteral("upload failed"));
    std::vector<double> ours, curl;
    for (int i = 0; i < RUNS; ++i) {
        curl.push_back(seconds_of([&] { run_curl(port, big, QStringLiteral("curl.bin")); }));
        ours.push_back(seconds_of([&] {
            if (upload_once(port, big, QStringLiteral("ours.bin")) != 0)
                fail(QStringLiteral("upload failed"));
        }));
    }
    if (QFileInfo(root + QStringLiteral("/ours.bin")).size() != 256 * MIB)
        fail(QStringLiteral("the server did not receive the whole file"));

    const long rss_small = child_peak_rss_kib(port, small);
    const long rss_big = child_peak_rss_kib(port, big);

    server.kill();
    server.waitForFinished(5000);

    const double t_ours = median(ours);
    const double t_curl = median(curl);
    std::printf("ftp_upload_256mib_seconds: %.3f\n", t_ours);
    std::printf("curl_upload_256mib_seconds: %.3f\n", t_curl);
    std::printf("ftp_vs_curl_time_ratio: %.3f\n", t_ours / t_curl);
    std::printf("ftp_upload_peak_rss_16mib_kib: %ld\n", rss_small);
    std::printf("ftp_upload_peak_rss_256mib_kib: %ld\n", rss_big);
    std::printf("ftp_upload_peak_rss_256_vs_16_ratio: %.3f\n", double(rss_big) / double(rss_small));
    return 0;
}
