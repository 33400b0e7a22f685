/*
 * Runs one camera's control connection. on_readable gathers bytes into _input, process_lines cuts
 * them into lines and checks length, UTF-8 and sign-in, and handle answers each verb itself or
 * passes it to an on_* handler. While a transfer runs, lines other than ABOR, STAT, NOOP and QUIT
 * stay in _input until after_transfer runs process_lines again. _holding stops lines in the same
 * way during a failed sign-in's pause and once closing has begun. Ending takes two steps:
 * close_soon lets the last reply go and disconnects, and end_session runs once, stops everything,
 * tells the server and deletes the session later.
 */
#include "camera/private/ftp_session.h"

#include "camera/peer_address.h"
#include "camera/private/command_line.h"
#include "camera/private/data_channel.h"
#include "camera/private/ftp_server.h"
#include "platform/connection_end.h"

#include <QSslSocket>
#include <QTextCodec>

namespace kestrova::camera {

namespace {

// The converter state counts bytes that are not UTF-8, and a sequence cut off at the end, which a
// plain decode would quietly replace. Either one gives no text, so an argument is only ever taken
// exactly as sent.
std::optional<QString> strict_utf8(const QByteArray& bytes)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return std::nullopt;
    return text;
}

// Commands answered at once while a transfer runs; the others wait for its end.
bool answered_during_transfer(const QByteArray& verb)
{
    return verb == "ABOR" || verb == "STAT" || verb == "NOOP" || verb == "QUIT";
}

// Only these verbs work before PASS succeeds; process_lines answers any other verb with 530 while
// _signed_in is false.
bool needs_sign_in(const QByteArray& verb)
{
    static const QList<QByteArray> open = {"USER", "PASS", "AUTH", "PBSZ", "PROT", "FEAT",
                                           "SYST", "QUIT", "NOOP", "OPTS", "HELP", "STAT"};
    return !open.contains(verb);
}

} // namespace

// The session takes the control socket as its child, so the socket goes when the session is
// deleted.
Session::Session(Server& server, QSslSocket* control)
    : QObject(&server)
    , _server(server)
    , _control(control)
    , _control_end(std::make_unique<ConnectionEnd>(control->socketDescriptor()))
    , _peer(plain_address(control->peerAddress()))
{
    _control->setParent(this);
    // 150 and then 226 go with nothing from the camera between them to carry
    // an acknowledgement: with Nagle's wait the 226 would sit out the camera's
    // delayed ACK, tens of milliseconds a photo.
    _control->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    _idle.setSingleShot(true);
    _idle.setInterval(_server.settings().limits.idle_seconds * 1000);
    connect(&_idle, &QTimer::timeout, this, [this] {
        reply(421, QStringLiteral("No command for too long; closing"));
        close_soon();
    });
    _settle.setSingleShot(true);
    _settle.setTimerType(Qt::PreciseTimer);
    connect(&_settle, &QTimer::timeout, this, &Session::place_upload);
    _login_pause.setSingleShot(true);
    // While the pause runs, _holding keeps process_lines from reading on, so commands sent after a
    // wrong password wait. Only when the pause ends does the 530 go out; then the connection
    // either closes at the failure limit or the waiting lines are handled.
    connect(&_login_pause, &QTimer::timeout, this, [this] {
        _holding = false;
        reply(530, QStringLiteral("Wrong user name or password"));
        if (_failed_logins >= _server.settings().limits.max_failed_logins) {
            reply(421, QStringLiteral("Too many wrong passwords; closing"));
            close_soon();
            return;
        }
        process_lines();
    });
    connect(_control, &QIODevice::readyRead, this, &Session::on_readable);
    // A second end_session from this queue, coming after close_soon's or end_now's, returns at its
    // _ending check.
    connect(_control, &QAbstractSocket::disconnected, this, [this] {
        _control_lost = true;
        // Never torn down inside a handler that is still using the session.
        QMetaObject::invokeMethod(this, &Session::end_session, Qt::QueuedConnection);
    });
    // Any TLS error on the control connection ends it: _control_lost is set as on a disconnect,
    // and abort drops whatever is unsent.
    connect(_control, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), this, [this] {
        _control_lost = true;
        _control->abort();
    });
}

// Cut parts are removed here as well, for a session deleted with its parent Server without
// end_session having run.
Session::~Session()
{
    remove_cut_parts();
}

void Session::begin()
{
    // The greeting starts the idle timer, so a camera that connects and then says nothing is
    // closed with 421.
    reply(220, QStringLiteral("Kestrova camera receiver ready"));
    restart_idle();
}

void Session::restart_idle()
{
    if (!transfer_running())
        _idle.start();
}

void Session::reply(int code, const QString& text)
{
    // Nothing is written once the socket has left the connected state, so replies made while
    // closing are dropped. For example, reply(200, "OK") writes "200 OK\r\n".
    if (_control->state() != QAbstractSocket::ConnectedState)
        return;
    _control->write(QByteArray::number(code) + ' ' + text.toUtf8() + "\r\n");
}

void Session::reply_lines(int code, const QStringList& lines)
{
    // In the multi-line form, the first line starts with "code-", the middle lines with a space
    // and the last with "code ". HELP's four lines become "214-Commands:", " USER ...", " PASV
    // ..." and "214 OK". A single line goes out twice, once with '-' and once with ' '.
    if (_control->state() != QAbstractSocket::ConnectedState || lines.isEmpty())
        return;
    QByteArray out = QByteArray::number(code) + '-' + lines.first().toUtf8() + "\r\n";
    for (int i = 1; i + 1 < lines.size(); ++i)
        out += ' ' + lines[i].toUtf8() + "\r\n";
    out += QByteArray::number(code) + ' ' + lines.last().toUtf8() + "\r\n";
    _control->write(out);
}

void Session::on_readable()
{
    // With max_line_bytes at 512, more than 8192 unread bytes end the session. The buffer is
    // cleared first, so none of it is handled.
    _input += _control->readAll();
    // Lines held while a transfer runs are few; a camera does not pile them up.
    if (_input.size() > 16 * _server.settings().limits.max_line_bytes) {
        _input.clear();
        reply(500, QStringLiteral("Too much at once; closing"));
        close_soon();
        return;
    }
    process_lines();
}

void Session::process_lines()
{
    // _in_lines keeps a nested call, from a handler run inside this loop, from starting a second
    // pass over the same buffer.
    if (_in_lines || _holding || _ending)
        return;
    _in_lines = true;
    const int max_line = _server.settings().limits.max_line_bytes;
    while (!_holding && !_ending) {
        int end = 0;
        // A line ends at the first CR or LF. With neither, the bytes wait for more, unless they
        // already run past the longest line allowed.
        while (end < _input.size() && _input[end] != '\r' && _input[end] != '\n')
            ++end;
        if (end == _input.size()) {
            if (_input.size() > max_line) {
                reply(500, QStringLiteral("Line too long; closing"));
                close_soon();
            }
            break;
        }
        const QByteArray line = without_telnet(_input.left(end));
        const QByteArray verb = verb_of(line);
        // The line stays at the front of _input, and every line behind it waits with it, so
        // commands keep their order; after_transfer runs this loop again.
        if (transfer_running() && !answered_during_transfer(verb))
            break;
        // A line ends at CR, LF or both: ftplib's ABOR sends its LF out of band.
        int next = end + 1;
        // CR LF counts as one end. A CR whose LF has not yet arrived ends the line alone, and that
        // LF later makes an empty line, which is skipped below.
        if (_input[end] == '\r' && next < _input.size() && _input[next] == '\n')
            ++next;
        _input.remove(0, next);
        if (line.isEmpty())
            continue;
        if (line.size() > max_line) {
            reply(500, QStringLiteral("Line too long; closing"));
            close_soon();
            break;
        }
        // The argument is everything after the first space, decoded strictly: "STOR My Photo.jpg"
        // gives "My Photo.jpg". With no space, the argument is empty.
        const int space = line.indexOf(' ');
        const std::optional<QString> argument = strict_utf8(space < 0 ? QByteArray() : line.mid(space + 1));
        // Any non-empty line, even one refused below, counts as activity for the idle timer.
        restart_idle();
        if (!argument) {
            reply(501, QStringLiteral("Not UTF-8"));
            continue;
        }
        if (needs_sign_in(verb) && !_signed_in) {
            reply(530, QStringLiteral("Please sign in with USER and PASS"));
            continue;
        }
        handle(verb, *argument);
    }
    _in_lines = false;
}

void Session::handle(const QByteArray& verb, const QString& argument)
{
    if (verb == "USER")
        on_user(argument);
    else if (verb == "PASS")
        on_pass(argument);
    else if (verb == "AUTH")
        on_auth(argument);
    else if (verb == "PBSZ")
        on_pbsz(argument);
    else if (verb == "PROT")
        on_prot(argument);
    else if (verb == "FEAT")
        on_feat();
    else if (verb == "SYST")
        reply(215, QStringLiteral("UNIX Type: L8"));
    else if (verb == "NOOP")
        reply(200, QStringLiteral("OK"));
    else if (verb == "OPTS") {
        if (argument.compare(QLatin1String("UTF8 ON"), Qt::CaseInsensitive) == 0)
            reply(200, QStringLiteral("UTF-8 is always on"));
        else
            reply(501, QStringLiteral("Option not understood"));
    } else if (verb == "HELP")
        reply_lines(214, {QStringLiteral("Commands:"),
                          QStringLiteral("USER PASS AUTH PBSZ PROT FEAT SYST OPTS PWD CWD CDUP MKD TYPE MODE STRU"),
                          QStringLiteral("PASV EPSV PORT EPRT STOR APPE REST ALLO SIZE MDTM LIST NLST ABOR NOOP QUIT"),
                          QStringLiteral("OK")});
    else if (verb == "STAT")
        reply(211, transfer_running() ? QStringLiteral("Receiving a file") : QStringLiteral("Ready"));
    else if (verb == "QUIT") {
        // QUIT during a transfer sends nothing yet; after_transfer says goodbye and closes once
        // the transfer is over.
        if (transfer_running()) {
            _quit_after_transfer = true;
            return;
        }
        reply(221, QStringLiteral("Goodbye"));
        close_soon();
    } else if (verb == "PWD" || verb == "XPWD")
        on_pwd();
    else if (verb == "CWD" || verb == "XCWD")
        on_cwd(argument);
    else if (verb == "CDUP" || verb == "XCUP")
        // Up from the top stays at the top.
        on_cwd(_cwd == QLatin1String("/") ? _cwd : QStringLiteral(".."));
    else if (verb == "MKD" || verb == "XMKD")
        on_mkd(argument);
    else if (verb == "SIZE")
        on_size(argument);
    else if (verb == "MDTM")
        on_mdtm(argument);
    else if (verb == "TYPE") {
        // The type is uppercased first, so "a n" is accepted as "A N" and echoed as "A N".
        const QString type = argument.toUpper();
        if (type == QLatin1String("I") || type == QLatin1String("A") || type == QLatin1String("A N") ||
            type == QLatin1String("L 8"))
            // Photos are bytes: an ASCII transfer is kept as sent too.
            reply(200, QStringLiteral("Type set to ") + type);
        else
            reply(504, QStringLiteral("Type not offered"));
    } else if (verb == "MODE")
        reply(argument.toUpper() == QLatin1String("S") ? 200 : 504, QStringLiteral("Stream mode only"));
    else if (verb == "STRU")
        reply(argument.toUpper() == QLatin1String("F") ? 200 : 504, QStringLiteral("File structure only"));
    else if (verb == "ALLO") {
        bool ok = false;
        // The size is the first word: "ALLO 4096 R 512" gives 4096. A negative or unreadable size
        // leaves _allocated as it was, but the reply is 200 either way.
        const qint64 size = argument.section(QLatin1Char(' '), 0, 0).toLongLong(&ok);
        if (ok && size >= 0)
            _allocated = size;
        reply(200, QStringLiteral("Noted"));
    } else if (verb == "PASV")
        on_pasv(false, argument);
    else if (verb == "EPSV")
        on_pasv(true, argument);
    else if (verb == "PORT")
        on_port(false, argument);
    else if (verb == "EPRT")
        on_port(true, argument);
    else if (verb == "STOR")
        on_store(false, argument);
    else if (verb == "APPE")
        on_store(true, argument);
    else if (verb == "REST")
        on_rest(argument);
    else if (verb == "ABOR")
        on_abor();
    else if (verb == "LIST")
        on_list(false, argument);
    else if (verb == "NLST")
        on_list(true, argument);
    else if (verb == "RETR")
        reply(550, QStringLiteral("Files are not given out"));
    else if (verb == "DELE" || verb == "RMD" || verb == "XRMD" || verb == "RNFR" || verb == "RNTO" || verb == "STOU")
        reply(550, QStringLiteral("Not allowed: the receiver keeps every file as it came"));
    else if (verb == "CCC")
        reply(534, QStringLiteral("The control connection stays secured"));
    else
        reply(502, QStringLiteral("Command not implemented"));
}

// Once end_session has begun, nothing more is done here. Otherwise _holding stops further lines
// and ConnectionEnd lets go before the graceful disconnect. If the socket is already unconnected,
// end_session is queued here.
void Session::close_soon()
{
    if (_ending)
        return;
    _holding = true;
    _idle.stop();
    // Whatever was said last still goes out first; the second handle would
    // keep the connection open.
    _control_end->release();
    _control->disconnectFromHost();
    if (_control->state() == QAbstractSocket::UnconnectedState)
        QMetaObject::invokeMethod(this, &Session::end_session, Qt::QueuedConnection);
}

void Session::end_now()
{
    // The 421 is flushed before end_session, because its abort throws away anything not yet
    // written.
    reply(421, QStringLiteral("The receiver is stopping"));
    _control->flush();
    end_session();
}

void Session::end_session()
{
    // _ending is set before anything else, so calls made during teardown return at once. The
    // upload stops first. Next the open part goes (discard removes it unless keep let go of it),
    // then the data connection and the kept cut parts, and last the socket and the server's entry.
    // deleteLater waits until the running handlers return.
    if (_ending)
        return;
    _ending = true;
    _idle.stop();
    _login_pause.stop();
    _settle.stop();
    if (_upload_running) {
        _upload->stop();
        _upload_running = false;
    }
    _settling = false;
    _file.discard();
    drop_data();
    remove_cut_parts();
    _control_end->release();
    _control->abort();
    _server.session_ended(this);
    deleteLater();
}

} // namespace kestrova::camera
