/*
 * Implements the helpers that keep tests off the developer's own files and disks. TempHome points
 * HOME and XDG_CONFIG_HOME into a temporary directory and puts back exactly what was there before.
 * SmallFileSystem mounts a size-capped tmpfs over its temporary directory. fill, free_bytes and
 * release act on that directory, which is the plain temporary directory when mounting failed.
 */
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>
#include <QtTest>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrova::test {

// Whether each variable was set is kept apart from its value, so the destructor can tell an unset
// variable from an empty one.
TempHome::TempHome()
    : _old_home(qgetenv("HOME"))
    , _had_home(qEnvironmentVariableIsSet("HOME"))
    , _old_config_home(qgetenv("XDG_CONFIG_HOME"))
    , _had_config_home(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
{
    qputenv("HOME", _dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (_dir.path() + QStringLiteral("/.config")).toUtf8());
}

TempHome::~TempHome()
{
    if (_had_home)
        qputenv("HOME", _old_home);
    else
        qunsetenv("HOME");
    if (_had_config_home)
        qputenv("XDG_CONFIG_HOME", _old_config_home);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

SmallFileSystem::SmallFileSystem(qint64 bytes)
{
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (::mount("kestrova-test", QFile::encodeName(_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) == 0)
        _mounted = true;
    else
        _error = QStringLiteral("cannot mount a tmpfs (needs root): ") + QString::fromLocal8Bit(std::strerror(errno));
}

SmallFileSystem::~SmallFileSystem()
{
    // The lazy detach succeeds even while files are still open; the QTemporaryDir member is
    // destroyed after this body, so the directory is removed only once unmounted.
    if (_mounted)
        ::umount2(QFile::encodeName(_dir.path()).constData(), MNT_DETACH);
}

qint64 SmallFileSystem::free_bytes() const
{
    struct statvfs st;
    if (::statvfs(QFile::encodeName(_dir.path()).constData(), &st) != 0)
        return -1;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

bool SmallFileSystem::fill(qint64 bytes_left)
{
    const QByteArray filler = QFile::encodeName(_dir.path() + QStringLiteral("/.filler"));
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    bool ok = true;
    // free_bytes is measured again on every pass: with 10000 bytes free and bytes_left 0, the
    // writes are 4096, 4096 and 1808 bytes. A short or failed write ends the loop.
    while (ok && free_bytes() > bytes_left) {
        const qint64 want = std::min<qint64>(block.size(), free_bytes() - bytes_left);
        ok = ::write(fd, block.constData(), std::size_t(want)) == want;
    }
    ::close(fd);
    // Success is judged on the space left afterwards, with one block of slack above bytes_left.
    return free_bytes() <= bytes_left + 4096;
}

void SmallFileSystem::release()
{
    ::unlink(QFile::encodeName(_dir.path() + QStringLiteral("/.filler")).constData());
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // On failure these macros return from writeAll only; the failure is recorded against the
    // running test.
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(bytes), bytes.size());
}

QString sourceDir()
{
    return QStringLiteral(KESTROVA_SOURCE_DIR);
}

} // namespace kestrova::test
