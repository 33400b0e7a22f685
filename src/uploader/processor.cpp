/*
 * Runs one upload session on its own thread and reports it through signals. run calls _do_run,
 * which tidies the session's manifest, registers the chosen files with their SHA-256 digests,
 * takes the pending rows and hands them in batches to _process_batch, pausing between batches.
 * Each file goes by HTTP, else by FTP, else is skipped; its outcome is written to the manifest and
 * sent out as log, status, progress, counter and per-file signals. stop only raises a flag that
 * the loops read between files and during pauses, and RunPace tracks the pace through
 * _file_started, _file_bytes and _file_ended.
 */
#include "uploader/processor.h"

#include "uploader/ftp/ftp_client.h"
#include "uploader/ftp/ftp_errors.h"
#include "uploader/i18n.h"
#include "uploader/jpeg_opt.h"
#include "uploader/photo_upload.h"
#include "uploader/service_url.h"
#include "uploader/store/config_keys.h"
#include "uploader/store/settings.h"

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
#include <sys/stat.h>
#include <typeinfo>

namespace kestrova {

// Developer diagnostics; silent unless enabled, e.g. QT_LOGGING_RULES="processor.info=true".
Q_LOGGING_CATEGORY(lcProcessor, "processor", QtWarningMsg)

namespace {

// Seconds each HTTP upload may take, handed to upload_photo; FTP transfers do not use it.
constexpr int PER_FILE_TIMEOUT = 60;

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

// The project's slug; the session id when nothing is left of it.
QString project_slug(const QString& raw, const QString& session_id)
{
    const QString slug = trim_slug(raw);
    return slug.isEmpty() ? session_id : slug;
}

qint64 file_size(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        throw std::runtime_error("cannot read the size of '" + path.toStdString() + "': " + std::strerror(errno));
    return st.st_size;
}

int progress_value(qint64 bytes)
{
    // sig_progress carries ints, so values over INT_MAX are held at INT_MAX; for files past 2 GiB
    // the bar no longer moves in proportion.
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
    // __cxa_demangle allocates with malloc, hence free as the deleter. When it fails (status not
    // 0) the raw type name is used, giving e.g. "std::runtime_error: cannot read the size of ...".
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && name ? name.get() : mangled) + QStringLiteral(": ") + what(e);
}

} // namespace

// The language is read once here, so every text of this run stays in the language the run started
// with.
ProcessorThread::ProcessorThread(Config cfg_, QStringList pending_files_, QObject* parent)
    : QThread(parent)
    , cfg(std::move(cfg_))
    , pending_files(std::move(pending_files_))
    , _language(language_of(cfg))
{}

QString ProcessorThread::_text(const char* key, const QStringList& values) const
{
    return LanguageManager::text_in(_language, QLatin1String(key), values);
}

void ProcessorThread::stop()
{
    // Only raises the flag: a file being sent is finished first, and a pause between batches
    // notices the flag within half a second.
    _stop_flag = true;
}

void ProcessorThread::run()
{
    QString err;
    // Any exception is caught here so that none leaves the thread; a normal end returns before the
    // crash report.
    try {
        _do_run();
        return;
    } catch (const std::exception& e) {
        err = describe(e);
    } catch (...) {
        err = QStringLiteral("unknown failure");
    }
    _emit_log(QStringLiteral("[FATAL ERROR] ") + err);
    emit sig_status(_text("worker_crashed"));
    // Also written to standard output, so a crash is seen even with the processor log category
    // off.
    std::fprintf(stdout, "THREAD CRASH: %s\n", err.toUtf8().constData());
    std::fflush(stdout);
}

void ProcessorThread::_do_run()
{
    const QString session_id = config_required_text(cfg, ConfigKey::SessionId);
    Manifest manifest(session_id);

    // The manifest is tidied before anything is registered. cleanup_stale_queued is given this
    // run's paths, and each count is logged only when it is above zero.
    manifest.reset_stuck_uploading();
    const int removed_missing = manifest.cleanup_missing_files();
    if (removed_missing > 0)
        _emit_log(_text("worker_cleared_missing", {QString::number(removed_missing)}));
    const QSet<QString> valid_paths(pending_files.cbegin(), pending_files.cend());
    const int removed_stale = manifest.cleanup_stale_queued(valid_paths);
    if (removed_stale > 0)
        _emit_log(_text("worker_cleared_stale", {QString::number(removed_stale)}));

    // Trailing slashes are dropped so the joins below put exactly one slash between parts.
    const QString server_url =
        without_trailing(config_text(cfg, ConfigKey::ServerUrl, ConfigScope::Run), QLatin1Char('/'));
    const QString raw_slug = config_text(cfg, ConfigKey::FtpProjectSlug, ConfigScope::Run);
    const QString http_upload_url = upload_url_for(server_url, raw_slug, session_id);
    const http::Headers http_headers = upload_headers(config_text(cfg, ConfigKey::AppSessionId, ConfigScope::Run));
    // FTP is prepared only when "ftp_enabled" is set and the service is local.
    // Nothing connects here: the first FTP transfer does. The upload URL above
    // is always formed and wins over FTP in any case.
    std::unique_ptr<FTPClient> ftp;
    // The check is a substring test, so any server URL that contains "localhost" anywhere
    // qualifies.
    if (config_bool(cfg, ConfigKey::FtpEnabled, ConfigScope::Run) && server_url.contains(QLatin1String("localhost"))) {
        const QString ftp_host = config_required_text(cfg, ConfigKey::FtpHost);
        const QString ftp_username = config_text(cfg, ConfigKey::FtpUsername, ConfigScope::Run);
        // The password comes from the config when it has one, else from load_password for this
        // session and user name.
        const QString ftp_password = config_has(cfg, ConfigKey::FtpPassword)
                                         ? config_text(cfg, ConfigKey::FtpPassword, ConfigScope::Run)
                                         : load_password(session_id, ftp_username);
        ftp = std::make_unique<FTPClient>(ftp_host, config_int(cfg, ConfigKey::FtpPort, ConfigScope::Run), ftp_username,
                                          ftp_password, config_bool(cfg, ConfigKey::FtpPassive, ConfigScope::Run),
                                          config_bool(cfg, ConfigKey::FtpTls, ConfigScope::Run),
                                          config_int(cfg, ConfigKey::FtpMaxRetries, ConfigScope::Run));
    }
    // optimize_jpeg writes its smaller copies here, one folder per session.
    const QString tmp_dir = APP_BASE() + QStringLiteral("/tmp/") + session_id;
    const QString remote_base =
        without_trailing(config_text(cfg, ConfigKey::FtpRemoteBase, ConfigScope::Run), QLatin1Char('/'));
    // E.g. remote base "/photos/" and slug "wedding" give "/photos/wedding"; register_file
    // compares earlier remote paths with it.
    const QString target_remote_dir = remote_base + QLatin1Char('/') + project_slug(raw_slug, session_id);
    const bool jpeg_limit_enabled = config_bool(cfg, ConfigKey::JpegLimitEnabled, ConfigScope::Run);
    const int jpeg_limit_kb = config_int(cfg, ConfigKey::JpegLimitKb, ConfigScope::Run);

    _run_uploaded = 0;
    _run_failed = 0;
    // The total counts every chosen file, including those that fail registration, so
    // _emit_counters can report queued as total minus uploaded minus failed.
    _run_total = pending_files.size();

    // Files that could not be registered (unreadable, a full disk) have failed
    // in this run; a row an earlier run left for one of them is not sent now.
    QSet<QString> unregistered;
    const auto registration_failed = [&](const QString& path, const QString& name, const std::exception& e) {
        _emit_log(_text("worker_register_failed", {name, what(e)}));
        unregistered.insert(path);
        ++_run_failed;
        emit sig_file_done(path, FILE_FAILED);
    };
    struct Readable
    {
        QString path;
        QString name;
        QString digest;
    };
    std::vector<Readable> readable;
    // Digests are taken before the transaction. Once stop is asked, the remaining files are
    // neither registered nor counted as failed.
    for (const QString& path : pending_files) {
        if (_stop_flag)
            break;
        const QString name = QFileInfo(path).fileName();
        try {
            readable.push_back({path, name, Manifest::sha256_file(path)});
        } catch (const std::exception& e) {
            registration_failed(path, name, e);
        }
    }
    // Returns whether the file had been sent before (it is sent again).
    const auto register_file = [&](const Readable& file) {
        // A row already uploaded is reset and registered anew, so the file is sent again. It
        // counts as sent before only when its old remote path lies in this target folder and ends
        // in "/" plus the file name, e.g. "/photos/wedding/a.jpg" for a.jpg.
        const auto info = manifest.get_file_info(file.path, file.digest);
        if (info && info->status == QLatin1String(STATUS_UPLOADED)) {
            const QString remote = info->remote_path;
            manifest.reset_file(file.path);
            manifest.upsert(file.path, file.name, file_size(file.path), file.digest);
            return remote.contains(target_remote_dir) && remote.endsWith(QLatin1Char('/') + file.name);
        }
        manifest.upsert(file.path, file.name, file_size(file.path), file.digest);
        return false;
    };
    // All registrations are committed together: a card of hundreds of photos
    // costs one set of disk syncs rather than one per photo. Should any of it
    // fail, nothing of it is kept and each file is registered on its own, so a
    // failure (a full disk) is the failure of the files it meets.
    std::vector<bool> sent_before(readable.size(), false);
    bool registered = false;
    // Only a ManifestError falls back to registering one file at a time. Any other exception, such
    // as file_size failing, leaves _do_run, and run reports it as fatal.
    try {
        Manifest::Transaction registration(manifest);
        for (size_t i = 0; i < readable.size(); ++i)
            sent_before[i] = register_file(readable[i]);
        registration.commit();
        registered = true;
    } catch (const ManifestError&) {
    }
    for (size_t i = 0; i < readable.size(); ++i) {
        // Without the shared commit each file is registered in its own attempt, and a failing one
        // is left out with its failure counted.
        if (!registered) {
            try {
                sent_before[i] = register_file(readable[i]);
            } catch (const std::exception& e) {
                registration_failed(readable[i].path, readable[i].name, e);
                continue;
            }
        }
        if (sent_before[i])
            _emit_log(_text("worker_upload_again", {readable[i].name}));
    }

    const int batch_size = config_int(cfg, ConfigKey::BatchSize, ConfigScope::Run);
    const int wait_secs = config_int(cfg, ConfigKey::WaitBetweenBatches, ConfigScope::Run);
    const int max_attempts = config_int(cfg, ConfigKey::FtpMaxRetries, ConfigScope::Run);
    // Rows are taken from the manifest, not from pending_files. Rows of files that failed
    // registration are removed so they are not sent.
    std::vector<ManifestRow> pending = manifest.get_pending(max_attempts);
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const ManifestRow& row) { return unregistered.contains(row.file_path); }),
                  pending.end());
    std::vector<qint64> sizes;
    for (const ManifestRow& row : pending)
        sizes.push_back(row.size_bytes.value_or(0));
    // Pace, row index and clock start fresh here, after registration, so the time spent hashing
    // does not enter the rate.
    _pace = std::make_unique<RunPace>(std::move(sizes), batch_size, wait_secs);
    _next_row = 0;
    _clock.start();

    auto process = [&](const std::vector<ManifestRow>& batch) {
        _process_batch(batch, manifest, ftp.get(), jpeg_limit_enabled, jpeg_limit_kb, tmp_dir, remote_base, session_id,
                       http_upload_url, http_headers);
    };
    std::vector<ManifestRow> batch;
    // E.g. 5 rows with a batch size of 2: rows 1–2 are sent, then a pause, rows 3–4, another
    // pause, and row 5 goes after the loop with no pause after it.
    for (size_t i = 0; i < pending.size(); ++i) {
        if (_stop_flag)
            break;
        batch.push_back(pending[i]);
        // A batch size below 1 makes every row a batch of one.
        if (int(batch.size()) >= batch_size) {
            process(batch);
            batch.clear();
            // No pause follows the last full batch, nor any batch once stop has been asked.
            if (!_stop_flag && i + 1 < pending.size()) {
                emit sig_status(_text("worker_waiting", {QString::number(wait_secs)}));
                _sleep_interruptible(wait_secs);
            }
        }
    }
    if (!batch.empty() && !_stop_flag)
        process(batch);

    // On a crash these closing steps are skipped: unwinding drops the manifest
    // connection and the FTP socket without a goodbye.
    manifest.close();
    if (ftp)
        ftp->disconnect();
    _emit_counters();

    // Stop wins over failures in the final status, and the counters are sent before it in every
    // case.
    if (_stop_flag) {
        emit sig_status(_text("worker_stopped"));
    } else if (_run_failed > 0) {
        _emit_log(_text("worker_summary_failed",
                        {QString::number(_run_uploaded), QString::number(_run_total), QString::number(_run_failed)}));
        emit sig_status(_text("worker_done_failed", {QString::number(_run_failed)}));
    } else {
        _emit_log(_text("worker_summary_ok", {QString::number(_run_uploaded), QString::number(_run_total)}));
        emit sig_status(_text("worker_done"));
    }
}

void ProcessorThread::_process_batch(const std::vector<ManifestRow>& batch, Manifest& manifest, FTPClient* ftp,
                                     bool jpeg_limit_enabled, int jpeg_limit_kb, const QString& tmp_dir,
                                     const QString& remote_base, const QString& session_id,
                                     const QString& http_upload_url, const http::Headers& http_headers)
{
    // Formed again from the config; it names the same folder as target_remote_dir.
    const QString remote_dir = remote_base + QLatin1Char('/') +
                               project_slug(config_text(cfg, ConfigKey::FtpProjectSlug, ConfigScope::Run), session_id);
    for (const ManifestRow& row : batch) {
        if (_stop_flag)
            return;
        const QString& path = row.file_path;
        const QString& file_name = row.file_name;
        emit sig_file(file_name);
        _file_started();
        // The file's turn is over however the row below ends.
        struct Ended
        {
            ProcessorThread* worker;
            ~Ended() { worker->_file_ended(); }
        } ended{this};
        emit sig_status(_text("worker_uploading", {file_name}));

        // A file gone since registration fails without a retry and counts as failed.
        if (!QFileInfo::exists(path)) {
            manifest.mark_failed(path, QStringLiteral("ไม่พบไฟล์"));
            _emit_log(_text("worker_file_missing", {file_name}));
            ++_run_failed;
            emit sig_file_done(path, FILE_FAILED);
            _emit_counters();
            continue;
        }

        // The manifest keeps the original path; only the bytes sent may come from a copy in
        // tmp_dir. optimize_jpeg runs outside the try below, so an exception from it ends the run.
        const QString upload_src = jpeg_limit_enabled ? optimize_jpeg(path, tmp_dir, jpeg_limit_kb) : path;
        manifest.mark_uploading(path);

        if (!http_upload_url.isEmpty()) {
            QElapsedTimer timer;
            timer.start();
            qint64 size = 0;
            http::Response resp;
            try {
                // The size of the file actually sent, the copy when there is one, drives the
                // progress bar.
                size = file_size(upload_src);
                emit sig_progress(0, progress_value(size));
                // The request body is the file plus a few hundred bytes of multipart framing. The
                // bar reaches its end only once the service has taken the file.
                resp = upload_photo(http_upload_url, http_headers, upload_src, file_name, PER_FILE_TIMEOUT, {},
                                    [this, size](std::int64_t sent, std::int64_t body) {
                                        // The framing is spread over the file: with size 1000,
                                        // body 1300 and 650 sent, the bar shows 500. The clamp to
                                        // size - 1 keeps 999 as the highest value before the
                                        // reply.
                                        const auto part = qint64(double(sent) / double(body) * double(size));
                                        _file_bytes(qMax<qint64>(0, qMin(part, size - 1)), size);
                                    });
            } catch (const std::exception& e) {
                manifest.mark_failed(path, what(e));
                ++_run_failed;
                _emit_log(_text("worker_upload_failed", {file_name, what(e)}));
                emit sig_error(_text("worker_error", {file_name, what(e)}));
                // A file that cannot be read fails before anything is sent.
                emit sig_file_done(path, dynamic_cast<const http::HttpError*>(&e) ? FILE_RETRYABLE : FILE_FAILED);
                _emit_counters();
                continue;
            }
            // Seconds from before reading the size until the reply, logged with one decimal, e.g.
            // "3.4".
            const double elapsed = double(timer.nsecsElapsed()) / 1e9;
            if (upload_succeeded(resp)) {
                emit sig_progress(progress_value(size), progress_value(size));
                manifest.mark_uploaded(path, http_upload_url);
                ++_run_uploaded;
                _emit_log(_text("worker_uploaded", {file_name, QString::number(elapsed, 'f', 1)}));
                emit sig_file_done(path, FILE_UPLOADED);
            } else {
                // The reply text is cut to 120 characters for the manifest and the log; the error
                // signal gets only the code and the file name.
                const QString err_msg = upload_failure_text(resp);
                const QString code = QString::number(resp.status_code);
                manifest.mark_failed(path, err_msg);
                ++_run_failed;
                _emit_log(_text("worker_upload_failed",
                                {file_name, QStringLiteral("HTTP ") + code + QLatin1Char(' ') + err_msg}));
                emit sig_error(QStringLiteral("HTTP ") + code + QStringLiteral(": ") + file_name);
                // 408, 429 and 5xx may pass later; any other code, 404 included, is final.
                emit sig_file_done(path, upload_failure_is_transient(resp) ? FILE_RETRYABLE : FILE_FAILED);
            }
        } else if (ftp) {
            // E.g. "/photos/wedding/a.jpg"; the original file name is used even when a smaller
            // copy is sent.
            const QString remote_path = remote_dir + QLatin1Char('/') + file_name;
            QElapsedTimer timer;
            timer.start();
            try {
                ftp->upload_file(upload_src, remote_path,
                                 [this](qint64 sent, qint64 total) { _file_bytes(sent, total); });
            } catch (const std::exception& e) {
                manifest.mark_failed(path, what(e));
                ++_run_failed;
                _emit_log(_text("worker_upload_failed_ftp", {file_name, what(e)}));
                emit sig_error(_text("worker_ftp_error", {file_name, what(e)}));
                // A 5xx reply refuses the request as it is; anything else may pass later.
                emit sig_file_done(path, dynamic_cast<const ftp::FtpPermError*>(&e) ? FILE_FAILED : FILE_RETRYABLE);
                _emit_counters();
                continue;
            }
            const double elapsed = double(timer.nsecsElapsed()) / 1e9;
            manifest.mark_uploaded(path, remote_path);
            ++_run_uploaded;
            _emit_log(_text("worker_uploaded_ftp", {file_name, QString::number(elapsed, 'f', 1)}));
            emit sig_file_done(path, FILE_UPLOADED);
        } else {
            // Neither counter changes and no sig_file_done is sent, so a skipped file stays in the
            // queued count.
            manifest.mark_skipped(path);
            _emit_log(_text("worker_no_server", {file_name}));
        }
        _emit_counters();
    }
}

void ProcessorThread::_emit_log(const QString& msg)
{
    // Log lines get the local time, e.g. "[14:03:07] ..."; the developer log gets the message
    // without it.
    emit sig_log(QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("] ") +
                 msg);
    qCInfo(lcProcessor).noquote() << msg;
}

void ProcessorThread::_file_started()
{
    if (!_pace)
        return;
    // _next_row rises with each started file, so the position follows the order of the pending
    // rows.
    _pace->start_file(_next_row++, _clock.elapsed());
    _emit_pace();
}

void ProcessorThread::_file_bytes(qint64 sent, qint64 size)
{
    // The bar is updated on every report; only the pace line is held back below.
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
    // The time is noted here so _file_bytes can space the pace lines out.
    _last_pace_ms = _clock.elapsed();
    const Pace p = _pace->pace();
    emit sig_pace(p.position, p.count, p.bytes_per_second, p.seconds_left);
}

void ProcessorThread::_sleep_interruptible(int seconds)
{
    // Half-second steps: 3 seconds are six checks of the flag, and 0 or a negative value returns
    // at once.
    for (int i = 0; i < seconds * 2; ++i) {
        if (_stop_flag)
            return;
        QThread::msleep(500);
    }
}

void ProcessorThread::_emit_counters()
{
    // Skipped is always sent as 0; files skipped for lack of a server stay in the queued count.
    emit sig_counters(QVariantMap{{QStringLiteral("queued"), _run_total - _run_uploaded - _run_failed},
                                  {QStringLiteral("uploaded"), _run_uploaded},
                                  {QStringLiteral("failed"), _run_failed},
                                  {QStringLiteral("skipped"), 0}});
}

} // namespace kestrova
