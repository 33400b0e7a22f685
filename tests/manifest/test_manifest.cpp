/*
 * Exercises the Manifest upload store in SQLite: its schema, status changes and attempt counts,
 * pending order, cleanups, lookups by path or digest, counters, transactions, file hashing, error
 * reporting and the per-project names record. Before each test slot, init gives a fresh temporary
 * home, and the Manifest for session "default" puts its database file under that home. Assertions
 * read the database through separate SQLite connections opened by the helpers query, execute and
 * row_of. Those connections see only committed data and can compare the file with a reference
 * built from REFERENCE_DDL. Two tests also run the sqlite3 command-line shell.
 */
#include "store/manifest.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <sqlite3.h>

#include <thread>

#include <sys/stat.h>

using namespace kestrova;

namespace {

// The table as the service's other tools create it, word for word.
const char REFERENCE_DDL[] =
    "CREATE TABLE IF NOT EXISTS uploads (id INTEGER PRIMARY KEY AUTOINCREMENT, file_path TEXT NOT NULL, "
    "file_name TEXT NOT NULL, size_bytes INTEGER, sha256 TEXT, status TEXT DEFAULT 'queued', remote_path TEXT, "
    "uploaded_at TEXT, attempts INTEGER DEFAULT 0, error_msg TEXT, UNIQUE(file_path))";

// Reads through a connection of its own, so it sees only what was committed.
QList<QStringList> query(const QString& db_path, const QString& sql)
{
    // Opens read-only, so the helper can never create or alter the file. Failing to open or
    // prepare calls qFatal, which ends the whole test run rather than failing one slot.
    sqlite3* db = nullptr;
    QList<QStringList> rows;
    if (sqlite3_open_v2(QFile::encodeName(db_path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        qFatal("cannot open %s", qPrintable(db_path));
    }
    sqlite3_stmt* stmt = nullptr;
    // Passing -1 lets SQLite read the statement up to its terminating NUL.
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
        qFatal("bad query %s: %s", qPrintable(sql), sqlite3_errmsg(db));
    // Collects rows until step returns anything other than SQLITE_ROW, which covers both the end
    // of the results and an error.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        QStringList row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            // A NULL column becomes the text "<null>", so tests can tell a NULL column apart from
            // an empty string.
            if (sqlite3_column_type(stmt, i) == SQLITE_NULL)
                row << QStringLiteral("<null>");
            else
                row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
        }
        rows << row;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// Uses a read-write connection of its own in autocommit mode, so each statement is committed when
// it returns. Opening a missing file creates it, which is how reference.db comes into being.
void execute(const QString& db_path, const QString& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(db_path).constData(), &db);
    char* err = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK)
        qFatal("%s: %s", qPrintable(sql), err);
    sqlite3_close(db);
}

// Column order is fixed for callers: 0 id, 1 file_name, 2 size_bytes, 3 sha256, 4 status, 5
// remote_path, 6 uploaded_at, 7 attempts, 8 error_msg. The path is pasted between single quotes,
// so callers use paths without quotes. With no matching row the result is an empty list.
QStringList row_of(const QString& db_path, const QString& path)
{
    const auto rows =
        query(db_path, QStringLiteral("SELECT id, file_name, size_bytes, sha256, status, remote_path, "
                                      "uploaded_at, attempts, error_msg FROM uploads WHERE file_path='%1'")
                           .arg(path));
    return rows.isEmpty() ? QStringList() : rows.first();
}

// Keeps the order in which get_pending returns rows and passes max_attempts through unchanged.
QStringList pending_paths(Manifest& m, int max_attempts = 5)
{
    QStringList out;
    for (const auto& row : m.get_pending(max_attempts))
        out << row.file_path;
    return out;
}

// Builds 64 copies of one character, the length of a hex SHA-256, so rows given different
// characters have different digests.
QString digest(char c)
{
    return QString(64, QLatin1Char(c));
}

} // namespace

class TestManifest : public QObject
{
    Q_OBJECT

private slots:
    // Each slot starts with an empty home and so with no database file. cleanup destroys that home
    // afterwards.
    void init() { _home.reset(new test::TempHome); }
    void cleanup() { _home.reset(); }

    void file_and_table_match_the_reference();
    void works_on_a_file_made_by_the_sqlite_shell();
    void upsert_keeps_id_and_resets_attempts();
    void pending_order_follows_first_registration();
    void pending_statuses_and_attempt_limit();
    void marks_write_their_columns();
    void uploaded_at_format_data();
    void uploaded_at_format();
    void reset_stuck_uploading_keeps_attempts();
    void cleanups();
    void file_info_by_path_then_digest();
    void counters();
    void operations_without_a_row_change_nothing();
    void every_write_is_committed();
    void a_transaction_commits_its_writes_together();
    void sha256_file_data();
    void sha256_file();
    void sha256_file_errors();
    void database_errors_reach_the_caller();
    void usable_from_another_thread();
    void the_names_record();

private:
    // The location the Manifest for session "default" is expected to use under the temporary home.
    QString db_path() const { return _home->path() + QStringLiteral("/LumivueUploader/sessions/default/manifest.db"); }
    std::unique_ptr<test::TempHome> _home;
};

void TestManifest::file_and_table_match_the_reference()
{
    {
        // The block destroys the Manifest before the file is inspected through other connections.
        Manifest m(QStringLiteral("default"));
        QCOMPARE(m.db_path, db_path());
        QCOMPARE(m.session_id, QStringLiteral("default"));
    }
    QVERIFY(QFileInfo::exists(db_path()));
    const QString reference = _home->path() + QStringLiteral("/reference.db");
    execute(reference, QString::fromLatin1(REFERENCE_DDL));

    // `uploads` exactly as other builds and tools make it; the names record
    // beside it, in a table of its own.
    for (const char* pragma :
         {"PRAGMA table_info(uploads)", "PRAGMA index_list(uploads)",
          "SELECT type, name FROM sqlite_master WHERE tbl_name IN ('uploads', 'sqlite_sequence') ORDER BY name",
          "PRAGMA journal_mode"}) {
        const QString sql = QString::fromLatin1(pragma);
        // For each query, the rows from both files must be identical: column definitions, the
        // UNIQUE index, schema entries and journal mode.
        QCOMPARE(query(db_path(), sql), query(reference, sql));
    }
    // sqlite_master lists tables in creation order. sqlite_sequence appears once the AUTOINCREMENT
    // table exists, and names comes last.
    const auto ours = query(db_path(), QStringLiteral("SELECT name FROM sqlite_master WHERE type='table'"));
    QCOMPARE(ours, (QList<QStringList>{
                       {QStringLiteral("uploads")}, {QStringLiteral("sqlite_sequence")}, {QStringLiteral("names")}}));
}

void TestManifest::works_on_a_file_made_by_the_sqlite_shell()
{
    // The shell does not create parent directories, so the session directory is made first.
    QDir().mkpath(QFileInfo(db_path()).absolutePath());
    QProcess shell;
    // The shell creates the file and inserts one row that leaves status and attempts to their
    // column defaults.
    shell.start(QStringLiteral("sqlite3"),
                {db_path(), QString::fromLatin1(REFERENCE_DDL) +
                                QStringLiteral("; INSERT INTO uploads (file_path, file_name, size_bytes, sha256) "
                                               "VALUES ('/p/old.jpg', 'old.jpg', 7, '%1');")
                                    .arg(digest('a'))});
    QVERIFY(shell.waitForFinished(10000));
    QCOMPARE(shell.exitCode(), 0);

    {
        // The Manifest must accept an existing file made elsewhere. The shell's row reads back
        // with default 'queued', attempts 0 and a NULL remote_path.
        Manifest m(QStringLiteral("default"));
        const auto pending = m.get_pending();
        QCOMPARE(pending.size(), size_t(1));
        QCOMPARE(pending[0].file_name, QStringLiteral("old.jpg"));
        QCOMPARE(pending[0].status, QStringLiteral("queued"));
        QCOMPARE(pending[0].attempts, 0);
        QVERIFY(pending[0].remote_path.isNull());
        m.upsert(QStringLiteral("/p/new.jpg"), QStringLiteral("new.jpg"), 9, digest('b'));
        m.mark_uploaded(QStringLiteral("/p/old.jpg"), QStringLiteral("https://x/upload"));
    }

    // The finished QProcess is started again. The shell prints columns separated by '|', one row
    // per line.
    shell.start(QStringLiteral("sqlite3"),
                {db_path(), QStringLiteral("SELECT id, file_path, status, attempts FROM uploads ORDER BY id")});
    QVERIFY(shell.waitForFinished(10000));
    // new.jpg takes id 2. old.jpg stays at attempts 0 because mark_uploaded alone does not add an
    // attempt.
    QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()),
             QStringLiteral("1|/p/old.jpg|uploaded|0\n2|/p/new.jpg|queued|0\n"));
}

void TestManifest::upsert_keeps_id_and_resets_attempts()
{
    Manifest m(QStringLiteral("default"));
    const QString a = QStringLiteral("/photos/a.jpg");
    // Registering another file first makes the row under test get id 2, so keeping the id is
    // observable.
    m.upsert(QStringLiteral("/photos/first.jpg"), QStringLiteral("first.jpg"), 1, digest('0'));
    m.upsert(a, QStringLiteral("a.jpg"), 100, digest('1'));
    // A fresh row is queued with an empty remote_path, NULL uploaded_at and error_msg, and 0
    // attempts. QString() compares equal to the stored empty text.
    QCOMPARE(row_of(db_path(), a),
             (QStringList{QStringLiteral("2"), QStringLiteral("a.jpg"), QStringLiteral("100"), digest('1'),
                          QStringLiteral("queued"), QString(), QStringLiteral("<null>"), QStringLiteral("0"),
                          QStringLiteral("<null>")}));

    // Two mark_uploading calls raise attempts to 2, mark_uploaded sets uploaded_at, and
    // mark_failed writes "boom".
    m.mark_uploading(a);
    m.mark_uploaded(a, QStringLiteral("https://srv/api/projects/p/upload"));
    m.mark_uploading(a);
    m.mark_failed(a, QStringLiteral("boom"));
    const QString uploaded_at = row_of(db_path(), a).at(6);
    QVERIFY(uploaded_at != QStringLiteral("<null>"));

    // Registering the same path again replaces name, size, digest, status and remote_path and sets
    // attempts back to 0. It keeps id 2, uploaded_at and error_msg.
    m.upsert(a, QStringLiteral("renamed.jpg"), 200, digest('2'), QStringLiteral("skipped"), QStringLiteral("/r"));
    QCOMPARE(row_of(db_path(), a),
             (QStringList{QStringLiteral("2"), QStringLiteral("renamed.jpg"), QStringLiteral("200"), digest('2'),
                          QStringLiteral("skipped"), QStringLiteral("/r"), uploaded_at, QStringLiteral("0"),
                          QStringLiteral("boom")}));
    // Still two rows: the UNIQUE file_path conflict updates the row instead of inserting a new
    // one.
    QCOMPARE(query(db_path(), QStringLiteral("SELECT COUNT(*) FROM uploads")).first().first(), QStringLiteral("2"));
}

void TestManifest::pending_order_follows_first_registration()
{
    Manifest m(QStringLiteral("default"));
    const QString a = QStringLiteral("/p/a.jpg"), b = QStringLiteral("/p/b.jpg"), c = QStringLiteral("/p/c.jpg"),
                  d = QStringLiteral("/p/d.jpg");
    // An earlier run registered B and D.
    m.upsert(b, QStringLiteral("b.jpg"), 1, digest('b'));
    m.upsert(d, QStringLiteral("d.jpg"), 1, digest('d'));
    // This run registers A, B, C in that order: B keeps its older place.
    m.upsert(a, QStringLiteral("a.jpg"), 1, digest('a'));
    // Re-registering b updates its existing row, so its id stays lower than a's. Pending rows are
    // ordered by id.
    m.upsert(b, QStringLiteral("b.jpg"), 1, digest('b'));
    m.upsert(c, QStringLiteral("c.jpg"), 1, digest('c'));
    QCOMPARE(pending_paths(m), (QStringList{b, d, a, c}));
    // Index 1 is d in the order b, d, a, c.
    const qint64 old_d_id = m.get_pending().at(1).id;

    // Deleted by a cleanup and registered again: a new id at the end, never a reused one.
    QCOMPARE(m.cleanup_stale_queued({a, b, c}), 1);
    // AUTOINCREMENT never reuses an id recorded in sqlite_sequence, so the new d row sorts after
    // c.
    m.upsert(d, QStringLiteral("d.jpg"), 1, digest('d'));
    QCOMPARE(pending_paths(m), (QStringList{b, a, c, d}));
    const auto rows = m.get_pending();
    QVERIFY(rows.back().id > rows.at(2).id);
    QVERIFY(rows.back().id != old_d_id);
}

void TestManifest::pending_statuses_and_attempt_limit()
{
    Manifest m(QStringLiteral("default"));
    const QStringList statuses{QStringLiteral("queued"), QStringLiteral("uploading"), QStringLiteral("uploaded"),
                               QStringLiteral("failed"), QStringLiteral("skipped"),   QStringLiteral("other")};
    for (const QString& s : statuses)
        m.upsert(QStringLiteral("/p/") + s, s, 1, digest('s'), s);
    // Only queued, uploading and failed rows are pending. Uploaded, skipped and unknown statuses
    // are not.
    QCOMPARE(pending_paths(m),
             (QStringList{QStringLiteral("/p/queued"), QStringLiteral("/p/uploading"), QStringLiteral("/p/failed")}));

    // Every column comes back under its name.
    const ManifestRow row = m.get_pending().front();
    QCOMPARE(row.id, 1);
    QCOMPARE(row.file_name, QStringLiteral("queued"));
    QCOMPARE(row.size_bytes, std::optional<qint64>(1));
    QCOMPARE(row.sha256, digest('s'));
    // upsert stores an empty remote_path, not NULL, while uploaded_at and error_msg stay NULL.
    QCOMPARE(row.remote_path, QString());
    QVERIFY(!row.remote_path.isNull());
    QVERIFY(row.uploaded_at.isNull());
    QVERIFY(row.error_msg.isNull());

    const QString q = QStringLiteral("/p/queued");
    // Every mark_uploading adds an attempt, even when the row is already uploading: three calls
    // give 3.
    m.mark_uploading(q);
    m.mark_uploading(q);
    QCOMPARE(row_of(db_path(), q).mid(4, 1), QStringList{QStringLiteral("uploading")});
    m.mark_uploading(q);
    QCOMPARE(row_of(db_path(), q).at(7), QStringLiteral("3"));
    // The reset puts the row back to queued with 3 attempts. The row is pending only while
    // attempts < max_attempts: 3 < 3 excludes it and 3 < 4 includes it.
    m.reset_stuck_uploading();
    QVERIFY(!pending_paths(m, 3).contains(q));
    QVERIFY(pending_paths(m, 4).contains(q));

    // reset_file makes the row pending again under a limit of 3.
    m.reset_file(q);
    QVERIFY(pending_paths(m, 3).contains(q));
    m.mark_uploading(q);
    m.mark_uploading(q);
    m.mark_uploading(q);
    m.mark_failed(q, QStringLiteral("x"));
    QVERIFY(!pending_paths(m, 3).contains(q));
    // A fresh upsert sets attempts to 0, so the failed row is pending again.
    m.upsert(q, QStringLiteral("queued"), 1, digest('s'));
    QVERIFY(pending_paths(m, 3).contains(q));
    // A limit of 0 excludes every row, since no attempt count is below 0.
    QVERIFY(m.get_pending(0).empty());
}

void TestManifest::marks_write_their_columns()
{
    Manifest m(QStringLiteral("default"));
    const QString p = QStringLiteral("/p/x.jpg");
    m.upsert(p, QStringLiteral("x.jpg"), 5, digest('x'));

    m.mark_uploading(p);
    m.mark_uploading(p);
    // Two mark_uploading calls leave attempts at 2 and touch no other column.
    QCOMPARE(row_of(db_path(), p).mid(4), (QStringList{QStringLiteral("uploading"), QString(), QStringLiteral("<null>"),
                                                       QStringLiteral("2"), QStringLiteral("<null>")}));
    // Non-ASCII error text must round-trip as UTF-8. mark_failed does not change attempts.
    m.mark_failed(p, QStringLiteral("HTTP 500 ไม่พร้อม"));
    QCOMPARE(row_of(db_path(), p).mid(4), (QStringList{QStringLiteral("failed"), QString(), QStringLiteral("<null>"),
                                                       QStringLiteral("2"), QStringLiteral("HTTP 500 ไม่พร้อม")}));
    // mark_uploaded sets remote_path and uploaded_at and clears error_msg to NULL. Attempts stay
    // at 2.
    m.mark_uploaded(p, QStringLiteral("https://srv/upload"));
    const QStringList up = row_of(db_path(), p);
    QCOMPARE(up.at(4), QStringLiteral("uploaded"));
    QCOMPARE(up.at(5), QStringLiteral("https://srv/upload"));
    // Accepted form is YYYY-MM-DDTHH:MM:SS with an optional six-digit fraction and no zone suffix.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?$"))
                 .match(up.at(6))
                 .hasMatch(),
             qPrintable(up.at(6)));
    // The first 19 characters are read as UTC and must lie within a minute of now, so the stored
    // time is UTC.
    const QDateTime when = QDateTime::fromString(up.at(6).left(19), Qt::ISODate);
    QVERIFY(qAbs(QDateTime(when.date(), when.time(), Qt::UTC).secsTo(QDateTime::currentDateTimeUtc())) < 60);
    QCOMPARE(up.at(7), QStringLiteral("2"));
    QCOMPARE(up.at(8), QStringLiteral("<null>"));

    // Failing after a success keeps remote_path and uploaded_at.
    m.mark_failed(p, QStringLiteral("later"));
    QCOMPARE(row_of(db_path(), p).mid(4), (QStringList{QStringLiteral("failed"), QStringLiteral("https://srv/upload"),
                                                       up.at(6), QStringLiteral("2"), QStringLiteral("later")}));
    // mark_skipped changes the status and leaves error_msg as it was.
    m.mark_skipped(p);
    QCOMPARE(row_of(db_path(), p).at(4), QStringLiteral("skipped"));
    QCOMPARE(row_of(db_path(), p).at(8), QStringLiteral("later"));
}

void TestManifest::uploaded_at_format_data()
{
    QTest::addColumn<qint64>("us_since_epoch");
    QTest::addColumn<QString>("text");
    // 1718000000 seconds after the epoch is 2024-06-10T06:13:20 UTC. With a zero fraction no
    // fractional part is written.
    QTest::newRow("whole second") << qint64(1718000000) * 1000000 << QStringLiteral("2024-06-10T06:13:20");
    // A nonzero fraction is always six digits: 1 µs gives ".000001" and 500000 µs gives ".500000".
    QTest::newRow("one microsecond") << qint64(1718000000) * 1000000 + 1
                                     << QStringLiteral("2024-06-10T06:13:20.000001");
    QTest::newRow("half second") << qint64(1718000000) * 1000000 + 500000
                                 << QStringLiteral("2024-06-10T06:13:20.500000");
    QTest::newRow("epoch") << qint64(0) << QStringLiteral("1970-01-01T00:00:00");
}

void TestManifest::uploaded_at_format()
{
    QFETCH(qint64, us_since_epoch);
    QFETCH(QString, text);
    // The time_point is built from the microsecond count, so the fraction carries through exactly.
    const std::chrono::system_clock::time_point tp{std::chrono::microseconds(us_since_epoch)};
    QCOMPARE(format_uploaded_at(tp), text);
}

void TestManifest::reset_stuck_uploading_keeps_attempts()
{
    Manifest m(QStringLiteral("default"));
    const QString up = QStringLiteral("/p/up"), failed = QStringLiteral("/p/failed"), done = QStringLiteral("/p/done");
    for (const QString& p : {up, failed, done})
        m.upsert(p, QStringLiteral("n"), 1, digest('1'));
    m.mark_uploading(up);
    m.mark_uploading(up);
    m.mark_uploading(failed);
    m.mark_failed(failed, QStringLiteral("e"));
    m.mark_uploading(done);
    m.mark_uploaded(done, QStringLiteral("r"));

    // Only the uploading row goes back to queued, keeping its 2 attempts. The failed and uploaded
    // rows keep their statuses.
    m.reset_stuck_uploading();
    QCOMPARE(row_of(db_path(), up).mid(4, 4),
             (QStringList{QStringLiteral("queued"), QString(), QStringLiteral("<null>"), QStringLiteral("2")}));
    QCOMPARE(row_of(db_path(), failed).at(4), QStringLiteral("failed"));
    QCOMPARE(row_of(db_path(), done).at(4), QStringLiteral("uploaded"));
}

void TestManifest::cleanups()
{
    const QString dir = _home->path() + QStringLiteral("/photos/");
    QDir().mkpath(dir);
    // Creates an empty file, so the row's file exists on disk.
    auto touch = [&](const QString& name) {
        QFile f(dir + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
    };
    Manifest m(QStringLiteral("default"));
    const QStringList statuses{QStringLiteral("queued"), QStringLiteral("uploading"), QStringLiteral("uploaded"),
                               QStringLiteral("failed"), QStringLiteral("skipped")};
    for (const QString& s : statuses) {
        touch(s);
        m.upsert(dir + s, s, 0, digest('0'), s);
    }

    // Nothing to delete: nothing deleted, and nothing else happens.
    QCOMPARE(m.cleanup_missing_files(), 0);
    // The keep list names every row in a pending status, so nothing is stale.
    QCOMPARE(m.cleanup_stale_queued(
                 {dir + QStringLiteral("queued"), dir + QStringLiteral("uploading"), dir + QStringLiteral("failed")}),
             0);

    // Exact text comparison: another spelling of the same path is not the same.
    QCOMPARE(m.cleanup_stale_queued({dir + QStringLiteral("queued"), dir + QStringLiteral("./failed")}), 2);
    QCOMPARE(
        query(db_path(), QStringLiteral("SELECT status FROM uploads ORDER BY id")),
        (QList<QStringList>{{QStringLiteral("queued")}, {QStringLiteral("uploaded")}, {QStringLiteral("skipped")}}));
    // With an empty keep list, the remaining queued row is deleted.
    QCOMPARE(m.cleanup_stale_queued({}), 1);
    QCOMPARE(query(db_path(), QStringLiteral("SELECT status FROM uploads ORDER BY id")),
             (QList<QStringList>{{QStringLiteral("uploaded")}, {QStringLiteral("skipped")}}));

    // A vanished file loses its row whatever its status.
    QVERIFY(QFile::remove(dir + QStringLiteral("uploaded")));
    m.upsert(dir + QStringLiteral("never-existed"), QStringLiteral("n"), 0, digest('0'));
    QCOMPARE(m.cleanup_missing_files(), 2);
    QCOMPARE(query(db_path(), QStringLiteral("SELECT file_path FROM uploads")),
             (QList<QStringList>{{dir + QStringLiteral("skipped")}}));
}

void TestManifest::file_info_by_path_then_digest()
{
    Manifest m(QStringLiteral("default"));
    // Called with no path and no digest, get_file_info finds nothing.
    QVERIFY(!m.get_file_info());
    QVERIFY(!m.is_uploaded());
    m.upsert(QStringLiteral("/p/one"), QStringLiteral("one"), 1, digest('a'));
    m.upsert(QStringLiteral("/p/two"), QStringLiteral("two"), 1, digest('a'), QStringLiteral("uploaded"),
             QStringLiteral("/remote/two"));
    m.upsert(QStringLiteral("/p/three"), QStringLiteral("three"), 1, digest('b'), QStringLiteral("uploaded"),
             QStringLiteral("/remote/three"));
    // Sets remote_path to NULL through another connection, to check that get_file_info reports it
    // as a null string.
    execute(db_path(), QStringLiteral("UPDATE uploads SET remote_path=NULL WHERE file_path='/p/one'"));

    QVERIFY(!m.get_file_info(QStringLiteral("/p/none")));
    QVERIFY(!m.get_file_info(QString(), digest('c')));

    // A path match wins over the digest: /p/one is returned even though digest b belongs to
    // /p/three.
    auto info = m.get_file_info(QStringLiteral("/p/one"), digest('b'));
    QVERIFY(info);
    QCOMPARE(info->status, QStringLiteral("queued"));
    QVERIFY(info->remote_path.isNull());

    // When the path is unknown, lookup falls back to the digest.
    info = m.get_file_info(QStringLiteral("/p/none"), digest('b'));
    QVERIFY(info);
    QCOMPARE(info->remote_path, QStringLiteral("/remote/three"));

    // Several rows with the digest: the first registered wins.
    info = m.get_file_info(QString(), digest('a'));
    QVERIFY(info);
    QCOMPARE(info->status, QStringLiteral("queued"));

    QVERIFY(m.is_uploaded(QStringLiteral("/p/two")));
    // /p/one is found by path and is queued, so digest b is not consulted.
    QVERIFY(!m.is_uploaded(QStringLiteral("/p/one"), digest('b')));

    // Where content went: only rows in "uploaded", in registration order.
    m.upsert(QStringLiteral("/p/four"), QStringLiteral("four"), 1, digest('a'), QStringLiteral("uploaded"),
             QStringLiteral("/remote/four"));
    // /p/one also has digest a but is queued, so only the two uploaded rows come back, in id
    // order.
    const std::vector<SentCopy> copies = m.uploaded_with_digest(digest('a'));
    QCOMPARE(int(copies.size()), 2);
    QCOMPARE(copies[0].file_path, QStringLiteral("/p/two"));
    QCOMPARE(copies[0].remote_path, QStringLiteral("/remote/two"));
    QCOMPARE(copies[1].file_path, QStringLiteral("/p/four"));
    QVERIFY(m.uploaded_with_digest(digest('c')).empty());
    QVERIFY(m.is_uploaded(QStringLiteral("/p/none"), digest('b')));
    // Digest a resolves to /p/one, which is queued, so the answer is false even though uploaded
    // rows share the digest.
    QVERIFY(!m.is_uploaded(QString(), digest('a')));
}

void TestManifest::counters()
{
    Manifest m(QStringLiteral("default"));
    const QVariantMap zero{{QStringLiteral("queued"), 0},
                           {QStringLiteral("uploaded"), 0},
                           {QStringLiteral("failed"), 0},
                           {QStringLiteral("skipped"), 0}};
    // All four keys are present even with an empty table, each set to 0.
    QCOMPARE(m.counters(), zero);

    m.upsert(QStringLiteral("/q"), QStringLiteral("q"), 1, digest('1'));
    m.upsert(QStringLiteral("/u"), QStringLiteral("u"), 1, digest('1'));
    // The uploading row is counted under queued, giving 2. The "odd" status is counted under no
    // key.
    m.mark_uploading(QStringLiteral("/u"));
    int n = 0;
    for (const char* s : {"uploaded", "uploaded", "uploaded", "failed", "skipped", "odd"})
        m.upsert(QStringLiteral("/x%1").arg(++n), QStringLiteral("n"), 1, digest('1'), QString::fromLatin1(s));
    QCOMPARE(m.counters(), (QVariantMap{{QStringLiteral("queued"), 2},
                                        {QStringLiteral("uploaded"), 3},
                                        {QStringLiteral("failed"), 1},
                                        {QStringLiteral("skipped"), 1}}));
}

void TestManifest::operations_without_a_row_change_nothing()
{
    Manifest m(QStringLiteral("default"));
    m.upsert(QStringLiteral("/p/a"), QStringLiteral("a"), 1, digest('a'));
    const auto before = query(db_path(), QStringLiteral("SELECT * FROM uploads"));
    const QString none = QStringLiteral("/p/none");
    // Marks on an unknown path, and the reset with no uploading rows, must leave every row
    // identical.
    m.mark_uploading(none);
    m.mark_uploaded(none, QStringLiteral("r"));
    m.mark_failed(none, QStringLiteral("e"));
    m.mark_skipped(none);
    m.reset_file(none);
    m.reset_stuck_uploading();
    QCOMPARE(query(db_path(), QStringLiteral("SELECT * FROM uploads")), before);
}

void TestManifest::every_write_is_committed()
{
    // Each read below goes through a second connection, which sees only committed data.
    Manifest m(QStringLiteral("default"));
    const QString p = _home->path() + QStringLiteral("/gone.jpg");
    m.upsert(p, QStringLiteral("gone.jpg"), 1, digest('g'));
    QCOMPARE(row_of(db_path(), p).at(4), QStringLiteral("queued"));
    m.mark_uploading(p);
    QCOMPARE(row_of(db_path(), p).at(4), QStringLiteral("uploading"));
    m.reset_stuck_uploading();
    QCOMPARE(row_of(db_path(), p).at(4), QStringLiteral("queued"));
    m.mark_failed(p, QStringLiteral("e"));
    QCOMPARE(row_of(db_path(), p).at(4), QStringLiteral("failed"));
    // The file at p was never created, so its row counts as missing and is deleted.
    QCOMPARE(m.cleanup_missing_files(), 1);
    QVERIFY(row_of(db_path(), p).isEmpty());
    // A writer elsewhere is not blocked by a transaction left open here.
    execute(db_path(), QStringLiteral("INSERT INTO uploads (file_path, file_name) VALUES ('/w', 'w')"));
    QCOMPARE(m.get_pending().size(), size_t(1));
}

void TestManifest::a_transaction_commits_its_writes_together()
{
    Manifest m(QStringLiteral("default"));
    const QString a = _home->path() + QStringLiteral("/a.jpg");
    const QString b = _home->path() + QStringLiteral("/b.jpg");
    {
        // A Transaction that is not committed is rolled back when destroyed. Inside it, the
        // Manifest's own connection sees its uncommitted row.
        Manifest::Transaction dropped(m);
        m.upsert(a, QStringLiteral("a.jpg"), 1, digest('a'));
        QCOMPARE(m.get_pending().size(), size_t(1));
    }
    QVERIFY(row_of(db_path(), a).isEmpty());
    QVERIFY(m.get_pending().empty());

    Manifest::Transaction registration(m);
    m.upsert(a, QStringLiteral("a.jpg"), 1, digest('a'));
    m.upsert(b, QStringLiteral("b.jpg"), 2, digest('b'));
    // The second connection sees nothing until commit.
    QVERIFY(row_of(db_path(), a).isEmpty()); // not yet committed
    // Commit makes both upserts visible at once.
    registration.commit();
    QCOMPARE(row_of(db_path(), a).at(4), QStringLiteral("queued"));
    QCOMPARE(row_of(db_path(), b).at(4), QStringLiteral("queued"));
    // Afterwards each write is committed on its own again.
    m.mark_uploading(a);
    QCOMPARE(row_of(db_path(), a).at(4), QStringLiteral("uploading"));
}

void TestManifest::sha256_file_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("abc") << QByteArray("abc");
    // 65536 bytes fill exactly one chunk, as the row name says. The mixed row spans several chunks
    // and ends with a partial one.
    QTest::newRow("one chunk exactly") << QByteArray(65536, 'k');
    QByteArray mixed;
    for (int i = 0; i < 300000; ++i)
        mixed.append(char((i * 31) % 251));
    QTest::newRow("several chunks and a tail") << mixed;
}

void TestManifest::sha256_file()
{
    QFETCH(QByteArray, content);
    const QString path = _home->path() + QStringLiteral("/f.bin");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    // Expected value: Qt's SHA-256 of the same bytes, as lowercase hex.
    const QString expected = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    QCOMPARE(Manifest::sha256_file(path), expected);
    // The optional out-parameter receives the number of bytes hashed.
    qint64 size = -1;
    QCOMPARE(Manifest::sha256_file(path, &size), expected);
    QCOMPARE(size, qint64(content.size()));
    if (content == "abc")
        QCOMPARE(expected, QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

void TestManifest::sha256_file_errors()
{
    // A missing file and a directory both raise std::runtime_error.
    QVERIFY_EXCEPTION_THROWN(Manifest::sha256_file(_home->path() + QStringLiteral("/missing")), std::runtime_error);
    QVERIFY_EXCEPTION_THROWN(Manifest::sha256_file(_home->path()), std::runtime_error);
    // A pipe with no writer would hold a reader for ever: it is refused at once.
    const QString pipe = _home->path() + QStringLiteral("/pipe.jpg");
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QVERIFY_EXCEPTION_THROWN(Manifest::sha256_file(pipe), std::runtime_error);
}

void TestManifest::database_errors_reach_the_caller()
{
    {
        // Not a database.
        QDir().mkpath(QFileInfo(db_path()).absolutePath());
        QFile f(db_path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 4096 bytes of 'z' have no SQLite header, so the constructor must throw ManifestError.
        f.write(QByteArray(4096, 'z'));
    }
    QVERIFY_EXCEPTION_THROWN(Manifest(QStringLiteral("default")), ManifestError);

    // A directory where the file should be.
    QVERIFY(QFile::remove(db_path()));
    // A directory at the database path must also make the constructor throw.
    QVERIFY(QDir().mkpath(db_path()));
    QVERIFY_EXCEPTION_THROWN(Manifest(QStringLiteral("default")), ManifestError);
    // Removes the directory so the next Manifest can create its file there.
    QVERIFY(QDir(db_path()).removeRecursively());

    Manifest m(QStringLiteral("default"));
    // A table that breaks the upsert: the database's complaint reaches the caller.
    execute(db_path(), QStringLiteral("CREATE TRIGGER no_more BEFORE INSERT ON uploads "
                                      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
    try {
        m.upsert(QStringLiteral("/p"), QStringLiteral("p"), 1, digest('p'));
        QFAIL("no exception");
    } catch (const ManifestError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("disk says no")), e.what());
    }
    // After close, calls throw ManifestError.
    m.close();
    QVERIFY_EXCEPTION_THROWN(m.counters(), ManifestError);
    QVERIFY_EXCEPTION_THROWN(m.reset_file(QStringLiteral("/p")), ManifestError);
}

void TestManifest::usable_from_another_thread()
{
    // Made on this thread, used only on another one, as the worker does.
    Manifest m(QStringLiteral("default"));
    QString error;
    // The Manifest is built on the test thread and used only on this one. The error string is read
    // only after join.
    std::thread other([&] {
        try {
            m.upsert(QStringLiteral("/t"), QStringLiteral("t"), 1, digest('t'));
            m.mark_uploading(QStringLiteral("/t"));
            m.mark_uploaded(QStringLiteral("/t"), QStringLiteral("r"));
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
    });
    other.join();
    QCOMPARE(error, QString());
    QVERIFY(m.is_uploaded(QStringLiteral("/t")));
}

// Generates main with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestManifest)
// The name a photo goes under in a project, what its last try sent, and the
// user's answer: kept per project and path; another name starts afresh.
void TestManifest::the_names_record()
{
    Manifest m(QStringLiteral("default"));
    const QString p = QStringLiteral("https://s/api/projects/p/upload");
    const QString q = QStringLiteral("https://s/api/projects/q/upload");
    // The same file path gets a separate record under each project URL.
    m.give_name(p, QStringLiteral("/f/a.jpg"), QStringLiteral("a.jpg"));
    m.give_name(q, QStringLiteral("/f/a.jpg"), QStringLiteral("a-1.jpg"));
    // Records 700 bytes sent for a file of 9000 bytes with mtime 42 ns.
    m.name_sending(p, QStringLiteral("/f/a.jpg"), 700, 9000, 42);
    m.name_stored(p, QStringLiteral("/f/a.jpg"));
    // Giving the same name again keeps sent_bytes, file size, mtime and the stored flag.
    m.give_name(p, QStringLiteral("/f/a.jpg"), QStringLiteral("a.jpg")); // the same name again keeps the record

    auto a = m.given_name(p, QStringLiteral("/f/a.jpg"));
    QVERIFY(a);
    QCOMPARE(a->name, QStringLiteral("a.jpg"));
    QCOMPARE(a->sent_bytes, qint64(700));
    QCOMPARE(a->file_size, qint64(9000));
    QCOMPARE(a->file_mtime_ns, qint64(42));
    QVERIFY(a->stored);
    QVERIFY(a->answer.isEmpty());
    QCOMPARE(m.names_in(q).size(), size_t(1));
    QCOMPARE(m.names_in(q).front().name, QStringLiteral("a-1.jpg"));
    // A record that was never sent reports sent_bytes of -1.
    QCOMPARE(m.names_in(q).front().sent_bytes, qint64(-1));

    m.name_answer(p, QStringLiteral("/f/a.jpg"), QStringLiteral("skip"), 9100, 43);
    QCOMPARE(m.given_name(p, QStringLiteral("/f/a.jpg"))->answer, QStringLiteral("skip"));
    // A different name starts afresh: sent_bytes -1, not stored, no answer.
    m.give_name(p, QStringLiteral("/f/a.jpg"), QStringLiteral("a-2.jpg"));
    a = m.given_name(p, QStringLiteral("/f/a.jpg"));
    QCOMPARE(a->name, QStringLiteral("a-2.jpg"));
    QCOMPARE(a->sent_bytes, qint64(-1));
    QVERIFY(!a->stored);
    QVERIFY(a->answer.isEmpty());
    // An unknown path has no record.
    QVERIFY(!m.given_name(p, QStringLiteral("/f/none.jpg")));
}

#include "test_manifest.moc"
