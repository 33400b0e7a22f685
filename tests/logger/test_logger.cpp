/*
 * Tests AppLogger inside a temporary home directory. Each event writes two lines to
 * logs/<session>.log: a readable "[hh:mm:ss] [LEVEL] event  key=value" line, then a JSON line. The
 * readable line also goes into an in-memory ring that get_lines returns. Each slot gets a fresh
 * TempHome in init, released in cleanup; fileLines reads the log back, and StderrCapture redirects
 * descriptor 2 so failure reports can be checked. JSON lines are also compared byte for byte with
 * pythonJsonDumps.
 */
#include <QtTest>

#include "python_oracle.h"
#include "test_support.h"
#include "text/logger.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <memory>

using namespace kestrova;
using kestrova::test::readAll;
using kestrova::test::TempHome;

namespace {

// Wall-clock seconds since the epoch as a double, the same scale as the JSON "ts" field it
// brackets.
double nowSeconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Sends this process's standard error to a file while it lives.
class StderrCapture
{
public:
    // Flushes first so text already buffered reaches the real stream, then keeps a duplicate of
    // descriptor 2 for restore and points descriptor 2 at stderr.txt in a fresh temporary
    // directory.
    StderrCapture()
    {
        std::fflush(stderr);
        _saved = ::dup(2);
        const QByteArray path = QFile::encodeName(_file.path() + QStringLiteral("/stderr.txt"));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
        _path = QFile::decodeName(path);
    }
    ~StderrCapture() { restore(); }

    // Restores stderr before reading so everything written so far is flushed into the file; output
    // after the first call goes to the real stderr, not the file.
    QString text()
    {
        restore();
        return QString::fromLocal8Bit(readAll(_path));
    }

private:
    // Runs at most once: _saved becomes -1, so the destructor after text() does nothing.
    void restore()
    {
        if (_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(_saved, 2);
        ::close(_saved);
        _saved = -1;
    }

    QTemporaryDir _file;
    QString _path;
    // -1 means stderr is not redirected.
    int _saved = -1;
};

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TempHome> home;

    // Where AppLogger("default") writes under the temporary home.
    QString logPath() const { return home->path() + QStringLiteral("/LumivueUploader/logs/default.log"); }

    // Drops one trailing newline before splitting, so N complete lines give N entries and an empty
    // file gives an empty list rather than one empty entry.
    QList<QByteArray> fileLines() const
    {
        QByteArray content = readAll(logPath());
        if (content.endsWith('\n'))
            content.chop(1);
        return content.isEmpty() ? QList<QByteArray>() : content.split('\n');
    }

private slots:
    void init() { home = std::make_unique<TempHome>(); }
    void cleanup() { home.reset(); }

    // Rows differ only in the level tag; the readable tail is what follows the 11-character
    // "[hh:mm:ss] " prefix.
    void eventGivesHumanAndJsonLine_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("expectedHumanTail");
        QTest::addColumn<QByteArray>("expectedJsonTail");
        QTest::newRow("INFO") << QStringLiteral("INFO") << QStringLiteral("[INFO] scan_complete  found=12")
                              << QByteArray("\"level\": \"INFO\", \"event\": \"scan_complete\", \"found\": 12}");
        QTest::newRow("WARN") << QStringLiteral("WARN") << QStringLiteral("[WARN] scan_complete  found=12")
                              << QByteArray("\"level\": \"WARN\", \"event\": \"scan_complete\", \"found\": 12}");
        QTest::newRow("ERROR") << QStringLiteral("ERROR") << QStringLiteral("[ERROR] scan_complete  found=12")
                               << QByteArray("\"level\": \"ERROR\", \"event\": \"scan_complete\", \"found\": 12}");
        QTest::newRow("DEBUG") << QStringLiteral("DEBUG") << QStringLiteral("[DEBUG] scan_complete  found=12")
                               << QByteArray("\"level\": \"DEBUG\", \"event\": \"scan_complete\", \"found\": 12}");
    }

    void eventGivesHumanAndJsonLine()
    {
        QFETCH(QString, level);
        QFETCH(QString, expectedHumanTail);
        QFETCH(QByteArray, expectedJsonTail);

        AppLogger logger(QStringLiteral("default"));
        const LogFields fields{{QStringLiteral("found"), 12}};
        // before and after bracket the event so the logged ts can be checked with 1 ms slack.
        const double before = nowSeconds();
        if (level == QLatin1String("INFO"))
            logger.info(QStringLiteral("scan_complete"), fields);
        else if (level == QLatin1String("WARN"))
            logger.warn(QStringLiteral("scan_complete"), fields);
        else if (level == QLatin1String("ERROR"))
            logger.error(QStringLiteral("scan_complete"), fields);
        else
            logger.debug(QStringLiteral("scan_complete"), fields);
        const double after = nowSeconds();

        const QList<QByteArray> lines = fileLines();
        // One event gives exactly two lines, readable first, JSON second, and the file ends with a
        // newline.
        QCOMPARE(lines.size(), 2);
        QVERIFY(readAll(logPath()).endsWith('\n'));

        const QString human = QString::fromUtf8(lines[0]);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] ")).match(human).hasMatch(),
                 qPrintable(human));
        // mid(11) skips "[12:34:56] ", ten characters plus the space.
        QCOMPARE(human.mid(11), expectedHumanTail);
        // The ring holds only the readable line, not the JSON one.
        QCOMPARE(logger.get_lines(), QStringList{human});

        const QByteArray json = lines[1];
        QVERIFY2(json.startsWith("{\"ts\": "), json.constData());
        QVERIFY2(json.endsWith(", \"session\": \"default\", " + expectedJsonTail), json.constData());
        // The JSON must match Python-style json.dumps formatting exactly: ", " and ": " separators
        // and keys in insertion order.
        QCOMPARE(json, kestrova::test::pythonJsonDumps(json, -1));

        const auto record = nlohmann::ordered_json::parse(json.toStdString());
        QVERIFY(record["ts"].is_number_float());
        const double ts = record["ts"].get<double>();
        QVERIFY(ts >= before - 0.001 && ts <= after + 0.001);
        // ts must be written as a float: if it happens to be whole it must appear as "N.0," rather
        // than as an integer.
        QVERIFY(ts != std::floor(ts) || json.contains(".0,"));

        // The readable time is the local time of day of the same instant.
        const std::time_t secs = std::time_t(std::floor(ts));
        std::tm local{};
        ::localtime_r(&secs, &local);
        // The clock in the readable line is the local time of floor(ts); for example, ts
        // 1700000000.7 uses second 1700000000.
        QCOMPARE(human.left(10), QString::asprintf("[%02d:%02d:%02d]", local.tm_hour, local.tm_min, local.tm_sec));
    }

    // Fields keep their insertion order. Strings are quoted and escaped in JSON but written raw in
    // the readable line, and a qint64 beyond 32 bits stays a bare number. Two spaces separate the
    // event and each field.
    void fieldsKeepTheirOrderAndTypes()
    {
        AppLogger logger(QStringLiteral("default"));
        logger.info(QStringLiteral("ftp_test_success"), {{QStringLiteral("host"), QStringLiteral("ftp.example.com")},
                                                         {QStringLiteral("port"), 21},
                                                         {QStringLiteral("note"), QStringLiteral("say \"hi\"\\")},
                                                         {QStringLiteral("delta"), qint64(-9000000000)}});
        logger.info(QStringLiteral("auto_stopped"));

        const QList<QByteArray> lines = fileLines();
        // Two events give four lines.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(
            lines[0].mid(11),
            QByteArray("[INFO] ftp_test_success  host=ftp.example.com  port=21  note=say \"hi\"\\  delta=-9000000000"));
        QVERIFY2(lines[1].endsWith(", \"session\": \"default\", \"level\": \"INFO\", \"event\": \"ftp_test_success\", "
                                   "\"host\": \"ftp.example.com\", \"port\": 21, \"note\": \"say \\\"hi\\\"\\\\\", "
                                   "\"delta\": -9000000000}"),
                 lines[1].constData());
        // An event without fields ends with its name.
        QCOMPARE(lines[2].mid(11), QByteArray("[INFO] auto_stopped"));
        QVERIFY2(lines[3].endsWith(", \"level\": \"INFO\", \"event\": \"auto_stopped\"}"), lines[3].constData());
        for (const QByteArray& json : {lines[1], lines[3]})
            QCOMPARE(json, kestrova::test::pythonJsonDumps(json, -1));
    }

    void thaiTextIsWrittenUnescaped()
    {
        AppLogger logger(QStringLiteral("default"));
        const QString folder = QStringLiteral("/home/ช่างภาพ/งานแต่ง 2567");
        logger.info(QStringLiteral("output_folder_set"), {{QStringLiteral("path"), folder}});
        const QList<QByteArray> lines = fileLines();
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].endsWith("output_folder_set  path=" + folder.toUtf8()));
        QVERIFY(lines[1].endsWith("\"path\": \"" + folder.toUtf8() + "\"}"));
        QVERIFY(!lines[1].contains("\\u"));
        QVERIFY(logger.get_lines().first().endsWith(folder));
    }

    // The ring holds 300 lines, so after 301 events the first is evicted. Entry i then holds
    // n=i+2: entry 0 is n=2 and entry 299 is n=301.
    void ringKeepsTheLatestLinesOldestFirst()
    {
        AppLogger logger(QStringLiteral("default"));
        for (int i = 1; i <= 301; ++i)
            logger.debug(QStringLiteral("tick"), {{QStringLiteral("n"), i}});
        const QStringList lines = logger.get_lines();
        QCOMPARE(lines.size(), AppLogger::MAX_BUFFER_LINES);
        QVERIFY(lines.first().endsWith(QStringLiteral("tick  n=2")));
        QVERIFY(lines.last().endsWith(QStringLiteral("tick  n=301")));
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY(lines[i].endsWith(QStringLiteral("n=%1").arg(i + 2)));
        // The file has no limit.
        QCOMPARE(fileLines().size(), 602);
        // get_lines hands out a copy.
        QStringList copy = logger.get_lines();
        // Clearing the copy must leave the logger's ring untouched.
        copy.clear();
        QCOMPARE(logger.get_lines().size(), 300);
    }

    // A second logger on the same session appends after the first one's two lines and starts with
    // an empty ring, so lines[2] is its readable line.
    void fileIsAppendedToNeverTruncated()
    {
        {
            AppLogger first(QStringLiteral("default"));
            first.info(QStringLiteral("app_started"), {{QStringLiteral("user"), QStringLiteral("demo")}});
        }
        AppLogger second(QStringLiteral("default"));
        QCOMPARE(second.get_lines(), QStringList());
        second.info(QStringLiteral("auto_stopped"));
        const QList<QByteArray> lines = fileLines();
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[0].endsWith("app_started  user=demo"));
        QVERIFY(lines[2].endsWith("auto_stopped"));
    }

    // A full file is moved aside before the next event, both its lines in
    // one file; the oldest kept file goes once there are too many.
    void aFullFileIsMovedAside()
    {
        const QString dir = home->path() + QStringLiteral("/LumivueUploader/logs/");
        AppLogger logger(QStringLiteral("default"));
        // With a 400-byte limit and 2 kept files, 30 events (60 lines) rotate several times, yet
        // only default.log, .1 and .2 remain.
        logger.set_rotation(400, 2);
        for (int i = 0; i < 30; ++i)
            logger.info(QStringLiteral("photo_result"), {{QStringLiteral("n"), i}});
        QStringList files = QDir(dir).entryList(QDir::Files, QDir::Name);
        QCOMPARE(files, (QStringList{QStringLiteral("default.log"), QStringLiteral("default.log.1"),
                                     QStringLiteral("default.log.2")}));
        for (const QString& name : files) {
            QFile file(dir + name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QList<QByteArray> lines = file.readAll().split('\n');
            // Each file may exceed the limit by at most one event's pair of lines; 300 bytes is
            // slack for that pair.
            QVERIFY(file.size() < 400 + 300);
            // A readable line and its JSON line are never parted.
            QCOMPARE((lines.size() - 1) % 2, 0);
        }
        const QList<QByteArray> current = fileLines();
        // The last event's readable line is second to last in the current file, after rotation.
        QVERIFY(current[current.size() - 2].endsWith("photo_result  n=29"));
    }

    void eachLineReachesTheFileAtOnce()
    {
        AppLogger logger(QStringLiteral("default"));
        logger.info(QStringLiteral("scan_complete"), {{QStringLiteral("found"), 3}});
        // Read while the logger is still open: nothing may wait in a buffer.
        QCOMPARE(fileLines().size(), 2);
    }

    // After close, events still reach the ring but the file stays byte-identical.
    void afterCloseEventsReachTheRingOnly()
    {
        AppLogger logger(QStringLiteral("default"));
        logger.info(QStringLiteral("auto_started"), {{QStringLiteral("folder"), QStringLiteral("/data")}});
        logger.close();
        const QByteArray before = readAll(logPath());
        logger.info(QStringLiteral("auto_stopped"));
        logger.close(); // closing twice is harmless
        QCOMPARE(readAll(logPath()), before);
        QCOMPARE(logger.get_lines().size(), 2);
        QVERIFY(logger.get_lines().last().endsWith(QStringLiteral("[INFO] auto_stopped")));
    }

    // The log path is a symlink to /dev/full, so opening succeeds but every write fails. The
    // logger must report the failure on stderr, naming the file but not echoing field values such
    // as "timed out", and both lines must still reach the ring.
    void writeFailureIsReportedAndTheCallerGoesOn()
    {
        QVERIFY(QDir().mkpath(QFileInfo(logPath()).absolutePath()));
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), logPath()));

        StderrCapture capture;
        AppLogger logger(QStringLiteral("default"));
        logger.error(QStringLiteral("ftp_test_failed"), {{QStringLiteral("error"), QStringLiteral("timed out")}});
        logger.info(QStringLiteral("auto_stopped"));
        const QString err = capture.text();

        QCOMPARE(logger.get_lines().size(), 2);
        QVERIFY2(err.contains(QStringLiteral("cannot write to")), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("default.log")), qPrintable(err));
        QVERIFY2(!err.contains(QStringLiteral("timed out")), qPrintable(err));
    }

    // A plain file stands where the logs directory would go, so the directory cannot be made. Two
    // events must produce exactly one stderr line, and the blocker must stay empty.
    void unmakeableLogDirectoryLeavesTheRing()
    {
        // A plain file where the "logs" directory should be.
        QVERIFY(QDir().mkpath(home->path() + QStringLiteral("/LumivueUploader")));
        QFile blocker(home->path() + QStringLiteral("/LumivueUploader/logs"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        StderrCapture capture;
        AppLogger logger(QStringLiteral("default"));
        logger.info(QStringLiteral("app_started"), {{QStringLiteral("user"), QStringLiteral("demo")}});
        logger.info(QStringLiteral("auto_stopped"));
        const QString err = capture.text();

        QCOMPARE(logger.get_lines().size(), 2);
        QCOMPARE(err.count(QLatin1Char('\n')), 1);
        QVERIFY2(err.contains(QStringLiteral("kept in memory only")), qPrintable(err));
        QCOMPARE(QFileInfo(home->path() + QStringLiteral("/LumivueUploader/logs")).size(), 0);
    }

    // The session id names both the file and the JSON "session" field. A session of "../escape"
    // must not create a file outside logs; it is reported as memory-only and its line still
    // reaches the ring.
    void sessionIdNamesTheFile()
    {
        AppLogger logger(QStringLiteral("studio"));
        QCOMPARE(logger.session_id, QStringLiteral("studio"));
        logger.info(QStringLiteral("app_started"), {{QStringLiteral("user"), QStringLiteral("demo")}});
        const QByteArray content = readAll(home->path() + QStringLiteral("/LumivueUploader/logs/studio.log"));
        QVERIFY2(content.contains(", \"session\": \"studio\", "), content.constData());

        StderrCapture capture;
        AppLogger outside(QStringLiteral("../escape"));
        outside.info(QStringLiteral("app_started"));
        QVERIFY(capture.text().contains(QStringLiteral("kept in memory only")));
        QVERIFY(!QFileInfo::exists(home->path() + QStringLiteral("/LumivueUploader/escape.log")));
        QCOMPARE(outside.get_lines().size(), 1);
    }
};

// Runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestLogger)
#include "test_logger.moc"
