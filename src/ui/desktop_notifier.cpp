#include "ui/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QVariantMap>

namespace kestrova {

namespace {

const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");
const QString INTERFACE = QStringLiteral("org.freedesktop.Notifications");

// Urgency levels of the notification protocol.
constexpr uchar URGENCY_NORMAL = 1;
constexpr uchar URGENCY_CRITICAL = 2;

qint64 monotonic_ms()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

// These stop photos from being sent until the photographer acts, so they stay
// on screen until seen.
uchar urgency_of(NotificationKind kind)
{
    switch (kind) {
    case NotificationKind::FolderGone:
    case NotificationKind::SessionRejected:
    case NotificationKind::WatchNotResumed:
        return URGENCY_CRITICAL;
    default:
        return URGENCY_NORMAL;
    }
}

} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent, std::function<qint64()> clock)
    : QObject(parent)
    , _clock(clock ? std::move(clock) : monotonic_ms)
{
    if (QDBusConnection::sessionBus().isConnected())
        _ask_capabilities();
}

void DesktopNotifier::_ask_capabilities()
{
    _asked = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusMessage call =
        QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, CALL_TIMEOUT_MS), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QStringList> reply = *w;
        if (!reply.isError())
            _capabilities = reply.value();
        else
            _asked = false; // ask again with the next notification: a service may start later
        w->deleteLater();
    });
}

bool DesktopNotifier::notify(NotificationKind kind, const QString& summary, const QString& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;

    const qint64 now = _clock();
    const auto last = _last_shown.constFind(static_cast<int>(kind));
    if (last != _last_shown.cend() && now - *last < RATE_LIMIT_MS)
        return false;
    _last_shown.insert(static_cast<int>(kind), now);

    if (!_asked && !_capabilities)
        _ask_capabilities();
    // A service that reads markup would take a "<" or "&" in a folder name for
    // a tag; as long as it has not said whether it does, assume it does.
    const bool markup = !_capabilities || _capabilities->contains(QStringLiteral("body-markup"));

    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("kestrova-upload"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(urgency_of(kind)));

    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, QStringLiteral("Notify"));
    call << QStringLiteral("Kestrova Upload") << uint(0) << icon << summary << (markup ? body.toHtmlEscaped() : body)
         << QStringList() << hints << int(-1);
    // The answer (the notification's id) is of no use; the watcher only frees
    // the pending call, also when the service never answers.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, CALL_TIMEOUT_MS), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
    return true;
}

} // namespace kestrova
