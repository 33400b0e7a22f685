// The table of configuration keys and its readers: the session configuration
// read leniently with its stored defaults, a run configuration strictly with
// the run's own defaults.

#include <QtTest>

#include "store/config_keys.h"
#include "store/settings.h"

#include <set>
#include <stdexcept>
#include <string>

using namespace kestrova;

// Registering the enums as metatypes lets readers_data() put ConfigKey and ConfigScope values in
// table columns and lets QFETCH take them back out.
Q_DECLARE_METATYPE(kestrova::ConfigKey)
Q_DECLARE_METATYPE(kestrova::ConfigScope)

namespace {

// The expected value for a row whose reader must throw. The catch in readers() writes this same
// text into got, so such a row passes only when the reader really threw.
const char THROWS[] = "<throws>";

// Turns the row's JSON text into a Config. It is called before the try in readers(), so a parse
// failure is not counted as a reader throwing.
Config parsed(const QString& json)
{
    return Config::parse(json.toStdString());
}

} // namespace

class TestConfigKeys : public QObject
{
    Q_OBJECT

private slots:
    // Checks that the table can be indexed by key and that no name is repeated. Entry i must carry
    // the key whose value is i, so config_keys()[key] finds its own entry.
    void everyKeyOnceInItsPlace()
    {
        // Indexed by program_setting()'s result taken as 0 or 1, so the same name may appear once
        // among the session and run keys and once among the program's own. A second copy inside
        // one group makes insert() return false.
        std::set<std::string> names[2]; // session and run keys; the program's own
        for (std::size_t i = 0; i < config_keys().size(); ++i) {
            const ConfigKeyInfo& info = config_keys()[i];
            QCOMPARE(static_cast<std::size_t>(info.key), i);
            QVERIFY2(names[program_setting(info.key)].insert(info.name).second, info.name);
            // The program's own settings take their values from elsewhere, so both of their
            // defaults must be null.
            if (program_setting(info.key))
                QVERIFY2(info.stored_default.is_null() && info.run_default.is_null(), info.name);
        }
        // The stored defaults are DEFAULT_CONFIG, member for member, in order.
        Config stored = Config::object();
        // Keys whose stored default is null are skipped, so they must be absent from
        // DEFAULT_CONFIG.
        for (const ConfigKeyInfo& info : config_keys()) {
            if (!info.stored_default.is_null())
                stored[info.name] = info.stored_default;
        }
        // Comparing the dumped text rather than the values makes a failure print both objects in
        // full.
        QCOMPARE(QString::fromStdString(stored.dump()), QString::fromStdString(DEFAULT_CONFIG().dump()));
    }

    // Where a run's default differs from what a new session stores.
    void runDefaultsDifferWhereTheyDo()
    {
        // An empty object makes every reader fall back to the scope's default. For the FTP port
        // that is 21 in a session and 2121 in a run.
        const Config empty = Config::object();
        QCOMPARE(config_int(empty, ConfigKey::FtpPort, ConfigScope::Session), 21);
        QCOMPARE(config_int(empty, ConfigKey::FtpPort, ConfigScope::Run), 2121);
        QCOMPARE(config_int(empty, ConfigKey::FtpMaxRetries, ConfigScope::Session), 5);
        QCOMPARE(config_int(empty, ConfigKey::FtpMaxRetries, ConfigScope::Run), 3);
        QCOMPARE(config_text(empty, ConfigKey::Language, ConfigScope::Session), QString());
        QCOMPARE(config_text(empty, ConfigKey::Language, ConfigScope::Run), QStringLiteral("th"));
    }

    // Each row gives the JSON, the key, the scope, the reader to use and the expected result as
    // text. Booleans are written as "true"/"false" and lists are joined with commas.
    void readers_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<ConfigKey>("key");
        QTest::addColumn<ConfigScope>("scope");
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("expected");

        const auto S = ConfigScope::Session;
        const auto R = ConfigScope::Run;
        // Session reads are lenient. An absent value gives the stored default ("2000"), and a
        // number read as text gives its digits ("1500").
        QTest::newRow("text absent, session") << "{}" << ConfigKey::PhotoSize << S << "text"
                                              << "2000";
        // A null reads as the empty text, not as the default, in both scopes.
        QTest::newRow("text null, session") << R"({"photo_size": null})" << ConfigKey::PhotoSize << S << "text"
                                            << "";
        QTest::newRow("text as number, session") << R"({"photo_size": 1500})" << ConfigKey::PhotoSize << S << "text"
                                                 << "1500";
        QTest::newRow("text null, run") << R"({"ftp_username": null})" << ConfigKey::FtpUsername << R << "text"
                                        << "";
        // Where the session converts a number to text, a run refuses it.
        QTest::newRow("text as number, run")
            << R"({"ftp_username": 7})" << ConfigKey::FtpUsername << R << "text" << THROWS;
        QTest::newRow("required given") << R"({"ftp_host": "h"})" << ConfigKey::FtpHost << R << "required"
                                        << "h";
        // The required reader takes no scope. Absent and null both throw.
        QTest::newRow("required absent") << "{}" << ConfigKey::FtpHost << R << "required" << THROWS;
        QTest::newRow("required null") << R"({"session_id": null})" << ConfigKey::SessionId << R << "required"
                                       << THROWS;
        // The int reader trims " 7 " to 7, truncates 2.9 to 2 and reads true as 1.
        QTest::newRow("int from digits") << R"({"batch_size": " 7 "})" << ConfigKey::BatchSize << R << "int"
                                         << "7";
        QTest::newRow("int from fraction") << R"({"batch_size": 2.9})" << ConfigKey::BatchSize << R << "int"
                                           << "2";
        QTest::newRow("int from boolean") << R"({"batch_size": true})" << ConfigKey::BatchSize << R << "int"
                                          << "1";
        // The same unreadable text throws in a run but gives the stored default 5 in a session.
        QTest::newRow("int not a number, run")
            << R"({"batch_size": "many"})" << ConfigKey::BatchSize << R << "int" << THROWS;
        QTest::newRow("int not a number, session") << R"({"batch_size": "many"})" << ConfigKey::BatchSize << S << "int"
                                                   << "5";
        QTest::newRow("number from text")
            << R"({"debounce_seconds": "2.5"})" << ConfigKey::DebounceSeconds << S << "number"
            << "2.5";
        // An array or a null cannot be read as a number, so the session default 3 is used.
        QTest::newRow("number unreadable")
            << R"({"debounce_seconds": [1]})" << ConfigKey::DebounceSeconds << S << "number"
            << "3";
        QTest::newRow("number null") << R"({"debounce_seconds": null})" << ConfigKey::DebounceSeconds << S << "number"
                                     << "3";
        QTest::newRow("bool absent, run") << "{}" << ConfigKey::FtpPassive << R << "bool"
                                          << "true";
        // Empty text reads as false, and any nonzero number (here 2) as true.
        QTest::newRow("bool from empty text") << R"({"ftp_tls": ""})" << ConfigKey::FtpTls << R << "bool"
                                              << "false";
        QTest::newRow("bool from number") << R"({"ftp_tls": 2})" << ConfigKey::FtpTls << R << "bool"
                                          << "true";
        // List members that are not texts are dropped (the 3 here). A value that is not an array
        // gives the whole default list.
        QTest::newRow("list of texts") << R"({"watch_extensions": [".tif", 3, ".raw"]})" << ConfigKey::WatchExtensions
                                       << S << "list"
                                       << ".tif,.raw";
        QTest::newRow("list that is none")
            << R"({"watch_extensions": ".tif"})" << ConfigKey::WatchExtensions << S << "list"
            << ".jpg,.jpeg,.png";
    }

    // Any reader name other than the five tested here falls to the list reader.
    void readers()
    {
        QFETCH(QString, json);
        QFETCH(ConfigKey, key);
        QFETCH(ConfigScope, scope);
        QFETCH(QString, reader);
        QFETCH(QString, expected);

        const Config cfg = parsed(json);
        QString got;
        try {
            if (reader == QLatin1String("text"))
                got = config_text(cfg, key, scope);
            else if (reader == QLatin1String("required"))
                got = config_required_text(cfg, key);
            else if (reader == QLatin1String("int"))
                got = QString::number(config_int(cfg, key, scope));
            else if (reader == QLatin1String("number"))
                got = QString::number(config_number(cfg, key, scope));
            else if (reader == QLatin1String("bool"))
                got = config_bool(cfg, key, scope) ? QStringLiteral("true") : QStringLiteral("false");
            else
                got = config_text_list(cfg, key, scope).join(QLatin1Char(','));
        } catch (const std::invalid_argument& e) {
            // The failure names the key, so a crashed run says what was wrong.
            QVERIFY2(QString::fromUtf8(e.what()).contains(QLatin1Char('"') + QLatin1String(config_name(key)) +
                                                          QLatin1Char('"')),
                     e.what());
            // A row that expects a value but throws fails at the QCOMPARE below, after its message
            // has been checked.
            got = QLatin1String(THROWS);
        }
        QCOMPARE(got, expected);
    }
};

// No GUI is needed, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestConfigKeys)
#include "test_config_keys.moc"
