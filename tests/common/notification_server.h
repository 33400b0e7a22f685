#pragma once

// A desktop notification service of the tests' own on the session bus, and a
// way into a private session bus for the test executable.

#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace kestrova::test {

// Runs the test executable again under dbus-run-session with a bus of its own
// that starts no services, unless it runs on such a bus already (then it
// returns and the caller goes on). Never returns otherwise: the process is
// replaced, or ends with status 2 when the bus cannot be had - a test must
// never run against the developer's own desktop.
void enter_private_session_bus(int argc, char** argv);

struct ReceivedNotification
{
    QString app_name;
    uint replaces_id = 0;
    QString icon;
    QString summary;
    QString body;
    QVariantMap hints;
    int expire_timeout = 0;
};

// org.freedesktop.Notifications on a connection of its own. In `Silent` mode it
// owns the name and takes every call but never answers one.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    enum class Mode { Answer, Silent };

    explicit NotificationServer(const QStringList& capabilities = {QStringLiteral("body")}, Mode mode = Mode::Answer);
    ~NotificationServer() override;

    // Takes the name; false when that fails.
    bool start();
    void stop();

    QList<ReceivedNotification> received;
    int capability_requests = 0;

public slots:
    QStringList GetCapabilities(const QDBusMessage& message);
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expire_timeout,
                const QDBusMessage& message);
    void CloseNotification(uint id);
    QString GetServerInformation(QString& vendor, QString& version, QString& spec_version);

private:
    void _hold_if_silent(const QDBusMessage& message);

    QStringList _capabilities;
    Mode _mode;
    QString _connection_name;
    bool _started = false;
    uint _next_id = 1;
};

} // namespace kestrova::test
