// A day costs the same at its end as at its start: the project's listing is
// not asked for with every photo, a restart reads no photo that was sent, and
// a photo whose report the watcher never got is found by the next look.

#include "app_fixture.h"

#include "run/processor.h"
#include "store/manifest.h"
#include "text/i18n.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"
#include "ui/upload_page.h"

#include "watch/observer.h"
#include <QLabel>

#include <QAction>
#include <QDir>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {

int listings(const QString& slug)
{
    return count_requests("/api/projects/" + slug.toStdString(), "GET");
}

// An observer that is told of nothing: every report is lost, as on a network
// share, after the system dropped its queue, or past the system's limit of
// watched folders (which it says, as the system's observer does).
class DeafObserver : public Observer
{
public:
    void schedule(std::shared_ptr<FileSystemEventHandler> handler, const QString& folder, const FolderScope&) override
    {
        handler->on_watch_limit(folder);
    }
    void start() override { _alive = true; }
    void stop() override { _alive = false; }
    bool join(std::chrono::milliseconds) override { return true; }
    bool is_alive() const override { return _alive; }

private:
    bool _alive = false;
};

std::unique_ptr<Observer> deaf_observer()
{
    return std::make_unique<DeafObserver>();
}

} // namespace

class TestDay : public QObject
{
    Q_OBJECT

private slots:
    // Photos one by one while watching: the listing had at the start, kept
    // current with the program's own uploads, serves them all.
    void aStreamOfPhotosAsksForTheListingRarely()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.set_folder(app.folder());
        service().clear_requests();
        app->start_auto();
        QVERIFY(app.wait_idle());
        const int photos = 20;
        const ProcessorThread* run = nullptr;
        for (int i = 0; i < photos; ++i) {
            const QString name = QStringLiteral("shot_%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
            app.write_photo(name, 2000 + i);
            QTRY_VERIFY_WITH_TIMEOUT(app.project_files(slug).contains(name), 20000);
            if (!run)
                run = app->worker();
        }
        QVERIFY(app.wait_idle());
        QCOMPARE(app.project_files(slug).size(), photos);
        QVERIFY2(listings(slug) <= 2, qPrintable(QString::number(listings(slug))));
        // One run serves the watch: the photos joined it as they came.
        QVERIFY(run);
        QCOMPARE(app->worker(), run);
        QVERIFY(!app->run_under_way());
        app->stop_auto();
    }

    // The pills add up the whole watch, photo by photo; a photo waiting for
    // the service is on its way, not failed.
    void theCountersAddUpTheWatch()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.set_folder(app.folder());
        app->start_auto();
        QVERIFY(app.wait_idle());
        const auto pill = [&app](QLabel* label) { return label->property("value").toString(); };
        UploadPage* page = app->main_window()->upload_page();
        for (int i = 0; i < 5; ++i)
            app.write_photo(QStringLiteral("before_%1.jpg").arg(i), 2000 + i);
        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug).size(), 5, 20000);
        QVERIFY(app.wait_idle());
        QCOMPARE(pill(page->lbl_uploaded), QStringLiteral("5"));

        service().blackout(6000);
        for (int i = 0; i < 3; ++i)
            app.write_photo(QStringLiteral("outage_%1.jpg").arg(i), 3000 + i);
        QTRY_VERIFY_WITH_TIMEOUT(app->job_state().waiting == 3, 20000);
        QCOMPARE(pill(page->lbl_uploaded), QStringLiteral("5"));
        QCOMPARE(pill(page->lbl_queued), QStringLiteral("3"));
        QCOMPARE(pill(page->lbl_failed), QStringLiteral("0"));

        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug).size(), 8, 40000);
        QVERIFY(app.wait_idle());
        QCOMPARE(pill(page->lbl_uploaded), QStringLiteral("8"));
        QCOMPARE(pill(page->lbl_queued), QStringLiteral("0"));
        QCOMPARE(pill(page->lbl_failed), QStringLiteral("0"));
        app->stop_auto();
    }

    // Sending paused from the tray: photos shot meanwhile are collected, not
    // sent; Resume sends them all, and the tray says where they went.
    void pauseAndResumeFromTheTray()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.set_folder(app.folder());
        app->start_auto();
        QVERIFY(app.wait_idle());
        TrayIcon* tray = app->tray();
        QVERIFY(tray);
        QVERIFY(tray->act_pause->isVisible());
        tray->act_pause->trigger();
        QVERIFY(app->job_state().paused);

        service().clear_requests();
        for (int i = 0; i < 3; ++i)
            app.write_photo(QStringLiteral("held_%1.jpg").arg(i), 2000 + i);
        QTRY_COMPARE_WITH_TIMEOUT(app->photos_waiting_for_run().size(), 3, 20000);
        QVERIFY(app.status_text().contains(QStringLiteral("3")));
        QCOMPARE(count_requests("/api/projects/" + slug.toStdString() + "/upload", "POST"), 0);
        QVERIFY(app.project_files(slug).isEmpty());
        const QString project = app->main_window()->upload_page()->project_name();
        QVERIFY(tray->tray->toolTip().contains(QStringLiteral(" → ") + project));
        QVERIFY(tray->tray->toolTip().contains(_t(QStringLiteral("tray_paused"))));

        tray->act_pause->trigger();
        QVERIFY(!app->job_state().paused);
        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug).size(), 3, 20000);
        QVERIFY(app.wait_idle());
        QVERIFY(tray->tray->toolTip().contains(_t(QStringLiteral("tray_online"), QStringLiteral("3"))));
        app->stop_auto();
    }

    // After a restart the watch takes up a folder of photos sent earlier: none
    // is read again (nor sent); a photo shot meanwhile is read once and goes.
    void aResumeReadsNoSentPhotoAgain()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        for (int i = 0; i < 10; ++i)
            app.write_photo(QStringLiteral("sent_%1.jpg").arg(i), 3000 + i);
        app.set_folder(app.folder());
        app->start_auto();
        QVERIFY(app.wait_idle());
        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug).size(), 10, 20000);

        app.restart();
        app.write_photo(QStringLiteral("meanwhile.jpg"), 4000);
        service().clear_requests();
        const qint64 read_before = Manifest::files_digested();
        QVERIFY(app.start());
        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug).size(), 11, 30000);
        QVERIFY(app.wait_idle());
        QVERIFY(app->watching());
        QCOMPARE(Manifest::files_digested() - read_before, qint64(1));
        QCOMPARE(sent_counts(slug), (QMap<QString, int>{{QStringLiteral("meanwhile.jpg"), 1}}));
        app->stop_auto();
    }

    // The watcher is told of nothing: the look at the whole folder finds the
    // photo all the same.
    void aPhotoWhoseReportWasLostIsFoundByTheNextLook()
    {
        set_observer_factory(&deaf_observer);
        AppUnderTest app;
        QVERIFY(app.start());
        AppController::Intervals intervals = app->intervals();
        intervals.rescan_ms = 1000;
        app->set_intervals(intervals);
        const QString slug = app.use_new_project();
        app.set_folder(app.folder());
        app->start_auto();
        QVERIFY(app.wait_idle());
        app.write_photo(QStringLiteral("unreported.jpg"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug), QStringList{QStringLiteral("unreported.jpg")}, 20000);
        QVERIFY(app.wait_idle());
        QCOMPARE(sent_counts(slug).value(QStringLiteral("unreported.jpg")), 1);
        // The limit was said in words, once.
        const QString log = app->main_window()->upload_page()->txt_log->toPlainText();
        QCOMPARE(log.count(_t(QStringLiteral("watch_limit_log"), app.folder())), 1);
        QCOMPARE(app.count_events(QStringLiteral("watch_limit_reached")), 1);
        app->stop_auto();
        set_observer_factory(nullptr);
    }
};

int run_day_tests(int argc, char** argv)
{
    TestDay tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_day.moc"
