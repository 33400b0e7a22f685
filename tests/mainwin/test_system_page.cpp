/*
 * Qt Test cases for the account and settings page of the main window, with Thai set as the
 * language before each case. Most cases pass three parsed JSON records (stats, the account record
 * and the subscription record) and a reachable flag to MainWindow::update_system_overview. They
 * then read back the eight value labels in the fixed order that tiles() returns: server status,
 * account name, role, plan, expiry, project count, storage and face scans. Each data-driven case
 * pairs a _data function that builds named rows with a test function that fetches those rows by
 * column name. Other cases drive the settings widgets with focus, key clicks and signal spies, and
 * check the Drive sync page texts in both languages.
 */
#include "text/i18n.h"
#include "ui/account_rules.h"
#include "ui/choices.h"
#include "ui/drive_sync_page.h"
#include "ui/main_window.h"
#include "ui/system_page.h"
#include "ui/upload_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace kestrova;

namespace {

// A list of UTF-8 texts.
QStringList texts(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* item : items)
        out << QString::fromUtf8(item);
    return out;
}

// Converts a literal from UTF-8, so that the Thai texts in the data rows compare equal to
// QStringLiteral values. The QString overload below returns its argument as is, so strings() can
// mix both kinds in one call.
QString qs(const char* text)
{
    return QString::fromUtf8(text);
}

QString qs(const QString& text)
{
    return text;
}

// A list of expected texts, written as literals or QStrings.
template <typename... T> QStringList strings(const T&... items)
{
    // Each argument goes through the matching qs overload. For example, strings("nok", UNLIMITED)
    // gives a two-element list in argument order.
    return {qs(items)...};
}

Config json(const QString& text)
{
    // The text goes through std::string to Config::parse. Rows that pass the text "null" therefore
    // give a record that is not an object, which the "absent records" row relies on.
    return Config::parse(text.toStdString());
}

// The order here is the index order used by wrongKindStopsWhereUsed and by the mid() calls. Index
// 0 is server status, 1 is name, 2 is role, 3 is plan, 4 is expiry, 5 is projects, 6 is storage
// and 7 is face scans.
QStringList tiles(SystemPage* page)
{
    return {page->lbl_server_status_val->text(), page->lbl_account_name_val->text(),
            page->lbl_account_role_val->text(),  page->lbl_plan_name_val->text(),
            page->lbl_expire_at_val->text(),     page->lbl_project_count_val->text(),
            page->lbl_storage_val->text(),       page->lbl_ai_scan_val->text()};
}

// These three fallback texts are Thai because init sets Thai before every case. The checks compare
// against these constants instead of repeating the literals.
const QString UNREACHABLE = QStringLiteral("เชื่อมต่อไม่ได้");
const QString UNLIMITED = QStringLiteral("ไม่จำกัด");
const QString UNKNOWN = QStringLiteral("ไม่ทราบ");

} // namespace

class TestSystemPage : public QObject
{
    Q_OBJECT

private slots:
    // init runs before every test function, so a case that switches to English cannot change what
    // the next case expects.
    void init() { LanguageManager::set_language(QStringLiteral("th")); }

    void afterConstruction()
    {
        // The window is built without a controller. The page has to fill its tiles from its own
        // defaults.
        MainWindow win(nullptr);
        SystemPage* page = win.system_page();
        // Nothing has been asked of the service yet: its figures are unknown, not zero or unlimited.
        QCOMPARE(tiles(page), (QStringList{UNREACHABLE, QStringLiteral("—"), QStringLiteral("ระดับ 1"),
                                           QStringLiteral("FREE"), UNKNOWN, UNKNOWN, UNKNOWN, UNKNOWN}));
        // The unreachable status is drawn in red at 13px, while the reachable case checks for
        // green.
        QVERIFY(page->lbl_server_status_val->styleSheet().contains(QStringLiteral("color: #ef4444")));
        QVERIFY(page->lbl_server_status_val->styleSheet().contains(QStringLiteral("font-size: 13px")));
        // The refresh button has a fixed width of 220, and the title label is checked in Thai.
        QCOMPARE(page->btn_system_refresh->width(), 220);
        QCOMPARE(page->_lbl_system_title->text(), QStringLiteral("บัญชีของคุณ"));
    }

    // The program's settings on this page: the language switches the window,
    // the photo size and the subfolders choice are the upload page's own and
    // are kept once changed here, and the two settings that live outside the
    // window are reported, never set from the page itself.
    void programSettings()
    {
        MainWindow win(nullptr);
        SystemPage* page = win.system_page();
        UploadPage* upload = win.upload_page();
        // These spies count emissions from the window. Changes made on the upload page must not
        // reach choices_to_keep, and changes made on this page must reach it once each.
        QSignalSpy keep(&win, &MainWindow::choices_to_keep);
        QSignalSpy kept(&win, &MainWindow::keep_signed_in_switched);
        QSignalSpy starts(&win, &MainWindow::start_at_login_switched);
        win.show();
        // Key clicks need a widget that is shown and can take focus, so the window is shown and
        // exposed before any key is sent.
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        win._switch_page(2, 3);

        QCOMPARE(page->cmb_language->currentData().toString(), QStringLiteral("th"));
        QCOMPARE(page->cmb_language->currentText(), QStringLiteral("ไทย"));
        page->cmb_language->setFocus();
        // Key_Down moves the language combo from the Thai entry to the next one, which the checks
        // show is English. The switch takes effect at once: the language and the page title both
        // change without any further call.
        QTest::keyClick(page->cmb_language, Qt::Key_Down);
        QCOMPARE(LanguageManager::get_language(), QStringLiteral("en"));
        QCOMPARE(win.lbl_page_title->text(), QStringLiteral("Settings"));
        // The last photo-size entry is retranslated together with the rest of the window, so its
        // text is checked in English.
        QCOMPARE(page->cmb_photo_size->itemText(page->cmb_photo_size->count() - 1),
                 QStringLiteral("Original (as shot)"));

        // Chosen on the upload page: shown here, and not kept before a run.
        choose_value(upload->cmb_size, QStringLiteral("2500"));
        // This page mirrors the upload page's size combo by data value, and it mirrors the
        // subfolders box in the same way.
        QCOMPARE(page->cmb_photo_size->currentData().toString(), QStringLiteral("2500"));
        upload->chk_include_subfolders->setChecked(true);
        QVERIFY(page->chk_include_subfolders->isChecked());
        // Mirrored changes from the upload page emit nothing, so nothing is kept before a run.
        QCOMPARE(keep.count(), 0);
        // Chosen here: the upload page's own choice, kept at once.
        page->cmb_photo_size->setFocus();
        // Key_End selects the last entry, which is ORIGINAL. The change is written into the upload
        // page's own choices and emits choices_to_keep once.
        QTest::keyClick(page->cmb_photo_size, Qt::Key_End);
        QCOMPARE(upload->choices().photo_size, QStringLiteral("ORIGINAL"));
        QCOMPARE(keep.count(), 1);
        // The box was mirrored as checked, so this click clears it on both pages and brings the
        // keep count to two.
        page->chk_include_subfolders->click();
        QVERIFY(!upload->chk_include_subfolders->isChecked());
        QCOMPARE(keep.count(), 2);

        // The checkboxes are set programmatically here, and the empty spy shows that doing so
        // emits nothing.
        page->show_sign_in_settings(true, false);
        QVERIFY(page->chk_keep_signed_in->isChecked());
        QVERIFY(kept.isEmpty());
        // Each user click emits one signal carrying the new state. Keep-signed-in goes from true
        // to false, and start-at-login goes from false to true.
        page->chk_keep_signed_in->click();
        page->chk_start_at_login->click();
        QCOMPARE(kept.count(), 1);
        QCOMPARE(kept[0][0].toBool(), false);
        QCOMPARE(starts.count(), 1);
        QCOMPARE(starts[0][0].toBool(), true);
    }

    void reachableWithEmptyRecords()
    {
        MainWindow win(nullptr);
        // With every record an empty object and reachable set, the status turns green. Each tile
        // then shows its default for missing fields.
        win.update_system_overview(Config::object(), Config::object(), Config::object(), true);
        SystemPage* page = win.system_page();
        QCOMPARE(page->lbl_server_status_val->text(), QStringLiteral("เชื่อมต่อได้"));
        QVERIFY(page->lbl_server_status_val->styleSheet().contains(QStringLiteral("color: #22c55e")));
        // mid(1) skips the status tile. With no fields, projects read 0, storage reads UNLIMITED
        // because there is no storage_limit_mb, and face scans read 0 of 0. Expiry shows a dash
        // because there is no end_at.
        QCOMPARE(tiles(page).mid(1),
                 (QStringList{QStringLiteral("—"), QStringLiteral("ระดับ 1"), QStringLiteral("FREE"),
                              QStringLiteral("—"), QStringLiteral("0"), UNLIMITED, QStringLiteral("0 จาก 0")}));
    }

    void roleTable_data()
    {
        QTest::addColumn<QString>("me");
        QTest::addColumn<QString>("role");
        // Only the me record varies; the stats and subscription records stay empty objects.
        QTest::newRow("superadmin") << R"({"role": "superadmin"})" << QStringLiteral("ผู้ดูแลระบบสูงสุด");
        QTest::newRow("admin") << R"({"role": "admin"})" << QStringLiteral("ผู้ดูแลระบบ");
        // The role is matched without regard to case, so "ADMIN", "aDmIn" and "admin" all give the
        // same label, and "Customer" matches as well.
        QTest::newRow("admin in capitals") << R"({"role": "ADMIN"})" << QStringLiteral("ผู้ดูแลระบบ");
        QTest::newRow("admin mixed case") << R"({"role": "aDmIn"})" << QStringLiteral("ผู้ดูแลระบบ");
        QTest::newRow("customer") << R"({"role": "Customer"})" << QStringLiteral("ลูกค้า");
        QTest::newRow("user") << R"({"role": "user"})" << QStringLiteral("ผู้ใช้");
        // A role that is not in the table falls back to the level label. Here the level 3 gives
        // the level-3 text.
        QTest::newRow("other role with level") << R"({"role": "editor", "level": 3})" << QStringLiteral("ระดับ 3");
        QTest::newRow("empty role") << R"({"role": "", "level": 2})" << QStringLiteral("ระดับ 2");
        QTest::newRow("null role") << R"({"role": null, "level": 4})" << QStringLiteral("ระดับ 4");
        // A level that is present but null counts as 0, while a missing level defaults to 1.
        QTest::newRow("no role, null level") << R"({"level": null})" << QStringLiteral("ระดับ 0");
        QTest::newRow("no role, no level") << R"({})" << QStringLiteral("ระดับ 1");
        // A fractional level is truncated, not rounded: 3.7 shows as level 3.
        QTest::newRow("fractional level") << R"({"level": 3.7})" << QStringLiteral("ระดับ 3");
    }

    void roleTable()
    {
        QFETCH(QString, me);
        QFETCH(QString, role);
        MainWindow win(nullptr);
        win.update_system_overview(Config::object(), json(me), Config::object(), true);
        QCOMPARE(win.system_page()->lbl_account_role_val->text(), role);
    }

    void planTile_data()
    {
        QTest::addColumn<QString>("me");
        QTest::addColumn<QString>("plan");
        // A non-empty plan_name is shown as written, even when the level would choose another
        // plan.
        QTest::newRow("plan_name wins") << R"({"plan_name": "Gold Yearly", "level": 99})"
                                        << "Gold Yearly";
        // An empty or null plan_name counts as missing, so the plan comes from the level: 2 gives
        // STANDARD and 5 gives ULTRA.
        QTest::newRow("empty plan_name") << R"({"plan_name": "", "level": 2})"
                                         << "STANDARD";
        QTest::newRow("null plan_name") << R"({"plan_name": null, "level": 5})"
                                        << "ULTRA";
        QTest::newRow("level 4") << R"({"level": 4})"
                                 << "ULTRA-LITE";
        QTest::newRow("level 99") << R"({"level": 99})"
                                  << "ADMIN";
        // Any level without an entry, such as 12 or null, shows CLIENT.
        QTest::newRow("unknown level") << R"({"level": 12})"
                                       << "CLIENT";
        QTest::newRow("null level") << R"({"level": null})"
                                    << "CLIENT";
    }

    void planTile()
    {
        QFETCH(QString, me);
        QFETCH(QString, plan);
        MainWindow win(nullptr);
        win.update_system_overview(Config::object(), json(me), Config::object(), true);
        QCOMPARE(win.system_page()->lbl_plan_name_val->text(), plan);
    }

    void accountTiles_data()
    {
        QTest::addColumn<QString>("stats");
        QTest::addColumn<QString>("me");
        QTest::addColumn<QString>("sub");
        QTest::addColumn<QStringList>("expected"); // account, expiry, projects, storage, face scans
        // Storage shows what is left of the limit, in MB. Here 524288000 bytes is 500 MB, and 2048
        // − 500 = 1548.0. Expiry shows only the date part of end_at, without the time.
        QTest::newRow("ordinary account")
            << R"({"projectCount": 7, "totalBytes": 524288000})"
            << R"({"username": "nok", "level": 2, "storage_limit_mb": 2048, "ai_remaining": 5, "ai_limit": 100})"
            << R"({"subscription": {"end_at": "2026-03-31T23:59:59Z"}})"
            << strings("nok", "2026-03-31", "7", "1548.0 MB จาก 2048 MB", "5 จาก 100");
        // Here 4294967296 bytes is 4096 MB, which is more than the 2048 MB limit, so what is left
        // stops at 0.0 instead of going negative. A missing subscription shows a dash.
        QTest::newRow("used beyond the limit")
            << R"({"totalBytes": 4294967296})"
            << R"({"username": "nok", "storage_limit_mb": 2048})"
            << R"({})" << strings("nok", QStringLiteral("—"), "0", "0.0 MB จาก 2048 MB", "0 จาก 0");
        // Level 99 makes expiry and face scans UNLIMITED, but storage still follows
        // storage_limit_mb: 100 − 0 gives 100.0 MB.
        QTest::newRow("level 99 unlimited but storage by limit")
            << R"({"totalBytes": 0})"
            << R"({"username": "root", "level": 99, "storage_limit_mb": 100, "ai_remaining": 1, "ai_limit": 2})"
            << R"({"subscription": {"end_at": "2026-01-01"}})"
            << strings("root", UNLIMITED, "0", "100.0 MB จาก 100 MB", UNLIMITED);
        // Without storage_limit_mb, storage reads UNLIMITED. The superadmin role does not affect
        // these five tiles.
        QTest::newRow("superadmin role alone changes nothing here")
            << R"({})"
            << R"({"username": "sa", "role": "superadmin", "level": 5, "ai_remaining": 3, "ai_limit": 9})"
            << R"({})" << strings("sa", QStringLiteral("—"), "0", UNLIMITED, "3 จาก 9");
        // ai_unlimited overrides the remaining count, so face scans read UNLIMITED even though
        // ai_remaining is 3.
        QTest::newRow("unlimited face scans")
            << R"({})"
            << R"({"username": "x", "ai_unlimited": true, "ai_remaining": 3})"
            << R"({})" << strings("x", QStringLiteral("—"), "0", UNLIMITED, UNLIMITED);
        // A null projectCount shows 0, an empty username shows a dash, and a null subscription
        // gives no expiry.
        QTest::newRow("no subscription record inside")
            << R"({"projectCount": null})"
            << R"({"username": ""})"
            << R"({"subscription": null})"
            << strings(QStringLiteral("—"), QStringLiteral("—"), "0", UNLIMITED, "0 จาก 0");
        QTest::newRow("empty end_at") << R"({})"
                                      << R"({})"
                                      << R"({"subscription": {"end_at": ""}})"
                                      << strings(QStringLiteral("—"), QStringLiteral("—"), "0", UNLIMITED, "0 จาก 0");
        // An end_at shorter than a full date is shown whole.
        QTest::newRow("short end_at") << R"({})"
                                      << R"({})"
                                      << R"({"subscription": {"end_at": "2026"}})"
                                      << strings(QStringLiteral("—"), "2026", "0", UNLIMITED, "0 จาก 0");
        // Records that parse to null give the same result as empty objects.
        QTest::newRow("absent records") << "null"
                                        << "null"
                                        << "null"
                                        << strings(QStringLiteral("—"), QStringLiteral("—"), "0", UNLIMITED, "0 จาก 0");
        // Here 1105954078 bytes is 1054.72 MB, and 10240 − 1054.72 = 9185.28, which is shown with
        // one decimal as 9185.3. Face scans use a thousands separator: 872 of 1,000.
        QTest::newRow("the demo account: what is left of the whole")
            << R"({"projectCount": 3, "totalBytes": 1105954078})"
            << R"({"username": "demo", "level": 2, "storage_limit_mb": 10240, "ai_remaining": 872, "ai_limit": 1000})"
            << R"({})" << strings("demo", QStringLiteral("—"), "3", "9185.3 MB จาก 10240 MB", "872 จาก 1,000");
        // A null totalBytes counts as 0 used, so all 10 MB are left. Null ai fields give 0 of 0.
        QTest::newRow("nulls count as 0")
            << R"({"totalBytes": null})"
            << R"({"storage_limit_mb": 10, "ai_remaining": null, "ai_limit": null})"
            << R"({})" << strings(QStringLiteral("—"), QStringLiteral("—"), "0", "10.0 MB จาก 10 MB", "0 จาก 0");
    }

    void accountTiles()
    {
        QFETCH(QString, stats);
        QFETCH(QString, me);
        QFETCH(QString, sub);
        QFETCH(QStringList, expected);
        MainWindow win(nullptr);
        win.update_system_overview(json(stats), json(me), json(sub), true);
        SystemPage* page = win.system_page();
        QCOMPARE((QStringList{page->lbl_account_name_val->text(), page->lbl_expire_at_val->text(),
                              page->lbl_project_count_val->text(), page->lbl_storage_val->text(),
                              page->lbl_ai_scan_val->text()}),
                 expected);
    }

    void offlineDisplay()
    {
        MainWindow win(nullptr);
        // A reachable update comes first, so the offline call that follows has known figures to
        // replace.
        win.update_system_overview(json(QStringLiteral(R"({"projectCount": 4})")),
                                   json(QStringLiteral(R"({"level": 3})")), Config::object(), true);
        // What the controller shows after a failed refresh.
        win.update_system_overview(Config::object(), json(QStringLiteral(R"({"username": "nok", "level": 3})")),
                                   Config::object(), false);
        // With reachable false, name, role and plan still come from the account record (level 3
        // gives PRO). Expiry, projects, storage and face scans read UNKNOWN, and the earlier
        // projectCount of 4 is not kept.
        QCOMPARE(tiles(win.system_page()), (QStringList{UNREACHABLE, QStringLiteral("nok"), QStringLiteral("ระดับ 3"),
                                                        QStringLiteral("PRO"), UNKNOWN, UNKNOWN, UNKNOWN, UNKNOWN}));
        // From level 99 on, what the level alone decides is still known.
        win.update_system_overview(Config::object(), json(QStringLiteral(R"({"username": "nok", "level": 99})")),
                                   Config::object(), false);
        // mid(4) starts at expiry. Level 99 still makes expiry and face scans UNLIMITED offline,
        // while projects and storage stay UNKNOWN.
        QCOMPARE(tiles(win.system_page()).mid(4), (QStringList{UNLIMITED, UNKNOWN, UNKNOWN, UNLIMITED}));
        // In English the unknown figure reads so too.
        LanguageManager::set_language(QStringLiteral("en"));
        win.update_system_overview(Config::object(), json(QStringLiteral(R"({"username": "nok", "level": 3})")),
                                   Config::object(), false);
        QCOMPARE(win.system_page()->lbl_storage_val->text(), QStringLiteral("Unknown"));
    }

    void wrongKindStopsWhereUsed_data()
    {
        QTest::addColumn<QString>("stats");
        QTest::addColumn<QString>("me");
        QTest::addColumn<QString>("sub");
        QTest::addColumn<int>("filled"); // tiles that show the new values
        // An account record that is a list stops the update at the name tile. Only the status
        // tile, index 0, shows new values, so filled is 1.
        QTest::newRow("account record is a list") << R"({})"
                                                  << R"([])"
                                                  << R"({})" << 1;
        // A numeric role is accepted as far as the name tile and stops at the role tile, so
        // indices 0 and 1 are updated.
        QTest::newRow("role is a number") << R"({})"
                                          << R"({"username": "n", "role": 5})"
                                          << R"({})" << 2;
        // A subscription given as text stops at the expiry tile, index 4.
        QTest::newRow("subscription is text") << R"({})"
                                              << R"({"username": "n"})"
                                              << R"({"subscription": "x"})" << 4;
        // A projectCount given as text is rejected, not converted, so the update stops at index 5.
        QTest::newRow("projectCount is text") << R"({"projectCount": "7"})"
                                              << R"({"username": "n"})"
                                              << R"({})" << 5;
        QTest::newRow("totalBytes is text") << R"({"totalBytes": "1"})"
                                            << R"({"username": "n"})"
                                            << R"({})" << 6;
        // A text ai_limit stops at the last tile, so every tile except face scans already shows
        // new values.
        QTest::newRow("ai_limit is text") << R"({})"
                                          << R"({"username": "n", "ai_limit": "9"})"
                                          << R"({})" << 7;
    }

    void wrongKindStopsWhereUsed()
    {
        QFETCH(QString, stats);
        QFETCH(QString, me);
        QFETCH(QString, sub);
        QFETCH(int, filled);
        MainWindow win(nullptr);
        // Old values differ from what the new records give in every tile.
        win.update_system_overview(
            json(QStringLiteral(R"({"projectCount": 9, "totalBytes": 0})")),
            json(QStringLiteral(R"({"username": "old", "level": 2, "plan_name": "P", "storage_limit_mb": 5,
                                    "ai_remaining": 1, "ai_limit": 2})")),
            json(QStringLiteral(R"({"subscription": {"end_at": "2030-01-01"}})")), false);
        // The earlier offline update with different figures makes every tile change if it is
        // rewritten, so an unchanged tile proves that it was not reached.
        const QStringList before = tiles(win.system_page());
        // The exception must leave the update; the page keeps whatever was written before the
        // failure.
        QVERIFY_EXCEPTION_THROWN(win.update_system_overview(json(stats), json(me), json(sub), true),
                                 ui_main::RecordError);
        const QStringList after = tiles(win.system_page());
        // The status tile is written first, so it shows reachable in every row.
        QCOMPARE(after[0], QStringLiteral("เชื่อมต่อได้"));
        // Tiles are written in index order. A tile must differ from its old value exactly when its
        // index is below filled, and must be unchanged from the failing tile on.
        for (int i = 1; i < 8; ++i)
            QCOMPARE(after[i] != before[i], i < filled);
    }

    // The page has to stay usable when the level is no number at all, even in
    // the offline display that the controller shows after the failure.
    void levelThatIsNoNumber_data()
    {
        QTest::addColumn<QString>("me");
        QTest::addColumn<QStringList>("expected"); // role, plan, expiry, face scans
        // A text level does not throw. A role from the table still gives its label, and the plan
        // falls back to CLIENT.
        QTest::newRow("text, role in the table")
            << R"({"username": "n", "level": "gold", "role": "admin", "ai_remaining": 2, "ai_limit": 5})"
            << strings(QStringLiteral("ผู้ดูแลระบบ"), "CLIENT", "2030-01-01", UNKNOWN);
        // The text "99" is not treated as level 99: the role shows a dash, the plan is CLIENT and
        // the expiry stays dated.
        QTest::newRow("text, other role") << R"({"username": "n", "level": "99", "role": "editor"})"
                                          << strings(QStringLiteral("—"), "CLIENT", "2030-01-01", UNKNOWN);
        // A boolean level still lets a plan_name through unchanged.
        QTest::newRow("flag, plan_name") << R"({"username": "n", "level": true, "plan_name": "Team"})"
                                         << strings(QStringLiteral("—"), "Team", "2030-01-01", UNKNOWN);
        // A list level with ai_unlimited still shows UNLIMITED for face scans offline. Without the
        // flag, face scans read UNKNOWN.
        QTest::newRow("list, unlimited scans") << R"({"username": "n", "level": [1], "ai_unlimited": true})"
                                               << strings(QStringLiteral("—"), "CLIENT", "2030-01-01", UNLIMITED);
    }

    void levelThatIsNoNumber()
    {
        QFETCH(QString, me);
        QFETCH(QStringList, expected);
        MainWindow win(nullptr);
        const Config sub = json(QStringLiteral(R"({"subscription": {"end_at": "2030-01-01"}})"));
        // The update runs offline, so face scans are UNKNOWN unless ai_unlimited is set. Even so,
        // the subscription's expiry date is shown.
        win.update_system_overview(Config::object(), json(me), sub, false);
        SystemPage* page = win.system_page();
        QCOMPARE(page->lbl_account_name_val->text(), QStringLiteral("n"));
        QCOMPARE((QStringList{page->lbl_account_role_val->text(), page->lbl_plan_name_val->text(),
                              page->lbl_expire_at_val->text(), page->lbl_ai_scan_val->text()}),
                 expected);
    }

    void drivePage_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("sub");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("steps");
        // Each row sets a language and gives the expected subtitle, button text and three step
        // labels.
        QTest::newRow("th") << "th"
                            << QStringLiteral("เชื่อมต่อ Google Drive บนหน้าเว็บครั้งเดียว แล้วกลับมาซิงก์งานจากตัวอัปโหลดได้ทันที")
                            << QStringLiteral("เปิดหน้าซิงก์ Google Drive")
                            << QStringList{QStringLiteral("1. ล็อกอิน Google Drive บนหน้าเว็บหลัก"),
                                           QStringLiteral("2. ตรวจสอบว่าโฟลเดอร์ปลายทางถูกต้อง"),
                                           QStringLiteral("3. กลับมาหน้านี้แล้วกดซิงก์จากระบบเว็บ")};
        QTest::newRow("en") << "en"
                            << "Connect Google Drive once on the web site, then come back and sync work from the "
                               "uploader right away"
                            << "Open the Google Drive Sync Page"
                            << texts({"1. Sign in to Google Drive on the main web site",
                                      "2. Check that the destination folder is right",
                                      "3. Come back to this page and start the sync from the web system"});
    }

    void drivePage()
    {
        QFETCH(QString, lang);
        QFETCH(QStringList, steps);
        // The language is set before the window is built, so the page is created with these texts
        // from the start.
        LanguageManager::set_language(lang);
        MainWindow win(nullptr);
        DriveSyncPage* page = win.drive_sync_page();
        // QTEST fetches the row's "sub" and "button" columns by name and compares them with the
        // label texts.
        QTEST(page->lbl_drive_sub->text(), "sub");
        QTEST(page->btn_open_drive_sync->text(), "button");
        for (const QString& step : steps) {
            bool found = false;
            // The step labels are not reached through named members, so every QLabel below the
            // page is searched for an exact text match.
            for (QLabel* label : page->findChildren<QLabel*>())
                found = found || label->text() == step;
            QVERIFY2(found, qPrintable(step));
        }
    }
};

// The suite is run through this function and not through a main of its own, so one program can run
// this class together with others.
int run_system_page_tests(int argc, char** argv)
{
    TestSystemPage tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_system_page.moc"
