#include "run/processor.h"

#include "net/ftp/ftp_client.h"
#include "net/ftp/ftp_errors.h"
#include "net/photo_upload.h"
#include "net/service_errors.h"
#include "net/service_url.h"
#include "photo/local_file.h"
#include "photo/photo_content.h"
#include "platform/files.h"
#include "run/run_summary.h"
#include "run/send_copies.h"
#include "store/config_keys.h"
#include "store/settings.h"
#include "text/i18n.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <utility>

namespace kestrova {

// Developer diagnostics; silent unless enabled, e.g. QT_LOGGING_RULES="processor.info=true".
Q_LOGGING_CATEGORY(lcProcessor, "processor", QtWarningMsg)

namespace {

constexpr int PER_FILE_TIMEOUT = 60;

// When the photo was taken, which orders a newest-first run; a file without a
// capture time counts from its last change. Only a regular file is opened: a
// pipe would wait for a writer.
qint64 taken_ms(const QString& path)
{
    const qint64 changed = QFileInfo(path).lastModified().toMSecsSinceEpoch();
    if (check_local_file(path) != LocalFile::Readable)
        return changed;
    return photo_capture_time_ms(path).value_or(changed);
}

// The photo of `files` that goes first, as far as can be told before they are
// registered (rows an earlier run left, and files handed in meanwhile, may
// come before it).
QString expected_first(const QStringList& files, bool newest_first)
{
    if (files.isEmpty() || !newest_first)
        return files.value(0);
    QString newest;
    qint64 newest_ms = 0;
    for (const QString& path : files) {
        const qint64 taken = taken_ms(path);
        if (newest.isEmpty() || taken > newest_ms) {
            newest = path;
            newest_ms = taken;
        }
    }
    return newest;
}
// A run's first photos are read and registered before the first send, the
// others this many at a time between sends.
constexpr int FIRST_PART = 16;
constexpr int NEXT_PART = 256;

// `files` in the order they will likely go: newest first by their times on
// disk (a stat each; the capture time, which orders the queue itself, needs a
// read), or as given.
QStringList in_likely_sending_order(const QStringList& files, bool newest_first)
{
    if (!newest_first || files.size() <= FIRST_PART)
        return files;
    std::vector<std::pair<qint64, QString>> dated;
    dated.reserve(size_t(files.size()));
    for (const QString& path : files)
        dated.emplace_back(QFileInfo(path).lastModified().toMSecsSinceEpoch(), path);
    std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList ordered;
    ordered.reserve(files.size());
    for (auto& entry : dated)
        ordered << std::move(entry.second);
    return ordered;
}

// The first `count` of `files`, taken out of it.
QStringList take_part(QStringList& files, int count)
{
    const QStringList part = files.mid(0, count);
    files.erase(files.begin(), files.begin() + part.size());
    return part;
}

// The pause after 429 or 503 answers without a Retry-After grows up to this.
constexpr int GROWING_PAUSE_CEILING_S = 30;

// The run's language; "th" for a run that names none or names it wrongly, so
// that a run can always report its own failure.
QString language_of(const Config& cfg)
{
    try {
        return config_text(cfg, ConfigKey::Language, ConfigScope::Run);
    } catch (const std::invalid_argument&) {
        return QStringLiteral("th");
    }
}

QString without_trailing(QString text, QChar c)
{
    while (text.endsWith(c))
        text.chop(1);
    return text;
}

// "send_as": the names of files that do not go under their own name.
QHash<QString, QString> names_to_send_as(const Config& cfg)
{
    QHash<QString, QString> names;
    const Config& given = config_value(cfg, ConfigKey::SendAs, ConfigScope::Run);
    if (given.is_null())
        return names;
    if (!given.is_object())
        throw std::invalid_argument("run configuration: \"send_as\" is not an object");
    for (auto entry = given.begin(); entry != given.end(); ++entry) {
        if (!entry->is_string())
            throw std::invalid_argument("run configuration: a name in \"send_as\" is not text");
        names.insert(QString::fromStdString(entry.key()), QString::fromStdString(entry->get<std::string>()));
    }
    return names;
}

qint64 file_size(const QString& path)
{
    std::string why;
    const auto stamp = stat_path(path, &why);
    if (!stamp)
        throw std::runtime_error("cannot read the size of '" + path.toStdString() + "': " + why);
    return stamp->size;
}

// "photo_size": the long edge photos are sent at, as a number or its text
// ("2000"). "ORIGINAL", an absent key and anything that is not a positive
// whole number send every photo as it is (0).
int photo_long_edge(const Config& cfg)
{
    const Config& size = config_value(cfg, ConfigKey::PhotoSize, ConfigScope::Run);
    if (size.is_number_integer() || size.is_number_unsigned())
        return std::max(0, size.get<int>());
    if (size.is_string()) {
        bool ok = false;
        const int edge = QString::fromStdString(size.get<std::string>()).trimmed().toInt(&ok);
        return ok ? std::max(0, edge) : 0;
    }
    return 0;
}

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1048576.0, 'f', 1);
}

int progress_value(qint64 bytes)
{
    return bytes > INT_MAX ? INT_MAX : int(bytes);
}

QString what(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// The kind and the message of a failure that ended the run.
QString describe(const std::exception& e)
{
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && name ? name.get() : mangled) + QStringLiteral(": ") + what(e);
}

} // namespace

struct ProcessorThread::Hashed
{
    QString path;
    QString name; // the name it is sent under
    QString digest;
    qint64 size = 0;
};

ProcessorThread::ProcessorThread(Config cfg_, QStringList pending_files_, QObject* parent,
                                 std::shared_ptr<ServiceListing> listing)
    : QThread(parent)
    , cfg(std::move(cfg_))
    , pending_files(std::move(pending_files_))
    , _listing(std::move(listing))
    , _language(language_of(cfg))
{}

ProcessorThread::~ProcessorThread() = default;

QString ProcessorThread::_text(const char* key, const QStringList& values) const
{
    return LanguageManager::text_in(_language, QLatin1String(key), values);
}

QString ProcessorThread::uploaded_line(const char* key, const QString& name, double seconds) const
{
    // A time that rounds to nothing says nothing: it is left out.
    if (seconds < 0.05)
        return _text((std::string(key) + "_quick").c_str(), {name});
    return _text(key, {name, QString::number(seconds, 'f', 1)});
}

void ProcessorThread::stop()
{
    _stop_flag = true;
    _intake_changed.notify_all();
}

void ProcessorThread::keep_open(bool open)
{
    {
        std::lock_guard<std::mutex> lock(_intake_lock);
        _keep_open = open;
    }
    _intake_changed.notify_all();
}

void ProcessorThread::run()
{
    QString err;
    try {
        _do_run();
        return;
    } catch (const std::exception& e) {
        err = describe(e);
    } catch (...) {
        err = QStringLiteral("unknown failure");
    }
    _close_intake();
    _emit_log(QStringLiteral("[FATAL ERROR] ") + err);
    emit sig_status(_text("worker_crashed"));
    std::fprintf(stdout, "THREAD CRASH: %s\n", err.toUtf8().constData());
    std::fflush(stdout);
}

void ProcessorThread::_do_run()
{
    const QString session_id = config_required_text(cfg, ConfigKey::SessionId);
    Manifest manifest(session_id);

    manifest.reset_stuck_uploading();
    const int removed_missing = manifest.cleanup_missing_files();
    if (removed_missing > 0)
        _emit_log(_text("worker_cleared_missing", {QString::number(removed_missing)}));
    const QSet<QString> valid_paths(pending_files.cbegin(), pending_files.cend());
    const int removed_stale = manifest.cleanup_stale_queued(valid_paths);
    if (removed_stale > 0)
        _emit_log(_text("worker_cleared_stale", {QString::number(removed_stale)}));

    const QString server_url =
        without_trailing(config_text(cfg, ConfigKey::ServerUrl, ConfigScope::Run), QLatin1Char('/'));
    const QString raw_slug = config_text(cfg, ConfigKey::FtpProjectSlug, ConfigScope::Run);
    const QString remote_base = config_text(cfg, ConfigKey::FtpRemoteBase, ConfigScope::Run);
    const UploadTarget target = upload_target(server_url, raw_slug, session_id, remote_base);
    const QString& http_upload_url = target.upload_url;
    _project = target.upload_url;
    const http::Headers http_headers = upload_headers(config_text(cfg, ConfigKey::AppSessionId, ConfigScope::Run));
    // FTP is prepared only when "ftp_enabled" is set and the service is local.
    // Nothing connects here: the first FTP transfer does. The upload URL above
    // is always formed and wins over FTP in any case.
    std::unique_ptr<FTPClient> ftp;
    if (config_bool(cfg, ConfigKey::FtpEnabled, ConfigScope::Run) && server_url.contains(QLatin1String("localhost"))) {
        const QString ftp_host = config_required_text(cfg, ConfigKey::FtpHost);
        const QString ftp_username = config_text(cfg, ConfigKey::FtpUsername, ConfigScope::Run);
        const QString ftp_password = config_has(cfg, ConfigKey::FtpPassword)
                                         ? config_text(cfg, ConfigKey::FtpPassword, ConfigScope::Run)
                                         : load_password(session_id, ftp_username);
        ftp = std::make_unique<FTPClient>(ftp_host, config_int(cfg, ConfigKey::FtpPort, ConfigScope::Run), ftp_username,
                                          ftp_password, config_bool(cfg, ConfigKey::FtpPassive, ConfigScope::Run),
                                          config_bool(cfg, ConfigKey::FtpTls, ConfigScope::Run),
                                          config_int(cfg, ConfigKey::FtpMaxRetries, ConfigScope::Run));
    }
    const QString tmp_dir = send_copies_dir(session_id);
    const bool jpeg_limit_enabled = config_bool(cfg, ConfigKey::JpegLimitEnabled, ConfigScope::Run);
    const int jpeg_limit_kb = config_int(cfg, ConfigKey::JpegLimitKb, ConfigScope::Run);

    _run_uploaded = 0;
    _run_failed = 0;
    _run_already_sent = 0;
    _run_total = pending_files.size();

    // A big card is read and registered a part at a time, the photos
    // expected first first, the rest between sends: the first photo goes
    // within moments whatever the card's size.
    const bool newest_first = config_bool(cfg, ConfigKey::NewestFirst, ConfigScope::Run);
    QStringList to_register = in_likely_sending_order(pending_files, newest_first);
    const QStringList first_part = take_part(to_register, FIRST_PART);

    // The copy of the photo expected first is made while the files are
    // registered. Copies made for this run go with it, also when it crashes.
    const int long_edge = photo_long_edge(cfg);
    _copies = std::make_unique<SendCopies>(tmp_dir, long_edge,
                                           long_edge > 0 ? expected_first(first_part, newest_first) : QString());
    struct DropCopies
    {
        std::unique_ptr<SendCopies>& copies;
        ~DropCopies() { copies.reset(); }
    } drop_copies{_copies};

    // The run's photos go one after another on one kept-alive connection where
    // the service allows it: on a venue link a new connection costs a round
    // trip, with TLS more. It closes when the run ends.
    _upload_session = std::make_unique<http::Session>(http::TlsOptions{}, http::Session::Cookies::None);
    struct DropSession
    {
        std::unique_ptr<http::Session>& session;
        ~DropSession() { session.reset(); }
    } drop_session{_upload_session};

    // Each file is read once, for its digest and its size; registration then
    // works from what was read, so a file that goes away meanwhile fails at its
    // own turn rather than taking the others with it.
    QHash<QString, QString> send_as = names_to_send_as(cfg);
    QSet<QString> not_sending;
    _hash_and_register(first_part, manifest, target, send_as, not_sending);

    const int batch_size = config_int(cfg, ConfigKey::BatchSize, ConfigScope::Run);
    const int wait_secs = config_int(cfg, ConfigKey::WaitBetweenBatches, ConfigScope::Run);
    const int max_attempts = config_int(cfg, ConfigKey::FtpMaxRetries, ConfigScope::Run);
    _pace = std::make_unique<RunPace>(std::vector<qint64>{}, batch_size, wait_secs);
    _clock.start();
    UploadQueue queue(newest_first);
    _enqueue(manifest, queue, {}, max_attempts);
    // Files that could not be registered have failed in this run, and content
    // sent already is not sent again; a row an earlier run left for one of them
    // is not sent now.
    for (const QString& path : not_sending)
        queue.remove(path);
    // A row an earlier run left for a photo not read yet waits for its part.
    for (const QString& path : qAsConst(to_register))
        queue.remove(path);
    // Reads and registers `paths`, and queues those that are to go.
    const auto register_and_enqueue = [&](const QStringList& paths) {
        QSet<QString> not_now;
        _hash_and_register(paths, manifest, target, send_as, not_now);
        QSet<QString> registered(paths.cbegin(), paths.cend());
        registered.subtract(not_now);
        for (const QString& path : not_now)
            queue.remove(path);
        _enqueue(manifest, queue, registered, max_attempts);
    };

    const auto process = [&](const ManifestRow& row) {
        _process_batch({row}, manifest, ftp.get(), jpeg_limit_enabled, jpeg_limit_kb, tmp_dir,
                       without_trailing(remote_base, QLatin1Char('/')), session_id, http_upload_url, http_headers);
    };
    // One file at a time, so that a file handed in meanwhile can go next.
    int in_batch = 0;
    while (!_stop_flag) {
        const QStringList handed_in = _take_handed_in(queue.empty() && to_register.isEmpty(), send_as);
        if (!handed_in.isEmpty()) {
            QStringList fresh;
            for (const QString& path : handed_in) {
                // A photo of the card handed in again is read now, once.
                const bool known = queue.contains(path) || to_register.removeAll(path) > 0;
                fresh += known ? QStringList() : QStringList{path};
            }
            _run_total += fresh.size();
            register_and_enqueue(handed_in);
            _emit_counters();
        }
        if (!to_register.isEmpty())
            register_and_enqueue(take_part(to_register, NEXT_PART));
        if (queue.empty()) {
            if (handed_in.isEmpty() && to_register.isEmpty())
                break; // the intake has closed
            continue;
        }
        const ManifestRow row = queue.take(_clock.elapsed());
        // The copy of the photo expected next is made while this one goes.
        if (!queue.empty())
            _copies->comes_next(queue.peek(_clock.elapsed()));
        process(row);
        if (_stop_flag)
            break;
        const bool more = !queue.empty() || _more_handed_in();
        if (_service_pause_s > 0) {
            const int pause = _service_pause_s;
            _service_pause_s = 0;
            emit sig_service_busy(pause);
            if (more) {
                emit sig_status(_text("worker_service_busy", {QString::number(pause)}));
                _sleep_interruptible_ms(qint64(pause) * 1000);
                in_batch = 0;
                continue;
            }
        }
        // A batch size below 1 makes every file a batch of one.
        if (++in_batch >= std::max(1, batch_size)) {
            in_batch = 0;
            if (more && wait_secs > 0) {
                emit sig_status(_text("worker_waiting", {QString::number(wait_secs)}));
                _sleep_interruptible(wait_secs);
            }
        }
    }
    _close_intake();

    // On a crash these closing steps are skipped: unwinding drops the manifest
    // connection and the FTP socket without a goodbye.
    manifest.close();
    if (ftp)
        ftp->disconnect();
    _emit_counters();

    if (_stop_flag) {
        emit sig_status(_text("worker_stopped"));
        return;
    }
    if (config_bool(cfg, ConfigKey::ReportSummary, ConfigScope::Run)) {
        RunCounts counts;
        counts.total = _run_total;
        counts.sent = _run_uploaded;
        counts.failed = _run_failed;
        counts.already_sent = _run_already_sent;
        _emit_log(summary_line(_language, counts));
    }
    if (_run_failed > 0)
        emit sig_status(_text("worker_done_failed", {QString::number(_run_failed)}));
    else
        emit sig_status(_text("worker_done"));
}

void ProcessorThread::_registration_failed(const QString& path, const QString& name, const std::exception& e)
{
    _emit_log(_text("worker_register_failed", {name, what(e)}));
    ++_run_failed;
    emit sig_file_done(path, FILE_FAILED, what(e));
}

void ProcessorThread::_register(Manifest& manifest, const std::vector<Hashed>& files, const UploadTarget& target,
                                QSet<QString>& not_sending)
{
    enum class Registered { Queued, SentBefore, AlreadyThere };
    const auto register_file = [&](const Hashed& file) {
        // Content that went to this project before and is still there is not
        // sent again. The transfer is recorded as this path's too, so the next
        // run finds it by its path as well.
        if (const auto earlier = stored_earlier(manifest, file.digest, target, _listing.get())) {
            manifest.upsert(file.path, earlier->name, file.size, file.digest, QLatin1String(STATUS_UPLOADED),
                            earlier->remote_path);
            manifest.give_name(_project, file.path, earlier->name);
            const auto stamp = stat_path(file.path);
            manifest.name_sending(_project, file.path, earlier->sent_bytes, file.size, stamp ? stamp->mtime_ns : 0);
            manifest.name_stored(_project, file.path);
            return Registered::AlreadyThere;
        }
        // Changed since it was sent (or sent elsewhere): it goes again. A row
        // that an FTP transfer left for this name in this folder is an overwrite.
        const auto info = manifest.get_file_info(file.path, file.digest);
        manifest.upsert(file.path, file.name, file.size, file.digest);
        // The name is the photo's from now on, also after a crash in flight.
        manifest.give_name(_project, file.path, file.name);
        const bool sent_before = info && info->status == QLatin1String(STATUS_UPLOADED);
        return sent_before && info->remote_path.contains(target.remote_dir) &&
                       info->remote_path.endsWith(QLatin1Char('/') + file.name)
                   ? Registered::SentBefore
                   : Registered::Queued;
    };
    // All registrations are committed together: a card of hundreds of photos
    // costs one set of disk syncs rather than one per photo. Should any of it
    // fail, nothing of it is kept and each file is registered on its own, so a
    // failure (a full disk) is the failure of the files it meets.
    std::vector<std::optional<Registered>> outcomes(files.size());
    try {
        Manifest::Transaction registration(manifest);
        for (size_t i = 0; i < files.size(); ++i)
            outcomes[i] = register_file(files[i]);
        registration.commit();
    } catch (const std::exception&) {
        std::fill(outcomes.begin(), outcomes.end(), std::nullopt);
        for (size_t i = 0; i < files.size(); ++i) {
            try {
                outcomes[i] = register_file(files[i]);
            } catch (const std::exception& e) {
                _registration_failed(files[i].path, files[i].name, e);
                not_sending.insert(files[i].path);
            }
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (outcomes[i] == Registered::SentBefore) {
            _emit_log(_text("worker_upload_again", {files[i].name}));
        } else if (outcomes[i] == Registered::AlreadyThere) {
            ++_run_already_sent;
            not_sending.insert(files[i].path);
            emit sig_file_done(files[i].path, FILE_ALREADY_SENT, QString());
        }
    }
}

void ProcessorThread::_hash_and_register(const QStringList& paths, Manifest& manifest, const UploadTarget& target,
                                         const QHash<QString, QString>& send_as, QSet<QString>& not_sending)
{
    // Each file is read once, for its digest and its size; registration then
    // works from what was read, so a file that goes away meanwhile fails at its
    // own turn rather than taking the others with it.
    std::vector<Hashed> hashed;
    for (const QString& path : paths) {
        if (_stop_flag)
            break;
        Hashed file{path, send_as.value(path, QFileInfo(path).fileName()), QString(), 0};
        try {
            file.digest = Manifest::sha256_file(path, &file.size);
        } catch (const std::exception& e) {
            _registration_failed(path, file.name, e);
            not_sending.insert(path);
            continue;
        }
        hashed.push_back(std::move(file));
    }
    _register(manifest, hashed, target, not_sending);
}

void ProcessorThread::_enqueue(Manifest& manifest, UploadQueue& queue, const QSet<QString>& paths, int max_attempts)
{
    // Files handed in are looked up by their paths: a long run does not read
    // the whole manifest for every photo that joins it.
    std::vector<ManifestRow> rows;
    if (paths.isEmpty()) {
        rows = manifest.get_pending(max_attempts);
    } else {
        for (const QString& path : paths) {
            auto row = manifest.row(path);
            const bool pending =
                row && (row->status == QLatin1String(STATUS_QUEUED) || row->status == QLatin1String(STATUS_UPLOADING) ||
                        row->status == QLatin1String(STATUS_FAILED));
            if (pending && row->attempts < max_attempts)
                rows.push_back(std::move(*row));
        }
        std::sort(rows.begin(), rows.end(), [](const ManifestRow& a, const ManifestRow& b) { return a.id < b.id; });
    }
    for (const ManifestRow& row : rows) {
        if (!_pace_index.contains(row.file_path))
            _pace_index.insert(row.file_path, _pace->add_file(row.size_bytes.value_or(0)));
        queue.add(row, queue.newest_first() ? taken_ms(row.file_path) : 0, _clock.elapsed());
    }
}

bool ProcessorThread::add_files(const QStringList& files, const QHash<QString, QString>& send_as)
{
    std::lock_guard<std::mutex> lock(_intake_lock);
    if (_intake_closed || _stop_flag)
        return false;
    _handed_in += files;
    _handed_in_names.insert(send_as);
    _intake_changed.notify_all();
    return true;
}

QStringList ProcessorThread::_take_handed_in(bool queue_empty, QHash<QString, QString>& send_as)
{
    std::unique_lock<std::mutex> lock(_intake_lock);
    if (queue_empty) {
        // Kept open, the run waits here for the next photo.
        while (_keep_open && !_stop_flag && _handed_in.isEmpty())
            _intake_changed.wait_for(lock, std::chrono::milliseconds(500));
        if (_handed_in.isEmpty())
            _intake_closed = true;
    }
    send_as.insert(std::exchange(_handed_in_names, {}));
    return std::exchange(_handed_in, QStringList());
}

void ProcessorThread::_close_intake()
{
    // Whatever is handed in from now on belongs to the next run.
    std::lock_guard<std::mutex> lock(_intake_lock);
    _intake_closed = true;
}

bool ProcessorThread::_more_handed_in()
{
    std::lock_guard<std::mutex> lock(_intake_lock);
    return !_handed_in.isEmpty();
}

void ProcessorThread::_service_asked_to_wait(const http::Response& resp)
{
    if (const auto asked = retry_after_seconds(resp)) {
        _service_pause_s = std::min(*asked, LONGEST_SERVICE_PAUSE_S);
        return;
    }
    // 1 s, then twice as long with each such answer in a row, up to half a minute.
    _service_pause_s = std::min(1 << std::min(_busy_answers, 5), GROWING_PAUSE_CEILING_S);
    ++_busy_answers;
}

void ProcessorThread::_process_batch(const std::vector<ManifestRow>& batch, Manifest& manifest, FTPClient* ftp,
                                     bool jpeg_limit_enabled, int jpeg_limit_kb, const QString& tmp_dir,
                                     const QString& remote_base, const QString& session_id,
                                     const QString& http_upload_url, const http::Headers& http_headers)
{
    const QString remote_dir =
        remote_base + QLatin1Char('/') +
        project_slug_or_session(config_text(cfg, ConfigKey::FtpProjectSlug, ConfigScope::Run), session_id);
    for (const ManifestRow& row : batch) {
        if (_stop_flag)
            return;
        const QString& path = row.file_path;
        const QString& file_name = row.file_name;
        emit sig_file(file_name);
        _file_started(path);
        // The file's turn is over however the row below ends.
        struct Ended
        {
            ProcessorThread* worker;
            ~Ended() { worker->_file_ended(); }
        } ended{this};
        emit sig_status(_text("worker_uploading", {file_name}));

        if (const LocalFile state = check_local_file(path); state != LocalFile::Readable) {
            _local_file_failed(manifest, row, state);
            continue;
        }

        // The photo at the run's size (its copy is deleted once this try is over), then the limiter.
        SendFile upload = _copies ? _copies->take(path) : SendFile(path);
        if (jpeg_limit_enabled) {
            try {
                upload.limit(tmp_dir, jpeg_limit_kb);
            } catch (const std::exception&) {
                // A photo that went away or became unreadable meanwhile fails on
                // its own; anything else (no folder for the copies) ends the run.
                const LocalFile state = check_local_file(path);
                if (state == LocalFile::Readable)
                    throw;
                _local_file_failed(manifest, row, state);
                continue;
            }
        }
        const QString& upload_src = upload.path();
        const qint64 sending = QFileInfo(upload_src).size();
        // A scaled copy's line says what went: "IMG_0412.JPG · 2000 px · 0.6 MB of 11.9 MB".
        const QString sent_name =
            upload.long_edge() > 0 ? _text("worker_sent_copy", {file_name, QString::number(upload.long_edge()),
                                                                megabytes(sending), megabytes(QFileInfo(path).size())})
                                   : file_name;
        manifest.mark_uploading(path);
        // What goes is noted first: should the answer be lost, the project's
        // listing tells whether this try arrived.
        if (const auto stamp = stat_path(path))
            manifest.name_sending(_project, path, sending, stamp->size, stamp->mtime_ns);
        if (_pace)
            _pace->sending_size(sending);
        emit sig_sending(path, sending);

        if (!http_upload_url.isEmpty()) {
            QElapsedTimer timer;
            timer.start();
            qint64 size = 0;
            http::Response resp;
            try {
                size = file_size(upload_src);
                emit sig_progress(0, progress_value(size));
                // The request body is the file plus a few hundred bytes of multipart framing. The
                // bar reaches its end only once the service has taken the file.
                resp = upload_photo(*_upload_session, http_upload_url, http_headers, upload_src, file_name,
                                    PER_FILE_TIMEOUT, [this, size](std::int64_t sent, std::int64_t body) {
                                        const auto part = qint64(double(sent) / double(body) * double(size));
                                        _file_bytes(qMax<qint64>(0, qMin(part, size - 1)), size);
                                    });
            } catch (const std::exception& e) {
                // The file itself, gone or unreadable, is no transfer failure:
                // sending it again would fail again.
                if (const LocalFile state = check_local_file(upload_src); state != LocalFile::Readable) {
                    _local_file_failed(manifest, row, state);
                    continue;
                }
                manifest.mark_failed(path, what(e));
                ++_run_failed;
                _emit_log(_text("worker_upload_failed", {file_name, _text(plain_failure_key(e))}));
                emit sig_error(_text("worker_error", {file_name, _text(plain_failure_key(e))}));
                emit sig_file_done(path, dynamic_cast<const http::HttpError*>(&e) ? FILE_UNREACHABLE : FILE_FAILED,
                                   what(e));
                _emit_counters();
                continue;
            }
            const double elapsed = double(timer.nsecsElapsed()) / 1e9;
            if (service_asks_to_wait(resp))
                _service_asked_to_wait(resp);
            const UploadAnswer answer = read_upload_answer(resp, file_name, size);
            if (answer == UploadAnswer::Stored) {
                _busy_answers = 0;
                emit sig_progress(progress_value(size), progress_value(size));
                manifest.mark_uploaded(path, http_upload_url);
                manifest.name_stored(_project, path);
                if (_listing)
                    _listing->add(file_name, sending);
                ++_run_uploaded;
                _emit_log(uploaded_line("worker_uploaded", sent_name, elapsed));
                emit sig_file_done(path, FILE_UPLOADED, QString());
            } else if (answer == UploadAnswer::NotTheService) {
                _not_the_service(manifest, path, file_name, resp);
            } else {
                const QString err_msg = upload_failure_text(resp);
                const QString failure =
                    QStringLiteral("HTTP ") + QString::number(resp.status_code) + QLatin1Char(' ') + err_msg;
                manifest.mark_failed(path, err_msg);
                ++_run_failed;
                _emit_log(_text("worker_upload_failed", {file_name, failure}));
                // A refusal the program knows is said in the run's language; the log line above keeps the
                // service's own words.
                const char* known = known_service_failure(resp.status_code, err_msg, ServiceExchange::Other);
                emit sig_error(known ? _text("worker_error", {file_name, _text(known)})
                                     : QStringLiteral("HTTP ") + QString::number(resp.status_code) +
                                           QStringLiteral(": ") + file_name);
                emit sig_file_done(path, answer == UploadAnswer::Transient ? FILE_RETRYABLE : FILE_FAILED, failure);
            }
        } else if (ftp) {
            const QString remote_path = remote_dir + QLatin1Char('/') + file_name;
            QElapsedTimer timer;
            timer.start();
            try {
                ftp->upload_file(upload_src, remote_path,
                                 [this](qint64 sent, qint64 total) { _file_bytes(sent, total); });
            } catch (const std::exception& e) {
                if (const LocalFile state = check_local_file(upload_src); state != LocalFile::Readable) {
                    _local_file_failed(manifest, row, state);
                    continue;
                }
                manifest.mark_failed(path, what(e));
                ++_run_failed;
                _emit_log(_text("worker_upload_failed_ftp", {file_name, what(e)}));
                emit sig_error(_text("worker_ftp_error", {file_name, what(e)}));
                // A 5xx reply refuses the request as it is; anything else may pass later.
                emit sig_file_done(path, dynamic_cast<const ftp::FtpPermError*>(&e) ? FILE_FAILED : FILE_RETRYABLE,
                                   what(e));
                _emit_counters();
                continue;
            }
            const double elapsed = double(timer.nsecsElapsed()) / 1e9;
            manifest.mark_uploaded(path, remote_path);
            manifest.name_stored(_project, path);
            if (_listing)
                _listing->add(file_name, sending);
            ++_run_uploaded;
            _emit_log(uploaded_line("worker_uploaded_ftp", sent_name, elapsed));
            emit sig_file_done(path, FILE_UPLOADED, QString());
        } else {
            manifest.mark_skipped(path);
            _emit_log(_text("worker_no_server", {file_name}));
        }
        _emit_counters();
    }
}

void ProcessorThread::_not_the_service(Manifest& manifest, const QString& path, const QString& file_name,
                                       const http::Response& resp)
{
    // Whatever answered, it was not the service saying it holds the photo: the
    // photo is not recorded as sent, so the next try sends it.
    const QString reason = _text("answer_not_the_service", {upload_answer_summary(resp)});
    manifest.mark_failed(path, reason);
    ++_run_failed;
    _emit_log(_text("worker_not_stored", {file_name, reason}));
    emit sig_error(_text("worker_error", {file_name, _text("network_page_of_its_own")}));
    emit sig_file_done(path, FILE_RETRYABLE, reason);
}

void ProcessorThread::_local_file_failed(Manifest& manifest, const ManifestRow& row, LocalFile state)
{
    QString reason;
    if (state == LocalFile::Missing) {
        // The manifest has always recorded a missing file in these words.
        manifest.mark_failed(row.file_path, QStringLiteral("ไม่พบไฟล์"));
        reason = _text("file_missing");
        _emit_log(_text("worker_file_missing", {row.file_name}));
    } else {
        reason = _text(state == LocalFile::NotRegular ? "file_not_regular" : "file_not_readable");
        manifest.mark_failed(row.file_path, reason);
        _emit_log(_text("worker_file_unreadable", {row.file_name, reason}));
    }
    ++_run_failed;
    emit sig_file_done(row.file_path, FILE_FAILED, reason);
    _emit_counters();
}

void ProcessorThread::_emit_log(const QString& msg)
{
    emit sig_log(QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("] ") +
                 msg);
    qCInfo(lcProcessor).noquote() << msg;
}

void ProcessorThread::_file_started(const QString& file_path)
{
    if (!_pace)
        return;
    const auto index = _pace_index.constFind(file_path);
    _pace->start_file(index == _pace_index.cend() ? _pace->add_file(0) : *index, _clock.elapsed());
    _emit_pace();
}

void ProcessorThread::_file_bytes(qint64 sent, qint64 size)
{
    emit sig_progress(progress_value(sent), progress_value(size));
    if (!_pace)
        return;
    const qint64 now = _clock.elapsed();
    _pace->file_progress(sent, now);
    // FTP reports every block; the pace line needs no more than about ten a second.
    if (now - _last_pace_ms >= http::UPLOAD_PROGRESS_INTERVAL_MS)
        _emit_pace();
}

void ProcessorThread::_file_ended()
{
    if (_pace)
        _pace->end_file(_clock.elapsed());
}

void ProcessorThread::_emit_pace()
{
    _last_pace_ms = _clock.elapsed();
    const Pace p = _pace->pace();
    emit sig_pace(p.position, p.count, p.bytes_per_second, p.seconds_left);
}

void ProcessorThread::_sleep_interruptible(int seconds)
{
    for (int i = 0; i < seconds * 2; ++i) {
        if (_stop_flag)
            return;
        QThread::msleep(500);
    }
}

void ProcessorThread::_sleep_interruptible_ms(qint64 ms)
{
    QElapsedTimer slept;
    slept.start();
    while (!_stop_flag && slept.elapsed() < ms)
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(100, ms - slept.elapsed())));
}

void ProcessorThread::_emit_counters()
{
    emit sig_counters(
        QVariantMap{{QStringLiteral("queued"), _run_total - _run_uploaded - _run_failed - _run_already_sent},
                    {QStringLiteral("uploaded"), _run_uploaded},
                    {QStringLiteral("failed"), _run_failed},
                    {QStringLiteral("skipped"), _run_already_sent}});
}

} // namespace kestrova
