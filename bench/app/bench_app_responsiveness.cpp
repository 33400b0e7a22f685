// How responsive the interface stays while the upload worker sends a folder:
// the program, signed in to the stand-in service (its own process on
// loopback), uploads 200 photos with "Upload Now" while a 1 ms timer on the
// GUI thread notes every gap between its ticks.
//
// Three rounds, each into a fresh project: 2 s idle, then the run. Figures are
// medians over the rounds:
//   gui_stall_max_ms_idle            longest gap in 2 s of the signed-in window doing nothing
//   gui_stall_max_ms_during_upload   longest gap while the worker runs (goal: under 50)
//   gui_stall_max_ms_during_upload_worst_round
//   gui_stall_p99_ms_during_upload   99th percentile of the gaps while the worker runs
//   gui_stall_ratio_upload_vs_idle   the two longest gaps side by side (noise of a busy
//                                    machine shows in both)
//   upload_now_blocking_ms           how long "Upload Now" itself holds the GUI thread
//                                    (its checks; the folder is listed and the names are
//                                    checked off the GUI thread)
//   upload_files, upload_seconds     the run: files uploaded, wall time
// The run has no pause between batches: the five seconds the upload page sets
// would only add idle time.

#include "app/app_controller.h"
#include "app_bench_support.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kestrova;
using namespace kestrova::bench;

namespace {

constexpr int FILES = 200;
constexpr int FILE_SIZE = 512 * 1024;
constexpr int ROUNDS = 3;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    BenchStage stage("bench_app_responsiveness", argc, argv);
    if (!stage.ready())
        return 1;
    const QString& url = stage.url;

    const QString folder = stage.path(QStringLiteral("photos"));
    QDir().mkpath(folder);
    QByteArray bytes(FILE_SIZE, Qt::Uninitialized);
    for (int i = 0; i < FILES; ++i) {
        for (char& byte : bytes)
            byte = char(QRandomGenerator::global()->bounded(256));
        const QString name = QStringLiteral("bench_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        if (!write_finished_photo(QDir(folder).filePath(name), bytes))
            return stage.fail("cannot write the photos");
    }

    BenchController controller;
    controller.pause_override = 0;
    if (!open_upload_page(controller, url))
        return stage.fail("the sign-in did not succeed");
    controller.main_window()->txt_folder->setText(folder);

    std::vector<double> idle_max, run_max, run_p99, blocking, seconds;
    StallMeter meter;
    for (int round = 1; round <= ROUNDS; ++round) {
        // A fresh project each round, so no run meets the duplicate dialog.
        std::optional<CreatedProject> created;
        bool answered = false;
        controller.create_project(QStringLiteral("Responsiveness %1").arg(round), QString(), false,
                                  [&](std::optional<CreatedProject> project) {
                                      created = project;
                                      answered = true;
                                  });
        run_event_loop_until([&] { return answered; });
        if (!created)
            return stage.fail("cannot create the project");

        meter.start();
        QElapsedTimer idle;
        idle.start();
        run_event_loop_until([&] { return idle.elapsed() >= 2000; });
        meter.stop();
        idle_max.push_back(meter.max());

        QElapsedTimer run_clock;
        run_clock.start();
        controller.process_once();
        blocking.push_back(double(run_clock.nsecsElapsed()) / 1e6);
        meter.start();
        run_event_loop_until([&] { return !controller.run_under_way() && !controller.preparing_run(); });
        meter.stop();
        seconds.push_back(double(run_clock.nsecsElapsed()) / 1e9);
        run_max.push_back(meter.max());
        run_p99.push_back(meter.percentile(0.99));

        int files_on_service = 0;
        QDir projects(stage.path(QStringLiteral("service/projects")));
        for (const QString& project : projects.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            files_on_service +=
                QDir(projects.filePath(project)).entryList({QStringLiteral("bench_*")}, QDir::Files).size();
        if (files_on_service < FILES * round)
            return stage.fail("not every photo reached the service");
    }

    std::printf("rounds: %d\n", ROUNDS);
    std::printf("upload_files: %d\n", FILES);
    std::printf("upload_seconds: %.2f\n", median(seconds));
    std::printf("upload_now_blocking_ms: %.1f\n", median(blocking));
    std::printf("gui_stall_max_ms_idle: %.1f\n", median(idle_max));
    std::printf("gui_stall_max_ms_during_upload: %.1f\n", median(run_max));
    std::printf("gui_stall_max_ms_during_upload_worst_round: %.1f\n",
                *std::max_element(run_max.begin(), run_max.end()));
    std::printf("gui_stall_p99_ms_during_upload: %.2f\n", median(run_p99));
    std::printf("gui_stall_ratio_upload_vs_idle: %.2f\n", median(run_max) / std::max(0.001, median(idle_max)));
    std::fflush(stdout);

    return 0;
}
