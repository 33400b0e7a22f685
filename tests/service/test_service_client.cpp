// The service thread: work runs there in the order it was sent while the GUI
// thread goes on; replies (values or exceptions) come back to the GUI thread;
// replies whose owner is gone by the time they come go unhandled.

#include <QtTest>

#include "net/service_client.h"

#include <future>
#include <stdexcept>

using namespace kestrova;

namespace {

// Work that holds the service thread until the test lets it go.
struct Gate
{
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();

    auto work(int value) const
    {
        return [opened = opened, value] {
            opened.wait();
            return value;
        };
    }
};

} // namespace

class TestServiceClient : public QObject
{
    Q_OBJECT

private slots:
    void workRunsInOrderOffTheGuiThread()
    {
        ServiceClient client;
        Gate gate;
        QList<int> handled;
        QSet<QThread*> work_threads;
        bool handled_on_gui_thread = true;
        client.send(&client, gate.work(1), [&](ServiceReply<int> reply) { handled << reply.get(); });
        for (int i = 2; i <= 4; ++i) {
            client.send(
                &client,
                [&work_threads, i] {
                    work_threads.insert(QThread::currentThread());
                    return i;
                },
                [&](ServiceReply<int> reply) {
                    handled_on_gui_thread = handled_on_gui_thread && QThread::currentThread() == qApp->thread();
                    handled << reply.get();
                });
        }

        // The first holds the service thread; the GUI thread goes on meanwhile.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(5);
        QVERIFY(QTest::qWaitFor([&] { return ticks >= 5; }, 5000));
        QVERIFY(handled.isEmpty());
        QCOMPARE(client.outstanding(), 4);

        gate.open.set_value();
        QTRY_COMPARE(client.outstanding(), 0);
        QCOMPARE(handled, (QList<int>{1, 2, 3, 4}));
        QVERIFY(handled_on_gui_thread);
        QCOMPARE(work_threads.size(), 1);
        QVERIFY(!work_threads.contains(qApp->thread()));
    }

    void aFailureReachesTheHandler()
    {
        ServiceClient client;
        QString caught;
        client.send(
            &client, []() -> int { throw std::runtime_error("no route to host"); },
            [&](ServiceReply<int> reply) {
                try {
                    reply.get();
                } catch (const std::runtime_error& e) {
                    caught = QString::fromUtf8(e.what());
                }
            });
        QTRY_COMPARE(caught, QStringLiteral("no route to host"));
    }

    void repliesWhoseOwnerIsGoneGoUnhandled()
    {
        ServiceClient client;
        Gate gate;
        auto* ended = new QObject;
        QObject lasting;
        QList<int> handled;
        const auto note = [&handled](ServiceReply<int> reply) { handled << reply.get(); };
        client.send(ended, gate.work(1), note);
        client.send(&lasting, gate.work(2), note);
        client.send(ended, gate.work(3), note);
        delete ended;
        client.send(&lasting, gate.work(4), note);

        // The work itself still runs: the quit-time wait sees it through.
        QVERIFY(!client.wait_until_sent(50));
        gate.open.set_value();
        QVERIFY(client.wait_until_sent(5000));
        QTRY_COMPARE(client.outstanding(), 0);
        QCOMPARE(handled, (QList<int>{2, 4}));
    }
};

QTEST_MAIN(TestServiceClient)
#include "test_service_client.moc"
