/*
 * Uploads single files over FTP through one ftp::Connection held in _ftp, which is empty while
 * disconnected. connect() replaces any old session; upload_file checks the remote path and then
 * runs _upload_once up to max_retries times. Each attempt revives the connection, creates the
 * remote directories, streams the file and compares the server's SIZE with the local size. Reply
 * and OS errors lead to a disconnect and a pause that doubles up to 10 s; any other exception
 * leaves upload_file at once.
 */
#include "net/ftp/ftp_client.h"

#include "net/ftp/private/ftp_connection.h"
#include "platform/files.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace kestrova {

using namespace ftp;

namespace {

// Up to this many bytes are read and written per block, and progress is reported after each block,
// so a 150000-byte file reports about 65536, 131072 and 150000.
constexpr size_t BLOCK_SIZE = 65536;
// Cap, in seconds, on the pause between upload attempts.
constexpr double MAX_PAUSE_S = 10;

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

QString text_of(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

void sleep_seconds(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Read by stat before the file is opened; it is the total passed to progress and the figure the
// server's SIZE must match.
qint64 local_file_size(const QString& path)
{
    std::string why;
    const auto stamp = stat_path(path, &why);
    if (!stamp)
        throw FtpOsError(why + ": '" + utf8(path) + "'");
    return stamp->size;
}

} // namespace

FTPClient::FTPClient(QString host_, int port_, QString username_, QString password_, bool passive_, bool use_tls_,
                     int max_retries_, int timeout_)
    : host(std::move(host_))
    , port(port_)
    , username(std::move(username_))
    , password(std::move(password_))
    , passive(passive_)
    , use_tls(use_tls_)
    , max_retries(max_retries_)
    , timeout(timeout_)
    , _sleep(&sleep_seconds)
{}

FTPClient::~FTPClient() = default;

void FTPClient::connect()
{
    // Ends any earlier session first, so calling connect twice never leaves two sessions open.
    disconnect();
    // Checked before the socket opens, so no part of a login carrying a line
    // break ever reaches the server.
    check_command_text(utf8(username), "FTP user name");
    check_command_text(utf8(password), "FTP password");

    // TLS is set up before login, so USER and PASS travel encrypted. Data protection follows
    // login, and _ftp is set only at the end, so a throw anywhere here leaves is_connected()
    // false.
    ConnectionOptions options;
    options.host = utf8(host);
    options.port = port;
    options.timeout_s = timeout;
    options.passive = passive;
    options.extra_ca_file = utf8(_extra_ca_file);
    auto connection = std::make_unique<Connection>(options);
    if (use_tls)
        connection->secure_control();
    connection->login(utf8(username), utf8(password));
    if (use_tls)
        connection->protect_data();
    _ftp = std::move(connection);
}

void FTPClient::disconnect()
{
    if (!_ftp)
        return;
    try {
        _ftp->quit();
    } catch (...) {
        // Saying goodbye is a courtesy; the connection goes either way.
    }
    _ftp.reset();
}

// FtpOsError is caught before its base FtpError. FtpInvalidText derives from
// std::invalid_argument, so a bad login reaches the last branch.
std::pair<bool, QString> FTPClient::test_connection()
{
    try {
        connect();
        const QString welcome = QString::fromStdString(_ftp->welcome());
        disconnect();
        return {true, QStringLiteral("Connected OK. Server: %1").arg(welcome)};
    } catch (const FtpOsError& e) {
        return {false, QStringLiteral("Network error: %1").arg(text_of(e))};
    } catch (const FtpError& e) {
        return {false, QStringLiteral("FTP error: %1").arg(text_of(e))};
    } catch (const std::exception& e) {
        return {false, QStringLiteral("Unexpected error: %1").arg(text_of(e))};
    }
}

// A cheap NOOP probes a kept connection; any failure leads to a full reconnect, whose own errors
// propagate.
void FTPClient::_ensure_connected()
{
    if (!_ftp) {
        connect();
        return;
    }
    try {
        _ftp->voidcmd("NOOP");
    } catch (...) {
        connect();
    }
}

void FTPClient::makedirs_remote(const QString& remote_path)
{
    if (!_ftp)
        throw std::logic_error("makedirs_remote needs a connection");
    QString path = remote_path;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString current;
    // "a\b/c" becomes MKD /a, MKD /a/b, MKD /a/b/c. A 5xx reply containing "550", which is usually
    // an existing directory, is ignored; other 5xx and all 4xx replies propagate.
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current += QLatin1Char('/') + part;
        try {
            _ftp->voidcmd("MKD " + utf8(current));
        } catch (const FtpPermError& e) {
            if (std::string(e.what()).find("550") == std::string::npos)
                throw;
        }
    }
}

std::optional<qint64> FTPClient::remote_size(const QString& remote_path)
{
    if (!_ftp)
        return std::nullopt;
    try {
        // From "213 1024" the digits " 1024" give 1024, since stoll skips the leading space.
        // Trailing text other than blanks, a negative value or any exception yields nothing.
        const std::string reply = _ftp->sendcmd("SIZE " + utf8(remote_path));
        if (reply.compare(0, 3, "213") != 0)
            return std::nullopt;
        const std::string digits = reply.substr(3);
        size_t used = 0;
        const long long size = std::stoll(digits, &used);
        if (digits.find_first_not_of(" \t", used) != std::string::npos || size < 0)
            return std::nullopt;
        return qint64(size);
    } catch (...) {
        return std::nullopt;
    }
}

void FTPClient::_upload_once(const QString& local_path, const QString& remote_path, const ProgressCallback& progress)
{
    _ensure_connected();

    QString remote_dir = remote_path;
    remote_dir.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // "/up/a.jpg" gives "/up". A bare "a.jpg" has no slash, so -1 is clamped to 0 and no directory
    // is made.
    remote_dir.truncate(std::max(0, int(remote_dir.lastIndexOf(QLatin1Char('/')))));
    if (!remote_dir.isEmpty())
        makedirs_remote(remote_dir);

    const qint64 file_size = local_file_size(local_path);
    QFile file(local_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw FtpOsError(utf8(file.errorString()) + ": '" + utf8(local_path) + "'");
    qint64 sent = 0;
    _ftp->store_binary("STOR " + utf8(remote_path), file, BLOCK_SIZE, [&](size_t block) {
        sent += qint64(block);
        if (progress)
            progress(sent, file_size);
    });

    // A missing SIZE answer skips the check. A mismatch is thrown as FtpOsError, so the retry loop
    // sends the file again.
    const std::optional<qint64> remote_sz = remote_size(remote_path);
    if (remote_sz && *remote_sz != file_size)
        throw FtpOsError("Size mismatch: local=" + std::to_string(file_size) + " remote=" + std::to_string(*remote_sz));
}

void FTPClient::upload_file(const QString& local_path, const QString& remote_path,
                            const ProgressCallback& progress_callback)
{
    // A line break in the path would end the STOR line and start a command of
    // the path's choosing; refuse it before anything is sent.
    check_command_text(utf8(remote_path), "remote path");

    // With max_retries 4, the pauses are 1, 2 and 4 s, with none after the last attempt. With
    // max_retries 0 or less, nothing is tried and the failure carries "No attempts made".
    double delay = 1;
    QString last_error = QStringLiteral("No attempts made");
    for (int attempt = 1; attempt <= max_retries; ++attempt) {
        try {
            _upload_once(local_path, remote_path, progress_callback);
            return;
        } catch (const FtpReplyError& e) {
            last_error = text_of(e);
        } catch (const FtpOsError& e) {
            last_error = text_of(e);
        }
        // Each failed attempt drops the session, so the next one starts from a fresh login.
        disconnect();
        if (attempt < max_retries) {
            _sleep(std::min(delay, MAX_PAUSE_S));
            delay = std::min(delay * 2, MAX_PAUSE_S);
        }
    }
    // The message carries the attempt count and the last error text.
    throw FtpUploadFailed(
        utf8(QStringLiteral("อัพโหลดไม่สำเร็จหลังลอง %1 ครั้ง: %2").arg(QString::number(max_retries), last_error)));
}

} // namespace kestrova
