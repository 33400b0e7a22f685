#pragma once

#include <QByteArray>
#include <QString>

namespace kestrova {

// Whole-file writes that never leave a half-written file behind: the content
// goes to a fresh temporary file in the same directory, is flushed to disk and
// only then takes the target's name. On any failure the temporary file is
// removed, the target is left as it was and std::runtime_error is thrown.
//
// (QSaveFile is not enough here: it reports success when the final flush is
// cut short by a full disk.)

// Replaces `path`. A new file gets the usual mode (0666 less the umask); an
// existing file keeps its mode.
void write_file_atomically(const QString& path, const QByteArray& content);

// Replaces `path` with a file readable and writable by the owner only (0600).
// The file never exists with wider permissions, not even for a moment.
void write_private_file_atomically(const QString& path, const QByteArray& content);

// Creates `path` (mode 0600) holding `content` unless it exists already; never
// replaces an existing file, so two racing creators agree on one content.
// Returns false when the file was already there.
bool create_private_file(const QString& path, const QByteArray& content);

} // namespace kestrova
