/*
 * Runs a notifications service of the tests' own and moves a test process onto a private session
 * bus. Each server opens a bus connection under its own name, exports its public slots at PATH and
 * then claims SERVICE. stop undoes these steps, and the destructor calls it. Incoming calls are
 * recorded in received and capability_requests, and in Silent mode their replies are held back.
 */
#include "notification_server.h"

#include "test_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace kestrova::test {

namespace {

// Set before the exec and inherited by the new process, so that process's own call returns at once
// instead of starting another bus.
const char PRIVATE_BUS_VARIABLE[] = "KESTROVA_TEST_PRIVATE_BUS";
const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

void enter_private_session_bus(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(PRIVATE_BUS_VARIABLE))
        return;
    ::setenv(PRIVATE_BUS_VARIABLE, "1", 1);
    const QByteArray config =
        "--config-file=" + QFile::encodeName(sourceDir() + QStringLiteral("/tests/common/private-session-bus.conf"));
    // The new command line is dbus-run-session, its config option and "--", then the original argv
    // unchanged, ending in the null pointer execvp needs.
    std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>(config.constData()),
                            const_cast<char*>("--")};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("dbus-run-session", args.data());
    // Reached only when execvp fails.
    std::perror("enter_private_session_bus: cannot run dbus-run-session");
    std::exit(2);
}

NotificationServer::NotificationServer(const QStringList& capabilities, Mode mode)
    : _capabilities(capabilities)
    , _mode(mode)
{
    // The counter gives each server object in the process a distinct connection name, so a second
    // server never reuses the first one's connection.
    static int count = 0;
    _connection_name = QStringLiteral("notification-server-") + QString::number(++count);
}

NotificationServer::~NotificationServer()
{
    stop();
}

bool NotificationServer::start()
{
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, _connection_name);
    if (!bus.isConnected())
        return false;
    if (!bus.registerObject(PATH, this, QDBusConnection::ExportAllSlots))
        return false;
    // _started becomes true only once the name is owned, and stop does nothing until then.
    _started = bus.registerService(SERVICE);
    return _started;
}

void NotificationServer::stop()
{
    if (!_started)
        return;
    QDBusConnection bus(_connection_name);
    bus.unregisterService(SERVICE);
    bus.unregisterObject(PATH);
    // Dropping the named connection lets a later start open a fresh one under the same name.
    QDBusConnection::disconnectFromBus(_connection_name);
    _started = false;
}

void NotificationServer::_hold_if_silent(const QDBusMessage& message)
{
    // The reply is left unsent for good: the caller waits for it in vain.
    if (_mode == Mode::Silent)
        message.setDelayedReply(true);
}

QStringList NotificationServer::GetCapabilities(const QDBusMessage& message)
{
    ++capability_requests;
    _hold_if_silent(message);
    return _capabilities;
}

uint NotificationServer::Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                                const QString& summary, const QString& body, const QStringList&,
                                const QVariantMap& hints, int expire_timeout, const QDBusMessage& message)
{
    // Recorded before the silent check, so a Silent server still keeps every notification; the
    // actions argument is dropped.
    received.append({app_name, replaces_id, app_icon, summary, body, hints, expire_timeout});
    _hold_if_silent(message);
    // Ids start at 1 and rise by one per call; replaces_id does not affect them.
    return _next_id++;
}

void NotificationServer::CloseNotification(uint)
{}

QString NotificationServer::GetServerInformation(QString& vendor, QString& version, QString& spec_version)
{
    vendor = QStringLiteral("Kestrova tests");
    version = QStringLiteral("1");
    spec_version = QStringLiteral("1.2");
    return QStringLiteral("test-notification-server");
}

} // namespace kestrova::test
