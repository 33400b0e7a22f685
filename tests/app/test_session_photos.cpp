// The controller's record of the photos of one sign-in: which state of a file
// was taken, the pauses between retries, and the counts the window shows.

#include "app/session_photos.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

using namespace kestrova;
using Clock = SessionPhotos::Clock;
using std::chrono::seconds;

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

void set_mtime(const QString& path, qint64 sec, long nsec)
{
    const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

} // namespace

class TestSessionPhotos : public QObject
{
    Q_OBJECT

private slots:
    void retryDelay_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("seconds");
        QTest::newRow("first failure") << 1 << 10;
        QTest::newRow("second") << 2 << 20;
        QTest::newRow("third") << 3 << 40;
        QTest::newRow("fourth") << 4 << 80;
        QTest::newRow("fifth reaches the ceiling") << 5 << 120;
        QTest::newRow("stays at the ceiling") << 40 << 120;
    }

    void retryDelay()
    {
        QFETCH(int, failures);
        QFETCH(int, seconds);
        QCOMPARE(SessionPhotos::retry_delay(failures), std::chrono::milliseconds(seconds * 1000));
    }

    void aReportOfTheTakenStateIsRecognised_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("unchanged");
        QTest::newRow("untouched") << "none" << true;
        QTest::newRow("written again, same size") << "rewrite" << false;
        QTest::newRow("replaced by a copy with the same bytes and times") << "replace" << false;
        QTest::newRow("only its times set back") << "times" << false;
        QTest::newRow("removed") << "remove" << false;
    }

    void aReportOfTheTakenStateIsRecognised()
    {
        QFETCH(QString, change);
        QFETCH(bool, unchanged);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.jpg"));
        write(path, "first state");
        set_mtime(path, 1600000000, 5);

        SessionPhotos photos;
        QVERIFY(!photos.taken_unchanged(path)); // never taken
        photos.take(path);
        if (change == QLatin1String("rewrite")) {
            write(path, "other state");
        } else if (change == QLatin1String("replace")) {
            const QString staged = dir.filePath(QStringLiteral("staged"));
            write(staged, "first state");
            set_mtime(staged, 1600000000, 5);
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::rename(staged, path));
        } else if (change == QLatin1String("times")) {
            set_mtime(path, 1600000000, 6);
        } else if (change == QLatin1String("remove")) {
            QVERIFY(QFile::remove(path));
        }
        QCOMPARE(photos.taken_unchanged(path), unchanged);
    }

    void retriesGoWhenDueWithGrowingPauses()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.jpg"));
        const QString b = dir.filePath(QStringLiteral("b.jpg"));
        write(a, "a");
        write(b, "b");
        SessionPhotos photos;
        photos.take(a);
        photos.take(b);
        const Clock::time_point t0 = Clock::now();

        QCOMPARE(photos.retry_later(a, t0), t0 + seconds(10));
        QCOMPARE(photos.retry_later(b, t0 + seconds(3)), t0 + seconds(13));
        QVERIFY(photos.is_retry(a));
        QCOMPARE(photos.waiting_count(), 2);
        QCOMPARE(*photos.next_due(), t0 + seconds(10));

        QVERIFY(photos.take_due(t0 + seconds(9)).isEmpty());
        QCOMPARE(photos.take_due(t0 + seconds(10)), QStringList{a});
        QCOMPARE(photos.waiting_count(), 1);
        // Taken again unchanged for its retry, it is still a retry; a second
        // passing failure waits twice as long.
        photos.take(a);
        QVERIFY(photos.is_retry(a));
        QCOMPARE(photos.retry_later(a, t0 + seconds(12)), t0 + seconds(32));

        // Written again meanwhile, it is a new photo: no retry, no waiting.
        write(a, "a, edited");
        photos.take(a);
        QVERIFY(!photos.is_retry(a));
        QCOMPARE(photos.take_due(t0 + seconds(60)), QStringList{b});
        QVERIFY(!photos.next_due());
    }

    // What an earlier try sent, which may be a copy at the chosen size: a file
    // written again since is a new photo, of which nothing was sent.
    void theSizeSentIsThatOfTheLastTry()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.jpg"));
        write(a, QByteArray(5000, 'a'));
        SessionPhotos photos;
        photos.take(a);
        QCOMPARE(photos.size_sent(a), qint64(5000));
        photos.sending(a, 1200);
        QCOMPARE(photos.size_sent(a), qint64(1200));
        photos.retry_later(a, Clock::now());
        photos.take(a);
        QCOMPARE(photos.size_sent(a), qint64(1200));
        photos.sending(a, 1300);
        QCOMPARE(photos.size_sent(a), qint64(1300));

        write(a, QByteArray(7000, 'b'));
        photos.take(a);
        QCOMPARE(photos.size_sent(a), qint64(7000));
    }

    void countsFollowWhatBecameOfEachPhoto()
    {
        QTemporaryDir dir;
        QStringList paths;
        for (const char* name : {"sent.jpg", "waiting.jpg", "failed.jpg", "queued.jpg", "skipped.jpg", "gone.jpg"}) {
            paths << dir.filePath(QString::fromLatin1(name));
            write(paths.last(), name);
        }
        SessionPhotos photos;
        for (const QString& path : paths)
            photos.take(path);
        photos.sent(paths[0]);
        photos.retry_later(paths[1], Clock::now());
        photos.failed(paths[2]);
        photos.let_go(paths[4]);
        QVERIFY(QFile::remove(paths[5])); // a file that is gone cannot be sent
        photos.failed(paths[5]);

        QCOMPARE(photos.unsent_count(), 3); // waiting, failed, queued
        QCOMPARE(photos.waiting_count(), 1);
        QCOMPARE(photos.failed_count(), 1);
        QCOMPARE(photos.failed_or_waiting_outside_run(), 2);
        photos.begin_run({paths[1], paths[3]});
        QCOMPARE(photos.failed_or_waiting_outside_run(), 1);
        photos.failed(paths[3]); // the run's own failure is not outside it
        QCOMPARE(photos.failed_or_waiting_outside_run(), 1);
        QCOMPARE(photos.failed_count(), 2);
        photos.end_run();
        QCOMPARE(photos.failed_or_waiting_outside_run(), 3);
        photos.take(paths[3]);

        // Watching ends: what waited has failed and is no retry any more.
        photos.cancel_retries();
        QCOMPARE(photos.waiting_count(), 0);
        QCOMPARE(photos.failed_count(), 2);
        QVERIFY(!photos.is_retry(paths[1]));
        QVERIFY(!photos.next_due());
        QCOMPARE(photos.unsent_count(), 3);
    }

    // A photo deleted while it waits to be sent leaves the counts once the disk
    // is looked at again; one stored meanwhile is not looked for at all.
    void aDeletedPhotoLeavesTheCountsWhenNoticed()
    {
        QTemporaryDir dir;
        const QString queued = dir.filePath(QStringLiteral("queued.jpg"));
        const QString waiting = dir.filePath(QStringLiteral("waiting.jpg"));
        const QString sent = dir.filePath(QStringLiteral("sent.jpg"));
        for (const QString& path : {queued, waiting, sent})
            write(path, "photo");
        SessionPhotos photos;
        for (const QString& path : {queued, waiting, sent})
            photos.take(path);
        photos.retry_later(waiting, Clock::now());
        photos.sent(sent);
        QCOMPARE(photos.unsent_count(), 2);
        QCOMPARE(photos.waiting_count(), 1);

        for (const QString& path : {queued, waiting, sent})
            QVERIFY(QFile::remove(path));
        photos.notice_missing();
        QCOMPARE(photos.unsent_count(), 0);
        QCOMPARE(photos.waiting_count(), 0);
        QCOMPARE(photos.failed_or_waiting_outside_run(), 0);
        // Still known: its retry comes, and finds it gone.
        QVERIFY(photos.next_due());

        // Written again, it is a photo to send once more.
        write(queued, "photo, again");
        photos.take(queued);
        QCOMPARE(photos.unsent_count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSessionPhotos)

#include "test_session_photos.moc"
