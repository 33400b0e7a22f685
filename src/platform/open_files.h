#pragma once

// Whether some process still holds a file open for writing. A quiet file is not
// a finished one: a camera over Wi-Fi or a slow card reader can keep a photo
// open and pause for many seconds halfway through it.
//
// Linux (here) walks /proc/<pid>/fd and reads the open mode from fdinfo.
// Windows would open the file itself with CreateFileW sharing reading only
// (FILE_SHARE_READ): a sharing violation means someone holds it for writing.
// macOS would list each process's open files through libproc (proc_listpids,
// proc_pidinfo with PROC_PIDLISTFDS, proc_pidfdinfo for each vnode), as lsof does.

#include <QString>

#include <unordered_set>

namespace kestrova {

// One file as the file system knows it, whatever name it has now.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;

    bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

struct FileIdentityHash
{
    std::size_t operator()(const FileIdentity& id) const noexcept
    {
        return std::hash<quint64>()(id.inode * 31u + id.device);
    }
};

// The regular files that processes hold open for writing at one moment: taken
// once, then asked about many paths. Only the processes this account may look
// into are seen, which include the photographer's own camera and copy programs;
// what cannot be read (a process that ends meanwhile, another account's) is
// passed over.
class OpenWriters
{
public:
    // Knows of no writer.
    OpenWriters() = default;

    // Looks at every open file of every process once.
    static OpenWriters take();

    bool holds(const FileIdentity& file) const { return _files.count(file) != 0; }
    // False for a path that cannot be looked at.
    bool holds(const QString& path) const;

    int size() const { return int(_files.size()); }

private:
    std::unordered_set<FileIdentity, FileIdentityHash> _files;
};

// For a single question: takes a whole snapshot, so ask OpenWriters for many.
bool open_for_writing(const QString& path);

} // namespace kestrova
