/*
 * Tests for detecting files that are open for writing and for the still_being_written check.
 * writersAreSeen opens a temporary JPEG in this process or keeps it open in a child shell, may
 * rename it, then takes an OpenWriters snapshot. It checks that holds() and open_for_writing()
 * both give the row's answer, and that no writer remains once every holder has let go.
 * stillBeingWritten combines whole, cut-off, non-JPEG or missing content with an old modification
 * time and an open handle, and checks the verdict for a 3-second quiet time.
 */
#include <QtTest>

#include "platform/open_files.h"
#include "watch/still_being_written.h"

#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

using namespace kestrova;

namespace {

QByteArray jpeg()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkYellow);
    // Every row needs valid JPEG bytes, so a failed encode aborts the whole run instead of failing
    // one row.
    if (!image.save(&buffer, "JPG"))
        qFatal("cannot write a JPEG");
    return bytes;
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // Truncate makes the file hold exactly `data`, even if it existed before.
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(data), qint64(data.size()));
}

// A shell that holds `path` open on its descriptor 3 in `mode` ("<" to read,
// ">>" to append) until its standard input closes.
std::unique_ptr<QProcess> holdInAnotherProcess(const QString& path, const QString& mode)
{
    auto shell = std::make_unique<QProcess>();
    // The path is passed as $0 after the script rather than spliced into its text. With mode ">>",
    // the script is exec 3>>"$0" && echo ready && read line. The shell opens descriptor 3 itself,
    // prints "ready", then blocks in read.
    shell->start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec 3%1\"$0\" && echo ready && read line").arg(mode), path});
    // Waiting for "ready" ensures the descriptor is open before the caller takes its snapshot.
    if (!shell->waitForReadyRead(5000))
        qFatal("the holding shell did not start");
    return shell;
}

void release(QProcess& shell)
{
    // Closing stdin ends the blocked read, so the shell exits and its descriptor 3 closes.
    shell.closeWriteChannel();
    QVERIFY(shell.waitForFinished(5000));
}

} // namespace

class TestOpenFiles : public QObject
{
    Q_OBJECT

private slots:
    void writersAreSeen_data()
    {
        // "here" opens through QFile, "another process" uses the holding shell, and "nobody"
        // leaves the file unopened.
        QTest::addColumn<QString>("holder"); // "here", "another process", "nobody"
        QTest::addColumn<QString>("mode");   // how the holder opened it
        QTest::addColumn<bool>("renamed");   // renamed after it was opened
        QTest::addColumn<bool>("open");
        QTest::newRow("write only") << QStringLiteral("here") << QStringLiteral("w") << false << true;
        QTest::newRow("read and write") << QStringLiteral("here") << QStringLiteral("rw") << false << true;
        QTest::newRow("append") << QStringLiteral("here") << QStringLiteral("a") << false << true;
        QTest::newRow("read only") << QStringLiteral("here") << QStringLiteral("r") << false << false;
        QTest::newRow("closed after writing") << QStringLiteral("here") << QStringLiteral("closed") << false << false;
        QTest::newRow("renamed while open") << QStringLiteral("here") << QStringLiteral("w") << true << true;
        QTest::newRow("another process appends")
            << QStringLiteral("another process") << QStringLiteral(">>") << false << true;
        QTest::newRow("another process reads")
            << QStringLiteral("another process") << QStringLiteral("<") << false << false;
        QTest::newRow("nobody") << QStringLiteral("nobody") << QString() << false << false;
    }
    void writersAreSeen()
    {
        QFETCH(QString, holder);
        QFETCH(QString, mode);
        QFETCH(bool, renamed);
        QFETCH(bool, open);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("shot.jpg"));
        writeFile(path, jpeg());

        QFile file(path);
        std::unique_ptr<QProcess> shell;
        if (holder == QLatin1String("here")) {
            // Both "a" and "closed" fall through to Append. The "closed" row then writes one byte
            // and closes, so only a past write remains.
            const QIODevice::OpenMode how = mode == QLatin1String("w")    ? QIODevice::WriteOnly
                                            : mode == QLatin1String("rw") ? QIODevice::ReadWrite
                                            : mode == QLatin1String("r")  ? QIODevice::ReadOnly
                                                                          : QIODevice::Append;
            QVERIFY(file.open(how));
            if (mode == QLatin1String("closed")) {
                QCOMPARE(file.write("x"), qint64(1));
                file.close();
            }
        } else if (holder == QLatin1String("another process")) {
            shell = holdInAnotherProcess(path, mode);
        }
        QString asked = path;
        // The rename happens while the handle is open, so the snapshot has to match the writer by
        // the new path.
        if (renamed) {
            asked = dir.filePath(QStringLiteral("renamed.jpg"));
            QVERIFY(QFile::rename(path, asked));
        }

        // The snapshot is taken after every holder is in place; a snapshot taken earlier would not
        // include them.
        const OpenWriters writers = OpenWriters::take();
        QCOMPARE(writers.holds(asked), open);
        QCOMPARE(open_for_writing(asked), open);
        // Nobody writes to a path that is not there; an empty snapshot knows no writer.
        QVERIFY(!writers.holds(dir.filePath(QStringLiteral("missing.jpg"))));
        // A default-constructed snapshot holds no writers.
        QVERIFY(!OpenWriters().holds(asked));
        // Every holder is released before the final check, which then must find no writer.
        if (shell)
            release(*shell);
        file.close();
        QVERIFY(!open_for_writing(asked));
    }

    // Upload Now and the start of a watch look at each photo once.
    void stillBeingWritten_data()
    {
        QTest::addColumn<QString>("content"); // "jpeg", "cut jpeg", "other", "missing"
        QTest::addColumn<bool>("old");        // last written 20 s ago, past the quiet time
        QTest::addColumn<bool>("heldOpen");   // open for writing in this process
        QTest::addColumn<bool>("expected");
        QTest::newRow("whole JPEG just written") << QStringLiteral("jpeg") << false << false << false;
        QTest::newRow("whole JPEG held open") << QStringLiteral("jpeg") << true << true << true;
        // Read from the rows: a whole JPEG counts as finished even when fresh; other content
        // counts as in progress only while fresh; an open handle or a truncated JPEG counts as in
        // progress, but not past the long-ago age.
        QTest::newRow("cut-off JPEG, old") << QStringLiteral("cut jpeg") << true << false << true;
        QTest::newRow("other content just written") << QStringLiteral("other") << false << false << true;
        QTest::newRow("other content, old") << QStringLiteral("other") << true << false << false;
        QTest::newRow("other content, old, held open") << QStringLiteral("other") << true << true << true;
        QTest::newRow("missing") << QStringLiteral("missing") << false << false << false;
        // Left alone past the limit, it would go as it is: it is not read.
        QTest::newRow("cut-off JPEG, two minutes ago") << QStringLiteral("cut jpeg long ago") << true << false << false;
    }
    void stillBeingWritten()
    {
        QFETCH(QString, content);
        QFETCH(bool, old);
        QFETCH(bool, heldOpen);
        QFETCH(bool, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("shot.jpg"));
        QFile file(path);
        if (content != QLatin1String("missing")) {
            QByteArray bytes = jpeg();
            // Dropping the last third removes the JPEG end-of-image marker, so the data reads as
            // cut off.
            if (content.startsWith(QLatin1String("cut jpeg")))
                bytes.chop(bytes.size() / 3);
            else if (content == QLatin1String("other"))
                bytes.fill('x');
            writeFile(path, bytes);
            // The Append handle stays open until `file` goes out of scope, so the snapshot below
            // sees it.
            if (heldOpen)
                QVERIFY(file.open(QIODevice::Append));
            if (old) {
                QFile stamped(path);
                QVERIFY(stamped.open(QIODevice::ReadOnly));
                // 120 seconds for the "long ago" row, 20 seconds otherwise; both are well past the
                // 3-second quiet time passed below.
                const int ago = content.endsWith(QLatin1String("long ago")) ? 120 : 20;
                QVERIFY(
                    stamped.setFileTime(QDateTime::currentDateTime().addSecs(-ago), QFileDevice::FileModificationTime));
            }
        }
        // The snapshot is taken after the file is written and any handle opened, so it reflects
        // this row's holders.
        QCOMPARE(still_being_written(path, 3.0, OpenWriters::take()), expected);
    }
};

// No GUI is needed, so a core application is enough.
QTEST_GUILESS_MAIN(TestOpenFiles)
#include "test_open_files.moc"
