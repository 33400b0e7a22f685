// Upload run worker against the local stand-in over loopback, side by side with
// the plain tools doing the same work in the same run:
//   run ratio      = worker run time / (openssl dgst -sha256 over the files
//                    + curl -F sending them one by one to the same server)
//   hashing ratio  = registration hashing throughput / openssl dgst -sha256
//   peak RSS       = peak resident memory during the big-file run minus idle,
//                    in a fresh process of its own
// Usage: bench_pipeline [--files N] [--file-mib M] [--big-mib G] [--reps R]

#include "bench_support.h"
#include "devservice.h"
#include "net/http.h"
#include "run/processor.h"
#include "store/manifest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator64>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kestrova;
using namespace kestrova::bench;

namespace {

struct Options
{
    int files = 200;
    int file_mib = 2;
    int big_mib = 1024;
    int reps = 5;
};

double openssl_time(const QStringList& files)
{
    return run_process(QStringLiteral("openssl"),
                       QStringList{QStringLiteral("dgst"), QStringLiteral("-sha256")} + files);
}

double our_hash_time(const QStringList& files)
{
    QElapsedTimer t;
    t.start();
    for (const QString& f : files)
        Manifest::sha256_file(f);
    return t.nsecsElapsed() / 1e9;
}

struct WorkerRun
{
    double total_s = 0;
    double registration_s = 0; // start to the first file's turn: housekeeping + registration
    int uploaded = 0;
    int failed = 0;
};

WorkerRun run_worker(const QString& server_url, const QString& app_session, const QStringList& files)
{
    QFile::remove(QDir::homePath() + QStringLiteral("/LumivueUploader/sessions/bench/manifest.db"));
    Config cfg;
    cfg["session_id"] = "bench";
    cfg["server_url"] = server_url.toStdString();
    cfg["app_session_id"] = app_session.toStdString();
    cfg["ftp_project_slug"] = "bench";
    cfg["batch_size"] = 5;
    cfg["wait_between_batches"] = 0;

    ProcessorThread worker(cfg, files);
    QElapsedTimer t;
    std::atomic<qint64> first_file_ns{-1};
    QVariantMap last;
    QObject::connect(
        &worker, &ProcessorThread::sig_file, &worker,
        [&](const QString&) {
            qint64 none = -1;
            first_file_ns.compare_exchange_strong(none, t.nsecsElapsed());
        },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &ProcessorThread::sig_counters, &worker, [&](const QVariantMap& c) { last = c; },
        Qt::DirectConnection);
    t.start();
    worker.start();
    worker.wait();
    WorkerRun r;
    r.total_s = t.nsecsElapsed() / 1e9;
    r.registration_s = first_file_ns / 1e9;
    r.uploaded = last.value(QStringLiteral("uploaded")).toInt();
    r.failed = last.value(QStringLiteral("failed")).toInt();
    return r;
}

// Peak resident memory of a run minus the idle figure, in KiB, measured in a
// fresh process: memory that this process kept from earlier runs would hide
// what a run needs.
qint64 rss_run(const QString& server_url, const QString& app_session, const QStringList& files)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                QStringList{QStringLiteral("--rss-run"), server_url, app_session} + files);
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        qFatal("the memory run failed: %s", child.readAllStandardError().constData());
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    return figures.value(1).toLongLong() - figures.value(0).toLongLong();
}

int rss_child(const QStringList& args)
{
    const QStringList files = args.mid(4);
    const qint64 idle_kib = proc_status_kib("VmRSS:");
    const WorkerRun run = run_worker(args[2], args[3], files);
    const qint64 peak_kib = proc_status_kib("VmHWM:");
    if (run.uploaded != files.size())
        return 1;
    std::printf("%lld %lld\n", idle_kib, peak_kib);
    return 0;
}

void measure(const std::string& name, const QStringList& files, const QString& server_url, const QString& app_session,
             int reps, bool peak_rss)
{
    const QString url = server_url + QStringLiteral("/api/projects/bench/upload");
    openssl_time(files); // warm the page cache for everyone
    std::vector<double> worker_s, baseline_s, registration_s, openssl_s, hash_s, rss_mib;
    for (int i = 0; i < reps; ++i) {
        // The stand-in writes every upload to disk: start each timed part with
        // nothing left to write back from the one before, so neither side pays
        // for the other's uploads.
        ::sync();
        const double ssl = openssl_time(files);
        ::sync();
        const double curl = curl_upload_time(files, url, app_session);
        openssl_s.push_back(ssl);
        baseline_s.push_back(ssl + curl);
        hash_s.push_back(our_hash_time(files));

        ::sync();
        const WorkerRun run = run_worker(server_url, app_session, files);
        if (run.uploaded != files.size() || run.failed != 0)
            qFatal("the worker sent %d of %d files (%d failed)", run.uploaded, int(files.size()), run.failed);
        worker_s.push_back(run.total_s);
        registration_s.push_back(run.registration_s);
        if (peak_rss)
            rss_mib.push_back(rss_run(server_url, app_session, files) / 1024.0);
    }
    print(name + "_worker_run_s", median(worker_s));
    print(name + "_openssl_plus_curl_s", median(baseline_s));
    print(name + "_run_ratio", median(worker_s) / median(baseline_s));
    print(name + "_openssl_dgst_s", median(openssl_s));
    print(name + "_sha256_file_s", median(hash_s));
    print(name + "_hash_throughput_ratio", median(openssl_s) / median(hash_s));
    print(name + "_registration_s", median(registration_s));
    print(name + "_registration_throughput_ratio", median(openssl_s) / median(registration_s));
    if (peak_rss)
        print(name + "_peak_rss_minus_idle_mib", *std::max_element(rss_mib.begin(), rss_mib.end()));
}

// The stand-in service in a process of its own, so its memory and CPU are not
// the worker's. Prints its port, then serves until its standard input closes.
int serve(const QString& data_dir)
{
    devservice::Options options;
    options.data_dir = data_dir;
    options.seed_demo = false;
    devservice::DevService svc(options);
    svc.add_user("bench", "bench");
    svc.add_project("bench", "Bench", "bench");
    svc.start();
    std::printf("%d\n", svc.port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    svc.stop();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--serve"))
        return serve(args[2]);
    if (args.size() >= 5 && args[1] == QLatin1String("--rss-run"))
        return rss_child(args);

    Options opt;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const int value = args[i + 1].toInt();
        if (args[i] == QLatin1String("--files"))
            opt.files = value;
        else if (args[i] == QLatin1String("--file-mib"))
            opt.file_mib = value;
        else if (args[i] == QLatin1String("--big-mib"))
            opt.big_mib = value;
        else if (args[i] == QLatin1String("--reps"))
            opt.reps = std::max(1, value);
    }

    QTemporaryDir work;
    qputenv("HOME", work.path().toUtf8());
    const QString big_dir = work.path() + QStringLiteral("/big");
    QDir().mkpath(big_dir);

    const QStringList small_files = write_random_files(
        work.path() + QStringLiteral("/photos"), QStringLiteral("IMG_%1.jpg"), opt.files, qint64(opt.file_mib) << 20);
    const QString big = big_dir + QStringLiteral("/BIG.jpg");
    write_random_file(big, qint64(opt.big_mib) << 20, 424242);

    // The stand-in keeps what it receives in memory where it can: a real service
    // is on another machine, and its disk writes here would stall the manifest's
    // commits (and nothing of curl's) behind gigabytes of write-back.
    QTemporaryDir service_dir(QDir(QStringLiteral("/dev/shm")).exists()
                                  ? QStringLiteral("/dev/shm/kestrova-bench-XXXXXX")
                                  : work.path() + QStringLiteral("/service-XXXXXX"));
    QProcess server;
    server.start(app.applicationFilePath(), {QStringLiteral("--serve"), service_dir.path()});
    if (!server.waitForReadyRead(30000))
        qFatal("the stand-in did not start");
    const int port = server.readLine().trimmed().toInt();
    const QString server_url = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const auto login = http::post_json(server_url.toStdString() + "/api/app-login",
                                       {{"username", "bench"}, {"password", "bench"}}, {}, 10);
    const QString app_session = QString::fromStdString(login.json().at("sessionId").get<std::string>());

    const std::string small_name = "pipeline_" + std::to_string(opt.files) + "x" + std::to_string(opt.file_mib) + "MiB";
    measure(small_name, small_files, server_url, app_session, opt.reps, false);
    measure("pipeline_1x" + std::to_string(opt.big_mib) + "MiB", {big}, server_url, app_session, opt.reps, true);

    server.closeWriteChannel();
    server.waitForFinished(10000);
    return 0;
}
