#pragma once

#include <QByteArray>
#include <QString>

namespace kestrova::camera {

// What LIST (lines in the form of "ls -l", which cameras and clients parse) or
// NLST (names only) sends for `path`: a folder's entries, or the one file.
// Hidden names are left out: the receiver's own part files live there.
QByteArray listing(const QString& path, bool names_only);

} // namespace kestrova::camera
