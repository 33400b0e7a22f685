/*
 * Wraps POSIX calls behind files.h. Stat results become a FileStamp, and names pass through
 * QFile::encodeName and decodeName. Failures come back as strerror text, an empty optional or a
 * thrown std::system_error. A photo is read through a descriptor that is opened and checked here,
 * then handed to the QFile.
 */
#include "platform/files.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace kestrova {

std::optional<FileStamp> stat_path(const QString& path, std::string* why)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (why)
            *why = std::strerror(errno);
        return std::nullopt;
    }
    FileStamp stamp;
    stamp.regular = S_ISREG(st.st_mode);
    stamp.directory = S_ISDIR(st.st_mode);
    stamp.size = qint64(st.st_size);
    // Whole seconds times 10^9 plus the nanosecond part: 2 s and 500 ns give 2000000500.
    stamp.mtime_ns = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.device = quint64(st.st_dev);
    stamp.inode = quint64(st.st_ino);
    return stamp;
}

QString open_regular_for_reading(QFile& file, const QString& path)
{
    // Without O_NONBLOCK, opening a pipe would wait for a writer.
    const QByteArray native = QFile::encodeName(path);
    // O_NOATIME is allowed only on files the account owns. Elsewhere open fails with EPERM and is
    // tried again without it, so the access time may move.
    int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct stat st;
    // The type is checked on the open descriptor, so the file read is the one checked even if its
    // name changes afterwards.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return QStringLiteral("not a regular file");
    }
    // AutoCloseHandle gives the descriptor to the QFile, which closes it; only when this open
    // fails is it closed here.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    return QString();
}

QString copy_file_with_attributes(const QString& source, const QString& target)
{
    const QByteArray source_name = QFile::encodeName(source);
    const QByteArray target_name = QFile::encodeName(target);
    // The times are taken before the copy reads the file and moves its access time.
    struct stat st;
    if (::stat(source_name.constData(), &st) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    QFile in(source);
    if (!in.copy(target))
        return in.errorString();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type. A
    // copy whose mode or times cannot be set is removed, so the target either carries them or is
    // gone.
    if (::chmod(target_name.constData(), st.st_mode & 07777) != 0 ||
        ::utimensat(AT_FDCWD, target_name.constData(), times, 0) != 0) {
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(target);
        return error;
    }
    return QString();
}

void list_folder_entries(const QString& folder, const std::function<void(const QString& name, EntryKind kind)>& entry)
{
    const QByteArray native = QFile::encodeName(folder);
    DIR* dir = ::opendir(native.constData());
    if (!dir)
        throw std::system_error(errno, std::generic_category(),
                                QStringLiteral("cannot list folder '%1'").arg(folder).toStdString());
    // A read error ends the loop; the folder is closed before the exception is thrown.
    int read_error = 0;
    for (;;) {
        errno = 0; // readdir reports an error only through errno
        const dirent* found = ::readdir(dir);
        if (!found) {
            read_error = errno;
            break;
        }
        if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0)
            continue;
        bool regular = found->d_type == DT_REG;
        bool directory = found->d_type == DT_DIR;
        bool link = found->d_type == DT_LNK;
        struct stat st;
        // d_type is trusted where the file system fills it in; only DT_UNKNOWN costs an fstatat,
        // which does not follow links.
        if (found->d_type == DT_UNKNOWN && ::fstatat(::dirfd(dir), found->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            regular = S_ISREG(st.st_mode);
            directory = S_ISDIR(st.st_mode);
            link = S_ISLNK(st.st_mode);
        }
        // A link counts as what it points at when that is a regular file; a
        // broken link, or one to a folder, is neither.
        if (link)
            regular = ::fstatat(::dirfd(dir), found->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        entry(QFile::decodeName(found->d_name), regular     ? EntryKind::File
                                                : directory ? EntryKind::Folder
                                                            : EntryKind::Other);
    }
    ::closedir(dir);
    if (read_error != 0)
        throw std::system_error(read_error, std::generic_category(),
                                QStringLiteral("cannot list folder '%1'").arg(folder).toStdString());
}

QString account_home_folder()
{
    passwd pw;
    passwd* found = nullptr;
    char buf[4096];
    // found stays null when no record exists for the uid, and the call fails when the record does
    // not fit the buffer; both give an empty text.
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
        return QFile::decodeName(found->pw_dir);
    return QString();
}

QString account_key()
{
    return QString::number(::getuid());
}

} // namespace kestrova
