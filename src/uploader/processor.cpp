#include "uploader/processor.h"

#include "build_config.h"
#include "uploader/ftp_client.h"
#include "uploader/ftp_errors.h"
#include "uploader/jpeg_opt.h"
#include "uploader/photo_upload.h"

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

constexpr int PER_FILE_TIMEOUT = 60;

// Run configuration readers: an absent or null key takes the worker's fallback;
// a value of the wrong kind is a fault of the caller and ends the run.
QString cfg_text(const Config& cfg, const char* key, const QString& fallback)
{
    const auto it = cfg.find(key);
    if (it == cfg.end() || it->is_null())
        return fallback;
    if (!it->is_string())
        throw std::invalid_argument(std::string("run configuration: \"") + key + "\" is not text");
    return QString::fromStdString(it->get<std::string>());
}

int cfg_int(const Config& cfg, const char* key, int fallback)
{
    const auto it = cfg.find(key);
    if (it == cfg.end() || it->is_null())
        return fallback;
    if (it->is_boolean())
        return it->get<bool>() ? 1 : 0;
    if (it->is_number_integer() || it->is_number_unsigned())
        return it->get<int>();
    if (it->is_number_float())
        return int(it->get<double>());
    if (it->is_string()) {
        bool ok = false;
        const int value = QString::fromStdString(it->get<std::string>()).trimmed().toInt(&ok);
        if (ok)
            return value;
    }
    throw std::invalid_argument(std::string("run configuration: \"") + key + "\" is not an integer");
}

bool has_value(const Config& cfg, const char* key)
{
    const auto it = cfg.find(key);
    return it != cfg.end() && !it->is_null();
}

QString required_text(const Config& cfg, const char* key)
{
    if (!has_value(cfg, key))
        throw std::invalid_argument(std::string("run configuration: \"") + key + "\" is missing");
    return cfg_text(cfg, key, QString());
}

bool cfg_bool(const Config& cfg, const char* key, bool fallback)
{
    const auto it = cfg.find(key);
    if (it == cfg.end() || it->is_null())
        return fallback;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number())
        return it->get<double>() != 0;
    if (it->is_string())
        return !it->get<std::string>().empty();
    return !it->empty();
}

QString without_trailing(QString text, QChar c)
{
    while (text.endsWith(c))
        text.chop(1);
    return text;
}

// White space trimmed, then "/" at both ends; the session id when nothing is left.
QString project_slug(const QString& raw, const QString& session_id)
{
    QString slug = raw.trimmed();
    while (slug.startsWith(QLatin1Char('/')))
        slug.remove(0, 1);
    slug = without_trailing(slug, QLatin1Char('/'));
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

ProcessorThread::ProcessorThread(Config cfg_, QStringList pending_files_, QObject* parent)
    : QThread(parent)
    , cfg(std::move(cfg_))
    , pending_files(std::move(pending_files_))
{}

void ProcessorThread::stop()
{
    _stop_flag = true;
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
    _emit_log(QStringLiteral("[FATAL ERROR] ") + err);
    emit sig_status(QStringLiteral("เกิดข้อผิดพลาด!"));
    std::fprintf(stdout, "THREAD CRASH: %s\n", err.toUtf8().constData());
    std::fflush(stdout);
}

void ProcessorThread::_do_run()
{
    const auto session_it = cfg.find("session_id");
    if (session_it == cfg.end())
        throw std::invalid_argument("run configuration: \"session_id\" is missing");
    const QString session_id = QString::fromStdString(session_it->get<std::string>());
    Manifest manifest(session_id);

    manifest.reset_stuck_uploading();
    const int removed_missing = manifest.cleanup_missing_files();
    if (removed_missing > 0)
        _emit_log(QStringLiteral("🧹 ล้างรายการเก่า ") +
                  QString::number(removed_missing) + QStringLiteral(" รายการ (ไฟล์ไม่อยู่แล้ว)"));
    const QSet<QString> valid_paths(pending_files.cbegin(), pending_files.cend());
    const int removed_stale = manifest.cleanup_stale_queued(valid_paths);
    if (removed_stale > 0)
        _emit_log(QStringLiteral("🧹 ล้างคิวเก่า ") + QString::number(removed_stale) +
                  QStringLiteral(" รายการ (ไม่อยู่ในรอบนี้)"));

    const QString server_url =
        without_trailing(cfg_text(cfg, "server_url", QString::fromUtf8(SERVER_URL)), QLatin1Char('/'));
    const QString raw_slug = cfg_text(cfg, "ftp_project_slug", QString());
    const QString http_upload_url = upload_url_for(server_url, raw_slug, session_id);
    const http::Headers http_headers = upload_headers(cfg_text(cfg, "app_session_id", QString()));
    // FTP is prepared only when "ftp_enabled" is set and the service is local.
    // Nothing connects here: the first FTP transfer does. The upload URL above
    // is always formed and wins over FTP in any case.
    std::unique_ptr<FTPClient> ftp;
    if (cfg_bool(cfg, "ftp_enabled", false) && server_url.contains(QLatin1String("localhost"))) {
        const QString ftp_host = required_text(cfg, "ftp_host");
        const QString ftp_username = cfg_text(cfg, "ftp_username", QString());
        const QString ftp_password = has_value(cfg, "ftp_password") ? cfg_text(cfg, "ftp_password", QString())
                                                                    : load_password(session_id, ftp_username);
        ftp = std::make_unique<FTPClient>(ftp_host, cfg_int(cfg, "ftp_port", 2121), ftp_username, ftp_password,
                                          cfg_bool(cfg, "ftp_passive", true), cfg_bool(cfg, "ftp_tls", false),
                                          cfg_int(cfg, "ftp_max_retries", 3));
    }
    const QString tmp_dir = APP_BASE() + QStringLiteral("/tmp/") + session_id;
    const QString remote_base = without_trailing(cfg_text(cfg, "ftp_remote_base", QString()), QLatin1Char('/'));
    const QString target_remote_dir = remote_base + QLatin1Char('/') + project_slug(raw_slug, session_id);
    const bool jpeg_limit_enabled = cfg_bool(cfg, "jpeg_limit_enabled", false);
    const int jpeg_limit_kb = cfg_int(cfg, "jpeg_limit_kb", 1000);

    _run_uploaded = 0;
    _run_failed = 0;
    _run_total = pending_files.size();

    // Files that could not be registered (unreadable, a full disk) have failed
    // in this run; a row an earlier run left for one of them is not sent now.
    QSet<QString> unregistered;
    for (const QString& path : pending_files) {
        if (_stop_flag)
            break;
        const QString name = QFileInfo(path).fileName();
        try {
            const QString digest = Manifest::sha256_file(path);
            const auto info = manifest.get_file_info(path, digest);
            if (info && info->status == QLatin1String(STATUS_UPLOADED)) {
                // Listed again after an upload: it is sent again.
                const QString remote = info->remote_path;
                manifest.reset_file(path);
                manifest.upsert(path, name, file_size(path), digest);
                if (remote.contains(target_remote_dir) && remote.endsWith(QLatin1Char('/') + name))
                    _emit_log(QStringLiteral("อัพใหม่ (ทับ): ") + name);
            } else {
                manifest.upsert(path, name, file_size(path), digest);
            }
        } catch (const std::exception& e) {
            _emit_log(QStringLiteral("[ผิดพลาด] ลงทะเบียน ") + name + QStringLiteral(": ") + what(e));
            unregistered.insert(path);
            ++_run_failed;
            emit sig_file_done(path, FILE_FAILED);
        }
    }

    const int batch_size = cfg_int(cfg, "batch_size", 5);
    const int wait_secs = cfg_int(cfg, "wait_between_batches", 30);
    const int max_attempts = cfg_int(cfg, "ftp_max_retries", 3);
    std::vector<ManifestRow> pending = manifest.get_pending(max_attempts);
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const ManifestRow& row) { return unregistered.contains(row.file_path); }),
                  pending.end());

    auto process = [&](const std::vector<ManifestRow>& batch) {
        _process_batch(batch, manifest, ftp.get(), jpeg_limit_enabled, jpeg_limit_kb, tmp_dir, remote_base, session_id,
                       http_upload_url, http_headers);
    };
    std::vector<ManifestRow> batch;
    for (size_t i = 0; i < pending.size(); ++i) {
        if (_stop_flag)
            break;
        batch.push_back(pending[i]);
        // A batch size below 1 makes every row a batch of one.
        if (int(batch.size()) >= batch_size) {
            process(batch);
            batch.clear();
            if (!_stop_flag && i + 1 < pending.size()) {
                emit sig_status(QStringLiteral("รอ ") + QString::number(wait_secs) +
                                QStringLiteral(" วินาที ก่อนชุดถัดไป…"));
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

    if (_stop_flag) {
        emit sig_status(QStringLiteral("หยุดแล้ว"));
    } else if (_run_failed > 0) {
        _emit_log(QStringLiteral("⚠️ สรุป: สำเร็จ ") + QString::number(_run_uploaded) +
                  QLatin1Char('/') + QString::number(_run_total) + QStringLiteral(" ไฟล์ / ผิดพลาด ") +
                  QString::number(_run_failed) + QStringLiteral(" ไฟล์"));
        emit sig_status(QStringLiteral("เสร็จสิ้น — ผิดพลาด ") + QString::number(_run_failed) + QStringLiteral(" ไฟล์"));
    } else {
        _emit_log(QStringLiteral("✅ สรุป: อัพโหลดสำเร็จทั้งหมด ") + QString::number(_run_uploaded) + QLatin1Char('/') +
                  QString::number(_run_total) + QStringLiteral(" ไฟล์"));
        emit sig_status(QStringLiteral("เสร็จสิ้น ✓"));
    }
}

void ProcessorThread::_process_batch(const std::vector<ManifestRow>& batch, Manifest& manifest, FTPClient* ftp,
                                     bool jpeg_limit_enabled, int jpeg_limit_kb, const QString& tmp_dir,
                                     const QString& remote_base, const QString& session_id,
                                     const QString& http_upload_url, const http::Headers& http_headers)
{
    const QString remote_dir =
        remote_base + QLatin1Char('/') + project_slug(cfg_text(cfg, "ftp_project_slug", QString()), session_id);
    for (const ManifestRow& row : batch) {
        if (_stop_flag)
            return;
        const QString& path = row.file_path;
        const QString& file_name = row.file_name;
        emit sig_file(file_name);
        emit sig_status(QStringLiteral("กำลังอัพโหลด: ") + file_name);

        if (!QFileInfo::exists(path)) {
            manifest.mark_failed(path, QStringLiteral("ไม่พบไฟล์"));
            _emit_log(QStringLiteral("[ผิดพลาด] ไม่พบไฟล์: ") + file_name);
            ++_run_failed;
            emit sig_file_done(path, FILE_FAILED);
            _emit_counters();
            continue;
        }

        const QString upload_src = jpeg_limit_enabled ? optimize_jpeg(path, tmp_dir, jpeg_limit_kb) : path;
        manifest.mark_uploading(path);

        if (!http_upload_url.isEmpty()) {
            QElapsedTimer timer;
            timer.start();
            qint64 size = 0;
            http::Response resp;
            try {
                size = file_size(upload_src);
                emit sig_progress(0, progress_value(size));
                resp = upload_photo(http_upload_url, http_headers, upload_src, file_name, PER_FILE_TIMEOUT);
            } catch (const std::exception& e) {
                manifest.mark_failed(path, what(e));
                ++_run_failed;
                _emit_log(QStringLiteral("❌ อัพโหลดไม่สำเร็จ: ") + file_name + QStringLiteral(": ") + what(e));
                emit sig_error(QStringLiteral("ผิดพลาด: ") + file_name + QStringLiteral(": ") + what(e));
                // A file that cannot be read fails before anything is sent.
                emit sig_file_done(path, dynamic_cast<const http::HttpError*>(&e) ? FILE_RETRYABLE : FILE_FAILED);
                _emit_counters();
                continue;
            }
            const double elapsed = double(timer.nsecsElapsed()) / 1e9;
            if (upload_succeeded(resp)) {
                emit sig_progress(progress_value(size), progress_value(size));
                manifest.mark_uploaded(path, http_upload_url);
                ++_run_uploaded;
                _emit_log(QStringLiteral("✅ อัพโหลดสำเร็จ: ") + file_name + QStringLiteral(" (") +
                          QString::number(elapsed, 'f', 1) + QStringLiteral(" วิ)"));
                emit sig_file_done(path, FILE_UPLOADED);
            } else {
                const QString err_msg = upload_failure_text(resp);
                const QString code = QString::number(resp.status_code);
                manifest.mark_failed(path, err_msg);
                ++_run_failed;
                _emit_log(QStringLiteral("❌ อัพโหลดไม่สำเร็จ: ") + file_name + QStringLiteral(": HTTP ") + code +
                          QLatin1Char(' ') + err_msg);
                emit sig_error(QStringLiteral("HTTP ") + code + QStringLiteral(": ") + file_name);
                emit sig_file_done(path, upload_failure_is_transient(resp) ? FILE_RETRYABLE : FILE_FAILED);
            }
        } else if (ftp) {
            const QString remote_path = remote_dir + QLatin1Char('/') + file_name;
            QElapsedTimer timer;
            timer.start();
            try {
                ftp->upload_file(upload_src, remote_path, [this](qint64 sent, qint64 total) {
                    emit sig_progress(progress_value(sent), progress_value(total));
                });
            } catch (const std::exception& e) {
                manifest.mark_failed(path, what(e));
                ++_run_failed;
                _emit_log(QStringLiteral("❌ อัพโหลดไม่สำเร็จ (FTP): ") + file_name + QStringLiteral(": ") + what(e));
                emit sig_error(QStringLiteral("FTP ผิดพลาด: ") + file_name + QStringLiteral(": ") + what(e));
                // A 5xx reply refuses the request as it is; anything else may pass later.
                emit sig_file_done(path, dynamic_cast<const ftp::FtpPermError*>(&e) ? FILE_FAILED : FILE_RETRYABLE);
                _emit_counters();
                continue;
            }
            const double elapsed = double(timer.nsecsElapsed()) / 1e9;
            manifest.mark_uploaded(path, remote_path);
            ++_run_uploaded;
            _emit_log(QStringLiteral("✅ อัพโหลดสำเร็จ (FTP): ") + file_name + QStringLiteral(" (") +
                      QString::number(elapsed, 'f', 1) + QStringLiteral(" วิ)"));
            emit sig_file_done(path, FILE_UPLOADED);
        } else {
            manifest.mark_skipped(path);
            _emit_log(QStringLiteral("(ไม่มี server URL) อยู่ในคิว: ") + file_name);
        }
        _emit_counters();
    }
}

void ProcessorThread::_emit_log(const QString& msg)
{
    emit sig_log(QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("] ") +
                 msg);
    qCInfo(lcProcessor).noquote() << msg;
}

void ProcessorThread::_sleep_interruptible(int seconds)
{
    for (int i = 0; i < seconds * 2; ++i) {
        if (_stop_flag)
            return;
        QThread::msleep(500);
    }
}

void ProcessorThread::_emit_counters()
{
    emit sig_counters(QVariantMap{{QStringLiteral("queued"), _run_total - _run_uploaded - _run_failed},
                                  {QStringLiteral("uploaded"), _run_uploaded},
                                  {QStringLiteral("failed"), _run_failed},
                                  {QStringLiteral("skipped"), 0}});
}

} // namespace kestrova
