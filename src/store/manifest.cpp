/*
 * Keeps a session's upload record in a SQLite file through one connection, opened in the
 * constructor, which also creates the `uploads` and `names` tables when they are absent. Every
 * query goes through the local Statement wrapper, which prepares, binds, steps and finalizes it
 * and turns any SQLite failure into a ManifestError carrying the connection's message. The mark_
 * and reset methods move `uploads` rows between status values, keyed on the unique file_path, and
 * get_pending, counters and the look-ups read them back. The `names` table is keyed on project and
 * path. Transaction wraps BEGIN IMMEDIATE and COMMIT, and _delete_paths uses it so that each
 * cleanup's deletions commit together.
 */
#include "store/manifest.h"

#include "platform/files.h"
#include "store/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <openssl/evp.h>
#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

namespace kestrova {

namespace {

// Files created by other builds and tools with the same statement are used as
// they are (there is no schema version): keep the columns, their order,
// constraints and defaults exactly like this.
const char SCHEMA[] = "CREATE TABLE IF NOT EXISTS uploads ("
                      "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                      "file_path TEXT NOT NULL, "
                      "file_name TEXT NOT NULL, "
                      "size_bytes INTEGER, "
                      "sha256 TEXT, "
                      "status TEXT DEFAULT 'queued', "
                      "remote_path TEXT, "
                      "uploaded_at TEXT, "
                      "attempts INTEGER DEFAULT 0, "
                      "error_msg TEXT, "
                      "UNIQUE(file_path))";

// The names record: one row per photo and project. A table of its own, so
// `uploads` stays exactly as other builds and tools know it.
const char NAMES_SCHEMA[] = "CREATE TABLE IF NOT EXISTS names ("
                            "project TEXT NOT NULL, "
                            "file_path TEXT NOT NULL, "
                            "name TEXT NOT NULL, "
                            "file_size INTEGER, "
                            "file_mtime_ns INTEGER, "
                            "sent_bytes INTEGER, "
                            "stored INTEGER DEFAULT 0, "
                            "answer TEXT, "
                            "PRIMARY KEY (project, file_path))";

// The column order fixes the indices row_of reads: 0 is id, 9 is error_msg.
const char ROW_COLUMNS[] =
    "id, file_path, file_name, size_bytes, sha256, status, remote_path, uploaded_at, attempts, error_msg";

// The message reads, for example, "manifest: step: " followed by SQLite's text for the connection;
// a null connection gives "out of memory".
[[noreturn]] void fail(sqlite3* db, const char* what)
{
    throw ManifestError(std::string("manifest: ") + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// One prepared statement, finalized on every path out.
class Statement
{
public:
    // A null connection, as after close(), throws before SQLite is called; a length of -1 reads
    // the SQL up to its terminating NUL.
    Statement(sqlite3* db, const char* sql)
        : _db(db)
    {
        if (!db)
            throw ManifestError("manifest: the connection is closed");
        if (sqlite3_prepare_v2(db, sql, -1, &_stmt, nullptr) != SQLITE_OK)
            fail(db, "prepare");
    }
    // Finalizing a null statement is a no-op in SQLite, so this is harmless when prepare failed
    // and the constructor threw.
    ~Statement() { sqlite3_finalize(_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because `utf8` is
        // destroyed when bind returns.
        if (sqlite3_bind_text(_stmt, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT) != SQLITE_OK)
            fail(_db, "bind");
        return *this;
    }
    // Lets the STATUS_ constants be bound directly; they go through the QString overload as UTF-8.
    Statement& bind(int index, const char* text) { return bind(index, QString::fromUtf8(text)); }
    Statement& bind(int index, qint64 value)
    {
        if (sqlite3_bind_int64(_stmt, index, value) != SQLITE_OK)
            fail(_db, "bind");
        return *this;
    }

    // True while a row is available.
    bool step()
    {
        // A lock held past the busy time-out comes back as SQLITE_BUSY and is thrown like any
        // other error.
        const int rc = sqlite3_step(_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        fail(_db, "step");
    }
    // Runs a statement that returns no rows; the number of rows it changed.
    int run()
    {
        // Any rows are discarded; sqlite3_changes counts the connection's latest INSERT, UPDATE or
        // DELETE, so the count means something only for those.
        while (step()) {
        }
        return sqlite3_changes(_db);
    }

    bool is_null(int col) const { return sqlite3_column_type(_stmt, col) == SQLITE_NULL; }
    QString text(int col) const
    {
        // Keeps a SQL NULL apart from empty text, as ManifestRow promises.
        if (is_null(col))
            return QString();
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, col));
        // Bytes are read after the text so the length matches the UTF-8 form just produced.
        return QString::fromUtf8(p ? p : "", sqlite3_column_bytes(_stmt, col));
    }
    // A NULL column reads as 0.
    qint64 int64(int col) const { return sqlite3_column_int64(_stmt, col); }

private:
    sqlite3* _db;
    sqlite3_stmt* _stmt = nullptr;
};

// On failure the SQL text itself becomes the `what` of the message.
void exec(sqlite3* db, const char* sql)
{
    if (!db)
        throw ManifestError("manifest: the connection is closed");
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db, sql);
}

} // namespace

QString format_uploaded_at(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    // Example: 1.5 s after the epoch gives us_total 1500000, so secs is 1 and micro is 500000,
    // giving "1970-01-01T00:00:01.500000".
    const auto us_total = duration_cast<microseconds>(when.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(us_total / 1000000);
    long long micro = us_total % 1000000;
    // Division truncates toward zero, so a time before the epoch borrows a second: us_total -1
    // gives secs -1 and micro 999999, which is "1969-12-31T23:59:59.999999".
    if (micro < 0) {
        micro += 1000000;
        --secs;
    }
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    QString out = QString::fromLatin1(buf);
    if (micro != 0)
        out += QStringLiteral(".%1").arg(micro, 6, 10, QLatin1Char('0'));
    return out;
}

Manifest::Manifest(const QString& session_id_)
    : session_id(session_id_)
    , db_path(QDir(session_dir(session_id_)).filePath(QStringLiteral("manifest.db")))
{
    // FULLMUTEX has SQLite serialize use of the connection across threads.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(QFile::encodeName(db_path).constData(), &_conn, flags, nullptr) != SQLITE_OK) {
        const std::string why = _conn ? sqlite3_errmsg(_conn) : "out of memory";
        // The handle may be allocated even when the open fails, so it is closed before throwing.
        sqlite3_close_v2(_conn);
        _conn = nullptr;
        throw ManifestError("manifest: cannot open " + db_path.toStdString() + ": " + why);
    }
    // Another process holding the file briefly (a second instance, a viewer)
    // should delay an operation, not fail it.
    sqlite3_busy_timeout(_conn, 5000);
    // A throwing constructor runs no destructor, so the connection is closed here before the error
    // is passed on.
    try {
        _init_schema();
    } catch (...) {
        close();
        throw;
    }
}

Manifest::~Manifest()
{
    close();
}

// Safe to call twice; afterwards every query throws "the connection is closed".
void Manifest::close()
{
    if (_conn) {
        sqlite3_close_v2(_conn);
        _conn = nullptr;
    }
}

// IF NOT EXISTS leaves an existing table and its rows as they are.
void Manifest::_init_schema()
{
    exec(_conn, SCHEMA);
    exec(_conn, NAMES_SCHEMA);
}

namespace {

// Process-wide and atomic, shared by every Manifest on every thread.
std::atomic<qint64> digests{0};

} // namespace

qint64 Manifest::files_digested()
{
    return digests;
}

QString Manifest::sha256_file(const QString& path, qint64* size)
{
    // Counted before the open, so a file that cannot be read still counts.
    ++digests;
    QFile file;
    const QString why = open_regular_for_reading(file, path);
    // An empty string from open_regular_for_reading means the file is open.
    if (!why.isEmpty())
        throw std::runtime_error("cannot read '" + path.toStdString() + "': " + why.toStdString());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    static constexpr qint64 CHUNK = 65536;
    std::unique_ptr<char[]> buf(new char[CHUNK]);
    qint64 total = 0;
    for (;;) {
        // Reads in 64 KiB chunks until read returns 0; a negative count throws with the file's own
        // error text.
        const qint64 n = file.read(buf.get(), CHUNK);
        if (n < 0)
            throw std::runtime_error("cannot read '" + path.toStdString() + "': " + file.errorString().toStdString());
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<size_t>(n));
        total += n;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    // The byte count actually hashed, which can differ from the size the file had when it was
    // registered.
    if (size)
        *size = total;
    // 32 digest bytes become 64 lower-case hex characters.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), int(len)).toHex());
}

// A new path is inserted; an existing one keeps its id but has every column given here replaced
// and attempts set back to 0, while uploaded_at and error_msg are left as they were.
void Manifest::upsert(const QString& file_path, const QString& file_name, qint64 size_bytes, const QString& sha256,
                      const QString& status, const QString& remote_path)
{
    Statement(_conn, "INSERT INTO uploads (file_path, file_name, size_bytes, sha256, status, remote_path, attempts) "
                     "VALUES (?, ?, ?, ?, ?, ?, 0) "
                     "ON CONFLICT(file_path) DO UPDATE SET "
                     "file_name=excluded.file_name, size_bytes=excluded.size_bytes, sha256=excluded.sha256, "
                     "status=excluded.status, remote_path=excluded.remote_path, attempts=0")
        .bind(1, file_path)
        .bind(2, file_name)
        .bind(3, size_bytes)
        .bind(4, sha256)
        .bind(5, status)
        .bind(6, remote_path)
        .run();
}

// Every start of a try counts toward the max_attempts limit of get_pending; an unknown path
// changes nothing.
void Manifest::mark_uploading(const QString& file_path)
{
    Statement(_conn, "UPDATE uploads SET status=?, attempts=attempts+1 WHERE file_path=?")
        .bind(1, STATUS_UPLOADING)
        .bind(2, file_path)
        .run();
}

void Manifest::mark_uploaded(const QString& file_path, const QString& remote_path)
{
    // Clears any error from an earlier failed try and stamps the time in UTC.
    Statement(_conn, "UPDATE uploads SET status=?, remote_path=?, uploaded_at=?, error_msg=NULL WHERE file_path=?")
        .bind(1, STATUS_UPLOADED)
        .bind(2, remote_path)
        .bind(3, format_uploaded_at(std::chrono::system_clock::now()))
        .bind(4, file_path)
        .run();
}

// Attempts stay as mark_uploading left them, so repeated failures use up the limit.
void Manifest::mark_failed(const QString& file_path, const QString& error)
{
    Statement(_conn, "UPDATE uploads SET status=?, error_msg=? WHERE file_path=?")
        .bind(1, STATUS_FAILED)
        .bind(2, error)
        .bind(3, file_path)
        .run();
}

void Manifest::mark_skipped(const QString& file_path)
{
    Statement(_conn, "UPDATE uploads SET status=? WHERE file_path=?").bind(1, STATUS_SKIPPED).bind(2, file_path).run();
}

void Manifest::reset_file(const QString& file_path)
{
    // error_msg is kept; only status and the attempt count start over.
    Statement(_conn, "UPDATE uploads SET status='queued', attempts=0 WHERE file_path=?").bind(1, file_path).run();
}

void Manifest::reset_stuck_uploading()
{
    // Returns rows left "uploading" by an interrupted run to the queue; their attempt counts are
    // kept.
    Statement(_conn, "UPDATE uploads SET status='queued' WHERE status='uploading'").run();
}

// Throws ManifestError when the manifest is already closed.
Manifest::Transaction::Transaction(Manifest& manifest)
    : _conn(manifest._conn)
{
    // IMMEDIATE: another writer makes this wait (busy time-out) rather than a
    // write in the middle of the transaction fail.
    exec(_conn, "BEGIN IMMEDIATE");
}

Manifest::Transaction::~Transaction()
{
    // SQLite may already have rolled back by itself after a failed write
    // (a full disk): then there is nothing left to undo.
    if (_open && _conn && !sqlite3_get_autocommit(_conn))
        sqlite3_exec(_conn, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Manifest::Transaction::commit()
{
    // Cleared first so that the destructor never undoes anything once a commit has been attempted.
    _open = false;
    try {
        exec(_conn, "COMMIT");
    } catch (...) {
        // A COMMIT can fail and leave the transaction open (a busy lock, for example); it is
        // rolled back here so that none of the writes is kept.
        if (_conn && !sqlite3_get_autocommit(_conn))
            sqlite3_exec(_conn, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

int Manifest::_delete_paths(const QStringList& paths)
{
    // An empty list opens no transaction.
    if (paths.isEmpty())
        return 0;
    // All deletions of one cleanup are one transaction.
    Transaction cleanup(*this);
    // A throw in this loop leaves commit() unreached, so the destructor rolls back and no row is
    // deleted.
    int removed = 0;
    for (const QString& path : paths)
        removed += Statement(_conn, "DELETE FROM uploads WHERE file_path=?").bind(1, path).run();
    cleanup.commit();
    return removed;
}

int Manifest::cleanup_missing_files()
{
    QStringList gone;
    {
        // Scoped so the select is finalized before _delete_paths begins its write transaction.
        Statement select(_conn, "SELECT file_path FROM uploads");
        while (select.step()) {
            const QString path = select.text(0);
            // Rows of any status, "uploaded" included, are removed once their file is gone from
            // disk.
            if (!QFileInfo::exists(path))
                gone << path;
        }
    }
    return _delete_paths(gone);
}

int Manifest::cleanup_stale_queued(const QSet<QString>& valid_paths)
{
    QStringList stale;
    {
        // Only unfinished rows are candidates; "uploaded" and "skipped" rows stay even when absent
        // from valid_paths, and an empty set removes every unfinished row.
        Statement select(_conn, "SELECT file_path FROM uploads WHERE status IN ('queued', 'failed', 'uploading')");
        while (select.step()) {
            const QString path = select.text(0);
            if (!valid_paths.contains(path))
                stale << path;
        }
    }
    return _delete_paths(stale);
}

// The path is tried first and the digest only when no row has that path; the digest look-up takes
// the earliest registered row, and two empty arguments give nullopt.
std::optional<FileInfo> Manifest::get_file_info(const QString& file_path, const QString& sha256)
{
    if (!file_path.isEmpty()) {
        Statement by_path(_conn, "SELECT status, remote_path FROM uploads WHERE file_path=?");
        by_path.bind(1, file_path);
        if (by_path.step())
            return FileInfo{by_path.text(0), by_path.text(1)};
    }
    if (!sha256.isEmpty()) {
        Statement by_digest(_conn, "SELECT status, remote_path FROM uploads WHERE sha256=? ORDER BY id LIMIT 1");
        by_digest.bind(1, sha256);
        if (by_digest.step())
            return FileInfo{by_digest.text(0), by_digest.text(1)};
    }
    return std::nullopt;
}

bool Manifest::is_uploaded(const QString& file_path, const QString& sha256)
{
    const auto info = get_file_info(file_path, sha256);
    return info && info->status == QLatin1String(STATUS_UPLOADED);
}

std::vector<SentCopy> Manifest::uploaded_with_digest(const QString& sha256)
{
    Statement select(_conn, "SELECT file_path, remote_path, file_name, size_bytes FROM uploads "
                            "WHERE sha256=? AND status=? ORDER BY id");
    select.bind(1, sha256).bind(2, STATUS_UPLOADED);
    std::vector<SentCopy> copies;
    while (select.step())
        copies.push_back({select.text(0), select.text(1), select.text(2), select.is_null(3) ? -1 : select.int64(3)});
    return copies;
}

namespace {

ManifestRow row_of(const Statement& select)
{
    ManifestRow row;
    row.id = select.int64(0);
    row.file_path = select.text(1);
    row.file_name = select.text(2);
    // A NULL size leaves the optional empty; a NULL attempt count would read as 0.
    if (!select.is_null(3))
        row.size_bytes = select.int64(3);
    row.sha256 = select.text(4);
    row.status = select.text(5);
    row.remote_path = select.text(6);
    row.uploaded_at = select.text(7);
    row.attempts = select.int64(8);
    row.error_msg = select.text(9);
    return row;
}

} // namespace

std::vector<ManifestRow> Manifest::get_pending(int max_attempts)
{
    // Includes "uploading" rows as well as queued and failed ones, in registration order; with the
    // default of 5, rows with 0 to 4 attempts qualify.
    Statement select(_conn, (std::string("SELECT ") + ROW_COLUMNS +
                             " FROM uploads WHERE status IN ('queued', 'uploading', 'failed') AND attempts < ? "
                             "ORDER BY id ASC")
                                .c_str());
    // The qint64 cast picks the integer bind overload.
    select.bind(1, qint64(max_attempts));
    std::vector<ManifestRow> rows;
    while (select.step())
        rows.push_back(row_of(select));
    return rows;
}

std::optional<ManifestRow> Manifest::row(const QString& file_path)
{
    Statement select(_conn, (std::string("SELECT ") + ROW_COLUMNS + " FROM uploads WHERE file_path=?").c_str());
    select.bind(1, file_path);
    if (select.step())
        return row_of(select);
    return std::nullopt;
}

void Manifest::give_name(const QString& project, const QString& file_path, const QString& name)
{
    // A new pair is inserted with the other columns at their defaults; the same name again changes
    // nothing, because the WHERE makes the update a no-op; a different name clears the size,
    // mtime, sent bytes, stored flag and answer.
    Statement(_conn, "INSERT INTO names (project, file_path, name) VALUES (?, ?, ?) "
                     "ON CONFLICT(project, file_path) DO UPDATE SET name=excluded.name, file_size=NULL, "
                     "file_mtime_ns=NULL, sent_bytes=NULL, stored=0, answer=NULL WHERE name<>excluded.name")
        .bind(1, project)
        .bind(2, file_path)
        .bind(3, name)
        .run();
}

void Manifest::name_sending(const QString& project, const QString& file_path, qint64 sent_bytes, qint64 file_size,
                            qint64 file_mtime_ns)
{
    // Marks a new try, so stored goes back to 0 until name_stored confirms it; with no record for
    // the pair nothing changes.
    Statement(_conn, "UPDATE names SET sent_bytes=?, file_size=?, file_mtime_ns=?, stored=0 "
                     "WHERE project=? AND file_path=?")
        .bind(1, sent_bytes)
        .bind(2, file_size)
        .bind(3, file_mtime_ns)
        .bind(4, project)
        .bind(5, file_path)
        .run();
}

void Manifest::name_stored(const QString& project, const QString& file_path)
{
    Statement(_conn, "UPDATE names SET stored=1 WHERE project=? AND file_path=?")
        .bind(1, project)
        .bind(2, file_path)
        .run();
}

void Manifest::name_answer(const QString& project, const QString& file_path, const QString& answer, qint64 file_size,
                           qint64 file_mtime_ns)
{
    // Stores the answer together with the size and mtime of the version it applies to.
    Statement(_conn, "UPDATE names SET answer=?, file_size=?, file_mtime_ns=? WHERE project=? AND file_path=?")
        .bind(1, answer)
        .bind(2, file_size)
        .bind(3, file_mtime_ns)
        .bind(4, project)
        .bind(5, file_path)
        .run();
}

namespace {

// The column order fixes the indices given_name_of reads.
const char NAME_COLUMNS[] = "project, file_path, name, file_size, file_mtime_ns, sent_bytes, stored, answer";

GivenName given_name_of(const Statement& row)
{
    GivenName given;
    given.project = row.text(0);
    given.file_path = row.text(1);
    given.name = row.text(2);
    // NULLs become the struct's defaults: -1 for sizes, 0 for mtime and a null QString for answer.
    given.file_size = row.is_null(3) ? -1 : row.int64(3);
    given.file_mtime_ns = row.is_null(4) ? 0 : row.int64(4);
    given.sent_bytes = row.is_null(5) ? -1 : row.int64(5);
    // A NULL stored flag reads as 0, that is false.
    given.stored = row.int64(6) != 0;
    given.answer = row.is_null(7) ? QString() : row.text(7);
    return given;
}

} // namespace

std::vector<GivenName> Manifest::names_in(const QString& project)
{
    Statement select(_conn, (std::string("SELECT ") + NAME_COLUMNS + " FROM names WHERE project=?").c_str());
    select.bind(1, project);
    std::vector<GivenName> names;
    while (select.step())
        names.push_back(given_name_of(select));
    return names;
}

std::optional<GivenName> Manifest::given_name(const QString& project, const QString& file_path)
{
    Statement select(_conn,
                     (std::string("SELECT ") + NAME_COLUMNS + " FROM names WHERE project=? AND file_path=?").c_str());
    select.bind(1, project).bind(2, file_path);
    if (select.step())
        return given_name_of(select);
    return std::nullopt;
}

QVariantMap Manifest::counters()
{
    qint64 queued = 0, uploading = 0, uploaded = 0, failed = 0, skipped = 0;
    Statement select(_conn, "SELECT status, COUNT(*) FROM uploads GROUP BY status");
    // Statuses outside the five known values are ignored.
    while (select.step()) {
        const QString status = select.text(0);
        const qint64 n = select.int64(1);
        if (status == QLatin1String(STATUS_QUEUED))
            queued = n;
        else if (status == QLatin1String(STATUS_UPLOADING))
            uploading = n;
        else if (status == QLatin1String(STATUS_UPLOADED))
            uploaded = n;
        else if (status == QLatin1String(STATUS_FAILED))
            failed = n;
        else if (status == QLatin1String(STATUS_SKIPPED))
            skipped = n;
    }
    // "uploading" rows are counted as queued; counts are narrowed to int for the map.
    return {{QStringLiteral("queued"), int(queued + uploading)},
            {QStringLiteral("uploaded"), int(uploaded)},
            {QStringLiteral("failed"), int(failed)},
            {QStringLiteral("skipped"), int(skipped)}};
}

} // namespace kestrova
