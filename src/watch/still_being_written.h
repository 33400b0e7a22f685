#pragma once

#include "platform/open_files.h"

#include <QString>

namespace kestrova {

// For a caller that looks at a file once (Upload Now, the start of a watch, a
// resume) instead of watching it: true while the file may still be coming in,
// so it must wait for the folder watcher's rule instead of going now. That is
// when a process holds it open for writing, or its content is a JPEG or PNG cut
// short, or its content cannot be checked (not a JPEG or PNG) and it was
// written less than `quiet_seconds` ago (or has a modification time ahead of
// the clock). A whole photo that no process writes to goes at once, however
// new; a file that cannot be examined is not being written. A file unchanged
// for `incomplete_limit_seconds` is not either, whatever it holds: the watcher
// would send it as it is by then.
bool still_being_written(const QString& path, double quiet_seconds, const OpenWriters& writers,
                         double incomplete_limit_seconds = 60);

} // namespace kestrova
