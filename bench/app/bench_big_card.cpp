// A big card: the program, signed in to the stand-in service (its own process
// on loopback), sends a folder of 20,000 small JPEGs in 20 subfolders with
// Include subfolders on, first with "Upload Now", then by Start Watch on a
// second copy of the card. Small photos, so that the disk and the link are not
// what is measured: the program's own work before and between sends is.
//
// Figures (seconds unless named otherwise), per way of sending (<how>: upload_now, watch):
//   big_card_photos                              photos on the card
//   big_card_<how>_first_stored_s                from the click to the first photo stored
//   big_card_<how>_all_stored_s                  from the click to the last photo stored
//   big_card_<how>_gui_stall_max_ms              the GUI thread's longest stall meanwhile
//   big_card_<how>_gui_stall_p99_ms              and the 99th percentile of its stalls
//   big_card_peak_rss_mb                         the process's peak resident memory over both
//   big_card_curl_all_stored_s                   curl(1) sending the same card's photos one by one
//       (one process, one kept-alive connection) into a project of its own
//   big_card_upload_now_ratio_to_curl            Upload Now's all-stored time over curl's
// Goals: first stored <= 5 s, all registered <= 2 min, peak RSS <= 200 MB,
// GUI stall <= 50 ms.
// Usage: bench_big_card [--photos N] [--only upload_now|watch]

#include "app/app_controller.h"
#include "app_bench_support.h"
#include "net/service_access.h"
#include "ui/main_window.h"
#include "ui/upload_page.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <optional>

using namespace kestrova;
using namespace kestrova::bench;

namespace {

constexpr int SUBFOLDERS = 20;

// The card as a camera leaves it: DCIM-like subfolders of numbered JPEGs,
// each its own picture, older ones first.
bool write_card(const QString& root, int photos)
{
    QImage image(64, 48, QImage::Format_RGB32);
    const QDateTime base = QDateTime::currentDateTime().addSecs(-3600);
    for (int i = 0; i < photos; ++i) {
        const QString folder = QDir(root).filePath(QStringLiteral("%1CANON").arg(100 + i % SUBFOLDERS));
        if (i < SUBFOLDERS && !QDir().mkpath(folder))
            return false;
        image.fill(QColor::fromRgb(quint32(0x10000 * 7919u * unsigned(i + 1))));
        image.setPixel(i % 64, (i / 64) % 48, qRgb(i % 256, (i / 256) % 256, 7));
        const QString path = QDir(folder).filePath(QStringLiteral("IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0')));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "JPEG", 80))
            return false;
        file.close();
        if (!file.open(QIODevice::ReadWrite) ||
            !file.setFileTime(base.addMSecs(qint64(i) * 100), QFileDevice::FileModificationTime))
            return false;
    }
    return true;
}

// curl sending every photo of `card` one by one, as the program's upload
// does (one multipart part "photos", the session header), through one
// connection kept alive; seconds, or nothing when a photo was refused.
std::optional<double> curl_card(AppController& controller, const QString& card, const QString& project, int photos)
{
    const std::optional<CreatedProject> created = create_project_and_wait(controller, project);
    if (!created)
        return std::nullopt;
    const ServiceAccess access = controller.service_access();
    const QString url = access.url(QStringLiteral("/api/projects/") + created->slug + QStringLiteral("/upload"));
    QFile config(QDir(card).filePath(QStringLiteral("../curl_card.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return std::nullopt;
    QTextStream out(&config);
    QDirIterator files(card, {QStringLiteral("*.JPG")}, QDir::Files, QDirIterator::Subdirectories);
    int count = 0;
    while (files.hasNext()) {
        if (count++ > 0)
            out << "next\n";
        out << "url = \"" << url << "\"\n"
            << "form = \"photos=@" << files.next() << ";type=image/jpeg\"\n"
            << "header = \"ngrok-skip-browser-warning: 1\"\n"
            << "header = \"x-app-session-id: " << access.app_session_id.value_or(QString()) << "\"\n"
            << "output = \"/dev/null\"\n"
            << "fail\n";
    }
    out.flush();
    config.close();
    if (count != photos)
        return std::nullopt;
    QElapsedTimer clock;
    clock.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-K"), config.fileName()});
    if (!curl.waitForFinished(15 * 60 * 1000) || curl.exitCode() != 0) {
        std::fprintf(stderr, "bench_big_card: curl: %s\n", curl.readAllStandardError().constData());
        return std::nullopt;
    }
    const double seconds = clock.elapsed() / 1000.0;
    // Counted only when the service holds every photo.
    try {
        const auto detail =
            access.session().get(access.url(QStringLiteral("/api/projects/") + created->slug).toStdString(), 30).json();
        if (int(detail.at("photos").size()) != photos) {
            std::fprintf(stderr, "bench_big_card: curl stored %d of %d\n", int(detail.at("photos").size()), photos);
            return std::nullopt;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_big_card: %s\n", e.what());
        return std::nullopt;
    }
    return seconds;
}

double peak_rss_mb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

struct Figures
{
    double first_stored_s = -1;
    double all_stored_s = -1;
    double stall_max_ms = 0;
    double stall_p99_ms = 0;
};

std::optional<Figures> send_card(AppController& controller, const QString& card, const QString& project, bool watch,
                                 int photos)
{
    const std::optional<CreatedProject> created = create_project_and_wait(controller, project);
    if (!created)
        return std::nullopt;

    MainWindow* win = controller.main_window();
    win->txt_folder->setText(card);
    win->upload_page()->chk_include_subfolders->setChecked(true);

    Figures figures;
    StallMeter stalls;
    QElapsedTimer clock;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const int online = controller.job_state().online;
        if (online >= 1 && figures.first_stored_s < 0)
            figures.first_stored_s = clock.elapsed() / 1000.0;
        if (online >= photos && figures.all_stored_s < 0)
            figures.all_stored_s = clock.elapsed() / 1000.0;
    });
    stalls.start();
    clock.start();
    poll.start();
    if (watch)
        controller.start_auto();
    else
        controller.process_once();
    QElapsedTimer limit;
    limit.start();
    run_event_loop_until([&] { return figures.all_stored_s >= 0 || limit.elapsed() > 15 * 60 * 1000; });
    stalls.stop();
    poll.stop();
    if (watch)
        controller.stop_auto();
    run_event_loop_until([&] { return !controller.run_under_way() && !controller.preparing_run(); });
    if (figures.all_stored_s < 0) {
        std::fprintf(stderr, "bench_big_card: %d of %d stored\n", controller.job_state().online, photos);
        return std::nullopt;
    }
    figures.stall_max_ms = stalls.max();
    figures.stall_p99_ms = stalls.percentile(0.99);
    return figures;
}

void print(const char* how, const Figures& f)
{
    std::printf("big_card_%s_first_stored_s: %.2f\n", how, f.first_stored_s);
    std::printf("big_card_%s_all_stored_s: %.1f\n", how, f.all_stored_s);
    std::printf("big_card_%s_gui_stall_max_ms: %.1f\n", how, f.stall_max_ms);
    std::printf("big_card_%s_gui_stall_p99_ms: %.1f\n", how, f.stall_p99_ms);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    int photos = 20000;
    QString only;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--photos") == 0)
            photos = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--only") == 0)
            only = QString::fromLocal8Bit(argv[i + 1]);
    }

    BenchStage stage("bench_big_card", argc, argv);
    if (!stage.ready())
        return 1;
    const QString once = stage.path(QStringLiteral("card_once"));
    const QString watched = stage.path(QStringLiteral("card_watched"));
    if (!write_card(once, photos) || !write_card(watched, photos))
        return stage.fail("cannot write the card");

    BenchController controller;
    controller.pause_override = 0;
    if (!open_upload_page(controller, stage.url))
        return stage.fail("the sign-in did not succeed");

    std::printf("big_card_photos: %d\n", photos);
    if (only.isEmpty() || only == QLatin1String("upload_now")) {
        const auto upload_now = send_card(controller, once, QStringLiteral("Big card once"), false, photos);
        if (!upload_now)
            return stage.fail("Upload Now did not send the card");
        print("upload_now", *upload_now);
        const auto curl = curl_card(controller, once, QStringLiteral("Big card by curl"), photos);
        if (!curl)
            return stage.fail("curl did not send the card");
        std::printf("big_card_curl_all_stored_s: %.1f\n", *curl);
        std::printf("big_card_upload_now_ratio_to_curl: %.2f\n", upload_now->all_stored_s / *curl);
        std::fflush(stdout);
    }
    if (only.isEmpty() || only == QLatin1String("watch")) {
        const auto watch = send_card(controller, watched, QStringLiteral("Big card watched"), true, photos);
        if (!watch)
            return stage.fail("the watch did not send the card");
        print("watch", *watch);
    }
    std::printf("big_card_peak_rss_mb: %.0f\n", peak_rss_mb());
    std::fflush(stdout);
    return 0;
}
