#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kestrova {

namespace {

[[noreturn]] void fail(const QString& path, const char* what, int err)
{
    throw std::runtime_error(std::string("cannot write ") + QDir::toNativeSeparators(path).toStdString() + ": " + what +
                             ": " + std::strerror(err));
}

// A temporary file beside the target, so the final rename stays on one file system.
class TempFile
{
public:
    TempFile(const QString& target, mode_t mode)
        : _target(target)
    {
        const QFileInfo info(target);
        const QByteArray dir = QFile::encodeName(info.absolutePath());
        const QByteArray name = QFile::encodeName(info.fileName());
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray suffix = QByteArray::number(QRandomGenerator::system()->generate64(), 36);
            _path = dir + "/." + name + ".tmp-" + suffix;
            // The mode is fixed at creation: nobody else can ever open a private file.
            _fd = ::open(_path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (_fd >= 0 || errno != EEXIST)
                break;
        }
        if (_fd < 0)
            fail(target, "cannot create a temporary file", errno);
    }

    ~TempFile()
    {
        if (_fd >= 0)
            ::close(_fd);
        if (!_path.isEmpty())
            ::unlink(_path.constData());
    }

    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void set_mode(mode_t mode)
    {
        if (::fchmod(_fd, mode) != 0)
            fail(_target, "cannot set permissions", errno);
    }

    // Writes everything, flushes it to the disk and closes the file; a write
    // cut short (disk full, size limit) is a failure, never a shorter file.
    void write_and_close(const QByteArray& content)
    {
        const char* p = content.constData();
        qint64 left = content.size();
        while (left > 0) {
            const ssize_t n = ::write(_fd, p, std::size_t(left));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                fail(_target, "write failed", errno);
            }
            p += n;
            left -= n;
        }
        if (::fsync(_fd) != 0)
            fail(_target, "flush failed", errno);
        const int fd = _fd;
        _fd = -1;
        if (::close(fd) != 0)
            fail(_target, "close failed", errno);
    }

    const QByteArray& path() const { return _path; }

    // The temporary name is gone (renamed or linked and removed).
    void release() { _path.clear(); }

private:
    QString _target;
    QByteArray _path;
    int _fd = -1;
};

void sync_directory(const QString& file)
{
    const int dfd =
        ::open(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

void replace(TempFile& tmp, const QString& path)
{
    if (::rename(tmp.path().constData(), QFile::encodeName(path).constData()) != 0)
        fail(path, "cannot replace the file", errno);
    tmp.release();
    sync_directory(path);
}

} // namespace

void write_file_atomically(const QString& path, const QByteArray& content)
{
    TempFile tmp(path, 0666);
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode))
        tmp.set_mode(st.st_mode & 07777);
    tmp.write_and_close(content);
    replace(tmp, path);
}

void write_private_file_atomically(const QString& path, const QByteArray& content)
{
    TempFile tmp(path, 0600);
    tmp.set_mode(0600); // a umask may have taken the owner's bits too
    tmp.write_and_close(content);
    replace(tmp, path);
}

bool create_private_file(const QString& path, const QByteArray& content)
{
    TempFile tmp(path, 0600);
    tmp.set_mode(0600);
    tmp.write_and_close(content);
    // link() never replaces: whoever links first wins, everyone else reads that file.
    if (::link(tmp.path().constData(), QFile::encodeName(path).constData()) != 0) {
        if (errno == EEXIST)
            return false;
        fail(path, "cannot create the file", errno);
    }
    sync_directory(path);
    return true;
}

} // namespace kestrova
