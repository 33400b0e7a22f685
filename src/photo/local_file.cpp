/*
 * Checks existence, then whether the path is a regular file, then readability, and returns the
 * first condition that fails.
 */
#include "photo/local_file.h"

#include <QFileInfo>

namespace kestrova {

LocalFile check_local_file(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return LocalFile::Missing;
    if (!info.isFile())
        return LocalFile::NotRegular;
    if (!info.isReadable())
        return LocalFile::NotReadable;
    return LocalFile::Readable;
}

} // namespace kestrova
