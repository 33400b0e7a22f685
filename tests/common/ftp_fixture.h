#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova::test {

// Writes a throw-away CA (ca.pem) and a server certificate for "localhost"
// (server.pem: chain and key) into `dir`. Returns false on failure.
bool make_test_ca(const QString& dir);

// The pyftpdlib server of tests/ftp/ftp_server.py on 127.0.0.1, with its own
// root folder and event log; stopped when the object goes, and also when this
// process ends without running destructors.
class FtpServer
{
public:
    // `extra_args` are the script's options (--cert, --refuse, --mkd-reply ...).
    explicit FtpServer(const QStringList& extra_args = {});
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    bool started() const { return _port > 0; }
    QString error() const { return _error; }
    int port() const { return _port; }
    QString root() const { return _dir.path() + QStringLiteral("/root"); }
    void stop();

    // Lines of the event log since the last mark(), oldest first: "CMD <command
    // line>" for every command, "DATA ..." for every upload connection, "DROP"
    // and "CLOSE" for scripted drops.
    QStringList events() const;
    // Forgets the events so far, so one server can serve several test rows.
    void mark() { _seen = all_events().size(); }
    // The command lines only.
    QStringList commands() const;
    // The command lines that start with `verb` (e.g. "STOR").
    QStringList commands(const QString& verb) const;

private:
    QStringList all_events() const;

    QTemporaryDir _dir;
    QProcess _process;
    int _port = 0;
    int _seen = 0;
    QString _error;
};

// A stand-in for a misbehaving server: a raw TCP listener on 127.0.0.1 that
// plays a fixed script on the first connection it accepts.
class ScriptedServer
{
public:
    struct Step
    {
        enum Kind { Send, Pause, ReadLine, Close, Hang } kind;
        QByteArray data; // Send
        int ms = 0;      // Pause
    };
    static Step send(const QByteArray& data) { return {Step::Send, data, 0}; }
    static Step pause(int ms) { return {Step::Pause, {}, ms}; }
    static Step read_line() { return {Step::ReadLine, {}, 0}; }
    static Step close() { return {Step::Close, {}, 0}; }
    static Step hang() { return {Step::Hang, {}, 0}; } // keep the connection open and say nothing

    explicit ScriptedServer(std::vector<Step> script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return _port; }
    // The lines the client sent, in order (read by ReadLine steps).
    QStringList received() const;

private:
    void run(std::vector<Step> script);

    int _listen_fd = -1;
    int _port = 0;
    std::atomic<bool> _stop{false};
    mutable std::mutex _mutex;
    QStringList _received;
    std::thread _thread;
};

// Whether something on 127.0.0.1 accepts a connection on `port`.
bool accepts_connections(int port);

// A port on 127.0.0.1 where nothing listens (bound, then released).
int closed_port();

} // namespace kestrova::test
