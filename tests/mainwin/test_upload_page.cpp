/*
 * Qt Test cases for the upload page as seen through MainWindow, which forwards the page's widgets
 * as its own members. They check the initial look, how progress, status, pace and the current file
 * are shown, the log view's line cap and scrolling, and the counter pills. They also check how the
 * selected project slug is derived from a combo entry, and how settings are loaded into and
 * collected from the widgets. Each case builds its own window, most without a controller and some
 * with a FakeController. init resets the language to English before each case, so a case that
 * switches to Thai does not affect the next one.
 */
#include "fake_controller.h"

#include "text/i18n.h"
#include "ui/choices.h"
#include "ui/main_window.h"
#include "ui/upload_page.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QTextBlock>
#include <QtTest>

using namespace kestrova;
using kestrova::test::FakeController;

class TestUploadPage : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function, so Thai set by an earlier case never carries over.
    void init() { LanguageManager::set_language(QStringLiteral("en")); }

    void initialState()
    {
        MainWindow win(nullptr);
        UploadPage* page = win.upload_page();
        // Before any call, the status line reads Ready in green. Start and process-once are
        // enabled, and Stop is not.
        QCOMPARE(win.lbl_status->text(), QStringLiteral("● Ready"));
        QVERIFY(win.lbl_status->styleSheet().contains(QStringLiteral("color: #22c55e")));
        QVERIFY(!win.btn_stop->isEnabled());
        QVERIFY(win.btn_start->isEnabled());
        QVERIFY(win.btn_process_once->isEnabled());
        // QProgressBar reports minimum − 1 after a reset, so −1 means no value has been set yet.
        // The percentage text is hidden.
        QCOMPARE(page->progress->value(), -1); // no value yet
        QCOMPARE(page->progress->maximum(), 100);
        QVERIFY(!page->progress->isTextVisible());
        QCOMPARE(page->lbl_current_file->text(), QString());
        QCOMPARE(win.cmb_project_slug->count(), 0);
        QVERIFY(!win.cmb_project_slug->isEditable());
        // Six sizes are offered, and 1000 is selected at start.
        QCOMPARE(page->cmb_size->count(), 6);
        QCOMPARE(page->cmb_size->currentText(), QStringLiteral("1000"));
        // The stored value stays "ORIGINAL"; a person reads words.
        QCOMPARE(page->cmb_size->itemData(5).toString(), QStringLiteral("ORIGINAL"));
        QCOMPARE(page->cmb_size->itemText(5), QStringLiteral("Original (as shot)"));
        QCOMPARE(page->cmb_size->maximumWidth(), 220);
        // The folder placeholder is built from the home path at runtime, so the test compares
        // against QDir::homePath() and not a fixed string.
        QCOMPARE(win.txt_folder->placeholderText(), QDir::homePath() + QStringLiteral("/Pictures"));
        QVERIFY(page->txt_log->isReadOnly());
        // The log keeps at least the page's declared minimum height.
        QCOMPARE(page->txt_log->minimumHeight(), UploadPage::LOG_MIN_HEIGHT);
        QCOMPARE(page->btn_browse->minimumWidth(), 146);
        QCOMPARE(page->btn_refresh->minimumWidth(), 146);
        QCOMPARE(page->btn_new_project->minimumWidth(), 154);
        QVERIFY(page->btn_refresh->styleSheet().contains(QStringLiteral("#334155")));
        QVERIFY(page->btn_new_project->styleSheet().contains(QStringLiteral("#7c3aed")));
        QVERIFY(win.btn_start->styleSheet().contains(QStringLiteral("#22c55e")));
        QVERIFY(win.btn_stop->styleSheet().contains(QStringLiteral("#ef4444")));
        // The window forwards the page's own widgets.
        QCOMPARE(win.txt_folder, page->txt_folder);
        // These pairs compare pointers: the window's members are the page's own widgets, not
        // copies.
        QCOMPARE(win.cmb_project_slug, page->cmb_project_slug);
        QCOMPARE(win.btn_stop, page->btn_stop);
        QCOMPARE(win.btn_process_once, page->btn_process_once);
    }

    void progressArithmetic_data()
    {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("shown");
        // The shown value is the percentage of done over total, truncated: 50 of 200 gives 25, and
        // 1 of 3 gives 33.
        QTest::newRow("quarter") << qint64(50) << qint64(200) << 25;
        QTest::newRow("third truncated") << qint64(1) << qint64(3) << 33;
        // A total of 0 shows 0 instead of dividing by zero.
        QTest::newRow("zero total") << qint64(7) << qint64(0) << 0;
        // The quotient is taken in floating point before scaling. 29/100 is 0.29, and 0.29 × 100
        // comes out just under 29, so truncation gives 28.
        QTest::newRow("quotient first in floating point") << qint64(29) << qint64(100) << 28;
        QTest::newRow("complete") << qint64(4096) << qint64(4096) << 100;
        QTest::newRow("nothing yet") << qint64(0) << qint64(4096) << 0;
        // The values are passed as qint64, so sizes above 2 GiB still give 50 without int
        // overflow.
        QTest::newRow("files beyond 2 GiB") << qint64(3000000000LL) << qint64(6000000000LL) << 50;
    }

    void progressArithmetic()
    {
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(int, shown);
        MainWindow win(nullptr);
        // Setting 10 of 20 first leaves a value of 50, so every row proves that its own value
        // replaces an earlier one.
        win.set_progress(10, 20);
        win.set_progress(done, total);
        QCOMPARE(win.upload_page()->progress->value(), shown);
    }

    void statusLine()
    {
        MainWindow win(nullptr);
        // A bullet is put in front of the text, and the default colour is green at weight 600 and
        // 14px.
        win.set_status(QStringLiteral("Loading projects..."));
        QCOMPARE(win.lbl_status->text(), QStringLiteral("● Loading projects..."));
        QVERIFY(win.lbl_status->styleSheet().contains(QStringLiteral("color: #22c55e")));
        QVERIFY(win.lbl_status->styleSheet().contains(QStringLiteral("font-weight: 600")));
        QVERIFY(win.lbl_status->styleSheet().contains(QStringLiteral("font-size: 14px")));

        // Passing YELLOW changes only the colour.
        win.set_status(QStringLiteral("busy"), ui_main::YELLOW);
        QVERIFY(win.lbl_status->styleSheet().contains(QStringLiteral("color: #f59e0b")));

        // set_error adds the error prefix and turns the line red.
        win.set_error(QStringLiteral("HTTP 500: a.jpg"));
        QCOMPARE(win.lbl_status->text(), QStringLiteral("● Error: HTTP 500: a.jpg"));
        QVERIFY(win.lbl_status->styleSheet().contains(QStringLiteral("color: #ef4444")));
        // In Thai the error says so in Thai.
        LanguageManager::set_language(QStringLiteral("th"));
        // The prefix follows the current language, so it changes at once after the switch to Thai.
        win.set_error(QStringLiteral("a.jpg: HTTP 500"));
        QCOMPARE(win.lbl_status->text(), QStringLiteral("● ผิดพลาด: a.jpg: HTTP 500"));
    }

    // The view keeps the latest lines of a long day.
    void theLogViewKeepsTheLatestLines()
    {
        // A FakeController is passed in place of a real controller, so the window is built with a
        // controller attached.
        FakeController ctrl;
        MainWindow win(&ctrl);
        UploadPage* page = win.upload_page();
        // Adding 500 lines more than the cap forces the oldest lines out.
        for (int i = 0; i < UploadPage::LOG_VIEW_LINES + 500; ++i)
            page->append_log(QStringLiteral("line %1").arg(i));
        // Only LOG_VIEW_LINES blocks stay, and the last one is the line numbered LOG_VIEW_LINES +
        // 499.
        QCOMPARE(page->txt_log->blockCount(), UploadPage::LOG_VIEW_LINES);
        QVERIFY(page->txt_log->toPlainText().endsWith(QStringLiteral("line %1").arg(UploadPage::LOG_VIEW_LINES + 499)));
    }

    void currentFile()
    {
        MainWindow win(nullptr);
        win.set_current_file(QStringLiteral("IMG_0001.JPG"));
        // A file name is shown after an arrow; an empty name clears the label completely.
        QCOMPARE(win.upload_page()->lbl_current_file->text(), QStringLiteral("↳ IMG_0001.JPG"));
        win.set_current_file(QString());
        QCOMPARE(win.upload_page()->lbl_current_file->text(), QString());
    }

    void pace_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("speed");
        QTest::addColumn<int>("seconds_left");
        QTest::addColumn<QString>("shown");
        const double MB = 1024 * 1024;
        // With speed and seconds both −1, only the position of the file is shown, with no speed or
        // time.
        QTest::newRow("nothing known yet") << "en" << 1 << 40 << -1.0 << -1 << "↳ a.jpg  ·  1 / 40";
        // 65 seconds rounds to about 1 minute.
        QTest::newRow("minutes") << "en" << 12 << 40 << 3.2 * MB << 65
                                 << "↳ a.jpg  ·  12 / 40 · 3.2 MB/s · about 1 min left";
        // 150 seconds is 2.5 minutes and shows as 3, so halves round up.
        QTest::newRow("minutes rounded") << "en" << 12 << 40 << 3.2 * MB << 150
                                         << "↳ a.jpg  ·  12 / 40 · 3.2 MB/s · about 3 min left";
        // Anything under 60 seconds reads as less than a minute. 900 × 1024 bytes per second is
        // shown in KB/s.
        QTest::newRow("under a minute") << "en" << 40 << 40 << 900.0 * 1024 << 59
                                        << "↳ a.jpg  ·  40 / 40 · 900.0 KB/s · less than a minute left";
        // 512 bytes per second stays in B/s with no decimal. 7500 seconds is shown as 2 h 5 min.
        QTest::newRow("hours") << "en" << 2 << 900 << 512.0 << 2 * 3600 + 5 * 60
                               << "↳ a.jpg  ·  2 / 900 · 512 B/s · about 2 h 5 min left";
        // In Thai both the speed unit and the time phrase are translated.
        QTest::newRow("thai") << "th" << 12 << 40 << 3.2 * MB << 65
                              << "↳ a.jpg  ·  12 / 40 · 3.2 MB/วินาที · เหลืออีกประมาณ 1 นาที";
        QTest::newRow("thai under a minute")
            << "th" << 3 << 4 << 2.0 * MB << 10 << "↳ a.jpg  ·  3 / 4 · 2.0 MB/วินาที · เหลือไม่ถึง 1 นาที";
    }

    void pace()
    {
        QFETCH(QString, lang);
        QFETCH(int, position);
        QFETCH(int, count);
        QFETCH(double, speed);
        QFETCH(int, seconds_left);
        LanguageManager::set_language(lang);
        MainWindow win(nullptr);
        QLabel* line = win.upload_page()->lbl_current_file;
        win.set_current_file(QStringLiteral("a.jpg"));
        // The pace is added after the file name, separated by dots.
        win.set_pace(position, count, speed, seconds_left);
        QTEST(line->text(), "shown");
        // The next file starts without the previous file's pace.
        win.set_current_file(QStringLiteral("b.jpg"));
        // A new file name drops the previous pace, so stale speeds never follow the next file.
        QCOMPARE(line->text(), QStringLiteral("↳ b.jpg"));
    }

    void paceFollowsTheLanguage()
    {
        MainWindow win(nullptr);
        win.set_current_file(QStringLiteral("a.jpg"));
        // 1024 × 1024 bytes per second is 1.0 MB/s, and 120 seconds is 2 minutes.
        win.set_pace(1, 2, 1024.0 * 1024, 120);
        QCOMPARE(win.upload_page()->lbl_current_file->text(),
                 QStringLiteral("↳ a.jpg  ·  1 / 2 · 1.0 MB/s · about 2 min left"));
        // Switching the language rebuilds the line from the kept values, without another set_pace
        // call.
        win._switch_lang(QStringLiteral("th"));
        QCOMPARE(win.upload_page()->lbl_current_file->text(),
                 QStringLiteral("↳ a.jpg  ·  1 / 2 · 1.0 MB/วินาที · เหลืออีกประมาณ 2 นาที"));
    }

    void logAppendsParagraphsAndFollowsTheEnd()
    {
        MainWindow win(nullptr);
        // The window is shown at its opening size, so the scroll bar has a real range to check.
        win.resize(1280, 850);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        QPlainTextEdit* log = win.upload_page()->txt_log;
        for (int i = 0; i < 300; ++i)
            win.append_log(QStringLiteral("[10:00:%1] line %2").arg(i % 60, 2, 10, QLatin1Char('0')).arg(i));
        QCOMPARE(log->document()->blockCount(), 300);
        QCOMPARE(log->document()->firstBlock().text(), QStringLiteral("[10:00:00] line 0"));
        QCOMPARE(log->document()->lastBlock().text(), QStringLiteral("[10:00:59] line 299"));
        // The range must be positive, and the view must sit at its maximum, the end of the log.
        QVERIFY(log->verticalScrollBar()->maximum() > 0);
        QCOMPARE(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());

        // Scrolled away by the user, the next line still brings the view to the end.
        log->verticalScrollBar()->setValue(0);
        // Appending moves the view to the end again even after the user has scrolled to the top.
        win.append_log(QStringLiteral("last"));
        QCOMPARE(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
        QCOMPARE(log->document()->lastBlock().text(), QStringLiteral("last"));
    }

    void autoRunning()
    {
        MainWindow win(nullptr);
        // While auto-running, only Stop is enabled, so a second run cannot be started; switching
        // it off restores the three buttons.
        win.set_auto_running(true);
        QVERIFY(!win.btn_start->isEnabled());
        QVERIFY(win.btn_stop->isEnabled());
        QVERIFY(!win.btn_process_once->isEnabled());
        win.set_auto_running(false);
        QVERIFY(win.btn_start->isEnabled());
        QVERIFY(!win.btn_stop->isEnabled());
        QVERIFY(win.btn_process_once->isEnabled());
    }

    // While watching, the project cannot be changed by a slip, and the one the
    // photos go to is named beside Stop, in the language of the moment.
    void watchNamesItsProject()
    {
        MainWindow win(nullptr);
        UploadPage* page = win.upload_page();
        // The placeholder item has no slug. Item 1 has a display name stored under
        // PROJECT_NAME_ROLE, and item 2 has none.
        win.cmb_project_slug->addItem(_t(QStringLiteral("select_project")));
        win.cmb_project_slug->addItem(QStringLiteral("Corporate Event  (0 Completed)"), QStringLiteral("corporate"));
        win.cmb_project_slug->setItemData(1, QStringLiteral("Corporate Event"), UploadPage::PROJECT_NAME_ROLE);
        win.cmb_project_slug->addItem(QStringLiteral("Wedding  (2 Completed)"), QStringLiteral("wedding"));
        win.cmb_project_slug->setCurrentIndex(1);
        // The upload page is brought forward so that visibility checks on its label mean
        // something.
        win._switch_page(1, 1);
        win.show();
        // The watch label stays hidden until a run starts.
        QVERIFY(!page->lbl_watch_target->isVisible());

        win.set_auto_running(true);
        // Processing events lets the layout place the label before its geometry is read.
        QCoreApplication::processEvents();
        QVERIFY(page->lbl_watch_target->isVisible());
        QCOMPARE(page->lbl_watch_target->text(), QStringLiteral("Sending to: Corporate Event"));
        // The project combo is disabled for the whole run, so the destination cannot change
        // mid-run.
        QVERIFY(!win.cmb_project_slug->isEnabled());
        // Beside the Stop button, on its row.
        QCOMPARE(page->lbl_watch_target->parentWidget(), page->btn_stop->parentWidget());
        // The label starts to the right of Stop and overlaps its height, so it sits on the same
        // row.
        QVERIFY(page->lbl_watch_target->geometry().left() > page->btn_stop->geometry().right());
        QVERIFY(page->lbl_watch_target->geometry().top() < page->btn_stop->geometry().bottom());

        // The label text follows a language switch during the run.
        win._switch_lang(QStringLiteral("th"));
        QCOMPARE(page->lbl_watch_target->text(), QStringLiteral("กำลังส่งเข้า: Corporate Event"));

        win.set_auto_running(false);
        QVERIFY(!page->lbl_watch_target->isVisible());
        // Stopping the run hides the label and enables the combo again.
        QVERIFY(win.cmb_project_slug->isEnabled());

        // An entry without a name shows its slug.
        win.cmb_project_slug->setCurrentIndex(2);
        // Item 2 has no PROJECT_NAME_ROLE, so the label falls back to the slug stored as item
        // data.
        win.set_auto_running(true);
        QCOMPARE(page->lbl_watch_target->text(), QStringLiteral("กำลังส่งเข้า: wedding"));
    }

    void pills_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("active");
        // Values count as inactive only when their text is exactly "0". The number 0 and the text
        // "0" are inactive, and "00" is active.
        QTest::newRow("zero") << QVariant(0) << "0" << false;
        QTest::newRow("one") << QVariant(1) << "1" << true;
        QTest::newRow("many") << QVariant(128) << "128" << true;
        QTest::newRow("text zero") << QVariant(QStringLiteral("0")) << "0" << false;
        QTest::newRow("not exactly 0") << QVariant(QStringLiteral("00")) << "00" << true;
    }

    void pills()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QFETCH(bool, active);
        MainWindow win(nullptr);
        UploadPage* page = win.upload_page();
        // The title and value are written into the label's rich text and kept as its "value"
        // property, which the checks read back.
        page->update_counter(page->lbl_queued, QStringLiteral("Queued"), value);
        QLabel* pill = page->lbl_queued;
        // The property holds the value as text, so numeric and text values compare the same way.
        QCOMPARE(pill->property("value").toString(), text);
        // The value and the title each appear as element content between tags.
        QVERIFY(pill->text().contains(QStringLiteral(">") + text + QStringLiteral("<")));
        QVERIFY(pill->text().contains(QStringLiteral(">Queued<")));
        const QString sheet = pill->styleSheet();
        // Queued is blue: alpha 0x22 behind, 0x55 on the border.
        QCOMPARE(sheet.contains(QStringLiteral("background: rgba(59,130,246,34)")), active);
        QCOMPARE(sheet.contains(QStringLiteral("border: 1px solid rgba(59,130,246,85)")), active);
        QCOMPARE(sheet.contains(QStringLiteral("color: white")), active);
        QCOMPARE(sheet.contains(QStringLiteral("font-weight: 600")), active);
        // Inactive pills switch to a faint background, a grey border and grey text.
        QCOMPARE(sheet.contains(QStringLiteral("background: rgba(255,255,255,0.03)")), !active);
        QCOMPARE(sheet.contains(QStringLiteral("border: 1px solid #3b404d")), !active);
        QCOMPARE(sheet.contains(QStringLiteral("color: #9ca3af")), !active);
        QVERIFY(sheet.contains(QStringLiteral("border-radius: 14px")));
        // The height and the 14px corner radius are the same whether the pill is active or not.
        QCOMPARE(pill->height(), 56);
        // Three side by side fit the narrowest window.
        QCOMPARE(pill->minimumWidth(), 110);
    }

    void counters()
    {
        MainWindow win(nullptr);
        UploadPage* page = win.upload_page();
        // Four entries are given, but only queued, uploaded and failed have pills; skipped has
        // none.
        win.update_counters({{QStringLiteral("queued"), 4},
                             {QStringLiteral("uploaded"), 7},
                             {QStringLiteral("failed"), 2},
                             {QStringLiteral("skipped"), 9}});
        QCOMPARE(page->lbl_queued->property("value").toString(), QStringLiteral("4"));
        QCOMPARE(page->lbl_uploaded->property("value").toString(), QStringLiteral("7"));
        QCOMPARE(page->lbl_failed->property("value").toString(), QStringLiteral("2"));
        // Uploaded is green and failed is red, each at the same 34 alpha as queued.
        QVERIFY(page->lbl_uploaded->styleSheet().contains(QStringLiteral("rgba(34,197,94,34)")));
        QVERIFY(page->lbl_failed->styleSheet().contains(QStringLiteral("rgba(239,68,68,34)")));
        // Skipped files have no pill of their own.
        for (QLabel* label : win.findChildren<QLabel*>())
            QVERIFY(label->property("value").toString() != QStringLiteral("9"));

        // Absent entries show 0, drawn inactive; the titles follow the language.
        LanguageManager::set_language(QStringLiteral("th"));
        // Entries missing from the map reset to 0, not keep their previous value. Titles are
        // rebuilt in the current language.
        win.update_counters({{QStringLiteral("uploaded"), 1}});
        QCOMPARE(page->lbl_queued->property("value").toString(), QStringLiteral("0"));
        QCOMPARE(page->lbl_failed->property("value").toString(), QStringLiteral("0"));
        QVERIFY(page->lbl_failed->styleSheet().contains(QStringLiteral("rgba(255,255,255,0.03)")));
        QCOMPARE(page->lbl_uploaded->property("title").toString(), QStringLiteral("เสร็จสิ้น"));
    }

    void projectSlug_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QVariantList>("data");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("slug");
        const QVariant none;
        // Item data that is text is trimmed of spaces and tabs and used as the slug.
        QTest::newRow("data trimmed") << QStringList{QStringLiteral("Wedding  (3 Completed)")}
                                      << QVariantList{QStringLiteral("  wedding-a \t")} << 0 << "wedding-a";
        // With no data, a slug written between "(/" and "/)" at the end of the text is used.
        QTest::newRow("slug from text") << QStringList{QStringLiteral("My Event (/my-event/)")} << QVariantList{none}
                                        << 0 << "my-event";
        // The slashes are removed before the blanks, so " spaced " becomes "spaced".
        QTest::newRow("slashes then blanks")
            << QStringList{QStringLiteral("A (/ spaced /)")} << QVariantList{none} << 0 << "spaced";
        // When the text has more than one pair, the last one gives the slug.
        QTest::newRow("last pair wins") << QStringList{QStringLiteral("A (/b) x (/c)")} << QVariantList{none} << 0
                                        << "c";
        // Data that is blank counts as missing, so the slug comes from the text instead.
        QTest::newRow("blank data falls back to text")
            << QStringList{QStringLiteral("X (/x-slug)")} << QVariantList{QStringLiteral("   ")} << 0 << "x-slug";
        // Data that is not text is ignored, and the trimmed text is used.
        QTest::newRow("data that is no text")
            << QStringList{QStringLiteral(" Plain ")} << QVariantList{42} << 0 << "Plain";
        // The pattern needs ")" at the very end; otherwise the whole text is returned.
        QTest::newRow("no closing parenthesis at end")
            << QStringList{QStringLiteral("A (/b) tail")} << QVariantList{none} << 0 << "A (/b) tail";
        // The pattern also needs a blank before "(/", so "A(/b)" is returned whole.
        QTest::newRow("no blank before (/")
            << QStringList{QStringLiteral("A(/b)")} << QVariantList{none} << 0 << "A(/b)";
        // The placeholder item has no data, so its own text is returned as the slug.
        QTest::newRow("placeholder") << QStringList{QStringLiteral("— Select Project —"), QStringLiteral("P")}
                                     << QVariantList{none, QStringLiteral("p")} << 0 << "— Select Project —";
        QTest::newRow("second entry") << QStringList{QStringLiteral("— Select Project —"), QStringLiteral("P")}
                                      << QVariantList{none, QStringLiteral("p")} << 1 << "p";
        // An empty combo with index −1 gives an empty slug.
        QTest::newRow("empty list") << QStringList{} << QVariantList{} << -1 << "";
    }

    void projectSlug()
    {
        QFETCH(QStringList, texts);
        QFETCH(QVariantList, data);
        QFETCH(int, current);
        QFETCH(QString, slug);
        MainWindow win(nullptr);
        for (int i = 0; i < texts.size(); ++i)
            win.cmb_project_slug->addItem(texts[i], data[i]);
        win.cmb_project_slug->setCurrentIndex(current);
        QCOMPARE(win._get_selected_project_slug(), slug);
    }

    void projectNamesStayReadable()
    {
        MainWindow win(nullptr);
        QComboBox* combo = win.cmb_project_slug;
        combo->addItem(_t(QStringLiteral("select_project")));
        const QString long_name = QStringLiteral("Corporate Event — Grand Ballroom, Saturday evening  (120 Completed)");
        combo->addItem(long_name, QStringLiteral("corporate-event"));
        // The popup list grows at least as wide as the widest entry's text in its own font, so
        // long names are not cut off.
        QVERIFY(combo->view()->minimumWidth() >= combo->view()->fontMetrics().horizontalAdvance(long_name));
        combo->setCurrentIndex(1);
        // The tooltip follows the current entry, so the full text can be read even when the field
        // is narrow.
        QCOMPARE(combo->toolTip(), long_name);
        combo->clear();
        combo->addItem(QStringLiteral("a"));
        // After clear() and a short entry, the popup shrinks again, so its width is recomputed and
        // not only ever grown.
        QVERIFY(combo->view()->minimumWidth() < combo->view()->fontMetrics().horizontalAdvance(long_name));
        QCOMPARE(combo->toolTip(), QStringLiteral("a"));
    }

    void chosenProjectReadsInFull_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::newRow("en") << "en";
        QTest::newRow("th") << "th";
    }

    void chosenProjectReadsInFull()
    {
        QFETCH(QString, lang);
        LanguageManager::set_language(lang);
        MainWindow win(nullptr);
        QComboBox* combo = win.cmb_project_slug;
        // Two projects whose 32-character names differ only at the end.
        const QString name = QStringLiteral("Wedding Day 2024 — Grand Ballroom");
        // The two names differ only in their last letter, so showing anything less than the full
        // name would make them look the same.
        combo->addItem(_t(QStringLiteral("select_project")));
        combo->addItem(name + QStringLiteral("  (120 ") + _t(QStringLiteral("completed")) + QLatin1Char(')'),
                       QStringLiteral("wedding-a"));
        combo->addItem(QStringLiteral("Wedding Day 2024 — Grand Ballroon  (3 ") + _t(QStringLiteral("completed")) +
                           QLatin1Char(')'),
                       QStringLiteral("wedding-b"));
        combo->setCurrentIndex(1);
        win.resize(1280, 850); // the window's size when it opens
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        // The upload page has to be shown and laid out before shown_text reflects the final width.
        win._switch_page(1, 1);
        QCoreApplication::processEvents();

        // The whole name shows; the count after it may give way.
        QVERIFY2(win.upload_page()->cmb_project_slug->shown_text().startsWith(name),
                 qPrintable(win.upload_page()->cmb_project_slug->shown_text()));
        combo->setCurrentIndex(2);
        QVERIFY2(win.upload_page()->cmb_project_slug->shown_text().startsWith(
                     QStringLiteral("Wedding Day 2024 — Grand Ballroon")),
                 qPrintable(win.upload_page()->cmb_project_slug->shown_text()));
        // A shorter entry shows whole, count included.
        const QString short_entry =
            QStringLiteral("Wedding Day 2024  (2 ") + _t(QStringLiteral("completed")) + QLatin1Char(')');
        // An entry that fits is shown exactly, count included, with no elision.
        combo->addItem(short_entry, QStringLiteral("wedding"));
        combo->setCurrentIndex(3);
        QCOMPARE(win.upload_page()->cmb_project_slug->shown_text(), short_entry);
        // The controller's members are still the page's.
        QCOMPARE(win.cmb_project_slug, win.upload_page()->cmb_project_slug);
    }

    void loadConfig_data()
    {
        QTest::addColumn<QString>("cfg");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("size");
        QTest::addColumn<int>("project");
        // Before each case: size "3000" and the second project are selected.
        QTest::newRow("everything") << R"({"output_folder": "/photos/ไทย", "photo_size": "2500",
                                           "ftp_project_slug": "gamma"})"
                                    << QStringLiteral("/photos/ไทย") << "2500" << 3;
        // Before each row, the size is 3000, the folder is "old" and project index 1 is selected.
        // An absent photo_size selects 2000, and an absent output_folder clears the folder field.
        QTest::newRow("size absent selects 2000") << R"({})"
                                                  << ""
                                                  << "2000" << 1;
        // A size that is not offered leaves the 3000 selection unchanged.
        QTest::newRow("unknown size keeps selection") << R"({"photo_size": "9999"})"
                                                      << ""
                                                      << "3000" << 1;
        // A numeric photo_size is matched against the string data, so 1500 selects "1500".
        QTest::newRow("size as a number") << R"({"photo_size": 1500})"
                                          << ""
                                          << "1500" << 1;
        QTest::newRow("original") << R"({"photo_size": "ORIGINAL"})"
                                  << ""
                                  << "ORIGINAL" << 1;
        // A null size keeps the selection, and a null folder clears the field like an absent one.
        QTest::newRow("null size keeps selection") << R"({"photo_size": null, "output_folder": null})"
                                                   << ""
                                                   << "3000" << 1;
        // A slug not in the combo, or an empty slug, keeps index 1.
        QTest::newRow("unknown project keeps selection") << R"({"ftp_project_slug": "zeta"})"
                                                         << ""
                                                         << "2000" << 1;
        QTest::newRow("empty project keeps selection") << R"({"ftp_project_slug": ""})"
                                                       << ""
                                                       << "2000" << 1;
    }

    void loadConfig()
    {
        QFETCH(QString, cfg);
        QFETCH(QString, folder);
        QFETCH(QString, size);
        QFETCH(int, project);
        MainWindow win(nullptr);
        win.cmb_project_slug->addItem(QStringLiteral("— Select Project —"));
        // The placeholder sits at index 0, and each slug is used as both text and data, so "gamma"
        // lands at index 3.
        for (const char* slug : {"alpha", "beta", "gamma"})
            win.cmb_project_slug->addItem(QString::fromLatin1(slug), QString::fromLatin1(slug));
        win.cmb_project_slug->setCurrentIndex(1);
        choose_value(win.upload_page()->cmb_size, QStringLiteral("3000"));
        win.txt_folder->setText(QStringLiteral("old"));

        // The parsed row is applied to the widgets, and the checks read the field, the size data
        // and the project index back.
        win.load_cfg_into_ui(Config::parse(cfg.toStdString()));
        QCOMPARE(win.txt_folder->text(), folder);
        QCOMPARE(win.upload_page()->cmb_size->currentData().toString(), size);
        QCOMPARE(win.cmb_project_slug->currentIndex(), project);
    }

    void collectChoices()
    {
        FakeController ctrl;
        MainWindow win(&ctrl);
        win.cmb_project_slug->addItem(QStringLiteral("— Select Project —"));
        win.cmb_project_slug->addItem(QStringLiteral("Beta  (2 Completed)"), QStringLiteral("beta"));
        win.cmb_project_slug->setCurrentIndex(1);
        // Blanks and tabs around the folder are trimmed when choices are collected.
        win.txt_folder->setText(QStringLiteral("  /home/nok/รูป \t"));
        choose_value(win.upload_page()->cmb_size, QStringLiteral("ORIGINAL"));

        // The subfolders box was never touched, so it reads false, and the slug comes from item
        // data.
        const UploadChoices chosen = win.upload_choices();
        QCOMPARE(chosen.folder, QStringLiteral("/home/nok/รูป"));
        QCOMPARE(chosen.include_subfolders, false);
        QCOMPARE(chosen.photo_size, QStringLiteral("ORIGINAL"));
        QCOMPARE(chosen.project_slug, QStringLiteral("beta"));

        // What the session stores, load shows again.
        Config stored = Config::object();
        // The collected choices are written into a Config and read back into a second window, with
        // the same FakeController, whose combo has the same slug.
        store_choices(stored, chosen);
        MainWindow other(&ctrl);
        other.cmb_project_slug->addItem(QStringLiteral("— Select Project —"));
        other.cmb_project_slug->addItem(QStringLiteral("Beta"), QStringLiteral("beta"));
        other.load_cfg_into_ui(stored);
        const UploadChoices shown = other.upload_choices();
        QCOMPARE(shown.folder, chosen.folder);
        QCOMPARE(shown.photo_size, chosen.photo_size);
        QCOMPARE(shown.project_slug, chosen.project_slug);

        // The subfolders choice goes both ways too; a stored value that is no flag reads as off.
        win.upload_page()->chk_include_subfolders->setChecked(true);
        // A stored true turns the box on in the other window.
        store_choices(stored, win.upload_choices());
        other.load_cfg_into_ui(stored);
        QVERIFY(other.upload_page()->chk_include_subfolders->isChecked());
        // A string "yes" is not a boolean, so the box reads as off.
        other.load_cfg_into_ui(Config{{"include_subfolders", "yes"}});
        QVERIFY(!other.upload_page()->chk_include_subfolders->isChecked());
    }
};

// The suite is run through this function and not through a main of its own, so one program can run
// this class together with others.
int run_upload_page_tests(int argc, char** argv)
{
    TestUploadPage tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_upload_page.moc"
