/*
 * Runs the upload worker, ProcessorThread, from start to finish against a local development
 * service that is created fresh for each test, and against a test FTP server for the FTP runs.
 * Each test writes photos into a temporary home and calls run() or run_over_ftp(). These build the
 * worker, and run_worker attaches a Recorder to every worker signal before start, then pumps the
 * event loop until the thread has finished. The checks then read the SQLite manifest through
 * status_of, the files the service stored, the requests it logged, and the signals the Recorder
 * kept. init and cleanup give every test row its own home, service and signed-in app session, and
 * stop any worker that is still running. main also serves as the entry point of a child process
 * (--run-worker) that one test kills in the middle of an upload.
 */
#include "devservice.h"
#include "ftp_fixture.h"
#include "jpeg_fixture.h"
#include "net/http.h"
#include "photo/jpeg_opt.h"
#include "photo/photo_resize.h"
#include "run/processor.h"
#include "store/manifest.h"
#include "store/settings.h"
#include "test_support.h"
#include "text/i18n.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrova;

namespace {

// A list of UTF-8 texts.
QStringList texts(std::initializer_list<const char*> items)
{
    QStringList out;
    // Each item is decoded as UTF-8, so Thai text and characters such as "…", "—" and emoji stay
    // intact in the expected lists.
    for (const char* item : items)
        out << QString::fromUtf8(item);
    return out;
}

// init registers this slug as a project and config() sets it as "ftp_project_slug". UPLOAD_PATH is
// the HTTP endpoint the worker is expected to post to for that slug, and the tests install their
// service faults on it.
const char SLUG[] = "wedding";
const char UPLOAD_PATH[] = "/api/projects/wedding/upload";

// Opens the manifest read-only, on a connection separate from the worker's, and returns one column
// of the uploads row for file_path as text. It returns "<no row>" when there is no row or the
// database cannot be opened, "<null>" for SQL NULL, and "<busy>" for any step result other than a
// row or done, such as a lock.
QString status_of(const QString& db_path, const QString& file_path, const char* column = "status")
{
    sqlite3* db = nullptr;
    QString out = QStringLiteral("<no row>");
    if (sqlite3_open_v2(QFile::encodeName(db_path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        const QByteArray sql = QByteArray("SELECT ") + column + " FROM uploads WHERE file_path=?";
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) == SQLITE_OK) {
            const QByteArray p = file_path.toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the path bytes when it binds them.
            sqlite3_bind_text(stmt, 1, p.constData(), p.size(), SQLITE_TRANSIENT);
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW)
                out = sqlite3_column_type(stmt, 0) == SQLITE_NULL
                          ? QStringLiteral("<null>")
                          : QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
            else if (rc != SQLITE_DONE)
                out = QStringLiteral("<busy>");
        }
        // Finalizing a null statement does nothing, so this also runs when prepare failed.
        sqlite3_finalize(stmt);
    }
    // Runs even when the open failed: sqlite3_open_v2 can still return a handle that has to be
    // released, and closing a null handle does nothing.
    sqlite3_close(db);
    return out;
}

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Everything a run reported, in the order it was emitted.
class Recorder : public QObject
{
    Q_OBJECT
public:
    // Every lambda has this recorder as its context object. The recorder lives on the test thread
    // and the worker emits from its own thread, so the calls are queued and run only while the
    // test thread pumps events in run_worker. The recorder has to exist before start() so that no
    // early signal is lost.
    explicit Recorder(ProcessorThread* worker)
    {
        connect(worker, &ProcessorThread::sig_status, this,
                [this](const QString& s) { add(QStringLiteral("status"), s); });
        connect(worker, &ProcessorThread::sig_counters, this, [this](const QVariantMap& c) {
            // Counter maps are kept apart from events. The events list only marks where in the
            // order each counter report came.
            counters << c;
            add(QStringLiteral("counters"), QString());
        });
        connect(worker, &ProcessorThread::sig_progress, this, [this](int done, int total) {
            add(QStringLiteral("progress"), QStringLiteral("%1/%2").arg(done).arg(total));
        });
        connect(worker, &ProcessorThread::sig_file, this, [this](const QString& f) { add(QStringLiteral("file"), f); });
        connect(worker, &ProcessorThread::sig_error, this,
                [this](const QString& e) { add(QStringLiteral("error"), e); });
        connect(worker, &ProcessorThread::sig_log, this, [this](const QString& l) {
            logs << l;
            add(QStringLiteral("log"), l);
        });
        connect(worker, &ProcessorThread::sig_pace, this,
                [this](int position, int count, double bytes_per_second, int seconds_left) {
                    // Pace reports never enter events, so of() does not return them. Tests read
                    // paces directly.
                    paces << Pace{position, count, bytes_per_second, seconds_left};
                });
        connect(worker, &ProcessorThread::sig_file_done, this, [this](const QString& path, int outcome) {
            // Keeps only the file name and the numeric outcome, e.g. "a.jpg 0", so expected lists
            // stay independent of the temporary home path.
            add(QStringLiteral("done"), QFileInfo(path).fileName() + QLatin1Char(' ') + QString::number(outcome));
        });
        connect(worker, &ProcessorThread::sig_service_busy, this,
                [this](int seconds) { add(QStringLiteral("busy"), QString::number(seconds)); });
        // run_worker polls this flag. finished arrives through the same queue as the earlier
        // signals, so by the time the flag is set every signal emitted before it has been
        // recorded.
        connect(worker, &QThread::finished, this, [this] { finished = true; });
    }

    // Progress reports without those sent while a file was still going.
    QStringList file_ends() const
    {
        // For each "done/total" progress report, keeps only the start and end of a file. For a
        // 1000-byte file, "0/1000" and "1000/1000" stay and an intermediate "512/1000" is dropped.
        QStringList out;
        for (const QString& p : of(QStringLiteral("progress"))) {
            const qint64 done = p.section(QLatin1Char('/'), 0, 0).toLongLong();
            const qint64 total = p.section(QLatin1Char('/'), 1, 1).toLongLong();
            // A refused file reports "0/total" but never "total/total", which answer_statuses
            // relies on.
            if (done == 0 || done == total)
                out << p;
        }
        return out;
    }

    // The values of one kind of event, in the order they were emitted. The kinds are the fixed
    // labels used in the constructor, such as "status", "file", "done" and "busy".
    QStringList of(const QString& kind) const
    {
        QStringList out;
        for (const auto& e : events)
            if (e.first == kind)
                out << e.second;
        return out;
    }
    // Log messages without their "[HH:MM:SS] " prefix.
    QStringList messages() const
    {
        QStringList out;
        // mid(11) drops exactly the 11 characters of "[HH:MM:SS] ": two brackets, eight clock
        // characters and a space.
        for (const QString& l : logs)
            out << l.mid(11);
        return out;
    }

    QList<QPair<QString, QString>> events;
    QList<QVariantMap> counters;
    QStringList logs;
    QList<Pace> paces;
    bool finished = false;

signals:
    // Emitted on the test thread for each status. A test's during hook connects to it to act at a
    // chosen point, for example to stop the worker or hand in more files.
    void status_seen(const QString& status);

private:
    // The event is appended before status_seen is emitted, so a handler already finds it in
    // events.
    void add(const QString& kind, const QString& value)
    {
        events << qMakePair(kind, value);
        if (kind == QLatin1String("status"))
            emit status_seen(value);
    }
};

// `skipped` counts the files found on the project already.
QVariantMap counts(int queued, int uploaded, int failed, int skipped = 0)
{
    // QVariantMap equality needs the same keys and the same values, so each counter report is
    // checked to hold exactly these four keys.
    return {{QStringLiteral("queued"), queued},
            {QStringLiteral("uploaded"), uploaded},
            {QStringLiteral("failed"), failed},
            {QStringLiteral("skipped"), skipped}};
}

// Snapshot of a file that a run must never touch.
struct Fingerprint
{
    // SHA-256 of the content, modification time and size together. A rewrite with identical bytes
    // would still show up through the changed time.
    QByteArray sha;
    QDateTime mtime;
    qint64 size;
    bool operator==(const Fingerprint& o) const { return sha == o.sha && mtime == o.mtime && size == o.size; }
};

Fingerprint fingerprint(const QString& path)
{
    QFileInfo fi(path);
    // The hash comes from reading the whole file through read_file, so an unreadable file hashes
    // as empty content.
    return {QCryptographicHash::hash(read_file(path), QCryptographicHash::Sha256), fi.lastModified(), fi.size()};
}

// The same run with every batch sent over FTP: the upload URL, which would
// otherwise win, is left out of each batch.
class FtpRunWorker : public ProcessorThread
{
public:
    using ProcessorThread::ProcessorThread;

protected:
    // Forwards every argument unchanged except the upload URL and the headers, which become empty.
    // The batch therefore has only the ftp client to send with.
    void _process_batch(const std::vector<ManifestRow>& batch, Manifest& manifest, FTPClient* ftp,
                        bool jpeg_limit_enabled, int jpeg_limit_kb, const QString& tmp_dir, const QString& remote_base,
                        const QString& session_id, const QString&, const http::Headers&) override
    {
        // The base class has to have prepared an FTP client for this to transfer anything.
        // ftp_config gets one prepared by giving a localhost service URL with FTP enabled.
        ProcessorThread::_process_batch(batch, manifest, ftp, jpeg_limit_enabled, jpeg_limit_kb, tmp_dir, remote_base,
                                        session_id, QString(), {});
    }
};

// A file dated `seconds_ago` back, as a photo copied with its own time.
void date_back(const QString& path, int seconds_ago)
{
    // setFileTime needs an open file, hence ReadWrite. qFatal ends the whole test process, not
    // just the current test.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) ||
        !file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds_ago), QFileDevice::FileModificationTime))
        qFatal("cannot date %s", qPrintable(path));
}

QByteArray le16(quint16 v)
{
    // Little-endian, low byte first: le16(0x8769) gives the bytes 0x69, 0x87.
    return QByteArray(1, char(v)) + char(v >> 8);
}

QByteArray le32(quint32 v)
{
    // Two le16 halves, low half first: le32(26) gives 1A 00 00 00.
    return le16(quint16(v)) + le16(quint16(v >> 16));
}

// The start of a JPEG whose EXIF block says it was taken `taken`: enough for
// its capture time to be read.
QByteArray jpeg_taken_at(const QDateTime& taken)
{
    // The string is 19 characters plus its NUL, 20 bytes in all, which is the count written in the
    // date entry.
    const QByteArray when = taken.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toLatin1() + '\0';
    // IFD0 (at 8) points to the EXIF directory (at 26), whose one entry is the
    // capture time, kept at 44.
    const QByteArray tiff = QByteArray("II*\0", 4) + le32(8) + le16(1) + le16(0x8769) + le16(4) + le32(1) + le32(26) +
                            le32(0) + le16(1) + le16(0x9003) + le16(2) + le32(20) + le32(44) + le32(0) + when;
    const QByteArray block = QByteArray("Exif\0\0", 6) + tiff;
    // The APP1 length counts its own two length bytes but not the marker, hence the +2. It is
    // written big-endian, high byte first, as JPEG requires.
    const int length = block.size() + 2;
    // FF D8 starts the JPEG and FF E1 opens the APP1 segment. The 4000 filler bytes after the
    // block give the file some size, and no image data follows.
    return QByteArray("\xFF\xD8\xFF\xE1", 4) + char(length >> 8) + char(length) + block + QByteArray(4000, '\x55');
}

// This name is also expected in the server's USER command and in the name of the encrypted
// password file checked in ftp_client_from_the_configuration.
const char FTP_USER[] = "kestrova"; // the test server's account
const char FTP_PASSWORD[] = "secret";

} // namespace

// QTest runs the private slots in declaration order. Each *_data slot supplies rows for the slot
// of the same name without the suffix, and init and cleanup run around every test row.
class TestProcessor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void uploads_every_file_and_reports();
    void url_and_headers_data();
    void url_and_headers();
    void pauses_between_batches_data();
    void pauses_between_batches();
    void stop_during_a_pause();
    void stop_before_the_run_starts();
    void answer_statuses_data();
    void answer_statuses();
    void answers_not_from_the_service_data();
    void answers_not_from_the_service();
    void transport_failures();
    void files_handed_in_join_the_run();
    void newest_first();
    void service_asks_to_wait_data();
    void service_asks_to_wait();
    void progress_while_a_large_file_goes();
    void speaks_the_run_language_data();
    void speaks_the_run_language();
    void known_refusals_in_the_run_language_data();
    void known_refusals_in_the_run_language();
    void file_vanishing_after_registration();
    void file_vanishing_between_reading_and_registration();
    void file_turned_unreadable_after_registration();
    void file_unreadable_at_registration();
    void unregistered_file_is_not_sent_from_an_old_row();
    void registration_on_a_full_disk();
    void sent_content_is_not_sent_again_data();
    void sent_content_is_not_sent_again();
    void overwrite_line_for_a_recorded_remote_path();
    void housekeeping_removes_old_rows();
    void jpeg_limit_sends_the_copy();
    void photo_size_data();
    void photo_size();
    void copies_go_when_a_try_fails();
    void an_earlier_photo_goes_first_as_its_own_copy();
    void limiter_works_on_the_scaled_copy();
    void crash_guard_data();
    void crash_guard();
    void diagnostic_channel_is_silent_by_default();
    void killed_mid_upload_recovers();

    void ftp_run_sends_every_file();
    void ftp_client_from_the_configuration_data();
    void ftp_client_from_the_configuration();
    void ftp_failures_data();
    void ftp_failures();
    void ftp_overwrite_on_second_registration();
    void ftp_crash_drops_the_connection();
    void http_wins_over_a_prepared_ftp_client();
    void ftp_prepared_only_for_a_local_service_data();
    void ftp_prepared_only_for_a_local_service();

private:
    // Ends with a slash, so a file name can be appended directly.
    QString photos() const { return _home->path() + QStringLiteral("/photos/"); }
    // The manifest of session "default" under the test home. Tests read it while and after the
    // worker writes it.
    QString db_path() const { return _home->path() + QStringLiteral("/LumivueUploader/sessions/default/manifest.db"); }
    // The content is random bytes seeded from the name's hash, so the same name always gives the
    // same bytes. The result is not a decodable image.
    QString make_photo(const QString& name, int bytes = 20000);
    // A camera JPEG of `size` with Exif (`orientation`, capture time), a little noise in it.
    QString make_jpeg(const QString& name, QSize size, int orientation = 1);
    // Where the worker is checked to leave no copies after a run.
    QString tmp_dir() const { return _home->path() + QStringLiteral("/LumivueUploader/tmp/default"); }
    // Whatever is in the session's folder for copies (nothing, when it is not there).
    QStringList tmp_entries() const
    {
        return QDir(tmp_dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // Defaults: batches of five with no pause between them.
    Config config(int batch_size = 5, int wait = 0) const;
    // A run configuration that prepares an FTP client for `server` (a local service URL, FTP enabled).
    Config ftp_config(const test::FtpServer& server) const;
    // Runs a worker to its end and returns what it reported.
    std::unique_ptr<Recorder> run(const Config& cfg, const QStringList& files,
                                  const std::function<void(ProcessorThread*, Recorder*)>& during = {});
    // The same, with every file sent over FTP.
    std::unique_ptr<Recorder> run_over_ftp(const Config& cfg, const QStringList& files);
    // Shared by run and run_over_ftp. It expects _worker to have been set already.
    std::unique_ptr<Recorder> run_worker(const std::function<void(ProcessorThread*, Recorder*)>& during);
    // Counts every POST whose path contains "/upload", over all requests the service has recorded
    // since it started or since clear_requests.
    int uploads_seen() const;

    std::unique_ptr<test::TempHome> _home;
    std::unique_ptr<devservice::DevService> _svc;
    // Held in the fixture so that cleanup can stop a worker that a failing test left running.
    std::unique_ptr<ProcessorThread> _worker;
    // The sessionId from the login in init. config() passes it as "app_session_id", and
    // url_and_headers expects it back in the x-app-session-id header.
    std::string _app_session;
};

void TestProcessor::init()
{
    // Each test row starts with an empty home, so no manifest, copy folder or project file carries
    // over from an earlier row.
    _home.reset(new test::TempHome);
    devservice::Options options;
    options.data_dir = _home->path() + QStringLiteral("/service");
    // No demo data: the service holds only the user and project added below.
    options.seed_demo = false;
    _svc.reset(new devservice::DevService(options));
    _svc->add_user("ann", "secret");
    _svc->add_project("ann", "Wedding", SLUG);
    _svc->start();
    // Uploads need a signed-in app session.
    const auto login =
        http::post_json(_svc->base_url() + "/api/app-login", {{"username", "ann"}, {"password", "secret"}}, {}, 10);
    _app_session = login.json().at("sessionId").get<std::string>();
    QDir().mkpath(photos());
}

void TestProcessor::cleanup()
{
    // Stopped and waited for before reset, because a QThread must not be destroyed while it is
    // still running. The worker goes before the service and the home, so it never loses its server
    // or files in the middle of a run.
    if (_worker) {
        _worker->stop();
        _worker->wait();
        _worker.reset();
    }
    _svc.reset();
    _home.reset();
}

QString TestProcessor::make_photo(const QString& name, int bytes)
{
    QByteArray content(bytes, '\0');
    // Seeded from the name, so each run of the test gets the same bytes for the same name.
    QRandomGenerator rng(qHash(name));
    for (char& c : content)
        c = char(rng.bounded(256));
    const QString path = photos() + name;
    QFile f(path);
    // A short write is fatal, because every check compares against the full content.
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QString TestProcessor::make_jpeg(const QString& name, QSize size, int orientation)
{
    // Red rises with x and green with y: at x = 600 of 1200, red is 600*255/1200 = 127. Blue is
    // random noise.
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator rng(qHash(name));
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x * 255 / size.width(), y * 255 / size.height(), int(rng.bounded(256))));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // Quality 95 keeps the encoded file large enough for a smaller copy to differ from it.
    writer.setQuality(95);
    if (!writer.write(image))
        qFatal("cannot encode %s", qPrintable(name));
    const QString path = photos() + name;
    // Adds an APP1 (0xE1) EXIF segment from the test helpers, carrying the orientation and a
    // capture time. photo_size reads these back from what the service stored.
    test::writeAll(path,
                   test::with_segments(jpeg, {{0xE1, test::camera_exif(size.width(), size.height(), orientation)}}));
    return path;
}

Config TestProcessor::config(int batch_size, int wait) const
{
    // FTP is enabled with host "localhost". Whether the worker prepares a client then depends on
    // the host of server_url, as ftp_prepared_only_for_a_local_service shows.
    Config cfg;
    cfg["session_id"] = "default";
    cfg["server_url"] = _svc->base_url();
    cfg["app_session_id"] = _app_session;
    cfg["ftp_project_slug"] = SLUG;
    cfg["ftp_enabled"] = true;
    cfg["ftp_host"] = "localhost";
    cfg["batch_size"] = batch_size;
    cfg["wait_between_batches"] = wait;
    return cfg;
}

std::unique_ptr<Recorder> TestProcessor::run(const Config& cfg, const QStringList& files,
                                             const std::function<void(ProcessorThread*, Recorder*)>& during)
{
    // Replacing _worker destroys the previous worker, which run_worker has already waited for.
    _worker.reset(new ProcessorThread(cfg, files));
    return run_worker(during);
}

std::unique_ptr<Recorder> TestProcessor::run_over_ftp(const Config& cfg, const QStringList& files)
{
    _worker.reset(new FtpRunWorker(cfg, files));
    return run_worker({});
}

std::unique_ptr<Recorder> TestProcessor::run_worker(const std::function<void(ProcessorThread*, Recorder*)>& during)
{
    // The Recorder is built before the hook runs and before start, so the hook can connect to both
    // objects and no signal is missed.
    auto rec = std::make_unique<Recorder>(_worker.get());
    if (during)
        during(_worker.get(), rec.get());
    _worker->start();
    QElapsedTimer t;
    t.start();
    // qWait keeps the event loop turning, so the queued signals reach the Recorder. The loop gives
    // up after 60 s.
    while (!rec->finished && t.elapsed() < 60000)
        QTest::qWait(10);
    // A run that does not end only produces a warning here. The test's own checks then fail on
    // what was recorded.
    if (!rec->finished)
        qWarning("the run did not end within 60 s");
    // Blocks until the thread has ended, even after the 60 s cap, so the Recorder is complete when
    // it is returned.
    _worker->wait();
    return rec;
}

Config TestProcessor::ftp_config(const test::FtpServer& server) const
{
    // The extra slashes and spaces in base and slug are deliberate. The FTP tests expect
    // "/events//" and " /wedding/" to become "/events/wedding/<name>" on the server.
    Config cfg = config();
    // A localhost service URL is what gets the FTP client prepared, while the client itself
    // connects to 127.0.0.1.
    cfg["server_url"] = "http://localhost:" + std::to_string(_svc->port());
    cfg["ftp_host"] = "127.0.0.1";
    cfg["ftp_port"] = server.port();
    cfg["ftp_username"] = FTP_USER;
    cfg["ftp_password"] = FTP_PASSWORD;
    cfg["ftp_remote_base"] = "/events//";
    cfg["ftp_project_slug"] = " /wedding/";
    return cfg;
}

int TestProcessor::uploads_seen() const
{
    int n = 0;
    // Counts any POST with "/upload" in its path, including refused and failed ones.
    for (const auto& r : _svc->requests())
        if (r.method == "POST" && r.path.find("/upload") != std::string::npos)
            ++n;
    return n;
}

void TestProcessor::uploads_every_file_and_reports()
{
    // 1000, 70000 and 3 bytes, the last under a Thai name with a space, so sizes and names are
    // both exercised.
    const QStringList files{make_photo(QStringLiteral("a.jpg"), 1000), make_photo(QStringLiteral("b.png"), 70000),
                            make_photo(QStringLiteral("ภาพ งาน.jpg"), 3)};
    QList<Fingerprint> before;
    for (const QString& f : files)
        before << fingerprint(f);

    const auto rec = run(config(), files);
    QVERIFY(rec->finished);

    // For HTTP uploads, remote_path holds the full upload URL, not a file path.
    const QString url = QString::fromStdString(_svc->base_url()) + QString::fromLatin1(UPLOAD_PATH);
    for (int i = 0; i < files.size(); ++i) {
        const QString name = QFileInfo(files[i]).fileName();
        QCOMPARE(read_file(_svc->project_dir(SLUG) + QLatin1Char('/') + name), read_file(files[i]));
        QCOMPARE(status_of(db_path(), files[i]), QStringLiteral("uploaded"));
        QCOMPARE(status_of(db_path(), files[i], "remote_path"), url);
        // "1" is text because status_of returns every column as text.
        QCOMPARE(status_of(db_path(), files[i], "attempts"), QStringLiteral("1"));
        QVERIFY(fingerprint(files[i]) == before[i]);
    }

    QCOMPARE(rec->of(QStringLiteral("file")),
             (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.png"), QStringLiteral("ภาพ งาน.jpg")}));
    QCOMPARE(rec->of(QStringLiteral("status")),
             (QStringList{QStringLiteral("กำลังอัพโหลด: a.jpg"), QStringLiteral("กำลังอัพโหลด: b.png"),
                          QStringLiteral("กำลังอัพโหลด: ภาพ งาน.jpg"), QStringLiteral("เสร็จสิ้น ✓")}));
    // A start and an end for each file in order: "0/1000" and "1000/1000" for a.jpg, and so on.
    QCOMPARE(rec->file_ends(),
             (QStringList{QStringLiteral("0/1000"), QStringLiteral("1000/1000"), QStringLiteral("0/70000"),
                          QStringLiteral("70000/70000"), QStringLiteral("0/3"), QStringLiteral("3/3")}));
    // One report after each file and one final one: queued counts down 2, 1, 0 while uploaded
    // counts up 1, 2, 3, and the last report repeats 0/3/0.
    QCOMPARE(rec->counters, (QList<QVariantMap>{counts(2, 1, 0), counts(1, 2, 0), counts(0, 3, 0), counts(0, 3, 0)}));
    QVERIFY(rec->of(QStringLiteral("error")).isEmpty());
    // Each file's turn tells where the run stands.
    QStringList positions;
    // Pace can arrive several times for one file, so repeated positions are collapsed and only
    // changes are kept.
    for (const Pace& p : rec->paces) {
        const QString at = QStringLiteral("%1/%2").arg(p.position).arg(p.count);
        if (positions.isEmpty() || positions.last() != at)
            positions << at;
    }
    QCOMPARE(positions, (QStringList{QStringLiteral("1/3"), QStringLiteral("2/3"), QStringLiteral("3/3")}));

    const QRegularExpression stamped(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    for (const QString& line : rec->logs)
        QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
    const QStringList msgs = rec->messages();
    // Four lines: one per file plus the summary.
    QCOMPARE(msgs.size(), 4);
    // The duration in parentheses is optional, because a quick upload omits it.
    const QRegularExpression ok(QStringLiteral("^✅ อัพโหลดสำเร็จ: a\\.jpg( \\(\\d+\\.\\d วิ\\))?$"));
    QVERIFY2(ok.match(msgs[0]).hasMatch(), qPrintable(msgs[0]));
    QCOMPARE(msgs.last(), QStringLiteral("✅ สรุป: อัพโหลดสำเร็จทั้งหมด 3/3 ไฟล์"));

    // The counters follow each file's outcome, and the last one comes after the manifest is closed.
    QCOMPARE(rec->events.last().first, QStringLiteral("status"));

    // The photos went one after another on one kept-alive connection, with no cookie along.
    std::vector<int> ports;
    // All three uploads coming from the same client port shows that one connection was reused.
    for (const auto& r : _svc->requests()) {
        if (r.path != UPLOAD_PATH)
            continue;
        ports.push_back(r.remote_port);
        QVERIFY(!r.has_header("cookie"));
    }
    QCOMPARE(ports.size(), std::size_t(3));
    QCOMPARE(std::count(ports.cbegin(), ports.cend(), ports.front()), std::ptrdiff_t(3));
}

void TestProcessor::url_and_headers_data()
{
    // Each row sets the server URL suffix, the slug, whether the app session is sent, and the
    // request path expected.
    QTest::addColumn<QString>("server_suffix");
    QTest::addColumn<QString>("slug");
    QTest::addColumn<bool>("signed_in"); // false: "app_session_id" absent
    QTest::addColumn<QString>("path");

    const QString wedding = QString::fromLatin1(UPLOAD_PATH);
    QTest::newRow("plain") << QString() << QStringLiteral("wedding") << true << wedding;
    QTest::newRow("slug with spaces and slashes") << QString() << QStringLiteral("  /wedding/ ") << true << wedding;
    QTest::newRow("trailing slashes on the server")
        << QStringLiteral("///") << QStringLiteral("wedding") << true << wedding;
    QTest::newRow("no app session") << QString() << QStringLiteral("wedding") << false << wedding;
    // An empty slug, or one made only of slashes and spaces, falls back to the project "default".
    // The service has no such project, so the upload ends "failed".
    QTest::newRow("empty slug") << QString() << QString() << true << QStringLiteral("/api/projects/default/upload");
    QTest::newRow("slashes only") << QString() << QStringLiteral(" // ") << true
                                  << QStringLiteral("/api/projects/default/upload");
}

void TestProcessor::url_and_headers()
{
    QFETCH(QString, server_suffix);
    QFETCH(QString, slug);
    QFETCH(bool, signed_in);
    QFETCH(QString, path);

    Config cfg = config();
    // The suffix is appended to the URL; "///" checks that trailing slashes do not change the
    // path.
    cfg["server_url"] = _svc->base_url() + server_suffix.toStdString();
    cfg["ftp_project_slug"] = slug.toStdString();
    if (!signed_in)
        cfg.erase("app_session_id");
    // A .png of random bytes. The part is still expected to be sent with the type image/jpeg.
    const QString png = make_photo(QStringLiteral("ภาพ x.png"), 5000);
    run(cfg, {png});

    const auto requests = _svc->requests();
    QVERIFY(!requests.empty());
    // The last request is the upload, because the worker posts once for the single file.
    const auto& r = requests.back();
    QCOMPARE(QString::fromStdString(r.method), QStringLiteral("POST"));
    QCOMPARE(QString::fromStdString(r.path), path);
    QCOMPARE(QString::fromStdString(r.header("ngrok-skip-browser-warning")), QStringLiteral("1"));
    QCOMPARE(r.has_header("x-app-session-id"), signed_in);
    if (signed_in)
        QCOMPARE(r.header("x-app-session-id"), _app_session);
    // Only a signed-in request to the real project is stored. Every other row must leave the file
    // "failed".
    if (path == QLatin1String(UPLOAD_PATH) && signed_in) {
        QCOMPARE(r.parts.size(), size_t(1));
        QCOMPARE(r.parts[0].name, std::string("photos"));
        QCOMPARE(QString::fromStdString(r.parts[0].filename), QStringLiteral("ภาพ x.png"));
        QCOMPARE(r.parts[0].content_type, std::string("image/jpeg"));
        QCOMPARE(r.parts[0].size, std::uint64_t(5000));
        QCOMPARE(status_of(db_path(), png), QStringLiteral("uploaded"));
    } else {
        QCOMPARE(status_of(db_path(), png), QStringLiteral("failed"));
    }
}

void TestProcessor::pauses_between_batches_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("batch_size");
    QTest::addColumn<int>("wait");
    QTest::addColumn<QString>("pattern"); // U: a file's turn, W: a pause

    // A pause (W) only between batches, never after the last one: ten files in fives give five
    // uploads (U), one W, then five U.
    QTest::newRow("10 in fives") << 10 << 5 << 1 << QStringLiteral("UUUUUWUUUUU");
    QTest::newRow("11 in fives") << 11 << 5 << 1 << QStringLiteral("UUUUUWUUUUUWU");
    QTest::newRow("exactly one batch") << 5 << 5 << 1 << QStringLiteral("UUUUU");
    QTest::newRow("fewer than a batch") << 3 << 5 << 1 << QStringLiteral("UUU");
    // A batch size of 0 behaves like 1, with a pause after every file but the last.
    QTest::newRow("batch size 0") << 3 << 0 << 1 << QStringLiteral("UWUWU");
    QTest::newRow("batch size 1") << 2 << 1 << 1 << QStringLiteral("UWU");
    // No pause asked for: the files go one after another, with no word of waiting.
    QTest::newRow("no pause") << 11 << 5 << 0 << QStringLiteral("UUUUUUUUUUU");
}

void TestProcessor::pauses_between_batches()
{
    QFETCH(int, rows);
    QFETCH(int, batch_size);
    QFETCH(int, wait);
    QFETCH(QString, pattern);

    QStringList files;
    // Zero-padded names p00, p01 and so on.
    for (int i = 0; i < rows; ++i)
        files << make_photo(QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0')), 100);
    const auto rec = run(config(batch_size, wait), files);

    QString seen;
    // Every status has to be an upload, the pause text for exactly this wait, or the finished
    // status; anything else fails the QCOMPARE.
    for (const QString& s : rec->of(QStringLiteral("status"))) {
        if (s.startsWith(QStringLiteral("กำลังอัพโหลด: ")))
            seen += QLatin1Char('U');
        else if (s == QStringLiteral("รอ %1 วินาที ก่อนชุดถัดไป…").arg(wait))
            seen += QLatin1Char('W');
        else
            QCOMPARE(s, QStringLiteral("เสร็จสิ้น ✓"));
    }
    QCOMPARE(seen, pattern);
    QCOMPARE(rec->counters.last(), counts(0, rows, 0));
    QCOMPARE(uploads_seen(), rows);
}

void TestProcessor::stop_during_a_pause()
{
    QStringList files;
    for (int i = 0; i < 10; ++i)
        files << make_photo(QStringLiteral("s%1.jpg").arg(i), 100);
    // A pause far longer than the test: only an interrupted pause ends the run early.
    QElapsedTimer since_stop;
    // The lambda runs on the test thread, where w lives, as soon as the first pause status is
    // seen. The clock starts as stop() is called.
    const auto rec = run(config(5, 120), files, [&since_stop](ProcessorThread* w, Recorder* r) {
        QObject::connect(r, &Recorder::status_seen, w, [w, &since_stop](const QString& s) {
            if (s.startsWith(QStringLiteral("รอ 120 "))) {
                since_stop.start();
                w->stop();
            }
        });
    });
    QVERIFY(rec->finished);
    QVERIFY(since_stop.isValid());
    // Ending within 30 s of a 120 s pause proves that stop() cut the pause short.
    QVERIFY2(since_stop.elapsed() < 30000, "the pause was not interrupted");

    QCOMPARE(rec->of(QStringLiteral("status")).last(), QStringLiteral("หยุดแล้ว"));
    // Stopped after the first batch: five uploaded, and the other five still queued.
    QCOMPARE(rec->counters.last(), counts(5, 5, 0));
    QCOMPARE(uploads_seen(), 5);
    // A stopped run writes no summary line.
    QVERIFY(rec->messages().filter(QStringLiteral("สรุป")).isEmpty());
    for (int i = 5; i < 10; ++i)
        QCOMPARE(status_of(db_path(), files[i]), QStringLiteral("queued"));
    // Stopping again after the end is harmless.
    _worker->stop();
}

void TestProcessor::stop_before_the_run_starts()
{
    const QStringList files{make_photo(QStringLiteral("a.jpg")), make_photo(QStringLiteral("b.jpg"))};
    const auto rec = run(config(), files, [](ProcessorThread* w, Recorder*) {
        // Both calls come before start(). The run has to end at once with only the stop status,
        // and the second call has no further effect.
        w->stop();
        w->stop();
    });
    QCOMPARE(rec->of(QStringLiteral("status")), QStringList{QStringLiteral("หยุดแล้ว")});
    // The single counter report still counts both files as queued, and nothing reaches the
    // service.
    QCOMPARE(rec->counters, QList<QVariantMap>{counts(2, 0, 0)});
    QCOMPARE(uploads_seen(), 0);
}

void TestProcessor::answer_statuses_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("outcome");

    // A 4xx answer counts as a failure for good, a 5xx one as worth retrying.
    QTest::newRow("400") << 400 << int(FILE_FAILED);
    QTest::newRow("413") << 413 << int(FILE_FAILED);
    QTest::newRow("500") << 500 << int(FILE_RETRYABLE);
    QTest::newRow("503") << 503 << int(FILE_RETRYABLE);
}

void TestProcessor::answer_statuses()
{
    QFETCH(int, status);
    QFETCH(int, outcome);

    // A long error page with Thai text: only its first 120 characters are kept.
    QString body = QStringLiteral("ข้อผิดพลาดของเซิร์ฟเวอร์ ");
    // Paragraphs are appended until the body has at least 2000 characters. Each paragraph carries
    // the body's length at that moment.
    while (body.size() < 2000)
        body += QStringLiteral("<p>บริการไม่พร้อม %1</p>").arg(body.size());
    devservice::Fault fault;
    fault.status = status;
    fault.body = body.toStdString();
    // The fault applies to one request: a.jpg, sent first, is refused, and b.jpg is stored.
    _svc->add_fault(UPLOAD_PATH, fault);

    const QString a = make_photo(QStringLiteral("a.jpg"));
    const QString b = make_photo(QStringLiteral("b.jpg"));
    const auto rec = run(config(), {a, b});

    QCOMPARE(status_of(db_path(), b), QStringLiteral("uploaded"));
    // error_msg keeps the first 120 characters of the body.
    const QString stored = body.left(120);
    QCOMPARE(status_of(db_path(), a), QStringLiteral("failed"));
    QCOMPARE(status_of(db_path(), a, "error_msg"), stored);
    QCOMPARE(rec->of(QStringLiteral("done")),
             (QStringList{QStringLiteral("a.jpg %1").arg(outcome), QStringLiteral("b.jpg %1").arg(FILE_UPLOADED)}));
    // The first report comes after a.jpg: b still queued, none uploaded, one failed.
    QCOMPARE(rec->counters.first(), counts(1, 0, 1));
    QCOMPARE(rec->counters.last(), counts(0, 1, 1));
    QCOMPARE(rec->of(QStringLiteral("error")), QStringList{QStringLiteral("HTTP %1: a.jpg").arg(status)});
    // The log line carries the HTTP status and the truncated body.
    QVERIFY(rec->messages().contains(QStringLiteral("❌ อัพโหลดไม่สำเร็จ: a.jpg: HTTP %1 ").arg(status) + stored));
    QCOMPARE(rec->messages().last(),
             QStringLiteral(
                 "⚠️ สรุป: สำเร็จ 1/2 ไฟล์ / ผิดพลาด 1 ไฟล์"));
    QCOMPARE(rec->of(QStringLiteral("status")).last(), QStringLiteral("เสร็จสิ้น — ผิดพลาด 1 ไฟล์"));
    // No completed progress for a refused file.
    QCOMPARE(rec->file_ends().mid(0, 2), (QStringList{QStringLiteral("0/20000"), QStringLiteral("0/20000")}));
}

// A venue network's sign-in page, a proxy's error page or an answer that does
// not name the photo as it went: the photo is not recorded as sent, and goes
// at the next try.
void TestProcessor::answers_not_from_the_service_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // Empty means no content type is set on the fault; "came_back" is the prefix that error_msg
    // must show inside its parentheses.
    QTest::addColumn<QByteArray>("type");   // empty: as the stand-in finds it (JSON, else HTML)
    QTest::addColumn<QString>("came_back"); // how the log tells what came back
    const QString html = QStringLiteral("HTTP 200, text/html; charset=utf-8");
    QTest::newRow("sign-in page") << 200 << QByteArray("<html><title>Wi-Fi</title>Sign in to continue</html>")
                                  << QByteArray()
                                  << html + QStringLiteral(", <html><title>Wi-Fi</title>Sign in to continue</html>)");
    // An empty body shows as just the status and type, closed by ")".
    QTest::newRow("empty") << 200 << QByteArray() << QByteArray() << html + QLatin1Char(')');
    QTest::newRow("not JSON") << 200 << QByteArray("OK") << QByteArray("text/plain")
                              << QStringLiteral("HTTP 200, text/plain, OK)");
    QTest::newRow("cut JSON") << 200 << QByteArray(R"({"success":true,"uploaded":[{"filename":)")
                              << QByteArray("application/json")
                              << QStringLiteral(
                                     R"(HTTP 200, application/json, {"success":true,"uploaded":[{"filename":))");
    QTest::newRow("JSON without success")
        << 200 << QByteArray(R"({"uploaded":[{"filename":"a.jpg","size":20000}]})") << QByteArray()
        << QStringLiteral(R"(HTTP 200, application/json, {"uploaded":[{"filename":"a.jpg","size":20000}]})");
    QTest::newRow("another file stored")
        << 201 << QByteArray(R"({"success":true,"uploaded":[{"filename":"b.jpg","size":20000}]})") << QByteArray()
        << QStringLiteral(
               R"(HTTP 201, application/json, {"success":true,"uploaded":[{"filename":"b.jpg","size":20000}]})");
    // A redirect has no type or body to show, so only the status is expected.
    QTest::newRow("a redirect") << 302 << QByteArray() << QByteArray() << QStringLiteral("HTTP 302");
}

void TestProcessor::answers_not_from_the_service()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, type);
    QFETCH(QString, came_back);
    devservice::Fault fault;
    fault.status = status;
    fault.body = body.toStdString();
    fault.content_type = type.toStdString();
    // The fault covers a single request, so the second run below goes through.
    _svc->add_fault(UPLOAD_PATH, fault);
    const QString a = make_photo(QStringLiteral("a.jpg"));

    auto rec = run(config(), {a});
    QCOMPARE(status_of(db_path(), a), QStringLiteral("failed"));
    const QString reason = status_of(db_path(), a, "error_msg");
    // Only a prefix is checked, so the rest of the reason may vary.
    QVERIFY2(reason.startsWith(QStringLiteral("คำตอบไม่ได้มาจากเซิร์ฟเวอร์ (") + came_back), qPrintable(reason));
    // Retryable, not failed: the photo is to go again at the next run.
    QCOMPARE(rec->of(QStringLiteral("done")), QStringList{QStringLiteral("a.jpg %1").arg(FILE_RETRYABLE)});
    QCOMPARE(rec->of(QStringLiteral("error")),
             QStringList{QStringLiteral("a.jpg: เครือข่ายตอบกลับด้วยหน้าเว็บของตัวเอง — อาจต้องเข้าสู่ระบบผ่านเบราว์เซอร์ก่อน")});
    QVERIFY2(rec->messages().contains(
                 QStringLiteral(
                     "⚠️ ยังไม่ได้จัดเก็บ จะส่งใหม่: a.jpg: ") +
                 reason),
             qPrintable(rec->messages().join(QLatin1Char('\n'))));
    QCOMPARE(rec->counters.last(), counts(0, 0, 1));
    QCOMPARE(rec->of(QStringLiteral("status")).last(), QStringLiteral("เสร็จสิ้น — ผิดพลาด 1 ไฟล์"));
    // Nothing was stored on the project.
    QVERIFY(!QFile::exists(_svc->project_dir(SLUG) + QStringLiteral("/a.jpg")));

    // The service answers itself now: the photo goes and is stored.
    rec = run(config(), {a});
    QCOMPARE(rec->of(QStringLiteral("done")), QStringList{QStringLiteral("a.jpg %1").arg(FILE_UPLOADED)});
    QCOMPARE(status_of(db_path(), a), QStringLiteral("uploaded"));
    QCOMPARE(read_file(_svc->project_dir(SLUG) + QStringLiteral("/a.jpg")), read_file(a));
}

void TestProcessor::progress_while_a_large_file_goes()
{
    // 12 MiB over a link that takes 4 MiB a second: about three seconds on the way.
    const int size = 12 * 1024 * 1024;
    const QString big = make_photo(QStringLiteral("big.jpg"), size);
    devservice::Fault slow;
    slow.receive_bytes_per_s = 4 * 1024 * 1024;
    _svc->add_fault(UPLOAD_PATH, slow);

    QElapsedTimer clock;
    clock.start();
    const auto rec = run(config(), {big});
    const qint64 elapsed_ms = clock.elapsed();
    QVERIFY(rec->finished);
    QCOMPARE(status_of(db_path(), big), QStringLiteral("uploaded"));

    const QStringList reports = rec->of(QStringLiteral("progress"));
    QVERIFY(reports.size() >= 2);
    QCOMPARE(reports.first(), QStringLiteral("0/%1").arg(size));
    QCOMPARE(reports.last(), QStringLiteral("%1/%1").arg(size));
    // Leaves out the first "0/size" and the last "size/size", keeping the reports sent while the
    // bytes were moving.
    const QStringList going = reports.mid(1, reports.size() - 2);
    // The bar moves while the file goes, forward only, and never reaches its end before the answer.
    QVERIFY2(going.size() >= 5, qPrintable(reports.join(QLatin1Char(' '))));
    qint64 previous = 0;
    for (const QString& report : going) {
        const qint64 done = report.section(QLatin1Char('/'), 0, 0).toLongLong();
        QVERIFY2(done > previous && done < size, qPrintable(report));
        previous = done;
    }
    // No more than about ten reports a second.
    QVERIFY2(going.size() <= elapsed_ms / http::UPLOAD_PROGRESS_INTERVAL_MS + 1,
             qPrintable(QStringLiteral("%1 reports in %2 ms").arg(going.size()).arg(elapsed_ms)));

    // The pace of the run: one file of one, and a speed and time left once a second has gone.
    QVERIFY(!rec->paces.isEmpty());
    bool known = false;
    for (const Pace& p : rec->paces) {
        QCOMPARE(p.position, 1);
        QCOMPARE(p.count, 1);
        if (p.bytes_per_second > 0) {
            known = true;
            // A rough upper bound, far above the 4 MiB a second the service allows.
            QVERIFY2(p.bytes_per_second < 64.0 * 1024 * 1024, qPrintable(QString::number(p.bytes_per_second)));
            // Time left has to be known and plausible for a transfer of about 3 s.
            QVERIFY(p.seconds_left >= 0 && p.seconds_left < 60);
        }
    }
    QVERIFY(known);
}

void TestProcessor::speaks_the_run_language_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QString>("refused");  // log line of the refused file
    QTest::addColumn<QString>("uploaded"); // pattern of the sent file's line
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("error");
    // The English row also gives the English wording of the strings the Thai rows check.
    QTest::newRow("english") << "en"
                             << texts({"Uploading: a.jpg", "Uploading: b.jpg", "Waiting 1 s before the next batch…",
                                       "Uploading: c.jpg", "Finished — 1 failed"})
                             << "❌ Upload failed: a.jpg: HTTP 500 {\"error\":\"down\"}"
                             << "^✅ Uploaded: b\\.jpg( \\(\\d+\\.\\d s\\))?$"
                             << "⚠️ Summary: 2/3 files uploaded / 1 failed"
                             << "HTTP 500: a.jpg";
    // No language given: Thai, as before there was a choice.
    for (const char* language : {"th", ""}) {
        // "th" and an empty language give the same Thai expectations; the row is named after
        // whether a language was given.
        QTest::newRow(*language ? "thai" : "absent")
            << QString::fromUtf8(language)
            << texts({"กำลังอัพโหลด: a.jpg", "กำลังอัพโหลด: b.jpg", "รอ 1 วินาที ก่อนชุดถัดไป…", "กำลังอัพโหลด: c.jpg",
                      "เสร็จสิ้น — ผิดพลาด 1 ไฟล์"})
            << "❌ อัพโหลดไม่สำเร็จ: a.jpg: HTTP 500 {\"error\":\"down\"}"
            << "^✅ อัพโหลดสำเร็จ: b\\.jpg( \\(\\d+\\.\\d วิ\\))?$"
            << "⚠️ สรุป: สำเร็จ 2/3 ไฟล์ / ผิดพลาด 1 ไฟล์"
            << "HTTP 500: a.jpg";
    }
}

void TestProcessor::speaks_the_run_language()
{
    QFETCH(QString, language);
    QFETCH(QStringList, statuses);
    devservice::Fault refused;
    refused.status = 500;
    refused.body = R"({"error":"down"})";
    _svc->add_fault(UPLOAD_PATH, refused);

    // Batches of two with a 1 s pause, so the waiting status appears once, between b.jpg and
    // c.jpg.
    Config cfg = config(2, 1);
    // An empty language leaves the key out of the configuration altogether.
    if (!language.isEmpty())
        cfg["language"] = language.toStdString();
    const auto rec = run(cfg, {make_photo(QStringLiteral("a.jpg")), make_photo(QStringLiteral("b.jpg")),
                               make_photo(QStringLiteral("c.jpg"))});
    QVERIFY(rec->finished);
    QCOMPARE(rec->of(QStringLiteral("status")), statuses);
    const QStringList msgs = rec->messages();
    // Four lines: a.jpg refused, b.jpg and c.jpg uploaded, then the summary.
    QCOMPARE(msgs.size(), 4);
    // QTEST compares the value with the current row's column of that name.
    QTEST(msgs[0], "refused");
    QFETCH(QString, uploaded);
    QVERIFY2(QRegularExpression(uploaded).match(msgs[1]).hasMatch(), qPrintable(msgs[1]));
    QTEST(msgs[3], "summary");
    QTEST(rec->of(QStringLiteral("error")).value(0), "error");
}

// A refusal the program knows is told in the run's language; the log line
// keeps the service's own words.
void TestProcessor::known_refusals_in_the_run_language_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("error");
    // The service's error text is known to the program, so the window shows its own wording in the
    // run's language.
    QTest::newRow("session, thai") << "th" << 401 << R"({"error":"Unknown or expired session"})"
                                   << QStringLiteral("a.jpg: การเข้าสู่ระบบหมดอายุแล้ว กรุณาเข้าสู่ระบบใหม่");
    QTest::newRow("session, english") << "en" << 401 << R"({"error":"Unknown or expired session"})"
                                      << "a.jpg: The sign-in has expired; please sign in again";
    QTest::newRow("quota, thai") << "th" << 403 << R"({"error":"Storage quota exceeded"})"
                                 << QStringLiteral("a.jpg: โควตาของบัญชีเต็มแล้ว");
}

void TestProcessor::known_refusals_in_the_run_language()
{
    QFETCH(QString, language);
    QFETCH(int, status);
    QFETCH(QString, body);
    devservice::Fault refused;
    refused.status = status;
    refused.body = body.toStdString();
    _svc->add_fault(UPLOAD_PATH, refused);

    Config cfg = config();
    cfg["language"] = language.toStdString();
    const auto rec = run(cfg, {make_photo(QStringLiteral("a.jpg"))});
    QVERIFY(rec->finished);
    QTEST(rec->of(QStringLiteral("error")).value(0), "error");
    // The log line ends with "HTTP <status> " followed by the service's body as it was sent.
    QVERIFY2(rec->messages().value(0).endsWith(QStringLiteral("HTTP %1 ").arg(status) + body),
             qPrintable(rec->messages().value(0)));
}

void TestProcessor::transport_failures()
{
    devservice::Fault drop;
    // The connection is closed without an answer, once, for the first upload.
    drop.drop = true;
    _svc->add_fault(UPLOAD_PATH, drop);
    const QString a = make_photo(QStringLiteral("a.jpg"));
    const QString b = make_photo(QStringLiteral("b.jpg"));
    auto rec = run(config(), {a, b});

    QCOMPARE(status_of(db_path(), a), QStringLiteral("failed"));
    const QString err = status_of(db_path(), a, "error_msg");
    QVERIFY(!err.isEmpty() && err != QStringLiteral("<null>"));
    // The window says it in plain words of the run's language (Thai here) and
    // puts its own "Error:" in front; the connection library's own words stay
    // in the manifest and the activity log.
    const QString plain = LanguageManager::text_in(QStringLiteral("th"), QStringLiteral("net_unreachable"), {});
    QCOMPARE(rec->of(QStringLiteral("error")), QStringList{QStringLiteral("a.jpg: ") + plain});
    QVERIFY(rec->messages().contains(QStringLiteral("❌ อัพโหลดไม่สำเร็จ: a.jpg: ") + plain));
    // The library's error text in error_msg must not appear in the plain wording.
    QVERIFY(!plain.contains(err));
    QCOMPARE(status_of(db_path(), b), QStringLiteral("uploaded"));
    QCOMPARE(rec->counters.last(), counts(0, 1, 1));
    // No answer came: the file may go once the service can be reached.
    QCOMPARE(rec->of(QStringLiteral("done")),
             (QStringList{QStringLiteral("a.jpg %1").arg(FILE_UNREACHABLE), QStringLiteral("b.jpg 0")}));

    // Nobody listening: every file fails, the run still ends normally.
    const QString c = make_photo(QStringLiteral("c.jpg"));
    Config cfg = config();
    const int port = _svc->port();
    // Destroying the service frees its port. The new URL points at that port, where nothing
    // listens now.
    _svc.reset();
    cfg["server_url"] = "http://127.0.0.1:" + std::to_string(port);
    rec = run(cfg, {a, c});
    QCOMPARE(rec->counters.last(), counts(0, 0, 2));
    QCOMPARE(rec->of(QStringLiteral("error")).size(), 2);
    QCOMPARE(status_of(db_path(), a, "attempts"), QStringLiteral("1"));
    QCOMPARE(rec->of(QStringLiteral("status")).last(), QStringLiteral("เสร็จสิ้น — ผิดพลาด 2 ไฟล์"));
}

// Shows that files handed in while a run is going are taken into it, and that a file already
// queued is not sent twice.
void TestProcessor::files_handed_in_join_the_run()
{
    const QStringList first{make_photo(QStringLiteral("a.jpg")), make_photo(QStringLiteral("b.jpg"))};
    const QStringList later{make_photo(QStringLiteral("c.jpg")), make_photo(QStringLiteral("d.jpg"))};
    devservice::Fault slow;
    // Slows the first upload by 800 ms, so the files handed in arrive while a.jpg is still going.
    slow.delay_ms = 800;
    _svc->add_fault(UPLOAD_PATH, slow);
    bool taken = false;
    const auto rec = run(config(5, 0), first, [&](ProcessorThread* w, Recorder* r) {
        // Handed in from this thread while a.jpg goes.
        QObject::connect(r, &Recorder::status_seen, w, [&, w](const QString& status) {
            // Runs on the test thread when the status for a.jpg is seen; add_files returns whether
            // the run took the list.
            if (status.endsWith(QStringLiteral("a.jpg")))
                taken = w->add_files(later + QStringList{first[1]});
        });
    });
    QVERIFY(taken);
    // Four uploads, not five: the repeated b.jpg is sent once.
    QCOMPARE(uploads_seen(), 4);
    for (const QString& path : first + later)
        QCOMPARE(status_of(db_path(), path), QStringLiteral("uploaded"));
    // b.jpg, queued already, goes once; the run counts every file it took.
    QCOMPARE(rec->of(QStringLiteral("file")), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                                                           QStringLiteral("c.jpg"), QStringLiteral("d.jpg")}));
    QCOMPARE(rec->counters.last(), counts(0, 4, 0));
    QCOMPARE(rec->messages().last(), QStringLiteral("✅ สรุป: อัพโหลดสำเร็จทั้งหมด 4/4 ไฟล์"));
    // An upload that took its time says how long (a quick one needs no time).
    QVERIFY2(rec->messages().first().contains(
                 QRegularExpression(QStringLiteral("^✅ อัพโหลดสำเร็จ: a\\.jpg \\(\\d+\\.\\d วิ\\)$"))),
             qPrintable(rec->messages().first()));
    // The position and count of the last pace include the two files added later.
    QCOMPARE(rec->paces.last().count, 4);
    QCOMPARE(rec->paces.last().position, 4);
    // The run has ended: what comes now is for the next one.
    QVERIFY(!_worker->add_files({make_photo(QStringLiteral("e.jpg"))}));
}

void TestProcessor::newest_first()
{
    // Photos of a card, taken minutes ago, given oldest first.
    QStringList card;
    for (int i = 0; i < 3; ++i) {
        card << make_photo(QStringLiteral("card%1.jpg").arg(i));
        // card0 is dated 300 s back, card1 200 s and card2 100 s, so card2 is the newest of the
        // card.
        date_back(card.last(), 300 - 100 * i);
    }
    // A copy made just now of a photo taken an hour ago: its capture time counts.
    const QString copied = photos() + QStringLiteral("copied.jpg");
    QFile file(copied);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file's time is now, but its EXIF capture time is an hour back, so it sorts as the
    // oldest.
    file.write(jpeg_taken_at(QDateTime::currentDateTime().addSecs(-3600)));
    file.close();
    const QString live = make_photo(QStringLiteral("live.jpg"));

    devservice::Fault slow;
    slow.delay_ms = 800;
    _svc->add_fault(UPLOAD_PATH, slow);
    Config cfg = config(5, 0);
    // Without this key the files would keep the order they were given in.
    cfg["newest_first"] = true;
    const auto rec = run(cfg, card, [&](ProcessorThread* w, Recorder* r) {
        QObject::connect(r, &Recorder::status_seen, w, [&, w](const QString& status) {
            // Hands in copied.jpg and live.jpg while card2.jpg, the first to go, is on its way.
            // QVERIFY inside the lambda only returns from the lambda.
            if (status.endsWith(QStringLiteral("card2.jpg")))
                QVERIFY(w->add_files({copied, live}));
        });
    });
    // The photo taken last goes first; the one shot now, handed in while the
    // card goes, comes right after.
    QCOMPARE(rec->of(QStringLiteral("file")),
             (QStringList{QStringLiteral("card2.jpg"), QStringLiteral("live.jpg"), QStringLiteral("card1.jpg"),
                          QStringLiteral("card0.jpg"), QStringLiteral("copied.jpg")}));
    QCOMPARE(rec->counters.last(), counts(0, 5, 0));
}

void TestProcessor::service_asks_to_wait_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("retry_after"); // -1: none
    QTest::addColumn<int>("pause");
    // The pause follows Retry-After. Without one, the first pause is 1 s, and 0 is raised to the
    // least pause of 1 s.
    QTest::newRow("503 with Retry-After: 2") << 503 << 2 << 2;
    QTest::newRow("429 with Retry-After: 1") << 429 << 1 << 1;
    QTest::newRow("503 without: the first pause") << 503 << -1 << 1;
    QTest::newRow("503 with Retry-After: 0: the least pause") << 503 << 0 << 1;
}

void TestProcessor::service_asks_to_wait()
{
    QFETCH(int, status);
    QFETCH(int, retry_after);
    QFETCH(int, pause);
    devservice::Fault busy;
    busy.status = status;
    busy.retry_after_s = retry_after;
    _svc->add_fault(UPLOAD_PATH, busy);
    const QString a = make_photo(QStringLiteral("a.jpg"));
    const QString b = make_photo(QStringLiteral("b.jpg"));
    const auto rec = run(config(5, 0), {a, b});

    // a.jpg ends retryable (1) and b.jpg uploaded (0).
    QCOMPARE(rec->of(QStringLiteral("done")), (QStringList{QStringLiteral("a.jpg 1"), QStringLiteral("b.jpg 0")}));
    // The busy signal is emitted once, with the pause in seconds.
    QCOMPARE(rec->of(QStringLiteral("busy")), QStringList{QString::number(pause)});
    QVERIFY(
        rec->of(QStringLiteral("status")).contains(QStringLiteral("เซิร์ฟเวอร์ไม่ว่าง รอ %1 วินาที ก่อนส่งรูปถัดไป…").arg(pause)));
    std::vector<std::chrono::steady_clock::time_point> uploads;
    for (const auto& r : _svc->requests())
        if (r.path == UPLOAD_PATH)
            uploads.push_back(r.at);
    QCOMPARE(uploads.size(), size_t(2));
    // The next file waited as asked (a little less allows for clock grain).
    QVERIFY2(uploads[1] - uploads[0] >= std::chrono::milliseconds(pause * 1000 - 100),
             qPrintable(QString::number(std::chrono::duration<double>(uploads[1] - uploads[0]).count())));
    QCOMPARE(rec->counters.last(), counts(0, 1, 1));
}

void TestProcessor::file_vanishing_after_registration()
{
    const QString a = make_photo(QStringLiteral("a.jpg"));
    const QString b = make_photo(QStringLiteral("b.jpg"));
    // b disappears once a has gone, after both were registered (on the
    // worker's own thread, so it is gone before b's turn).
    const auto rec = run(config(1, 0), {a, b}, [a, b](ProcessorThread* w, Recorder*) {
        QObject::connect(
            w, &ProcessorThread::sig_file_done, w,
            [a, b](const QString& path) {
                if (path == a)
                    QFile::remove(b);
            },
            Qt::DirectConnection);
    });

    QCOMPARE(status_of(db_path(), b), QStringLiteral("failed"));
    QCOMPARE(status_of(db_path(), b, "error_msg"), QStringLiteral("ไม่พบไฟล์"));
    // Zero attempts: the missing file was noticed before any send.
    QCOMPARE(status_of(db_path(), b, "attempts"), QStringLiteral("0"));
    QVERIFY(rec->messages().contains(QStringLiteral("[ผิดพลาด] ไม่พบไฟล์: b.jpg")));
    QCOMPARE(rec->counters.last(), counts(0, 1, 1));
    QCOMPARE(rec->messages().last(),
             QStringLiteral(
                 "⚠️ สรุป: สำเร็จ 1/2 ไฟล์ / ผิดพลาด 1 ไฟล์"));
    QCOMPARE(rec->of(QStringLiteral("status")).last(), QStringLiteral("เสร็จสิ้น — ผิดพลาด 1 ไฟล์"));
    // Only a.jpg reached the service.
    QCOMPARE(uploads_seen(), 1);
}

// A pipe among the files is refused when it is read; the moment it is, a photo
// already read is deleted, as a photographer deletes rejects while a card goes.
// The photo fails at its own turn and the run goes on with the others.
void TestProcessor::file_vanishing_between_reading_and_registration()
{
    const QString a = make_photo(QStringLiteral("a.jpg"));
    const QString pipe = photos() + QStringLiteral("pipe.jpg");
    // A FIFO under a .jpg name. mkfifo returns 0 on success.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString c = make_photo(QStringLiteral("c.jpg"));
    QMap<QString, int> outcomes;
    const auto rec = run(config(), {a, pipe, c}, [&](ProcessorThread* w, Recorder*) {
        QObject::connect(
            w, &ProcessorThread::sig_file_done, w,
            [&, a, pipe](const QString& path, int outcome, const QString&) {
                outcomes.insert(QFileInfo(path).fileName(), outcome);
                if (path == pipe)
                    QFile::remove(a);
            },
            Qt::DirectConnection);
    });

    // Both a.jpg and the FIFO fail, and the run still sends c.jpg.
    QCOMPARE(outcomes, (QMap<QString, int>{{QStringLiteral("a.jpg"), FILE_FAILED},
                                           {QStringLiteral("pipe.jpg"), FILE_FAILED},
                                           {QStringLiteral("c.jpg"), FILE_UPLOADED}}));
    // No line may report a crash of the run.
    QVERIFY(rec->messages().filter(QStringLiteral("FATAL")).isEmpty());
    QVERIFY(rec->messages().contains(QStringLiteral("[ผิดพลาด] ไม่พบไฟล์: a.jpg")));
    // Exactly one registration error, for the FIFO.
    QCOMPARE(rec->messages().filter(QStringLiteral("[ผิดพลาด] ลงทะเบียน pipe.jpg: ")).size(), 1);
    QCOMPARE(status_of(db_path(), a, "error_msg"), QStringLiteral("ไม่พบไฟล์"));
    QCOMPARE(status_of(db_path(), c), QStringLiteral("uploaded"));
    QCOMPARE(uploads_seen(), 1);
    // One uploaded and two failed: a.jpg at its turn and the FIFO at registration.
    QCOMPARE(rec->counters.last(), counts(0, 1, 2));
}

// A photo replaced by something that cannot be sent after it was registered
// fails at its turn, alone and for good: sending it again would fail again.
void TestProcessor::file_turned_unreadable_after_registration()
{
    const QString a = make_photo(QStringLiteral("a.jpg"));
    const QString b = make_photo(QStringLiteral("b.jpg"));
    QMap<QString, int> outcomes;
    QMap<QString, QString> details;
    // b.jpg goes first, one file per batch, so a.jpg is replaced between the two turns.
    const auto rec = run(config(1, 0), {b, a}, [&, a, b](ProcessorThread* w, Recorder*) {
        QObject::connect(
            w, &ProcessorThread::sig_file_done, w,
            [&, a, b](const QString& path, int outcome, const QString& detail) {
                outcomes.insert(QFileInfo(path).fileName(), outcome);
                details.insert(QFileInfo(path).fileName(), detail);
                // Once b has gone, a turns into something that is no photo.
                if (path == b && QFile::remove(a))
                    ::mkfifo(QFile::encodeName(a).constData(), 0600);
            },
            Qt::DirectConnection);
    });

    QCOMPARE(outcomes.value(QStringLiteral("a.jpg"), -1), int(FILE_FAILED));
    QCOMPARE(details.value(QStringLiteral("a.jpg")), QStringLiteral("ไม่ใช่ไฟล์รูปปกติ"));
    QCOMPARE(status_of(db_path(), a), QStringLiteral("failed"));
    QCOMPARE(status_of(db_path(), a, "error_msg"), QStringLiteral("ไม่ใช่ไฟล์รูปปกติ"));
    QVERIFY(rec->messages().contains(QStringLiteral("[ผิดพลาด] อ่านไฟล์ไม่ได้ a.jpg: ไม่ใช่ไฟล์รูปปกติ")));
    // Only b.jpg was sent.
    QCOMPARE(uploads_seen(), 1);
    QCOMPARE(rec->counters.last(), counts(0, 1, 1));
}

void TestProcessor::file_unreadable_at_registration()
{
    const QString a = make_photo(QStringLiteral("a.jpg"));
    const QString missing = photos() + QStringLiteral("missing.jpg");
    // A directory with a photo's name: it exists but cannot be read as a file.
    const QString dir = photos() + QStringLiteral("folder.jpg");
    QVERIFY(QDir().mkpath(dir));
    const auto rec = run(config(), {missing, a, dir});

    const QStringList msgs = rec->messages();
    QCOMPARE(msgs.filter(QStringLiteral("[ผิดพลาด] ลงทะเบียน missing.jpg: ")).size(), 1);
    QCOMPARE(msgs.filter(QStringLiteral("[ผิดพลาด] ลงทะเบียน folder.jpg: ")).size(), 1);
    // No row is written for either file that could not be registered.
    QCOMPARE(status_of(db_path(), missing), QStringLiteral("<no row>"));
    QCOMPARE(status_of(db_path(), dir), QStringLiteral("<no row>"));
    QCOMPARE(uploads_seen(), 1);
    // Not registered, so not sent: each is a failure of this run.
    QCOMPARE(rec->counters.last(), counts(0, 1, 2));
    QCOMPARE(msgs.last(),
             QStringLiteral(
                 "⚠️ สรุป: สำเร็จ 1/3 ไฟล์ / ผิดพลาด 2 ไฟล์"));
    QCOMPARE(rec->of(QStringLiteral("status")).last(), QStringLiteral("เสร็จสิ้น — ผิดพลาด 2 ไฟล์"));
}

// A file left from an earlier run that cannot be registered now is not sent
// on the strength of its old row.
void TestProcessor::unregistered_file_is_not_sent_from_an_old_row()
{
    const QString a = make_photo(QStringLiteral("a.jpg"));
    // An immediately called lambda builds the fault in place: a 500 with a short body.
    _svc->add_fault(UPLOAD_PATH, [] {
        devservice::Fault f;
        f.status = 500;
        f.body = "busy";
        return f;
    }());
    // First run: the single upload is refused, so a.jpg keeps a "failed" row.
    run(config(), {a});
    QCOMPARE(status_of(db_path(), a), QStringLiteral("failed"));
    // Clears the record, so uploads_seen counts only the second run.
    _svc->clear_requests();

    // The photo's name now names a folder: it cannot be read, whoever runs the test.
    QVERIFY(QFile::remove(a));
    // A directory now stands at a.jpg's path.
    QVERIFY(QDir().mkpath(a));
    const auto rec = run(config(), {a});
    // The old row is not used to send a file that could not be registered, and the row stays
    // "failed".
    QCOMPARE(uploads_seen(), 0);
    QCOMPARE(rec->counters.last(), counts(0, 0, 1));
    QCOMPARE(status_of(db_path(), a), QStringLiteral("failed"));
}

// The data folder on a full disk: nothing can be registered, nothing is sent,
// and the run says so. Once there is room again the next run sends everything.
void TestProcessor::registration_on_a_full_disk()
{
    QStringList files;
    for (int i = 1; i <= 20; ++i)
        files << make_photo(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
    // A 4 MiB file system; the test is skipped with the helper's reason when it cannot be mounted.
    test::SmallFileSystem disk(4 * 1024 * 1024);
    if (!disk.mounted())
        QSKIP(qPrintable(disk.error()));
    // Points HOME at the small disk for the rest of the test and restores the old value at scope
    // end, so the worker's data folder lands on it.
    struct HomeOn
    {
        QByteArray old = qgetenv("HOME");
        explicit HomeOn(const QString& path) { qputenv("HOME", path.toUtf8()); }
        ~HomeOn() { qputenv("HOME", old); }
    } home_on(disk.path());
    // db_path() points into _home, so this test builds its own path on the small disk.
    const QString db = disk.path() + QStringLiteral("/LumivueUploader/sessions/default/manifest.db");
    // Creating and closing a Manifest first makes the database exist before the disk is filled.
    Manifest(QStringLiteral("default")).close(); // an earlier run made the manifest
    QVERIFY(disk.fill());

    auto rec = run(config(), files);
    const QStringList msgs = rec->messages();
    const QStringList failures = msgs.filter(QStringLiteral("[ผิดพลาด] ลงทะเบียน "));
    QCOMPARE(failures.size(), 20);
    // "database or disk is full" is SQLite's message for SQLITE_FULL.
    QVERIFY2(failures.first().contains(QStringLiteral("database or disk is full")), qPrintable(failures.first()));
    QCOMPARE(uploads_seen(), 0);
    QCOMPARE(rec->counters.last(), counts(0, 0, 20));
    QCOMPARE(msgs.last(),
             QStringLiteral(
                 "⚠️ สรุป: สำเร็จ 0/20 ไฟล์ / ผิดพลาด 20 ไฟล์"));
    QCOMPARE(rec->of(QStringLiteral("status")).last(), QStringLiteral("เสร็จสิ้น — ผิดพลาด 20 ไฟล์"));
    // No row could be written on the full disk.
    QCOMPARE(status_of(db, files.first()), QStringLiteral("<no row>"));

    // Once there is room again, the same 20 files are registered and sent.
    disk.release();
    rec = run(config(), files);
    QCOMPARE(uploads_seen(), 20);
    QCOMPARE(rec->counters.last(), counts(0, 20, 0));
    QCOMPARE(rec->messages().last(), QStringLiteral("✅ สรุป: อัพโหลดสำเร็จทั้งหมด 20/20 ไฟล์"));
    QCOMPARE(rec->of(QStringLiteral("status")).last(), QStringLiteral("เสร็จสิ้น ✓"));
    QCOMPARE(status_of(db, files.last()), QStringLiteral("uploaded"));
}

void TestProcessor::sent_content_is_not_sent_again_data()
{
    QTest::addColumn<QString>("second"); // what the second run is given
    QTest::addColumn<QString>("slug");
    QTest::addColumn<bool>("sent");
    // An unchanged file, or a copy of it at another path, is not sent again to the same project.
    QTest::newRow("the same file, unchanged") << QStringLiteral("same") << QString::fromLatin1(SLUG) << false;
    QTest::newRow("a copy of it elsewhere") << QStringLiteral("copy") << QString::fromLatin1(SLUG) << false;
    // Appending changes the content, so the file is sent again.
    QTest::newRow("the same file, written again") << QStringLiteral("rewritten") << QString::fromLatin1(SLUG) << true;
    // The same content for another project counts as not yet sent.
    QTest::newRow("the same file, another project") << QStringLiteral("same") << QStringLiteral("other") << true;
}

void TestProcessor::sent_content_is_not_sent_again()
{
    QFETCH(QString, second);
    QFETCH(QString, slug);
    QFETCH(bool, sent);
    // The second project is needed by the "another project" row.
    _svc->add_project("ann", "Other", "other");
    const QString a = make_photo(QStringLiteral("a.jpg"));
    run(config(), {a});
    QCOMPARE(status_of(db_path(), a), QStringLiteral("uploaded"));
    // Kept so it can be checked that a second, skipped run does not touch a.jpg's row.
    const QString first_at = status_of(db_path(), a, "uploaded_at");

    QString path = a;
    if (second == QLatin1String("copy")) {
        path = photos() + QStringLiteral("copy of a.jpg");
        QVERIFY(QFile::copy(a, path));
    } else if (second == QLatin1String("rewritten")) {
        QFile file(a);
        // Appends 4 bytes, which changes the file's content and size.
        QVERIFY(file.open(QIODevice::Append));
        file.write("more");
    }
    Config cfg = config();
    cfg["ftp_project_slug"] = slug.toStdString();
    const auto rec = run(cfg, {path});

    QCOMPARE(uploads_seen(), sent ? 2 : 1);
    QCOMPARE(status_of(db_path(), path), QStringLiteral("uploaded"));
    // HTTP runs never write the overwrite line, whichever row this is.
    QVERIFY(rec->messages().filter(QStringLiteral("อัพใหม่")).isEmpty());
    if (sent) {
        QCOMPARE(rec->counters.last(), counts(0, 1, 0));
        QCOMPARE(rec->messages().last(), QStringLiteral("✅ สรุป: อัพโหลดสำเร็จทั้งหมด 1/1 ไฟล์"));
    } else {
        // Found, reported, and recorded as this path's own transfer.
        QCOMPARE(rec->counters.last(), counts(0, 0, 0, 1));
        QCOMPARE(rec->messages().last(), QStringLiteral("✅ สรุป: สำเร็จ 0/1 ไฟล์ / ส่งไปแล้วก่อนหน้านี้ 1 ไฟล์"));
        QCOMPARE(rec->of(QStringLiteral("status")).last(), QStringLiteral("เสร็จสิ้น ✓"));
        // a.jpg's own row keeps its first upload time.
        QCOMPARE(status_of(db_path(), a, "uploaded_at"), first_at);
        // The copy's new row takes the remote_path that was recorded for a.jpg.
        QCOMPARE(status_of(db_path(), path, "remote_path"), status_of(db_path(), a, "remote_path"));
    }
}

void TestProcessor::overwrite_line_for_a_recorded_remote_path()
{
    // A file changed since an FTP transfer recorded its name in the target
    // folder goes again and is announced as an overwrite; content that a
    // transfer to this project recorded under another path is not sent again;
    // content recorded for another project's folder goes without the line.
    const QString a = make_photo(QStringLiteral("a.jpg"));
    const QString b = make_photo(QStringLiteral("b.jpg"));
    // elsewhere.jpg has b.jpg's bytes, which makes b.jpg's content already recorded under another
    // path.
    QFile::copy(b, photos() + QStringLiteral("elsewhere.jpg"));
    const QString elsewhere = photos() + QStringLiteral("elsewhere.jpg");
    const QString c = make_photo(QStringLiteral("c.jpg"));
    {
        Manifest m(QStringLiteral("default"));
        m.upsert(a, QStringLiteral("a.jpg"), 1, QString(64, QLatin1Char('0')), QStringLiteral("uploaded"),
                 QStringLiteral("/events/wedding/a.jpg"));
        // elsewhere.jpg's row carries b.jpg's hash and the path in this project's folder, so b.jpg
        // counts as already sent.
        m.upsert(elsewhere, QStringLiteral("elsewhere.jpg"), 1, Manifest::sha256_file(b), QStringLiteral("uploaded"),
                 QStringLiteral("/events/wedding/b.jpg"));
        // c.jpg's current hash is recorded, but under another project's folder, so c.jpg goes
        // again without the overwrite line.
        m.upsert(c, QStringLiteral("c.jpg"), 1, Manifest::sha256_file(c), QStringLiteral("uploaded"),
                 QStringLiteral("/events/other/c.jpg"));
    }
    Config cfg = config();
    cfg["ftp_remote_base"] = "/events//";
    // These normalize to "/events/wedding/", matching the recorded folder.
    cfg["ftp_project_slug"] = " /wedding/";
    const auto rec = run(cfg, {a, b, c});

    QCOMPARE(rec->messages().filter(QStringLiteral("อัพใหม่ (ทับ)")), QStringList{QStringLiteral("อัพใหม่ (ทับ): a.jpg")});
    QCOMPARE(uploads_seen(), 2);
    // a.jpg and c.jpg uploaded, b.jpg skipped.
    QCOMPARE(rec->counters.last(), counts(0, 2, 0, 1));
    // b.jpg's new row takes the remote path that was found for its content.
    QCOMPARE(status_of(db_path(), b, "remote_path"), QStringLiteral("/events/wedding/b.jpg"));
    QCOMPARE(status_of(db_path(), elsewhere), QStringLiteral("uploaded"));
}

void TestProcessor::housekeeping_removes_old_rows()
{
    const QString a = make_photo(QStringLiteral("a.jpg"));
    const QString gone = make_photo(QStringLiteral("gone.jpg"));
    const QString other = make_photo(QStringLiteral("other.jpg"));
    {
        Manifest m(QStringLiteral("default"));
        m.upsert(gone, QStringLiteral("gone.jpg"), 1, QStringLiteral("x"), QStringLiteral("uploaded"));
        m.upsert(other, QStringLiteral("other.jpg"), 1, QStringLiteral("y"), QStringLiteral("failed"));
        m.upsert(a, QStringLiteral("a.jpg"), 1, QStringLiteral("z"));
        // a.jpg is left "uploading", as a run cut off in the middle would leave it.
        m.mark_uploading(a);
    }
    // gone.jpg's row now points at a file that no longer exists.
    QFile::remove(gone);
    const auto rec = run(config(), {a});
    // The first two log lines are the housekeeping report: one row dropped because its file is
    // gone, and one old queue entry dropped because it is not in this run.
    QCOMPARE(rec->messages().mid(0, 2),
             (QStringList{QStringLiteral("🧹 ล้างรายการเก่า 1 รายการ "
                                         "(ไฟล์ไม่อยู่แล้ว)"),
                          QStringLiteral("🧹 ล้างคิวเก่า 1 รายการ "
                                         "(ไม่อยู่ในรอบนี้)")}));
    // other.jpg was not handed to this run, so its row is gone.
    QCOMPARE(status_of(db_path(), other), QStringLiteral("<no row>"));
    // a.jpg's row moves from "uploading" on to "uploaded".
    QCOMPARE(status_of(db_path(), a), QStringLiteral("uploaded"));
    QCOMPARE(uploads_seen(), 1);
}

void TestProcessor::jpeg_limit_sends_the_copy()
{
    // 300 by 300 random pixels saved at quality 100.
    QImage img(300, 300, QImage::Format_RGB32);
    QRandomGenerator rng(1);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            img.setPixel(x, y, rng.generate());
    const QString big = photos() + QStringLiteral("big.jpg");
    QVERIFY(img.save(big, "JPEG", 100));
    const Fingerprint before = fingerprint(big);

    Config cfg = config();
    cfg["jpeg_limit_enabled"] = true;
    cfg["jpeg_limit_kb"] = 20;
    run(cfg, {big});

    // What went is the limiter's copy of the photo, which is gone once the photo is stored.
    const QString expected = optimize_jpeg(big, _home->path() + QStringLiteral("/expected"), 20);
    // The limiter returned a new copy, not the original's path.
    QVERIFY(expected != big);
    const QByteArray sent = read_file(_svc->project_dir(SLUG) + QStringLiteral("/big.jpg"));
    QCOMPARE(sent, read_file(expected));
    QVERIFY(sent.size() < before.size);
    // The copy was removed once the photo was stored.
    QVERIFY(tmp_entries().isEmpty());
    QVERIFY(fingerprint(big) == before);
    QCOMPARE(status_of(db_path(), big), QStringLiteral("uploaded"));
}

void TestProcessor::photo_size_data()
{
    QTest::addColumn<QString>("photo_size"); // JSON; empty: no such key
    QTest::addColumn<int>("long_edge");      // of what the service holds; 0: the files themselves

    // A long edge given as a string or as a number gives copies at 1000 px.
    QTest::newRow("1000: copies at 1000 px") << QStringLiteral("\"1000\"") << 1000;
    QTest::newRow("as a number") << QStringLiteral("1000") << 1000;
    QTest::newRow("ORIGINAL: the very bytes") << QStringLiteral("\"ORIGINAL\"") << 0;
    // 1200 is already the long edge of the large photos, so they go as they are.
    QTest::newRow("the photos' own size") << QStringLiteral("\"1200\"") << 0;
    QTest::newRow("no size in the run") << QString() << 0;
}

void TestProcessor::photo_size()
{
    QFETCH(QString, photo_size);
    QFETCH(int, long_edge);

    // Batches of two: the copy made ahead crosses from one batch to the next.
    const QStringList large{make_jpeg(QStringLiteral("a.jpg"), QSize(1200, 800), 6),
                            make_jpeg(QStringLiteral("b.jpg"), QSize(800, 1200), 8),
                            make_jpeg(QStringLiteral("c.jpg"), QSize(1200, 900), 1)};
    // 300 by 200 is under 1000 px, so this photo is sent as it is in every row.
    const QString small = make_jpeg(QStringLiteral("small.jpg"), QSize(300, 200));
    QHash<QString, QByteArray> originals;
    for (const QString& path : large + QStringList{small})
        originals.insert(path, read_file(path));
    Config cfg = config(2, 0);
    // Config::parse reads the column as JSON, which is how a string and a number are told apart.
    if (!photo_size.isEmpty())
        cfg["photo_size"] = Config::parse(photo_size.toStdString());
    QHash<QString, qint64> sending;
    const auto rec = run(cfg, large + QStringList{small}, [&](ProcessorThread* worker, Recorder* recorder) {
        // sig_sending reports the number of bytes actually going for each path.
        connect(worker, &ProcessorThread::sig_sending, recorder,
                [&](const QString& path, qint64 bytes) { sending.insert(path, bytes); });
    });

    QCOMPARE(rec->counters.last(), counts(0, 4, 0));
    for (const QString& path : large) {
        const QString name = QFileInfo(path).fileName();
        const QString stored = _svc->project_dir(SLUG) + QLatin1Char('/') + name;
        const QByteArray held = read_file(stored);
        // The bytes announced match what the service stored.
        QCOMPARE(sending.value(path), qint64(held.size()));
        // The original files are never changed.
        QCOMPARE(originals.value(path), read_file(path));
        if (long_edge == 0) {
            QCOMPARE(held, originals.value(path));
            QVERIFY(
                rec->messages()
                    .filter(QRegularExpression(QStringLiteral("^✅ อัพโหลดสำเร็จ: ") + QRegularExpression::escape(name) +
                                               QStringLiteral("( \\(\\d+\\.\\d วิ\\))?$")))
                    .size() == 1);
            continue;
        }
        const QSize original_size = QImageReader(path).size();
        QCOMPARE(QImageReader(stored).format(), QByteArray("jpeg"));
        QCOMPARE(std::max(QImageReader(stored).size().width(), QImageReader(stored).size().height()), long_edge);
        // The copy keeps the original's pixel layout, landscape or portrait, rather than being
        // turned.
        QCOMPARE(QImageReader(stored).size().width() > QImageReader(stored).size().height(),
                 original_size.width() > original_size.height());
        // Upright as the original shows, taken at the same time.
        const QByteArray exif = test::segments_of(held, 0xE1, "Exif").at(0).payload;
        const QByteArray original_exif = test::segments_of(originals.value(path), 0xE1, "Exif").at(0).payload;
        // The orientation tag is carried over, so a viewer turns the copy upright the same way as
        // the original.
        QCOMPARE(test::exif_tag(exif, 0x0112), test::exif_tag(original_exif, 0x0112));
        QCOMPARE(test::exif_tag(exif, 0x9003).toByteArray(), QByteArray("2024:05:18 14:03:27"));
        // The log says what went.
        const QRegularExpression line(
            QStringLiteral("^✅ อัพโหลดสำเร็จ: ") + QRegularExpression::escape(name) +
            QStringLiteral(" · 1000 px · \\d+\\.\\d MB จาก \\d+\\.\\d MB( \\(\\d+\\.\\d วิ\\))?$"));
        QCOMPARE(rec->messages().filter(line).size(), 1);
    }
    QCOMPARE(read_file(_svc->project_dir(SLUG) + QStringLiteral("/small.jpg")), originals.value(small));
    QCOMPARE(sending.value(small), qint64(originals.value(small).size()));
    // No copy is left in the copies folder.
    QVERIFY2(tmp_entries().isEmpty(), qPrintable(tmp_entries().join(QLatin1Char(' '))));
}

void TestProcessor::copies_go_when_a_try_fails()
{
    devservice::Fault fault;
    fault.status = 503;
    // The first upload, a.jpg's copy, is refused with 503.
    _svc->add_fault(UPLOAD_PATH, fault);
    const QString a = make_jpeg(QStringLiteral("a.jpg"), QSize(1200, 800));
    const QString b = make_jpeg(QStringLiteral("b.jpg"), QSize(1200, 800));
    Config cfg = config();
    // A plain string works here as well as the parsed forms in photo_size.
    cfg["photo_size"] = "1000";
    const auto rec = run(cfg, {a, b});
    QCOMPARE(status_of(db_path(), a), QStringLiteral("failed"));
    QCOMPARE(status_of(db_path(), b), QStringLiteral("uploaded"));
    // The copy of the refused photo is removed too.
    QVERIFY(tmp_entries().isEmpty());
}

// A photo an earlier run could not send goes first in the next run, ahead of
// the photos listed before it, one of which has its copy made meanwhile: each
// photo still goes as its own copy.
void TestProcessor::an_earlier_photo_goes_first_as_its_own_copy()
{
    devservice::Fault fault;
    fault.status = 503;
    _svc->add_fault(UPLOAD_PATH, fault);
    Config cfg = config();
    cfg["photo_size"] = "1000";
    const QString a = make_jpeg(QStringLiteral("a.jpg"), QSize(1200, 800));
    // The first run leaves a.jpg "failed".
    run(cfg, {a});
    QCOMPARE(status_of(db_path(), a), QStringLiteral("failed"));

    const QString b = make_jpeg(QStringLiteral("b.jpg"), QSize(900, 1200));
    const QString c = make_jpeg(QStringLiteral("c.jpg"), QSize(1100, 1100));
    // a.jpg is given last and goes first, while a copy of one of the others is made ahead.
    run(cfg, {b, c, a});
    // 1200x800 to a 1000 px long edge gives 1000x667 (800*1000/1200 = 666.7, rounded); 900x1200
    // gives 750x1000; 1100x1100 gives 1000x1000.
    const QHash<QString, QSize> expected{{a, QSize(1000, 667)}, {b, QSize(750, 1000)}, {c, QSize(1000, 1000)}};
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QCOMPARE(status_of(db_path(), it.key()), QStringLiteral("uploaded"));
        const QString stored = _svc->project_dir(SLUG) + QLatin1Char('/') + QFileInfo(it.key()).fileName();
        QCOMPARE(QImageReader(stored).size(), it.value());
    }
    QVERIFY(tmp_entries().isEmpty());
}

void TestProcessor::limiter_works_on_the_scaled_copy()
{
    const QString big = make_jpeg(QStringLiteral("big.jpg"), QSize(1200, 800));
    Config cfg = config();
    cfg["photo_size"] = "1000";
    cfg["jpeg_limit_enabled"] = true;
    cfg["jpeg_limit_kb"] = 40;
    run(cfg, {big});

    // The expected file comes from the same two steps: resize to 1000 px, then limit to 40 KB.
    const QString scaled = _home->path() + QStringLiteral("/expected/scaled/big.jpg");
    QVERIFY(resize_photo(big, scaled, 1000));
    const QString expected = optimize_jpeg(scaled, _home->path() + QStringLiteral("/expected/limited"), 40);
    // The limiter made a further copy, so it worked on the scaled one.
    QVERIFY(expected != scaled);
    const QByteArray sent = read_file(_svc->project_dir(SLUG) + QStringLiteral("/big.jpg"));
    QCOMPARE(sent, read_file(expected));
    // Integer division, so anything under 41 * 1024 bytes passes.
    QVERIFY(sent.size() / 1024 <= 40);
    QVERIFY(tmp_entries().isEmpty());
}

void TestProcessor::crash_guard_data()
{
    QTest::addColumn<QString>("fault");
    // The three rows each break the run before any file can go: no manifest, no session id, or no
    // FTP host when FTP is prepared.
    QTest::newRow("manifest cannot be opened") << QStringLiteral("manifest");
    QTest::newRow("no session id") << QStringLiteral("session");
    QTest::newRow("no FTP host when FTP is prepared") << QStringLiteral("ftp_host");
}

void TestProcessor::crash_guard()
{
    QFETCH(QString, fault);
    Config cfg = config();
    if (fault == QLatin1String("manifest")) {
        // A directory at the database's path keeps SQLite from opening it.
        QVERIFY(QDir().mkpath(db_path())); // a directory where the database should be
    } else if (fault == QLatin1String("session")) {
        cfg.erase("session_id");
    } else {
        // A localhost URL gets the FTP client prepared, and without a host that preparation ends
        // the run.
        cfg["server_url"] = "http://localhost:" + std::to_string(_svc->port());
        cfg.erase("ftp_host");
    }

    // Catch what the run writes on standard output.
    const QString out_path = _home->path() + QStringLiteral("/stdout.txt");
    // Flushed before the swap, so output buffered earlier does not land in the capture file.
    std::fflush(stdout);
    // Keeps the real stdout so it can be put back afterwards.
    const int saved = ::dup(STDOUT_FILENO);
    const int fd = ::open(QFile::encodeName(out_path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    const auto rec = run(cfg, {make_photo(QStringLiteral("a.jpg"))});
    // Flushed again before stdout is put back, so all the worker's output is in the file.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);

    QVERIFY(rec->finished);
    // The crash path reports no counters and exactly one log line.
    QVERIFY(rec->counters.isEmpty());
    QCOMPARE(rec->of(QStringLiteral("status")), QStringList{QStringLiteral("เกิดข้อผิดพลาด!")});
    QCOMPARE(rec->logs.size(), 1);
    QVERIFY2(rec->messages().first().startsWith(QStringLiteral("[FATAL ERROR] ")), qPrintable(rec->logs.first()));
    // mid(14) drops "[FATAL ERROR] ", which is 13 characters and a space.
    const QString err = rec->messages().first().mid(14);
    QVERIFY(!err.isEmpty());
    if (fault == QLatin1String("ftp_host"))
        QVERIFY2(err.contains(QStringLiteral("\"ftp_host\"")), qPrintable(err));
    // Standard output gets the same text with the "THREAD CRASH: " prefix and one newline.
    QCOMPARE(QString::fromUtf8(read_file(out_path)), QStringLiteral("THREAD CRASH: ") + err + QLatin1Char('\n'));
    QCOMPARE(uploads_seen(), 0);
}

void TestProcessor::diagnostic_channel_is_silent_by_default()
{
    // Static because the handler is a lambda without captures, which is what
    // qInstallMessageHandler takes.
    static QStringList seen;
    seen.clear();
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& ctx, const QString& msg) {
        // Keeps only messages of the "processor" category.
        if (ctx.category && QLatin1String(ctx.category) == QLatin1String("processor"))
            seen << msg;
    });
    run(config(), {make_photo(QStringLiteral("a.jpg"))});
    const int silent = seen.size();
    // Turns on info messages of that category for the second run only.
    QLoggingCategory::setFilterRules(QStringLiteral("processor.info=true"));
    run(config(), {make_photo(QStringLiteral("b.jpg"))});
    // Clears the rules and puts back the previous handler, so later tests are unaffected.
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);

    // Without a rule the first run logged nothing, while the second produced at least its summary.
    QCOMPARE(silent, 0);
    QVERIFY(seen.contains(QStringLiteral("✅ สรุป: อัพโหลดสำเร็จทั้งหมด 1/1 ไฟล์")));
}

void TestProcessor::killed_mid_upload_recovers()
{
    // a.jpg is 300000 bytes, so its request is still open when the child is killed.
    const QString a = make_photo(QStringLiteral("a.jpg"), 300000);
    const QString b = make_photo(QStringLiteral("b.jpg"), 1000);
    const Fingerprint fa = fingerprint(a), fb = fingerprint(b);

    devservice::Fault hang;
    hang.hang = true;
    // The service never answers the upload, so the child stays in the middle of it.
    _svc->add_fault(UPLOAD_PATH, hang);

    // The child is this executable, running one worker against the stand-in.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), _home->path());
    child.setProcessEnvironment(env);
    // The child is this test program with "--run-worker", followed by the base URL, the app
    // session and the files. HOME points at this test's home, so it writes the same manifest.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--run-worker"), QString::fromStdString(_svc->base_url()),
                 QString::fromStdString(_app_session), a, b});
    QVERIFY(child.waitForStarted());
    // Killed once the request is on its way and the row says so.
    QTRY_COMPARE_WITH_TIMEOUT(uploads_seen(), 1, 20000);
    QCOMPARE(status_of(db_path(), a), QStringLiteral("uploading"));
    // SIGKILL gives the child no chance to clean up, so it leaves behind exactly what was on disk
    // at that moment.
    child.kill(); // SIGKILL
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // The hang may not have been picked up yet; it was meant for the child only.
    _svc->clear_faults();

    // The file opens cleanly and shows the interrupted row.
    {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(db_path()).constData(), &db, SQLITE_OPEN_READONLY, nullptr),
                 SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        // integrity_check returns a single row "ok" when the database file is consistent.
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
        QCOMPARE(sqlite3_step(stmt), SQLITE_ROW);
        QCOMPARE(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))), QStringLiteral("ok"));
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
    // The interrupted upload counts as one attempt, and b.jpg was never started.
    QCOMPARE(status_of(db_path(), a, "attempts"), QStringLiteral("1"));
    QCOMPARE(status_of(db_path(), b), QStringLiteral("queued"));

    // The rerun picks up the row left "uploading" and sends both files.
    const auto rec = run(config(), {a, b});
    QCOMPARE(status_of(db_path(), a), QStringLiteral("uploaded"));
    QCOMPARE(status_of(db_path(), b), QStringLiteral("uploaded"));
    QCOMPARE(read_file(_svc->project_dir(SLUG) + QStringLiteral("/a.jpg")), read_file(a));
    QCOMPARE(rec->counters.last(), counts(0, 2, 0));
    QVERIFY(fingerprint(a) == fa);
    QVERIFY(fingerprint(b) == fb);
}

void TestProcessor::ftp_run_sends_every_file()
{
    test::FtpServer server;
    QVERIFY2(server.started(), qPrintable(server.error()));
    // Three blocks of 65536 bytes and a rest, then a file of one block.
    const QString a = make_photo(QStringLiteral("a.jpg"), 3 * 65536 + 100);
    const QString thai = make_photo(QStringLiteral("ภาพ งาน.jpg"), 1000);

    const auto rec = run_over_ftp(ftp_config(server), {a, thai});
    QVERIFY(rec->finished);

    for (const QString& file : {a, thai}) {
        const QString name = QFileInfo(file).fileName();
        QCOMPARE(read_file(server.root() + QStringLiteral("/events/wedding/") + name), read_file(file));
        QCOMPARE(status_of(db_path(), file), QStringLiteral("uploaded"));
        QCOMPARE(status_of(db_path(), file, "remote_path"), QStringLiteral("/events/wedding/") + name);
        QCOMPARE(status_of(db_path(), file, "attempts"), QStringLiteral("1"));
    }
    // a.jpg reports after each full block, 65536, 131072 and 196608, then the remaining 100 bytes
    // at 196708. The 1000-byte file reports once.
    QCOMPARE(
        rec->of(QStringLiteral("progress")),
        (QStringList{QStringLiteral("65536/196708"), QStringLiteral("131072/196708"), QStringLiteral("196608/196708"),
                     QStringLiteral("196708/196708"), QStringLiteral("1000/1000")}));
    // One report after each file plus the final one.
    QCOMPARE(rec->counters, (QList<QVariantMap>{counts(1, 1, 0), counts(0, 2, 0), counts(0, 2, 0)}));
    QVERIFY(rec->of(QStringLiteral("error")).isEmpty());
    const QStringList msgs = rec->messages();
    QCOMPARE(msgs.size(), 3);
    const QRegularExpression ok_a(QStringLiteral("^✅ อัพโหลดสำเร็จ \\(FTP\\): a\\.jpg( \\(\\d+\\.\\d วิ\\))?$"));
    const QRegularExpression ok_thai(QStringLiteral("^✅ อัพโหลดสำเร็จ \\(FTP\\): ภาพ งาน\\.jpg( \\(\\d+\\.\\d วิ\\))?$"));
    QVERIFY2(ok_a.match(msgs[0]).hasMatch(), qPrintable(msgs[0]));
    QVERIFY2(ok_thai.match(msgs[1]).hasMatch(), qPrintable(msgs[1]));
    QCOMPARE(msgs[2], QStringLiteral("✅ สรุป: อัพโหลดสำเร็จทั้งหมด 2/2 ไฟล์"));
    QCOMPARE(rec->of(QStringLiteral("status")).last(), QStringLiteral("เสร็จสิ้น ✓"));
    // No HTTP upload is made on an FTP run.
    QCOMPARE(uploads_seen(), 0);

    // One login for the run, passive data connections by default, and a goodbye at its end.
    QCOMPARE(server.commands(QStringLiteral("USER")), QStringList{QStringLiteral("USER kestrova")});
    QCOMPARE(server.commands(QStringLiteral("STOR")),
             (QStringList{QStringLiteral("STOR /events/wedding/a.jpg"),
                          QStringLiteral("STOR /events/wedding/ภาพ งาน.jpg")}));
    // One EPSV per file, for each file's data connection.
    QCOMPARE(server.commands(QStringLiteral("EPSV")).size(), 2);
    // QUIT is the last command, sent when the run closes.
    QCOMPARE(server.commands().last(), QStringLiteral("QUIT"));
}

void TestProcessor::ftp_client_from_the_configuration_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("uploaded");
    QTest::addColumn<QStringList>("sent");     // commands the server must have seen
    QTest::addColumn<QStringList>("not_sent"); // and must not have

    // The password is left out of the configuration and saved in the credential store, and the
    // login still succeeds.
    QTest::newRow("password from the credential store")
        << QStringLiteral("stored password") << true << QStringList{QStringLiteral("USER kestrova")} << QStringList{};
    QTest::newRow("active data connections") << QStringLiteral("active") << true << QStringList{QStringLiteral("EPRT")}
                                             << QStringList{QStringLiteral("EPSV"), QStringLiteral("PASV")};
    // The client trusts the system store only: the test CA is unknown to it.
    QTest::newRow("explicit TLS") << QStringLiteral("tls") << false << QStringList{QStringLiteral("AUTH")}
                                  << QStringList{QStringLiteral("USER"), QStringLiteral("STOR")};
    // Without a port the client connects to 2121.
    QTest::newRow("port 2121 when none is given")
        << QStringLiteral("no port") << true << QStringList{QStringLiteral("STOR")} << QStringList{};
}

void TestProcessor::ftp_client_from_the_configuration()
{
    QFETCH(QString, setting);
    QFETCH(bool, uploaded);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, not_sent);

    // Kept until the end of the test, because the server reads its certificate from here.
    QTemporaryDir certs;
    QStringList args;
    if (setting == QLatin1String("tls")) {
        QVERIFY2(test::make_test_ca(certs.path()), "openssl could not make the test certificates");
        args << QStringLiteral("--cert") << certs.path() + QStringLiteral("/server.pem");
    } else if (setting == QLatin1String("no port")) {
        args << QStringLiteral("--port") << QStringLiteral("2121");
    }
    test::FtpServer server(args);
    // This row needs the fixed port 2121 and is skipped when another program holds it.
    if (!server.started() && setting == QLatin1String("no port"))
        QSKIP("port 2121 is taken on this machine");
    QVERIFY2(server.started(), qPrintable(server.error()));

    Config cfg = ftp_config(server);
    // One try, so the failing TLS row ends after a single attempt.
    cfg["ftp_max_retries"] = 1;
    if (setting == QLatin1String("stored password")) {
        cfg.erase("ftp_password");
        // Saves the password under the session "default" and the account name.
        save_password(QStringLiteral("default"), QString::fromLatin1(FTP_USER), QString::fromLatin1(FTP_PASSWORD));
        // With no session bus the password lands in the encrypted files, never in the configuration.
        QVERIFY(QFileInfo::exists(_home->path() + QStringLiteral("/LumivueUploader/sessions/default/.enc_kestrova")));
    } else if (setting == QLatin1String("active")) {
        cfg["ftp_passive"] = false;
    } else if (setting == QLatin1String("tls")) {
        cfg["ftp_tls"] = true;
    } else if (setting == QLatin1String("no port")) {
        // With no port the client uses 2121, where this row's server listens.
        cfg.erase("ftp_port");
    }
    const QString a = make_photo(QStringLiteral("a.jpg"), 5000);
    const auto rec = run_over_ftp(cfg, {a});

    QCOMPARE(status_of(db_path(), a), uploaded ? QStringLiteral("uploaded") : QStringLiteral("failed"));
    QCOMPARE(rec->counters.last(), uploaded ? counts(0, 1, 0) : counts(0, 0, 1));
    if (uploaded)
        QCOMPARE(read_file(server.root() + QStringLiteral("/events/wedding/a.jpg")), read_file(a));
    for (const QString& verb : sent)
        QVERIFY2(!server.commands(verb).isEmpty(), qPrintable(verb));
    for (const QString& verb : not_sent)
        QVERIFY2(server.commands(verb).isEmpty(), qPrintable(verb));
    if (setting == QLatin1String("tls"))
        QCOMPARE(server.commands().first(), QStringLiteral("AUTH TLS"));
}

void TestProcessor::ftp_failures_data()
{
    QTest::addColumn<QStringList>("server_args");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("max_retries"); // 0: absent
    QTest::addColumn<QString>("error_start");
    QTest::addColumn<int>("logins");
    QTest::addColumn<bool>("next_file_goes"); // a second file follows and is sent

    const QString jpg = QStringLiteral("a.jpg");
    const QString pw = QString::fromLatin1(FTP_PASSWORD);
    // No retry count given: three tries, each with its own login, so three USER commands.
    QTest::newRow("wrong password, 3 attempts when none are given")
        << QStringList{} << jpg << QStringLiteral("wrong") << 0 << QStringLiteral("อัพโหลดไม่สำเร็จหลังลอง 3 ครั้ง: 530 ")
        << 3 << false;
    QTest::newRow("STOR refused") << QStringList{QStringLiteral("--refuse"), QStringLiteral("STOR")} << jpg << pw << 1
                                  << QStringLiteral("อัพโหลดไม่สำเร็จหลังลอง 1 ครั้ง: 500 ") << 1 << false;
    // Not retried by the client; the run goes on all the same.
    QTest::newRow("connection closed at STOR")
        << QStringList{QStringLiteral("--close-on"), QStringLiteral("STOR")} << jpg << pw << 3
        << QStringLiteral("connection closed by the server") << 1 << false;
    // The newline is refused before any command is sent for this file, and b.jpg still goes.
    QTest::newRow("line break in the file name") << QStringList{} << QStringLiteral("a\nSTOR b.jpg") << pw << 1
                                                 << QStringLiteral("remote path contains a line break") << 1 << true;
}

void TestProcessor::ftp_failures()
{
    QFETCH(QStringList, server_args);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(int, max_retries);
    QFETCH(QString, error_start);
    QFETCH(int, logins);
    QFETCH(bool, next_file_goes);

    test::FtpServer server(server_args);
    QVERIFY2(server.started(), qPrintable(server.error()));
    Config cfg = ftp_config(server);
    cfg["ftp_password"] = password.toStdString();
    // 0 in the data means the key is left out.
    if (max_retries > 0)
        cfg["ftp_max_retries"] = max_retries;
    QStringList files{make_photo(name)};
    if (next_file_goes)
        files << make_photo(QStringLiteral("b.jpg"));
    const auto rec = run_over_ftp(cfg, files);

    QCOMPARE(status_of(db_path(), files[0]), QStringLiteral("failed"));
    // One attempt is recorded for the file, however many logins the client made.
    QCOMPARE(status_of(db_path(), files[0], "attempts"), QStringLiteral("1"));
    const QString e = status_of(db_path(), files[0], "error_msg");
    QVERIFY2(e.startsWith(error_start), qPrintable(e));
    QVERIFY(rec->messages().contains(QStringLiteral("❌ อัพโหลดไม่สำเร็จ (FTP): ") + name + QStringLiteral(": ") + e));
    QCOMPARE(rec->of(QStringLiteral("error")), QStringList{QStringLiteral("FTP: ") + name + QStringLiteral(": ") + e});
    // The number of logins shows how many times the client retried.
    QCOMPARE(server.commands(QStringLiteral("USER")).size(), logins);
    if (next_file_goes) {
        QCOMPARE(status_of(db_path(), files[1]), QStringLiteral("uploaded"));
        QCOMPARE(server.commands(QStringLiteral("STOR")), QStringList{QStringLiteral("STOR /events/wedding/b.jpg")});
        // Reports after each file and at the end: the first file failed, then b.jpg uploaded.
        QCOMPARE(rec->counters, (QList<QVariantMap>{counts(1, 0, 1), counts(0, 1, 1), counts(0, 1, 1)}));
        QCOMPARE(
            rec->messages().last(),
            QStringLiteral(
                "⚠️ สรุป: สำเร็จ 1/2 ไฟล์ / ผิดพลาด 1 ไฟล์"));
    } else {
        QCOMPARE(rec->counters, (QList<QVariantMap>{counts(0, 0, 1), counts(0, 0, 1)}));
        QCOMPARE(
            rec->messages().last(),
            QStringLiteral(
                "⚠️ สรุป: สำเร็จ 0/1 ไฟล์ / ผิดพลาด 1 ไฟล์"));
    }
    QCOMPARE(rec->of(QStringLiteral("status")).last(), QStringLiteral("เสร็จสิ้น — ผิดพลาด 1 ไฟล์"));
    // No line shows "(FTP): <name> (", which is how a success line with its duration begins.
    QVERIFY(rec->messages().filter(QStringLiteral("(FTP): ") + name + QStringLiteral(" (")).isEmpty());
}

void TestProcessor::ftp_overwrite_on_second_registration()
{
    test::FtpServer server;
    QVERIFY2(server.started(), qPrintable(server.error()));
    const QString a = make_photo(QStringLiteral("a.jpg"));
    // The same configuration for the first three runs, so everything goes to "/events/wedding/".
    const Config cfg = ftp_config(server);

    auto rec = run_over_ftp(cfg, {a});
    QCOMPARE(status_of(db_path(), a, "remote_path"), QStringLiteral("/events/wedding/a.jpg"));
    QVERIFY(rec->messages().filter(QStringLiteral("อัพใหม่")).isEmpty());

    // Unchanged, it is on the project already.
    rec = run_over_ftp(cfg, {a});
    QCOMPARE(rec->counters.last(), counts(0, 0, 0, 1));
    QCOMPARE(server.commands(QStringLiteral("STOR")).size(), 1);

    // Written again, it replaces what it sent.
    QFile file(a);
    QVERIFY(file.open(QIODevice::Append));
    file.write("more");
    file.close();
    rec = run_over_ftp(cfg, {a});
    // The overwrite line comes first in the log, before the upload's own line.
    QCOMPARE(rec->messages().first(), QStringLiteral("อัพใหม่ (ทับ): a.jpg"));
    QCOMPARE(rec->counters.last(), counts(0, 1, 0));
    QCOMPARE(server.commands(QStringLiteral("STOR")).size(), 2);

    // Recorded under another project's folder: sent again without the overwrite line.
    Config other = cfg;
    // Another slug, so the recorded path in "/events/wedding/" no longer matches the target
    // folder.
    other["ftp_project_slug"] = "other";
    rec = run_over_ftp(other, {a});
    QVERIFY(rec->messages().filter(QStringLiteral("อัพใหม่")).isEmpty());
    QCOMPARE(status_of(db_path(), a, "remote_path"), QStringLiteral("/events/other/a.jpg"));
    // The file goes into the other project's folder.
    QCOMPARE(read_file(server.root() + QStringLiteral("/events/other/a.jpg")), read_file(a));
}

void TestProcessor::ftp_crash_drops_the_connection()
{
    test::FtpServer server;
    QVERIFY2(server.started(), qPrintable(server.error()));
    // The limiter's folder cannot be made, which ends the run at the first file
    // that needs a smaller copy: the second one, after a transfer has connected.
    QVERIFY(QDir().mkpath(_home->path() + QStringLiteral("/LumivueUploader")));
    QFile blocker(_home->path() + QStringLiteral("/LumivueUploader/tmp"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Config cfg = ftp_config(server);
    cfg["jpeg_limit_enabled"] = true;
    // A 1 KB limit: small.jpg (500 bytes) goes as it is, and big.jpg (5000 bytes) needs a copy,
    // which cannot be made.
    cfg["jpeg_limit_kb"] = 1;
    const QString small = make_photo(QStringLiteral("small.jpg"), 500);
    const QString big = make_photo(QStringLiteral("big.jpg"), 5000);

    const auto rec = run_over_ftp(cfg, {small, big});
    QCOMPARE(rec->of(QStringLiteral("status")).last(), QStringLiteral("เกิดข้อผิดพลาด!"));
    QVERIFY(rec->messages().last().startsWith(QStringLiteral("[FATAL ERROR] ")));
    QCOMPARE(status_of(db_path(), small), QStringLiteral("uploaded"));
    // Only small.jpg was transferred before the run ended.
    QCOMPARE(server.commands(QStringLiteral("STOR")).size(), 1);
    // The crash path skips the closing steps: the connection is dropped without a goodbye.
    QVERIFY(server.commands(QStringLiteral("QUIT")).isEmpty());
}

void TestProcessor::http_wins_over_a_prepared_ftp_client()
{
    test::FtpServer server;
    QVERIFY2(server.started(), qPrintable(server.error()));
    const QString a = make_photo(QStringLiteral("a.jpg"));
    // Through run(), not run_over_ftp(), so the batch keeps its upload URL even though an FTP
    // client is prepared.
    const auto rec = run(ftp_config(server), {a});

    QCOMPARE(uploads_seen(), 1);
    // remote_path is the HTTP upload URL, on localhost as given in ftp_config.
    QCOMPARE(status_of(db_path(), a, "remote_path"),
             QStringLiteral("http://localhost:%1%2").arg(_svc->port()).arg(QString::fromLatin1(UPLOAD_PATH)));
    QCOMPARE(rec->counters.last(), counts(0, 1, 0));
    // Prepared, never connected: the client opens nothing until an FTP transfer.
    QVERIFY(server.events().isEmpty());
}

void TestProcessor::ftp_prepared_only_for_a_local_service_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("host"); // of the service URL

    QTest::newRow("FTP disabled, local service") << false << QStringLiteral("localhost");
    QTest::newRow("FTP enabled, service elsewhere") << true << QStringLiteral("127.0.0.1");
}

void TestProcessor::ftp_prepared_only_for_a_local_service()
{
    QFETCH(bool, enabled);
    QFETCH(QString, host);

    // Without an FTP host a prepared client would end the run; here none is prepared.
    Config cfg = config();
    // Each row builds a URL that does not get the FTP client prepared: FTP disabled on localhost,
    // or FTP enabled with 127.0.0.1.
    cfg["server_url"] = "http://" + host.toStdString() + ":" + std::to_string(_svc->port());
    cfg["ftp_enabled"] = enabled;
    // Without a host, a prepared client would end the run as in crash_guard; here the run has to
    // finish normally.
    cfg.erase("ftp_host");
    const QString a = make_photo(QStringLiteral("a.jpg"));
    const auto rec = run(cfg, {a});
    QCOMPARE(rec->of(QStringLiteral("status")).last(), QStringLiteral("เสร็จสิ้น ✓"));
    QCOMPARE(status_of(db_path(), a), QStringLiteral("uploaded"));
}

// The child half of killed_mid_upload_recovers: one run, then exit.
static int run_worker_child(int argc, char** argv)
{
    // Arguments: [1] the flag, [2] the service URL, [3] the app session, [4] onward the files. The
    // batch size is left to the worker's default.
    QCoreApplication app(argc, argv);
    Config cfg;
    cfg["session_id"] = "default";
    cfg["server_url"] = argv[2];
    cfg["app_session_id"] = argv[3];
    cfg["ftp_project_slug"] = SLUG;
    cfg["wait_between_batches"] = 0;
    QStringList files;
    for (int i = 4; i < argc; ++i)
        files << QString::fromLocal8Bit(argv[i]);
    ProcessorThread worker(cfg, files);
    // The process leaves its event loop when the worker's thread ends, and app.exec() returns the
    // exit code.
    QObject::connect(&worker, &QThread::finished, &app, &QCoreApplication::quit);
    worker.start();
    return app.exec();
}

int main(int argc, char** argv)
{
    // argc >= 4 makes sure the URL and the session are present before the child reads them.
    if (argc >= 4 && qstrcmp(argv[1], "--run-worker") == 0)
        return run_worker_child(argc, argv);
    // No session bus: the credential store is out of reach, so passwords go to
    // the encrypted files in each test's temporary home.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY"})
        qunsetenv(name);
    QCoreApplication app(argc, argv);
    TestProcessor tc;
    // Lets QTest find this file's folder for data files, then runs every slot of tc.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_processor.moc"
