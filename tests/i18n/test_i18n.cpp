#include <QtTest>

#include "uploader/i18n.h"

using namespace kestrova;

class TestI18n : public QObject
{
    Q_OBJECT

private slots:
    void init() { LanguageManager::set_language(QStringLiteral("th")); }

    void tableHasSameKeysInBothLanguages()
    {
        const auto& strings = LanguageManager::STRINGS();
        QCOMPARE(strings.size(), 2);
        const auto en = strings.value(QStringLiteral("en"));
        const auto th = strings.value(QStringLiteral("th"));
        QCOMPARE(en.size(), 122);
        QCOMPARE(th.size(), 122);
        auto enKeys = en.keys();
        auto thKeys = th.keys();
        std::sort(enKeys.begin(), enKeys.end());
        std::sort(thKeys.begin(), thKeys.end());
        QCOMPARE(enKeys, thKeys);
    }

    void placeholderKeys()
    {
        // These keys carry the placeholder in English; the Thai used_month has none.
        const auto& strings = LanguageManager::STRINGS();
        QStringList enWith, thWith;
        for (auto it = strings[QStringLiteral("en")].cbegin(); it != strings[QStringLiteral("en")].cend(); ++it)
            if (it.value().contains(QLatin1Char('%')))
                enWith << it.key();
        for (auto it = strings[QStringLiteral("th")].cbegin(); it != strings[QStringLiteral("th")].cend(); ++it)
            if (it.value().contains(QLatin1Char('%')))
                thWith << it.key();
        enWith.sort();
        thWith.sort();
        const QStringList expected = {
            QStringLiteral("api_conn_failed_detail"), QStringLiteral("duplicate_msg"),
            QStringLiteral("list_loaded_fail"),       QStringLiteral("of_used"),
            QStringLiteral("project_create_success"), QStringLiteral("server_response"),
            QStringLiteral("used_month"),             QStringLiteral("web_connect_failed_detail"),
            QStringLiteral("folder_not_found_msg"),   QStringLiteral("not_a_folder_msg"),
            QStringLiteral("no_photos_found"),        QStringLiteral("upload_done_failed"),
            QStringLiteral("send_failed_count"),      QStringLiteral("retry_waiting"),
            QStringLiteral("retry_scheduled_log"),    QStringLiteral("retry_held_log"),
            QStringLiteral("retry_now_log"),          QStringLiteral("already_on_service_log"),
            QStringLiteral("dup_check_failed_log"),   QStringLiteral("unsent_quit"),
        };
        QStringList expected_sorted = expected;
        expected_sorted.sort();
        QCOMPARE(enWith, expected_sorted);
        QStringList expectedTh = expected_sorted;
        expectedTh.removeAll(QStringLiteral("used_month"));
        QCOMPARE(thWith, expectedTh);
    }

    void lookup_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<QString>("expected");

        QTest::newRow("missing key en") << "en" << "no_such_key" << "" << "no_such_key";
        QTest::newRow("missing key th") << "th" << "no_such_key" << "x" << "no_such_key";
        QTest::newRow("used_month keeps its sign") << "en" << "used_month" << "" << "% used this month";
        QTest::newRow("list_loaded_fail en") << "en" << "list_loaded_fail" << "404" << "Load failed (404)";
        QTest::newRow("list_loaded_fail th") << "th" << "list_loaded_fail" << "404" << "โหลดรายการไม่สำเร็จ (404)";
        QTest::newRow("placeholder without marker") << "en" << "login" << "zzz" << "Sign In";
        QTest::newRow("placeholder holding a marker") << "en" << "server_response" << "50% off %"
                                                      << "Server response: 50% off %";
        QTest::newRow("every marker replaced") << "en" << "duplicate_msg" << "3"
                                               << "This project already has 3 files with same name.\n\n"
                                                  "What would you like to do?";
        QTest::newRow("thai lines") << "th" << "project_not_found_msg" << ""
                                    << "ไม่พบโปรเจกต์นี้บนเซิร์ฟเวอร์\nกรุณาสร้างโปรเจกต์บนเว็บก่อน หรือกดใหม่";
        QTest::newRow("thai quotes") << "th" << "no_project_msg" << ""
                                     << "กรุณากด \"โหลดรายการ\" แล้วเลือกโปรเจกต์ก่อน";
        QTest::newRow("web detail") << "en" << "web_connect_failed_detail" << "timeout"
                                    << "Could not connect to web:\ntimeout";
        QTest::newRow("symbols") << "th" << "loading_list" << "" << "กำลังโหลดรายการ…";
    }

    void lookup()
    {
        QFETCH(QString, lang);
        QFETCH(QString, key);
        QFETCH(QString, placeholder);
        QFETCH(QString, expected);
        LanguageManager::set_language(lang);
        QCOMPARE(_t(key, placeholder), expected);
        QCOMPARE(LanguageManager::t(key, placeholder), expected);
    }

    void unknownLanguageIsIgnored()
    {
        QCOMPARE(LanguageManager::get_language(), QStringLiteral("th"));
        LanguageManager::set_language(QStringLiteral("en"));
        LanguageManager::set_language(QStringLiteral("fr"));
        QCOMPARE(LanguageManager::get_language(), QStringLiteral("en"));
        QCOMPARE(_t(QStringLiteral("stopped")), QStringLiteral("Stopped"));
    }

    void switchingBackRestoresEveryText()
    {
        const auto th = LanguageManager::STRINGS().value(QStringLiteral("th"));
        LanguageManager::set_language(QStringLiteral("en"));
        LanguageManager::set_language(QStringLiteral("th"));
        for (auto it = th.cbegin(); it != th.cend(); ++it)
            QCOMPARE(_t(it.key()), it.value());
    }
};

QTEST_APPLESS_MAIN(TestI18n)
#include "test_i18n.moc"
