// The window's "Test" against a running receiver, as a camera would connect.

#include <QtTest>

#include "camera/camera_check.h"
#include "camera_fixture.h"
#include "text/i18n.h"

#include <QSignalSpy>

using namespace kestrova;
using kestrova::test::CameraFixture;

namespace {

// steps and step_ok run in parallel: entry i of each comes from the same step signal.
struct CheckRun
{
    bool ok = false;
    QStringList steps;
    QList<bool> step_ok;
};

// The spies are attached before start so no signal is missed. If start fails or no finished signal
// arrives within 30 seconds, the result stays failed with no steps.
CheckRun check(const CameraCheck::Target& target)
{
    CameraCheck probe;
    QSignalSpy steps(&probe, &CameraCheck::step);
    QSignalSpy finished(&probe, &CameraCheck::finished);
    CheckRun run;
    if (!probe.start(target) || !finished.wait(30000))
        return run;
    // The first emission's first argument is the overall result.
    run.ok = finished.first().first().toBool();
    for (const QList<QVariant>& step : qAsConst(steps)) {
        // Argument 0 of step is its pass flag and argument 1 is its text.
        run.step_ok << step[0].toBool();
        run.steps << step[1].toString();
    }
    return run;
}

} // namespace

class TestCameraCheck : public QObject
{
    Q_OBJECT

private slots:
    // Each test compares English texts; cleanup sets "th" after every function.
    void init() { LanguageManager::set_language(QStringLiteral("en")); }
    void cleanup() { LanguageManager::set_language(QStringLiteral("th")); }

    void passesAgainstTheReceiver_data()
    {
        QTest::addColumn<bool>("ftps");
        QTest::newRow("plain") << false;
        QTest::newRow("ftps") << true;
    }

    // Every step passes and says so; nothing is left in the receiving folder.
    void passesAgainstTheReceiver()
    {
        QFETCH(bool, ftps);
        CameraFixture f(ftps);
        QVERIFY(f.start());
        CameraCheck::Target target = CameraCheck::target_for(f.receiver);
        QCOMPARE(target.port, f.receiver.port());
        // The address comes from target_for, but the check connects over loopback.
        target.host = QStringLiteral("127.0.0.1");
        const CheckRun run = check(target);
        QVERIFY2(run.ok, qPrintable(run.steps.join(QLatin1Char('\n'))));
        QVERIFY(!run.step_ok.contains(false));
        QCOMPARE(run.steps.last(), QStringLiteral("Test passed: a camera can send to this computer"));
        // The encryption step appears only when the receiver runs FTPS.
        QCOMPARE(run.steps.contains(QStringLiteral("Encrypted; the certificate is this receiver's")), ftps);
        QVERIFY(run.steps.contains(QStringLiteral("The receiving folder answered through it")));
        QVERIFY(f.all_cameras_gone());
        // The check's upload must leave nothing behind.
        QCOMPARE(f.files(), QStringList());
    }

    void failsInWords_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("step");
        QTest::newRow("receiver off") << "off"
                                      << "Could not connect to 127.0.0.1:";
        QTest::newRow("wrong password") << "password"
                                        << "Sign-in refused: 530";
        QTest::newRow("another certificate") << "fingerprint"
                                             << "The certificate is not this receiver's";
    }

    void failsInWords()
    {
        QFETCH(QString, fault);
        QFETCH(QString, step);
        // Only the certificate row needs a TLS receiver.
        CameraFixture f(fault == QLatin1String("fingerprint"));
        QVERIFY(f.start());
        CameraCheck::Target target = CameraCheck::target_for(f.receiver);
        target.host = QStringLiteral("127.0.0.1");
        if (fault == QLatin1String("off"))
            f.receiver.stop();
        if (fault == QLatin1String("password"))
            target.password += QLatin1Char('x');
        if (fault == QLatin1String("fingerprint"))
            target.fingerprint.replace(0, 2,
                                       QLatin1String(target.fingerprint.startsWith(QLatin1String("00")) ? "11" : "00"));
        const CheckRun run = check(target);
        QVERIFY(!run.ok);
        QCOMPARE(run.steps.last(), QStringLiteral("Test failed"));
        // The step before "Test failed" carries the reason. value() yields an empty string when
        // fewer than two steps exist, so this fails without going out of range.
        QVERIFY2(run.steps.value(run.steps.size() - 2).startsWith(step), qPrintable(run.steps.join(QLatin1Char('\n'))));
    }
};

int run_check_tests(int argc, char** argv)
{
    TestCameraCheck test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_camera_check.moc"
