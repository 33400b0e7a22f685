// Which file of a run goes next: in the order they came, or the photo taken
// last first, without ever starving the backlog.

#include "run/upload_queue.h"

#include <QtTest>

using namespace kestrova;

namespace {

ManifestRow row(const QString& name)
{
    ManifestRow r;
    r.file_path = QStringLiteral("/photos/") + name;
    r.file_name = name;
    return r;
}

// Names taken from the queue until it is empty, one every `step_ms`.
QStringList drain(UploadQueue& queue, qint64 from_ms, qint64 step_ms)
{
    QStringList order;
    for (qint64 now = from_ms; !queue.empty(); now += step_ms)
        order << queue.take(now).file_name;
    return order;
}

} // namespace

class TestUploadQueue : public QObject
{
    Q_OBJECT

private slots:
    void inTheOrderTheyCame()
    {
        UploadQueue queue(false);
        queue.add(row(QStringLiteral("b.jpg")), 300, 0);
        queue.add(row(QStringLiteral("a.jpg")), 100, 1);
        queue.add(row(QStringLiteral("c.jpg")), 200, 2);
        // Added again: one entry, in its first place.
        queue.add(row(QStringLiteral("b.jpg")), 400, 3);
        QCOMPARE(queue.size(), 3);
        QCOMPARE(drain(queue, 10, 10),
                 (QStringList{QStringLiteral("b.jpg"), QStringLiteral("a.jpg"), QStringLiteral("c.jpg")}));
    }

    void newestFirst()
    {
        UploadQueue queue(true);
        queue.add(row(QStringLiteral("card1.jpg")), 1000, 0);
        queue.add(row(QStringLiteral("card3.jpg")), 3000, 0);
        queue.add(row(QStringLiteral("card2.jpg")), 2000, 0);
        QCOMPARE(queue.take(10).file_name, QStringLiteral("card3.jpg"));
        // A photo shot now goes ahead of the rest of the card.
        queue.add(row(QStringLiteral("live.jpg")), 9000, 20);
        // Two taken at the same moment: the one that came in last.
        queue.add(row(QStringLiteral("burst1.jpg")), 5000, 30);
        queue.add(row(QStringLiteral("burst2.jpg")), 5000, 31);
        queue.remove(QStringLiteral("/photos/card2.jpg"));
        QCOMPARE(queue.peek(40), QStringLiteral("/photos/live.jpg"));
        QCOMPARE(drain(queue, 40, 10), (QStringList{QStringLiteral("live.jpg"), QStringLiteral("burst2.jpg"),
                                                    QStringLiteral("burst1.jpg"), QStringLiteral("card1.jpg")}));
    }

    void theBacklogIsNeverStarved()
    {
        UploadQueue queue(true);
        queue.add(row(QStringLiteral("old.jpg")), 1, 0);
        // Newer photos keep coming in faster than they go.
        QStringList order;
        qint64 now = 0;
        for (int i = 0; i < 40; ++i) {
            now += 1000;
            queue.add(row(QStringLiteral("new%1.jpg").arg(i)), 100 + i, now);
            queue.add(row(QStringLiteral("more%1.jpg").arg(i)), 100 + i, now);
            order << queue.take(now).file_name;
        }
        const int turn = order.indexOf(QStringLiteral("old.jpg"));
        // Not before it has waited long, and then within a few turns.
        QVERIFY2(turn >= 0, "the oldest photo never went");
        QVERIFY(turn * 1000 + 1000 >= UploadQueue::LONG_WAIT_MS);
        QVERIFY(turn * 1000 + 1000 <= UploadQueue::LONG_WAIT_MS + (UploadQueue::PASSED_OVER_LIMIT + 1) * 1000);
    }
};

QTEST_GUILESS_MAIN(TestUploadQueue)
#include "test_upload_queue.moc"
