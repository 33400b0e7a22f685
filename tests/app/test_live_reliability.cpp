// A few minutes of live shooting on a shaky network: the program watches a
// folder while photos arrive every half second, the stand-in cuts off a fifth
// of the uploads at random (half of them after storing the photo, so the
// program cannot know it arrived) and goes dark for 15 s once. Every photo must
// end up stored exactly once, byte for byte. Prints its figures as
// "name: value" lines.
//
// Minutes long, so it is registered for the "long" configuration only:
//     ctest -C long -L long        (or run the executable itself)

#include "app_fixture.h"
#include "text/i18n.h"
#include "ui/main_window.h"
#include "ui/upload_page.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

using namespace kestrova;
using namespace kestrova::test;

namespace {

std::unique_ptr<devservice::DevService> g_service;

constexpr int PHOTO_INTERVAL_MS = 500;
constexpr int SHOOTING_MS = 180000;
constexpr int BLACKOUT_AT_MS = 60000;
constexpr int BLACKOUT_MS = 15000;
constexpr double DROP_FRACTION = 0.2;
constexpr unsigned DROP_SEED = 20240613;
// After the last photo: time for the backlog, the batch pauses and the retries.
constexpr int SETTLE_MS = 20 * 60000;

QByteArray photo_bytes(int index)
{
    QRandomGenerator generator(quint32(index) * 7919u + 1u);
    QByteArray bytes(30000 + int(generator.bounded(270000)), Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

void print(const char* name, qint64 value)
{
    std::printf("%s: %lld\n", name, static_cast<long long>(value));
    std::fflush(stdout);
}

} // namespace

kestrova::devservice::DevService& kestrova::test::service()
{
    return *g_service;
}

class TestLiveReliability : public QObject
{
    Q_OBJECT

private slots:
    void everyPhotoIsStoredOnceThroughDropsAndABlackout()
    {
        LanguageManager::set_language(QStringLiteral("en"));
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.set_folder(app.folder());
        ModalScript script; // nothing here should ask the user anything
        app->start_auto();
        QVERIFY(app->watching());
        QVERIFY(app.wait_idle());
        service().clear_requests();
        service().drop_uploads_at_random(DROP_FRACTION, DROP_SEED);

        QHash<QString, QByteArray> written;
        QElapsedTimer clock;
        clock.start();
        bool blacked_out = false;
        int index = 0;
        while (clock.elapsed() < SHOOTING_MS) {
            if (!blacked_out && clock.elapsed() >= BLACKOUT_AT_MS) {
                service().blackout(BLACKOUT_MS);
                blacked_out = true;
            }
            const QString name = QStringLiteral("IMG_%1.jpg").arg(++index, 4, 10, QLatin1Char('0'));
            const QByteArray bytes = photo_bytes(index);
            QFile file(QDir(app.folder()).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), qint64(bytes.size()));
            file.close();
            written.insert(name, bytes);
            QTest::qWait(PHOTO_INTERVAL_MS);
        }
        const qint64 shooting_ms = clock.elapsed();

        // Everything written is stored, or the program has given up waiting.
        const auto all_stored = [&] {
            return app.project_files(slug).size() >= written.size() && app.wait_idle(0) &&
                   app->unsent_photo_count() == 0;
        };
        QElapsedTimer settling;
        settling.start();
        while (!all_stored() && settling.elapsed() < SETTLE_MS) {
            QTest::qWait(1000);
            if (settling.elapsed() / 1000 % 30 == 0)
                std::fprintf(stderr, "after %lld s: %d of %d stored\n",
                             static_cast<long long>(settling.elapsed() / 1000), int(app.project_files(slug).size()),
                             int(written.size()));
        }
        const qint64 settled_ms = clock.elapsed() - shooting_ms;
        service().drop_uploads_at_random(0, 0);

        int stored = 0;
        int lost = 0;
        int twice = 0;
        const QMap<QString, int> stores = stored_counts(slug);
        for (auto it = written.cbegin(); it != written.cend(); ++it) {
            if (app.project_file(slug, it.key()) == it.value())
                ++stored;
            else
                ++lost;
            twice += stores.value(it.key()) > 1;
        }
        // A photo under a name that was never written is one stored a second time.
        for (const QString& name : app.project_files(slug))
            twice += !written.contains(name);

        int requests = 0;
        int cut_off = 0;
        for (const auto& request : service().requests()) {
            if (request.path == "/api/projects/" + slug.toStdString() + "/upload") {
                ++requests;
                cut_off += !request.stored;
            }
        }
        const QString log = app->main_window()->upload_page()->txt_log->toPlainText();
        print("photos_written", written.size());
        print("photos_stored", stored);
        print("photos_lost", lost);
        print("photos_stored_twice", twice);
        print("upload_requests", requests);
        print("upload_requests_not_stored", cut_off);
        print("retries_found_already_stored", log.count(QStringLiteral("Already on the service from an earlier try")));
        print("retry_runs", log.count(QStringLiteral("↻ Sending ")));
        print("duplicate_checks_failed", log.count(QStringLiteral("Names could not be checked")));
        print("dialogs_shown", script.seen.size() + script.unexpected.size());
        print("shooting_s", shooting_ms / 1000);
        print("settle_after_last_photo_s", settled_ms / 1000);
        app->stop_auto();

        QCOMPARE(lost, 0);
        QCOMPARE(twice, 0);
        QVERIFY(script.seen.isEmpty() && script.unexpected.isEmpty());
    }
};

int main(int argc, char** argv)
{
    // Qt Test ends a test function after 5 minutes unless told otherwise.
    qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(SHOOTING_MS + SETTLE_MS + 120000));
    QApplication application(argc, argv);
    QTemporaryDir data;
    devservice::Options options;
    options.data_dir = data.filePath(QStringLiteral("service"));
    g_service = std::make_unique<devservice::DevService>(options);
    g_service->start();
    TestLiveReliability test;
    const int failed = QTest::qExec(&test, argc, argv);
    g_service.reset();
    return failed;
}

#include "test_live_reliability.moc"
