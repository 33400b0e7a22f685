#pragma once

#include <QString>

class QFile;

// Giving a file that was written under a hidden name its own name, for
// writers that must never replace what is already there (two cameras may send
// the same name) and that promise the sender its file is kept once they say so.
namespace kestrova {

enum class Flushed { Ok, DiskFull, Failed };
// Flushes what was written to `file` (open) down to the disk; a file system
// that allocates late may only now find the disk full. `why` gets the
// system's reason of a failure.
Flushed flush_file_to_disk(QFile& file, QString* why);

enum class Placement {
    Placed,    // `to` now names the file; `from` is gone
    NameTaken, // something already has the name `to`; nothing changed
    Failed,    // nothing changed; `why` says what went wrong
};

// Renames `from` to `to` in one step that fails when `to` exists, so no two
// writers can both take one name and no file is ever replaced, then flushes
// the folder so the new name survives a crash. Both paths lie in one file system.
Placement place_without_replacing(const QString& from, const QString& to, QString* why);

} // namespace kestrova
