/*
 * Test fixtures for FTP client code. FtpServer starts a Python FTP server script as a child
 * process, takes the port from the first line the script prints, and reads the server's event log
 * back as lines counted from a mark. ScriptedServer binds a loopback listener on a kernel-chosen
 * port, then a background thread plays a step script on the one connection it accepts and records,
 * under a mutex, the lines it reads. The free helpers build a test CA through a shell script,
 * probe a port, and find a free port.
 */
#include "ftp_fixture.h"

#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace kestrova::test {

bool make_test_ca(const QString& dir)
{
    // Succeeds only if the script ends normally with exit code 0 within 30 seconds; a timeout also
    // gives false.
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {sourceDir() + QStringLiteral("/tests/ftp/make_test_ca.sh"), dir});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// --- FtpServer

FtpServer::FtpServer(const QStringList& extra_args)
{
    // The root folder is made before the server starts, so the path passed with --root already
    // exists.
    QDir().mkpath(root());
    // The server holds the read end of a pipe whose write end only this process
    // has: when a test ends without running destructors (a sanitizer's report,
    // ctest's time-out), the server still goes, and no orphan keeps its port.
    QStringList args{sourceDir() + QStringLiteral("/tests/ftp/ftp_server.py"),
                     QStringLiteral("--root"),
                     root(),
                     QStringLiteral("--events"),
                     _dir.path() + QStringLiteral("/events.log"),
                     QStringLiteral("--exit-with-stdin")};
    args += extra_args;
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    _process.start(systemPython(), args);
    QElapsedTimer clock;
    clock.start();
    QByteArray out;
    // Collects stdout in 200 ms waits until a newline arrives, 15 seconds pass or the process
    // exits; for example "PORT 40123\n" gives _port 40123.
    while (clock.elapsed() < 15000 && !out.contains('\n')) {
        if (_process.state() == QProcess::NotRunning)
            break;
        _process.waitForReadyRead(200);
        out += _process.readAllStandardOutput();
    }
    if (out.startsWith("PORT "))
        _port = out.mid(5).trimmed().toInt();
    // With no port line, started() is false and error() holds the script's stdout followed by its
    // stderr.
    if (_port <= 0)
        _error = QString::fromUtf8(out + _process.readAllStandardError());
}

FtpServer::~FtpServer()
{
    stop();
}

void FtpServer::stop()
{
    // A second call, or the destructor after stop(), finds the process already stopped and does
    // nothing.
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}

QStringList FtpServer::events() const
{
    // Counts from the line count saved by mark(); with 5 logged lines and a mark at 3, only the
    // last 2 are returned.
    return all_events().mid(_seen);
}

QStringList FtpServer::all_events() const
{
    // The whole log is read again on every call; with no log file yet the result is empty.
    QFile f(_dir.path() + QStringLiteral("/events.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList FtpServer::commands() const
{
    QStringList result;
    for (const QString& e : events())
        if (e.startsWith(QLatin1String("CMD ")))
            result << e.mid(4);
    return result;
}

QStringList FtpServer::commands(const QString& verb) const
{
    QStringList result;
    // "STOR" matches "STOR" and "STOR a.txt" but not "STORE a.txt".
    for (const QString& c : commands())
        if (c == verb || c.startsWith(verb + QLatin1Char(' ')))
            result << c;
    return result;
}

// --- ScriptedServer

ScriptedServer::ScriptedServer(std::vector<Step> script)
{
    _listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0 from the zeroed address, so bind lets the kernel choose one, and
    // getsockname then reads it back.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(_listen_fd, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(_listen_fd, 4);
    getsockname(_listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
    _port = ntohs(a.sin_port);
    // The socket is already listening here, so a client may connect as soon as the constructor
    // returns.
    _thread = std::thread([this, script = std::move(script)]() mutable { run(std::move(script)); });
}

ScriptedServer::~ScriptedServer()
{
    // The thread's waits check _stop every 50 ms, so join returns soon after; a Pause step in
    // progress still sleeps its full length.
    _stop = true;
    _thread.join();
    ::close(_listen_fd);
}

QStringList ScriptedServer::received() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _received;
}

void ScriptedServer::run(std::vector<Step> script)
{
    // Every wait is short and re-checks _stop, so the destructor never blocks long.
    auto wait_readable = [this](int fd) {
        while (!_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                return true;
        }
        return false;
    };
    if (!wait_readable(_listen_fd))
        return;
    // Only one connection is accepted; later clients are never served.
    const int fd = ::accept(_listen_fd, nullptr, nullptr);
    if (fd < 0)
        return;
    QByteArray pending;
    for (const Step& step : script) {
        if (_stop)
            break;
        if (step.kind == Step::Send) {
            ::send(fd, step.data.constData(), size_t(step.data.size()), MSG_NOSIGNAL);
        } else if (step.kind == Step::Pause) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
        } else if (step.kind == Step::ReadLine) {
            // Bytes after the newline stay in pending for the next ReadLine step.
            while (!pending.contains('\n')) {
                if (!wait_readable(fd))
                    break;
                char buf[1024];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                pending.append(buf, int(n));
            }
            const int end = pending.indexOf('\n');
            // If the peer closed or _stop was set before a full line came, the rest of the script
            // is skipped.
            if (end < 0)
                break;
            std::lock_guard<std::mutex> lock(_mutex);
            // trimmed() strips the "\r" of a "USER x\r\n" line.
            _received << QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
        } else if (step.kind == Step::Close) {
            break;
        } else if (step.kind == Step::Hang) {
            while (!_stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ::close(fd);
}

bool accepts_connections(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(quint16(port));
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (connected) {
        // With nothing listening, the kernel may pick the port itself as the source port and the
        // socket then connects to itself (a simultaneous open): that is not a server answering.
        sockaddr_in self{};
        socklen_t len = sizeof self;
        // A failing getsockname still counts as a connection.
        connected = getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0 || self.sin_port != a.sin_port;
    }
    ::close(fd);
    return connected;
}

int closed_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

} // namespace kestrova::test
