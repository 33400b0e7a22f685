// A job's photos counted by how they ended: the summary line and the end
// status in both languages, and the colour that says whether anything needs
// the photographer.

#include "delivery/run_report.h"
#include "text/i18n.h"

#include <QtTest>

using namespace kestrova;

namespace {

// Labels for Tone values, used only to compare in the data table; the names tell which colour each
// stands for.
const QString GREEN = QStringLiteral("good");
const QString YELLOW = QStringLiteral("working");
const QString RED = QStringLiteral("bad");

// Any tone that is neither Good nor Working reads as RED, so an unexpected tone shows up as bad.
QString tone_name(Tone tone)
{
    return tone == Tone::Good ? GREEN : tone == Tone::Working ? YELLOW : RED;
}

// Figures come in the order sent, failed, skipped, already sent, still writing, and must hold five
// entries; total is their sum, e.g. {1, 0, 0, 2, 0} gives total 3 and the "1/3" in its row.
RunCounts counts_of(const QList<int>& figures)
{
    RunCounts counts;
    counts.sent = figures[0];
    counts.failed = figures[1];
    counts.skipped = figures[2];
    counts.already_sent = figures[3];
    counts.still_writing = figures[4];
    counts.total = figures[0] + figures[1] + figures[2] + figures[3] + figures[4];
    return counts;
}

} // namespace

// Checks the text and tone built from a job's counts, and that RunReport counts each path once by
// its last result.
class TestRunReport : public QObject
{
    Q_OBJECT

private slots:
    // Each test may switch the process-wide language; it is set back to Thai after every test
    // function.
    void cleanup() { LanguageManager::set_language(QStringLiteral("th")); }

    void summaryAndEndStatus_data()
    {
        QTest::addColumn<QString>("language");
        // sent, failed, skipped by choice, already sent, still being written
        QTest::addColumn<QList<int>>("figures");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("colour");

        const QList<int> everything{1, 1, 1, 1, 1};
        QTest::newRow("all sent") << QStringLiteral("en") << QList<int>{3, 0, 0, 0, 0}
                                  << QStringLiteral("✅ Summary: all uploaded, 3/3 files")
                                  << QStringLiteral("Completed ✓") << GREEN;
        QTest::newRow("all sent, Thai") << QStringLiteral("th") << QList<int>{3, 0, 0, 0, 0}
                                        << QStringLiteral("✅ สรุป: อัพโหลดสำเร็จทั้งหมด 3/3 ไฟล์")
                                        << QStringLiteral("เสร็จสิ้น ✓") << GREEN;
        // Photos already on the service from before still count as a full success, so the tone
        // stays green.
        QTest::newRow("on the service, partly from earlier")
            << QStringLiteral("en") << QList<int>{1, 0, 0, 2, 0}
            << QStringLiteral("✅ Summary: 1/3 files uploaded / 2 already sent earlier")
            << QStringLiteral("Completed ✓ — 1 sent · 2 already sent earlier") << GREEN;
        QTest::newRow("every kind") << QStringLiteral("en") << everything
                                    << QStringLiteral(
                                           "⚠️ Summary: 1/5 files uploaded / 1 failed / 1 skipped by your "
                                           "choice / 1 already sent earlier / 1 still being written")
                                    << QStringLiteral("Finished — 1 sent · 1 failed · 1 skipped by your choice · 1 "
                                                      "already sent earlier · 1 still being written")
                                    << RED;
        QTest::newRow("every kind, Thai")
            << QStringLiteral("th") << everything
            << QStringLiteral("⚠️ สรุป: สำเร็จ 1/5 ไฟล์ / ผิดพลาด 1 ไฟล์ / ข้ามตามที่เลือก 1 ไฟล์ / "
                              "ส่งไปแล้วก่อนหน้านี้ "
                              "1 "
                              "ไฟล์ "
                              "/ "
                              "ยังเขียนไฟล์ไม่เสร็จ 1 ไฟล์")
            << QStringLiteral("เสร็จสิ้น — ส่งแล้ว 1 ไฟล์ · ผิดพลาด 1 ไฟล์ · ข้ามตามที่เลือก 1 ไฟล์ · ส่งไปแล้วก่อนหน้านี้ 1 ไฟล์ · "
                              "ยังเขียนไฟล์ไม่เสร็จ 1 ไฟล์")
            << RED;
        // Left out by choice only: not a failure, but not on the service either.
        QTest::newRow("some skipped") << QStringLiteral("en") << QList<int>{2, 0, 1, 0, 0}
                                      << QStringLiteral("⚠️ Summary: 2/3 files uploaded / 1 skipped by your choice")
                                      << QStringLiteral("Finished — 2 sent · 1 skipped by your choice") << YELLOW;
        // With nothing sent and everything skipped, the end status uses its own wording instead of
        // the itemised list.
        QTest::newRow("all skipped") << QStringLiteral("en") << QList<int>{0, 0, 2, 0, 0}
                                     << QStringLiteral("⚠️ Summary: 0/2 files uploaded / 2 skipped by your choice")
                                     << QStringLiteral("All skipped (duplicates)") << YELLOW;
        // A photo still being written is not on the service, so the tone is red even with no
        // failure.
        QTest::newRow("still being written")
            << QStringLiteral("en") << QList<int>{1, 0, 0, 0, 1}
            << QStringLiteral("⚠️ Summary: 1/2 files uploaded / 1 still being written")
            << QStringLiteral("Finished — 1 sent · 1 still being written") << RED;
        QTest::newRow("failed only") << QStringLiteral("en") << QList<int>{0, 2, 0, 0, 0}
                                     << QStringLiteral("⚠️ Summary: 0/2 files uploaded / 2 failed")
                                     << QStringLiteral("Finished — 2 failed") << RED;
    }

    void summaryAndEndStatus()
    {
        QFETCH(QString, language);
        QFETCH(QList<int>, figures);
        const RunCounts counts = counts_of(figures);
        // summary_line takes the language as an argument while end_status reads the global one,
        // hence set_language between the two checks.
        QTEST(summary_line(language, counts), "line");
        LanguageManager::set_language(language);
        const EndStatus end = end_status(counts);
        QTEST(end.text, "status");
        QTEST(tone_name(end.tone), "colour");
    }

    // A photo counts once, by how it ended last; a new job starts from nothing.
    void eachPhotoCountsOnce()
    {
        RunReport report;
        report.open();
        report.record(QStringLiteral("/p/a.jpg"), PhotoResult::WillRetry);
        report.record(QStringLiteral("/p/b.jpg"), PhotoResult::Skipped);
        // a.jpg is recorded again as Sent after WillRetry, so it counts once as sent and failed
        // stays 0; total 3 is a, b and c.
        report.record(QStringLiteral("/p/a.jpg"), PhotoResult::Sent);
        report.record(QStringLiteral("/p/c.jpg"), PhotoResult::StillWriting);
        RunCounts counts = report.counts();
        QCOMPARE(counts.total, 3);
        QCOMPARE(counts.sent, 1);
        QCOMPARE(counts.failed, 0);
        QCOMPARE(counts.skipped, 1);
        QCOMPARE(counts.still_writing, 1);
        QCOMPARE(report.paths_with(PhotoResult::StillWriting), QStringList{QStringLiteral("/p/c.jpg")});

        // Closing and opening again must drop every earlier record.
        report.close();
        report.open();
        QCOMPARE(report.counts().total, 0);
    }
};

QTEST_MAIN(TestRunReport)
#include "test_run_report.moc"
