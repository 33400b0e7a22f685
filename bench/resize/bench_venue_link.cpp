// Photos from a venue: how soon a watched folder's 6000 x 4000 camera JPEGs are
// stored by the stand-in service over a slow uplink, at the size the upload
// page offers by default (2000) and at ORIGINAL. The whole program signs in and
// watches, with every exchange through a throttling proxy on loopback: 10 Mbit/s
// in each direction, 30 ms each way, a round trip for each new connection. A
// file counts as stored when the stand-in moves it into the project's folder.
//
// The watcher sends a whole photo whose writer has closed it after a short
// settle, not after the quiet time (which other files wait for); the figures
// below take that settle off.
//
// Figures (seconds unless named otherwise):
//   venue_quiet_time_s, venue_settle_s            the watcher's quiet time and settle
//   venue_photo_mib_mean                          size of the originals
//   venue_single_<size>_close_to_stored_s_median  a photo written into the folder (as a
//       card reader or a tethering program writes it), from its close to its being
//       stored, one at a time, each once the program is idle; _minus_settle_s_median
//       and _max the same less the settle (goal at 2000: <= 1.5);
//       _bytes_stored_median what the service received
//   venue_card_<n>_2000_<pacing>_last_write_to_last_stored_s  <n> photos copied in at
//       once by cp(1), from the last write to the last photo stored; _minus_settle_s
//       the same less the settle; _ratio_to_curl that over the time curl(1) needs to
//       send the same 2000 px copies one by one through the same link (goal: <= 1.2).
//       <pacing>: pause0 without pauses between batches, paced with the upload page's.
//   venue_card_<n>_2000_curl_s                    that curl time
//   venue_curl_original_s                         curl sending one original, to check
//       the link: its size at 10 Mbit/s plus a few round trips
//   upload_<http|https>_connections_per_photo_before, _kept_alive   connections the
//       link accepted per photo when <n> photos of 200 KiB go one after another,
//       each on a connection of its own (as the worker sent them before) or on one
//       kept alive (as it does now); upload_<http|https>_<n>_photos_s_before,
//       _kept_alive and _time_ratio_kept_alive_to_before the seconds they took
// Usage: bench_venue_link [--single N] [--original N] [--card N] [--distinct N] [--kept-alive N]
//        [--kept-alive-only] (the kept-alive uploads alone, in seconds)

#include "app/app_controller.h"
#include "app_bench_support.h"
#include "bench_support.h"
#include "kept_alive_uploads.h"
#include "online_bench_support.h"
#include "photo/photo_resize.h"
#include "photo_fixture.h"
#include "throttled_link.h"
#include "watch/watcher.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <chrono>

using namespace kestrova;
using namespace kestrova::bench;

namespace {

constexpr char BENCH[] = "bench_venue_link";
constexpr double LINK_BITS_PER_SECOND = 10e6;
constexpr std::chrono::milliseconds ONE_WAY_DELAY{30};

struct Options
{
    int single = 3;
    int original = 2;
    int card = 20;
    int distinct = 5;
    int kept_alive = 20;
    bool kept_alive_only = false;
};

QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read ") + path);
    return file.readAll();
}

// A phase named for this benchmark; it watches at `size` when given (curl needs no watching).
class VenuePhase : public Phase
{
public:
    VenuePhase(BenchController& c, const QString& service_dir, const QString& home, const QString& what,
               const QString& size = QString())
        : Phase(c, service_dir, home, QStringLiteral("Venue: ") + what)
    {
        if (!size.isEmpty())
            watch(size);
    }
};

struct Single
{
    std::vector<double> close_to_stored_s;
    std::vector<double> bytes;
};

Single single_photos(BenchController& c, Phase& phase, const QStringList& originals, int count)
{
    Single result;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("IMG_%1.JPG").arg(5000 + i);
        const QByteArray bytes = another_shot(read_file(originals[i % originals.size()]), 5000 + i);
        QFile target(QDir(phase.folder).filePath(name));
        if (!target.open(QIODevice::WriteOnly) || target.write(bytes) != bytes.size())
            fail(QStringLiteral("cannot write a photo into the watched folder"));
        target.close();
        const auto closed = Clock::now();
        wait_for([&] { return phase.stored->at(name).has_value(); }, 600, "a photo to be stored");
        result.close_to_stored_s.push_back(seconds(*phase.stored->at(name) - closed));
        result.bytes.push_back(double(QFileInfo(QDir(phase.project_dir).filePath(name)).size()));
        wait_idle(c);
        const auto resume = Clock::now() + std::chrono::seconds(1);
        wait_for([&] { return Clock::now() >= resume; }, 10, "the gap between photos");
    }
    return result;
}

// Seconds from the last write of a card copied in by cp(1) to its last photo stored.
double card_dump(BenchController& c, Phase& phase, const QStringList& card)
{
    QProcess cp;
    cp.start(QStringLiteral("cp"), card + QStringList{phase.folder});
    if (!cp.waitForFinished(-1) || cp.exitCode() != 0)
        fail(QStringLiteral("cp failed"));
    const auto last_write = Clock::now();
    wait_for([&] { return phase.stored->count() >= card.size(); }, 600, "the card to be stored");
    wait_idle(c);
    return seconds(phase.stored->first_and_last().second - last_write);
}

// The kept-alive uploads over HTTP through `link`, then over HTTPS through a
// link of its own to a second stand-in speaking TLS with the tests' certificate.
void kept_alive_uploads(const QString& direct, ThrottledLink& link, const QString& home, const QString& service_dir,
                        int count)
{
    const QStringList photos =
        write_random_files(home + QStringLiteral("/kept-alive"), QStringLiteral("IMG_%1.JPG"), count, 200 * 1024);
    compare_kept_alive_uploads("http", direct, link, {}, photos);

    const QString certs = home + QStringLiteral("/certs");
    QProcess script;
    script.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral(KESTROVA_SOURCE_DIR "/tests/common/make_test_certs.sh"), certs});
    if (!script.waitForFinished(60000) || script.exitCode() != 0)
        fail(QStringLiteral("cannot make the test certificates"));
    QProcess service;
    const QString tls_direct = start_service(service, service_dir + QStringLiteral("/tls"),
                                             {QStringLiteral("--cert"), certs + QStringLiteral("/server.pem"),
                                              QStringLiteral("--key"), certs + QStringLiteral("/server.key")});
    if (tls_direct.isEmpty())
        fail(QStringLiteral("the HTTPS stand-in did not start"));
    ThrottledLink tls_link(quint16(QUrl(tls_direct).port()), LINK_BITS_PER_SECOND, ONE_WAY_DELAY);
    http::TlsOptions tls;
    tls.extra_ca_file = certs + QStringLiteral("/ca.pem");
    compare_kept_alive_uploads("https", tls_direct, tls_link, tls, photos);
    service.terminate();
    service.waitForFinished(5000);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir(QStringLiteral("/var/tmp")).exists() ? QStringLiteral("/var/tmp/kestrova-venue-XXXXXX")
                                                                 : QDir::tempPath() + QStringLiteral("/venue-XXXXXX"));
    on_failure(BENCH, [&] { home.remove(); });
    use_home(home);
    QApplication app(argc, argv);

    Options opt;
    QStringList args = app.arguments();
    opt.kept_alive_only = args.removeAll(QStringLiteral("--kept-alive-only")) > 0;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const int value = std::max(1, args[i + 1].toInt());
        if (args[i] == QLatin1String("--single"))
            opt.single = value;
        else if (args[i] == QLatin1String("--original"))
            opt.original = value;
        else if (args[i] == QLatin1String("--card"))
            opt.card = value;
        else if (args[i] == QLatin1String("--distinct"))
            opt.distinct = value;
        else if (args[i] == QLatin1String("--kept-alive"))
            opt.kept_alive = value;
    }

    if (opt.kept_alive_only) {
        QProcess service;
        on_failure(BENCH, [&] {
            service.kill();
            service.waitForFinished(5000);
            home.remove();
        });
        const QString direct = start_service(service, home.filePath(QStringLiteral("service")));
        if (direct.isEmpty())
            fail(QStringLiteral("the stand-in service did not start"));
        ThrottledLink link(quint16(QUrl(direct).port()), LINK_BITS_PER_SECOND, ONE_WAY_DELAY);
        kept_alive_uploads(direct, link, home.path(), home.filePath(QStringLiteral("service")), opt.kept_alive);
        service.terminate();
        service.waitForFinished(5000);
        return 0;
    }

    // Photos first, so making them competes with nothing that is timed.
    QStringList originals;
    double original_bytes = 0;
    QDir().mkpath(home.filePath(QStringLiteral("originals")));
    for (int i = 0; i < opt.distinct; ++i) {
        originals << home.filePath(QStringLiteral("originals/DSC_%1.JPG").arg(i));
        original_bytes += double(write_camera_jpeg(originals.last(), 6000, 4000, quint32(100 + i)));
    }
    print("venue_photo_mib_mean", original_bytes / opt.distinct / 1048576.0);
    QStringList card;
    QStringList card_copies; // what the program sends of them at 2000, for curl
    QDir().mkpath(home.filePath(QStringLiteral("card")));
    QDir().mkpath(home.filePath(QStringLiteral("card-2000")));
    for (int i = 0; i < opt.card; ++i) {
        const QString name = QStringLiteral("DSC_%1.JPG").arg(7000 + i);
        card << home.filePath(QStringLiteral("card/") + name);
        card_copies << home.filePath(QStringLiteral("card-2000/") + name);
        QFile file(card.last());
        const QByteArray bytes = another_shot(read_file(originals[i % originals.size()]), 7000 + i);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            fail(QStringLiteral("cannot write the card"));
        file.close();
        if (!resize_photo(card.last(), card_copies.last(), 2000))
            fail(QStringLiteral("cannot make the card"));
    }

    // The stand-in keeps what it receives in memory, as a service on another machine would not load this disk.
    QTemporaryDir service_dir(QDir(QStringLiteral("/dev/shm")).exists()
                                  ? QStringLiteral("/dev/shm/kestrova-venue-XXXXXX")
                                  : home.path() + QStringLiteral("/service-XXXXXX"));
    QProcess service;
    on_failure(BENCH, [&] {
        service.kill();
        service.waitForFinished(5000);
        service_dir.remove();
        home.remove();
    });
    const QString direct = start_service(service, service_dir.path());
    if (direct.isEmpty())
        fail(QStringLiteral("the stand-in service did not start"));
    ThrottledLink link(quint16(QUrl(direct).port()), LINK_BITS_PER_SECOND, ONE_WAY_DELAY);
    const QString url = QStringLiteral("http://127.0.0.1:") + QString::number(link.port());

    BenchController c;
    sign_in(c, url);
    const double quiet = quiet_time(c);
    print("venue_quiet_time_s", quiet);
    const double settle = std::min(quiet, std::chrono::duration<double>(_DebounceHandler::FINISHED_SETTLE).count());
    print("venue_settle_s", settle);
    const QString session = c.app_session_id().value_or(QString());
    const auto upload_url = [&](const QString& slug) -> QString {
        return url + QStringLiteral("/api/projects/") + slug + QStringLiteral("/upload");
    };

    {
        VenuePhase phase(c, service_dir.path(), home.path(), QStringLiteral("curl, original"));
        print("venue_curl_original_s", curl_upload_time({originals.first()}, upload_url(phase.slug), session));
    }
    for (const QString& size : {QStringLiteral("2000"), QStringLiteral("ORIGINAL")}) {
        VenuePhase phase(c, service_dir.path(), home.path(), QStringLiteral("single ") + size, size);
        const Single single =
            single_photos(c, phase, originals, size == QLatin1String("2000") ? opt.single : opt.original);
        const std::string name = "venue_single_" + size.toLower().toStdString();
        print(name + "_close_to_stored_s_median", median(single.close_to_stored_s));
        print(name + "_close_to_stored_minus_settle_s_median", median(single.close_to_stored_s) - settle);
        print(name + "_close_to_stored_minus_settle_s_max",
              *std::max_element(single.close_to_stored_s.begin(), single.close_to_stored_s.end()) - settle);
        print(name + "_bytes_stored_median", median(single.bytes));
    }

    const std::string card_name = "venue_card_" + std::to_string(opt.card) + "_2000_";
    double curl_s = 0;
    {
        VenuePhase phase(c, service_dir.path(), home.path(), QStringLiteral("card, curl"));
        curl_s = curl_upload_time(card_copies, upload_url(phase.slug), session);
    }
    print(card_name + "curl_s", curl_s);
    for (const bool paced : {false, true}) {
        if (paced)
            c.pause_override.reset();
        else
            c.pause_override = 0;
        const std::string variant = card_name + (paced ? "paced_" : "pause0_");
        VenuePhase phase(c, service_dir.path(), home.path(), QStringLiteral("card"), QStringLiteral("2000"));
        const double last_s = card_dump(c, phase, card);
        print(variant + "last_write_to_last_stored_s", last_s);
        print(variant + "last_write_to_last_stored_minus_settle_s", last_s - settle);
        print(variant + "ratio_to_curl", (last_s - settle) / curl_s);
    }

    kept_alive_uploads(direct, link, home.path(), service_dir.path(), opt.kept_alive);

    service.terminate();
    service.waitForFinished(5000);
    return 0;
}
