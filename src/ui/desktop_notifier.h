#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kestrova {

// The few things the program tells the desktop while its window is out of
// sight, each a kind of its own so that one kind cannot crowd out another.
enum class NotificationKind {
    RunFailed,       // a run ended with files that could not be sent
    WaitingSent,     // photos that waited after a failed transfer have now been sent
    FolderGone,      // watching ended because the watched folder went away
    SessionRejected, // the service no longer accepts the session: signed out
    WatchResumed,    // watching taken up again at the sign-in after a restart
    WatchNotResumed, // what was watched before the restart cannot be watched again
    AlreadyRunning,  // the program was started again while it runs
    ClosedToTray,    // the window was closed: the program runs on without it
};

// Speaks to the desktop's notification service (org.freedesktop.Notifications
// on the session bus). Every call is asynchronous, so a silent or missing
// service never holds up the caller; without a session bus or a service the
// notification simply goes nowhere. At most one notification of a kind is
// shown per RATE_LIMIT_MS. GUI thread only.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 RATE_LIMIT_MS = 60 * 1000;
    static constexpr int CALL_TIMEOUT_MS = 5000;

    // `clock` gives a monotonic time in milliseconds; tests pass their own.
    explicit DesktopNotifier(QObject* parent = nullptr, std::function<qint64()> clock = {});

    // Shows `summary` and `body` unless a notification of the same kind was
    // shown less than RATE_LIMIT_MS ago. True when it was handed to the bus.
    bool notify(NotificationKind kind, const QString& summary, const QString& body);

    // What the service said it can do; nothing until it has answered.
    const std::optional<QStringList>& capabilities() const { return _capabilities; }

    // The icon named in every notification: a file path, or empty for none.
    QString icon;

private:
    void _ask_capabilities();

    std::function<qint64()> _clock;
    QHash<int, qint64> _last_shown;
    // The service's capabilities once it has told them; until then bodies are
    // sent as markup-safe text.
    std::optional<QStringList> _capabilities;
    bool _asked = false;
};

} // namespace kestrova
