#pragma once

#include <QSet>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

struct sqlite3;

namespace kestrova {

inline const char STATUS_QUEUED[] = "queued";
inline const char STATUS_UPLOADING[] = "uploading";
inline const char STATUS_UPLOADED[] = "uploaded";
inline const char STATUS_FAILED[] = "failed";
inline const char STATUS_SKIPPED[] = "skipped";

// A failure of the database itself (open, read, write, commit).
class ManifestError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One row of `uploads`, column by column. A SQL NULL in a text column is a null
// QString (isNull()), an empty text is an empty one.
struct ManifestRow
{
    qint64 id = 0;
    QString file_path;
    QString file_name;
    std::optional<qint64> size_bytes;
    QString sha256;
    QString status;
    QString remote_path;
    QString uploaded_at;
    qint64 attempts = 0;
    QString error_msg;
};

struct FileInfo
{
    QString status;
    QString remote_path;
};

// A row in "uploaded": which file went, under which name, and where.
struct SentCopy
{
    QString file_path;
    QString remote_path;
    QString file_name;
    qint64 size_bytes = -1;
};

// What the manifest remembers of the name one photo goes under in one project:
// the record that keeps a name, once given, the photo's own across restarts,
// and what the service was last sent of it.
struct GivenName
{
    QString project; // where the photo goes: the run's upload URL
    QString file_path;
    QString name;
    // The photo as it was when it last went (or was answered about): a file
    // changed since is another version.
    qint64 file_size = -1;
    qint64 file_mtime_ns = 0;
    // The size of what its last try sent (a copy at the run's size, or the
    // file); -1 before any try.
    qint64 sent_bytes = -1;
    bool stored = false; // the service's answer said it stored that try
    // The user's answer about this version when the name was on the service
    // already: "skip" or "overwrite"; empty when none was asked.
    QString answer;
};

// "YYYY-MM-DDTHH:MM:SS.ffffff" in UTC, without a zone; the fraction is left out
// when the microseconds are zero.
QString format_uploaded_at(std::chrono::system_clock::time_point when);

// The per-session record of every registered file: one SQLite file,
// sessions/{id}/manifest.db, with the table `uploads` and the names record
// (`names`, which other builds leave alone). Every write is committed before it
// returns, unless a Transaction is open on the manifest: then the writes are
// committed together when it commits (one set of disk syncs for all of them).
// The connection may move between threads but is used by one thread at a time.
// Database errors are thrown as ManifestError.
class Manifest
{
public:
    explicit Manifest(const QString& session_id);
    ~Manifest();
    Manifest(const Manifest&) = delete;
    Manifest& operator=(const Manifest&) = delete;

    QString session_id;
    QString db_path;

    // 64 lower-case hex digits; throws std::runtime_error when the file cannot be
    // read or is no regular file (a folder, a pipe: reading one could wait for
    // ever). `size`, when given, gets the number of bytes that were read.
    static QString sha256_file(const QString& path, qint64* size = nullptr);
    // How many files sha256_file has read in this process (a photo known as
    // sent is not read again).
    static qint64 files_digested();

    void upsert(const QString& file_path, const QString& file_name, qint64 size_bytes, const QString& sha256,
                const QString& status = QLatin1String(STATUS_QUEUED), const QString& remote_path = QLatin1String(""));
    void mark_uploading(const QString& file_path);
    void mark_uploaded(const QString& file_path, const QString& remote_path);
    void mark_failed(const QString& file_path, const QString& error);
    void mark_skipped(const QString& file_path);
    void reset_file(const QString& file_path);
    void reset_stuck_uploading();
    int cleanup_missing_files();
    int cleanup_stale_queued(const QSet<QString>& valid_paths);

    std::optional<FileInfo> get_file_info(const QString& file_path = QString(), const QString& sha256 = QString());
    bool is_uploaded(const QString& file_path = QString(), const QString& sha256 = QString());
    // The rows in "uploaded" whose content has this digest, in registration order.
    std::vector<SentCopy> uploaded_with_digest(const QString& sha256);
    std::vector<ManifestRow> get_pending(int max_attempts = 5);
    // The row of one file (a look-up by its unique path).
    std::optional<ManifestRow> row(const QString& file_path);

    // The names record (table `names`). give_name records the name a photo
    // goes under in a project; a name given anew (another name for the path)
    // starts its record afresh. name_sending notes the size of what a try
    // sends and the file's state; name_stored that the service stored it;
    // name_answer the user's answer about a version.
    void give_name(const QString& project, const QString& file_path, const QString& name);
    void name_sending(const QString& project, const QString& file_path, qint64 sent_bytes, qint64 file_size,
                      qint64 file_mtime_ns);
    void name_stored(const QString& project, const QString& file_path);
    void name_answer(const QString& project, const QString& file_path, const QString& answer, qint64 file_size,
                     qint64 file_mtime_ns);
    std::vector<GivenName> names_in(const QString& project);
    // The name and what was sent of the photo at `file_path` in `project`.
    std::optional<GivenName> given_name(const QString& project, const QString& file_path);
    // "queued" (queued + uploading), "uploaded", "failed", "skipped" -> row count (int).
    QVariantMap counters();

    void close();

    // Writes made while it is open are committed together by commit(); when it
    // ends without commit(), or a write or the commit fails, none of them is kept.
    // Not nested, and not around the cleanups (each is a transaction of its own).
    class Transaction
    {
    public:
        explicit Transaction(Manifest& manifest); // throws ManifestError
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit(); // throws ManifestError

    private:
        sqlite3* _conn;
        bool _open = true;
    };

private:
    void _init_schema();
    int _delete_paths(const QStringList& paths);

    sqlite3* _conn = nullptr;
};

} // namespace kestrova
