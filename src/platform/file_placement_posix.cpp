#include "platform/file_placement.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrova {

namespace {

QString reason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

void flush_folder_of(const QByteArray& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Whether the file system cannot do the no-replace rename itself (an old
// kernel, or a file system without the flag), so a slower way must serve.
bool unsupported(int err)
{
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EPERM;
}

} // namespace

Flushed flush_file_to_disk(QFile& file, QString* why)
{
    if (!file.flush()) {
        if (why)
            *why = file.errorString();
        return file.error() == QFileDevice::ResourceError ? Flushed::DiskFull : Flushed::Failed;
    }
    if (::fsync(file.handle()) != 0) {
        const int err = errno;
        if (why)
            *why = reason(err);
        return err == ENOSPC || err == EDQUOT ? Flushed::DiskFull : Flushed::Failed;
    }
    return Flushed::Ok;
}

Placement place_without_replacing(const QString& from_path, const QString& to_path, QString* why)
{
    const QByteArray from = QFile::encodeName(from_path);
    const QByteArray to = QFile::encodeName(to_path);
    int err = 0;
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        flush_folder_of(to);
        return Placement::Placed;
    }
    err = errno;
    if (unsupported(err)) {
        // A second name that cannot replace anything either, then the old name goes.
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            flush_folder_of(to);
            return Placement::Placed;
        }
        err = errno;
        if (unsupported(err)) {
            // No hard links either (FAT and exFAT cards): look, then rename. Only
            // another program writing the very same name in that instant could
            // lose its file, which the file system leaves no way to rule out.
            struct stat st;
            if (::lstat(to.constData(), &st) == 0)
                return Placement::NameTaken;
            if (::rename(from.constData(), to.constData()) == 0) {
                flush_folder_of(to);
                return Placement::Placed;
            }
            err = errno;
        }
    }
    if (err == EEXIST)
        return Placement::NameTaken;
    if (why)
        *why = reason(err);
    return Placement::Failed;
}

} // namespace kestrova
