// Two camera bodies sending 8 MB photos to the camera receiver over loopback,
// as real FTP clients (bench/camera/camera_body.py, on Python's ftplib).
//
// Paced run: each body sends N photos (500 by default) at a shooting pace, 10
// a second for 3 s and then one every 2 s (--pace compressed: every 0.25 s),
// both numbering from IMG_0001.JPG, so the same names arrive together. Every
// photo_received is checked against what its body sent; printed: lost,
// replaced and cut photos (each must be 0), how many names were kept apart
// with "-2", and the time from a photo's last byte leaving its body to
// photo_received on the benchmark's main thread (p50, p95).
//
// Throughput run: both bodies send as fast as they can, to the receiver and
// to pyftpdlib (tests/ftp/ftp_server.py) receiving the same photos, runs
// alternating, 7 of each; printed: each one's MB/s (median) and their ratio
// (goal >= 0.9).
// Both write to /dev/shm when there is one, so neither waits for a disk (the
// receiver's flush to the disk costs nothing there).
//
// --quick: 40 photos a body at the compressed pace, 30 a body for throughput.

#include "bench_support.h"
#include "camera/camera_receiver.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator64>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

using namespace kestrova;

namespace {

constexpr qint64 PHOTO_BYTES = 8 * 1000 * 1000;
constexpr int BODIES = 2;
const char USER[] = "camera";
const char PASSWORD[] = "bench-pass-42";

[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "bench_camera_ftp: %s\n", qPrintable(what));
    std::exit(1);
}

double now_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString source_file(const char* relative)
{
    return QStringLiteral(KESTROVA_SOURCE_DIR "/") + QLatin1String(relative);
}

// The scan data every photo carries: random, with no 0xFF byte (a marker).
QByteArray make_block(qint64 bytes)
{
    QByteArray block(int(bytes), Qt::Uninitialized);
    QRandomGenerator64 random(42);
    random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    for (char& c : block) {
        if (uchar(c) == 0xff)
            c = char(0xfe);
    }
    return block;
}

// Which body sent a received photo and which photo it is, when the file is
// exactly what that body sent.
struct Identity
{
    int body = 0;
    int photo = 0;
    bool whole = false;
};

Identity inspect(const QString& path, const QByteArray& block)
{
    Identity id;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return id;
    const QByteArray bytes = f.readAll();
    static const QRegularExpression comment(QStringLiteral("kestrova-bench body=(\\d+) photo=(\\d+) "));
    // Its length bytes hold a NUL: the text is taken by size, not to the first NUL.
    const QRegularExpressionMatch m = comment.match(QString::fromLatin1(bytes.constData(), std::min(64, bytes.size())));
    if (!m.hasMatch())
        return id;
    id.body = m.captured(1).toInt();
    id.photo = m.captured(2).toInt();
    const int head = 2 + 4 + m.capturedLength(0) + 10;
    id.whole = bytes.size() == head + block.size() + 2 && bytes.startsWith("\xff\xd8") && bytes.endsWith("\xff\xd9") &&
               std::memcmp(bytes.constData() + head, block.constData(), size_t(block.size())) == 0;
    return id;
}

// What one body said it did.
struct BodyRun
{
    double begin = 0;
    double end = 0;
    std::map<int, double> sent;
    std::map<int, int> replies;
};

BodyRun parse(const QByteArray& out)
{
    BodyRun run;
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(' ');
        if (f.size() == 2 && f[0] == "BEGIN")
            run.begin = f[1].toDouble();
        else if (f.size() == 2 && f[0] == "END")
            run.end = f[1].toDouble();
        else if (f.size() == 3 && f[0] == "SENT")
            run.sent[f[1].toInt()] = f[2].toDouble();
        else if (f.size() == 3 && f[0] == "REPLY")
            run.replies[f[1].toInt()] = f[2].toInt();
    }
    return run;
}

class Bodies
{
public:
    // Starts every body against `port`; `name` is the remote name pattern.
    Bodies(int port, int count, const QString& block, const QString& pace, const QString& name)
    {
        for (int body = 1; body <= BODIES; ++body) {
            auto process = std::make_unique<QProcess>();
            process->setProcessChannelMode(QProcess::SeparateChannels);
            process->start(QStringLiteral("/usr/bin/python3"),
                           {source_file("bench/camera/camera_body.py"), QStringLiteral("--port"), QString::number(port),
                            QStringLiteral("--user"), QString::fromLatin1(USER), QStringLiteral("--password"),
                            QString::fromLatin1(PASSWORD), QStringLiteral("--body"), QString::number(body),
                            QStringLiteral("--count"), QString::number(count), QStringLiteral("--block"), block,
                            QStringLiteral("--pace"), pace, QStringLiteral("--name"),
                            QString(name).replace(QStringLiteral("{body}"), QString::number(body))});
            _processes.push_back(std::move(process));
        }
    }

    // Runs the event loop until every body has ended; their reports, in body order.
    std::vector<BodyRun> wait()
    {
        QEventLoop loop;
        const auto done = [this] {
            return std::all_of(_processes.begin(), _processes.end(),
                               [](const auto& p) { return p->state() == QProcess::NotRunning; });
        };
        for (const auto& p : _processes)
            QObject::connect(p.get(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, [&] {
                if (done())
                    loop.quit();
            });
        if (!done())
            loop.exec();
        std::vector<BodyRun> runs;
        for (const auto& p : _processes) {
            if (p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0)
                fail(QStringLiteral("a body failed: ") + QString::fromUtf8(p->readAllStandardError()));
            runs.push_back(parse(p->readAllStandardOutput()));
        }
        return runs;
    }

private:
    std::vector<std::unique_ptr<QProcess>> _processes;
};

int free_port_range(int size)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            continue;
        const int first = probe.serverPort();
        probe.close();
        if (first + size <= 65535)
            return first;
    }
    fail(QStringLiteral("no free ports"));
}

// Removes what a run left; hidden entries (the receiver's own) stay.
void empty_folder(const QString& folder)
{
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        QFile::remove(folder + QLatin1Char('/') + name);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Megabytes a second of a flat-out run: every body's bytes over the span from
// the first body's start to the last body's end.
double throughput(const std::vector<BodyRun>& runs, qint64 photo_bytes)
{
    double begin = runs.front().begin, end = runs.front().end;
    qint64 bytes = 0;
    for (const BodyRun& run : runs) {
        begin = std::min(begin, run.begin);
        end = std::max(end, run.end);
        for (const auto& reply : run.replies) {
            if (reply.second != 226)
                fail(QStringLiteral("a flat-out photo was refused: %1").arg(reply.second));
            bytes += photo_bytes;
        }
    }
    return double(bytes) / 1e6 / (end - begin);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int photos = 500;
    int flat_photos = 60;
    int runs = 7;
    QString pace = QStringLiteral("burst");
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--quick")) {
            photos = 40;
            flat_photos = 30;
            pace = QStringLiteral("compressed");
        } else if (args[i] == QLatin1String("--photos") && i + 1 < args.size()) {
            photos = args[++i].toInt();
        } else if (args[i] == QLatin1String("--pace") && i + 1 < args.size()) {
            pace = args[++i];
        } else {
            fail(QStringLiteral("usage: bench_camera_ftp [--quick] [--photos N] [--pace burst|compressed]"));
        }
    }

    QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                          ? QStringLiteral("/dev/shm/bench_camera-XXXXXX")
                          : QDir::tempPath() + QStringLiteral("/bench_camera-XXXXXX"));
    if (!dir.isValid())
        fail(QStringLiteral("no temporary folder"));
    const QByteArray block = make_block(PHOTO_BYTES - 64);
    const QString block_path = dir.filePath(QStringLiteral("block.bin"));
    {
        QFile f(block_path);
        if (!f.open(QIODevice::WriteOnly) || f.write(block) != block.size())
            fail(QStringLiteral("cannot write the block"));
    }
    // The header naming body and photo takes about what the block leaves out.
    const qint64 photo_bytes = PHOTO_BYTES;

    // --- the receiver
    const QString received = dir.filePath(QStringLiteral("received"));
    QDir().mkpath(received);
    CameraReceiver receiver;
    CameraSettings settings;
    settings.folder = received;
    settings.port = 0;
    settings.user = QString::fromLatin1(USER);
    settings.password = QString::fromLatin1(PASSWORD);
    settings.passive_first = quint16(free_port_range(20));
    settings.passive_last = quint16(settings.passive_first + 19);
    receiver.set_settings(settings);
    QObject::connect(&receiver, &CameraReceiver::problem,
                     [](const QString& text) { std::fprintf(stderr, "receiver: %s\n", qUtf8Printable(text)); });
    if (!receiver.start())
        fail(QStringLiteral("the receiver did not start"));
    const QString root = QFileInfo(received).canonicalFilePath();

    // --- paced run
    struct Arrival
    {
        double at = 0;
        QString path;
    };
    std::map<std::pair<int, int>, Arrival> arrivals; // (body, photo)
    QHash<QString, int> present;                     // path → photo, until both bodies' copies are in
    std::map<int, int> arrived_of_photo;
    int replaced = 0, broken = 0, numbered = 0, reports = 0;
    auto on_received = QObject::connect(&receiver, &CameraReceiver::photo_received, [&](const QString& path) {
        const double at = now_seconds();
        ++reports;
        if (present.contains(path))
            ++replaced;
        const Identity id = inspect(path, block);
        if (!id.whole) {
            ++broken;
            return;
        }
        if (QFileInfo(path).fileName().contains(QLatin1Char('-')))
            ++numbered;
        arrivals[{id.body, id.photo}] = Arrival{at, path};
        present.insert(path, id.photo);
        // Both bodies' photo of this number is in: make room in memory.
        if (++arrived_of_photo[id.photo] == BODIES) {
            for (int body = 1; body <= BODIES; ++body) {
                const QString kept = arrivals[{body, id.photo}].path;
                present.remove(kept);
                QFile::remove(kept);
            }
        }
    });
    std::fprintf(stderr, "bench_camera_ftp: %d bodies, %d photos each, %s pace\n", BODIES, photos, qPrintable(pace));
    const std::vector<BodyRun> paced =
        Bodies(receiver.port(), photos, block_path, pace, QStringLiteral("IMG_%04d.JPG")).wait();
    // Every photo_received was sent before its 226; what has not reached this thread yet is on its way.
    QElapsedTimer grace;
    grace.start();
    while (reports < BODIES * photos && grace.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QObject::disconnect(on_received);

    int refused = 0;
    std::vector<double> latencies;
    for (int body = 1; body <= BODIES; ++body) {
        const BodyRun& run = paced[size_t(body - 1)];
        for (const auto& reply : run.replies)
            refused += reply.second != 226;
        for (const auto& sent : run.sent) {
            const auto it = arrivals.find({body, sent.first});
            if (it != arrivals.end())
                latencies.push_back((it->second.at - sent.second) * 1000);
        }
    }
    int left_over = 0;
    for (QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++left_over;
    const int lost = BODIES * photos - int(arrivals.size());

    bench::print("camera_photos_sent", BODIES * photos);
    bench::print("camera_lost", lost);
    bench::print("camera_replaced", replaced);
    bench::print("camera_cut", broken + refused + left_over);
    bench::print("camera_same_name_kept_apart", numbered);
    bench::print("camera_received_latency_p50_ms", percentile(latencies, 0.50));
    bench::print("camera_received_latency_p95_ms", percentile(latencies, 0.95));

    // --- throughput, beside pyftpdlib
    const QString py_root = dir.filePath(QStringLiteral("pyftpdlib"));
    QDir().mkpath(py_root);
    QProcess server;
    server.start(QStringLiteral("/usr/bin/python3"),
                 {source_file("tests/ftp/ftp_server.py"), QStringLiteral("--root"), py_root, QStringLiteral("--events"),
                  QStringLiteral("/dev/null"), QStringLiteral("--user"), QString::fromLatin1(USER),
                  QStringLiteral("--password"), QString::fromLatin1(PASSWORD),
                  // fail() exits without running destructors: the server must not outlive it
                  QStringLiteral("--exit-with-stdin")});
    if (!server.waitForReadyRead(15000))
        fail(QStringLiteral("pyftpdlib did not start: ") + QString::fromUtf8(server.readAllStandardError()));
    const QByteArray line = server.readLine();
    const int py_port = line.startsWith("PORT ") ? line.mid(5).trimmed().toInt() : 0;
    if (py_port <= 0)
        fail(QStringLiteral("pyftpdlib did not say its port"));

    const QString flat_name = QStringLiteral("B{body}_%04d.JPG");
    std::vector<double> ours, theirs;
    for (int run = 0; run < runs; ++run) {
        empty_folder(py_root);
        theirs.push_back(throughput(Bodies(py_port, flat_photos, block_path, QStringLiteral("flat"), flat_name).wait(),
                                    photo_bytes));
        empty_folder(received);
        ours.push_back(throughput(
            Bodies(receiver.port(), flat_photos, block_path, QStringLiteral("flat"), flat_name).wait(), photo_bytes));
    }
    QCoreApplication::processEvents();
    receiver.stop();
    server.kill();
    server.waitForFinished(5000);

    bench::print("camera_receiver_mb_per_s", bench::median(ours));
    bench::print("pyftpdlib_mb_per_s", bench::median(theirs));
    bench::print("camera_receiver_vs_pyftpdlib_throughput_ratio", bench::median(ours) / bench::median(theirs));
    return 0;
}
