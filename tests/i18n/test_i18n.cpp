/*
 * Checks the two-language text table behind LanguageManager and the lookups built on it: the key
 * sets match, '%' markers line up, each text stays in its own script, singular forms pair with
 * plurals, and markers are filled with values. The shared state is LanguageManager's current
 * language. init resets it to Thai before every test function, and each function that switches
 * language relies on that starting point. The *_data functions supply rows that their matching
 * test functions read with QFETCH. The two helpers below let Thai texts be checked for stray Latin
 * words.
 */
#include <QtTest>

#include "net/http.h"
#include "net/service_errors.h"
#include "text/i18n.h"
#include "ui/choices.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <stdexcept>

using namespace kestrova;

namespace {

// Names of products, services and formats, abbreviations and unit symbols a Thai text uses as they are,
// and a language's own name in the language choice.
bool is_name(const QString& word)
{
    // The set is built once, and the lookup is exact and case-sensitive, so "Drive" passes but
    // "drive" or "Line" counts as a foreign word.
    static const QSet<QString> names = {
        QStringLiteral("Kestrova"), QStringLiteral("Upload"), QStringLiteral("Google"), QStringLiteral("Drive"),
        QStringLiteral("LINE"),     QStringLiteral("QR"),     QStringLiteral("AI"),     QStringLiteral("API"),
        QStringLiteral("URL"),      QStringLiteral("JSON"),   QStringLiteral("FTP"),    QStringLiteral("FTPS"),   QStringLiteral("KB"),
        QStringLiteral("MB"),       QStringLiteral("GB"),     QStringLiteral("px"),     QStringLiteral("English"),
    };
    return names.contains(word);
}

// The Latin words of `text` that are no name.
QStringList foreign_words(const QString& text)
{
    // Matches maximal runs of ASCII letters only, so digits and punctuation split words. For
    // example, "100%.jpg" yields "jpg", which is not a name and is flagged.
    static const QRegularExpression latin_word(QStringLiteral("[A-Za-z]+"));
    QStringList words;
    for (auto it = latin_word.globalMatch(text); it.hasNext();) {
        const QString word = it.next().captured();
        // Each occurrence is kept, duplicates included. An empty result means the text passes.
        if (!is_name(word))
            words << word;
    }
    return words;
}

} // namespace

// A list of UTF-8 texts.
QStringList texts(std::initializer_list<const char*> items)
{
    // Decodes each item as UTF-8 so non-ASCII values keep their letters. This builds the
    // QStringList column of severalValues_data.
    QStringList out;
    for (const char* item : items)
        out << QString::fromUtf8(item);
    return out;
}

// QtTest runs each private slot as a test function, and a function with a matching _data slot runs
// once per row.
class TestI18n : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and each data row, so a language switched in one
    // row never leaks into the next.
    void init() { LanguageManager::set_language(QStringLiteral("th")); }

    void tableHasSameKeysInBothLanguages()
    {
        const auto& strings = LanguageManager::STRINGS();
        // Exactly two languages are expected, English and Thai, and adding a third makes this
        // fail.
        QCOMPARE(strings.size(), 2);
        auto enKeys = strings.value(QStringLiteral("en")).keys();
        auto thKeys = strings.value(QStringLiteral("th")).keys();
        // Sorting makes the comparison independent of the order keys() returns.
        std::sort(enKeys.begin(), enKeys.end());
        std::sort(thKeys.begin(), thKeys.end());
        QCOMPARE(enKeys, thKeys);
    }

    void placeholderKeys()
    {
        // The keys that take one value carry its marker; the Thai used_month has none.
        const auto& strings = LanguageManager::STRINGS();
        for (const char* key : {"duplicate_heading",
                                "list_loaded_fail",
                                "of_used",
                                "project_create_success",
                                "server_response",
                                "used_month",
                                "folder_not_found_msg",
                                "not_a_folder_msg",
                                "no_photos_found",
                                "upload_done_with",
                                "upload_finished_with",
                                "send_failed_count",
                                "retry_waiting",
                                "retry_scheduled_log",
                                "retry_held_log",
                                "retry_now_log",
                                "already_on_service_log",
                                "dup_check_failed_log",
                                "unsent_quit",
                                "already_sent_log",
                                "count_sent",
                                "count_failed",
                                "count_skipped",
                                "count_already_sent",
                                "count_still_writing"}) {
            // Every listed key must hold at least one '%' in English, and the key name serves as
            // the failure message.
            QVERIFY2(strings[QStringLiteral("en")][QLatin1String(key)].contains(QLatin1Char('%')), key);
            // The expected value is true for every key except used_month, whose Thai text must
            // hold no '%'.
            QCOMPARE(strings[QStringLiteral("th")][QLatin1String(key)].contains(QLatin1Char('%')),
                     qstrcmp(key, "used_month") != 0);
        }
        // Every text has as many markers in English as in Thai (used_month aside), so
        // no value is lost in either language.
        for (auto it = strings[QStringLiteral("en")].cbegin(); it != strings[QStringLiteral("en")].cend(); ++it) {
            // Skipped because English keeps a literal '%' here while Thai has none, so the counts
            // would differ by one.
            if (it.key() == QLatin1String("used_month"))
                continue;
            // Counts every '%' character, so a literal percent sign counts the same as a marker.
            QVERIFY2(it.value().count(QLatin1Char('%')) ==
                         strings[QStringLiteral("th")][it.key()].count(QLatin1Char('%')),
                     qPrintable(it.key()));
        }
    }

    // Texts shown in one form whatever the language until now keep that form in
    // Thai, exactly, and have English of their own.
    void fixedTextsKeepTheirThai_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("th");
        // The first column is both the key and the row name, so a failing row names its key.
        const char* rows[][2] = {
            {"nav_section_overview", "ภาพรวม"},
            {"nav_section_uploads", "งานอัปโหลด"},
            {"nav_section_system", "ระบบ"},
            {"close_app_tooltip", "ออกจากโปรแกรม"},
            {"drive_sync_sub", "เชื่อมต่อ Google Drive และจัดการการซิงก์"},
            {"new_project_button", "＋ สร้างโปรเจกต์"},
            {"upload_prep_title", "เตรียมงานอัปโหลด"},
            {"upload_progress_title", "สถานะการทำงาน"},
            {"tile_account", "บัญชีที่ล็อกอิน"},
            {"tile_role", "สิทธิ์ผู้ใช้"},
            {"tile_plan", "แพ็กเกจที่ใช้งาน"},
            {"tile_expiry", "วันหมดอายุ"},
            {"tile_projects", "จำนวนโปรเจกต์"},
            {"tile_storage", "พื้นที่คงเหลือ"},
            {"tile_ai_scan", "สแกนใบหน้า AI คงเหลือ"},
            {"server_reachable", "เชื่อมต่อได้"},
            {"server_unreachable", "เชื่อมต่อไม่ได้"},
            {"unlimited", "ไม่จำกัด"},
            {"drive_page_sub", "เชื่อมต่อ Google Drive บนหน้าเว็บครั้งเดียว แล้วกลับมาซิงก์งานจากตัวอัปโหลดได้ทันที"},
            {"drive_open_button", "เปิดหน้าซิงก์ Google Drive"},
            {"drive_connect_title", "เชื่อมต่อบัญชี"},
            {"drive_connect_note", "ใช้บัญชี Google เดียวกับที่ต้องการเก็บรูป และทำขั้นตอนนี้เมื่อย้ายไปเครื่องหรือเซิร์ฟเวอร์ใหม่"},
            {"drive_steps_title", "ลำดับการใช้งาน"},
            {"drive_step_1", "1. ล็อกอิน Google Drive บนหน้าเว็บหลัก"},
            {"drive_step_2", "2. ตรวจสอบว่าโฟลเดอร์ปลายทางถูกต้อง"},
            {"drive_step_3", "3. กลับมาหน้านี้แล้วกดซิงก์จากระบบเว็บ"},
            {"drive_open_failed", "ไม่สามารถเปิดหน้าซิงก์ Google Drive ได้"},
            {"duplicate_question", "ต้องการทำอย่างไร?"},
        };
        // Keys are ASCII and read as Latin-1, while the Thai texts need UTF-8 decoding.
        for (const auto& row : rows)
            QTest::newRow(row[0]) << QString::fromLatin1(row[0]) << QString::fromUtf8(row[1]);
    }

    void fixedTextsKeepTheirThai()
    {
        QFETCH(QString, key);
        QFETCH(QString, th);
        const auto& strings = LanguageManager::STRINGS();
        // An exact comparison, so any change to one of these Thai texts fails here.
        QCOMPARE(strings[QStringLiteral("th")].value(key), th);
        const QString en = strings[QStringLiteral("en")].value(key);
        // value() yields an empty string for an absent key, so this also catches a key missing
        // from the English table.
        QVERIFY(!en.isEmpty());
        // English is English: no Thai letter in it.
        for (const QChar c : en)
            QVERIFY2(c.unicode() < 0x0E00 || c.unicode() > 0x0E7F, qPrintable(key));
    }

    // Every text of the table, in each language: Thai holds no Latin word but
    // the names below, English no Thai letter. (A table of every key, so a
    // text added later is checked too.)
    void everyTextSpeaksItsLanguage_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("key");
        // Thai rows are added first, then English. Keys are sorted so the row names come out in a
        // stable order.
        for (const char* lang_code : {"th", "en"}) {
            const QString lang = QString::fromLatin1(lang_code);
            QStringList keys = LanguageManager::STRINGS()[lang].keys();
            keys.sort();
            for (const QString& key : qAsConst(keys))
                QTest::addRow("%s %s", qPrintable(lang), qPrintable(key)) << lang << key;
        }
    }

    void everyTextSpeaksItsLanguage()
    {
        QFETCH(QString, lang);
        QFETCH(QString, key);
        // _t reads the current language, so it is set per row, and init puts Thai back before the
        // next row.
        LanguageManager::set_language(lang);
        const QString text = _t(key);
        // An empty lookup result would let both checks below pass vacuously.
        QVERIFY(!text.isEmpty());
        const auto thai = [](QChar c) { return c.unicode() >= 0x0E00 && c.unicode() <= 0x0E7F; };
        if (lang == QLatin1String("en")) {
            QVERIFY2(std::none_of(text.begin(), text.end(), thai), qPrintable(text));
            return;
        }
        // Comparing against an empty list, rather than testing isEmpty, makes the failure output
        // show the offending words.
        QCOMPARE(foreign_words(text), QStringList());
    }

    // What Thai mode shows beside the catalogue: the labels of every choice
    // (their stored values, "ORIGINAL", are no words for a person), and what a
    // failed exchange with the service says, whatever the connection library's
    // own words were.
    void choicesAndFailuresSpeakThai()
    {
        // The any_of check confirms a choice whose stored value is a Latin word, so the loop below
        // really shows that only labels must be Thai.
        const QList<Choice> sizes = photo_size_choices();
        QVERIFY(std::any_of(sizes.begin(), sizes.end(),
                            [](const Choice& c) { return c.value == QLatin1String("ORIGINAL"); }));
        // A label in language_choices may be "English", which is_name allows.
        for (const QList<Choice>& choices : {sizes, language_choices()}) {
            for (const Choice& choice : choices)
                QVERIFY2(foreign_words(choice.label).isEmpty(), qPrintable(choice.label));
        }

        // These messages imitate a connection library's own wording, and none of that wording may
        // reach what the user sees.
        const http::HttpError unreachable(http::FailureKind::CouldNotConnect,
                                          "Could not resolve host: app.kestrova.com");
        const http::HttpError cut_off(http::FailureKind::Other, "Operation timed out: no data received for 60 s");
        const http::InvalidJson unreadable("[json.exception.parse_error.101] syntax error");
        const std::runtime_error other("libcurl could not create a handle");
        for (const std::exception* failure :
             std::initializer_list<const std::exception*>{&unreachable, &cut_off, &unreadable, &other}) {
            // This runs in Thai, set by init at the start and restored at the end of each pass.
            const QString text = service_failure_text(*failure);
            QVERIFY2(foreign_words(text).isEmpty(), qPrintable(text));
            // In English the raw what() text could blend in unnoticed, so it gets its own check
            // here.
            LanguageManager::set_language(QStringLiteral("en"));
            // The library message must not be embedded anywhere in the shown text.
            QVERIFY2(!service_failure_text(*failure).contains(QString::fromUtf8(failure->what())), failure->what());
            // The English text must equal the catalogue text for whichever key plain_failure_key
            // chooses, with nothing appended.
            QCOMPARE(service_failure_text(*failure), _t(QString::fromLatin1(plain_failure_key(*failure))));
            // Thai is restored so the next pass and the set below run in Thai.
            LanguageManager::set_language(QStringLiteral("th"));
        }
        // Each kind of failure has words of its own.
        QSet<QString> said;
        // Both HttpError values differ only in FailureKind, yet they must still give different
        // texts.
        for (const std::exception* failure :
             std::initializer_list<const std::exception*>{&unreachable, &cut_off, &unreadable, &other})
            said << service_failure_text(*failure);
        // Four distinct texts for four failures, so no two kinds share wording.
        QCOMPARE(said.size(), 4);
    }

    // A count of one takes the singular where English has one; Thai has no plural.
    void countOfOne_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("expected");
        // The count is passed as a string because _t takes a single placeholder string.
        QTest::newRow("one photo") << "en"
                                   << "unsent_quit"
                                   << "1"
                                   << "1 photo has not been sent yet. It stays unsent until you upload the folder "
                                      "again. Quit anyway?";
        QTest::newRow("two photos") << "en"
                                    << "unsent_quit"
                                    << "2"
                                    << "2 photos have not been sent yet. They stay unsent until you upload the "
                                       "folder again. Quit anyway?";
        QTest::newRow("one photo, watching")
            << "en"
            << "unsent_quit_watching"
            << "1"
            << "1 photo is still waiting to be sent. Watching the folder stops now and picks up again at the next "
               "sign-in, which sends it. Quit anyway?";
        QTest::newRow("one file") << "en"
                                  << "duplicate_heading"
                                  << "1"
                                  << "This project already has 1 photo with the same name";
        QTest::newRow("signing out") << "en"
                                     << "unsent_logout"
                                     << "1"
                                     << "1 photo has not been sent yet. Sign out anyway?";
        // 11 ends in 1 but must take the plural, so the singular is chosen by the whole value and
        // not its last digit.
        QTest::newRow("11 is no one") << "en"
                                      << "retry_now_log"
                                      << "11"
                                      << "↻ Sending 11 photos again";
        // Thai uses its one form even for a count of one.
        QTest::newRow("thai") << "th"
                              << "unsent_logout"
                              << "1" << QStringLiteral("ยังมีรูปที่ยังไม่ได้ส่ง 1 รูป ต้องการออกจากระบบหรือไม่?");
        // For a key without a singular form, a count of 1 still reads the plain text.
        QTest::newRow("without a singular") << "en"
                                            << "list_loaded_fail"
                                            << "1"
                                            << "Could not load your projects (the service answered 1)";
    }

    void countOfOne()
    {
        QFETCH(QString, lang);
        QFETCH(QString, key);
        QFETCH(QString, count);
        QFETCH(QString, expected);
        LanguageManager::set_language(lang);
        // _t uses the current language, just set from the row.
        QCOMPARE(_t(key, count), expected);
    }

    // Every singular has its plural, and Thai says both alike.
    void singularsStandBesideTheirPlurals()
    {
        const auto& strings = LanguageManager::STRINGS();
        for (auto it = strings[QStringLiteral("en")].cbegin(); it != strings[QStringLiteral("en")].cend(); ++it) {
            // A singular is stored under its plural's key with "_one" appended.
            if (!it.key().endsWith(QLatin1String("_one")))
                continue;
            // chopped(4) removes "_one", so a key such as "abc_one" gives "abc".
            const QString plural = it.key().chopped(4);
            // A singular key without its plural key fails, naming the singular.
            QVERIFY2(strings[QStringLiteral("en")].contains(plural), qPrintable(it.key()));
            // Thai has no plural, so both keys must give identical Thai text.
            QCOMPARE(strings[QStringLiteral("th")][it.key()], strings[QStringLiteral("th")][plural]);
        }
    }

    void severalValues_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("expected");
        // Values fill the markers in order: the first value goes into the first '%' and the second
        // into the next.
        QTest::newRow("in order, thai") << "th"
                                        << "summary_not_all" << texts({"3", "5"})
                                        << QStringLiteral("⚠️ สรุป: สำเร็จ 3/5 ไฟล์");
        QTest::newRow("in order, english")
            << "en"
            << "summary_not_all" << texts({"3", "5"}) << QStringLiteral("⚠️ Summary: 3/5 files uploaded");
        // The first value contains '%', yet "1.5" still lands in the second marker, so inserted
        // text is not rescanned for markers.
        QTest::newRow("a value holding a marker")
            << "th"
            << "worker_uploaded" << texts({"100%.jpg", "1.5"}) << QStringLiteral("✅ อัพโหลดสำเร็จ: 100%.jpg (1.5 วิ)");
        // With one value and two markers, the extra marker stays as a literal '%'.
        QTest::newRow("fewer values than markers") << "en"
                                                   << "pace_position" << texts({"3"}) << "3 / %";
        // A missing key returns the key itself, whatever values are given.
        QTest::newRow("missing key") << "en"
                                     << "no_such_key" << texts({"x"}) << "no_such_key";
        // text_in reads the Thai table for an unknown language, unlike set_language, which ignores
        // it.
        QTest::newRow("unknown language reads thai") << "fr"
                                                     << "worker_stopped" << QStringList{} << QStringLiteral("หยุดแล้ว");
    }

    void severalValues()
    {
        QFETCH(QString, lang);
        QFETCH(QString, key);
        QFETCH(QStringList, values);
        QFETCH(QString, expected);
        // text_in takes its language as an argument instead of reading the current one.
        QCOMPARE(LanguageManager::text_in(lang, key, values), expected);
        // The current language plays no part.
        QCOMPARE(LanguageManager::get_language(), QStringLiteral("th"));
    }

    void lookup_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<QString>("expected");

        // A missing key gives back the key, with or without a placeholder and in either language.
        QTest::newRow("missing key en") << "en"
                                        << "no_such_key"
                                        << ""
                                        << "no_such_key";
        QTest::newRow("missing key th") << "th"
                                        << "no_such_key"
                                        << "x"
                                        << "no_such_key";
        // An empty placeholder leaves the marker in place as a literal '%'.
        QTest::newRow("used_month keeps its sign") << "en"
                                                   << "used_month"
                                                   << ""
                                                   << "% used this month";
        QTest::newRow("list_loaded_fail en") << "en"
                                             << "list_loaded_fail"
                                             << "404"
                                             << "Could not load your projects (the service answered 404)";
        QTest::newRow("list_loaded_fail th") << "th"
                                             << "list_loaded_fail"
                                             << "404"
                                             << "โหลดรายการโปรเจกต์ไม่สำเร็จ (บริการตอบกลับ 404)";
        // A placeholder for a text with no marker is dropped, and the plain text comes back.
        QTest::newRow("placeholder without marker") << "en"
                                                    << "login"
                                                    << "zzz"
                                                    << "Sign In";
        // The inserted "%" characters are not replaced again, so the value appears exactly as
        // given.
        QTest::newRow("placeholder holding a marker") << "en"
                                                      << "server_response"
                                                      << "50% off %"
                                                      << "The service answered: 50% off %";
        QTest::newRow("every marker replaced") << "en"
                                               << "kept_sign_in_retrying"
                                               << "no network"
                                               << "Could not sign in by itself: no network.\n"
                                                  "It tries again in a moment.";
        // Line breaks and quotes inside texts come back exactly as stored.
        QTest::newRow("thai lines") << "th"
                                    << "project_not_found_msg"
                                    << ""
                                    << "ไม่พบโปรเจกต์นี้บนเซิร์ฟเวอร์\nกรุณาสร้างโปรเจกต์บนเว็บก่อน หรือกดใหม่";
        QTest::newRow("thai quotes") << "th"
                                     << "no_project_msg"
                                     << ""
                                     << "กรุณากด \"โหลดรายการ\" แล้วเลือกโปรเจกต์ก่อน";
        QTest::newRow("symbols") << "th"
                                 << "loading_list"
                                 << ""
                                 << "กำลังโหลดรายการ…";
    }

    void lookup()
    {
        QFETCH(QString, lang);
        QFETCH(QString, key);
        QFETCH(QString, placeholder);
        QFETCH(QString, expected);
        LanguageManager::set_language(lang);
        // _t and LanguageManager::t must give identical results for every row.
        QCOMPARE(_t(key, placeholder), expected);
        QCOMPARE(LanguageManager::t(key, placeholder), expected);
    }

    void unknownLanguageIsIgnored()
    {
        // The Thai set by init is the starting point.
        QCOMPARE(LanguageManager::get_language(), QStringLiteral("th"));
        LanguageManager::set_language(QStringLiteral("en"));
        // An unknown code is ignored, so the previous language, English, stays current.
        LanguageManager::set_language(QStringLiteral("fr"));
        QCOMPARE(LanguageManager::get_language(), QStringLiteral("en"));
        // Lookups follow the kept English setting.
        QCOMPARE(_t(QStringLiteral("stopped")), QStringLiteral("Stopped"));
    }

    void switchingBackRestoresEveryText()
    {
        // The Thai table is taken as a copy before any switch, so later lookups are compared
        // against texts read before switching.
        const auto th = LanguageManager::STRINGS().value(QStringLiteral("th"));
        LanguageManager::set_language(QStringLiteral("en"));
        LanguageManager::set_language(QStringLiteral("th"));
        // After a round trip through English, every Thai key gives back its stored text.
        for (auto it = th.cbegin(); it != th.cend(); ++it)
            QCOMPARE(_t(it.key()), it.value());
    }
};

// Runs the tests without creating an application object, so nothing here may need one.
QTEST_APPLESS_MAIN(TestI18n)
#include "test_i18n.moc"
