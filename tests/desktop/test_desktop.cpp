// The desktop notifier against a notification service of the test's own on a
// private session bus (with it answering, silent, absent, and no bus at all),
// and the tray icon's state texts, look and menu.

#include "notification_server.h"
#include "text/i18n.h"
#include "ui/desktop_notifier.h"
#include "ui/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>

#include <cstring>

using namespace kestrova;
using kestrova::test::NotificationServer;

// Registers NotificationKind as a meta type so it can be a QTest data column and be read back with
// QFETCH.
Q_DECLARE_METATYPE(kestrova::NotificationKind)

namespace {

// Fills only the five fields the tray rows vary; folder, project, online, paused and problem keep
// what a default TrayState holds.
kestrova::TrayState tray_state(bool watching, bool sending, int sent, int total, int waiting)
{
    kestrova::TrayState state;
    state.watching = watching;
    state.sending = sending;
    state.sent = sent;
    state.total = total;
    state.waiting = waiting;
    return state;
}

} // namespace

namespace {

// A clock the test moves by hand.
struct FakeClock
{
    // Counts in milliseconds, since the tests add step offsets and DesktopNotifier::RATE_LIMIT_MS
    // to it.
    qint64 now = 1000000;
    // The lambda captures this, so the FakeClock must outlive any notifier given this function;
    // each change to now is seen at the notifier's next read.
    std::function<qint64()> fn()
    {
        return [this] { return now; };
    }
};

} // namespace

class TestDesktop : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function, so a row that switched to Thai does not leak its language
    // into the next test.
    void init() { LanguageManager::set_language(QStringLiteral("en")); }

    // Columns: capabilities the test service reports, kind and body passed to notify, the body the
    // service must receive, and the urgency hint (in the desktop notification spec, 1 is normal
    // and 2 is critical).
    void notificationReachesTheService_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<NotificationKind>("kind");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expectedBody");
        QTest::addColumn<int>("urgency");

        // Holds <, & and > plus non-ASCII text: a service without body-markup receives it
        // unchanged, one with body-markup receives the three signs escaped and the rest untouched.
        const QString folder = QStringLiteral("/photos/<Ann & Bo> งานแต่ง");
        QTest::newRow("plain-text service")
            << QStringList{QStringLiteral("body")} << NotificationKind::FolderGone << folder << folder << 2;
        QTest::newRow("markup service") << QStringList{QStringLiteral("body"), QStringLiteral("body-markup")}
                                        << NotificationKind::FolderGone << folder
                                        << QStringLiteral("/photos/&lt;Ann &amp; Bo&gt; งานแต่ง") << 2;
        QTest::newRow("run failed") << QStringList{QStringLiteral("body")} << NotificationKind::RunFailed
                                    << QStringLiteral("3 failed") << QStringLiteral("3 failed") << 1;
        QTest::newRow("session rejected") << QStringList{QStringLiteral("body")} << NotificationKind::SessionRejected
                                          << QStringLiteral("again") << QStringLiteral("again") << 2;
        QTest::newRow("watching resumed") << QStringList{QStringLiteral("body")} << NotificationKind::WatchResumed
                                          << QStringLiteral("again") << QStringLiteral("again") << 1;
        QTest::newRow("watching not resumed")
            << QStringList{QStringLiteral("body")} << NotificationKind::WatchNotResumed << QStringLiteral("gone")
            << QStringLiteral("gone") << 2;
    }

    void notificationReachesTheService()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(NotificationKind, kind);
        QFETCH(QString, body);
        QFETCH(QString, expectedBody);
        QFETCH(int, urgency);

        // Owns the notification name on the private session bus that main set up before the tests
        // ran.
        NotificationServer server(capabilities);
        QVERIFY(server.start());
        DesktopNotifier notifier;
        notifier.icon = QStringLiteral("/usr/share/kestrova-upload/assets/logo.png");
        // What the service reads is known before anything is shown.
        QTRY_VERIFY(notifier.capabilities().has_value());
        QCOMPARE(server.capability_requests, 1);

        // A true return means the call went out; the service sees it only later, hence
        // QTRY_COMPARE on received.
        QVERIFY(notifier.notify(kind, QStringLiteral("Watching stopped"), body));
        QTRY_COMPARE(server.received.size(), 1);
        const auto& n = server.received.first();
        QCOMPARE(n.app_name, QStringLiteral("Kestrova Upload"));
        QCOMPARE(n.summary, QStringLiteral("Watching stopped"));
        QCOMPARE(n.body, expectedBody);
        QCOMPARE(n.icon, notifier.icon);
        // Zero replaces nothing, as this is the kind's first notification; an expire timeout of -1
        // leaves expiry to the service.
        QCOMPARE(n.replaces_id, 0u);
        QCOMPARE(n.expire_timeout, -1);
        QCOMPARE(n.hints.value(QStringLiteral("urgency")).toInt(), urgency);
        QCOMPARE(n.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("kestrova-upload"));
    }

    // Each kind is one notification at most once a minute; what comes sooner
    // is held, and only its latest word goes, in place of the one before.
    void oneNotificationPerKindPerMinute()
    {
        // Default capabilities; this test checks timing and replacement only, not escaping.
        NotificationServer server;
        QVERIFY(server.start());
        FakeClock clock;
        // Time comes from the FakeClock, so each step lands exactly on or off a minute boundary.
        DesktopNotifier notifier(nullptr, clock.fn());

        // Each step: offset from start in ms, kind, body, and whether notify shows it at once
        // (true) or holds it (false).
        const struct
        {
            qint64 at_ms;
            NotificationKind kind;
            const char* body;
            bool shown;
        } steps[] = {
            {0, NotificationKind::RunFailed, "first", true},
            {1, NotificationKind::RunFailed, "same kind at once", false},
            {2, NotificationKind::FolderGone, "another kind", true},
            {59999, NotificationKind::RunFailed, "just under a minute", false},
            {60000, NotificationKind::RunFailed, "a minute on", true},
            {60001, NotificationKind::WaitingSent, "third kind", true},
            {60002, NotificationKind::SessionRejected, "fourth kind", true},
            {62001, NotificationKind::FolderGone, "a minute after its last", true},
            {119999, NotificationKind::RunFailed, "under a minute after the second", false},
        };
        // Trace: RunFailed shows at 0 and 60000 (59999 is held); FolderGone shows at 2 and at
        // 62001, which is 61999 after its last; RunFailed at 119999 is only 59999 after 60000, so
        // it is held.
        const qint64 start = clock.now;
        QStringList expected;
        for (const auto& step : steps) {
            clock.now = start + step.at_ms;
            QCOMPARE(notifier.notify(step.kind, QStringLiteral("s"), QString::fromUtf8(step.body)), step.shown);
            if (step.shown) {
                expected << QString::fromUtf8(step.body);
                // The service's answer (the id) is back before the next minute is.
                QTRY_COMPARE(server.received.size(), expected.size());
                // Gives the reply that carries the new id time to arrive, so a later notification
                // of the kind can name it in replaces_id.
                QTest::qWait(20);
            }
        }
        QTRY_COMPARE(server.received.size(), expected.size());
        // Held bodies go nowhere by themselves; only send_held releases them.
        QTest::qWait(200); // nothing more arrives
        QStringList bodies;
        for (const auto& n : qAsConst(server.received))
            bodies << n.body;
        QCOMPARE(bodies, expected);
        // The first of each kind replaces nothing; a later one replaces the
        // kind's last (the service numbers them 1, 2, ... in arrival order).
        QCOMPARE(server.received.at(0).replaces_id, 0u);
        // Arrival ids: "first" is 1, "another kind" 2, "a minute on" 3; so index 2 replaces 1 and
        // index 5 (FolderGone's second) replaces 2.
        QCOMPARE(server.received.at(2).replaces_id, 1u); // "a minute on" replaces "first"
        QCOMPARE(server.received.at(5).replaces_id, 2u); // FolderGone replaces its first

        // The held word goes once its minute has passed: the latest only.
        clock.now = start + 119999 + 1;
        // At 120000 the second RunFailed's minute is over; only the last held body goes, and the
        // ones held before the 60000 send never arrive.
        notifier.send_held();
        QTRY_COMPARE(server.received.size(), expected.size() + 1);
        QCOMPARE(server.received.last().body, QStringLiteral("under a minute after the second"));
        // Replaces id 3, the RunFailed notification shown at 60000.
        QCOMPARE(server.received.last().replaces_id, 3u);
        // Nothing is held any more, so a second call sends nothing.
        notifier.send_held();
        QTest::qWait(200);
        QCOMPARE(server.received.size(), expected.size() + 1);
    }

    void noServiceThenAServiceThatStartsLater()
    {
        FakeClock clock;
        DesktopNotifier notifier(nullptr, clock.fn());
        // Nobody owns the name: the call goes nowhere, and nothing waits for it.
        QVERIFY(notifier.notify(NotificationKind::RunFailed, QStringLiteral("lost"), QStringLiteral("a <b>")));
        // Time for any reply or error from the missing service to come back before a service
        // appears.
        QTest::qWait(300);

        NotificationServer server({QStringLiteral("body")});
        QVERIFY(server.start());
        // Moves a full rate-limit window on, so this RunFailed is shown rather than held behind
        // the lost one.
        clock.now += DesktopNotifier::RATE_LIMIT_MS;
        QVERIFY(notifier.notify(NotificationKind::RunFailed, QStringLiteral("found"), QStringLiteral("a <b>")));
        QTRY_COMPARE(server.received.size(), 1);
        QCOMPARE(server.received.first().summary, QStringLiteral("found"));
        // Asked again once there was a service; until it answers, the body stays markup-safe.
        QVERIFY(server.capability_requests >= 1);
        QCOMPARE(server.received.first().body, QStringLiteral("a &lt;b&gt;"));
    }

    void aSilentServiceHoldsNothingUp()
    {
        // A service in Silent mode; the checks below show notify neither waits on it nor is held
        // up by it.
        NotificationServer server({QStringLiteral("body")}, NotificationServer::Mode::Silent);
        QVERIFY(server.start());
        DesktopNotifier notifier;
        QVERIFY(notifier.notify(NotificationKind::FolderGone, QStringLiteral("s"), QStringLiteral("b")));
        // The call returned before the service (on this very thread) could
        // even see it: it cannot have waited for an answer.
        QCOMPARE(server.received.size(), 0);
        QTRY_COMPARE(server.received.size(), 1);
        // A second kind still goes out, so no pending reply from the first call blocks later
        // notifications.
        QVERIFY(notifier.notify(NotificationKind::RunFailed, QStringLiteral("s"), QStringLiteral("b")));
        QTRY_COMPARE(server.received.size(), 2);
    }

    void withoutASessionBusNothingHappens()
    {
        // This process is already on a bus, so the no-bus case runs in a child: the same binary
        // with --no-bus-child and a session bus address that points nowhere.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--no-bus-child")});
        // Up to a minute for the child to start, fail to connect and return; exit code 0 means
        // main's check passed.
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    void trayTexts_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<bool>("watching");
        QTest::addColumn<bool>("sending");
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("waiting");
        QTest::addColumn<int>("look");
        QTest::addColumn<QString>("tooltip");

        // TrayLook values as plain ints, so rows can carry them in an int column.
        const int idle = int(TrayLook::Idle), watching = int(TrayLook::Watching), sending = int(TrayLook::Sending),
                  waiting = int(TrayLook::Waiting);
        QTest::newRow("idle en") << "en" << false << false << 0 << 0 << 0 << idle
                                 << QStringLiteral("Kestrova Upload\nNot watching a folder");
        QTest::newRow("idle th") << "th" << false << false << 0 << 0 << 0 << idle
                                 << QStringLiteral("Kestrova Upload\nไม่ได้เฝ้าโฟลเดอร์");
        QTest::newRow("watching") << "en" << true << false << 0 << 0 << 0 << watching
                                  << QStringLiteral("Kestrova Upload\nWatching the folder");
        QTest::newRow("one-off run") << "en" << false << true << 3 << 10 << 0 << sending
                                     << QStringLiteral("Kestrova Upload\nSending 3 / 10");
        QTest::newRow("run while watching th") << "th" << true << true << 0 << 2 << 0 << sending
                                               << QStringLiteral("Kestrova Upload\nกำลังส่ง 0 / 2\nกำลังเฝ้าโฟลเดอร์");
        // Photos waiting after failures set the Waiting look even while watching; as the later
        // Thai rows show, they set it while sending too.
        QTest::newRow("waiting after failures")
            << "en" << true << false << 0 << 0 << 4 << waiting
            << QStringLiteral("Kestrova Upload\nPhotos waiting after failures: 4\nWatching the folder");
        // Waiting look with nothing waiting: in trayTexts, the arrow in this tooltip makes the
        // test set paused, since sending is false.
        QTest::newRow("paused with photos collected")
            << "en" << true << false << 0 << 0 << 0 << waiting
            << QStringLiteral(
                   "Kestrova Upload\n~/Event → Wedding\nSending paused\nOnline: 412 photos\nWatching the folder");
        QTest::newRow("where they go and how many are online th")
            << "th" << true << true << 1 << 2 << 1 << waiting
            << QStringLiteral("Kestrova Upload\n~/Event → Wedding\nกำลังส่ง 1 / 2\nออนไลน์แล้ว 412 รูป\n"
                              "รูปรอส่งใหม่หลังผิดพลาด 1 รูป\nกำลังเฝ้าโฟลเดอร์");
        QTest::newRow("waiting while sending th")
            << "th" << true << true << 1 << 5 << 2 << waiting
            << QStringLiteral("Kestrova Upload\nกำลังส่ง 1 / 5\nรูปรอส่งใหม่หลังผิดพลาด 2 รูป\nกำลังเฝ้าโฟลเดอร์");
    }

    void trayTexts()
    {
        QFETCH(QString, lang);
        QFETCH(bool, watching);
        QFETCH(bool, sending);
        QFETCH(int, sent);
        QFETCH(int, total);
        QFETCH(int, waiting);
        QFETCH(int, look);
        QFETCH(QString, tooltip);

        LanguageManager::set_language(lang);
        TrayIcon tray;
        TrayState state;
        state.watching = watching;
        state.sending = sending;
        state.sent = sent;
        state.total = total;
        state.waiting = waiting;
        // Rows whose tooltip names the folder and the project show those and the online count.
        if (tooltip.contains(QStringLiteral("→"))) {
            state.folder = QStringLiteral("~/Event");
            state.project = QStringLiteral("Wedding");
            state.online = 412;
            state.paused = !sending;
        }
        tray.set_state(state);

        // tray_look depends on the state alone, without a TrayIcon.
        QCOMPARE(int(tray_look(state)), look);
        QCOMPARE(tray.tray->toolTip(), tooltip);
        // The status entry is the tooltip without its first line, lines joined by " · "; e.g.
        // "Kestrova Upload\nSending 3 / 10" gives "Sending 3 / 10".
        QCOMPARE(tray.act_status->text(),
                 tooltip.section(QLatin1Char('\n'), 1, -1).replace(QLatin1Char('\n'), QStringLiteral(" · ")));
        QVERIFY(!tray.act_status->isEnabled());
        // Stop, Pause and Send Now show only while a folder is watched.
        QCOMPARE(tray.act_stop->isVisible(), watching);
        QCOMPARE(tray.act_pause->isVisible(), watching);
        QCOMPARE(tray.act_send_now->isVisible(), watching);
        // Send Now has something to do only when photos wait or sending is paused.
        QCOMPARE(tray.act_send_now->isEnabled(), waiting > 0 || state.paused);
        // Open Project is enabled only once the state names a project.
        QCOMPARE(tray.act_open_project->isEnabled(), !state.project.isEmpty());
        QCOMPARE(tray.act_show->text(),
                 lang == QLatin1String("en") ? QStringLiteral("Show Window") : QStringLiteral("แสดงหน้าต่าง"));
        QCOMPARE(tray.act_stop->text(),
                 lang == QLatin1String("en") ? QStringLiteral("Stop Watch") : QStringLiteral("หยุดเฝ้าโฟลเดอร์"));
        QCOMPARE(tray.act_quit->text(),
                 lang == QLatin1String("en") ? QStringLiteral("Quit") : QStringLiteral("ออกจากโปรแกรม"));
    }

    void trayLooksDifferByState()
    {
        // Each look is its own picture, and the same look gives the same picture.
        TrayIcon tray;
        // Four states, one per look: idle, watching, sending, and sending with 3 waiting, which
        // gives the Waiting look.
        QList<QImage> images;
        for (const TrayState& state : {TrayState{}, tray_state(true, false, 0, 0, 0), tray_state(true, true, 1, 2, 0),
                                       tray_state(true, true, 1, 2, 3)}) {
            tray.set_state(state);
            images << tray.tray->icon().pixmap(64, 64).toImage();
        }
        // Every pair differs; the label names the two indexes that clashed.
        for (int i = 0; i < images.size(); ++i)
            for (int j = i + 1; j < images.size(); ++j)
                QVERIFY2(images[i] != images[j], qPrintable(QStringLiteral("looks %1 and %2").arg(i).arg(j)));
        tray.set_state(TrayState{});
        // Setting the idle state again draws the same image as the first time.
        QCOMPARE(tray.tray->icon().pixmap(64, 64).toImage(), images.first());
    }

    void trayMenuSignalsAndLanguageSwitch()
    {
        TrayIcon tray;
        QSignalSpy show(&tray, &TrayIcon::show_requested);
        QSignalSpy stop(&tray, &TrayIcon::stop_watching_requested);
        QSignalSpy quit(&tray, &TrayIcon::quit_requested);
        QSignalSpy pause(&tray, &TrayIcon::pause_requested);
        QSignalSpy send_now(&tray, &TrayIcon::send_now_requested);
        QSignalSpy open_project(&tray, &TrayIcon::open_project_requested);
        // Triggered on a default TrayState; each spy below expects one emission per trigger unless
        // a later step adds more.
        tray.act_show->trigger();
        tray.act_stop->trigger();
        tray.act_quit->trigger();
        tray.act_send_now->trigger();
        tray.act_open_project->trigger();
        // One entry pauses, and resumes once paused.
        TrayState paused = tray_state(true, false, 0, 0, 0);
        tray.set_state(paused);
        QCOMPARE(tray.act_pause->text(), QStringLiteral("Pause Sending"));
        tray.act_pause->trigger();
        paused.paused = true;
        tray.set_state(paused);
        QCOMPARE(tray.act_pause->text(), QStringLiteral("Resume Sending"));
        tray.act_pause->trigger();
        QCOMPARE(pause.size(), 2);
        // The argument is the wanted state: true pauses when not paused, false resumes once
        // paused.
        QCOMPARE(pause.at(0).at(0).toBool(), true);
        QCOMPARE(pause.at(1).at(0).toBool(), false);
        QCOMPARE(send_now.size(), 1);
        QCOMPARE(open_project.size(), 1);
        // The last problem shows, not clickable, once there is one.
        QVERIFY(!tray.act_problem->isVisible());
        paused.problem = QStringLiteral("Last problem (10:42): the service could not be reached");
        tray.set_state(paused);
        QVERIFY(tray.act_problem->isVisible());
        QVERIFY(!tray.act_problem->isEnabled());
        QCOMPARE(tray.act_problem->text(), paused.problem);
        // A Trigger activation (a plain click) emits show_requested, a Context activation does
        // not, so show counts act_show plus this one: 2.
        emit tray.tray->activated(QSystemTrayIcon::Trigger);
        emit tray.tray->activated(QSystemTrayIcon::Context);
        QCOMPARE(show.size(), 2);
        QCOMPARE(stop.size(), 1);
        QCOMPARE(quit.size(), 1);
        // The menu is attached as the tray's context menu, which is why a Context activation needs
        // no signal.
        QCOMPARE(tray.tray->contextMenu(), tray.menu);

        tray.set_state(tray_state(true, false, 0, 0, 0));
        LanguageManager::set_language(QStringLiteral("th"));
        // retranslate rebuilds tooltip and action texts from the last state in the language now
        // set.
        tray.retranslate();
        QCOMPARE(tray.tray->toolTip(), QStringLiteral("Kestrova Upload\nกำลังเฝ้าโฟลเดอร์"));
        QCOMPARE(tray.act_quit->text(), QStringLiteral("ออกจากโปรแกรม"));
    }
};

int main(int argc, char** argv)
{
    // The child branch uses a QCoreApplication and never enters the private bus, so it sees only
    // the address its parent gave it.
    if (argc > 1 && std::strcmp(argv[1], "--no-bus-child") == 0) {
        QCoreApplication app(argc, argv);
        DesktopNotifier notifier;
        // No bus: nothing is sent and the call says so.
        return !QDBusConnection::sessionBus().isConnected() &&
                       !notifier.notify(NotificationKind::RunFailed, QStringLiteral("s"), QStringLiteral("b"))
                   ? 0
                   : 1;
    }
    // Sets up the test's own session bus for the parent run, before the application object or any
    // bus connection exists.
    kestrova::test::enter_private_session_bus(argc, argv);
    // A QApplication rather than a QCoreApplication, since TrayIcon uses a QMenu and a
    // QSystemTrayIcon, which need widgets.
    QApplication app(argc, argv);
    TestDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_desktop.moc"
