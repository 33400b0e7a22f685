/*
 * Builds the OpenWriters snapshot by walking /proc. Each numeric entry is a process and each
 * numeric entry of its fd folder a descriptor. A descriptor whose link leads to a regular file,
 * and whose fdinfo flags show write access, adds that file's device and inode to the set.
 * Processes and descriptors that cannot be opened or read are passed over. holds then matches a
 * path's stat identity against the set.
 */
#include "platform/open_files.h"

#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kestrova {

namespace {

bool all_digits(const char* name)
{
    // An empty name is not a number.
    if (!*name)
        return false;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9')
            return false;
    }
    return true;
}

// The access mode of one descriptor, from the octal "flags:" line of its fdinfo.
bool opened_for_writing(int fdinfo_dir, const char* fd_name)
{
    const int info = ::openat(fdinfo_dir, fd_name, O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return false;
    char text[512];
    // One read of up to 511 bytes leaves room for the terminating zero; a flags line beyond it is
    // not seen.
    const ssize_t got = ::read(info, text, sizeof text - 1);
    ::close(info);
    if (got <= 0)
        return false;
    text[got] = '\0';
    const char* flags = std::strstr(text, "flags:");
    if (!flags)
        return false;
    // strtoul skips the spaces after "flags:" and reads octal; for instance 0100001 masked with
    // O_ACCMODE (3) gives 1, O_WRONLY.
    const unsigned long mode = std::strtoul(flags + 6, nullptr, 8) & O_ACCMODE;
    return mode == O_WRONLY || mode == O_RDWR;
}

// Each descriptor costs one stat of its link (the file behind it); only those
// that lead to a regular file have their fdinfo read.
template <typename Found> void look_into_process(int proc_dir, const char* pid, Found found)
{
    const int process = ::openat(proc_dir, pid, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (process < 0)
        return;
    const int fd_dir = ::openat(process, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // fdinfo is opened only when fd was; without both the process is skipped.
    const int fdinfo_dir = fd_dir < 0 ? -1 : ::openat(process, "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(process);
    if (fdinfo_dir < 0) {
        if (fd_dir >= 0)
            ::close(fd_dir);
        return;
    }
    DIR* fds = ::fdopendir(fd_dir);
    if (!fds) {
        ::close(fd_dir);
        ::close(fdinfo_dir);
        return;
    }
    while (const dirent* entry = ::readdir(fds)) {
        if (!all_digits(entry->d_name))
            continue;
        struct stat st;
        // fstatat follows the fd link, so st describes the file behind it; sockets, pipes and
        // unreachable targets fail here.
        if (::fstatat(::dirfd(fds), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (opened_for_writing(fdinfo_dir, entry->d_name))
            found(FileIdentity{quint64(st.st_dev), quint64(st.st_ino)});
    }
    ::closedir(fds);
    ::close(fdinfo_dir);
}

} // namespace

OpenWriters OpenWriters::take()
{
    OpenWriters writers;
    const int proc_fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_fd < 0)
        return writers;
    DIR* proc = ::fdopendir(proc_fd);
    if (!proc) {
        ::close(proc_fd);
        return writers;
    }
    while (const dirent* entry = ::readdir(proc)) {
        if (all_digits(entry->d_name))
            look_into_process(::dirfd(proc), entry->d_name,
                              [&writers](const FileIdentity& file) { writers._files.insert(file); });
    }
    ::closedir(proc);
    return writers;
}

bool OpenWriters::holds(const QString& path) const
{
    // With an empty set no path can match, so the stat is skipped.
    if (_files.empty())
        return false;
    const auto stamp = stat_path(path);
    return stamp && holds(FileIdentity{stamp->device, stamp->inode});
}

bool open_for_writing(const QString& path)
{
    return OpenWriters::take().holds(path);
}

} // namespace kestrova
