// Watching that outlives the program: the next sign-in after a quit, a crash
// or a kill watches the same folder for the same project again and sends what
// was not sent; Stop Watch, a sign-out, a folder or a project that is gone end
// that.

#include "app_fixture.h"
#include "notification_server.h"
#include "text/i18n.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/upload_page.h"
#include "watch/watcher.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// The colour status_color() must report when watching is not taken up again; it is compared as
// exact text, so the form and case of the hex string matter.
const QString RED = QStringLiteral("#ef4444");

// Tests search this text with contains() and count(), so a message only passes if the log holds it
// with exactly the wording they look for.
QString log_view(AppController& c)
{
    return c.main_window()->upload_page()->txt_log->toPlainText();
}

// The slug comes from the combo entry's item data, not its shown name; with no entry current,
// QComboBox returns an invalid QVariant and this gives an empty string.
QString selected_slug(AppController& c)
{
    return c.main_window()->cmb_project_slug->currentData().toString();
}

// A project of the demo account that the test names.
QString new_project()
{
    // Tests that call this twice, as theProjectChosenWhileWatchingIsResumed does, expect two
    // different slugs and check that photos land in one and not the other.
    const QString slug = unique_slug(QStringLiteral("resume"));
    // The project is added straight on the service for the demo user, so the app only lists it
    // after it fetches projects again, which choose_project does.
    service().add_project("demo", "Project " + slug.toStdString(), slug.toStdString());
    return slug;
}

void choose_project(AppController& c, const QString& slug)
{
    // The list is fetched and settled before selecting, so the new project is among the combo's
    // entries; if findData still returns -1, setCurrentIndex(-1) leaves no project selected rather
    // than failing here.
    c.fetch_projects_from_web();
    settle(c);
    c.main_window()->cmb_project_slug->setCurrentIndex(c.main_window()->cmb_project_slug->findData(slug));
}

// Signed in, watching the (empty) photo folder for a new project; the program
// then "ends" without a word and a new one is made on the same data.
QString watch_then_restart(AppUnderTest& app)
{
    // Every failure returns an empty string, so callers check the result with
    // QVERIFY(!slug.isEmpty()) before going on.
    if (!app.start())
        return QString();
    const QString slug = new_project();
    choose_project(app.c(), slug);
    app.set_folder(app.folder());
    app->start_auto();
    // The restart happens only once watching has begun and the app is idle, so the state left
    // behind is that of a program that was watching.
    if (!app->watching() || !app.wait_idle())
        return QString();
    app.restart();
    return slug;
}

} // namespace

// Each test brings one program to watching, ends it in some way, then checks what the next start
// on the same data folder does: resume, stay quiet, or say why it could not.
class TestResume : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        LanguageManager::set_language(QStringLiteral("en"));
        // Faults are registered per path on the shared service; clearing them before each test
        // keeps a 503 or a replaced project list from leaking into the next one.
        service().clear_faults();
    }

    // Each row names how the first process ends, passed to the child as its last argument, and
    // whether the next start should watch again: only kill and quit keep watching, since stop and
    // logout end it on purpose.
    void resumesInTheNextProcess_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("resumed");
        QTest::newRow("killed while watching") << QStringLiteral("kill") << true;
        QTest::newRow("quit while watching") << QStringLiteral("quit") << true;
        QTest::newRow("Stop Watch, then killed") << QStringLiteral("stop") << false;
        QTest::newRow("signed out") << QStringLiteral("logout") << false;
    }

    void resumesInTheNextProcess()
    {
        QFETCH(QString, ending);
        QFETCH(bool, resumed);
        // Collects the notifications the app sends, so received shows how many were raised and
        // with what summary, body and hints.
        NotificationServer server;
        QVERIFY(server.start());
        AppUnderTest app;
        const QString slug = new_project();

        // The first program, in a process of its own, watches the folder.
        QProcess first;
        // The child gets the service URL, the project, the folder and how to end;
        // ForwardedErrorChannel passes its stderr through while stdout is kept for the ready
        // handshake.
        app.start_child(first, {QStringLiteral("watch"), service_url(), slug, app.folder(), ending},
                        QProcess::ForwardedErrorChannel);
        QVERIFY(first.waitForStarted(10000));
        QByteArray output;
        // Output is gathered across reads since "ready" may arrive in pieces; stopping when the
        // child is NotRunning avoids waiting the full 60 s if it dies early, and its exit code
        // then goes into the failure message.
        QVERIFY(QTest::qWaitFor(
            [&] {
                first.waitForReadyRead(100);
                output += first.readAllStandardOutput();
                return output.contains("ready") || first.state() == QProcess::NotRunning;
            },
            60000));
        QVERIFY2(output.contains("ready"), qPrintable(QStringLiteral("exit code %1").arg(first.exitCode())));
        // For "stop" the child is killed too, so it differs from "kill" only by the Stop Watch
        // done before ready; quit and logout end on their own and must exit normally with code 0.
        if (ending == QLatin1String("kill") || ending == QLatin1String("stop"))
            first.kill();
        QVERIFY(first.waitForFinished(30000));
        if (ending == QLatin1String("quit") || ending == QLatin1String("logout")) {
            QCOMPARE(first.exitStatus(), QProcess::NormalExit);
            QCOMPARE(first.exitCode(), 0);
        }

        // A photo taken while no program runs: new to the service, not sent yet.
        const QString unsent = app.write_photo(QStringLiteral("unsent.jpg"));
        service().clear_requests();
        // Records dialogs; unexpected must stay empty, as taking watching up again should not ask
        // the user anything.
        ModalScript script;

        // The second program on the same data folder.
        QVERIFY(app.start());
        // An absence cannot be awaited, so a fixed 500 ms gives any resume time to show before
        // each sign of it is checked missing; stack index 0 is the page shown when nothing was
        // resumed.
        if (!resumed) {
            QTest::qWait(500);
            QVERIFY(!app->watching());
            QVERIFY(!app->watcher());
            QVERIFY(app.project_files(slug).isEmpty());
            QCOMPARE(sent_counts(slug).value(QStringLiteral("unsent.jpg")), 0);
            QVERIFY(!log_view(app.c()).contains(QStringLiteral("Watching resumed")));
            QCOMPARE(app.count_events(QStringLiteral("auto_resumed")), 0);
            QVERIFY(server.received.isEmpty());
            QVERIFY(script.unexpected.isEmpty());
            QCOMPARE(app->main_window()->stack->currentIndex(), 0);
            return;
        }

        QVERIFY(app->watching());
        // What the program is doing is on view: the upload page, not the dashboard.
        QCOMPARE(app->main_window()->stack->currentIndex(), 1);
        QVERIFY(app->main_window()->nav_btns[1]->isChecked());
        // Watcher, project combo and folder field must all carry the folder and the project the
        // first process used.
        QVERIFY(app->watcher() && app->watcher()->is_running());
        QCOMPARE(app->watcher()->folder, app.folder());
        QCOMPARE(selected_slug(app.c()), slug);
        QCOMPARE(app->main_window()->txt_folder->text(), app.folder());
        // The list must hold the photo written while no program ran and nothing else, which shows
        // the resumed program sent what was left over.
        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug), QStringList{QStringLiteral("unsent.jpg")}, 20000);
        QVERIFY(app.wait_idle());
        QCOMPARE(app.manifest_status(unsent), QStringLiteral("uploaded"));
        QCOMPARE(app.status_text(), QStringLiteral("Watching · 1 photo online"));

        // Said once, in the log and on the desktop.
        const QString said =
            QStringLiteral("Watching resumed where it left off: ") + app.folder() + QStringLiteral(" → ") + slug;
        // Exactly once: a second "Watching resumed" would mean the resume ran twice.
        QCOMPARE(log_view(app.c()).count(QStringLiteral("Watching resumed")), 1);
        QVERIFY2(log_view(app.c()).contains(said), qPrintable(log_view(app.c())));
        // Notifications arrive asynchronously, hence the retrying compare before the fields are
        // read.
        QTRY_COMPARE(server.received.size(), 1);
        QCOMPARE(server.received[0].summary, QStringLiteral("Watching resumed"));
        QCOMPARE(server.received[0].body, QStringLiteral("Watching ") + app.folder() +
                                              QStringLiteral(" again. Photos not sent yet are being sent."));
        QCOMPARE(app.count_events(QStringLiteral("auto_resumed")), 1);

        // It really watches: a photo taken now goes too.
        app.write_photo(QStringLiteral("later.jpg"));
        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug).size(), 2, 20000);
        QVERIFY(app.wait_idle());
        // Sending later.jpg must not send unsent.jpg a second time.
        QCOMPARE(sent_counts(slug).value(QStringLiteral("unsent.jpg")), 1);
        QVERIFY(script.unexpected.isEmpty());
        app->stop_auto();
    }

    // Expected texts hold %1 and %2, filled with the test's own folder and slug, so a row works
    // whatever temporary folder the fixture makes.
    void resumeIsToldInTheUsersLanguage_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("log_line");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");
        QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("Watching resumed where it left off: %1 → %2")
                            << QStringLiteral("Watching resumed")
                            << QStringLiteral("Watching %1 again. Photos not sent yet are being sent.");
        QTest::newRow("th") << QStringLiteral("th") << QStringLiteral("เฝ้าโฟลเดอร์ต่อจากครั้งก่อนแล้ว: %1 → %2")
                            << QStringLiteral("เฝ้าโฟลเดอร์ต่อแล้ว")
                            << QStringLiteral("กลับมาเฝ้าโฟลเดอร์ %1 แล้ว กำลังส่งรูปที่ยังไม่ได้ส่ง");
    }

    void resumeIsToldInTheUsersLanguage()
    {
        QFETCH(QString, lang);
        QFETCH(QString, log_line);
        QFETCH(QString, summary);
        QFETCH(QString, body);
        NotificationServer server;
        QVERIFY(server.start());
        // The language is given through the app's config rather than LanguageManager, so the
        // resume messages must follow the configured language.
        AppUnderTest app(Config{{"language", lang.toStdString()}});
        const QString slug = watch_then_restart(app);
        QVERIFY(!slug.isEmpty());

        QVERIFY(app.start());
        QVERIFY(app->watching());
        QVERIFY(log_view(app.c()).contains(log_line.arg(app.folder(), slug)));
        QTRY_COMPARE(server.received.size(), 1);
        QCOMPARE(server.received[0].summary, summary);
        QCOMPARE(server.received[0].body, body.arg(app.folder()));
        app->stop_auto();
        // The language is process-wide; it is set back to English here as well as in init.
        LanguageManager::set_language(QStringLiteral("en"));
    }

    void theProjectChosenWhileWatchingIsResumed()
    {
        // Runs that start after a change of project go to the new one (the
        // list's refill on the way passes its placeholder).
        AppUnderTest app;
        QVERIFY(app.start());
        const QString first = new_project();
        const QString second = new_project();
        choose_project(app.c(), first);
        app.set_folder(app.folder());
        app->start_auto();
        QVERIFY(app.wait_idle());
        choose_project(app.c(), second);
        // Fetching once more after the switch checks that refilling the list leaves second
        // selected, so the project that is saved is not overwritten while the list refills.
        app->fetch_projects_from_web();
        QVERIFY(app.settle());
        QCOMPARE(selected_slug(app.c()), second);
        app.restart();

        app.write_photo(QStringLiteral("a.jpg"));
        QVERIFY(app.start());
        QVERIFY(app->watching());
        QCOMPARE(selected_slug(app.c()), second);
        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(second), QStringList{QStringLiteral("a.jpg")}, 20000);
        // Nothing may reach the project chosen first, though watching began with it.
        QVERIFY(app.project_files(first).isEmpty());
        QVERIFY(app.wait_idle());
        app->stop_auto();
    }

    void notResumedWhenGone_data()
    {
        QTest::addColumn<bool>("folder_gone"); // else the project is gone
        QTest::newRow("folder gone") << true;
        QTest::newRow("project gone") << false;
    }

    void notResumedWhenGone()
    {
        QFETCH(bool, folder_gone);
        NotificationServer server;
        QVERIFY(server.start());
        // The folder sits inside a temporary parent so it can be deleted and made again without
        // touching the fixture's own folder.
        QTemporaryDir parent;
        const QString folder = QDir(parent.path()).filePath(QStringLiteral("shoot"));
        QVERIFY(QDir().mkpath(folder));
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = new_project();
        choose_project(app.c(), slug);
        app.set_folder(folder);
        app->start_auto();
        QVERIFY(app.wait_idle());
        app.restart();

        QString expected;
        if (folder_gone) {
            QVERIFY(QDir(folder).removeRecursively());
            expected = QStringLiteral("Watching not resumed: the folder is gone: ") + folder;
        } else {
            // The service's list no longer holds the project.
            devservice::Fault other_projects;
            // A 200 answer replaces the project list with one holding only "another", so the
            // request succeeds yet the saved slug is absent.
            other_projects.status = 200;
            other_projects.body = R"([{"name":"Another","slug":"another","photo_count":0}])";
            service().add_fault("/api/projects", other_projects);
            expected = QStringLiteral("Watching not resumed: the project no longer exists: ") + slug;
        }
        QVERIFY(app.start());
        QVERIFY(!app->watching());
        QCOMPARE(app.status_text(), expected);
        QCOMPARE(app.status_color(), RED);
        QVERIFY2(log_view(app.c()).contains(expected), qPrintable(log_view(app.c())));
        QTRY_COMPARE(server.received.size(), 1);
        QCOMPARE(server.received[0].summary, QStringLiteral("Watching not resumed"));
        QCOMPARE(server.received[0].body, expected);
        QCOMPARE(server.received[0].hints.value(QStringLiteral("urgency")).toInt(), 2); // stays until seen
        QCOMPARE(app.count_events(QStringLiteral("auto_not_resumed")), 1);

        // Said once: the next start has nothing to take up, even with the
        // folder and the project back.
        QVERIFY(QDir().mkpath(folder));
        app.restart();
        QVERIFY(app.start());
        // Nothing is expected to happen, so a short fixed wait stands in for waiting on an event.
        QTest::qWait(300);
        QVERIFY(!app->watching());
        QCOMPARE(server.received.size(), 1);
        // Neither the resumed nor the not-resumed wording may appear, since both contain
        // "Watching".
        QVERIFY(!log_view(app.c()).contains(QStringLiteral("Watching")));
    }

    void resumesOnceTheProjectListLoads()
    {
        AppUnderTest app;
        const QString slug = watch_then_restart(app);
        QVERIFY(!slug.isEmpty());

        devservice::Fault unavailable;
        unavailable.status = 503;
        // A 503 on the list leaves open whether the project exists, so watching must wait instead
        // of failing or starting.
        service().add_fault("/api/projects", unavailable);
        QVERIFY(app.start());
        // Whether the project still exists is not known yet.
        QVERIFY(!app->watching());
        QVERIFY(log_view(app.c()).contains(QStringLiteral("Watching resumes once the project list has loaded: ") +
                                           app.folder()));
        QVERIFY(app->resume_timer() && app->resume_timer()->isActive());
        QCOMPARE(app->resume_timer()->interval(), 30000);

        // The next try finds it.
        AppController::Intervals intervals = app->intervals();
        // Intervals are copied, changed and set back whole; 50 ms makes the next try come within
        // QTRY_VERIFY's default wait instead of after 30 s.
        intervals.resume_ms = 50;
        app->set_intervals(intervals);
        QTRY_VERIFY(app->watching());
        QVERIFY(app.settle());
        QCOMPARE(selected_slug(app.c()), slug);
        QVERIFY(log_view(app.c()).contains(QStringLiteral("Watching resumed where it left off")));
        app->stop_auto();
    }

    void anotherUserLeavesItToTheWatcher()
    {
        service().add_user("second-photographer", "secret");
        AppUnderTest app;
        const QString slug = watch_then_restart(app);
        QVERIFY(!slug.isEmpty());

        // Another user signing in must not take up the demo user's watching; it stays saved, as
        // the restart and demo sign-in below show by resuming it.
        QVERIFY(app.start(QStringLiteral("second-photographer"), QStringLiteral("secret")));
        QTest::qWait(300);
        QVERIFY(!app->watching());
        QVERIFY(!log_view(app.c()).contains(QStringLiteral("Watching")));

        app.restart();
        QVERIFY(app.start());
        QVERIFY(app->watching());
        QCOMPARE(selected_slug(app.c()), slug);
        app->stop_auto();
    }

    void aSessionTheServiceEndedIsResumedAfterSigningIn()
    {
        // Not the user's sign-out: watching goes on once they are back.
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = new_project();
        choose_project(app.c(), slug);
        app.set_folder(app.folder());
        app->start_auto();
        QVERIFY(app.wait_idle());

        devservice::Fault rejected;
        rejected.status = 401;
        // A 401 on the heartbeat ends the session from the service's side, unlike a sign-out by
        // the user, so watching must go on after signing in again.
        service().add_fault("/api/app-heartbeat", rejected);
        SignInAnswer sign_in_again(app.c());
        app->send_heartbeat();
        // Waits until the sign-in dialog answered by SignInAnswer has closed and the main window
        // is back.
        QTRY_VERIFY_WITH_TIMEOUT(app->main_window()->isVisible() && !QApplication::activeModalWidget(), 20000);
        QVERIFY(app.settle());
        QVERIFY(app->watching());
        QCOMPARE(selected_slug(app.c()), slug);

        app.write_photo(QStringLiteral("after.jpg"));
        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug), QStringList{QStringLiteral("after.jpg")}, 20000);
        QVERIFY(app.wait_idle());
        app->stop_auto();
    }
};

// Returns the number of failed tests from QTest::qExec, as a main function would return it.
int run_resume_tests(int argc, char** argv)
{
    TestResume tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_resume.moc"
