// Live shooting: how soon each photo is online while the shooting goes on. The
// real controller watches a folder with the session's default settings (the
// default quiet time), signed in to the stand-in service running as its own
// process (its data in /dev/shm); the program's data and the watched folder are
// on disk (/var/tmp). A camera (a thread of this process, as another program
// would be) writes a complete photo-like JPEG of about --photo-mib MiB every
// --interval seconds for --duration seconds, each with its EXIF capture time;
// a third of the way in, cp(1) copies a card of --card such photos, taken an
// hour earlier, into the folder. A photo counts as stored when the stand-in
// moves it into the project's folder (seen through inotify).
//
// Figures (seconds unless named otherwise):
//   live_camera_close_to_stored_s_{p50,p95,max}        every camera photo: from
//       its close to its being stored (goals: 1.5, 3, 5.5)
//   live_camera_{before,during,after}_card_*            the same for the photos
//       closed before the card copy began, from then until the card's last
//       photo was stored, and after that
//   live_card_copy_start_to_last_stored_s               the card copy's start to
//       its last photo stored; live_card_cp_s is cp's own time
//   live_card_curl_one_by_one_s                         curl sending the same card
//       files one by one to the same stand-in, in the same run
//   live_card_ratio_to_curl                             the two above (goal: 1.2)
//   live_rss_{idle,peak,peak_minus_idle}_mib            this process's resident
//       memory just before the shooting and at its peak (goal: 32 above idle)
//   --photo-size 2000|ORIGINAL|… sets the upload page's size choice (default: the
//       page's own, 2000): with a scaled size the program sends copies, while curl
//       sends the files themselves, so ORIGINAL compares like with like.
// Usage: bench_live_shooting [--duration S] [--interval S] [--card N] [--photo-mib M]
//                            [--photo-size SIZE]

#include "app/app_controller.h"
#include "app_bench_support.h"
#include "bench_support.h"
#include "online_bench_support.h"
#include "ui/choices.h"
#include "ui/main_window.h"
#include "ui/upload_page.h"
#include "watch/observer.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>

using namespace kestrova;
using namespace kestrova::bench;

namespace {

struct Options
{
    double duration_s = 120;
    double interval_s = 2;
    int card = 150;
    int photo_mib = 10;
    QString photo_size; // empty: the page's stored choice
};

// A JPEG of noise over soft shapes, as a photo's fine detail compresses: about
// `mib` MiB at the quality cameras use.
QByteArray photo_like_jpeg(int mib)
{
    const double pixels = double(mib) * 1024 * 1024 / 1.1; // about 1.1 bytes a pixel at this quality
    const int width = int(std::sqrt(pixels * 1.5));
    const int height = int(width / 1.5);
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator noise(2024);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const quint32 n = noise.generate();
            line[x] = qRgb((x * 255 / width + int(n & 0x3F)) & 0xFF, (y * 255 / height + int(n >> 8 & 0x3F)) & 0xFF,
                           (128 + int(n >> 16 & 0x3F)) & 0xFF);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    if (!writer.write(image))
        fail(QStringLiteral("cannot make a JPEG: ") + writer.errorString());
    return bytes;
}

QByteArray le16(quint16 v)
{
    return QByteArray(1, char(v)) + char(v >> 8);
}

QByteArray le32(quint32 v)
{
    return le16(quint16(v)) + le16(quint16(v >> 16));
}

// The EXIF block a camera writes first: when the photo was taken.
QByteArray exif_block(const QDateTime& taken)
{
    const QByteArray when = taken.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toLatin1() + '\0';
    const QByteArray tiff = QByteArray("II*\0", 4) + le32(8) + le16(1) + le16(0x8769) + le16(4) + le32(1) + le32(26) +
                            le32(0) + le16(1) + le16(0x9003) + le16(2) + le32(20) + le32(44) + le32(0) + when;
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const int length = payload.size() + 2;
    return QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length) + payload;
}

// The photo `body` (a whole JPEG) taken at `taken`, written to `path` as a
// camera writes it: in pieces, then closed. Each photo differs by its EXIF block.
void write_photo(const QString& path, const QByteArray& body, const QDateTime& taken)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write ") + path);
    const QByteArray head = QByteArray("\xFF\xD8", 2) + exif_block(taken);
    file.write(head);
    constexpr qint64 PIECE = 1 << 20;
    for (qint64 at = 2; at < body.size(); at += PIECE)
        file.write(body.constData() + at, std::min(PIECE, body.size() - at));
    file.close();
}

class Camera
{
public:
    Camera(QString folder, const QByteArray& body, Options opt)
        : _folder(std::move(folder))
        , _body(body)
        , _opt(opt)
    {}
    ~Camera()
    {
        if (_thread.joinable())
            _thread.join();
    }

    void start()
    {
        _thread = std::thread([this] {
            const auto begin = Clock::now();
            const int shots = int(_opt.duration_s / _opt.interval_s);
            for (int i = 0; i < shots; ++i) {
                std::this_thread::sleep_until(begin + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(i * _opt.interval_s)));
                const QString name = QStringLiteral("IMG_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0'));
                write_photo(QDir(_folder).filePath(name), _body, QDateTime::currentDateTime());
                std::lock_guard<std::mutex> lock(_mutex);
                _closed.emplace_back(name, Clock::now());
            }
            _done = true;
        });
    }
    bool done() const { return _done; }
    std::vector<std::pair<QString, Clock::time_point>> closed() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _closed;
    }

private:
    QString _folder;
    const QByteArray& _body;
    Options _opt;
    std::thread _thread;
    std::atomic<bool> _done{false};
    mutable std::mutex _mutex;
    std::vector<std::pair<QString, Clock::time_point>> _closed;
};

void print_times(const std::string& name, std::vector<double> values)
{
    print(name + "_photos", double(values.size()));
    if (values.empty())
        return;
    print(name + "_p50", percentile_of(values, 0.5));
    print(name + "_p95", percentile_of(values, 0.95));
    print(name + "_max", *std::max_element(values.begin(), values.end()));
}

} // namespace

int main(int argc, char** argv)
{
    on_failure("bench_live_shooting");
    QTemporaryDir home(QDir(QStringLiteral("/var/tmp")).exists() ? QStringLiteral("/var/tmp/kestrova-live-XXXXXX")
                                                                 : QDir::tempPath() + QStringLiteral("/live-XXXXXX"));
    use_home(home);
    QApplication app(argc, argv);

    Options opt;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const double value = args[i + 1].toDouble();
        if (args[i] == QLatin1String("--duration"))
            opt.duration_s = std::max(4.0, value);
        else if (args[i] == QLatin1String("--interval"))
            opt.interval_s = std::max(0.2, value);
        else if (args[i] == QLatin1String("--card"))
            opt.card = std::max(1, int(value));
        else if (args[i] == QLatin1String("--photo-mib"))
            opt.photo_mib = std::max(1, int(value));
        else if (args[i] == QLatin1String("--photo-size"))
            opt.photo_size = args[i + 1];
        else
            fail(QStringLiteral("unknown option ") + args[i]);
    }

    QTemporaryDir service_dir(QDir(QStringLiteral("/dev/shm")).exists()
                                  ? QStringLiteral("/dev/shm/kestrova-live-XXXXXX")
                                  : home.path() + QStringLiteral("/service-XXXXXX"));
    QProcess service;
    const QString url = start_service(service, service_dir.path());
    if (url.isEmpty())
        fail(QStringLiteral("the stand-in service did not start"));

    // The photos: one body, each file with its own capture time. The card was
    // shot an hour before, one photo a second.
    const QByteArray body = photo_like_jpeg(opt.photo_mib);
    const QString card_dir = home.filePath(QStringLiteral("card"));
    QDir().mkpath(card_dir);
    QStringList card_files;
    const QDateTime card_taken = QDateTime::currentDateTime().addSecs(-3600);
    for (int i = 0; i < opt.card; ++i) {
        card_files << QDir(card_dir).filePath(QStringLiteral("DSC_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0')));
        write_photo(card_files.last(), body, card_taken.addSecs(i));
    }
    ::sync();

    AppController c;
    sign_in(c, url);
    print("live_quiet_time_s", quiet_time(c));
    print("live_photo_bytes", double(body.size()));
    print("live_duration_s", opt.duration_s);
    print("live_interval_s", opt.interval_s);

    // The reference: curl sends the card one by one to the same stand-in.
    const Project reference = new_project(c, service_dir.path(), QStringLiteral("Live shooting: curl"));
    const double curl_s = curl_upload_time(
        card_files, url + QStringLiteral("/api/projects/") + reference.slug + QStringLiteral("/upload"),
        c.app_session_id().value_or(QString()));
    if (QDir(reference.dir).entryList(QDir::Files).size() != card_files.size())
        fail(QStringLiteral("curl did not store every file"));
    for (const QString& name : QDir(reference.dir).entryList(QDir::Files))
        QFile::remove(QDir(reference.dir).filePath(name));

    // The shooting.
    const Project project = new_project(c, service_dir.path(), QStringLiteral("Live shooting"));
    auto stored = std::make_shared<StoredFiles>();
    auto observer = make_observer();
    observer->schedule(stored, project.dir);
    observer->start();
    const QString folder = home.filePath(QStringLiteral("watched"));
    QDir().mkpath(folder);
    c.main_window()->txt_folder->setText(folder);
    if (!opt.photo_size.isEmpty()) {
        if (!choose_value(c.main_window()->upload_page()->cmb_size, opt.photo_size))
            fail(QStringLiteral("no such photo size: ") + opt.photo_size);
    }
    // 0: the photos go as they are (ORIGINAL)
    print("live_photo_size_long_edge", c.main_window()->upload_page()->choices().photo_size.toDouble());
    c.start_auto();
    if (!c.watching())
        fail(QStringLiteral("watching did not start"));
    wait_for([&] { return !c.run_under_way() && !c.preparing_run(); }, 60, "watching to settle");

    const double idle_rss_mib = double(proc_status_kib("VmRSS:")) / 1024.0;
    if (!reset_peak_rss())
        fail(QStringLiteral("cannot reset the peak memory figure"));

    Camera camera(folder, body, opt);
    const auto began = Clock::now();
    camera.start();
    const auto copy_at =
        began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt.duration_s / 3));
    wait_for([&] { return Clock::now() >= copy_at; }, opt.duration_s, "the card copy's turn");
    QProcess cp;
    const auto copy_started = Clock::now();
    cp.start(QStringLiteral("cp"), card_files + QStringList{folder});
    wait_for([&] { return cp.state() == QProcess::NotRunning; }, 3600, "cp to end");
    if (cp.exitCode() != 0)
        fail(QStringLiteral("cp failed: ") + QString::fromLocal8Bit(cp.readAllStandardError()));
    const auto copy_ended = Clock::now();

    const auto all_stored = [&] {
        if (!camera.done())
            return false;
        for (const auto& [name, at] : camera.closed())
            if (!stored->at(name))
                return false;
        for (const QString& path : card_files)
            if (!stored->at(QFileInfo(path).fileName()))
                return false;
        return true;
    };
    wait_for(all_stored, opt.duration_s + 3600, "every photo to be stored");
    const double peak_rss_mib = double(proc_status_kib("VmHWM:")) / 1024.0;

    Clock::time_point card_last = copy_started;
    for (const QString& path : card_files)
        card_last = std::max(card_last, *stored->at(QFileInfo(path).fileName()));

    std::vector<double> all, before, during, after;
    for (const auto& [name, closed] : camera.closed()) {
        const double waited = seconds(*stored->at(name) - closed);
        all.push_back(waited);
        (closed < copy_started ? before : closed <= card_last ? during : after).push_back(waited);
    }
    print_times("live_camera_close_to_stored_s", all);
    print_times("live_camera_before_card_close_to_stored_s", before);
    print_times("live_camera_during_card_close_to_stored_s", during);
    print_times("live_camera_after_card_close_to_stored_s", after);
    print("live_camera_goal_p50_s", 1.5);
    print("live_camera_goal_p95_s", 3.0);
    print("live_camera_goal_max_s", 5.5);

    const double card_s = seconds(card_last - copy_started);
    print("live_card_photos", double(card_files.size()));
    print("live_card_cp_s", seconds(copy_ended - copy_started));
    print("live_card_copy_start_to_last_stored_s", card_s);
    print("live_card_cp_end_to_last_stored_s", seconds(card_last - copy_ended));
    print("live_card_curl_one_by_one_s", curl_s);
    print("live_card_ratio_to_curl", card_s / curl_s);
    print("live_card_ratio_to_curl_goal", 1.2);

    print("live_rss_idle_mib", idle_rss_mib);
    print("live_rss_peak_mib", peak_rss_mib);
    print("live_rss_peak_minus_idle_mib", peak_rss_mib - idle_rss_mib);
    print("live_rss_peak_minus_idle_goal_mib", 32);

    c.stop_auto();
    wait_for([&] { return !c.run_under_way(); }, 60, "the run to end");
    observer->stop();
    observer->join(std::chrono::seconds(2));
    service.terminate();
    service.waitForFinished(5000);
    return 0;
}
