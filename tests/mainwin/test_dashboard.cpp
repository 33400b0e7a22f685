/*
 * Checks the main window's dashboard with Qt Test cases, run through run_dashboard_tests. Each
 * case builds a MainWindow, with a FakeController or with none. It feeds update_dashboard_stats a
 * stats record and an account record parsed from JSON text, then reads the three stat cards'
 * labels and bar widths and the name and avatar labels. Data rows pair an input record with the
 * exact texts and usage percentage expected, covering English and Thai, thousands separators, byte
 * units, unlimited flags, administrator rules, plan names and records of the wrong kind.
 */
#include "fake_controller.h"

#include "text/i18n.h"
#include "ui/account_rules.h"
#include "ui/dashboard_page.h"
#include "ui/main_window.h"
#include "ui/system_page.h"

#include <QLabel>
#include <QtTest>

using namespace kestrova;
using kestrova::test::FakeController;

namespace {

// Bridges the rows, which keep their records as QString, to Config::parse, which takes a
// std::string.
Config json(const QString& text)
{
    return Config::parse(text.toStdString());
}

// The card's label reads the percentage and its fill covers that share of the
// track, all of it from 100 % on.
void check_usage(StatCard* card, int percent)
{
    QCOMPARE(card->usage_percent->text(), QStringLiteral("%1%").arg(percent));
    // Integer arithmetic: a 301-pixel track at 30 % gives a fill of 301 * 30 / 100 = 90, and 150 %
    // is capped at 100 so the fill equals the track.
    QCOMPARE(card->bar_fill->width(), card->bar_track->width() * qMin(percent, 100) / 100);
    // The fill is as tall as the track, so only its width carries the share.
    QCOMPARE(card->bar_fill->height(), card->bar_track->height());
}

} // namespace

// Each private slot is a Qt Test case, and a slot ending in _data feeds rows to the case of the
// same name.
class TestDashboard : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init before every case and every data row, so each starts in English even
    // after a row that switched to Thai.
    void init() { LanguageManager::set_language(QStringLiteral("en")); }

    // Before any figures arrive, the window takes the user name and avatar initial from the
    // controller. Each card shows a dash, an empty subtitle and caption, a 0 % reading and an
    // empty fill.
    void initialCards()
    {
        FakeController ctrl;
        MainWindow win(&ctrl);
        DashboardPage* dash = win.dashboard_page();
        QCOMPARE(dash->lbl_user_name->text(), QStringLiteral("somchai"));
        // The avatar shows the name's first letter, upper-cased.
        QCOMPARE(dash->lbl_avatar_dash->text(), QStringLiteral("S"));
        // Nothing is known before the first figures arrive, and nothing is claimed.
        QCOMPARE(dash->lbl_user_level->text(), QStringLiteral("—"));
        // Pairs each card with its expected English title so that one loop checks all three cards
        // the same way.
        const struct
        {
            StatCard* card;
            const char* title;
        } cards[] = {
            {dash->card_ai, "AI PROCESSING"}, {dash->card_storage, "STORAGE SPACE"}, {dash->card_plan, "MEMBERSHIP"}};
        for (const auto& c : cards) {
            QCOMPARE(c.card->title_lbl->text(), QString::fromUtf8(c.title));
            QCOMPARE(c.card->val_lbl->text(), QStringLiteral("—"));
            QCOMPARE(c.card->sub_lbl->text(), QString());
            QCOMPARE(c.card->bar_fill->width(), 0);
            // Cards keep at least 172 pixels of height even while empty.
            QVERIFY(c.card->minimumHeight() >= 172);
            // The caption and percentage labels are also found by object name, so the labels
            // behind usage_caption and usage_percent must carry those names.
            QCOMPARE(c.card->findChild<QLabel*>(QStringLiteral("usage_caption"))->text(), QString());
            QCOMPARE(c.card->findChild<QLabel*>(QStringLiteral("usage_percent"))->text(), QStringLiteral("0%"));
            // A plan is no quota: only the two quota cards show usage.
            QCOMPARE(c.card->bar_track->isVisibleTo(dash), c.card != dash->card_plan);
            QCOMPARE(c.card->usage_percent->isVisibleTo(dash), c.card != dash->card_plan);
        }
    }

    // Rows for the name shown in the top bar and on the dashboard. A non-empty display_name wins,
    // then username, then the controller's name, and "user" when all three are empty. The initial
    // is the chosen name's first character upper-cased, which for the Thai name is "ส".
    void identity_data()
    {
        QTest::addColumn<QString>("me");
        QTest::addColumn<QString>("controllerName");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::newRow("display name") << R"({"display_name": "Nok Tee", "username": "nok"})"
                                      << "somchai"
                                      << "Nok Tee"
                                      << "N";
        QTest::newRow("empty display name") << R"({"display_name": "", "username": "alice"})"
                                            << "somchai"
                                            << "alice"
                                            << "A";
        QTest::newRow("null display name") << R"({"display_name": null, "username": "bob"})"
                                           << "somchai"
                                           << "bob"
                                           << "B";
        QTest::newRow("neither") << R"({})"
                                 << "somchai"
                                 << "somchai"
                                 << "S";
        QTest::newRow("absent record") << "null"
                                       << "somchai"
                                       << "somchai"
                                       << "S";
        QTest::newRow("no name anywhere") << R"({"username": ""})"
                                          << ""
                                          << "user"
                                          << "U";
        QTest::newRow("thai name") << R"({"display_name": "สมชาย"})"
                                   << "x" << QStringLiteral("สมชาย") << QStringLiteral("ส");
    }

    // The stats record is an empty Config and only the account record varies. The top-bar labels
    // and the dashboard labels must agree.
    void identity()
    {
        QFETCH(QString, me);
        QFETCH(QString, controllerName);
        QFETCH(QString, name);
        QFETCH(QString, initial);
        FakeController ctrl;
        // The name the window falls back on when the account record has none.
        ctrl.name = controllerName;
        MainWindow win(&ctrl);
        win.update_dashboard_stats(Config(), json(me));
        QCOMPARE(win.lbl_user_top->text(), name);
        QCOMPARE(win.dashboard_page()->lbl_user_name->text(), name);
        QCOMPARE(win.lbl_avatar_top->text(), initial);
        QCOMPARE(win.dashboard_page()->lbl_avatar_dash->text(), initial);
    }

    // The face scans read "{used} of {limit}", what is left below, and the
    // share used; in the service's account record ai_remaining is the limit
    // less what was used, so the card never pairs the used with the remaining.
    void faceScanCard_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("me");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("percent");
        // The share is used * 100 / limit, cut down to a whole number: 128 of 1000 gives 12.8 and
        // reads 12, and 12345 of 20000 gives 61.7 and reads 61.
        QTest::newRow("the demo account") << "en"
                                          << R"({"ai_used": 128, "ai_remaining": 872, "ai_limit": 1000})"
                                          << "128"
                                          << "of 1,000"
                                          << "872 left" << 12;
        // Thai keeps the same digits and grouping; only the words around them change.
        QTest::newRow("the demo account, thai")
            << "th"
            << R"({"ai_used": 128, "ai_remaining": 872, "ai_limit": 1000})"
            << "128" << QStringLiteral("จาก 1,000") << QStringLiteral("คงเหลือ 872") << 12;
        QTest::newRow("30 percent") << "en"
                                    << R"({"ai_used": 12, "ai_remaining": 28, "ai_limit": 40})"
                                    << "12"
                                    << "of 40"
                                    << "28 left" << 30;
        QTest::newRow("thousands") << "en"
                                   << R"({"ai_used": 12345, "ai_remaining": 7655, "ai_limit": 20000})"
                                   << "12,345"
                                   << "of 20,000"
                                   << "7,655 left" << 61;
        // With no limit the share is 0, not a division by zero, and missing figures read as 0.
        QTest::newRow("nothing known") << "en"
                                       << R"({})"
                                       << "0"
                                       << "of 0"
                                       << "0 left" << 0;
        // A null ai_remaining or ai_limit counts as 0, so 3 used against a limit of 0 still reads
        // 0 %.
        QTest::newRow("nulls count as 0") << "en"
                                          << R"({"ai_used": 3, "ai_remaining": null, "ai_limit": null})"
                                          << "3"
                                          << "of 0"
                                          << "0 left" << 0;
        // The caption clamps a negative remaining to 0. The share, 45 of 40, still reads 112 % and
        // is capped only in the bar.
        QTest::newRow("negative remaining shows 0") << "en"
                                                    << R"({"ai_used": 45, "ai_remaining": -5, "ai_limit": 40})"
                                                    << "45"
                                                    << "of 40"
                                                    << "0 left" << 112;
        // 80 of 40 is 200 %, yet check_usage expects a fill no wider than the track.
        QTest::newRow("over the limit fills the track") << "en"
                                                        << R"({"ai_used": 80, "ai_remaining": 0, "ai_limit": 40})"
                                                        << "80"
                                                        << "of 40"
                                                        << "0 left" << 200;
        // A fractional remaining is cut down, 2.9 to 2, and 1 of 3 gives 33 %.
        QTest::newRow("fractional remaining") << "en"
                                              << R"({"ai_used": 1, "ai_remaining": 2.9, "ai_limit": 3})"
                                              << "1"
                                              << "of 3"
                                              << "2 left" << 33;
        // A true ai_unlimited replaces the "of" figure with "no limit", empties the caption and
        // reads 0 %, even with a limit present. A value of 1 counts as true, and false leaves the
        // normal reading of 2 of 4 at 50 %.
        QTest::newRow("unlimited flag")
            << "en"
            << R"({"ai_used": 12, "ai_remaining": 28, "ai_limit": 40, "ai_unlimited": true})"
            << "12"
            << "no limit"
            << "" << 0;
        QTest::newRow("flag sent as 1") << "en"
                                        << R"({"ai_used": 2, "ai_limit": 4, "ai_unlimited": 1})"
                                        << "2"
                                        << "no limit"
                                        << "" << 0;
        QTest::newRow("flag false") << "en"
                                    << R"({"ai_used": 2, "ai_remaining": 2, "ai_limit": 4, "ai_unlimited": false})"
                                    << "2"
                                    << "of 4"
                                    << "2 left" << 50;
    }

    // Sets the row's language before the window is built and filled. The window has no controller,
    // and the stats object is empty.
    void faceScanCard()
    {
        QFETCH(QString, lang);
        QFETCH(QString, me);
        QFETCH(QString, value);
        QFETCH(QString, suffix);
        QFETCH(QString, caption);
        QFETCH(int, percent);
        LanguageManager::set_language(lang);
        MainWindow win(nullptr);
        win.update_dashboard_stats(Config::object(), json(me));
        StatCard* card = win.dashboard_page()->card_ai;
        QCOMPARE(card->val_lbl->text(), value);
        QCOMPARE(card->sub_lbl->text(), suffix);
        QCOMPARE(card->usage_caption->text(), caption);
        check_usage(card, percent);
    }

    // Storage reads "{used} of {limit}" (totalBytes of storage_limit_mb):
    // the second figure stays put as photos go up.
    void storageCard_data()
    {
        QTest::addColumn<QString>("stats");
        QTest::addColumn<QString>("me");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("percent");
        // 1610612736 bytes is 1.5 × 1024³ and 10240 MB is 10 GiB. The card therefore shows 1.50 GB
        // of 10.00 GB, 8.50 GB left and 15 %.
        QTest::newRow("1.5 of 10 GB") << R"({"totalBytes": 1610612736})"
                                      << R"({"storage_limit_mb": 10240})"
                                      << "1.50 GB"
                                      << "of 10.00 GB"
                                      << "8.50 GB left" << 15;
        // Doubling the bytes to 3 GiB doubles the share to 30 %, while the limit text stays the
        // same.
        QTest::newRow("more photos, same total") << R"({"totalBytes": 3221225472})"
                                                 << R"({"storage_limit_mb": 10240})"
                                                 << "3.00 GB"
                                                 << "of 10.00 GB"
                                                 << "7.00 GB left" << 30;
        // An absent, zero or null storage_limit_mb all mean no limit: the caption empties and the
        // share reads 0 %.
        QTest::newRow("no limit") << R"({"totalBytes": 2048})"
                                  << R"({})"
                                  << "2.0 KB"
                                  << "no limit"
                                  << "" << 0;
        QTest::newRow("zero limit") << R"({"totalBytes": 2048})"
                                    << R"({"storage_limit_mb": 0})"
                                    << "2.0 KB"
                                    << "no limit"
                                    << "" << 0;
        QTest::newRow("null limit") << R"({"totalBytes": 10})"
                                    << R"({"storage_limit_mb": null})"
                                    << "10 B"
                                    << "no limit"
                                    << "" << 0;
        // 3 MiB against a 2 MB limit is 150 %, and what is left clamps to "0 B".
        QTest::newRow("over the limit") << R"({"totalBytes": 3145728})"
                                        << R"({"storage_limit_mb": 2})"
                                        << "3.0 MB"
                                        << "of 2.0 MB"
                                        << "0 B left" << 150;
        // A stats record without totalBytes counts as 0 B, leaving the whole 1.0 MB.
        QTest::newRow("empty stats") << R"({})"
                                     << R"({"storage_limit_mb": 1})"
                                     << "0 B"
                                     << "of 1.0 MB"
                                     << "1.0 MB left" << 0;
        // The face-scan unlimited flag leaves storage alone: 512 KiB of 1 MB still reads 50 %.
        QTest::newRow("unlimited face scans leave storage") << R"({"totalBytes": 524288})"
                                                            << R"({"storage_limit_mb": 1, "ai_unlimited": true})"
                                                            << "512.0 KB"
                                                            << "of 1.0 MB"
                                                            << "512.0 KB left" << 50;
    }

    // Both records come from the row; only the storage card is checked.
    void storageCard()
    {
        QFETCH(QString, stats);
        QFETCH(QString, me);
        QFETCH(QString, value);
        QFETCH(QString, suffix);
        QFETCH(QString, caption);
        QFETCH(int, percent);
        MainWindow win(nullptr);
        win.update_dashboard_stats(json(stats), json(me));
        StatCard* card = win.dashboard_page()->card_storage;
        QCOMPARE(card->val_lbl->text(), value);
        QCOMPARE(card->sub_lbl->text(), suffix);
        QCOMPARE(card->usage_caption->text(), caption);
        check_usage(card, percent);
    }

    // Sets the bars to 30 % (12 of 40 scans) and 150 % (3 MiB of 2 MB), then shows the window at
    // three sizes. At each size the fills must match the current track widths, so a fill has to
    // follow layout changes after the update.
    void fillsFollowTheWindowWidth()
    {
        MainWindow win(nullptr);
        win.update_dashboard_stats(json(QStringLiteral(R"({"totalBytes": 3145728})")),
                                   json(QStringLiteral(R"({"ai_used": 12, "ai_limit": 40, "storage_limit_mb": 2})")));
        DashboardPage* dash = win.dashboard_page();
        QList<int> tracks;
        for (const QSize size : {QSize(1280, 850), QSize(1020, 700), QSize(1600, 900)}) {
            win.resize(size);
            win.show();
            QVERIFY(QTest::qWaitForWindowExposed(&win));
            // Lets the pending layout and resize events run so the track widths are final before
            // they are read.
            QCoreApplication::processEvents();
            // 30 % covers 30 % of the track; 150 % all of it, never more.
            QCOMPARE(dash->card_ai->usage_percent->text(), QStringLiteral("30%"));
            const int track = dash->card_ai->bar_track->width();
            QCOMPARE(dash->card_ai->bar_fill->width(), track * 30 / 100);
            QCOMPARE(dash->card_storage->usage_percent->text(), QStringLiteral("150%"));
            QCOMPARE(dash->card_storage->bar_fill->width(), dash->card_storage->bar_track->width());
            tracks << track;
        }
        // Tracks must grow with the window: 1020 wide is narrower than 1280, and 1600 is wider. On
        // failure the message prints the first width.
        QVERIFY2(tracks[0] > tracks[1] && tracks[2] > tracks[0], qPrintable(QString::number(tracks[0])));
    }

    // Rows for the byte text. Below 1024 the value is shown as received with "B". Above that, KB
    // and MB get one decimal and GB two. No unit exists above GB, so 5 TiB reads "5120.00 GB".
    void sizeFormat_data()
    {
        QTest::addColumn<QString>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << "0"
                              << "0 B";
        QTest::newRow("one below 1024") << "1023"
                                        << "1023 B";
        QTest::newRow("as received") << "512.5"
                                     << "512.5 B";
        QTest::newRow("1024") << "1024"
                              << "1.0 KB";
        // 1048575 bytes is 1023.999 KB, which rounds to "1024.0 KB" while still below the MB
        // threshold.
        QTest::newRow("one below 1 MiB") << "1048575"
                                         << "1024.0 KB";
        QTest::newRow("1 MiB") << "1048576"
                               << "1.0 MB";
        QTest::newRow("one below 1 GiB") << "1073741823"
                                         << "1024.0 MB";
        QTest::newRow("1 GiB") << "1073741824"
                               << "1.00 GB";
        QTest::newRow("5 TiB in gigabytes") << "5497558138880"
                                            << "5120.00 GB";
    }

    void sizeFormat()
    {
        QFETCH(QString, bytes);
        QFETCH(QString, text);
        MainWindow win(nullptr);
        // The byte count is spliced into the JSON as raw text, so "512.5" arrives as a number with
        // a fraction.
        win.update_dashboard_stats(json(QStringLiteral("{\"totalBytes\": %1}").arg(bytes)), Config::object());
        QCOMPARE(win.dashboard_page()->card_storage->val_lbl->text(), text);
    }

    // An account counts as administrator at level 99 or above, or with the role exactly
    // "superadmin". Case matters, and "admin" is not enough; level 0 and a null level are not
    // administrators either.
    void administratorRule_data()
    {
        QTest::addColumn<QString>("me");
        QTest::addColumn<bool>("admin");
        const QString limits =
            QStringLiteral(R"("ai_used": 10, "ai_remaining": 30, "ai_limit": 40, "storage_limit_mb": 1)");
        QTest::newRow("level 99") << QStringLiteral(R"({"level": 99, %1})").arg(limits) << true;
        QTest::newRow("level above 99") << QStringLiteral(R"({"level": 150, %1})").arg(limits) << true;
        QTest::newRow("level 98") << QStringLiteral(R"({"level": 98, %1})").arg(limits) << false;
        QTest::newRow("superadmin") << QStringLiteral(R"({"level": 5, "role": "superadmin", %1})").arg(limits) << true;
        QTest::newRow("superadmin with a capital")
            << QStringLiteral(R"({"level": 5, "role": "Superadmin", %1})").arg(limits) << false;
        QTest::newRow("admin role is not enough")
            << QStringLiteral(R"({"level": 5, "role": "admin", %1})").arg(limits) << false;
        QTest::newRow("level 0 counts as 1") << QStringLiteral(R"({"level": 0, %1})").arg(limits) << false;
        QTest::newRow("null level") << QStringLiteral(R"({"level": null, %1})").arg(limits) << false;
    }

    // A non-administrator sees 10 of 40 scans as 25 % and 524288 bytes, 512 KiB, of 1 MB as 50 %.
    // An administrator gets "no limit" and 0 % on both cards.
    void administratorRule()
    {
        QFETCH(QString, me);
        QFETCH(bool, admin);
        MainWindow win(nullptr);
        win.update_dashboard_stats(json(QStringLiteral(R"({"totalBytes": 524288})")), json(me));
        DashboardPage* dash = win.dashboard_page();
        QCOMPARE(dash->card_ai->sub_lbl->text(), admin ? QStringLiteral("no limit") : QStringLiteral("of 40"));
        check_usage(dash->card_ai, admin ? 0 : 25);
        QCOMPARE(dash->card_storage->sub_lbl->text(), admin ? QStringLiteral("no limit") : QStringLiteral("of 1.0 MB"));
        check_usage(dash->card_storage, admin ? 0 : 50);
    }

    // Plan names by level: absent and 1 give FREE; 2 to 5 and 99 have their own names; any other
    // value, such as 0, null, 7 or 2.5, gives CLIENT. A level of 2.0 counts as 2.
    void planCard_data()
    {
        QTest::addColumn<QString>("me");
        QTest::addColumn<QString>("plan");
        QTest::newRow("no level") << R"({})"
                                  << "FREE";
        QTest::newRow("1") << R"({"level": 1})"
                           << "FREE";
        QTest::newRow("2") << R"({"level": 2})"
                           << "STANDARD";
        QTest::newRow("3") << R"({"level": 3})"
                           << "PRO";
        QTest::newRow("4") << R"({"level": 4})"
                           << "ULTRA-LITE";
        QTest::newRow("5") << R"({"level": 5})"
                           << "ULTRA";
        QTest::newRow("99") << R"({"level": 99})"
                            << "ADMIN";
        QTest::newRow("7") << R"({"level": 7})"
                           << "CLIENT";
        QTest::newRow("0") << R"({"level": 0})"
                           << "CLIENT";
        QTest::newRow("null") << R"({"level": null})"
                              << "CLIENT";
        QTest::newRow("2.0") << R"({"level": 2.0})"
                             << "STANDARD";
        QTest::newRow("2.5") << R"({"level": 2.5})"
                             << "CLIENT";
        // The plan the service names, as on the system page; the level's name only without one.
        QTest::newRow("plan_name first") << R"({"level": 2, "plan_name": "Pro"})"
                                         << "Pro";
        QTest::newRow("empty plan_name") << R"({"level": 2, "plan_name": ""})"
                                         << "STANDARD";
        QTest::newRow("null plan_name") << R"({"level": 3, "plan_name": null})"
                                        << "PRO";
    }

    // The plan text is checked on the card and on the level label under the user name. It is
    // checked again on the system page after update_system_overview gets the same account record.
    // The card's subtitle stays empty.
    void planCard()
    {
        QFETCH(QString, me);
        QFETCH(QString, plan);
        MainWindow win(nullptr);
        win.update_dashboard_stats(Config::object(), json(me));
        DashboardPage* dash = win.dashboard_page();
        QCOMPARE(dash->card_plan->val_lbl->text(), plan);
        QCOMPARE(dash->lbl_user_level->text(), plan);
        QCOMPARE(dash->card_plan->sub_lbl->text(), QString());
        // One plan name everywhere: the system page names the same plan.
        win.update_system_overview(Config::object(), json(me), Config::object(), true);
        QCOMPARE(win.system_page()->lbl_plan_name_val->text(), plan);
    }

    // A second update with empty records must keep nothing from the first. The administrator's "no
    // limit" gives way to "of 0", storage to "0 B" with no limit and an empty caption, and the
    // plan to FREE.
    void updatesReplaceEverything()
    {
        MainWindow win(nullptr);
        win.update_dashboard_stats(json(QStringLiteral(R"({"totalBytes": 1073741824})")),
                                   json(QStringLiteral(R"({"level": 99, "ai_used": 4})")));
        win.update_dashboard_stats(Config::object(), Config::object());
        DashboardPage* dash = win.dashboard_page();
        QCOMPARE(dash->card_ai->val_lbl->text(), QStringLiteral("0"));
        QCOMPARE(dash->card_ai->sub_lbl->text(), QStringLiteral("of 0"));
        QCOMPARE(dash->card_storage->val_lbl->text(), QStringLiteral("0 B"));
        QCOMPARE(dash->card_storage->sub_lbl->text(), QStringLiteral("no limit"));
        QCOMPARE(dash->card_storage->usage_caption->text(), QString());
        QCOMPARE(dash->card_plan->val_lbl->text(), QStringLiteral("FREE"));
    }

    // A member of the wrong kind stops the update where it is used: what came
    // before shows the new values, what comes after keeps the old ones.
    void wrongKindStopsWhereUsed_data()
    {
        // The rows show the order of the update: the name first, then the level, then ai_used and
        // the face-scan value, then ai_limit, then the stats record with totalBytes and
        // storage_limit_mb before the storage value, and the plan last.
        QTest::addColumn<QString>("stats");
        QTest::addColumn<QString>("me");
        QTest::addColumn<QString>("aiValue");
        QTest::addColumn<QString>("storageValue");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QString>("name");
        // Old values: ai "7", storage "1.0 KB", plan "PRO", name "old". Without a
        // name in the record and without a controller the name is "user".
        QTest::newRow("account record is a list") << R"({})"
                                                  << R"([1, 2])"
                                                  << "7"
                                                  << "1.0 KB"
                                                  << "PRO"
                                                  << "old";
        // A text level stops the update after the name, before any card changes.
        QTest::newRow("level is text") << R"({})"
                                       << R"({"username": "new", "level": "abc"})"
                                       << "7"
                                       << "1.0 KB"
                                       << "PRO"
                                       << "new";
        // A text ai_used throws here, and so does a null one, whereas a null ai_limit counts as 0.
        QTest::newRow("ai_used is text") << R"({})"
                                         << R"({"username": "new", "ai_used": "12"})"
                                         << "7"
                                         << "1.0 KB"
                                         << "PRO"
                                         << "new";
        QTest::newRow("ai_used is null") << R"({})"
                                         << R"({"username": "new", "ai_used": null})"
                                         << "7"
                                         << "1.0 KB"
                                         << "PRO"
                                         << "new";
        // The face-scan value is already written when the text ai_limit throws, so it reads 3
        // while storage keeps its old value. The name reads "user" because the record has none and
        // there is no controller.
        QTest::newRow("ai_limit is text") << R"({})"
                                          << R"({"ai_used": 3, "ai_limit": "40"})"
                                          << "3"
                                          << "1.0 KB"
                                          << "PRO"
                                          << "user";
        QTest::newRow("stats record is text") << R"("x")"
                                              << R"({"ai_used": 3})"
                                              << "3"
                                              << "1.0 KB"
                                              << "PRO"
                                              << "user";
        QTest::newRow("totalBytes is text") << R"({"totalBytes": "5"})"
                                            << R"({"ai_used": 3})"
                                            << "3"
                                            << "1.0 KB"
                                            << "PRO"
                                            << "user";
        // A valid totalBytes of 5 still leaves the old "1.0 KB", because the limit is read before
        // the storage value is written.
        QTest::newRow("limit is text") << R"({"totalBytes": 5})"
                                       << R"({"ai_used": 3, "storage_limit_mb": "1"})"
                                       << "3"
                                       << "1.0 KB"
                                       << "PRO"
                                       << "user";
    }

    // Fills the window with old values, expects the second update to throw RecordError, then
    // checks which labels took the new record.
    void wrongKindStopsWhereUsed()
    {
        QFETCH(QString, stats);
        QFETCH(QString, me);
        QFETCH(QString, aiValue);
        QFETCH(QString, storageValue);
        QFETCH(QString, plan);
        QFETCH(QString, name);
        MainWindow win(nullptr);
        // Old state: name "old", ai "7", 1024 bytes shown as "1.0 KB", and level 3 shown as "PRO".
        win.update_dashboard_stats(json(QStringLiteral(R"({"totalBytes": 1024})")),
                                   json(QStringLiteral(R"({"username": "old", "level": 3, "ai_used": 7})")));
        QVERIFY_EXCEPTION_THROWN(win.update_dashboard_stats(json(stats), json(me)), ui_main::RecordError);
        DashboardPage* dash = win.dashboard_page();
        QCOMPARE(dash->card_ai->val_lbl->text(), aiValue);
        QCOMPARE(dash->card_storage->val_lbl->text(), storageValue);
        QCOMPARE(dash->card_plan->val_lbl->text(), plan);
        QCOMPARE(dash->lbl_user_name->text(), name);
    }
};

// Runs this test class with the given command-line arguments and returns Qt Test's result, which
// is nonzero when any check fails.
int run_dashboard_tests(int argc, char** argv)
{
    TestDashboard tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_dashboard.moc"
