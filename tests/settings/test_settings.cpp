/*
 * Checks the settings store against a Python json.dumps oracle and against the file system, one
 * fresh temporary home per test function. The JSON tests feed the same text or the same doubles to
 * json_text and to Python, then compare the bytes. The store tests write files under the data
 * directory in that home, call load_config, save_config, list_sessions, the last-session functions
 * and the app-config functions, and inspect the results on disk. FileSizeLimit imitates a full
 * disk, so the tests can check that a failed save leaves the old file in place.
 */
#include <QtTest>

#include "base/build_config.h"
#include "base/json_text.h"
#include "python_oracle.h"
#include "store/settings.h"
#include "test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

using namespace kestrova;
using kestrova::test::readAll;
using kestrova::test::TempHome;
using kestrova::test::writeAll;

namespace {

// Sets both access and modification time to `seconds` since the epoch, following symlinks (flags
// 0), so session ordering by modification time can be fixed exactly.
void setMtime(const QString& path, qint64 seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Collects member names in iteration order, so tests can check both which keys are present and
// where they sit, since saved files keep that order.
QStringList keysOf(const Config& cfg)
{
    QStringList keys;
    for (auto it = cfg.cbegin(); it != cfg.cend(); ++it)
        keys << QString::fromStdString(it.key());
    return keys;
}

// Wraps json_text so results compare directly with the QByteArray output of the Python oracle.
QByteArray text(const Config& cfg, int indent)
{
    return QByteArray::fromStdString(json_text(cfg, indent));
}

// `prefix`, `levels` nested arrays, `suffix`.
QByteArray nested(const QByteArray& prefix, int levels, const QByteArray& suffix)
{
    // For example nested("{\"x\": ", 2, "}") gives {"x": [[]]}, which is three levels counting the
    // outer object.
    return prefix + QByteArray(levels, '[') + QByteArray(levels, ']') + suffix;
}

// The default member names in the order DEFAULT_CONFIG yields them; tests append any stored extra
// keys after this list.
const QStringList kDefaultKeys = {
    QStringLiteral("session_id"),
    QStringLiteral("server_url"),
    QStringLiteral("output_folder"),
    QStringLiteral("include_subfolders"),
    QStringLiteral("photo_size"),
    QStringLiteral("apply_presets"),
    QStringLiteral("jpeg_limit_enabled"),
    QStringLiteral("jpeg_limit_kb"),
    QStringLiteral("wait_between_batches"),
    QStringLiteral("batch_size"),
    QStringLiteral("debounce_seconds"),
    QStringLiteral("watch_extensions"),
    QStringLiteral("ftp_enabled"),
    QStringLiteral("ftp_host"),
    QStringLiteral("ftp_port"),
    QStringLiteral("ftp_remote_base"),
    QStringLiteral("ftp_username"),
    QStringLiteral("ftp_passive"),
    QStringLiteral("ftp_tls"),
    QStringLiteral("ftp_max_retries"),
    QStringLiteral("ftp_concurrency"),
};

// Keeps writes of this process below `bytes` for its lifetime: the closest
// thing to a full disk that works for every user, root included.
class FileSizeLimit
{
public:
    // Only the soft limit changes and the hard limit stays as it was, so the destructor can raise
    // it back without privileges. Ignoring SIGXFSZ makes an oversized write fail with EFBIG rather
    // than kill the test process.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &_old);
        _old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = _old;
        lim.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    // Restores the limit before the handler, so no write made after the signal is restored can
    // exceed the test limit.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &_old);
        std::signal(SIGXFSZ, _old_handler);
    }

private:
    // Filled by getrlimit in the constructor and written back unchanged in the destructor.
    rlimit _old{};
    void (*_old_handler)(int) = nullptr;
};

} // namespace

// QtTest runs each private slot as a test function, and the ones ending in _data supply the rows
// for their namesake.
class TestSettings : public QObject
{
    Q_OBJECT

private:
    // Recreated before every test function and destroyed after it, so every test starts with no
    // data directory.
    std::unique_ptr<TempHome> home;

    // The data directory the store is expected to use under the current temporary home; nothing
    // here creates it.
    QString base() const { return home->path() + QStringLiteral("/LumivueUploader"); }

private slots:
    // init and cleanup are called by QtTest around each test function, including once per data
    // row.
    void init() { home = std::make_unique<TempHome>(); }
    void cleanup() { home.reset(); }

    // --- JSON layout against the reference tooling ---------------------------------------------

    void jsonTextMatchesPython_data()
    {
        // Each row is parsed by nlohmann and then formatted with every indent in the test, and the
        // result must match Python byte for byte.
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("flat mixed") << QByteArray("{\"a\": 1, \"b\": \"x\", \"c\": true, \"d\": false, \"e\": null}");
        QTest::newRow("nested") << QByteArray("{\"a\": [1, [2, [3, {}]], {\"b\": {\"c\": []}}], \"z\": {\"y\": [[]]}}");
        QTest::newRow("empty object") << QByteArray("{}");
        QTest::newRow("empty array") << QByteArray("[]");
        QTest::newRow("top-level array") << QByteArray("[1, \"two\", [3.0], {\"four\": 4}]");
        QTest::newRow("thai") << QByteArray("{\"output_folder\": \"/home/ผู้ใช้/รูปภาพ งานแต่ง\", \"ชื่อ\": \"ค่า\"}");
        QTest::newRow("control characters") << QByteArray(
            "{\"s\": \"\\u0000\\u0001\\b\\t\\n\\u000b\\f\\r\\u000e\\u001f\\u007f \\\"q\\\" \\\\ / end\"}");
        QTest::newRow("unicode beyond BMP and separators")
            << QByteArray("{\"s\": \"\\ud83d\\udcf7 \\u2028\\u2029 \\u00e9 \\ufeff \\u200b\", \"é\": 1}");
        // The signed 64-bit extremes and the unsigned 64-bit maximum must come out digit for
        // digit, with no conversion through double.
        QTest::newRow("integers") << QByteArray(
            "[0, -1, 3, 9223372036854775807, -9223372036854775808, 18446744073709551615]");
        // Exercises shortest round-trip digits, negative zero, subnormals, the largest double, and
        // the point where output switches between plain and exponent notation (1e15 against 1e16,
        // 0.0001 against 0.00001).
        QTest::newRow("floats") << QByteArray(
            "[3.0, -0.0, 0.0, 0.1, 0.5, 1e16, 1e15, 1234567890123456.0, 12345678901234567.0, 0.0001, 0.00001,"
            " 1.5e300, -2.5e-300, 5e-324, 1.7976931348623157e308, 123456789.123, 1e22, 3.14159, 2.5e-5, 100.0]");
        QTest::newRow("numbers in members")
            << QByteArray("{\"debounce_seconds\": 3, \"ratio\": 3.0, \"ts\": 1718000000.123456}");
        // Key text is escaped like string values, and an empty key is a legal member.
        QTest::newRow("keys needing escapes") << QByteArray("{\"a\\\"b\": 1, \"tab\\tkey\": 2, \"\": 3}");
        QTest::newRow("strings only") << QByteArray("[\"\", \" \", \"\\u00a0\"]");
    }

    void jsonTextMatchesPython()
    {
        QFETCH(QByteArray, json);
        const auto value = nlohmann::ordered_json::parse(json.toStdString());
        // 2 and 4 give multi-line layouts, 0 gives newlines with no indentation, and -1 gives the
        // single-line form with ", " and ": " separators, as the app-config tests expect.
        for (const int indent : {2, -1, 0, 4}) {
            const QByteArray expected = kestrova::test::pythonJsonDumps(json, indent);
            QCOMPARE(text(value, indent), expected);
        }
    }

    // Shortest round-trip digits and the switch between plain and exponent notation, over many values.
    void randomFloatsMatchPython()
    {
        // A fixed seed makes the 3000 draws the same on every run, so a mismatch can be
        // reproduced.
        std::mt19937_64 rng(20240611);
        nlohmann::ordered_json values = nlohmann::ordered_json::array();
        QByteArray bits;
        for (int i = 0; i < 3000; ++i) {
            std::uint64_t b = rng();
            // The mask keeps the sign and mantissa bits and puts a biased exponent field from
            // 0x3F0 to 0x44F in place of the random one, so about a third of the values have
            // magnitudes where plain notation is used.
            if (i % 3 == 1) // keep some with small exponents, the plain-notation range
                b = (b & 0x800FFFFFFFFFFFFFull) | (std::uint64_t(0x3F0 + (rng() % 0x60)) << 52);
            double d;
            std::memcpy(&d, &b, sizeof d);
            // NaN and infinities have no JSON text (json_text throws on them), so those bit
            // patterns are skipped on both sides.
            if (!std::isfinite(d))
                continue;
            values.push_back(d);
            // The raw bits travel as decimal integers, so Python rebuilds exactly the same doubles
            // rather than reparsing formatted text.
            bits += QByteArray::number(qulonglong(b)) + '\n';
        }
        // ensure_ascii=False and the default separators match the single-line form that indent -1
        // produces here.
        const auto r = kestrova::test::runPython(
            QStringLiteral("import json, struct, sys\n"
                           "v = [struct.unpack('<d', struct.pack('<Q', int(l)))[0] for l in sys.stdin.read().split()]\n"
                           "sys.stdout.buffer.write(json.dumps(v, ensure_ascii=False).encode())\n"),
            bits);
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(text(values, -1), r.out);
    }

    // Both a bare NaN and an infinity nested in an object must throw rather than emit text that
    // Python json.dumps would write as NaN or Infinity.
    void jsonTextRefusesValuesWithoutText()
    {
        QVERIFY_EXCEPTION_THROWN(json_text(nlohmann::ordered_json(std::numeric_limits<double>::quiet_NaN())),
                                 std::runtime_error);
        QVERIFY_EXCEPTION_THROWN(json_text(nlohmann::ordered_json{{"x", std::numeric_limits<double>::infinity()}}, 2),
                                 std::runtime_error);
    }

    // Up to 256 levels of arrays and objects are read and written as usual;
    // deeper values are refused either way instead of exhausting the stack.
    void nestingIsLimitedTo256Levels()
    {
        // 255 arrays inside the outer object make 256 levels, the deepest that loading must still
        // accept.
        const QByteArray deepest = nested("{\"batch_size\": 9, \"x\": ", 255, "}");
        writeAll(base() + QStringLiteral("/sessions/default/config.json"), deepest);
        const Config cfg = load_config(QStringLiteral("default"));
        QCOMPARE(cfg.at("batch_size").get<int>(), 9);
        save_config(cfg);
        const Config again = load_config(QStringLiteral("default"));
        QVERIFY(again == cfg);
        // The nested arrays survive a load and save round trip with every level intact.
        QCOMPARE(text(again.at("x"), -1), QByteArray(255, '[') + QByteArray(255, ']'));

        nlohmann::ordered_json value = nlohmann::ordered_json::array();
        // Starts from one empty array and wraps it 99999 times, giving 100000 levels, far beyond
        // the limit.
        for (int level = 1; level < 100000; ++level) {
            nlohmann::ordered_json outer = nlohmann::ordered_json::array();
            outer.push_back(std::move(value)); // moved, never copied: copying recurses
            value = std::move(outer);
        }
        QVERIFY_EXCEPTION_THROWN(json_text(value, 2), std::runtime_error);
        Config deep = Config::object();
        deep["x"] = std::move(value);
        // Both save functions must throw before anything is written, so no app_config.json may
        // appear.
        QVERIFY_EXCEPTION_THROWN(save_config(deep), std::runtime_error);
        QVERIFY_EXCEPTION_THROWN(save_app_config(deep), std::runtime_error);
        QVERIFY(!QFileInfo::exists(base() + QStringLiteral("/app_config.json")));
    }

    // Invalid bytes are written as U+FFFD rather than causing a throw: the lone \xff becomes one
    // replacement character, and the three-byte run after 'b' becomes three, one for each byte.
    void jsonTextRepairsBrokenUtf8()
    {
        const nlohmann::ordered_json v = std::string("a\xff"
                                                     "b\xed\xa0\x80"
                                                     "c");
        QCOMPARE(text(v, -1), QByteArray("\"a\xef\xbf\xbd"
                                         "b") +
                                  QByteArray("\xef\xbf\xbd").repeated(3) + "c\"");
    }

    // --- layout and defaults --------------------------------------------------------------------

    void appBaseFollowsHome()
    {
        // APP_BASE is checked again after a second TempHome is made, so it is worked out from the
        // current home on every call rather than fixed once.
        QCOMPARE(APP_BASE(), base());
        TempHome other;
        QCOMPARE(APP_BASE(), other.path() + QStringLiteral("/LumivueUploader"));
    }

    // Checks both the key order and the exact two-space layout, with SERVER_URL spliced into the
    // expected text.
    void defaultsAreTheKeysInOrder()
    {
        QCOMPARE(keysOf(DEFAULT_CONFIG()), kDefaultKeys);
        const QByteArray expected = QByteArray("{\n"
                                               "  \"session_id\": \"default\",\n"
                                               "  \"server_url\": \"") +
                                    SERVER_URL +
                                    "\",\n"
                                    "  \"output_folder\": \"\",\n"
                                    "  \"include_subfolders\": false,\n"
                                    "  \"photo_size\": \"2000\",\n"
                                    "  \"apply_presets\": false,\n"
                                    "  \"jpeg_limit_enabled\": false,\n"
                                    "  \"jpeg_limit_kb\": 1000,\n"
                                    "  \"wait_between_batches\": 30,\n"
                                    "  \"batch_size\": 5,\n"
                                    "  \"debounce_seconds\": 3,\n"
                                    "  \"watch_extensions\": [\n"
                                    "    \".jpg\",\n"
                                    "    \".jpeg\",\n"
                                    "    \".png\"\n"
                                    "  ],\n"
                                    "  \"ftp_enabled\": false,\n"
                                    "  \"ftp_host\": \"\",\n"
                                    "  \"ftp_port\": 21,\n"
                                    "  \"ftp_remote_base\": \"\",\n"
                                    "  \"ftp_username\": \"\",\n"
                                    "  \"ftp_passive\": true,\n"
                                    "  \"ftp_tls\": false,\n"
                                    "  \"ftp_max_retries\": 5,\n"
                                    "  \"ftp_concurrency\": 1\n"
                                    "}";
        // The nested watch_extensions array shows the indentation of inner levels and that no
        // trailing newline follows the closing brace.
        QCOMPARE(text(DEFAULT_CONFIG(), 2), expected);
    }

    // Each path getter creates its directory as a side effect; config_path creates the session
    // directory but not the file.
    void directoriesAreMadeOnDemand()
    {
        QVERIFY(!QFileInfo::exists(base()));
        QCOMPARE(sessions_dir(), base() + QStringLiteral("/sessions"));
        QVERIFY(QFileInfo(base() + QStringLiteral("/sessions")).isDir());
        QCOMPARE(session_dir(QStringLiteral("default")), base() + QStringLiteral("/sessions/default"));
        QVERIFY(QFileInfo(base() + QStringLiteral("/sessions/default")).isDir());
        QCOMPARE(config_path(QStringLiteral("other")), base() + QStringLiteral("/sessions/other/config.json"));
        QVERIFY(QFileInfo(base() + QStringLiteral("/sessions/other")).isDir());
        // Existing directories are no failure.
        QCOMPARE(session_dir(QStringLiteral("default")), base() + QStringLiteral("/sessions/default"));
    }

    // Each id here would leave the sessions directory or resolve to it; backslash is refused as
    // well.
    void sessionIdsThatLeaveTheSessionsDirectoryAreRefused_data()
    {
        QTest::addColumn<QString>("sessionId");
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dot dot") << QStringLiteral("..");
        QTest::newRow("parent path") << QStringLiteral("../../escaped");
        QTest::newRow("absolute") << QStringLiteral("/tmp/escaped");
        QTest::newRow("backslash") << QStringLiteral("a\\b");
    }

    // Both session_dir and save_config must throw. The checks that follow make sure nothing was
    // written outside the sessions directory or straight into it or into the data directory.
    void sessionIdsThatLeaveTheSessionsDirectoryAreRefused()
    {
        QFETCH(QString, sessionId);
        QVERIFY_EXCEPTION_THROWN(session_dir(sessionId), std::runtime_error);
        Config cfg = DEFAULT_CONFIG();
        cfg["session_id"] = sessionId.toStdString();
        QVERIFY_EXCEPTION_THROWN(save_config(cfg), std::runtime_error);
        QVERIFY(!QFileInfo::exists(home->path() + QStringLiteral("/escaped")));
        QVERIFY(!QFileInfo::exists(base() + QStringLiteral("/sessions/config.json")));
        QVERIFY(!QFileInfo::exists(base() + QStringLiteral("/config.json")));
    }

    // A regular file in place of the data directory makes directory creation fail, and that must
    // reach the caller as an exception.
    void unmakeableDirectoryThrows()
    {
        writeAll(base(), "a file where the data directory should be");
        QVERIFY_EXCEPTION_THROWN(sessions_dir(), std::runtime_error);
        QVERIFY_EXCEPTION_THROWN(save_config(DEFAULT_CONFIG()), std::runtime_error);
    }

    // --- session configuration -------------------------------------------------------------------

    void loadWithoutFileGivesDefaults()
    {
        // A missing file is not created on load, but the session directory is.
        const Config cfg = load_config(QStringLiteral("default"));
        QCOMPARE(text(cfg, 2), text(DEFAULT_CONFIG(), 2));
        QVERIFY(QFileInfo(base() + QStringLiteral("/sessions/default")).isDir());
        QVERIFY(!QFileInfo::exists(base() + QStringLiteral("/sessions/default/config.json")));

        // For a session other than "default", the defaults carry that session's id in session_id,
        // in the same key position.
        const Config other = load_config(QStringLiteral("second"));
        QCOMPARE(QString::fromStdString(other["session_id"].get<std::string>()), QStringLiteral("second"));
        QCOMPARE(keysOf(other), kDefaultKeys);
    }

    // Stored values replace defaults in place, unknown stored keys follow the defaults in file
    // order, and a non-integer 1.5 stays a double.
    void storedMembersAreLaidOverDefaults()
    {
        writeAll(base() + QStringLiteral("/sessions/default/config.json"),
                 "{\"language\": \"en\", \"ftp_project_slug\": \"wedding-2024\", \"batch_size\": 9, "
                 "\"debounce_seconds\": 1.5}");
        const Config cfg = load_config(QStringLiteral("default"));
        QCOMPARE(keysOf(cfg),
                 kDefaultKeys + QStringList({QStringLiteral("language"), QStringLiteral("ftp_project_slug")}));
        QCOMPARE(cfg["batch_size"].get<int>(), 9);
        QCOMPARE(cfg["debounce_seconds"].get<double>(), 1.5);
        QCOMPARE(cfg["language"].get<std::string>(), std::string("en"));

        save_config(cfg);
        const Config again = load_config(QStringLiteral("default"));
        QCOMPARE(text(again, 2), text(cfg, 2));
        QCOMPARE(keysOf(again).mid(kDefaultKeys.size()),
                 (QStringList{QStringLiteral("language"), QStringLiteral("ftp_project_slug")}));
    }

    // The written file must equal Python's reformatting of itself, which pins the layout: UTF-8
    // left unescaped, 2.0 kept with its fraction, "[]" for an empty array, and no final newline.
    void savedFileMatchesPythonLayout()
    {
        Config cfg = load_config(QStringLiteral("default"));
        cfg["output_folder"] = "/home/ผู้ใช้/รูปภาพ \"งาน\"\t1";
        cfg["debounce_seconds"] = 2.0;
        cfg["watch_extensions"] = nlohmann::ordered_json::array();
        cfg["extra"] = {{"nested", {1, 2.5, "ข"}}, {"empty", nlohmann::ordered_json::object()}};
        save_config(cfg);

        const QByteArray written = readAll(base() + QStringLiteral("/sessions/default/config.json"));
        QCOMPARE(written, kestrova::test::pythonJsonDumps(written, 2));
        QVERIFY(written.contains("\"output_folder\": \"/home/ผู้ใช้/รูปภาพ \\\"งาน\\\"\\t1\""));
        QVERIFY(written.contains("\"debounce_seconds\": 2.0,"));
        QVERIFY(written.contains("\"watch_extensions\": [],"));
        QVERIFY(!written.endsWith('\n'));
    }

    // ftp_password is dropped when saving, so reloading yields only the default keys and no trace
    // of the value remains in the file.
    void passwordIsNeverWritten()
    {
        Config cfg = load_config(QStringLiteral("default"));
        cfg["ftp_password"] = "s3cret-Passw0rd";
        cfg["ftp_username"] = "photographer";
        save_config(cfg);
        const QByteArray written = readAll(base() + QStringLiteral("/sessions/default/config.json"));
        QVERIFY(!written.contains("ftp_password"));
        QVERIFY(!written.contains("s3cret-Passw0rd"));
        QVERIFY(written.contains("\"ftp_username\": \"photographer\""));
        QCOMPARE(keysOf(load_config(QStringLiteral("default"))), kDefaultKeys);
    }

    // A stored session_id replaces the requested one, so saving goes to the "elsewhere" directory
    // and the "default" file stays byte for byte as written.
    void storedSessionIdWins()
    {
        writeAll(base() + QStringLiteral("/sessions/default/config.json"),
                 "{\"session_id\": \"elsewhere\", \"batch_size\": 7}");
        Config cfg = load_config(QStringLiteral("default"));
        QCOMPARE(cfg["session_id"].get<std::string>(), std::string("elsewhere"));
        save_config(cfg);
        const Config there = load_config(QStringLiteral("elsewhere"));
        QCOMPARE(there["batch_size"].get<int>(), 7);
        QCOMPARE(readAll(base() + QStringLiteral("/sessions/default/config.json")),
                 QByteArray("{\"session_id\": \"elsewhere\", \"batch_size\": 7}"));
    }

    // save_config writes only the members it is given, with no defaults merged in, and uses
    // "default" when session_id is absent. A non-string session_id throws.
    void saveWithoutSessionIdUsesDefault()
    {
        save_config(Config{{"batch_size", 2}});
        QCOMPARE(readAll(base() + QStringLiteral("/sessions/default/config.json")),
                 QByteArray("{\n  \"batch_size\": 2\n}"));
        QVERIFY_EXCEPTION_THROWN(save_config(Config{{"session_id", 5}}), std::runtime_error);
    }

    // Every row must load as exactly the defaults, without the 9 for batch_size: unparsable text,
    // non-object JSON, invalid UTF-8, and nesting beyond the limit (256 arrays plus the object
    // make 257 levels).
    void unusableFileGivesDefaults_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not json") << QByteArray("session_id = other");
        QTest::newRow("truncated") << QByteArray("{\"batch_size\": 9, \"language\": \"e");
        QTest::newRow("array") << QByteArray("[[\"batch_size\", 9]]");
        QTest::newRow("string") << QByteArray("\"batch_size\"");
        QTest::newRow("number") << QByteArray("9");
        QTest::newRow("invalid utf-8") << QByteArray("{\"output_folder\": \"\xff\xfe\", \"batch_size\": 9}");
        QTest::newRow("nested 257 levels") << nested("{\"batch_size\": 9, \"x\": ", 256, "}");
        QTest::newRow("nested 100000 levels") << nested("{\"batch_size\": 9, \"x\": ", 100000, "}");
    }

    void unusableFileGivesDefaults()
    {
        QFETCH(QByteArray, content);
        writeAll(base() + QStringLiteral("/sessions/default/config.json"), content);
        QCOMPARE(text(load_config(QStringLiteral("default")), 2), text(DEFAULT_CONFIG(), 2));
    }

    // A directory where the config file belongs makes reading fail, which is treated like a
    // missing file.
    void unreadableFileGivesDefaults()
    {
        QDir().mkpath(base() + QStringLiteral("/sessions/default/config.json"));
        QCOMPARE(text(load_config(QStringLiteral("default")), 2), text(DEFAULT_CONFIG(), 2));
        // ... and saving over a directory is a failure the caller sees.
        QVERIFY_EXCEPTION_THROWN(save_config(DEFAULT_CONFIG()), std::runtime_error);
    }

    // The first save creates a small file that fits under the limit used next, so there is a known
    // good state to compare against.
    void failedWriteKeepsTheOldFile()
    {
        Config cfg = load_config(QStringLiteral("default"));
        save_config(cfg);
        const QString path = base() + QStringLiteral("/sessions/default/config.json");
        const QByteArray before = readAll(path);

        // 64 KiB of text cannot fit under the 4096-byte limit, so every write below must fail
        // partway.
        cfg["output_folder"] = std::string(64 * 1024, 'x');
        {
            FileSizeLimit limit(4096);
            QVERIFY_EXCEPTION_THROWN(save_config(cfg), std::runtime_error);
            QVERIFY_EXCEPTION_THROWN(save_app_config(cfg), std::runtime_error);
            // 8192 characters also exceed the limit, so the last-session file fails the same way.
            QVERIFY_EXCEPTION_THROWN(save_last_session(QString(8192, QLatin1Char('s'))), std::runtime_error);
        }
        QCOMPARE(readAll(path), before);
        QVERIFY(!QFileInfo::exists(base() + QStringLiteral("/app_config.json")));
        QVERIFY(!QFileInfo::exists(base() + QStringLiteral("/.last_session")));
        // No temporary files are left behind either.
        QCOMPARE(QDir(base() + QStringLiteral("/sessions/default")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("config.json")});
        // QDir::Hidden includes dot files, so neither .last_session nor any hidden leftover may
        // exist in the data directory.
        QCOMPARE(QDir(base()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void replacedFileKeepsItsPermissions()
    {
        const QString path = base() + QStringLiteral("/sessions/default/config.json");
        // umask can only be read by setting it, so it is set and then put back at once; with a
        // mask of 022 the first save should give 0644.
        const mode_t mask = ::umask(022);
        ::umask(mask);
        save_config(DEFAULT_CONFIG());
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0666 & ~mask);

        // A mode that differs from what the umask would give shows that the rewrite copied the old
        // file's mode instead of creating a fresh file.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        save_config(load_config(QStringLiteral("default")));
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
    }

    // Only directories count as sessions: "plain-file" is left out, and "empty", which has no
    // config.json, comes after every session that has one.
    void listSessionsNewestFirst()
    {
        const QString sessions = base() + QStringLiteral("/sessions/");
        writeAll(sessions + QStringLiteral("old/config.json"), "{}");
        writeAll(sessions + QStringLiteral("new/config.json"), "{}");
        writeAll(sessions + QStringLiteral("middle/config.json"), "{}");
        QDir().mkpath(sessions + QStringLiteral("empty"));
        writeAll(sessions + QStringLiteral("plain-file"), "not a session");
        setMtime(sessions + QStringLiteral("old/config.json"), 1000000000);
        setMtime(sessions + QStringLiteral("middle/config.json"), 1500000000);
        setMtime(sessions + QStringLiteral("new/config.json"), 1700000000);
        // The fixed times order old before middle before new, so newest first is new, middle, old.
        QCOMPARE(list_sessions(), (QStringList{QStringLiteral("new"), QStringLiteral("middle"), QStringLiteral("old"),
                                               QStringLiteral("empty")}));

        // Saving a session moves it to the front.
        Config cfg = load_config(QStringLiteral("old"));
        // A fresh save's modification time is later than all the fixed ones, so "old" moves to the
        // front.
        save_config(cfg);
        QCOMPARE(list_sessions().first(), QStringLiteral("old"));
    }

    // Listing on a new home returns nothing but still creates the sessions directory.
    void listSessionsWithNothingMakesTheDirectory()
    {
        QCOMPARE(list_sessions(), QStringList());
        QVERIFY(QFileInfo(base() + QStringLiteral("/sessions")).isDir());
    }

    // --- last session ----------------------------------------------------------------------------

    void lastSessionRoundTrip()
    {
        // The id is stored as its bare UTF-8 bytes, with no newline or quoting.
        save_last_session(QStringLiteral("ช่างภาพ"));
        QCOMPARE(readAll(base() + QStringLiteral("/.last_session")), QStringLiteral("ช่างภาพ").toUtf8());
        QCOMPARE(load_last_session(), QStringLiteral("ช่างภาพ"));
    }

    // Leading and trailing white space is trimmed on load; content that trims to nothing gives an
    // empty string.
    void lastSessionContent_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("work") << QStringLiteral("work");
        QTest::newRow("surrounding white space") << QByteArray(" \t work \r\n") << QStringLiteral("work");
        QTest::newRow("only white space") << QByteArray(" \n\t ") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
        // Non-ASCII spaces and a trailing control character are trimmed as well, while the inner
        // ASCII space stays.
        QTest::newRow("unicode spaces") << QByteArray("\xc2\xa0"
                                                      "a b\xe3\x80\x80\x1f")
                                        << QStringLiteral("a b");
    }

    void lastSessionContent()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        writeAll(base() + QStringLiteral("/.last_session"), content);
        QCOMPARE(load_last_session(), expected);
    }

    // With no last-session file, the newest session by config modification time is used, and
    // "default" when no session exists.
    void lastSessionFallsBackToNewestSession()
    {
        QCOMPARE(load_last_session(), QStringLiteral("default"));

        const QString sessions = base() + QStringLiteral("/sessions/");
        writeAll(sessions + QStringLiteral("a/config.json"), "{}");
        writeAll(sessions + QStringLiteral("b/config.json"), "{}");
        setMtime(sessions + QStringLiteral("a/config.json"), 1700000000);
        setMtime(sessions + QStringLiteral("b/config.json"), 1600000000);
        // "a" has the later time, so it counts as newest.
        QCOMPARE(load_last_session(), QStringLiteral("a"));

        // A file that cannot be read as text counts as absent.
        writeAll(base() + QStringLiteral("/.last_session"), "\xff\xfe\x00");
        QCOMPARE(load_last_session(), QStringLiteral("a"));
    }

    // --- application-wide settings ---------------------------------------------------------------

    void appConfigMergesIntoWhatIsThere()
    {
        // A missing app config loads as an empty object, written as {} in the single-line form.
        QCOMPARE(text(load_app_config(), -1), QByteArray("{}"));
        writeAll(
            base() + QStringLiteral("/app_config.json"),
            "{\"theme\": \"dark\", \"server_url\": \"https://old.example\", \"window\": {\"w\": 800, \"h\": 600.0}}");
        // Saving merges into the stored object: server_url is replaced where it stands, theme and
        // window are kept, and the new key is appended at the end.
        save_app_config(Config{{"server_url", "https://new.example"}, {"ภาษา", "ไทย"}});
        const QByteArray written = readAll(base() + QStringLiteral("/app_config.json"));
        QCOMPARE(
            written,
            kestrova::test::pythonJsonDumps(
                "{\"theme\": \"dark\", \"server_url\": \"https://new.example\", \"window\": {\"w\": 800, \"h\": 600.0},"
                " \"ภาษา\": \"ไทย\"}",
                2));
        // The nested window object keeps 600.0 as a double through the merge and the reload.
        QCOMPARE(
            text(load_app_config(), -1),
            QByteArray(
                "{\"theme\": \"dark\", \"server_url\": \"https://new.example\", \"window\": {\"w\": 800, \"h\": 600.0},"
                " \"ภาษา\": \"ไทย\"}"));
    }

    // Any content that is not a readable JSON object is treated as an empty object, both when
    // loading and as the base for a later merge.
    void appConfigThatIsNoObjectCountsAsEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("array") << QByteArray("[{\"theme\": \"dark\"}]");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("garbage") << QByteArray("{theme: dark}");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("nested 100000 levels") << nested("{\"theme\": ", 100000, "}");
    }

    void appConfigThatIsNoObjectCountsAsEmpty()
    {
        QFETCH(QByteArray, content);
        writeAll(base() + QStringLiteral("/app_config.json"), content);
        QCOMPARE(text(load_app_config(), -1), QByteArray("{}"));
        // Because the old content counts as empty, the saved file holds only the new member.
        save_app_config(Config{{"server_url", "https://x.example"}});
        QCOMPARE(readAll(base() + QStringLiteral("/app_config.json")),
                 QByteArray("{\n  \"server_url\": \"https://x.example\"\n}"));
    }

    // save_app_config creates the data directory itself, as save_config does through session_dir.
    void saveAppConfigMakesTheDataDirectory()
    {
        QVERIFY(!QFileInfo::exists(base()));
        save_app_config(Config{{"server_url", "https://x.example"}});
        QVERIFY(QFileInfo(base() + QStringLiteral("/app_config.json")).isFile());
    }
};

// Runs the tests with a QCoreApplication rather than a GUI application; the moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
