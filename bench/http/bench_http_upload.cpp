// Uploads a 1 GiB file to the stand-in service over loopback, and the same file
// with curl(1) to the same server in the same run.
//
// Figures:
//   upload_1gib_rss_peak_over_idle_mib  peak resident memory of the uploading
//       process during the upload minus its resident memory just before it. The
//       upload runs in a child process (this program with --upload); after a
//       warm-up request it resets its own high-water mark (/proc/self/clear_refs,
//       "5") and reads VmRSS, then uploads and reads VmHWM.
//   upload_1gib_ours_s, upload_1gib_curl_s  median wall time of the whole child
//       process (ours) and of the whole curl process, both measured from here;
//       the rounds alternate which one goes first.
//   upload_1gib_time_ratio_vs_curl  ours / curl (goal: at most 1.10).
// The server writes every upload to disk in both cases.

#include "net/http.h"
#include "net/photo_upload.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace kestrova;

namespace {

// 2^30 bytes, so the test file is exactly 1,073,741,824 bytes, which is 1024 MiB blocks from
// write_file.
constexpr qint64 FILE_SIZE = qint64(1) << 30;
// Each round runs both uploads once, so each median below is taken over three timings, and after
// sorting it is the one at index 1.
constexpr int ROUNDS = 3;

// Returns the number after "<field>:" in /proc/self/status, for example 12345 from "VmRSS:   12345
// kB", because stol skips the spaces and stops at " kB"; it returns -1 if no line starts with that
// prefix.
long status_kib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

// The service's answer names the photo as it went.
bool stored(const http::Response& response, const QString& name, const QString& path)
{
    // The expected size is read from the file on disk, so the same check serves the 4096-byte
    // warm-up and the 1 GiB upload.
    return read_upload_answer(response, name, QFileInfo(path).size()) == UploadAnswer::Stored;
}

// Child: prints "<idle KiB> <peak KiB> <method>".
int upload_child(const QString& url, const QString& file, const QString& warmup, const QString& session_id)
{
    const auto headers = upload_headers(session_id);
    // Warm-up: libraries loaded, libcurl initialised, first allocations made.
    if (!stored(upload_photo(url, headers, warmup, QStringLiteral("warmup.jpg")), QStringLiteral("warmup.jpg"), warmup))
        return 3;
    // On Linux, writing "5" to clear_refs resets VmHWM to the current resident size, so the peak
    // read later covers only the measured upload.
    bool reset = false;
    {
        std::ofstream clear("/proc/self/clear_refs");
        // If the write fails, VmHWM still holds the lifetime peak; the printed method says which
        // of the two the parent's delta is based on.
        reset = static_cast<bool>(clear << "5" << std::flush);
    }
    // Idle is read after the reset, so idle and peak share one baseline.
    const long idle = status_kib("VmRSS");
    const auto response = upload_photo(url, headers, file, QStringLiteral("bench.jpg"));
    // Peak is read right after the upload, before the answer is checked, so checking adds nothing
    // to it.
    const long peak = status_kib("VmHWM");
    if (!stored(response, QStringLiteral("bench.jpg"), file))
        return 4;
    // The parent splits this line on spaces: field 0 is idle, field 1 is peak and field 2 is the
    // method. The exit codes 3 and 4 above make run_timed treat the child as failed.
    std::printf("%ld %ld %s\n", idle, peak, reset ? "clear_refs" : "lifetime_hwm");
    return 0;
}

bool write_file(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // One 1 MiB block of seeded pseudo-random bytes is written again and again, so the content is
    // the same in every run. For the 4096-byte warm-up, the min gives a single short write.
    QByteArray block(1 << 20, Qt::Uninitialized);
    std::mt19937 random(42);
    for (char& c : block)
        c = static_cast<char>(random());
    for (qint64 written = 0; written < size; written += block.size())
        if (file.write(block.constData(), std::min<qint64>(block.size(), size - written)) < 0)
            return false;
    return file.flush();
}

// The vector is taken by value, so sorting leaves the caller's vector alone. With an even count it
// returns the upper of the two middle values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The time includes process start-up and exit. A crash, a signal or a non-zero exit gives -1 and
// prints the child's stderr.
double run_timed(const QString& program, const QStringList& arguments, QByteArray* output)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return -1;
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (output)
        *output = process.readAllStandardOutput();
    return seconds;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Child mode needs exactly the program name, --upload, the URL, the file, the warm-up file and
    // the session id. This matches ours_args below.
    if (args.size() == 6 && args[1] == QLatin1String("--upload"))
        return upload_child(args[2], args[3], args[4], args[5]);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("one-gib.bin"));
    const QString warmup = dir.filePath(QStringLiteral("warmup.bin"));
    if (!dir.isValid() || !write_file(file, FILE_SIZE) || !write_file(warmup, 4096)) {
        std::fprintf(stderr, "cannot write the test files\n");
        return 1;
    }

    QProcess service;
    // The service is given port 0, so its URL is taken from what it prints on stdout.
    service.start(QStringLiteral(KESTROVA_DEVSERVICE_EXE),
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"),
                   dir.filePath(QStringLiteral("service"))});
    QString base;
    while (base.isEmpty() && service.waitForReadyRead(30000)) {
        const auto match = QRegularExpression(QStringLiteral("on (http://\\S+)"))
                               .match(QString::fromUtf8(service.readAllStandardOutput()));
        if (match.hasMatch())
            base = match.captured(1);
    }
    if (base.isEmpty()) {
        std::fprintf(stderr, "the stand-in service did not start\n");
        return 1;
    }

    int rc = 0;
    try {
        const auto login =
            http::post_json(base.toStdString() + "/api/app-login",
                            {{"username", "demo"}, {"password", "demo"}, {"device_type", "desktop"}}, {}, 5);
        // at() throws if the login answer has no sessionId. The catch below then ends the run with
        // rc 1 and still stops the service.
        const QString session_id = QString::fromStdString(login.json().at("sessionId").get<std::string>());
        const QString url = upload_url_for(base, QStringLiteral("wedding-day-2024"), QStringLiteral("default"));

        const QStringList ours_args{QStringLiteral("--upload"), url, file, warmup, session_id};
        // --fail makes curl exit non-zero on an HTTP error, which run_timed counts as failure. -o
        // /dev/null discards the reply. The form part uses the same filename the child sends.
        const QStringList curl_args{QStringLiteral("-sS"),
                                    QStringLiteral("--fail"),
                                    QStringLiteral("-o"),
                                    QStringLiteral("/dev/null"),
                                    QStringLiteral("-H"),
                                    QStringLiteral("ngrok-skip-browser-warning: 1"),
                                    QStringLiteral("-H"),
                                    QStringLiteral("x-app-session-id: ") + session_id,
                                    QStringLiteral("-F"),
                                    QStringLiteral("photos=@") + file +
                                        QStringLiteral(";filename=bench.jpg;type=image/jpeg"),
                                    url};

        std::vector<double> ours, theirs;
        long worst_delta_kib = 0;
        QString method;
        for (int round = 0; round < ROUNDS; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                // The order alternates by round: round 0 runs ours then curl, round 1 runs curl
                // then ours, and round 2 runs ours then curl.
                const bool ours_now = (round + turn) % 2 == 0;
                QByteArray output;
                // The benchmark runs its own binary again in child mode.
                const double seconds = ours_now ? run_timed(app.applicationFilePath(), ours_args, &output)
                                                : run_timed(QStringLiteral("curl"), curl_args, nullptr);
                if (seconds < 0)
                    throw std::runtime_error("an upload failed");
                if (!ours_now) {
                    theirs.push_back(seconds);
                    continue;
                }
                ours.push_back(seconds);
                const QStringList fields = QString::fromUtf8(output).split(QLatin1Char(' '));
                // value() gives an empty string for a missing field, which parses as 0. The
                // largest peak-minus-idle over the rounds is kept.
                worst_delta_kib = std::max(worst_delta_kib, fields.value(1).toLong() - fields.value(0).toLong());
                // trimmed() drops the child's newline. The method from the last round is the one
                // printed.
                method = fields.value(2).trimmed();
            }
        }

        // The delta is converted from KiB to MiB; for example, 51200 KiB prints as 50.00.
        std::printf("upload_1gib_rss_peak_over_idle_mib: %.2f\n", worst_delta_kib / 1024.0);
        std::printf("upload_1gib_rss_method: %s\n", qPrintable(method));
        std::printf("upload_1gib_ours_s: %.3f\n", median(ours));
        std::printf("upload_1gib_curl_s: %.3f\n", median(theirs));
        // Ours is divided by curl, so 11.0 s against 10.0 s prints 1.100.
        std::printf("upload_1gib_time_ratio_vs_curl: %.3f\n", median(ours) / median(theirs));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        rc = 1;
    }

    service.terminate();
    service.waitForFinished(10000);
    return rc;
}
