// The camera panel on its own, working a real receiver.

#include <QtTest>

#include "camera_fixture.h"
#include "text/i18n.h"
#include "ui/camera_panel.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

using namespace kestrova;
using kestrova::test::CameraFixture;

namespace {

// With KESTROVA_RENDER_DIR set, the card as it stands is drawn there, to be looked at.
void render_if_asked(CameraPanel& panel, const QString& name)
{
    // Without the variable, the test never shows a window.
    const QString dir = qEnvironmentVariable("KESTROVA_RENDER_DIR");
    if (dir.isEmpty())
        return;
    // The layout is activated first so heightForWidth reflects the current texts, giving a
    // full-height card 720 wide.
    panel.layout()->activate();
    panel.resize(720, panel.heightForWidth(720));
    panel.show();
    // On failure QVERIFY returns from this helper and marks the current test failed.
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // Files are named camera_panel_<name>_<language>.png, so each language gets its own picture.
    QVERIFY(panel.grab().save(dir + QStringLiteral("/camera_panel_") + name + QLatin1Char('_') +
                              LanguageManager::get_language() + QStringLiteral(".png")));
}

} // namespace

class TestCameraPanel : public QObject
{
    Q_OBJECT

private slots:
    void init() { LanguageManager::set_language(QStringLiteral("en")); }
    // Every test function ends with the language set to "th".
    void cleanup() { LanguageManager::set_language(QStringLiteral("th")); }

    // The switch starts and stops the receiver and shows what it does; what
    // to type into the camera is on the card and copies as it is.
    void switchAndWhatToType()
    {
        CameraFixture f;
        // The receiver gets settings but is not started; the switch starts it.
        f.receiver.set_settings(f.settings);
        CameraPanel panel(&f.receiver);
        QVERIFY(!panel.chk_receive->isChecked());
        QCOMPARE(panel.lbl_status->text(), QStringLiteral("Off"));
        QCOMPARE(panel.lbl_user->text(), f.settings.user);
        QCOMPARE(panel.lbl_password->text(), f.settings.password);
        QVERIFY(panel.lbl_fingerprint->isHidden());

        panel.chk_receive->click();
        // The click starts the receiver before returning, so this is checked at once.
        QVERIFY(f.receiver.running());
        QCOMPARE(panel.lbl_status->text(), QStringLiteral("Receiving on port %1").arg(f.receiver.port()));
        QCOMPARE(panel.lbl_port->text(), QString::number(f.receiver.port()));

        panel.btn_copy_password->click();
        // The clipboard holds exactly the shown text, with nothing added.
        QCOMPARE(QGuiApplication::clipboard()->text(), f.settings.password);
        panel.btn_copy_user->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), f.settings.user);

        panel.chk_receive->click();
        QVERIFY(!f.receiver.running());
        QCOMPARE(panel.lbl_status->text(), QStringLiteral("Off"));
    }

    // A receiver that cannot start leaves the switch off and says why.
    void startFailureInWords()
    {
        CameraFixture f;
        // An empty folder makes the start fail, which the panel must report.
        f.settings.folder.clear();
        f.receiver.set_settings(f.settings);
        CameraPanel panel(&f.receiver);
        panel.chk_receive->click();
        QVERIFY(!f.receiver.running());
        QVERIFY(!panel.chk_receive->isChecked());
        // isVisibleTo is used because the panel itself is never shown, so isVisible would be
        // false.
        QVERIFY(panel.lbl_problem->isVisibleTo(&panel));
        QCOMPARE(panel.lbl_problem->text(), QStringLiteral("Choose a folder for the received photos"));
    }

    // FTPS on: the running receiver starts again with TLS, and the card
    // shows the certificate's fingerprint.
    void ftpsShowsTheFingerprint()
    {
        CameraFixture f;
        QVERIFY(f.start());
        CameraPanel panel(&f.receiver);
        // Switching FTPS on while running restarts the receiver with TLS.
        panel.chk_ftps->click();
        QVERIFY(f.receiver.settings().ftps);
        QVERIFY(f.receiver.running());
        QVERIFY(panel.lbl_fingerprint->isVisibleTo(&panel));
        QCOMPARE(panel.lbl_fingerprint->text(), f.receiver.fingerprint());
        // 32 * 3 - 1 is 95: 32 three-character groups with the final character dropped.
        QCOMPARE(panel.lbl_fingerprint->text().size(), 32 * 3 - 1);
        panel.chk_ftps->click();
        QVERIFY(!f.receiver.settings().ftps);
        QVERIFY(panel.lbl_fingerprint->isHidden());
    }

    // A connected camera is listed with what it sent; gone, it is not.
    void connectedCamerasListed()
    {
        CameraFixture f;
        QVERIFY(f.start());
        CameraPanel panel(&f.receiver);
        QCOMPARE(panel.lbl_cameras->text(), QStringLiteral("No camera connected yet"));
        const QString source = f.write_source(QStringLiteral("a.jpg"), test::noise_jpeg(64, 64, 20));
        // Started without waiting, so the panel can be read while the client is connected.
        auto camera = f.start_camera({QStringLiteral("--hold"), QStringLiteral("30"), QStringLiteral("store"), source,
                                      QStringLiteral("IMG_0042.JPG")});
        // QTRY_COMPARE processes events and retries until the label updates or its default timeout
        // passes.
        QTRY_COMPARE(panel.lbl_cameras->text(), QStringLiteral("127.0.0.1 · photos: 1 · last: IMG_0042.JPG"));
        render_if_asked(panel, QStringLiteral("camera"));
        // Killing the client ends its connection, and the listing must then empty.
        camera->kill();
        camera->waitForFinished();
        QTRY_COMPARE(panel.lbl_cameras->text(), QStringLiteral("No camera connected yet"));
    }

    // The Test button runs the check and lists its steps.
    void testButtonRunsTheCheck()
    {
        CameraFixture f;
        f.receiver.set_settings(f.settings);
        CameraPanel panel(&f.receiver);
        panel.btn_test->click();
        // Before the receiver is on, the check stops at once with a single failed step.
        QCOMPARE(panel.lbl_test_steps->text(), QStringLiteral("✗ Turn the receiver on first"));
        panel.chk_receive->click();
        panel.btn_test->click();
        // The button is disabled while the check runs, so its return marks the end, allowing up to
        // 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(panel.btn_test->isEnabled(), 30000);
        QVERIFY2(
            panel.lbl_test_steps->text().endsWith(QStringLiteral("✓ Test passed: a camera can send to this computer")),
            qPrintable(panel.lbl_test_steps->text()));
        render_if_asked(panel, QStringLiteral("tested"));
    }

    // Both languages.
    void speaksBothLanguages()
    {
        CameraFixture f(true);
        QVERIFY(f.start());
        CameraPanel panel(&f.receiver);
        // Both languages are checked against their translation entries rather than fixed text.
        // retranslate is needed after each switch.
        for (const QString& lang : {QStringLiteral("th"), QStringLiteral("en")}) {
            LanguageManager::set_language(lang);
            panel.retranslate();
            QCOMPARE(panel.chk_receive->text(), _t(QStringLiteral("camera_receive_switch")));
            QCOMPARE(panel.lbl_status->text(), _t(QStringLiteral("camera_on"), QString::number(f.receiver.port())));
            QCOMPARE(panel.lbl_passive->text(),
                     _t(QStringLiteral("camera_passive_ports"),
                        QStringLiteral("%1–%2").arg(f.settings.passive_first).arg(f.settings.passive_last)));
            render_if_asked(panel, QStringLiteral("ftps"));
        }
    }
};

int run_panel_tests(int argc, char** argv)
{
    // Runs this class's functions with the command line's arguments.
    TestCameraPanel test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_camera_panel.moc"
