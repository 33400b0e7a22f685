// The controller's record of the photos of one sign-in: which state of a file
// was taken, the pauses between retries, and the counts the window shows.

#include "delivery/session_photos.h"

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

    // A waiting photo goes before its time when the service answers again:
    // photos that found it out of reach on any answer, those it turned away
    // only once an upload goes through; never sooner than two seconds after
    // the failure, nor before the time the service asked for.
    void theServiceAnsweringAgainReleasesWaitingPhotos_data()
    {
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<bool>("upload");
        QTest::addColumn<int>("after_s"); // the answer, seconds after the failure
        QTest::addColumn<int>("asked_s"); // the service asked for this long (-1: nothing)
        QTest::addColumn<bool>("released");
        QTest::newRow("out of reach, a heartbeat answers") << true << false << 3 << -1 << true;
        QTest::newRow("out of reach, an upload goes through") << true << true << 3 << -1 << true;
        QTest::newRow("turned away, a heartbeat answers") << false << false << 3 << -1 << false;
        QTest::newRow("turned away, an upload goes through") << false << true << 3 << -1 << true;
        QTest::newRow("an answer right after the failure") << true << true << 1 << -1 << false;
        QTest::newRow("before the time asked for") << false << true << 3 << 5 << false;
        QTest::newRow("after the time asked for") << false << true << 6 << 5 << true;
    }

    void theServiceAnsweringAgainReleasesWaitingPhotos()
    {
        QFETCH(bool, unreachable);
        QFETCH(bool, upload);
        QFETCH(int, after_s);
        QFETCH(int, asked_s);
        QFETCH(bool, released);
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.jpg"));
        write(a, "a");
        SessionPhotos photos;
        photos.take(a);
        const Clock::time_point t0 = Clock::now();
        photos.retry_later(a, t0, unreachable);
        QCOMPARE(photos.waiting_unreachable_count(), unreachable ? 1 : 0);
        if (asked_s >= 0) {
            photos.hold_waiting_until(t0 + seconds(asked_s));
            // The retry itself comes no sooner either.
            QVERIFY(*photos.next_due() >= t0 + seconds(std::max(asked_s, 10)));
        }

        QCOMPARE(photos.take_released(t0 + seconds(after_s), upload), released ? QStringList{a} : QStringList());
        QCOMPARE(photos.waiting_count(), released ? 0 : 1);
        // Still a retry: its earlier try may have arrived after all.
        QVERIFY(photos.is_retry(a));
    }

    void sendNowTakesEveryWaitingPhoto()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.jpg"));
        const QString b = dir.filePath(QStringLiteral("b.jpg"));
        const QString c = dir.filePath(QStringLiteral("c.jpg"));
        SessionPhotos photos;
        for (const QString& path : {a, b, c}) {
            write(path, path.toUtf8());
            photos.take(path);
        }
        const Clock::time_point t0 = Clock::now();
        photos.retry_later(a, t0, true);
        photos.retry_later(b, t0, false);
        photos.hold_waiting_until(t0 + seconds(100));
        photos.failed(c);
        QCOMPARE(photos.take_waiting(), (QStringList{a, b}));
        QCOMPARE(photos.waiting_count(), 0);
        QVERIFY(!photos.next_due());
        QCOMPARE(photos.failed_count(), 1);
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
