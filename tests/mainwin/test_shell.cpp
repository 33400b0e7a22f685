/*
 * Drives the main window to check its layout, texts and wiring. Each test starts in Thai and
 * clears any asset layout override when it ends. It builds a MainWindow either with a
 * FakeController, whose calls list records each operation the window asks for, or with no
 * controller at all. Tests read the window's public widgets directly, click its buttons, and call
 * its page and language helpers. They then compare texts, style-sheet fragments, stack indices and
 * the recorded calls. The language is global through LanguageManager, which is why init resets it
 * before every test.
 */
#include "fake_controller.h"
#include "test_support.h"

#include "text/i18n.h"
#include "ui/assets.h"
#include "ui/dashboard_page.h"
#include "ui/drive_sync_page.h"
#include "ui/main_window.h"
#include "ui/system_page.h"
#include "ui/upload_page.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrova;
using kestrova::test::FakeController;

namespace {

// Returns the seven characters after "color: " in the status label's style sheet, which is the
// length of a #rrggbb code; a sheet holding "color: #22c55e;" yields "#22c55e".
QString status_colour(const MainWindow& win)
{
    const QString sheet = win.lbl_status->styleSheet();
    const int at = sheet.indexOf(QStringLiteral("color: "));
    return sheet.mid(at + 7, 7);
}

// Returns the first label anywhere under root whose whole text equals the given one, or null; a
// partial match does not count.
QLabel* label_with_text(QWidget* root, const QString& text)
{
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->text() == text)
            return label;
    return nullptr;
}

} // namespace

class TestShell : public QObject
{
    Q_OBJECT

private slots:
    // The language is global, so each test begins in Thai whatever the previous test left behind.
    void init() { LanguageManager::set_language(QStringLiteral("th")); }
    // Drops any asset layout set by logoOrKv, so later windows look for their assets the normal
    // way.
    void cleanup() { set_asset_layout_override(std::nullopt); }

    void opensOnDashboard()
    {
        // Overrides init's Thai, so the header is compared against the English dashboard texts.
        LanguageManager::set_language(QStringLiteral("en"));
        FakeController ctrl;
        MainWindow win(&ctrl);
        QCOMPARE(win.windowTitle(), QStringLiteral("Kestrova"));
        QCOMPARE(win.size(), QSize(1280, 850));
        // Low enough for a 1280 x 720 screen with a panel and a title bar.
        QCOMPARE(win.minimumSize(), QSize(1020, 560));
        // The four stack pages run dashboard, upload, system, drive sync; the nav buttons follow a
        // different order, as navigationMapping shows.
        QCOMPARE(win.stack->count(), 4);
        QCOMPARE(win.stack->currentIndex(), 0);
        QCOMPARE(win.stack->widget(0), win.dashboard_page());
        QCOMPARE(win.stack->widget(1), win.upload_page());
        QCOMPARE(win.stack->widget(2), win.system_page());
        QCOMPARE(win.stack->widget(3), win.drive_sync_page());
        QCOMPARE(win.lbl_page_title->text(), QStringLiteral("Dashboard"));
        QCOMPARE(win.lbl_page_subtitle->text(), QStringLiteral("Overview of your account and usage statistics"));
        QVERIFY(win.nav_btns[0]->isChecked());
        for (int i = 1; i < 4; ++i)
            QVERIFY(!win.nav_btns[i]->isChecked());
        // Built without any controller call.
        QVERIFY(ctrl.calls.isEmpty());
    }

    // Thai means Thai: no label or button of the window holds a Latin word
    // other than a name (the product's, a service's, a plan's) or the language
    // switch itself, in any state of its pages.
    void thaiWindowHoldsNoEnglishWord()
    {
        FakeController ctrl;
        ctrl.name = QStringLiteral("สมชาย");
        MainWindow win(&ctrl);
        // Puts the window into a filled state first, with watching on, an error, a current file,
        // an upload pace and dashboard and system figures, so texts shown only in those states are
        // checked too.
        win.set_auto_running(true);
        win.set_error(QStringLiteral("ไฟล์เสีย"));
        win.set_current_file(QStringLiteral("ภาพ.jpg"));
        win.set_pace(1, 3, 1024.0 * 1024.0, 30);
        const Config me = {{"role", "customer"}, {"level", 3},    {"ai_used", 1},
                           {"ai_remaining", 2},  {"ai_limit", 3}, {"storage_limit_mb", 10}};
        win.update_dashboard_stats(Config{{"totalBytes", 2048}}, me);
        win.update_system_overview(Config{{"projectCount", 1}}, me, Config::object(), true);
        // The only Latin words allowed are the names, the language codes, plan labels, the version
        // prefix, size units and the extension of the current file set above.
        static const QSet<QString> names = {
            QStringLiteral("Kestrova"), QStringLiteral("Uploader"), QStringLiteral("Google"), QStringLiteral("Drive"),
            QStringLiteral("AI"),       QStringLiteral("TH"),       QStringLiteral("EN"),     QStringLiteral("PRO"),
            QStringLiteral("FREE"),     QStringLiteral("v"),        QStringLiteral("KB"),     QStringLiteral("MB"),
            QStringLiteral("jpg")};
        // Each maximal run of ASCII letters counts as one word, so "v1.2.1" yields only "v" and
        // the current file's name yields only "jpg".
        static const QRegularExpression latin_word(QStringLiteral("[A-Za-z]+"));
        for (QWidget* widget : win.findChildren<QWidget*>()) {
            QStringList texts;
            // A widget is read as a label or as a button, never both; a title property then
            // replaces whatever was read.
            if (auto* label = qobject_cast<QLabel*>(widget))
                texts << label->text();
            else if (auto* button = qobject_cast<QAbstractButton*>(widget))
                texts << button->text();
            // The counter pills draw their figures with markup.
            if (widget->property("title").isValid())
                texts = QStringList{widget->property("title").toString()};
            // Every choice a list offers; the language list names each language in its own.
            if (auto* combo = qobject_cast<QComboBox*>(widget)) {
                for (int i = 0; i < combo->count(); ++i) {
                    // Only the entry whose data is "en" is skipped, so that one item alone may
                    // hold Latin letters.
                    if (combo->itemData(i).toString() != QLatin1String("en"))
                        texts << combo->itemText(i);
                }
            }
            for (const QString& text : qAsConst(texts)) {
                for (auto it = latin_word.globalMatch(text); it.hasNext();) {
                    const QString word = it.next().captured();
                    // On failure the message shows the offending word together with the whole text
                    // it came from.
                    QVERIFY2(names.contains(word), qPrintable(word + QStringLiteral(" in ") + text));
                }
            }
        }
    }

    // Each page's title and subtitle stand once, in the top bar: the page
    // itself does not say them again.
    void everyPageTitleOnce_data()
    {
        // Runs the check once per language, since a repeated title could slip in through either
        // catalogue.
        QTest::addColumn<QString>("lang");
        QTest::newRow("th") << QStringLiteral("th");
        QTest::newRow("en") << QStringLiteral("en");
    }

    void everyPageTitleOnce()
    {
        QFETCH(QString, lang);
        LanguageManager::set_language(lang);
        FakeController ctrl;
        MainWindow win(&ctrl);
        for (int page = 0; page < win.stack->count(); ++page) {
            // Sets the header straight from each stack index without a click, so every page is
            // covered whatever its nav button.
            win._set_page_header(page);
            const QString title = win.lbl_page_title->text();
            const QString subtitle = win.lbl_page_subtitle->text();
            QVERIFY(!title.isEmpty() && !subtitle.isEmpty());
            // Searches every label inside the page, however deep, and compares each against both
            // header texts.
            for (QLabel* label : win.stack->widget(page)->findChildren<QLabel*>())
                QVERIFY2(label->text() != title && label->text() != subtitle,
                         qPrintable(QStringLiteral("page %1: %2").arg(page).arg(label->text())));
        }
    }

    void topBarAndSidebarTexts()
    {
        FakeController ctrl;
        MainWindow win(&ctrl);
        // No language is set here, so init's Thai applies; the product name, version and language
        // codes stay as written even in Thai.
        QVERIFY(label_with_text(&win, QStringLiteral("เดสก์ท็อป")));
        QVERIFY(label_with_text(&win, QStringLiteral("v1.2.1")));
        QVERIFY(label_with_text(&win, QStringLiteral("Kestrova")));
        QVERIFY(label_with_text(&win, QStringLiteral("Uploader")));
        QCOMPARE(win.btn_close->text(), QStringLiteral("✕"));
        QCOMPARE(win.btn_close->toolTip(), QStringLiteral("ออกจากโปรแกรม"));
        QCOMPARE(win.btn_th->text(), QStringLiteral("TH"));
        QCOMPARE(win.btn_en->text(), QStringLiteral("EN"));
        QCOMPARE(win.btn_logout->text(), QStringLiteral("ออกจากระบบ"));
        QCOMPARE(win.btn_logout->minimumSize(), QSize(220, 52));
        // No name is set on the fake controller here, and the top bar then shows "somchai" with
        // "S" in the avatar.
        QCOMPARE(win.lbl_user_top->text(), QStringLiteral("somchai"));
        QCOMPARE(win.lbl_avatar_top->text(), QStringLiteral("S"));
        // Each nav card is named by its button index, from nav_card_0 to nav_card_3.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(win.nav_cards[i]->objectName(), QStringLiteral("nav_card_%1").arg(i));
        // The third item keeps the service's own name in Thai as well.
        const QStringList labels = {QStringLiteral("แดชบอร์ด"), QStringLiteral("อัปโหลดภาพ"),
                                    QStringLiteral("Google Drive"), QStringLiteral("การตั้งค่า")};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(win.nav_labels[i]->text(), labels[i]);
    }

    void logoOrKv()
    {
        // An empty temporary folder serves as the asset root, so no logo image exists and the
        // window falls back to a blue "KV" text logo.
        QTemporaryDir empty;
        set_asset_layout_override(AssetLayout{false, QString(), empty.path() + QStringLiteral("/src/ui")});
        {
            MainWindow win(nullptr);
            auto* logo = win.findChild<QLabel*>(QStringLiteral("logo"));
            QVERIFY(logo);
            QCOMPARE(logo->text(), QStringLiteral("KV"));
            QVERIFY(logo->styleSheet().contains(QStringLiteral("#3b82f6")));
        }

        // Writes a 64 by 32 red PNG where the window looks for whitelogo.png; the next window
        // shows it as a pixmap with no text, no larger than 36 by 36.
        QVERIFY(QDir().mkpath(empty.path() + QStringLiteral("/src/ui/assets")));
        QImage image(64, 32, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(empty.path() + QStringLiteral("/src/ui/assets/whitelogo.png")));
        MainWindow win(nullptr);
        auto* logo = win.findChild<QLabel*>(QStringLiteral("logo"));
        QVERIFY(logo->text().isEmpty());
        const QPixmap pixmap = logo->pixmap(Qt::ReturnByValue);
        QVERIFY(!pixmap.isNull());
        QVERIFY(pixmap.width() <= 36 && pixmap.height() <= 36);
    }

    void navigationMapping_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("stackIndex");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        // The buttons and the stack differ for the last two items: button 2 shows stack page 3,
        // and button 3 shows stack page 2.
        QTest::newRow("dashboard") << 0 << 0 << "Dashboard"
                                   << "Overview of your account and usage statistics";
        QTest::newRow("upload") << 1 << 1 << "Photo Upload"
                                << "Choose the folder, project, and upload mode";
        QTest::newRow("google drive shows page 3") << 2 << 3 << "Google Drive"
                                                   << "Connect Google Drive and manage syncing";
        QTest::newRow("settings shows page 2") << 3 << 2 << "Settings"
                                               << "How the program works for you, and your account";
    }

    void navigationMapping()
    {
        QFETCH(int, button);
        QFETCH(int, stackIndex);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        LanguageManager::set_language(QStringLiteral("en"));
        MainWindow win(nullptr);
        // Shown and exposed first, so that simulated mouse clicks reach the nav buttons.
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));

        // Twice: a click on the item that is already active keeps it active.
        for (int round = 0; round < 2; ++round) {
            QTest::mouseClick(win.nav_btns[button], Qt::LeftButton);
            QCOMPARE(win.stack->currentIndex(), stackIndex);
            QCOMPARE(win.lbl_page_title->text(), title);
            QCOMPARE(win.lbl_page_subtitle->text(), subtitle);
            // Only the clicked item is checked and drawn active, with a 4px blue bar on its card
            // and a bold blue label; every other item must lack all three.
            for (int i = 0; i < 4; ++i) {
                const bool active = i == button;
                QCOMPARE(win.nav_btns[i]->isChecked(), active);
                QCOMPARE(win.nav_cards[i]->styleSheet().contains(QStringLiteral("4px solid #60a5fa")), active);
                QCOMPARE(win.nav_labels[i]->styleSheet().contains(QStringLiteral("color: #60a5fa")), active);
                QCOMPARE(win.nav_labels[i]->styleSheet().contains(QStringLiteral("font-weight: 700")), active);
            }
        }
    }

    void headerWithoutEntry()
    {
        MainWindow win(nullptr);
        // Index 7 has no header entry, so the title falls back to the program's name and the
        // subtitle is left empty.
        win._set_page_header(7);
        QCOMPARE(win.lbl_page_title->text(), QStringLiteral("Kestrova"));
        QCOMPARE(win.lbl_page_subtitle->text(), QString());
    }

    void controllerReturnsToDashboard()
    {
        MainWindow win(nullptr);
        // Moves to the Settings item and back to the dashboard; afterwards only the dashboard
        // button stays checked.
        win._switch_page(3, 2);
        win._switch_page(0, 0);
        QCOMPARE(win.stack->currentIndex(), 0);
        QVERIFY(win.nav_btns[0]->isChecked());
        QVERIFY(!win.nav_btns[2]->isChecked());
    }

    void languageRefresh()
    {
        FakeController ctrl;
        MainWindow win(&ctrl);
        // Starts on the Settings item with non-zero counters, so the switch can be seen to reset
        // the pills and keep that page's header.
        win._switch_page(3, 2);
        win.update_counters(
            {{QStringLiteral("queued"), 3}, {QStringLiteral("uploaded"), 9}, {QStringLiteral("failed"), 1}});

        // Clicking the English pill sets the language and asks the controller to reload projects
        // and refresh the dashboard stats, in that order.
        QTest::mouseClick(win.btn_en, Qt::LeftButton);
        QCOMPARE(LanguageManager::get_language(), QStringLiteral("en"));
        QCOMPARE(ctrl.calls,
                 (QStringList{QStringLiteral("fetch_projects_from_web"), QStringLiteral("refresh_dashboard_stats")}));

        QCOMPARE(win.nav_labels[0]->text(), QStringLiteral("Dashboard"));
        QCOMPARE(win.nav_labels[1]->text(), QStringLiteral("Upload Center"));
        QCOMPARE(win.nav_labels[3]->text(), QStringLiteral("Settings"));
        QCOMPARE(win.btn_logout->text(), QStringLiteral("Logout"));
        // English means English: the section titles, the tooltip and the Drive subtitle too.
        for (const char* section : {"Overview", "Uploads", "System"})
            QVERIFY(label_with_text(&win, QString::fromUtf8(section)));
        QCOMPARE(win.btn_close->toolTip(), QStringLiteral("Quit Kestrova Upload"));
        QCOMPARE(win.lbl_page_title->text(), QStringLiteral("Google Drive"));
        QCOMPARE(win.lbl_page_subtitle->text(), QStringLiteral("Connect Google Drive and manage syncing"));
        // No Thai letter is left on any label or button of the window.
        for (QWidget* widget : win.findChildren<QWidget*>()) {
            QString text;
            if (auto* label = qobject_cast<QLabel*>(widget))
                text = label->text();
            else if (auto* button = qobject_cast<QAbstractButton*>(widget))
                text = button->text();
            // 0x0E00 to 0x0E7F is the Unicode Thai block, so any character inside it fails the
            // test.
            for (const QChar c : text)
                QVERIFY2(c.unicode() < 0x0E00 || c.unicode() > 0x0E7F, qPrintable(text));
        }

        UploadPage* upload = win.upload_page();
        QCOMPARE(upload->btn_new_project->text(), QStringLiteral("＋ New Project"));
        QCOMPARE(upload->btn_refresh->text(), QStringLiteral("↻ Refresh List"));
        QCOMPARE(upload->btn_process_once->text(), QStringLiteral("⚡ Upload Now"));
        QCOMPARE(upload->btn_start->text(), QStringLiteral("▶ Start Watch"));
        QCOMPARE(upload->btn_stop->text(), QStringLiteral("■ Stop Watch"));
        QCOMPARE(upload->btn_browse->text(), QStringLiteral("Select Folder"));
        QCOMPARE(upload->_lbl_folder_sec->text(), QStringLiteral("Source Folder"));
        QCOMPARE(upload->_lbl_proj_sec->text(), QStringLiteral("Upload to Project"));
        QCOMPARE(upload->lbl_photo_size->text(), QStringLiteral("Photo Size (Long Edge)"));
        QCOMPARE(upload->lbl_logs_hdr->text(), QStringLiteral("Activity Log"));
        // An example folder in this system's own form, in every language: the user's Pictures folder.
        QCOMPARE(win.txt_folder->placeholderText(), QDir::homePath() + QStringLiteral("/Pictures"));
        // The pills start again from 0, titled in the new language.
        for (QLabel* pill : {upload->lbl_queued, upload->lbl_uploaded, upload->lbl_failed})
            QCOMPARE(pill->property("value").toString(), QStringLiteral("0"));
        QCOMPARE(upload->lbl_queued->property("title").toString(), QStringLiteral("Queued"));
        QCOMPARE(upload->lbl_uploaded->property("title").toString(), QStringLiteral("Completed"));
        QCOMPARE(upload->lbl_failed->property("title").toString(), QStringLiteral("Failed"));

        DashboardPage* dash = win.dashboard_page();
        QCOMPARE(dash->card_ai->title_lbl->text(), QStringLiteral("AI PROCESSING"));
        QCOMPARE(dash->card_storage->title_lbl->text(), QStringLiteral("STORAGE SPACE"));
        QCOMPARE(dash->card_plan->title_lbl->text(), QStringLiteral("MEMBERSHIP"));
        QCOMPARE(win.system_page()->btn_system_refresh->text(), QStringLiteral("↻ Check again"));
        QCOMPARE(win.system_page()->cmb_language->currentText(), QStringLiteral("English"));

        // Language pill: the current language is drawn white.
        QVERIFY(win.btn_en->styleSheet().contains(QStringLiteral("background: white")));
        QVERIFY(win.btn_th->styleSheet().contains(QStringLiteral("background: transparent")));

        // The active language again: everything runs once more.
        QTest::mouseClick(win.btn_en, Qt::LeftButton);
        // Each switch adds two controller calls: 2 after the first click, 4 now, 6 after Thai and
        // 8 after the unknown code.
        QCOMPARE(ctrl.calls.size(), 4);

        QTest::mouseClick(win.btn_th, Qt::LeftButton);
        // Switching back to Thai retranslates the same widgets, so no text is left in English.
        QCOMPARE(upload->btn_new_project->text(), QStringLiteral("＋ สร้างโปรเจกต์"));
        QCOMPARE(win.nav_labels[0]->text(), QStringLiteral("แดชบอร์ด"));
        QCOMPARE(upload->_lbl_folder_sec->text(), QStringLiteral("โฟลเดอร์ต้นทาง"));
        QVERIFY(label_with_text(&win, QStringLiteral("ภาพรวม")));
        QCOMPARE(win.system_page()->btn_system_refresh->text(), QStringLiteral("↻ ตรวจสอบอีกครั้ง"));
        QVERIFY(win.btn_th->styleSheet().contains(QStringLiteral("background: white")));
        QCOMPARE(ctrl.calls.size(), 6);

        // An unknown code leaves the language but still refreshes and reloads.
        win._switch_lang(QStringLiteral("fr"));
        QCOMPARE(LanguageManager::get_language(), QStringLiteral("th"));
        QCOMPARE(ctrl.calls.size(), 8);
    }

    void newProjectFollowsTheLanguageFromTheStart()
    {
        LanguageManager::set_language(QStringLiteral("en"));
        MainWindow win(nullptr);
        QCOMPARE(win.upload_page()->btn_new_project->text(), QStringLiteral("＋ New Project"));
        QCOMPARE(win.upload_page()->btn_refresh->text(), QStringLiteral("↻ Refresh List"));
    }

    // Known status texts are matched inside the text, so "Ready to upload ✓" counts as ready. They
    // are checked in the order ready, watching, stopped, and the first match decides both the new
    // text and its colour, overriding the colour given. The match is case-sensitive, so "ready"
    // does not count. A text with no match keeps its words and colour and only gains the "● "
    // prefix.
    void statusRetranslation_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("colourBefore");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("colourAfter");
        const QString green = QStringLiteral("#22c55e"), yellow = QStringLiteral("#f59e0b"),
                      red = QStringLiteral("#ef4444");
        QTest::newRow("ready en->th") << "Ready" << green << "th" << QStringLiteral("● พร้อมทำงาน") << green;
        QTest::newRow("ready to upload") << "Ready to upload ✓" << green << "th" << QStringLiteral("● พร้อมทำงาน")
                                         << green;
        QTest::newRow("thai ready->en") << QStringLiteral("พร้อมทำงาน") << green << "en"
                                        << "● Ready" << green;
        QTest::newRow("watching") << "Watching for new files..." << yellow << "th"
                                  << QStringLiteral("● กำลังเฝ้าดูไฟล์ใหม่...") << yellow;
        QTest::newRow("thai watching") << QStringLiteral("กำลังเฝ้าดูไฟล์ใหม่...") << yellow << "en"
                                       << "● Watching for new files..." << yellow;
        QTest::newRow("stopped") << "Stopped" << red << "th" << QStringLiteral("● หยุดแล้ว") << red;
        QTest::newRow("thai stopped") << QStringLiteral("หยุดแล้ว") << red << "en"
                                      << "● Stopped" << red;
        QTest::newRow("first row wins") << "Ready? Stopped" << red << "en"
                                        << "● Ready" << green;
        QTest::newRow("watching before stopped") << "Watching Stopped" << red << "en"
                                                 << "● Watching for new files..." << yellow;
        QTest::newRow("case as written") << "ready" << green << "th"
                                         << "● ready" << green;
        QTest::newRow("error unchanged") << "Error: boom" << red << "th"
                                         << "● Error: boom" << red;
        QTest::newRow("thai app_ready unchanged")
            << QStringLiteral("พร้อมใช้งาน") << green << "en" << QStringLiteral("● พร้อมใช้งาน") << green;
    }

    void statusRetranslation()
    {
        QFETCH(QString, before);
        QFETCH(QString, colourBefore);
        QFETCH(QString, lang);
        QFETCH(QString, after);
        QFETCH(QString, colourAfter);
        MainWindow win(nullptr);
        // Sets a status text and colour as another part of the program would, then lets the
        // language switch rewrite them.
        win.set_status(before, colourBefore);
        win._switch_lang(lang);
        QCOMPARE(win.lbl_status->text(), after);
        QCOMPARE(status_colour(win), colourAfter);
    }

    void buttonsCallController_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("operation");
        QTest::newRow("close") << "close"
                               << "quit";
        QTest::newRow("logout") << "logout"
                                << "logout";
        QTest::newRow("browse") << "browse"
                                << "browse_folder";
        QTest::newRow("refresh list") << "refresh"
                                      << "fetch_projects_from_web";
        QTest::newRow("new project") << "new_project"
                                     << "create_project_dialog";
        QTest::newRow("upload now") << "process_once"
                                    << "process_once";
        QTest::newRow("start watch") << "start"
                                     << "start_auto";
        QTest::newRow("stop watch") << "stop"
                                    << "stop_auto";
        QTest::newRow("system refresh") << "system_refresh"
                                        << "refresh_dashboard_stats";
        QTest::newRow("drive sync") << "drive"
                                    << "open_google_drive_sync";
    }

    void buttonsCallController()
    {
        QFETCH(QString, button);
        QFETCH(QString, operation);
        FakeController ctrl;
        MainWindow win(&ctrl);
        win.show();
        // Turns watching off, then enables stop by hand, so the stop button can still be clicked
        // with watching off.
        win.set_auto_running(false);
        win.btn_stop->setEnabled(true);
        // Maps each data row's button key to its widget; the three upload buttons are reached
        // through the window and the rest through its pages.
        const QHash<QString, QPushButton*> buttons = {
            {QStringLiteral("close"), win.btn_close},
            {QStringLiteral("logout"), win.btn_logout},
            {QStringLiteral("browse"), win.upload_page()->btn_browse},
            {QStringLiteral("refresh"), win.upload_page()->btn_refresh},
            {QStringLiteral("new_project"), win.upload_page()->btn_new_project},
            {QStringLiteral("process_once"), win.btn_process_once},
            {QStringLiteral("start"), win.btn_start},
            {QStringLiteral("stop"), win.btn_stop},
            {QStringLiteral("system_refresh"), win.system_page()->btn_system_refresh},
            {QStringLiteral("drive"), win.drive_sync_page()->btn_open_drive_sync},
        };
        // A key missing from the table would give a null pointer here, so each data row must use
        // one of the table's keys.
        buttons.value(button)->click();
        // Exactly one call is expected, so a button that also triggers a second operation fails
        // the test.
        QCOMPARE(ctrl.calls, QStringList{operation});
    }

    // Closed from its title bar, the window quits only where the program
    // cannot go on without it; otherwise it only hides.
    void closingTheWindow_data()
    {
        // The fake's stays_running flag decides whether closing only hides the window or asks the
        // controller to quit.
        QTest::addColumn<bool>("stays_running");
        QTest::newRow("nothing to go on with: quit") << false;
        QTest::newRow("signed in: hidden, running") << true;
    }

    void closingTheWindow()
    {
        QFETCH(bool, stays_running);
        FakeController ctrl;
        ctrl.stays_running = stays_running;
        MainWindow win(&ctrl);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        // close() succeeds in both cases, and the window is hidden either way; only the calls list
        // tells them apart.
        QVERIFY(win.close());
        QVERIFY(!win.isVisible());
        QCOMPARE(ctrl.calls, stays_running ? QStringList() : QStringList{QStringLiteral("quit")});
    }

    void closingWithoutController()
    {
        // With no controller, closing must still succeed, and the top bar keeps its default
        // "user".
        MainWindow win(nullptr);
        win.show();
        QVERIFY(win.close());
        QCOMPARE(win.lbl_user_top->text(), QStringLiteral("user"));
    }
};

// Runs every slot of TestShell and returns QTest's result, which is non-zero when any test fails.
int run_shell_tests(int argc, char** argv)
{
    TestShell tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_shell.moc"
