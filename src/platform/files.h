#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>

class QFile;

namespace kestrova {

// What the file system says of one path (links followed).
struct FileStamp
{
    bool regular = false;
    bool directory = false;
    qint64 size = 0;
    qint64 mtime_ns = 0; // modification time, nanoseconds since the epoch
    quint64 device = 0;
    quint64 inode = 0; // 0 where the file system has no such number
};

// Empty when the path cannot be looked at; `why` then holds the system's reason.
std::optional<FileStamp> stat_path(const QString& path, std::string* why = nullptr);

// Opens a regular file for reading without waiting on a pipe or a device, and
// without moving its access time where the system allows it (the owner's
// files), so a copy made later still carries the photo's own times. Returns
// an empty text on success, else the reason.
QString open_regular_for_reading(QFile& file, const QString& path);

// `source` copied to `target` (which must not exist) with its permissions and
// its access and modification times. Returns the failure, or an empty text.
QString copy_file_with_attributes(const QString& source, const QString& target);

enum class EntryKind { File, Folder, Other };

// Calls `entry` for every name in `folder` but "." and "..", with what the name
// is (links to regular files count as files; a link to a folder is Other).
// Throws std::system_error when the folder cannot be listed.
void list_folder_entries(const QString& folder, const std::function<void(const QString& name, EntryKind kind)>& entry);

// The home folder of the account the program runs as, from the system's
// account records (used when $HOME is not set).
QString account_home_folder();

// A short text naming the account the program runs as, for names that must
// differ between users of one machine.
QString account_key();

} // namespace kestrova
