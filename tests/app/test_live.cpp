// Shooting live while watching: photos that arrive while the first run is
// prepared, Rename copies in the watched folder, outages and retries, and the
// question before quitting with photos unsent.

#include "app_fixture.h"
#include "text/i18n.h"
#include "ui/main_window.h"
#include "ui/upload_page.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>

using namespace kestrova;
using namespace kestrova::test;

namespace {

const QString YELLOW = QStringLiteral("#f59e0b");
const QString RED = QStringLiteral("#ef4444");

std::string upload_path(const QString& slug)
{
    return "/api/projects/" + slug.toStdString() + "/upload";
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString log_text(AppUnderTest& app)
{
    return app->main_window()->upload_page()->txt_log->toPlainText();
}

QString failed_pill(AppUnderTest& app)
{
    return app->main_window()->upload_page()->lbl_failed->property("value").toString();
}

// A new project, and watching started on the (empty) photo folder. Returns the slug.
QString watch_an_empty_folder(AppUnderTest& app)
{
    const QString slug = app.use_new_project();
    app.set_folder(app.folder());
    app->start_auto();
    app.wait_idle();
    service().clear_requests();
    return slug;
}

// Long enough for the watcher of the fixture (0.3 s quiet time, 0.5 s size
// check) to report a file written just before.
constexpr int WATCHER_REPORT_MS = 2000;

} // namespace

class TestLive : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        LanguageManager::set_language(QStringLiteral("en"));
        service().clear_faults();
    }

    void aPhotoWrittenWhileTheFirstDialogIsOpenIsStored()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.seed_project(slug, {QStringLiteral("a.jpg")});
        app.write_photo(QStringLiteral("a.jpg"));
        app.set_folder(app.folder());
        service().clear_requests();

        QString late;
        ModalScript script;
        script.then([&](QWidget* dialog) {
            // The user takes a while to decide; the camera goes on.
            late = app.write_photo(QStringLiteral("late.jpg"), 7000);
            QTest::qWait(WATCHER_REPORT_MS);
            ModalScript::click(_t(QStringLiteral("skip")))(dialog);
        });
        app->start_auto();
        QTRY_VERIFY_WITH_TIMEOUT(app.project_files(slug).contains(QStringLiteral("late.jpg")), 20000);
        QVERIFY(app.wait_idle());
        QTest::qWait(WATCHER_REPORT_MS);

        QCOMPARE(script.seen.size(), 1);
        QVERIFY(script.unexpected.isEmpty());
        QCOMPARE(sent_counts(slug), (QMap<QString, int>{{QStringLiteral("late.jpg"), 1}}));
        QCOMPARE(app.project_file(slug, QStringLiteral("late.jpg")), read_file(late));
        app->stop_auto();
    }

    void aPhotoStillBeingCopiedAtStartWatchIsStoredOnceWhole_data()
    {
        QTest::addColumn<int>("piecesAfterStart");
        QTest::newRow("copy just ended: nothing more is reported") << 0;
        QTest::newRow("copy still under way") << 15;
    }

    void aPhotoStillBeingCopiedAtStartWatchIsStoredOnceWhole()
    {
        QFETCH(int, piecesAfterStart);
        // A quiet time well beyond the pauses between pieces and between the
        // copy's start and Start Watch.
        AppUnderTest app(Config{{"debounce_seconds", 2.0}});
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        const QString earlier = app.write_photo(QStringLiteral("earlier.jpg"));
        app.set_folder(app.folder());
        service().clear_requests();

        // The card reader copies a photo in pieces; Start Watch is pressed
        // after the first.
        QTemporaryDir card_reader;
        const QString card = QDir(app.folder()).filePath(QStringLiteral("card.jpg"));
        const QByteArray whole = read_file(app.write_photo(QStringLiteral("card.jpg"), 64 * 1024, card_reader.path()));
        const int pieces = piecesAfterStart + 1;
        const int piece = whole.size() / pieces + 1;
        int written = 0;
        const auto copy_a_piece = [&] {
            QFile file(card);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
            file.write(whole.mid(written++ * piece, piece));
        };
        copy_a_piece();
        QTimer copier;
        copier.setInterval(100);
        connect(&copier, &QTimer::timeout, [&] {
            copy_a_piece();
            if (written == pieces)
                copier.stop();
        });
        if (written < pieces)
            copier.start();

        ModalScript script; // no dialog may come
        app->start_auto();
        // The finished photo goes as soon as the folder is read; the fresh one is left to settle.
        QTRY_VERIFY(app->session_photos().taken_unchanged(earlier));
        QVERIFY(!app->session_photos().taken_unchanged(card));

        QTRY_VERIFY_WITH_TIMEOUT(written == pieces && app.project_files(slug).contains(QStringLiteral("card.jpg")),
                                 20000);
        QVERIFY(app.wait_idle());
        QTest::qWait(WATCHER_REPORT_MS + 2000);
        QVERIFY(app.wait_idle());

        QVERIFY(script.seen.isEmpty());
        QVERIFY(script.unexpected.isEmpty());
        QCOMPARE(sent_counts(slug),
                 (QMap<QString, int>{{QStringLiteral("card.jpg"), 1}, {QStringLiteral("earlier.jpg"), 1}}));
        QCOMPARE(app.project_file(slug, QStringLiteral("card.jpg")), whole);
        app->stop_auto();
    }

    void aReportOfAFileAlreadyTakenCountsOnlyWhenItChanged_data()
    {
        QTest::addColumn<bool>("rewrite");
        QTest::newRow("reported unchanged: not sent again") << false;
        QTest::newRow("written again: a new version") << true;
    }

    void aReportOfAFileAlreadyTakenCountsOnlyWhenItChanged()
    {
        QFETCH(bool, rewrite);
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        const QString b = app.write_photo(QStringLiteral("b.jpg"), 3000);
        app.set_folder(app.folder());
        app->start_auto();
        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug), QStringList{QStringLiteral("b.jpg")}, 20000);
        QVERIFY(app.wait_idle());
        service().clear_requests();

        ModalScript script;
        if (rewrite) {
            app.write_photo(QStringLiteral("b.jpg"), 5000);
            // The project holds the name now: the user is asked, as for any photo.
            script.then(ModalScript::click(_t(QStringLiteral("overwrite"))));
        }
        // As the watcher hands over a file that it saw both before and after
        // Start Watch; its own report of the rewrite follows on its own.
        app->on_photos_found({b});
        QVERIFY(app.wait_idle());
        QTest::qWait(WATCHER_REPORT_MS);
        QVERIFY(app.wait_idle());

        QVERIFY(script.unexpected.isEmpty());
        QCOMPARE(script.seen.size(), rewrite ? 1 : 0);
        QCOMPARE(sent_counts(slug).value(QStringLiteral("b.jpg")), rewrite ? 1 : 0);
        QCOMPARE(app.project_file(slug, QStringLiteral("b.jpg")), read_file(b));
        app->stop_auto();
    }

    // Rename while watching is one upload under the new name, and no copy in
    // the folder; the name stays the photo's: edited later, it goes under that
    // name again once the user says so.
    void oneRenameWhileWatchingIsOneUploadUnderTheNewName()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.seed_project(slug, {QStringLiteral("a.jpg")});
        const QString a = app.write_photo(QStringLiteral("a.jpg"));
        app.set_folder(app.folder());
        service().clear_requests();

        ModalScript script;
        script.then(ModalScript::click(_t(QStringLiteral("rename"))));
        app->start_auto();
        QTRY_VERIFY_WITH_TIMEOUT(app.project_files(slug).contains(QStringLiteral("a-1.jpg")), 20000);
        QVERIFY(app.wait_idle());
        QTest::qWait(WATCHER_REPORT_MS);
        QVERIFY(app.wait_idle());

        QCOMPARE(script.seen.size(), 1);
        QVERIFY(script.unexpected.isEmpty());
        QCOMPARE(QDir(app.folder()).entryList(QDir::Files, QDir::Name), QStringList{QStringLiteral("a.jpg")});
        QCOMPARE(sent_counts(slug), (QMap<QString, int>{{QStringLiteral("a-1.jpg"), 1}}));
        QCOMPARE(app.project_file(slug, QStringLiteral("a-1.jpg")), read_file(a));

        // The photographer edits the photo: a new version, whose name on the
        // service is its own; replacing it is the user's choice.
        script.then(ModalScript::click(_t(QStringLiteral("overwrite"))));
        const QString edited = app.write_photo(QStringLiteral("a.jpg"), 9000);
        QTRY_COMPARE_WITH_TIMEOUT(sent_counts(slug).value(QStringLiteral("a-1.jpg")), 2, 20000);
        QVERIFY(app.wait_idle());
        QCOMPARE(script.seen.size(), 2);
        QVERIFY(script.unexpected.isEmpty());
        QCOMPARE(app.project_file(slug, QStringLiteral("a-1.jpg")), read_file(edited));
        QCOMPARE(app.project_file(slug, QStringLiteral("a.jpg")), QByteArray("already on the service: a.jpg"));
        app->stop_auto();
    }

    void aPhotoDuringAnOutageIsStoredWhenTheServiceReturns()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = watch_an_empty_folder(app);

        ModalScript script; // the user does nothing
        // Longer than the first pause before a retry (10 s), so the retry fails
        // too and the next one would come some 30 s after the failure.
        const int outage_ms = 15000;
        service().blackout(outage_ms);
        QElapsedTimer outage;
        outage.start();
        const QString photo = app.write_photo(QStringLiteral("outage.jpg"), 6000);

        // It fails, and the window says what waits and until when.
        QTRY_VERIFY_WITH_TIMEOUT(app.status_text().startsWith(QStringLiteral("1 photo waiting to be sent again · "
                                                                             "next try at ")),
                                 10000);
        QCOMPARE(app.status_color(), RED);
        // Waiting is not failed: the photo counts as still on its way.
        QCOMPARE(failed_pill(app), QStringLiteral("0"));
        QCOMPARE(app->main_window()->upload_page()->lbl_queued->property("value").toString(), QStringLiteral("1"));
        QVERIFY(log_text(app).contains(QStringLiteral("1 photo did not reach the service; next try at ")));
        const JobState waiting = app->job_state();
        QCOMPARE(waiting.activity, JobState::Waiting);
        QCOMPARE(waiting.waiting, 1);
        QCOMPARE(waiting.unsent, 1);
        QVERIFY(waiting.next_try > QDateTime::currentDateTime());
        QVERIFY(app.project_files(slug).isEmpty());

        // The service is back: the photo goes within a few seconds (the bound is
        // generous for a loaded machine; its retry would have waited twice as long).
        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug), QStringList{QStringLiteral("outage.jpg")}, 40000);
        QVERIFY2(outage.elapsed() < outage_ms + 10000, qPrintable(QString::number(outage.elapsed())));
        QVERIFY(app.wait_idle());
        QCOMPARE(app.project_file(slug, QStringLiteral("outage.jpg")), read_file(photo));
        QCOMPARE(stored_counts(slug), (QMap<QString, int>{{QStringLiteral("outage.jpg"), 1}}));
        QVERIFY(log_text(app).contains(QStringLiteral("The service answers again: sending 1 waiting photo now")));
        QCOMPARE(app.status_text(), QStringLiteral("Watching · 1 photo online"));
        QCOMPARE(app.status_color(), YELLOW);
        QCOMPARE(failed_pill(app), QStringLiteral("0"));
        QCOMPARE(app->job_state().activity, JobState::Watching);
        QCOMPARE(app->unsent_photo_count(), 0);
        QVERIFY(script.seen.isEmpty() && script.unexpected.isEmpty());
        app->stop_auto();
    }

    void aRetryThatFindsItsNameOnTheService_data()
    {
        QTest::addColumn<bool>("own_try_arrived");
        QTest::addColumn<bool>("large_photo"); // sent as a copy at the chosen 2000 px
        QTest::newRow("its own earlier try arrived: not sent again") << true << false;
        QTest::newRow("its own earlier try arrived as a copy: not sent again") << true << true;
        QTest::newRow("another photo took the name meanwhile: the user decides") << false << false;
    }

    void aRetryThatFindsItsNameOnTheService()
    {
        QFETCH(bool, own_try_arrived);
        QFETCH(bool, large_photo);
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = watch_an_empty_folder(app);

        devservice::Fault cut;
        (own_try_arrived ? cut.drop_after_store : cut.drop) = true;
        service().add_fault(upload_path(slug), cut);
        ModalScript script;
        if (!own_try_arrived)
            script.then(ModalScript::click(_t(QStringLiteral("skip"))));
        QCOMPARE(app->main_window()->upload_page()->cmb_size->currentData().toString(), QStringLiteral("2000"));
        const QString photo = large_photo ? app.write_camera_photo(QStringLiteral("x.jpg"), QSize(2400, 1600))
                                          : app.write_photo(QStringLiteral("x.jpg"), 6000);
        QTRY_VERIFY_WITH_TIMEOUT(app->job_state().waiting == 1, 10000);
        if (!own_try_arrived)
            app.seed_project(slug, {QStringLiteral("x.jpg")});
        const QByteArray on_service = app.project_file(slug, QStringLiteral("x.jpg"));

        // The next try checks the names first.
        QTRY_VERIFY_WITH_TIMEOUT(app->job_state().waiting == 0, 20000);
        QVERIFY(app.wait_idle());
        QCOMPARE(sent_counts(slug), (QMap<QString, int>{{QStringLiteral("x.jpg"), 1}}));
        QCOMPARE(app.project_files(slug), QStringList{QStringLiteral("x.jpg")});
        QCOMPARE(app.project_file(slug, QStringLiteral("x.jpg")), on_service);
        QVERIFY(script.unexpected.isEmpty());
        if (own_try_arrived) {
            QVERIFY(script.seen.isEmpty());
            if (large_photo)
                QCOMPARE(QImage::fromData(on_service).size(), QSize(2000, 1333));
            else
                QCOMPARE(on_service, read_file(photo));
            QVERIFY(log_text(app).contains(QStringLiteral("Already on the service from an earlier try, not sent "
                                                          "again: x.jpg")));
        } else {
            QCOMPARE(script.seen.size(), 1);
            QVERIFY(on_service != read_file(photo));
        }
        QCOMPARE(app->unsent_photo_count(), 0);
        // The photo counts as online when its own try arrived; left out, it does not.
        QCOMPARE(app.status_text(), own_try_arrived ? QStringLiteral("Watching · 1 photo online")
                                                    : QStringLiteral("Watching for new files..."));
        app->stop_auto();
    }

    void failuresThatAreNotRetried_data()
    {
        QTest::addColumn<bool>("watch");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("Upload Now, service busy") << false << 503 << QStringLiteral("Finished — 1 sent · 1 failed");
        QTest::newRow("watching, refused")
            << true << 400 << QStringLiteral("1 photo could not be sent · still watching the folder");
    }

    void failuresThatAreNotRetried()
    {
        QFETCH(bool, watch);
        QFETCH(int, status);
        QFETCH(QString, text);
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.write_photo(QStringLiteral("a.jpg"));
        app.write_photo(QStringLiteral("b.jpg"));
        app.set_folder(app.folder());
        devservice::Fault refused;
        refused.status = status;
        refused.body = R"({"error":"no"})";
        service().add_fault(upload_path(slug), refused);

        if (watch)
            app->start_auto();
        else
            app->process_once();
        QVERIFY(app.wait_idle());
        QCOMPARE(app.status_text(), text);
        QCOMPARE(app.status_color(), RED);
        QCOMPARE(failed_pill(app), QStringLiteral("1"));
        QVERIFY(!app->session_photos().next_due());
        QCOMPARE(app->job_state().activity, JobState::Waiting);
        QCOMPARE(app->unsent_photo_count(), 1);
        // The photo written last goes first and meets the refusal.
        QCOMPARE(app.project_files(slug), QStringList{QStringLiteral("a.jpg")});
        if (watch)
            app->stop_auto();
    }

    // Something in the folder with a photo's name that cannot be read (here a
    // pipe, which would hold a reader for ever) fails once and is not tried
    // again; the photos beside it go.
    void anUnreadableFileFailsOnceWhileWatching()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = watch_an_empty_folder(app);
        const QString pipe = QDir(app.folder()).filePath(QStringLiteral("pipe.jpg"));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        app.write_photo(QStringLiteral("photo.jpg"), 5000);

        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug), QStringList{QStringLiteral("photo.jpg")}, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(app->job_state().failed, 1, 20000);
        QVERIFY(app.wait_idle());
        QVERIFY(!app->session_photos().next_due());
        QCOMPARE(failed_pill(app), QStringLiteral("1"));
        QVERIFY(log_text(app).contains(QStringLiteral("[error] registering pipe.jpg: ")));
        // Longer than the first pause before a retry would be.
        QTest::qWait(int(SessionPhotos::retry_delay(1).count()) + 2000);
        QCOMPARE(log_text(app).count(QStringLiteral("registering pipe.jpg")), 1);
        QCOMPARE(app->job_state().failed, 1);
        app->stop_auto();
    }

    void quittingWithPhotosUnsentAsksFirst_data()
    {
        QTest::addColumn<int>("unsent");
        QTest::addColumn<QString>("answer"); // "exit", "cancel", "return", "escape"
        QTest::addColumn<bool>("may_quit");
        QTest::newRow("nothing unsent: no question") << 0 << QString() << true;
        QTest::newRow("Cancel keeps the program") << 1 << QStringLiteral("cancel") << false;
        QTest::newRow("Return keeps the program") << 1 << QStringLiteral("return") << false;
        QTest::newRow("Escape keeps the program") << 1 << QStringLiteral("escape") << false;
        QTest::newRow("Exit lets it end") << 1 << QStringLiteral("exit") << true;
    }

    void quittingWithPhotosUnsentAsksFirst()
    {
        QFETCH(int, unsent);
        QFETCH(QString, answer);
        QFETCH(bool, may_quit);
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.write_photo(QStringLiteral("a.jpg"));
        app.set_folder(app.folder());
        if (unsent > 0) {
            devservice::Fault refused;
            refused.status = 500;
            service().add_fault(upload_path(slug), refused);
        }
        app->process_once();
        QVERIFY(app.wait_idle());
        QCOMPARE(app->unsent_photo_count(), unsent);

        ModalScript script;
        if (!answer.isEmpty()) {
            script.then([answer](QWidget* box) {
                if (answer == QLatin1String("return") || answer == QLatin1String("escape"))
                    QTest::keyClick(box, answer == QLatin1String("return") ? Qt::Key_Return : Qt::Key_Escape);
                else
                    ModalScript::click(_t(answer))(box);
            });
        }
        QCOMPARE(app->confirm_quit(), may_quit);
        QVERIFY(script.unexpected.isEmpty());
        QCOMPARE(script.seen.size(), answer.isEmpty() ? 0 : 1);
        if (!answer.isEmpty()) {
            QCOMPARE(script.seen[0].title, QStringLiteral("Exit Application?"));
            QCOMPARE(script.seen[0].text, QStringLiteral("1 photo has not been sent yet. It stays unsent until you "
                                                         "upload the folder again. Quit anyway?"));
        }
    }

    // Quitting (the window's Quit button, as the tray's Quit) or signing out
    // while photos wait can be taken back; closing the window is neither.
    void quittingOrSigningOutCanBeTakenBack()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.set_folder(app.folder());
        app->start_auto();
        QVERIFY(app.wait_idle());
        devservice::Fault refused;
        refused.status = 400;
        service().add_fault(upload_path(slug), refused);
        app.write_photo(QStringLiteral("a.jpg"));
        QTRY_COMPARE_WITH_TIMEOUT(app->unsent_photo_count(), 1, 10000);
        QVERIFY(app.wait_idle());
        LanguageManager::set_language(QStringLiteral("th"));

        ModalScript script;
        script.then(ModalScript::click(QStringLiteral("ยกเลิก")));
        script.then(ModalScript::click(QStringLiteral("ยกเลิก")));
        app->main_window()->btn_close->click();
        app->logout();
        QCOMPARE(script.seen.size(), 2);
        QVERIFY(script.unexpected.isEmpty());
        // What becomes of the waiting photo and of the watch, said before it happens.
        QCOMPARE(script.seen[0].text, QStringLiteral("ยังมีรูปรอส่ง 1 รูป การเฝ้าโฟลเดอร์จะหยุดตอนนี้ "
                                                     "และจะเฝ้าต่อเมื่อเข้าสู่ระบบครั้งถัดไป พร้อมส่งรูปที่ค้างอยู่ "
                                                     "ต้องการออกจากโปรแกรมหรือไม่?"));
        QCOMPARE(script.seen[1].title, QStringLiteral("ออกจากระบบ"));
        // Signing out asks about signing out, not about quitting.
        QCOMPARE(script.seen[1].text, QStringLiteral("ยังมีรูปที่ยังไม่ได้ส่ง 1 รูป ต้องการออกจากระบบหรือไม่?"));
        // Nothing happened: the window is there, still watching, still signed in.
        QVERIFY(app->main_window()->isVisible());
        QVERIFY(app->watching());
        QVERIFY(app->app_session_id().has_value());
        app->stop_auto();
    }
};

int run_live_tests(int argc, char** argv)
{
    TestLive tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_live.moc"
