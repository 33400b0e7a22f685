// Watching a folder: new and renamed-into-place files, files that arrive
// during a run or while one is prepared, stopping, and a watch that cannot go
// on.

#include "app_fixture.h"
#include "run/processor.h"
#include "text/i18n.h"
#include "ui/main_window.h"
#include "ui/upload_page.h"
#include "watch/watcher.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// Status colours the tests compare with app.status_color(): yellow while watching with photos
// online, red once watching has stopped, ended by itself or could not start.
const QString YELLOW = QStringLiteral("#f59e0b");
const QString RED = QStringLiteral("#ef4444");

// Returns the whole file, or an empty array when it cannot be opened, so a missing file compares
// unequal to any photo that was written instead of failing here.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The project's upload endpoint on the test service; faults are attached to this path and requests
// to it are counted.
std::string upload_path(const QString& slug)
{
    return "/api/projects/" + slug.toStdString() + "/upload";
}

} // namespace

// Qt Test class: each private slot is one test, run through QTest::qExec by run_watch_tests, and
// init runs before every one of them.
class TestWatch : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test: English text, so status strings and log lines compare as written, and
    // no fault left on the service by an earlier test, since every test builds its own
    // AppUnderTest but uses the same service().
    void init()
    {
        LanguageManager::set_language(QStringLiteral("en"));
        service().clear_faults();
    }

    void watchingUploadsNewAndRenamedFiles()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.write_photo(QStringLiteral("first.jpg"));
        app.set_folder(app.folder());
        // Requests recorded during the setup are dropped, so the counts checked later come from
        // the watch alone.
        service().clear_requests();

        // start_auto also sends first.jpg, already in the folder; while that is going the
        // single-run button and Start are disabled and only Stop is enabled, and after wait_idle
        // the status reports one photo online.
        app->start_auto();
        QVERIFY(app->watching());
        QVERIFY(app->watcher() && app->watcher()->is_running());
        QVERIFY(!app->main_window()->btn_process_once->isEnabled());
        QVERIFY(!app->main_window()->btn_start->isEnabled());
        QVERIFY(app->main_window()->btn_stop->isEnabled());
        QVERIFY(app.wait_idle());
        QCOMPARE(app.status_text(), QStringLiteral("Watching · 1 photo online"));
        QCOMPARE(app.status_color(), YELLOW);

        // A new file, and one written under another name and renamed into place.
        app.write_photo(QStringLiteral("second.jpg"));
        // The third photo is written outside the watched folder and renamed in, so the watcher has
        // to notice a rename as well as a newly written file.
        QTemporaryDir elsewhere;
        const QString staged = app.write_photo(QStringLiteral("third.jpg"), 6000, elsewhere.path());
        QVERIFY(QFile::rename(staged, QDir(app.folder()).filePath(QStringLiteral("third.jpg"))));
        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug).size(), 3, 20000);
        QVERIFY(app.wait_idle());

        // Each photo went exactly once: the rename must not also count as a second arrival of
        // third.jpg.
        const QMap<QString, int> counts = sent_counts(slug);
        QCOMPARE(counts.value(QStringLiteral("first.jpg")), 1);
        QCOMPARE(counts.value(QStringLiteral("second.jpg")), 1);
        QCOMPARE(counts.value(QStringLiteral("third.jpg")), 1);
        QCOMPARE(app.status_text(), QStringLiteral("Watching · 3 photos online"));

        // Start Watch saved the page's settings.
        QCOMPARE(load_config(QStringLiteral("default"))["output_folder"], app.folder().toStdString());
        // Exactly one auto_started event is logged, and it carries the watched folder.
        int started = 0;
        for (const Config& event : app.log_events()) {
            if (event["event"] == "auto_started") {
                QCOMPARE(event["folder"], app.folder().toStdString());
                ++started;
            }
        }
        QCOMPARE(started, 1);
        app->stop_auto();
    }

    // Folders copied into the watched folder: with "Include subfolders" their
    // photos go, a name that clashes with one sent before under its subfolder's
    // path; without, the user learns once that they are not sent.
    void subfoldersWhileWatching_data()
    {
        // The test runs twice, with "Include subfolders" checked and unchecked.
        QTest::addColumn<bool>("subfolders");
        QTest::newRow("subfolders included") << true;
        QTest::newRow("subfolders left out") << false;
    }
    void subfoldersWhileWatching()
    {
        QFETCH(bool, subfolders);
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.set_folder(app.folder());
        app->main_window()->upload_page()->chk_include_subfolders->setChecked(subfolders);
        app->start_auto();
        QVERIFY(app.wait_idle());
        // Start Watch stored the checkbox state in the default config before watching.
        QCOMPARE(load_config(QStringLiteral("default"))["include_subfolders"], subfolders);

        // A folder made in place, then one copied in whole with a namesake.
        QDir folder(app.folder());
        QVERIFY(folder.mkdir(QStringLiteral("100CANON")));
        // With subfolders the test waits for this photo to be stored under its bare name before
        // the namesake arrives, so the bare name is settled as its own.
        const QString first =
            app.write_photo(QStringLiteral("IMG_0001.JPG"), 3000, folder.filePath(QStringLiteral("100CANON")));
        if (subfolders)
            QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug), QStringList{QStringLiteral("IMG_0001.JPG")}, 20000);
        // The card is built in a temporary directory and renamed into the watched folder in one
        // step, so the watcher sees a whole folder with files appear at once.
        QTemporaryDir card;
        QVERIFY(QDir(card.path()).mkdir(QStringLiteral("101CANON")));
        const QString staged = QDir(card.path()).filePath(QStringLiteral("101CANON"));
        const QByteArray second = read_file(app.write_photo(QStringLiteral("IMG_0001.JPG"), 4000, staged));
        const QByteArray third = read_file(app.write_photo(QStringLiteral("IMG_0002.JPG"), 5000, staged));
        QVERIFY(QFile::rename(staged, folder.filePath(QStringLiteral("101CANON"))));

        // Without subfolders this line must appear in the log exactly once, however many photos
        // the new folders hold; with subfolders it is not looked for.
        const QString log_line = subfolders ? QString() : QStringLiteral("📁 Photos in subfolders are not sent: ");
        if (subfolders) {
            // The later namesake takes its subfolder as a prefix joined by an underscore: 101CANON
            // and IMG_0001.JPG give 101CANON_IMG_0001.JPG, while IMG_0002.JPG, clashing with
            // nothing, keeps its bare name.
            const QStringList all{QStringLiteral("101CANON_IMG_0001.JPG"), QStringLiteral("IMG_0001.JPG"),
                                  QStringLiteral("IMG_0002.JPG")};
            QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug), all, 20000);
            QVERIFY(app.wait_idle());
            QCOMPARE(app.project_file(slug, QStringLiteral("IMG_0001.JPG")), read_file(first));
            QCOMPARE(app.project_file(slug, QStringLiteral("101CANON_IMG_0001.JPG")), second);
            QCOMPARE(app.project_file(slug, QStringLiteral("IMG_0002.JPG")), third);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(app->main_window()->upload_page()->txt_log->toPlainText().contains(log_line),
                                     20000);
            // Two more seconds give the watch time to send something it should not, before
            // checking that nothing was stored and the line was logged only once.
            QTest::qWait(2000);
            QVERIFY(app.project_files(slug).isEmpty());
            QCOMPARE(app->main_window()->upload_page()->txt_log->toPlainText().count(log_line), 1);
        }
        app->stop_auto();
    }

    // A restart on a card's folders: a photo sent under its own name while it
    // had that name alone, and its namesake sent under its subfolder's path,
    // are neither asked about nor sent again though both now go by their
    // paths; a new namesake still goes, under its own subfolder's path.
    void aCardWithItsFoldersAfterARestart()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        QDir folder(app.folder());
        for (const char* sub : {"100CANON", "101CANON", "102CANON"})
            QVERIFY(folder.mkdir(QString::fromLatin1(sub)));
        const QString in_100 = folder.filePath(QStringLiteral("100CANON"));
        const QString in_101 = folder.filePath(QStringLiteral("101CANON"));
        // Only 100CANON holds a photo at first, so IMG_0001.JPG is stored under its bare name.
        app.write_photo(QStringLiteral("IMG_0001.JPG"), 3000, in_100);
        app.set_folder(app.folder());
        app->main_window()->upload_page()->chk_include_subfolders->setChecked(true);
        app->start_auto();
        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug), QStringList{QStringLiteral("IMG_0001.JPG")}, 20000);
        // This namesake arrives while the first holds the bare name, so it is stored under its
        // subfolder's path.
        app.write_photo(QStringLiteral("IMG_0001.JPG"), 4000, in_101);
        const QStringList both{QStringLiteral("101CANON_IMG_0001.JPG"), QStringLiteral("IMG_0001.JPG")};
        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug), both, 20000);
        QVERIFY(app.wait_idle());
        app->stop_auto();

        // After the restart the chosen project brings back the subfolder setting, as the check
        // below shows, without the test setting it again.
        app.restart();
        QVERIFY(app.start());
        app.choose_project(slug);
        QVERIFY(app->main_window()->upload_page()->chk_include_subfolders->isChecked());
        // A script with no steps: any dialog is recorded in seen or unexpected, so both empty
        // means no question was shown.
        ModalScript none;
        app->start_auto();
        QVERIFY(app.wait_idle());
        QVERIFY(none.seen.isEmpty() && none.unexpected.isEmpty());
        QCOMPARE(app.project_files(slug), both);
        QCOMPARE(sent_counts(slug), (QMap<QString, int>{{QStringLiteral("101CANON_IMG_0001.JPG"), 1},
                                                        {QStringLiteral("IMG_0001.JPG"), 1}}));
        // Each of the two photos already on the service is logged as a photo_result with result
        // already_sent; the comparison adds as 0 or 1 per event.
        int already_sent = 0;
        for (const Config& event : app.log_events()) {
            already_sent += event.value("event", "") == "photo_result" && event.value("result", "") == "already_sent";
        }
        QCOMPARE(already_sent, 2);

        // A third namesake in 102CANON still goes, prefixed with its own subfolder, and neither
        // earlier photo is sent again alongside it.
        const QByteArray third = read_file(
            app.write_photo(QStringLiteral("IMG_0001.JPG"), 5000, folder.filePath(QStringLiteral("102CANON"))));
        QTRY_COMPARE_WITH_TIMEOUT(sent_counts(slug).value(QStringLiteral("102CANON_IMG_0001.JPG")), 1, 20000);
        QVERIFY(app.wait_idle());
        QCOMPARE(app.project_file(slug, QStringLiteral("102CANON_IMG_0001.JPG")), third);
        QCOMPARE(sent_counts(slug).size(), 3);
        QCOMPARE(sent_counts(slug).value(QStringLiteral("IMG_0001.JPG")), 1);
        QVERIFY(none.seen.isEmpty() && none.unexpected.isEmpty());
        app->stop_auto();
    }

    void filesArrivingDuringARunJoinIt()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.write_photo(QStringLiteral("a.jpg"));
        app.set_folder(app.folder());
        devservice::Fault slow;
        // Each upload waits 4 s at the service, keeping the first run busy while b and c are
        // written.
        slow.delay_ms = 4000;
        service().add_fault(upload_path(slug), slow);
        service().clear_requests();

        app->start_auto();
        QTRY_VERIFY(app->run_under_way());
        // The run's worker is kept to show later that no second run takes its place.
        const ProcessorThread* run = app->worker();
        const QString b = app.write_photo(QStringLiteral("b.jpg"));
        const QString c = app.write_photo(QStringLiteral("c.jpg"));
        // Once their names are checked, the run under way takes them.
        QTRY_VERIFY_WITH_TIMEOUT(app->in_run(b) && app->in_run(c), 10000);
        // Photos taken into the run leave nothing queued for a next run.
        QVERIFY(app->photos_waiting_for_run().isEmpty());
        QCOMPARE(app->worker(), run);
        // Only a.jpg's upload has reached the service so far, so b and c joined the run before any
        // of them were sent.
        QCOMPARE(count_requests(upload_path(slug)), 1);
        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug).size(), 3, 20000);
        QCOMPARE(app->worker(), run);
        QVERIFY(app.wait_idle());
        const QMap<QString, int> counts = sent_counts(slug);
        QCOMPARE(counts.size(), 3);
        for (int n : counts)
            QCOMPARE(n, 1);
        QCOMPARE(app.manifest_status(b), QStringLiteral("uploaded"));
        QCOMPARE(app.status_text(), QStringLiteral("Watching · 3 photos online"));
        app->stop_auto();
    }

    void aFileBothWaitingAndInANewBatchGoesOnce()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.write_photo(QStringLiteral("first.jpg"));
        QTemporaryDir elsewhere;
        const QString a = app.write_photo(QStringLiteral("a.jpg"), 100, elsewhere.path());
        const QString b = app.write_photo(QStringLiteral("b.jpg"), 100, elsewhere.path());
        app.set_folder(app.folder());
        devservice::Fault slow;
        slow.delay_ms = 1500;
        // The delay is on the project path itself, not the upload path, so the name check that
        // precedes the run is slowed and the app stays in preparing_run while batches arrive.
        service().add_fault("/api/projects/" + slug.toStdString(), slow);
        service().clear_requests();

        // While the first photo's name is checked, batches wait for the next
        // run. The watcher reports a and b, then both again after b was
        // written anew: a unchanged is dropped, b waits twice.
        app->start_auto();
        QVERIFY(app->preparing_run());
        // on_photos_found is called directly, as the watcher's report would be, with files lying
        // outside the watched folder.
        app->on_photos_found({a, b});
        app.write_photo(QStringLiteral("b.jpg"), 200, elsewhere.path());
        app->on_photos_found({b, a});
        // The queue holds b twice; the checks after wait_idle show it is still sent only once, and
        // with the 200 bytes written last.
        QCOMPARE(app->photos_waiting_for_run(), (QStringList{a, b, b}));
        QVERIFY(app.wait_idle());
        const QMap<QString, int> counts = sent_counts(slug);
        QCOMPARE(counts.value(QStringLiteral("first.jpg")), 1);
        QCOMPARE(counts.value(QStringLiteral("a.jpg")), 1);
        QCOMPARE(counts.value(QStringLiteral("b.jpg")), 1);
        QCOMPARE(app.project_file(slug, QStringLiteral("b.jpg")).size(), 200);
        app->stop_auto();
    }

    // While the duplicate question stays open (the photographer is shooting,
    // not at the laptop), every other photo keeps going: a new photo and the
    // rest of the folder are stored before the question is answered.
    void aQuestionNeverHoldsTheShoot()
    {
        // A 0.3 s quiet time lets the photo written while the dialog is open be picked up well
        // inside the 15 s the dialog step waits.
        AppUnderTest app(Config{{"debounce_seconds", 0.3}});
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        // a.jpg is put on the service first, so the local a.jpg raises the duplicate question.
        app.seed_project(slug, {QStringLiteral("a.jpg")});
        app.write_photo(QStringLiteral("a.jpg"));
        app.write_photo(QStringLiteral("b.jpg"));
        app.set_folder(app.folder());
        service().clear_requests();

        QStringList stored_while_asked;
        ModalScript script;
        // Runs while the dialog is open: writes a new photo, waits up to 15 s for it to be stored,
        // records the project's files and then clicks skip; a timeout of the wait shows up in the
        // comparison below.
        script.then([&](QWidget* dialog) {
            app.write_camera_photo(QStringLiteral("new.jpg"), QSize(64, 48));
            // Checked below: the new photo must be among those stored while asked.
            (void)QTest::qWaitFor([&] { return app.project_files(slug).contains(QStringLiteral("new.jpg")); }, 15000);
            stored_while_asked = app.project_files(slug);
            ModalScript::click(_t(QStringLiteral("skip")))(dialog);
        });
        app->start_auto();
        QVERIFY(app.wait_idle());

        QCOMPARE(script.seen.size(), 1);
        QVERIFY(script.unexpected.isEmpty());
        QCOMPARE(stored_while_asked,
                 (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("new.jpg")}));
        // Only b and new were sent; the a.jpg on the service is the seeded one, left in place by
        // skip.
        QCOMPARE(sent_counts(slug).keys(), (QStringList{QStringLiteral("b.jpg"), QStringLiteral("new.jpg")}));
        app->stop_auto();
    }

    void stopWatchDuringARun()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.write_photo(QStringLiteral("a.jpg"));
        app.write_photo(QStringLiteral("b.jpg"));
        app.set_folder(app.folder());
        devservice::Fault slow;
        slow.delay_ms = 4000;
        service().add_fault(upload_path(slug), slow);
        service().clear_requests();

        app->start_auto();
        // Waits until the first upload has reached the service, so c is written while a photo is
        // being sent.
        QTRY_COMPARE(count_requests(upload_path(slug)), 1);
        const QString c = app.write_photo(QStringLiteral("c.jpg"));
        // c joins the run under way, behind the photo being sent.
        QTRY_VERIFY_WITH_TIMEOUT(app->in_run(c), 10000);

        // stop_auto takes effect at once: watcher gone, queue empty, status Stopped in red and
        // Start enabled, all before the run under way has finished.
        app->stop_auto();
        QVERIFY(!app->watching());
        QVERIFY(!app->watcher());
        QVERIFY(app->photos_waiting_for_run().isEmpty());
        QCOMPARE(app.status_text(), QStringLiteral("Stopped"));
        QCOMPARE(app.status_color(), RED);
        QVERIFY(app->main_window()->btn_start->isEnabled());
        QVERIFY(!app->main_window()->btn_stop->isEnabled());
        // The status stays Stopped after the run ends instead of turning into a completion text.
        QVERIFY(app.wait_idle());
        QCOMPARE(app.status_text(), QStringLiteral("Stopped"));
        // The photo written last goes first; nothing follows it after the stop.
        QCOMPARE(sent_counts(slug).keys(), QStringList{QStringLiteral("b.jpg")});
        // c had joined the run but is neither sent nor given a manifest status.
        QVERIFY(app.manifest_status(c).isEmpty());

        // A batch that comes after the stop starts nothing.
        app->on_photos_found({c});
        QVERIFY(!app->run_under_way());
        QCOMPARE(app.status_text(), QStringLiteral("Stopped"));
        // One auto_stopped event, though the run ended after the stop.
        QCOMPARE(app.count_events(QStringLiteral("auto_stopped")), 1);
    }

    void aBatchOfAnEarlierWatchIsDropped()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.set_folder(app.folder());
        app->start_auto();
        // A batch of this watcher is on its way to the GUI thread when watching
        // stops and starts again.
        QTemporaryDir elsewhere;
        const QString a = app.write_photo(QStringLiteral("a.jpg"), 100, elsewhere.path());
        service().clear_requests();
        // The first watcher's batch is delivered directly, then watching is stopped and started
        // again with a new watcher.
        app->watcher()->on_files_ready({a});
        app->stop_auto();
        app->start_auto();
        // 100 ms lets queued events run; no worker and no upload request show the stale batch was
        // dropped.
        QTest::qWait(100);
        QVERIFY(!app->worker());
        QCOMPARE(count_requests(upload_path(slug)), 0);
        app->stop_auto();
    }

    void aWatchedFolderThatGoesAwayEndsWatching()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        app.use_new_project();
        QTemporaryDir parent;
        const QString folder = QDir(parent.path()).filePath(QStringLiteral("shoot"));
        QVERIFY(QDir().mkpath(folder));
        app.set_folder(folder);
        app->start_auto();
        QVERIFY(app->watcher());

        // Removing the watched folder ends watching by itself within 5 s; the status names the
        // folder, and both start buttons are enabled again.
        QVERIFY(QDir(folder).removeRecursively());
        QTRY_VERIFY_WITH_TIMEOUT(!app->watching(), 5000);
        QVERIFY(!app->watcher());
        QCOMPARE(app.status_text(), QStringLiteral("Watching ended: the folder is gone: ") + folder);
        QCOMPARE(app.status_color(), RED);
        QVERIFY(app->main_window()->btn_start->isEnabled());
        QVERIFY(app->main_window()->btn_process_once->isEnabled());
    }

    void settingsThatCannotBeSavedDoNotStopWatching()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        app.use_new_project();
        app.set_folder(app.folder());
        // A directory now stands at the config file's path, so saving the settings fails.
        const QString cfg_file = config_path(QStringLiteral("default"));
        QVERIFY(QFile::remove(cfg_file));
        QVERIFY(QDir().mkpath(cfg_file));

        // One step: the save error is acknowledged with OK.
        ModalScript script;
        script.then(ModalScript::ok());
        app->start_auto();
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen[0].title, QStringLiteral("Save Settings"));
        QVERIFY(script.seen[0].text.startsWith(QStringLiteral("Settings could not be saved: ")));
        // Watching goes on despite the failed save, and auto_started is logged once.
        QVERIFY(app->watching());
        QVERIFY(app->watcher() && app->watcher()->is_running());
        QCOMPARE(app.count_events(QStringLiteral("auto_started")), 1);
        app->stop_auto();
    }

    void aWatchThatCannotStartIsReported()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        app.use_new_project();
        QTemporaryDir parent;
        const QString folder = QDir(parent.path()).filePath(QStringLiteral("shoot"));
        QVERIFY(QDir().mkpath(folder));
        app.set_folder(folder);
        const QString cfg_file = config_path(QStringLiteral("default"));
        QVERIFY(QFile::remove(cfg_file));
        QVERIFY(QDir().mkpath(cfg_file));

        // The folder goes away while the save failure is on screen.
        ModalScript script;
        // The first step removes the watched folder before acknowledging the save error, so the
        // watcher is started on a folder that no longer exists; the second step acknowledges the
        // Start Watch error.
        script.then([folder](QWidget* box) {
            QDir(folder).removeRecursively();
            ModalScript::ok()(box);
        });
        script.then(ModalScript::ok());
        app->start_auto();

        QCOMPARE(script.seen.size(), 2);
        QCOMPARE(script.seen[1].title, QStringLiteral("Start Watch"));
        QVERIFY2(script.seen[1].text.startsWith(QStringLiteral("Cannot watch the folder: ")),
                 qPrintable(script.seen[1].text));
        QVERIFY(!app->watching());
        QVERIFY(!app->watcher());
        QVERIFY(app.status_text().startsWith(QStringLiteral("Cannot watch the folder: ")));
        QCOMPARE(app.status_color(), RED);
        QVERIFY(app->main_window()->btn_start->isEnabled());
        // No auto_started event is logged when the watcher could not start.
        QCOMPARE(app.count_events(QStringLiteral("auto_started")), 0);
    }
};

// Runs every test in TestWatch with the program's arguments and returns QTest::qExec's result,
// nonzero when a test fails.
int run_watch_tests(int argc, char** argv)
{
    TestWatch tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_watch.moc"
