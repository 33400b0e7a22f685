// What one finished photo costs the GUI thread in a small run and in a card
// dump: the program, signed in to the stand-in service (its own process on
// loopback), sends a folder of 300 photos with "Upload Now", then one of 3,000,
// each to a fresh project. All the photos of a run are taken for sending when
// it starts, so in the second run every report comes with thousands of photos
// of the session still waiting.
//
// The GUI thread's CPU time is read at every photo's report; the figure is the
// time between the first and the last report of a run, per photo:
//   gui_cpu_us_per_photo_at_300     a run of 300 photos
//   gui_cpu_us_per_photo_at_3000    a run of 3,000 photos
//   gui_cpu_ratio_3000_vs_300       flat within noise when a photo's cost does
//                                   not grow with the session
// CPU time rather than wall time: the machine's other load shows less in it.

#include "app/app_controller.h"
#include "app_bench_support.h"
#include "run/processor.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

using namespace kestrova;
using namespace kestrova::bench;

namespace {

constexpr int SMALL = 300;
constexpr int LARGE = 3000;
constexpr int FILE_SIZE = 2048;

double thread_cpu_us()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

bool write_photos(const QString& folder, const QString& prefix, int count)
{
    QDir().mkpath(folder);
    const QByteArray bytes(FILE_SIZE, 'p');
    for (int i = 0; i < count; ++i) {
        const QString name = prefix + QStringLiteral("_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        if (!write_finished_photo(QDir(folder).filePath(name), bytes))
            return false;
    }
    return true;
}

// Sends `folder` to a fresh project; the GUI thread's CPU time per photo
// between the run's first and last photo report, or nothing on failure.
std::optional<double> send_folder(AppController& controller, const QString& folder, const QString& project)
{
    const std::optional<CreatedProject> created = create_project_and_wait(controller, project);
    if (!created)
        return std::nullopt;

    controller.main_window()->txt_folder->setText(folder);
    controller.process_once();
    run_event_loop_until([&] { return controller.run_under_way() || !controller.preparing_run(); });
    if (!controller.run_under_way())
        return std::nullopt;
    // Queued behind the controller's own handling of the same report, so each
    // reading follows the work of its photo.
    std::vector<double> readings;
    QObject::connect(
        controller.worker(), &ProcessorThread::sig_file_done, &controller,
        [&readings](const QString&, int, const QString&) { readings.push_back(thread_cpu_us()); },
        Qt::QueuedConnection);
    run_event_loop_until([&] { return !controller.run_under_way() && !controller.preparing_run(); });
    if (readings.size() < 2)
        return std::nullopt;
    return (readings.back() - readings.front()) / double(readings.size() - 1);
}

} // namespace

int main(int argc, char** argv)
{
    BenchStage stage("bench_app_photo_cost", argc, argv);
    if (!stage.ready())
        return 1;
    const QString& url = stage.url;

    const QString small = stage.path(QStringLiteral("small"));
    const QString large = stage.path(QStringLiteral("large"));
    if (!write_photos(small, QStringLiteral("small"), SMALL) || !write_photos(large, QStringLiteral("large"), LARGE))
        return stage.fail("cannot write the photos");

    BenchController controller;
    controller.pause_override = 0;
    if (!open_upload_page(controller, url))
        return stage.fail("the sign-in did not succeed");

    const auto at_300 = send_folder(controller, small, QStringLiteral("Photo cost small"));
    const auto at_3000 = at_300 ? send_folder(controller, large, QStringLiteral("Photo cost large")) : std::nullopt;
    if (!at_3000)
        return stage.fail("a run did not go through");

    std::printf("photos_small_run: %d\n", SMALL);
    std::printf("photos_large_run: %d\n", LARGE);
    std::printf("gui_cpu_us_per_photo_at_300: %.1f\n", *at_300);
    std::printf("gui_cpu_us_per_photo_at_3000: %.1f\n", *at_3000);
    std::printf("gui_cpu_ratio_3000_vs_300: %.2f\n", *at_3000 / std::max(0.001, *at_300));
    std::fflush(stdout);

    return 0;
}
