#pragma once

#include <QObject>
#include <QString>

#include <atomic>

class QThread;

namespace kestrova {

class CameraReceiver;

// The window's "Test": connects to the receiver as a camera would, at the
// address the photographer types into it, and reports each step in words:
// the connection, the greeting, with FTPS the handshake and whether the
// certificate is this receiver's own, the sign-in, a passive data connection
// and a folder listing through it. Nothing is written to the receiving
// folder. The steps run on a thread of their own, each bounded in time; the
// signals come on the thread that made this object.
class CameraCheck : public QObject
{
    Q_OBJECT

public:
    struct Target
    {
        QString host;
        quint16 port = 0;
        QString user;
        QString password;
        bool ftps = false;
        QString fingerprint; // the receiver's, for FTPS
    };

    explicit CameraCheck(QObject* parent = nullptr);
    // Waits for a check that is still going (its waits are short).
    ~CameraCheck() override;

    // What a camera would use for `receiver`: its first address on the local
    // network (loopback when there is none), its port and its sign-in.
    static Target target_for(CameraReceiver& receiver);

    // Starts a check unless one is running; false when one is.
    bool start(const Target& target);
    bool running() const { return _thread != nullptr; }

    // How long each step may wait.
    void set_step_timeout_ms(int ms) { _timeout_ms = ms; }

signals:
    void step(bool ok, const QString& text);
    void finished(bool ok);

private:
    void run(const Target& target, const QString& language);

    QThread* _thread = nullptr;
    int _timeout_ms = 5000;
    std::atomic<bool> _stopping{false};
};

} // namespace kestrova
