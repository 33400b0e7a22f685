#pragma once

#include "camera/private/incoming_file.h"
#include "camera/private/upload.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class QSslSocket;

namespace kestrova {
class ConnectionEnd;
}

namespace kestrova::camera {

// A camera whose system ends both its connections (a crash, a killed client)
// closes them within a moment of each other, the data one possibly first:
// the end of a transfer that its file cannot vouch for (a RAW file; a whole
// JPEG or PNG shows its own end) is taken as whole only once its control
// connection has stayed for this long after.
constexpr int END_SETTLE_MS = 2;

class DataChannel;
class Server;

// One camera's control connection (RFC 959, with RFC 2228 / 4217 for explicit
// TLS, RFC 2428 for EPSV and EPRT, RFC 3659 for SIZE, MDTM and REST STREAM):
// its commands, its data connections and the file it is sending.
//
// Where a file lands: the camera's own folder below the receiving folder (it
// may make and change folders there), under its own name; when that name is
// taken, by a file already there or by another camera's that arrived first,
// under the first free "name-2.ext", "name-3.ext" ... A file is never
// replaced. The same bytes under the same name (a camera sending a photo
// again because it missed the answer) are kept once.
//
// A transfer that is cut keeps its part file while this connection lives, so
// the camera can go on with REST + STOR or APPE; when the connection ends, its
// part files go.
class Session : public QObject
{
    Q_OBJECT

public:
    Session(Server& server, QSslSocket* control);
    ~Session() override;

    void begin();
    // The receiver is stopping: a last word, and everything goes now.
    void end_now();

    QHostAddress peer() const { return _peer; }
    QString address() const { return _peer.toString(); }
    bool signed_in() const { return _signed_in; }

private:
    // Control connection (ftp_session.cpp).
    void on_readable();
    void process_lines();
    void handle(const QByteArray& verb, const QString& argument);
    void reply(int code, const QString& text);
    void reply_lines(int code, const QStringList& lines);
    void close_soon();
    void end_session();
    void restart_idle();
    bool transfer_running() const { return _upload_running || _settling || _listing_running; }

    // Signing in and TLS (session_login.cpp).
    void on_auth(const QString& argument);
    void on_pbsz(const QString& argument);
    void on_prot(const QString& argument);
    void on_user(const QString& argument);
    void on_pass(const QString& argument);
    void on_feat();

    // Folders and facts (session_files.cpp).
    void on_pwd();
    void on_cwd(const QString& argument);
    void on_mkd(const QString& argument);
    void on_size(const QString& argument);
    void on_mdtm(const QString& argument);
    std::optional<QString> clean_path(const QString& argument);
    // The file on disk that `clean` names for this camera: the part of a cut
    // transfer, a file it sent in this connection (under whatever name it was
    // kept), or the file of that name.
    QString file_for(const QString& clean) const;

    // Data connections and transfers (session_data.cpp, session_upload.cpp).
    void on_pasv(bool extended, const QString& argument);
    void on_port(bool extended, const QString& argument);
    void on_list(bool names_only, const QString& argument);
    void on_store(bool append, const QString& argument);
    void on_rest(const QString& argument);
    void on_abor();
    bool data_ready_for_transfer();
    void drop_data();
    void start_upload();
    void upload_ended(Upload::End end, const QString& why);
    void upload_failed(Upload::End end, const QString& why);
    // A transfer whose data connection closed: first what the file shows and
    // its flush to the disk, then, once the camera had time to show it went
    // away, its name.
    void check_ended_upload();
    void place_upload();
    void after_transfer();
    // Whether the camera is still there and has not asked to abort: looks at
    // what already came in on the control connection without acting on it.
    bool control_confirms_end();
    void keep_cut_part();
    void remove_cut_parts();

    Server& _server;
    QSslSocket* _control;
    // Whether the camera has closed its side, from the system, before Qt has
    // got round to reading it.
    std::unique_ptr<ConnectionEnd> _control_end;
    QHostAddress _peer;
    QByteArray _input;
    bool _in_lines = false;
    bool _holding = false; // lines wait: a failed sign-in's pause, or a transfer's end being checked
    bool _control_lost = false;
    bool _ending = false;
    bool _quit_after_transfer = false;
    QTimer _idle;
    QTimer _login_pause;

    bool _tls_control = false;
    bool _pbsz = false;
    bool _protected_data = false;
    std::optional<QString> _user;
    bool _signed_in = false;
    int _failed_logins = 0;

    QString _cwd = QStringLiteral("/");
    qint64 _rest = 0;
    std::optional<qint64> _allocated;

    QPointer<DataChannel> _data;
    bool _listing_running = false;

    // The transfer in progress.
    bool _upload_running = false;
    // Its data connection has closed; its file is not yet named.
    bool _settling = false;
    QElapsedTimer _data_ended;
    QTimer _settle;
    IncomingFile _file;
    Upload* _upload = nullptr;
    QString _upload_clean;
    bool _upload_append = false;
    // Parts of cut transfers, by the path the camera gave, for REST and APPE.
    QHash<QString, QString> _cut_parts;
    // Files this connection stored, by the path the camera gave → where kept.
    QHash<QString, QString> _stored;
};

} // namespace kestrova::camera
