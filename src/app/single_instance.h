#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

namespace kestrova {

// One running program per user and data directory. The first start holds a
// lock file in the data directory and listens on a local socket beside it; a
// later start finds the lock held, asks the running program to come to the
// front through the socket and ends. A lock left by a program that was killed
// names a process that no longer runs, and the next start takes it over.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(const QString& directory, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the one instance (or when the directory
    // cannot hold a lock at all, so that a read-only home still runs the
    // program); false when another instance holds the lock.
    bool claim();
    // A later start: asks the running instance to come to the front and waits
    // at most `timeout_ms` for it to say so. Writes nothing.
    bool ask_running_to_show(int timeout_ms = 3000);
    // Gives the lock and the socket up (the process is about to end).
    void release();

    QString lock_path() const;
    QString server_name() const;

signals:
    // Another start asked this instance to show itself.
    void show_requested();

private:
    void _on_connection();

    QString _directory;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer* _server = nullptr;
};

} // namespace kestrova
