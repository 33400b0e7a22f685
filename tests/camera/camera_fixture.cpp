/*
 * Runs a camera receiver on loopback over a temporary folder and drives real FTP clients against
 * it. The constructor fills `settings` with a receiving folder, sign-in, certificate folder and a
 * ten-port passive range, but `start()` is the only place here that hands them to the receiver. So
 * a test edits `settings` first and then calls `start()`. `camera`, `curl` and `lftp` each run an
 * external process. `finish` turns the process's exit and output into a `ClientRun`, and
 * `replies`/`codes` parse the FTP replies out of that output. `files` and `all_cameras_gone` check
 * what a session left behind.
 */
#include "camera_fixture.h"

#include "net_support.h"
#include "test_support.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

namespace kestrova::test {

QByteArray noise_jpeg(int width, int height, quint32 seed)
{
    // Each pixel gets the next 32 random bits with the alpha byte forced to 0xff. A given seed
    // therefore fills the rows top to bottom in the same order every time.
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        // Format_RGB32 stores one 32-bit QRgb per pixel, so the row pointer can be indexed by x
        // directly.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = random.generate() | 0xff000000;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

QStringList ClientRun::replies() const
{
    QStringList found;
    // A trailing newline leaves an empty last piece, which never matches. mid(6) drops the six
    // characters of "REPLY ", and trimmed() also removes a "\r".
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith("REPLY "))
            found << QString::fromUtf8(line.mid(6)).trimmed();
    }
    return found;
}

QList<int> ClientRun::codes() const
{
    QList<int> found;
    // "226 Transfer complete" gives 226. A reply whose first three characters are not a number
    // gives 0.
    for (const QString& reply : replies())
        found << reply.left(3).toInt();
    return found;
}

CameraFixture::CameraFixture(bool ftps)
{
    QDir().mkpath(_dir.path() + QStringLiteral("/received"));
    // The session folder also becomes the certificate folder below.
    QDir().mkpath(session_folder());
    settings.folder = _dir.path() + QStringLiteral("/received");
    // Port 0 lets the system choose the port; the result is read back through receiver.port().
    settings.port = 0;
    settings.user = QStringLiteral("camera");
    settings.password = QStringLiteral("pass-word-12");
    settings.ftps = ftps;
    settings.certificate_folder = session_folder();
    // A free port to start from; the receiver passes over any taken since.
    const int first = closed_port();
    settings.passive_first = quint16(first);
    // Ten ports, for example 40000 to 40009. Near the top the cap shortens the range: 65530 gives
    // 65530 to 65535.
    settings.passive_last = quint16(std::min(first + 9, 65535));
    // Keeps the pause after each refused sign-in short in wrong-password tests.
    settings.limits.failed_login_delay_ms = 100;
    receiver.set_logger(&logger);
}

CameraFixture::~CameraFixture()
{
    // This runs before the members are destroyed. The logger, declared after the receiver, is
    // destroyed first, so it still exists while the receiver stops.
    receiver.stop();
}

QString CameraFixture::root() const
{
    // Follows links so paths compare equal to the receiver's. It is empty if the folder does not
    // exist.
    return QFileInfo(settings.folder).canonicalFilePath();
}

bool CameraFixture::start()
{
    // The settings are copied into the receiver only here, so changes made after starting take
    // effect on the next start.
    receiver.set_settings(settings);
    return receiver.start();
}

QString CameraFixture::write_source(const QString& name, const QByteArray& bytes)
{
    // Kept under sources/, outside received/, so files() never lists it.
    const QString path = _dir.path() + QStringLiteral("/sources/") + name;
    writeAll(path, bytes);
    return path;
}

std::unique_ptr<QProcess> CameraFixture::start_camera(const QStringList& args)
{
    QStringList all{sourceDir() + QStringLiteral("/tests/camera/camera_client.py"),
                    QStringLiteral("--port"),
                    QString::number(receiver.port()),
                    QStringLiteral("--user"),
                    settings.user,
                    QStringLiteral("--password"),
                    settings.password};
    // Matches the client's TLS to the receiver's mode.
    if (settings.ftps)
        all << QStringLiteral("--tls");
    all += args;
    auto process = std::make_unique<QProcess>();
    process->start(systemPython(), all);
    return process;
}

ClientRun CameraFixture::finish(QProcess& process)
{
    ClientRun run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    // A crashed or killed client reports -1, the same value as a run that never set it.
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

ClientRun CameraFixture::camera(const QStringList& args, const QStringList& options)
{
    // The options come before the arguments on the client's command line.
    auto process = start_camera(options + args);
    return finish(*process);
}

QString CameraFixture::url(const QString& remote) const
{
    // Both credentials are substituted in one arg call, so a % in either is not read as a
    // placeholder. url("a.jpg") ends in :<port>/a.jpg.
    return QStringLiteral("ftp://%1:%2@127.0.0.1:%3/%4")
        .arg(settings.user, settings.password)
        .arg(receiver.port())
        .arg(remote);
}

ClientRun CameraFixture::curl(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral("curl"),
                  QStringList{QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("60")} + args);
    return finish(process);
}

ClientRun CameraFixture::lftp(const QString& commands)
{
    QProcess process;
    // With FTPS, TLS is forced on both the control and data connections and the certificate is not
    // verified. Without it, TLS is disallowed.
    const QString setup = settings.ftps ? QStringLiteral("set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                                                         "set ssl:verify-certificate no; ")
                                        : QStringLiteral("set ftp:ssl-allow no; ");
    process.start(QStringLiteral("lftp"), {QStringLiteral("-u"), settings.user + QLatin1Char(',') + settings.password,
                                           QStringLiteral("-p"), QString::number(receiver.port()), QStringLiteral("-e"),
                                           setup + QStringLiteral("set net:max-retries 1; set net:timeout 20; ") +
                                               commands + QStringLiteral("; bye"),
                                           QStringLiteral("127.0.0.1")});
    return finish(process);
}

QStringList CameraFixture::files() const
{
    QStringList found;
    QDirIterator it(root(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root()).relativeFilePath(it.next());
    found.sort();
    return found;
}

bool CameraFixture::all_cameras_gone()
{
    // Delivers queued events before the first look. qWait keeps processing them every 10 ms, for
    // up to 20 seconds.
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    while (!receiver.cameras().isEmpty() && clock.elapsed() < 20000)
        QTest::qWait(10);
    return receiver.cameras().isEmpty();
}

} // namespace kestrova::test
