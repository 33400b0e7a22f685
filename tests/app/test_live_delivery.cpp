// Live delivery while the shooting goes on: every photo on its own quiet time,
// a whole photo as soon as its writer is done, new photos ahead of a backlog,
// no pauses between batches, a service that asks for time, and Send now.

#include "app_fixture.h"
#include "run/processor.h"
#include "text/i18n.h"
#include "ui/main_window.h"
#include "ui/upload_page.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <map>

using namespace kestrova;
using namespace kestrova::test;
using Clock = std::chrono::steady_clock;

namespace {

std::string upload_path(const QString& slug)
{
    return "/api/projects/" + slug.toStdString() + "/upload";
}

double seconds_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

QByteArray jpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// Written as a camera writes a photo: now, in one go, then closed.
Clock::time_point write_now(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qWarning() << "cannot write" << path;
    file.close();
    return Clock::now();
}

// The names of the photos sent to `slug`, in the order their uploads came in,
// with when each came in (for a photo sent twice, the first time).
std::vector<std::pair<QString, Clock::time_point>> uploads(const QString& slug)
{
    std::vector<std::pair<QString, Clock::time_point>> out;
    for (const auto& request : service().requests()) {
        if (request.path != upload_path(slug))
            continue;
        for (const auto& part : request.parts)
            out.emplace_back(QString::fromStdString(part.filename), request.at);
    }
    return out;
}

QStringList names(const std::vector<std::pair<QString, Clock::time_point>>& sent)
{
    QStringList out;
    for (const auto& entry : sent)
        out << entry.first;
    return out;
}

// A new project, and watching started on the (empty) photo folder.
QString watch_an_empty_folder(AppUnderTest& app)
{
    const QString slug = app.use_new_project();
    app.set_folder(app.folder());
    app->start_auto();
    app.wait_idle();
    service().clear_requests();
    return slug;
}

// Every status the running worker shows from now on.
QStringList* follow_statuses(AppUnderTest& app, QObject* context)
{
    auto* seen = new QStringList;
    QObject::connect(context, &QObject::destroyed, [seen] { delete seen; });
    QObject::connect(app->worker(), &ProcessorThread::sig_status, context,
                     [seen](const QString& status) { *seen << status; });
    return seen;
}

} // namespace

class TestLiveDelivery : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        LanguageManager::set_language(QStringLiteral("en"));
        service().clear_faults();
    }

    void aSteadyStreamHoldsNoPhotoBack()
    {
        const double quiet = 3.0;
        AppUnderTest app(Config{{"debounce_seconds", quiet}});
        QVERIFY(app.start());
        const QString slug = watch_an_empty_folder(app);

        // A photo every second for ten seconds, in content the quiet time rules
        // (not a JPEG or PNG whose end can be seen).
        std::map<QString, Clock::time_point> closed;
        QTimer camera;
        camera.setInterval(1000);
        connect(&camera, &QTimer::timeout, [&] {
            const QString name = QStringLiteral("IMG_%1.JPG").arg(closed.size() + 1, 4, 10, QLatin1Char('0'));
            closed[name] = write_now(QDir(app.folder()).filePath(name), QByteArray(20000, char(closed.size())));
            if (closed.size() == 10)
                camera.stop();
        });
        camera.start();
        QTRY_VERIFY_WITH_TIMEOUT(closed.size() == 10 && uploads(slug).size() == 10, 40000);

        // Each photo goes on its own quiet time, though the next one comes
        // before that is over (the bound is generous; the benchmark holds the goal).
        for (const auto& [name, at] : uploads(slug)) {
            const double waited = seconds_between(closed.at(name), at);
            QVERIFY2(waited >= quiet, qPrintable(name + QStringLiteral(" went after ") + QString::number(waited)));
            QVERIFY2(waited <= quiet + 1.5,
                     qPrintable(name + QStringLiteral(" went after ") + QString::number(waited)));
        }
        QCOMPARE(stored_counts(slug).size(), 10);
        app->stop_auto();
    }

    void aWholePhotoGoesWhenItsWriterIsDone_data()
    {
        QTest::addColumn<bool>("whole");
        QTest::newRow("a whole JPEG: before its quiet time is over") << true;
        QTest::newRow("a cut-off JPEG: not on its quiet time, whole once written to the end") << false;
    }

    void aWholePhotoGoesWhenItsWriterIsDone()
    {
        QFETCH(bool, whole);
        const double quiet = 3.0;
        AppUnderTest app(Config{{"debounce_seconds", quiet}});
        QVERIFY(app.start());
        const QString slug = watch_an_empty_folder(app);

        const QByteArray bytes = jpeg(1200, 800);
        const QString path = QDir(app.folder()).filePath(QStringLiteral("shot.jpg"));
        const int cut = whole ? bytes.size() : bytes.size() / 2;
        Clock::time_point closed = write_now(path, bytes.left(cut));
        if (!whole) {
            // Its writer has closed it, and it has been quiet well past the quiet
            // time: it is cut short all the same, so it waits.
            QTest::qWait(int(quiet * 1000) + 2000);
            QCOMPARE(uploads(slug).size(), size_t(0));
            QFile rest(path);
            QVERIFY(rest.open(QIODevice::Append));
            QCOMPARE(rest.write(bytes.mid(cut)), qint64(bytes.size() - cut));
            rest.close();
            closed = Clock::now();
        }
        QTRY_COMPARE_WITH_TIMEOUT(uploads(slug).size(), size_t(1), 20000);
        const double waited = seconds_between(closed, uploads(slug).front().second);
        QVERIFY2(waited < quiet, qPrintable(QString::number(waited)));
        QTRY_COMPARE_WITH_TIMEOUT(app.project_file(slug, QStringLiteral("shot.jpg")), bytes, 10000);
        app->stop_auto();
    }

    void aPhotoArrivingDuringABacklogGoesFirst()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        QStringList backlog;
        for (int i = 0; i < 8; ++i)
            backlog << QStringLiteral("DSC_%1.JPG").arg(i);
        for (const QString& name : backlog)
            app.write_photo(name); // copied from a card: taken a while ago
        app.set_folder(app.folder());
        devservice::Fault slow;
        slow.delay_ms = 700;
        service().add_fault(upload_path(slug), slow, 9);
        service().clear_requests();

        app->start_auto();
        QTRY_COMPARE_WITH_TIMEOUT(uploads(slug).size(), size_t(2), 10000);
        const QString live = QDir(app.folder()).filePath(QStringLiteral("live.jpg"));
        write_now(live, jpeg(400, 300));
        QTRY_VERIFY_WITH_TIMEOUT(app->in_run(live), 10000);
        const int before = int(uploads(slug).size());
        QVERIFY2(before < 6, "the backlog went before the new photo was handed in; the test proves nothing");

        QTRY_COMPARE_WITH_TIMEOUT(uploads(slug).size(), size_t(9), 30000);
        QVERIFY(app.wait_idle());
        // It goes right after the photo on its way when it came (whose request
        // may not have reached the service yet); the rest of the backlog follows.
        const QStringList order = names(uploads(slug));
        const int turn = order.indexOf(QStringLiteral("live.jpg"));
        QVERIFY2(turn >= 0 && turn <= before + 1, qPrintable(order.join(QLatin1Char(' '))));
        QCOMPARE(QSet<QString>(order.cbegin(), order.cend()).size(), 9);
        QCOMPARE(stored_counts(slug).size(), 9);
        app->stop_auto();
    }

    void fortyPhotosGoWithoutPauses()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        for (int i = 0; i < 40; ++i)
            app.write_photo(QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0')), 2000);
        app.set_folder(app.folder());
        // The first photo waits a moment, so the run is seen while it goes.
        devservice::Fault slow;
        slow.delay_ms = 500;
        service().add_fault(upload_path(slug), slow);
        service().clear_requests();

        app->process_once();
        QTRY_VERIFY(app->run_under_way());
        QObject context;
        const QStringList* statuses = follow_statuses(app, &context);
        QVERIFY(app.wait_idle());

        QCOMPARE(app.project_files(slug).size(), 40);
        QVERIFY2(statuses->filter(QStringLiteral("Waiting")).isEmpty(), qPrintable(statuses->join(QLatin1Char('\n'))));
        QVERIFY(statuses->contains(QStringLiteral("Finished ✓")));
        // The page's settings ask for no pause (five seconds before); no gap between
        // two photos comes near one.
        const auto sent = uploads(slug);
        for (size_t i = 1; i < sent.size(); ++i)
            QVERIFY2(seconds_between(sent[i - 1].second, sent[i].second) < 3.0, qPrintable(sent[i].first));
    }

    void aBusyServiceSlowsTheRun()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            app.write_photo(QString::fromLatin1(name));
        app.set_folder(app.folder());
        devservice::Fault busy;
        busy.status = 503;
        busy.retry_after_s = 2;
        busy.delay_ms = 300; // so the run is seen while it goes
        service().add_fault(upload_path(slug), busy);
        service().clear_requests();

        app->process_once();
        QTRY_VERIFY(app->run_under_way());
        QObject context;
        const QStringList* statuses = follow_statuses(app, &context);
        QVERIFY(app.wait_idle());

        std::vector<Clock::time_point> sent;
        for (const auto& request : service().requests()) {
            if (request.path == upload_path(slug))
                sent.push_back(request.at);
        }
        QCOMPARE(sent.size(), size_t(3));
        // The run waited about the two seconds the service asked for.
        const double gap = seconds_between(sent[0], sent[1]);
        QVERIFY2(gap >= 1.9 && gap < 10, qPrintable(QString::number(gap)));
        QVERIFY(statuses->contains(QStringLiteral("The service is busy: waiting 2 s before the next photo…")));
        QCOMPARE(app.project_files(slug).size(), 2);
        QCOMPARE(app.status_text(), QStringLiteral("Finished — 2 sent · 1 failed"));
    }

    void sendNowSendsWaitingPhotosAtOnce_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("watching");
        QTest::newRow("English") << QStringLiteral("en") << QStringLiteral("↻ Send now")
                                 << QStringLiteral("Watching · 1 photo online");
        QTest::newRow("Thai") << QStringLiteral("th") << QStringLiteral("↻ ส่งตอนนี้")
                              << QStringLiteral("กำลังเฝ้าโฟลเดอร์ · ออนไลน์แล้ว 1 รูป");
    }

    void sendNowSendsWaitingPhotosAtOnce()
    {
        QFETCH(QString, language);
        QFETCH(QString, button);
        QFETCH(QString, watching);
        AppUnderTest app(Config{{"language", language.toStdString()}});
        QVERIFY(app.start());
        const QString slug = watch_an_empty_folder(app);
        QPushButton* send_now = app->main_window()->upload_page()->btn_send_now;
        QVERIFY(send_now->isHidden());

        devservice::Fault refused;
        refused.status = 500;
        service().add_fault(upload_path(slug), refused);
        const QString photo = app.write_photo(QStringLiteral("a.jpg"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(app->job_state().waiting, 1, 10000);
        QVERIFY(app.wait_idle());
        QVERIFY(!send_now->isHidden());
        QCOMPARE(send_now->text(), button);
        const QDateTime next_try = app->job_state().next_try;
        QVERIFY(next_try > QDateTime::currentDateTime().addSecs(3));

        send_now->click();
        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug), QStringList{QStringLiteral("a.jpg")}, 10000);
        QVERIFY2(QDateTime::currentDateTime() < next_try, "it went at its own next try, not at once");
        QVERIFY(app.wait_idle());
        QVERIFY(send_now->isHidden());
        QCOMPARE(app->job_state().waiting, 0);
        QCOMPARE(app.status_text(), watching);
        app->stop_auto();
    }

    void photosBeingWrittenCountAsQueued()
    {
        AppUnderTest app(Config{{"debounce_seconds", 3.0}});
        QVERIFY(app.start());
        watch_an_empty_folder(app);

        // Still open: the watcher holds it until it has been quiet.
        QFile open(QDir(app.folder()).filePath(QStringLiteral("writing.jpg")));
        QVERIFY(open.open(QIODevice::WriteOnly));
        open.write(QByteArray(3000, 'x'));
        QVERIFY(open.flush());
        QTRY_COMPARE_WITH_TIMEOUT(app.status_text(), QStringLiteral("Watching · 1 photo still being written"), 5000);
        QCOMPARE(app->main_window()->upload_page()->lbl_queued->property("value").toString(), QStringLiteral("1"));
        open.close();
        QTRY_COMPARE_WITH_TIMEOUT(app.status_text(), QStringLiteral("Watching · 1 photo online"), 20000);
        QCOMPARE(app->main_window()->upload_page()->lbl_queued->property("value").toString(), QStringLiteral("0"));
        app->stop_auto();
    }
};

int run_live_delivery_tests(int argc, char** argv)
{
    TestLiveDelivery tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_live_delivery.moc"
