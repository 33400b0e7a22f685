/*
 * Runs a blocking FTP or FTPS client session against the receiver on a worker thread, to show
 * whether a camera could use it. start launches run on a QThread, with the target and the language
 * captured at that moment. run walks through connect, greeting, optional AUTH TLS with a
 * fingerprint comparison, USER and PASS, PBSZ and PROT, PASV, a data connection and NLST, and
 * stops at the first failure. Each outcome is posted back with a queued invocation, so step and
 * finished are emitted on this object's thread. The finished thread clears itself, and the
 * destructor sets _stopping and waits for it.
 */
#include "camera/camera_check.h"

#include "camera/camera_addresses.h"
#include "camera/camera_certificate.h"
#include "camera/camera_receiver.h"
#include "text/i18n.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSslSocket>
#include <QThread>

namespace kestrova {

namespace {

// One reply: its code (0 when none came in time) and its last line's text.
struct Reply
{
    // Stays 0 when no line carrying a code arrived before the timeout or a socket error.
    int code = 0;
    QString text;
};

// The control connection of a check, used synchronously on the check's thread.
class Probe
{
public:
    Probe(int timeout_ms)
        : _timeout_ms(timeout_ms)
    {}

    // Public, so run can connect it, start TLS on it and read the peer certificate directly.
    QSslSocket control;

    // Reads lines until one ends a reply. The timeout covers the whole reply, not each line. A
    // continuation line such as "220-Welcome" is skipped, and "220 Ready" or a bare "220" ends the
    // reply with code 220. On a timeout or socket error, the code stays 0 and the text is the
    // socket's error string.
    Reply read_reply()
    {
        Reply reply;
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            while (!control.canReadLine()) {
                // The time left of the reply's budget. Once it reaches zero, no further wait is
                // attempted.
                const int left = _timeout_ms - int(clock.elapsed());
                if (left <= 0 || !control.waitForReadyRead(left)) {
                    reply.text = control.errorString();
                    return reply;
                }
            }
            const QString line = QString::fromUtf8(control.readLine()).trimmed();
            // The last line of a reply is its code and a space; others are part of it.
            if (line.size() >= 3 && (line.size() == 3 || line[3] == QLatin1Char(' ')) && line[0].isDigit()) {
                reply.code = line.left(3).toInt();
                reply.text = line;
                return reply;
            }
        }
    }

    // The command is flushed before waiting, so it is on the wire when read_reply starts its
    // clock.
    Reply command(const QString& line)
    {
        control.write(line.toUtf8() + "\r\n");
        control.flush();
        return read_reply();
    }

private:
    int _timeout_ms;
};

} // namespace

CameraCheck::CameraCheck(QObject* parent)
    : QObject(parent)
{}

// run looks at _stopping only once, just before signing in. A check already past that point
// finishes its remaining steps, each bounded by the timeout, before wait returns.
CameraCheck::~CameraCheck()
{
    _stopping = true;
    if (_thread) {
        _thread->wait();
        delete _thread;
    }
}

CameraCheck::Target CameraCheck::target_for(CameraReceiver& receiver)
{
    const CameraSettings& settings = receiver.settings();
    Target target;
    const QVector<CameraAddress> addresses = camera_addresses(settings.bind_address);
    // Loopback is used when no private interface address is found.
    target.host = addresses.isEmpty() ? QStringLiteral("127.0.0.1") : addresses.first().address;
    target.port = receiver.port();
    target.user = settings.user;
    target.password = settings.password;
    target.ftps = settings.ftps;
    // May make the certificate the first time, and gives an empty string on failure. That later
    // fails the certificate comparison.
    if (settings.ftps)
        target.fingerprint = receiver.fingerprint();
    return target;
}

bool CameraCheck::start(const Target& target)
{
    if (_thread)
        return false;
    // Captured on the calling thread, so every message of one check is in the language that was
    // current when it started.
    const QString language = LanguageManager::get_language();
    // The target is copied into the lambda, so the caller's Target may go away once start returns.
    _thread = QThread::create([this, target, language] { run(target, language); });
    // With this as context, the slot runs on this object's thread. Clearing _thread there lets
    // start accept a new check and makes running() report false.
    connect(_thread, &QThread::finished, this, [this] {
        _thread->deleteLater();
        _thread = nullptr;
    });
    _thread->start();
    return true;
}

void CameraCheck::run(const Target& target, const QString& language)
{
    // Translates on the worker thread, then queues the emit onto this object's thread.
    const auto say = [this, &language](bool ok, const char* key, const QStringList& values = {}) {
        const QString text = LanguageManager::text_in(language, QLatin1String(key), values);
        QMetaObject::invokeMethod(
            this, [this, ok, text] { emit step(ok, text); }, Qt::QueuedConnection);
    };
    // A failure adds a closing failed message before finished(false).
    const auto done = [this, &say](bool ok) {
        if (!ok)
            say(false, "camera_check_failed");
        QMetaObject::invokeMethod(
            this, [this, ok] { emit finished(ok); }, Qt::QueuedConnection);
    };
    const QString where = target.host + QLatin1Char(':') + QString::number(target.port);

    Probe probe(_timeout_ms);
    say(true, "camera_check_connecting", {where});
    probe.control.connectToHost(target.host, target.port);
    if (!probe.control.waitForConnected(_timeout_ms)) {
        say(false, "camera_check_connect_failed", {where, probe.control.errorString()});
        return done(false);
    }
    say(true, "camera_check_connected", {where});
    const Reply greeting = probe.read_reply();
    if (greeting.code != 220) {
        say(false, "camera_check_no_greeting", {greeting.text});
        return done(false);
    }
    say(true, "camera_check_greeting");

    if (target.ftps) {
        const Reply auth = probe.command(QStringLiteral("AUTH TLS"));
        if (auth.code != 234) {
            say(false, "camera_check_tls_failed", {auth.text});
            return done(false);
        }
        // Trust is the fingerprint's, as a camera shown it would decide.
        probe.control.setPeerVerifyMode(QSslSocket::VerifyNone);
        probe.control.startClientEncryption();
        if (!probe.control.waitForEncrypted(_timeout_ms)) {
            say(false, "camera_check_tls_failed", {probe.control.errorString()});
            return done(false);
        }
        // An empty target fingerprint never equals a computed one, so FTPS checks without a
        // fingerprint stop here.
        if (certificate_fingerprint(probe.control.peerCertificate().toDer()) != target.fingerprint) {
            say(false, "camera_check_wrong_certificate");
            return done(false);
        }
        say(true, "camera_check_tls");
    }

    // The last point where a destroyed check gives up early.
    if (_stopping)
        return done(false);
    Reply login = probe.command(QStringLiteral("USER ") + target.user);
    // A 331 reply asks for the password. A 230 right after USER means no password was needed, and
    // PASS is skipped.
    if (login.code == 331)
        login = probe.command(QStringLiteral("PASS ") + target.password);
    if (login.code != 230) {
        say(false, "camera_check_sign_in_failed", {login.text});
        return done(false);
    }
    say(true, "camera_check_signed_in", {target.user});
    // PBSZ 0 must come before PROT P, and a failure of PBSZ skips PROT. The message names PROT P
    // whichever of the two failed.
    if (target.ftps &&
        (probe.command(QStringLiteral("PBSZ 0")).code != 200 || probe.command(QStringLiteral("PROT P")).code != 200)) {
        say(false, "camera_check_tls_failed", {QStringLiteral("PROT P")});
        return done(false);
    }

    const Reply passive = probe.command(QStringLiteral("PASV"));
    const QRegularExpressionMatch numbers =
        QRegularExpression(QStringLiteral("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)")).match(passive.text);
    if (passive.code != 227 || !numbers.hasMatch()) {
        say(false, "camera_check_data_failed", {passive.text});
        return done(false);
    }
    const QString data_host =
        QStringList{numbers.captured(1), numbers.captured(2), numbers.captured(3), numbers.captured(4)}.join(
            QLatin1Char('.'));
    const quint16 data_port = quint16(numbers.captured(5).toInt() * 256 + numbers.captured(6).toInt());
    QSslSocket data;
    // In passive mode the client opens the data connection before sending NLST.
    data.connectToHost(data_host, data_port);
    if (!data.waitForConnected(_timeout_ms)) {
        say(false, "camera_check_data_failed", {data.errorString()});
        return done(false);
    }
    say(true, "camera_check_data", {QString::number(data_port)});
    const Reply opening = probe.command(QStringLiteral("NLST"));
    // 150 and 125 are the preliminary replies that the listing is about to be sent.
    if (opening.code != 150 && opening.code != 125) {
        say(false, "camera_check_data_failed", {opening.text});
        return done(false);
    }
    // TLS on the data connection starts only after the preliminary reply, once the server is
    // sending.
    if (target.ftps) {
        data.setPeerVerifyMode(QSslSocket::VerifyNone);
        data.startClientEncryption();
        if (!data.waitForEncrypted(_timeout_ms)) {
            say(false, "camera_check_data_failed", {data.errorString()});
            return done(false);
        }
    }
    // Drains and discards the listing until the server closes the connection or a wait times out.
    while (data.state() == QAbstractSocket::ConnectedState && data.waitForReadyRead(_timeout_ms))
        data.readAll();
    // The transfer's final reply comes on the control connection after the data is done. 226 means
    // it completed.
    const Reply listed = probe.read_reply();
    if (listed.code != 226) {
        say(false, "camera_check_data_failed", {listed.text});
        return done(false);
    }
    say(true, "camera_check_listing");
    // The reply to QUIT is read but not judged.
    probe.command(QStringLiteral("QUIT"));
    say(true, "camera_check_passed");
    done(true);
}

} // namespace kestrova
