#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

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
// notification simply goes nowhere. Each kind is one notification, updated in
// place (the service's id of the last one is handed back as the one it
// replaces), at most once per RATE_LIMIT_MS: what comes sooner is held, and
// the latest of it goes once the time has passed, so the last word is the
// true one. GUI thread only.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 RATE_LIMIT_MS = 60 * 1000;
    static constexpr int CALL_TIMEOUT_MS = 5000;

    // `clock` gives a monotonic time in milliseconds; tests pass their own.
    explicit DesktopNotifier(QObject* parent = nullptr, std::function<qint64()> clock = {});

    // Shows `summary` and `body` in place of the kind's last notification;
    // when that was shown less than RATE_LIMIT_MS ago, holds them until then
    // (replacing what was held). True when handed to the bus now.
    bool notify(NotificationKind kind, const QString& summary, const QString& body);
    // Hands on what was held and whose time has come (the timer calls it).
    void send_held();

    // What the service said it can do; nothing until it has answered.
    const std::optional<QStringList>& capabilities() const { return _capabilities; }

    // The icon named in every notification: a file path, or empty for none.
    QString icon;

private:
    struct Held
    {
        QString summary;
        QString body;
    };
    void _ask_capabilities();
    void _send(NotificationKind kind, const QString& summary, const QString& body);
    void _arm_held_timer();

    std::function<qint64()> _clock;
    QHash<int, qint64> _last_shown;
    QHash<int, uint> _ids; // the service's id of each kind's last notification
    QHash<int, Held> _held;
    QTimer* _held_timer = nullptr;
    // The service's capabilities once it has told them; until then bodies are
    // sent as markup-safe text.
    std::optional<QStringList> _capabilities;
    bool _asked = false;
};

} // namespace kestrova
