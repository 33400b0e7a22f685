#include "run/run_pace.h"

#include <QtTest>

using namespace kestrova;

namespace {

constexpr qint64 MB = 1000 * 1000;

// One event of a run as the worker feeds it: a file starts ('s', index), it
// goes as a copy of its own size ('z', bytes), bytes of the current file have
// gone ('p', bytes) or the file ends ('e'), at `ms`.
struct Step
{
    char op;
    qint64 value;
    qint64 ms;
};
using Script = QVector<Step>;

} // namespace

Q_DECLARE_METATYPE(Script)

class TestRunPace : public QObject
{
    Q_OBJECT

private slots:
    void pace_data();
    void pace();
};

void TestRunPace::pace_data()
{
    QTest::addColumn<QVector<qint64>>("sizes");
    QTest::addColumn<int>("batch_size");
    QTest::addColumn<int>("wait_secs");
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("position");
    QTest::addColumn<double>("speed");
    QTest::addColumn<int>("seconds_left");

    QTest::newRow("before the first file") << QVector<qint64>{MB, MB} << 5 << 5 << Script{} << 0 << -1.0 << -1;
    QTest::newRow("too little seen for a speed")
        << QVector<qint64>{10 * MB} << 5 << 5 << Script{{'s', 0, 0}, {'p', MB, 500}} << 1 << -1.0 << -1;
    QTest::newRow("half of one large file")
        << QVector<qint64>{10 * MB} << 5 << 5 << Script{{'s', 0, 0}, {'p', 2 * MB, 1000}, {'p', 5 * MB, 2000}} << 1
        << 2.5 * MB << 2;
    // Files of 1 MB at 1 MB/s, batches of one with 10 s between them: the
    // two files still to send and the two pauses before them.
    QTest::newRow("pauses still to come")
        << QVector<qint64>{MB, MB, MB} << 1 << 10 << Script{{'s', 0, 0}, {'p', MB, 1000}} << 1 << 1.0 * MB << 22;
    QTest::newRow("a pause does not slow the speed")
        << QVector<qint64>{MB, MB} << 1 << 30
        << Script{{'s', 0, 0}, {'p', MB, 1000}, {'e', 0, 1000}, {'s', 1, 31000}, {'p', MB / 2, 31500}} << 2 << 1.0 * MB
        << 1;
    QTest::newRow("the speed follows the recent seconds")
        << QVector<qint64>{100 * MB} << 5 << 5
        << Script{{'s', 0, 0}, {'p', 10 * MB, 10000}, {'p', 15 * MB, 12500}, {'p', 20 * MB, 15000}} << 1 << 2.0 * MB
        << 40;
    QTest::newRow("an ended file no longer remains")
        << QVector<qint64>{4 * MB, 4 * MB} << 5 << 0 << Script{{'s', 0, 0}, {'p', 2 * MB, 1000}, {'e', 0, 1000}} << 1
        << 2.0 * MB << 2;
    // Photos of 10 MB sent as copies: the rest of the run is reckoned at the
    // copies' share of their photos' size so far.
    QTest::newRow("a copy goes at its own size")
        << QVector<qint64>{10 * MB, 10 * MB, 10 * MB} << 5 << 0 << Script{{'s', 0, 0}, {'z', MB, 0}, {'p', MB, 1000}}
        << 1 << 1.0 * MB << 2;
    QTest::newRow("the share follows the copies so far")
        << QVector<qint64>{10 * MB, 10 * MB, 10 * MB} << 5 << 0
        << Script{{'s', 0, 0},    {'z', MB, 0},        {'p', MB, 1000}, {'e', 0, 1000},
                  {'s', 1, 1000}, {'z', 3 * MB, 1000}, {'p', MB, 2000}}
        << 2 << 1.0 * MB << 4;
    QTest::newRow("bytes past the file's size are not counted")
        << QVector<qint64>{MB} << 5 << 0 << Script{{'s', 0, 0}, {'p', 3 * MB, 1000}} << 1 << 1.0 * MB << 0;
}

void TestRunPace::pace()
{
    QFETCH(QVector<qint64>, sizes);
    QFETCH(int, batch_size);
    QFETCH(int, wait_secs);
    QFETCH(Script, script);

    RunPace run(std::vector<qint64>(sizes.cbegin(), sizes.cend()), batch_size, wait_secs);
    for (const Step& step : script) {
        if (step.op == 's')
            run.start_file(int(step.value), step.ms);
        else if (step.op == 'z')
            run.sending_size(step.value);
        else if (step.op == 'p')
            run.file_progress(step.value, step.ms);
        else
            run.end_file(step.ms);
    }
    const Pace pace = run.pace();
    QCOMPARE(pace.count, sizes.size());
    QTEST(pace.position, "position");
    QTEST(pace.bytes_per_second, "speed");
    QTEST(pace.seconds_left, "seconds_left");
}

QTEST_GUILESS_MAIN(TestRunPace)
#include "test_run_pace.moc"
