#pragma once

#include <QString>

namespace kestrova {

// Whether a photo on disk can be read for sending, as the worker checks at
// each step: a file that is gone or cannot be read fails on its own and is not
// tried again while it stays so.
enum class LocalFile {
    Readable,
    Missing,
    NotRegular, // a folder, a pipe, a device: nothing to send, and reading could wait for ever
    NotReadable,
};

LocalFile check_local_file(const QString& path);

} // namespace kestrova
