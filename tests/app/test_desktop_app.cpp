// The program on the desktop: one running copy per user (real processes), the
// tray icon following the controller, and the notifications the controller
// sends to a notification service of the test's own on the private bus.

#include "app_fixture.h"
#include "notification_server.h"
#include "text/i18n.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"
#include "ui/upload_page.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QtTest>

#include <cstdio>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// Builds the POST path for one project's uploads; the fault-injection calls below key on this
// exact path, so a fault only hits uploads to that project.
std::string upload_path(const QString& slug)
{
    return "/api/projects/" + slug.toStdString() + "/upload";
}

// Every file and folder under the data directory with its size and times.
QStringList data_folder_snapshot(const QString& home)
{
    // Walks the data directory under the given home recursively, hidden and system entries
    // included, and records each entry's path, size, modification time and metadata-change time in
    // milliseconds. Equal snapshots therefore mean nothing was created, removed, rewritten or even
    // touched.
    QStringList entries;
    QDirIterator it(home + QStringLiteral("/") + QLatin1String(SERVICE_NAME),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        entries << info.filePath() + QLatin1Char(' ') + QString::number(info.size()) + QLatin1Char(' ') +
                       QString::number(info.lastModified().toMSecsSinceEpoch()) + QLatin1Char(' ') +
                       QString::number(info.metadataChangeTime().toMSecsSinceEpoch());
    }
    // Sorting makes the comparison independent of the order QDirIterator happens to visit entries.
    entries.sort();
    return entries;
}

// Reads the child's output line by line until one equals the wanted line once trimmed. Lines that
// do not match are consumed and lost, so successive calls must ask for lines in the order the
// child prints them ("ready" before "raised").
bool wait_for_line(QProcess& process, const QByteArray& line, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!deadline.hasExpired()) {
        // Buffered lines are drained before the exit check, so a line printed just before the
        // child ended is still found.
        while (process.canReadLine())
            if (process.readLine().trimmed() == line)
                return true;
        if (process.state() == QProcess::NotRunning)
            return false;
        // The 100 ms cap on each wait makes the loop recheck the deadline and the child's state at
        // least that often.
        process.waitForReadyRead(100);
    }
    return false;
}

// Pointing HOME at the test's temporary home gives each child its own data folder and lock file;
// the offscreen platform lets the child make windows without a display.
QProcessEnvironment child_environment(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// The pid written in a lock file, or 0.
qint64 lock_owner(const QString& home)
{
    // The lock lives in the data folder, so two processes with the same HOME contend for the same
    // file.
    QFile file(home + QStringLiteral("/") + QLatin1String(SERVICE_NAME) + QStringLiteral("/instance.lock"));
    // A missing or unreadable lock reads as 0, which never equals a real process id.
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Only the first line is read; text that does not parse as a number also yields 0.
    return file.readLine().trimmed().toLongLong();
}

} // namespace

class TestDesktopApp : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this after every test function, so a fault that a test added but never used up
    // cannot spill into the next test.
    void cleanup() { service().clear_faults(); }

    // Each row names which window the first instance shows before the second start arrives; both
    // must be raised.
    void aSecondStartRaisesTheFirstAndEnds_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("main window") << QStringLiteral("main");
        QTest::newRow("sign-in window") << QStringLiteral("sign-in");
    }

    void aSecondStartRaisesTheFirstAndEnds()
    {
        QFETCH(QString, target);
        TempHome home;
        QProcess first;
        first.setProcessEnvironment(child_environment(home.path()));
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The helper child takes the instance lock, shows the requested window and prints "ready";
        // it prints "raised" later when asked to come to the front.
        first.start(child_program(), {QStringLiteral("--child"), QStringLiteral("instance"), service_url(), target});
        QVERIFY2(wait_for_line(first, "ready", 30000), "the first start did not come up");
        // Taken after "ready", so the snapshot holds what the first instance created; it must be
        // non-empty for the later equality to mean anything.
        const QStringList before = data_folder_snapshot(home.path());
        QVERIFY(!before.isEmpty());

        // The real program, started a second time on the same data folder.
        QProcess second;
        second.setProcessEnvironment(child_environment(home.path()));
        second.start(QStringLiteral(KESTROVA_PROGRAM), QStringList());
        // Twenty seconds allows for a slow start; a second start that keeps running is killed here
        // so it cannot outlive the test.
        const bool ended = second.waitForFinished(20000);
        if (!ended)
            second.kill();
        QVERIFY2(ended, "the second start did not end: it must have shown a window of its own");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The second start reports on standard output rather than with a window, which is why its
        // output is read directly.
        QVERIFY(second.readAllStandardOutput().contains("already running"));

        QVERIFY2(wait_for_line(first, "raised", 10000), "the running window was not brought to the front");
        // The running window says why it came up, in its language (Thai: nothing chose another).
        if (target == QLatin1String("main"))
            QVERIFY2(wait_for_line(first,
                                   QStringLiteral("notice: Kestrova Upload เปิดอยู่แล้ว — มีการเปิดโปรแกรมซ้ำ "
                                                  "หน้าต่างนี้คือโปรแกรมที่กำลังทำงานอยู่")
                                       .toUtf8(),
                                   5000),
                     "the running window gave no notice of the second start");
        // The second start must have written nothing in the shared data folder, not even touched
        // the lock file.
        QCOMPARE(data_folder_snapshot(home.path()), before);
        // The lock still names the first process, so the second start did not take it over on the
        // way out.
        QCOMPARE(lock_owner(home.path()), first.processId());
        first.kill();
        first.waitForFinished();
    }

    void aLockLeftByAKilledProgramIsTakenOver()
    {
        TempHome home;
        QProcess killed;
        killed.setProcessEnvironment(child_environment(home.path()));
        killed.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        killed.start(child_program(),
                     {QStringLiteral("--child"), QStringLiteral("instance"), service_url(), QStringLiteral("sign-in")});
        QVERIFY(wait_for_line(killed, "ready", 30000));
        const qint64 killed_pid = killed.processId();
        killed.kill(); // SIGKILL: nothing of the program runs on the way out
        QVERIFY(killed.waitForFinished());
        // The dead process's pid is still in the lock: a stale lock is what the next start has to
        // deal with.
        QCOMPARE(lock_owner(home.path()), killed_pid);

        // The next start takes the lock over and stays up with its sign-in window.
        QProcess next;
        next.setProcessEnvironment(child_environment(home.path()));
        // Forwarded channels let the program's own output reach the test log, since nothing here
        // reads it.
        next.setProcessChannelMode(QProcess::ForwardedChannels);
        next.start(QStringLiteral(KESTROVA_PROGRAM), QStringList());
        QVERIFY(next.waitForStarted());
        // The lock is rewritten with the new pid once the next start has decided the old owner is
        // gone.
        QTRY_COMPARE_WITH_TIMEOUT(lock_owner(home.path()), next.processId(), 20000);
        // waitForFinished returning false after half a second means the program is still up rather
        // than having quit as a second copy would.
        QVERIFY(!next.waitForFinished(500));
        next.kill();
        next.waitForFinished();
    }

    void trayFollowsTheController()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        TrayIcon* tray = app->tray();
        QVERIFY(tray);
        // The idle tooltip is two lines: the program name and the watch state.
        QCOMPARE(tray->tray->toolTip(), QStringLiteral("Kestrova Upload\nNot watching a folder"));
        // The stop action is hidden whenever nothing is being watched.
        QVERIFY(!tray->act_stop->isVisible());

        const QString slug = app.use_new_project();
        app.set_folder(app.folder());
        app->start_auto();
        // While photos go, the tooltip says where to and how many are there.
        const QString where = QStringLiteral("Kestrova Upload\n") + app.folder() + QStringLiteral(" → ") +
                              app->main_window()->upload_page()->project_name() + QLatin1Char('\n');
        QCOMPARE(tray->tray->toolTip(), where + QStringLiteral("Watching the folder"));
        QVERIFY(tray->act_stop->isVisible());
        QCOMPARE(tray_look(tray->state()), TrayLook::Watching);

        // Each slowed upload takes 1.5 s, long enough for the intermediate "Sending 0 / 2" and
        // "Sending 1 / 2" tooltips to be observed by the polling checks.
        devservice::Fault slow;
        slow.delay_ms = 1500;
        service().add_fault(upload_path(slug), slow, 2);
        app.write_photo(QStringLiteral("a.jpg"));
        app.write_photo(QStringLiteral("b.jpg"));
        QTRY_COMPARE_WITH_TIMEOUT(tray->tray->toolTip(), where + QStringLiteral("Sending 0 / 2\nWatching the folder"),
                                  15000);
        QCOMPARE(tray_look(tray->state()), TrayLook::Sending);
        // After the first photo lands, the online count appears between the progress line and the
        // watch line.
        QTRY_COMPARE_WITH_TIMEOUT(tray->tray->toolTip(),
                                  where + QStringLiteral("Sending 1 / 2\nOnline: 1 photo\nWatching the folder"), 15000);
        QVERIFY(app.wait_idle());
        // Once idle the progress line is gone and the count takes its plural: "1 photo" above, "2
        // photos" here.
        QCOMPARE(tray->tray->toolTip(), where + QStringLiteral("Online: 2 photos\nWatching the folder"));

        // The language follows the window's switch.
        app->main_window()->_switch_lang(QStringLiteral("th"));
        QCOMPARE(tray->tray->toolTip(), where + QStringLiteral("ออนไลน์แล้ว 2 รูป\nกำลังเฝ้าโฟลเดอร์"));
        QCOMPARE(tray->act_stop->text(), QStringLiteral("หยุดเฝ้าโฟลเดอร์"));
        // Switching back to English matters: the status and tooltip checks that follow compare
        // English text.
        app->main_window()->_switch_lang(QStringLiteral("en"));

        // Stop Watch from the tray is the window's Stop Watch.
        tray->act_stop->trigger();
        QVERIFY(!app->watching());
        QVERIFY(!app->watcher());
        QCOMPARE(app.status_text(), QStringLiteral("Stopped"));
        // The stop from the tray ends in the same logged event as the window's own stop.
        QCOMPARE(app.log_events().last()["event"], "auto_stopped");
        QCOMPARE(tray->tray->toolTip(), QStringLiteral("Kestrova Upload\nNot watching a folder"));
        QVERIFY(!tray->act_stop->isVisible());
    }

    void trayShowBringsTheWindowBack()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        MainWindow* w = app->main_window();
        w->showMinimized();
        QTRY_VERIFY(w->isMinimized());
        app->tray()->act_show->trigger();
        QVERIFY(!w->isMinimized());
        QVERIFY(w->isVisible());
        // Showing is not enough: the window must also become the active one, which may happen a
        // little later, hence the polling compare.
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(w));
    }

    void trayQuitEndsTheProgramThroughQuit()
    {
        TempHome home;
        QProcess child;
        child.setProcessEnvironment(child_environment(home.path()));
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        service().clear_requests();
        // The tray-quit child triggers the tray's quit action itself and exits; requests were
        // cleared first so the logout count covers this child only.
        child.start(child_program(), {QStringLiteral("--child"), QStringLiteral("tray-quit"), service_url()});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        // quit's own steps: watching stopped and the app session signed out.
        QCOMPARE(count_requests("/api/app-logout"), 1);
        const QByteArray log = readAll(home.path() + QStringLiteral("/") + QLatin1String(SERVICE_NAME) +
                                       QStringLiteral("/logs/default.log"));
        // The auto-stop event must be the last line logged, so nothing else is written after
        // watching stops during quit.
        QVERIFY(log.trimmed().endsWith("\"event\": \"auto_stopped\"}"));
    }

    void anOutageWhileWatching()
    {
        NotificationServer server;
        QVERIFY(server.start());
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.set_folder(app.folder());
        app->start_auto();
        QVERIFY(app.wait_idle());

        // The three-second blackout makes the upload of the next photo fail, so it waits for a
        // retry instead of being counted as sent.
        service().blackout(3000);
        app.write_photo(QStringLiteral("outage.jpg"));
        QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 1, 10000);
        QCOMPARE(server.received[0].summary, QStringLiteral("Upload finished with failures"));
        QCOMPARE(server.received[0].body,
                 QStringLiteral("Photos waiting to be sent again: 1. They go again by themselves."));
        const QString where = QStringLiteral("Kestrova Upload\n") + app.folder() + QStringLiteral(" → ") +
                              app->main_window()->upload_page()->project_name() + QLatin1Char('\n');
        QCOMPARE(app->tray()->tray->toolTip(),
                 where + QStringLiteral("Photos waiting after failures: 1\nWatching the folder"));
        // A photo waiting after a failure gives the tray its waiting look, distinct from watching
        // or sending.
        QCOMPARE(tray_look(app->tray()->state()), TrayLook::Waiting);

        // The next try, 10 s after the failure, stores it.
        QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 2, 30000);
        QCOMPARE(server.received[1].summary, QStringLiteral("Waiting photos sent"));
        QCOMPARE(server.received[1].body, QStringLiteral("Photos sent after waiting for the connection: 1"));
        QCOMPARE(app.project_files(slug), QStringList{QStringLiteral("outage.jpg")});
        QVERIFY(app.wait_idle());
        // After the retry the waiting line is replaced by the online count.
        QCOMPARE(app->tray()->tray->toolTip(), where + QStringLiteral("Online: 1 photo\nWatching the folder"));
        app->stop_auto();
    }

    void trayQuitAsksAboutUnsentPhotos()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.write_photo(QStringLiteral("a.jpg"));
        app.set_folder(app.folder());
        devservice::Fault refused;
        // A 500 answer on every upload to this project leaves the single photo unsent after one
        // pass.
        refused.status = 500;
        service().add_fault(upload_path(slug), refused);
        app->process_once();
        QVERIFY(app.wait_idle());
        QCOMPARE(app->unsent_photo_count(), 1);

        // Answered "Cancel": the program stays (quit would have ended this process).
        ModalScript script;
        // The script answers the first modal dialog by clicking Cancel; seen records each dialog's
        // text so the wording can be checked.
        script.then(ModalScript::click(QStringLiteral("Cancel")));
        app->tray()->act_quit->trigger();
        QVERIFY(script.done());
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen[0].text, QStringLiteral("1 photo has not been sent yet. It stays unsent until you "
                                                     "upload the folder again. Quit anyway?"));
        // With Cancel the window is still shown; an accepted quit would have ended the test
        // process itself.
        QVERIFY(app->main_window()->isVisible());
    }

    // Closing the window of a program that is signed in and watching leaves it
    // running: the watch goes on sending, the tray (or a second start) brings
    // the window back, and the desktop is told so the first time only.
    void closingTheWindowKeepsItRunning()
    {
        NotificationServer server;
        QVERIFY(server.start());
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.set_folder(app.folder());
        app->start_auto();
        QVERIFY(app.wait_idle());
        MainWindow* w = app->main_window();

        QVERIFY(w->close());
        QVERIFY(!w->isVisible());
        QVERIFY(app->watching());
        // The notification may arrive after close returns, so the count is polled.
        QTRY_COMPARE(server.received.size(), 1);
        QCOMPARE(server.received[0].summary, QStringLiteral("Kestrova Upload is still running"));
        // The wording depends on whether a system tray exists, because without one only a second
        // start can bring the window back.
        QCOMPARE(server.received[0].body,
                 QSystemTrayIcon::isSystemTrayAvailable()
                     ? QStringLiteral("Photos go on being sent and the folder stays watched. Open the window or quit "
                                      "from the icon in the tray.")
                     : QStringLiteral("Photos go on being sent and the folder stays watched. Start Kestrova Upload "
                                      "again to open the window."));
        // The notice being shown is persisted in the app config, which is what keeps later closes
        // silent.
        QCOMPARE(load_app_config()["tray_notice_shown"], true);

        // Out of sight, the watch still sends.
        app.write_photo(QStringLiteral("while-closed.jpg"));
        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug), QStringList{QStringLiteral("while-closed.jpg")}, 15000);

        app->tray()->act_show->trigger();
        QVERIFY(w->isVisible());
        // Told once: a later close says nothing more.
        QVERIFY(w->close());
        QVERIFY(!w->isVisible());
        QVERIFY(app->watching());
        // Two hundred milliseconds gives a late second notification time to arrive before the
        // count is checked.
        QTest::qWait(200);
        QCOMPARE(server.received.size(), 1);
        app->stop_auto();
    }

    // Each row runs the whole notification sequence in one language, with the expected texts
    // chosen by the en flag.
    void notifications_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("th") << QStringLiteral("th");
    }

    void notifications()
    {
        QFETCH(QString, lang);
        NotificationServer server;
        QVERIFY(server.start());
        // The language is set through the starting config rather than by switching it later.
        AppUnderTest app(Config{{"language", lang.toStdString()}});
        QVERIFY(app.start());
        const bool en = lang == QLatin1String("en");

        // A run that ends with a failed file.
        const QString slug = app.use_new_project();
        app.write_photo(QStringLiteral("a.jpg"));
        app.write_photo(QStringLiteral("b.jpg"));
        app.set_folder(app.folder());
        devservice::Fault refused;
        refused.status = 500;
        // The service's error text goes to the upload log; the notification only points there.
        refused.body = R"({"error":"disk full"})";
        service().add_fault(upload_path(slug), refused);
        app->process_once();
        QVERIFY(app.wait_idle());
        QTRY_COMPARE(server.received.size(), 1);
        QCOMPARE(server.received[0].summary,
                 en ? QStringLiteral("Upload finished with failures") : QStringLiteral("อัปโหลดเสร็จ แต่มีบางรูปไม่สำเร็จ"));
        QCOMPARE(server.received[0].body, en ? QStringLiteral("Photos not sent: 1. The upload log has the reasons.")
                                             : QStringLiteral("ส่งรูปไม่สำเร็จ 1 รูป ดูสาเหตุได้ที่บันทึกการอัปโหลด"));

        // A second failed run within the minute is not told again.
        QTemporaryDir second_folder;
        // A fresh folder holding a 4096-byte photo gives the second run a file the first run never
        // saw.
        const QString c = app.write_photo(QStringLiteral("c.jpg"), 4096, second_folder.path());
        app.set_folder(second_folder.path());
        service().add_fault(upload_path(slug), refused);
        app->process_once();
        QVERIFY(app.wait_idle());
        // No second notification is expected here; the manifest proves the run really failed, so
        // the silence comes from the one-minute rule and not from a run that never happened.
        QCOMPARE(app.manifest_status(c), QStringLiteral("failed"));

        // The watched folder goes away.
        QTemporaryDir parent;
        // The folder name holds an ampersand and a tag so the body can show it was not treated as
        // markup.
        const QString folder = QDir(parent.path()).filePath(QStringLiteral("shoot & <b>"));
        QVERIFY(QDir().mkpath(folder));
        app.set_folder(folder);
        app->start_auto();
        // The folder is removed while being watched; losing it stops the watch and sends the
        // second notification.
        QVERIFY(QDir(folder).removeRecursively());
        QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 2, 5000);
        QCOMPARE(server.received[1].summary,
                 en ? QStringLiteral("Watching stopped") : QStringLiteral("หยุดเฝ้าโฟลเดอร์แล้ว"));
        // Sent as plain text: this service reads no markup.
        QCOMPARE(server.received[1].body,
                 (en ? QStringLiteral("The watched folder is gone: ") : QStringLiteral("ไม่พบโฟลเดอร์ที่เฝ้าอยู่: ")) +
                     folder);

        // The service no longer knows the session: signed out, the sign-in window asks again.
        const QString old_session = app->app_session_id().value_or(QString());
        devservice::Fault rejected;
        rejected.status = 401;
        rejected.body = R"({"error":"Unknown or expired session"})";
        // A 401 on the heartbeat is how the service says it no longer knows the session.
        service().add_fault("/api/app-heartbeat", rejected);
        service().clear_requests();
        // Answers the sign-in window when it appears, so the program signs in again without a
        // person.
        SignInAnswer sign_in_again(app.c());
        app->send_heartbeat();
        QTRY_COMPARE(server.received.size(), 3);
        QCOMPARE(server.received[2].summary, en ? QStringLiteral("Signed out") : QStringLiteral("ออกจากระบบแล้ว"));
        QCOMPARE(server.received[2].body,
                 en ? QStringLiteral("The service ended your session. Sign in again to go on uploading.")
                    : QStringLiteral("เซิร์ฟเวอร์ยุติการเข้าสู่ระบบของคุณ กรุณาเข้าสู่ระบบอีกครั้งเพื่ออัปโหลดต่อ"));
        QTRY_VERIFY(app->main_window()->isVisible());
        QVERIFY(app->app_session_id());
        // Signing in again yields a session different from the rejected one.
        QVERIFY(*app->app_session_id() != old_session);
        // Nothing to sign out of: the rejected session is not sent again.
        QCOMPARE(count_requests("/api/app-logout"), 0);
        QTest::qWait(200);
        QCOMPARE(server.received.size(), 3);
        // The language setting is shared by the whole process, so the Thai row must put English
        // back for the tests after it.
        LanguageManager::set_language(QStringLiteral("en"));
    }
};

// Runs every test function of this class under QtTest with the caller's command-line arguments and
// returns QtTest's result.
int run_desktop_tests(int argc, char** argv)
{
    TestDesktopApp tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_desktop_app.moc"
