#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace kestrova::test {

// Points HOME at a fresh temporary directory for the life of the object, so the
// data directory of every test is its own and never the developer's; the
// desktop's settings folder (XDG_CONFIG_HOME, where autostart entries go) lies
// inside it too.
class TempHome
{
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString path() const { return _dir.path(); }

private:
    QTemporaryDir _dir;
    QByteArray _old_home;
    bool _had_home;
    QByteArray _old_config_home;
    bool _had_config_home;
};

// A small file system of the test's own (a tmpfs), to show what happens when
// a disk is full. Mounting needs root (CI runs as root); mounted() says
// whether it worked and error() why not. Unmounted when the object goes.
class SmallFileSystem
{
public:
    explicit SmallFileSystem(qint64 bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return _mounted; }
    QString error() const { return _error; }
    QString path() const { return _dir.path(); }

    // Takes up all free space but about `bytes_left` with a filler file.
    bool fill(qint64 bytes_left = 0);
    // Removes the filler: the space is back.
    void release();
    qint64 free_bytes() const;

private:
    QTemporaryDir _dir;
    bool _mounted = false;
    QString _error;
};

// Whole content of a file; "<unreadable>" when it cannot be read, so a comparison fails loudly.
QByteArray readAll(const QString& path);

// Writes a file whole, making its folder first; a failure fails the calling test.
void writeAll(const QString& path, const QByteArray& bytes);

// The repository's top directory (for fixtures and helper scripts kept in tests/).
QString sourceDir();

// Debian's interpreter, which sees Debian's Python packages (the first python3
// on PATH may be another one).
inline QString systemPython()
{
    return QStringLiteral("/usr/bin/python3");
}

} // namespace kestrova::test
