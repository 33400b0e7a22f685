#include <QtTest>

#include "watcher/watcher.h"

#include <mutex>

using namespace kestrova;

// A burst of files written in quick succession must all arrive, each exactly once.
// Slow by design: every file costs its half-second size check.
class TestWatcherBurst : public QObject
{
    Q_OBJECT

private slots:
    void burstIsDeliveredCompletelyAndOnce()
    {
        const int files = qEnvironmentVariableIsSet("KESTROVA_BURST_FILES")
                              ? qEnvironmentVariableIntValue("KESTROVA_BURST_FILES")
                              : 2000;
        QTemporaryDir dir;
        std::mutex mutex;
        QStringList delivered;
        int batches = 0;
        FolderWatcher watcher(
            dir.path(),
            [&](const QStringList& batch) {
                std::lock_guard<std::mutex> lock(mutex);
                delivered += batch;
                ++batches;
            },
            {}, 0.2);
        watcher.start();

        QStringList written;
        const QByteArray content(16 * 1024, 'p');
        for (int i = 0; i < files; ++i) {
            const QString path = dir.filePath(QStringLiteral("IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0')));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), qint64(content.size()));
            file.close();
            written.append(path);
        }

        const auto deliveredCount = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return delivered.size();
        };
        // Half a second per file plus generous slack.
        QTRY_VERIFY_WITH_TIMEOUT(deliveredCount() >= files, files * 500 + 120000);
        // Anything delivered twice would show up shortly after.
        QTest::qWait(2000);
        watcher.stop();

        std::lock_guard<std::mutex> lock(mutex);
        qInfo("%d files arrived in %d batch(es)", int(delivered.size()), batches);
        QCOMPARE(delivered.size(), files);
        QStringList sorted = delivered;
        sorted.sort();
        written.sort();
        QCOMPARE(sorted, written);
    }
};

int main(int argc, char** argv)
{
    // Qt Test ends a test function after five minutes unless told otherwise.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "2400000");
    QCoreApplication app(argc, argv);
    TestWatcherBurst test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_watcher_burst.moc"
