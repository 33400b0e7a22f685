#pragma once

#include "net/ftp/ftp_errors.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kestrova {

namespace ftp {
class Connection;
}

// Sends single files to an FTP server, plain or with explicit TLS (AUTH TLS,
// then PBSZ 0 / PROT P, data connections resuming the control session). Keeps
// one control connection, heals it when it has dropped, creates the remote
// directories, and retries a failed transfer with a growing pause.
// Used from one thread at a time.
class FTPClient
{
public:
    using ProgressCallback = std::function<void(qint64 sent, qint64 total)>;
    using SleepFunction = std::function<void(double seconds)>;

    explicit FTPClient(QString host, int port = 21, QString username = QString(), QString password = QString(),
                       bool passive = true, bool use_tls = false, int max_retries = 3, int timeout = 15);
    ~FTPClient();
    FTPClient(const FTPClient&) = delete;
    FTPClient& operator=(const FTPClient&) = delete;

    QString host;
    int port;
    QString username;
    QString password;
    bool passive;
    bool use_tls;
    int max_retries;
    int timeout; // seconds, for connecting and for every later wait on a socket

    // A CA certificate (PEM) trusted besides the system store: for test servers.
    void set_extra_ca_file(const QString& path) { _extra_ca_file = path; }
    // What upload_file calls to pause between attempts.
    void set_sleep_function(SleepFunction sleep) { _sleep = std::move(sleep); }

    // Drops any old connection, then opens, secures (with TLS) and logs in a new one.
    void connect();
    // QUIT if connected; never fails.
    void disconnect();
    bool is_connected() const { return _ftp != nullptr; }
    // Connects, reads the greeting, disconnects. Never fails.
    std::pair<bool, QString> test_connection();

    void _ensure_connected();
    // MKD for /a, /a/b, ... of `remote_path`; "550" refusals are accepted.
    void makedirs_remote(const QString& remote_path);
    // The server's SIZE of the file, or nothing; never fails.
    std::optional<qint64> remote_size(const QString& remote_path);
    // Sends one file with retries; throws ftp::FtpUploadFailed after the last
    // attempt, or at once what is not worth retrying.
    void upload_file(const QString& local_path, const QString& remote_path,
                     const ProgressCallback& progress_callback = ProgressCallback());

private:
    void _upload_once(const QString& local_path, const QString& remote_path, const ProgressCallback& progress);

    std::unique_ptr<ftp::Connection> _ftp;
    QString _extra_ca_file;
    SleepFunction _sleep;
};

} // namespace kestrova
