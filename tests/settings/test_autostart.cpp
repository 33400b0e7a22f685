// "Start when I log in": the desktop's autostart entry, written where the XDG
// rules put it, in a form the desktop's own validator accepts, and removed.

#include <QtTest>

#include "store/autostart.h"
#include "test_support.h"

#include <stdexcept>

using namespace kestrova;
using kestrova::test::readAll;
using kestrova::test::TempHome;

namespace {

// The desktop's validator; an empty text when it finds nothing wrong.
QString validator_complaints(const QString& entry)
{
    QProcess p;
    p.start(QStringLiteral("desktop-file-validate"), {entry});
    if (!p.waitForFinished(30000))
        return QStringLiteral("desktop-file-validate did not end");
    const QString output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
    return p.exitCode() == 0 && output.isEmpty() ? QString() : output;
}

} // namespace

class TestAutostart : public QObject
{
    Q_OBJECT

private slots:
    void theEntryIsWrittenAndRemoved()
    {
        TempHome home;
        const QString entry = home.path() + QStringLiteral("/.config/autostart/kestrova-upload.desktop");
        QCOMPARE(autostart_entry_path(), entry);
        QVERIFY(!starts_at_login());

        set_starts_at_login(true, QStringLiteral("/opt/Kestrova Upload/kestrova-upload"));
        QVERIFY(starts_at_login());
        const QString text = QString::fromUtf8(readAll(entry));
        QVERIFY2(text.startsWith(QStringLiteral("[Desktop Entry]\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\nExec=\"/opt/Kestrova Upload/kestrova-upload\"\n")), qPrintable(text));
        if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
            qWarning(
                "desktop-file-validate is not installed (scripts/setup.sh installs it): the entry is not validated");
        else
            QCOMPARE(validator_complaints(entry), QString());

        // Written again, it is replaced, not doubled.
        set_starts_at_login(true, QStringLiteral("/usr/bin/kestrova-upload"));
        QCOMPARE(QString::fromUtf8(readAll(entry)).count(QStringLiteral("Exec=")), 1);
        QVERIFY(QString::fromUtf8(readAll(entry)).contains(QStringLiteral("\nExec=/usr/bin/kestrova-upload\n")));

        set_starts_at_login(false, QString());
        QVERIFY(!QFileInfo::exists(entry));
        QVERIFY(!starts_at_login());
        // Turning off what is off is no failure.
        set_starts_at_login(false, QString());
    }

    void theDesktopsSettingsFolder_data()
    {
        QTest::addColumn<QString>("config_home"); // "<unset>", or relative to the temporary home
        QTest::addColumn<QString>("expected");    // relative to the temporary home
        QTest::newRow("set") << QStringLiteral("/elsewhere") << QStringLiteral("/elsewhere/autostart");
        QTest::newRow("unset") << QStringLiteral("<unset>") << QStringLiteral("/.config/autostart");
        // The XDG rules: a relative path is invalid and is ignored.
        QTest::newRow("relative") << QStringLiteral("relative/config") << QStringLiteral("/.config/autostart");
    }

    void theDesktopsSettingsFolder()
    {
        QFETCH(QString, config_home);
        QFETCH(QString, expected);
        TempHome home;
        if (config_home == QLatin1String("<unset>"))
            qunsetenv("XDG_CONFIG_HOME");
        else if (config_home.startsWith(QLatin1Char('/')))
            qputenv("XDG_CONFIG_HOME", (home.path() + config_home).toUtf8());
        else
            qputenv("XDG_CONFIG_HOME", config_home.toUtf8());
        set_starts_at_login(true, QStringLiteral("/usr/bin/kestrova-upload"));
        QVERIFY(QFileInfo(home.path() + expected + QStringLiteral("/kestrova-upload.desktop")).isFile());
        QVERIFY(starts_at_login());
    }

    // The Exec key is a string (backslashes escaped) holding a command line
    // (reserved characters quoted, "%" doubled): a path that holds them must
    // still name the one program, not run anything else.
    void theProgramsPathInTheEntry_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << QStringLiteral("/usr/bin/kestrova-upload")
                               << QStringLiteral("/usr/bin/kestrova-upload");
        QTest::newRow("space") << QStringLiteral("/opt/My Apps/kestrova-upload")
                               << QStringLiteral("\"/opt/My Apps/kestrova-upload\"");
        QTest::newRow("dollar and quote")
            << QStringLiteral("/home/a/it's $HOME/run") << QStringLiteral("\"/home/a/it's \\\\$HOME/run\"");
        QTest::newRow("double quote and backtick")
            << QStringLiteral("/home/a/\"x\"`id`/run") << QStringLiteral("\"/home/a/\\\\\"x\\\\\"\\\\`id\\\\`/run\"");
        QTest::newRow("backslash") << QStringLiteral("/home/a/back\\slash/run")
                                   << QStringLiteral("\"/home/a/back\\\\\\\\slash/run\"");
        QTest::newRow("percent") << QStringLiteral("/home/a/100%/run") << QStringLiteral("/home/a/100%%/run");
        QTest::newRow("semicolon") << QStringLiteral("/tmp/a;rm -rf x") << QStringLiteral("\"/tmp/a;rm -rf x\"");
    }

    void theProgramsPathInTheEntry()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(desktop_exec_value(program), exec);
        if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
            QSKIP("desktop-file-validate is not installed (scripts/setup.sh installs it)");
        TempHome home;
        set_starts_at_login(true, program);
        QCOMPARE(validator_complaints(autostart_entry_path()), QString());
    }

    void aLineBreakInThePathWritesNoEntry()
    {
        TempHome home;
        QVERIFY_EXCEPTION_THROWN(
            set_starts_at_login(true, QStringLiteral("/tmp/a\n[Desktop Entry]\nExec=/bin/sh -c id")),
            std::runtime_error);
        QVERIFY(!starts_at_login());
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "test_autostart.moc"
