// A photo counts as stored only when the service holds it, whole, under a
// name no other photo takes; nothing is replaced unasked, and no photo is
// asked about twice or lost for want of an answer — across restarts too.

#include "app_fixture.h"

#include "camera/camera_receiver.h"
#include "net/ftp/ftp_client.h"
#include "text/i18n.h"
#include "ui/camera_panel.h"
#include "ui/main_window.h"
#include "ui/system_page.h"
#include "ui/upload_page.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QtTest>

#include <algorithm>

using namespace kestrova;
using namespace kestrova::test;

namespace {

std::string upload_path(const QString& slug)
{
    return "/api/projects/" + slug.toStdString() + "/upload";
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray a_jpeg(int seed)
{
    QImage image(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * seed) % 256, (y * 7) % 256, (x * y + seed) % 256));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(image);
    return jpeg;
}

bool no_dialog(const ModalScript& script)
{
    return script.seen.isEmpty() && script.unexpected.isEmpty();
}

} // namespace

class TestStored : public QObject
{
    Q_OBJECT

private slots:
    // A camera over Wi-Fi or a slow card reader keeps the photo open and
    // pauses halfway, longer than the quiet time: only the whole photo goes.
    void aWriterPausingHalfwayIsNeverSentCut_data()
    {
        QTest::addColumn<bool>("watch");
        QTest::newRow("Upload Now") << false;
        QTest::newRow("watching") << true;
    }

    void aWriterPausingHalfwayIsNeverSentCut()
    {
        QFETCH(bool, watch);
        AppUnderTest app(Config{{"debounce_seconds", 0.5}});
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.set_folder(app.folder());
        ModalScript none;
        if (watch) {
            app->start_auto();
            QVERIFY(app.wait_idle());
        }

        const QByteArray whole = a_jpeg(3);
        QFile writer(QDir(app.folder()).filePath(QStringLiteral("wifi.jpg")));
        QVERIFY(writer.open(QIODevice::WriteOnly));
        QVERIFY(writer.write(whole.left(whole.size() / 2)) > 0 && writer.flush());
        if (!watch)
            app->process_once();
        QTest::qWait(5000);
        QVERIFY(app.project_files(slug).isEmpty());
        QVERIFY(writer.write(whole.mid(whole.size() / 2)) > 0);
        writer.close();

        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug), QStringList{QStringLiteral("wifi.jpg")}, 20000);
        QVERIFY(app.wait_idle());
        QCOMPARE(app.project_file(slug, QStringLiteral("wifi.jpg")), whole);
        QCOMPARE(sent_counts(slug).value(QStringLiteral("wifi.jpg")), 1);
        QVERIFY(no_dialog(none));
        if (watch)
            app->stop_auto();
    }

    // The manifest says sent, the project does not hold it (deleted on the
    // web, or never whole there): it goes again, without a question.
    void aPhotoTheProjectLacksIsSentAgain()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        const QString a = app.write_photo(QStringLiteral("a.jpg"), 5000);
        app.set_folder(app.folder());
        app->process_once();
        QVERIFY(app.wait_idle());
        QCOMPARE(app.project_files(slug), QStringList{QStringLiteral("a.jpg")});

        QVERIFY(QFile::remove(QDir(service().project_dir(slug.toStdString())).filePath(QStringLiteral("a.jpg"))));
        ModalScript none;
        app->process_once();
        QVERIFY(app.wait_idle());
        QVERIFY(no_dialog(none));
        QCOMPARE(app.project_file(slug, QStringLiteral("a.jpg")), read_file(a));
        QCOMPARE(app.status_text(), QStringLiteral("Completed ✓"));
    }

    // The service stored the photo but its answer was lost; the program
    // ended before another try. After the restart it is known as stored by
    // its name and the size that went: no question, not sent twice.
    void aLostAnswerIsRecognisedAfterARestart()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.write_camera_photo(QStringLiteral("big.jpg"), QSize(2400, 1600));
        app.write_photo(QStringLiteral("small.jpg"), 6000);
        app.set_folder(app.folder());
        devservice::Fault lost;
        lost.drop_after_store = true;
        service().add_fault(upload_path(slug), lost, 2);
        app->process_once();
        QVERIFY(app.wait_idle());
        QCOMPARE(stored_counts(slug).size(), 2);

        app.restart();
        QVERIFY(app.start());
        app.choose_project(slug);
        app.set_folder(app.folder());
        ModalScript none;
        app->process_once();
        QVERIFY(app.wait_idle());
        QVERIFY(no_dialog(none));
        QCOMPARE(sent_counts(slug),
                 (QMap<QString, int>{{QStringLiteral("big.jpg"), 1}, {QStringLiteral("small.jpg"), 1}}));
        QCOMPARE(app.status_color(), QStringLiteral("#22c55e"));
    }

    // Skip holds for the file it was given for: not asked again after a
    // restart; the photo written again is asked about afresh.
    void skipIsNotAskedAgainAfterARestart()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.seed_project(slug, {QStringLiteral("a.jpg")});
        service().clear_requests();
        app.write_photo(QStringLiteral("a.jpg"), 3000);
        app.set_folder(app.folder());
        {
            ModalScript script;
            script.then(ModalScript::click(_t(QStringLiteral("skip"))));
            app->process_once();
            QVERIFY(app.wait_idle());
            QCOMPARE(script.seen.size(), 1);
        }
        app.restart();
        QVERIFY(app.start());
        app.choose_project(slug);
        app.set_folder(app.folder());
        {
            ModalScript none;
            app->process_once();
            QVERIFY(app.wait_idle());
            QVERIFY(no_dialog(none));
            QCOMPARE(app.status_text(), QStringLiteral("All skipped (duplicates)"));
        }
        app.write_photo(QStringLiteral("a.jpg"), 3500);
        {
            ModalScript script;
            script.then(ModalScript::click(_t(QStringLiteral("skip"))));
            app->process_once();
            QVERIFY(app.wait_idle());
            QCOMPARE(script.seen.size(), 1);
        }
        QCOMPARE(sent_counts(slug), (QMap<QString, int>{}));
        QCOMPARE(app.project_file(slug, QStringLiteral("a.jpg")), QByteArray("already on the service: a.jpg"));
    }

    // A card whose names clash with the photos of the folder, copied in while
    // they go, and a real file named like a card photo's made-up name: every
    // photo ends on the service once, under a name of its own, with no
    // question; after a restart nothing goes twice.
    void clashingNamesEachGetTheirOwn()
    {
        AppUnderTest app(Config{{"debounce_seconds", 0.3}});
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        QDir folder(app.folder());
        QMap<QString, QByteArray> local;
        for (int i = 1; i <= 4; ++i) {
            const QString name = QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
            local.insert(name, read_file(app.write_photo(name, 3000 + i)));
        }
        devservice::Fault slow;
        slow.delay_ms = 300;
        service().add_fault(upload_path(slug), slow, 4);
        app.set_folder(app.folder());
        app->main_window()->upload_page()->chk_include_subfolders->setChecked(true);
        ModalScript none;
        app->start_auto();
        // The card comes in while the folder's photos are on their way.
        QTRY_VERIFY_WITH_TIMEOUT(app->run_under_way(), 10000);
        QVERIFY(folder.mkdir(QStringLiteral("100CANON")));
        for (int i = 1; i <= 4; ++i) {
            const QString name = QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
            local.insert(QStringLiteral("100CANON_") + name,
                         read_file(app.write_photo(name, 5000 + i, folder.filePath(QStringLiteral("100CANON")))));
        }
        local.insert(QStringLiteral("real 100CANON_IMG_0001.JPG"),
                     read_file(app.write_photo(QStringLiteral("100CANON_IMG_0001.JPG"), 7000)));
        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug).size(), 9, 30000);
        QVERIFY(app.wait_idle());
        QVERIFY(no_dialog(none));
        // Which of two photos named together keeps the name depends on which
        // the watcher reports first; that every photo is there, whole, does not.
        QList<QByteArray> held;
        for (const QString& name : app.project_files(slug))
            held << app.project_file(slug, name);
        QList<QByteArray> written = local.values();
        std::sort(held.begin(), held.end());
        std::sort(written.begin(), written.end());
        QCOMPARE(held, written);
        const QMap<QString, int> sent = sent_counts(slug);
        app->stop_auto();

        app.restart();
        QVERIFY(app.start());
        app.choose_project(slug);
        app.set_folder(app.folder());
        app->start_auto();
        QVERIFY(app.wait_idle());
        QVERIFY(no_dialog(none));
        QCOMPARE(sent_counts(slug), sent);
        for (int count : sent)
            QCOMPARE(count, 1);
        app->stop_auto();
    }

    // A camera sends over FTP: the photo is stored as soon as its transfer
    // ends, without a quiet time.
    void aPhotoFromTheCameraGoesAtOnce()
    {
        AppUnderTest app(Config{{"debounce_seconds", 30.0}});
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.set_folder(app.folder());
        app->start_auto();
        QVERIFY(app.wait_idle());
        CameraReceiver* receiver = app->camera_receiver();
        QVERIFY(receiver);
        // Off by default: no password is made until it is turned on.
        QVERIFY(receiver->settings().password.isEmpty());
        // A folder of its own, which no watcher looks at: only the receiver's
        // word can send the photo.
        const QString received = QDir(app.home()).filePath(QStringLiteral("received"));
        CameraSettings settings = receiver->settings();
        settings.folder = received;
        settings.port = 0;
        receiver->set_settings(settings);
        app->main_window()->system_page()->camera_panel()->chk_receive->click();
        QTRY_VERIFY_WITH_TIMEOUT(receiver->running(), 10000);
        settings = receiver->settings();

        const QString shot = QDir(app.home()).filePath(QStringLiteral("shot.jpg"));
        {
            QFile file(shot);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(a_jpeg(5)) > 0);
        }
        FTPClient camera(QStringLiteral("127.0.0.1"), receiver->port(), settings.user, settings.password);
        camera.upload_file(shot, QStringLiteral("/IMG_0100.JPG"));
        camera.disconnect();
        // Well inside the 30 s quiet time the watcher alone would wait.
        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug), QStringList{QStringLiteral("IMG_0100.JPG")}, 10000);
        QCOMPARE(app.project_file(slug, QStringLiteral("IMG_0100.JPG")), read_file(shot));
        receiver->stop();
        app->stop_auto();
    }
};

int run_stored_tests(int argc, char** argv)
{
    TestStored tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_stored.moc"
