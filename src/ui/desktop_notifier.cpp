/*
 * Sends the program's desktop notifications to the session bus's notification service without ever
 * waiting for an answer. `notify` compares the clock against each kind's last send time: a kind
 * sent within RATE_LIMIT_MS has its newest text stored in `_held`, and one shared single-shot
 * timer is set for the held kind that comes due soonest. `send_held` sends whatever has come due
 * and sets the timer again. `_send` records the time, starts a capabilities query if none is
 * running or answered, escapes the body while markup may be read, and keeps the id the service
 * returns so that the next notification of that kind replaces it.
 */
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

// The timer starts on the first call, so these times count from that moment; the notifier only
// ever compares two of them.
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

// An empty `clock` falls back to monotonic_ms.
DesktopNotifier::DesktopNotifier(QObject* parent, std::function<qint64()> clock)
    : QObject(parent)
    , _clock(clock ? std::move(clock) : monotonic_ms)
{
    // Without a bus nothing is asked here; `_send` asks once a notification goes out.
    if (QDBusConnection::sessionBus().isConnected())
        _ask_capabilities();
}

void DesktopNotifier::_ask_capabilities()
{
    _asked = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusMessage call =
        QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, QStringLiteral("GetCapabilities"));
    // The watcher is a child of the notifier and deletes itself in its finished handler.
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
    if (!QDBusConnection::sessionBus().isConnected())
        return false;
    const int key = static_cast<int>(kind);
    const qint64 now = _clock();
    const auto last = _last_shown.constFind(key);
    // With RATE_LIMIT_MS at 60000, a kind last sent at 10000 and notified again at 40000 is held,
    // because 30000 < 60000; a third notify before it is sent overwrites the held text.
    if (last != _last_shown.cend() && now - *last < RATE_LIMIT_MS) {
        _held.insert(key, {summary, body});
        _arm_held_timer();
        return false;
    }
    // A send drops any held text of the same kind, so the older text cannot arrive after this one.
    _held.remove(key);
    _send(kind, summary, body);
    return true;
}

void DesktopNotifier::send_held()
{
    const qint64 now = _clock();
    for (auto it = _held.begin(); it != _held.end();) {
        // Every held kind has an entry in `_last_shown`, because `notify` only holds a kind that
        // was already sent.
        if (now - _last_shown.value(it.key()) < RATE_LIMIT_MS) {
            ++it;
            continue;
        }
        const Held held = it.value();
        const auto kind = static_cast<NotificationKind>(it.key());
        // `erase` returns the next entry, so the entry goes before it is sent and the loop carries
        // on from there.
        it = _held.erase(it);
        // When the bus is gone the held text is dropped, not kept for later.
        if (QDBusConnection::sessionBus().isConnected())
            _send(kind, held.summary, held.body);
    }
    _arm_held_timer();
}

void DesktopNotifier::_arm_held_timer()
{
    if (_held.isEmpty()) {
        if (_held_timer)
            _held_timer->stop();
        return;
    }
    // The timer waits for the soonest held kind: a kind sent at 0 and one sent at 30000, checked
    // at 45000, have 15000 and 45000 left, so the wait is 15000.
    qint64 wait = RATE_LIMIT_MS;
    const qint64 now = _clock();
    for (auto it = _held.cbegin(); it != _held.cend(); ++it)
        wait = std::min(wait, RATE_LIMIT_MS - (now - _last_shown.value(it.key())));
    if (!_held_timer) {
        _held_timer = new QTimer(this);
        _held_timer->setSingleShot(true);
        connect(_held_timer, &QTimer::timeout, this, &DesktopNotifier::send_held);
    }
    // A kind already overdue gives a negative wait; it is raised to 0 so the timer fires straight
    // away.
    _held_timer->start(static_cast<int>(std::max<qint64>(wait, 0)));
}

void DesktopNotifier::_send(NotificationKind kind, const QString& summary, const QString& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const int key = static_cast<int>(kind);
    // The time is recorded when the call is made, whether or not the service ever answers.
    _last_shown.insert(key, _clock());

    if (!_asked && !_capabilities)
        _ask_capabilities();
    // A service that reads markup would take a "<" or "&" in a folder name for
    // a tag; as long as it has not said whether it does, assume it does.
    const bool markup = !_capabilities || _capabilities->contains(QStringLiteral("body-markup"));

    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("kestrova-upload"));
    // A `uchar` goes onto the bus as a byte, the type the protocol gives the urgency hint.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(urgency_of(kind)));

    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, QStringLiteral("Notify"));
    // The arguments follow Notify's order: application name, the id to replace (0 for a new one),
    // icon, summary, body, no actions, hints, and an expiry of -1 for the service's default.
    call << QStringLiteral("Kestrova Upload") << _ids.value(key, 0u) << icon << summary
         << (markup ? body.toHtmlEscaped() : body) << QStringList() << hints << int(-1);
    // The answer is the notification's id: the next of its kind replaces it.
    // The watcher also frees the pending call when the service never answers.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, CALL_TIMEOUT_MS), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<uint> reply = *w;
        if (!reply.isError())
            _ids.insert(key, reply.value());
        w->deleteLater();
    });
}

} // namespace kestrova
