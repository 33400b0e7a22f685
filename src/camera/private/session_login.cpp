// Signing in, and securing the control connection first when FTPS is on.

#include "camera/camera_password.h"
#include "camera/private/ftp_server.h"
#include "camera/private/ftp_session.h"

#include <QSslSocket>

namespace kestrova::camera {

void Session::on_feat()
{
    // These lines are offered with or without FTPS. The three TLS lines are added only when the
    // server has a TLS configuration, and "End" closes the 211 reply.
    QStringList lines = {QStringLiteral("Features:"), QStringLiteral("UTF8"),        QStringLiteral("SIZE"),
                         QStringLiteral("MDTM"),      QStringLiteral("REST STREAM"), QStringLiteral("EPSV"),
                         QStringLiteral("EPRT"),      QStringLiteral("PASV")};
    if (_server.tls())
        lines << QStringLiteral("AUTH TLS") << QStringLiteral("PBSZ") << QStringLiteral("PROT");
    lines << QStringLiteral("End");
    reply_lines(211, lines);
}

void Session::on_auth(const QString& argument)
{
    const QString mechanism = argument.toUpper();
    // Refusals come in this order: 502 when FTPS is off, 504 for an unknown mechanism, 503 when
    // already secured. TLS, SSL and TLS-C are compared in upper case and are all taken as TLS.
    if (!_server.tls()) {
        reply(502, QStringLiteral("FTPS is not turned on"));
        return;
    }
    if (mechanism != QLatin1String("TLS") && mechanism != QLatin1String("SSL") && mechanism != QLatin1String("TLS-C")) {
        reply(504, QStringLiteral("Only AUTH TLS"));
        return;
    }
    if (_tls_control) {
        reply(503, QStringLiteral("Already secured"));
        return;
    }
    // Whatever was sent after AUTH in the clear must not be read as if it had
    // come through TLS (a command slipped in by someone on the way).
    if (!_input.isEmpty()) {
        reply(421, QStringLiteral("Commands after AUTH TLS before the handshake; closing"));
        close_soon();
        return;
    }
    // The 234 reply has to leave in the clear before the handshake. flush pushes it out, and only
    // then does the socket switch to server encryption with the server's configuration.
    reply(234, QStringLiteral("Go ahead with TLS"));
    _control->flush();
    // Once this is set, USER and PASS are no longer refused with 530.
    _tls_control = true;
    _control->setSslConfiguration(*_server.tls());
    _control->startServerEncryption();
}

void Session::on_pbsz(const QString&)
{
    if (!_tls_control) {
        reply(503, QStringLiteral("AUTH TLS first"));
        return;
    }
    // Whatever the argument, the answer is PBSZ=0. _pbsz only records that the command came.
    _pbsz = true;
    reply(200, QStringLiteral("PBSZ=0"));
}

void Session::on_prot(const QString& argument)
{
    if (!_tls_control) {
        reply(503, QStringLiteral("AUTH TLS first"));
        return;
    }
    const QString level = argument.toUpper();
    // Only P is taken. PROT C gets 534 and leaves _protected_data as it was.
    if (level == QLatin1String("P")) {
        _protected_data = true;
        reply(200, QStringLiteral("Data connections are protected"));
    } else if (level == QLatin1String("C")) {
        reply(534, QStringLiteral("Data connections must be protected"));
    } else {
        reply(504, QStringLiteral("Protection level not offered"));
    }
}

void Session::on_user(const QString& argument)
{
    // With FTPS on, no user name is accepted over a clear control connection.
    if (_server.tls() && !_tls_control) {
        reply(530, QStringLiteral("Secure the connection first (AUTH TLS)"));
        return;
    }
    if (_signed_in) {
        reply(503, QStringLiteral("Already signed in"));
        return;
    }
    // The name is only stored here, so USER gives 331 even for a wrong name. Whether it is right
    // is decided at PASS.
    _user = argument;
    reply(331, QStringLiteral("Password please"));
}

void Session::on_pass(const QString& argument)
{
    if (_server.tls() && !_tls_control) {
        reply(530, QStringLiteral("Secure the connection first (AUTH TLS)"));
        return;
    }
    if (_signed_in) {
        reply(503, QStringLiteral("Already signed in"));
        return;
    }
    // _user is reset after every refused PASS, so each new try needs its own USER.
    if (!_user) {
        reply(503, QStringLiteral("USER first"));
        return;
    }
    const CameraSettings& settings = _server.settings();
    // Both are always compared, so the time taken does not tell which was wrong.
    const bool user_ok = same_secret(*_user, settings.user);
    // An empty configured password never matches, so nobody can sign in until one is set.
    const bool password_ok = !settings.password.isEmpty() && same_secret(argument, settings.password);
    if (user_ok && password_ok) {
        _signed_in = true;
        reply(230, QStringLiteral("Signed in"));
        // The server is told about this session only after the 230 reply has been sent.
        _server.session_signed_in(this);
        return;
    }
    // The failure count belongs to this session. The note carries the peer address both as a field
    // and as the problem's value.
    ++_failed_logins;
    _user.reset();
    ReceiverNote note;
    note.level = ReceiverNote::Level::Warning;
    note.event = QStringLiteral("camera_login_refused");
    note.fields = {{QStringLiteral("address"), address()}};
    note.problem_key = QStringLiteral("camera_wrong_password");
    note.problem_values = QStringList{address()};
    _server.note(note);
    // Guessing is slowed down: nothing more is read from this connection
    // until the answer goes.
    _holding = true;
    // No refusal is sent from this method. With a delay of 2000 ms, for example, the connection
    // reads nothing for those two seconds.
    _login_pause.start(settings.limits.failed_login_delay_ms);
}

} // namespace kestrova::camera
