#include "watch/still_being_written.h"

#include "photo/photo_content.h"
#include "platform/files.h"

#include <QDateTime>

namespace kestrova {

bool still_being_written(const QString& path, double quiet_seconds, const OpenWriters& writers,
                         double incomplete_limit_seconds)
{
    const auto stamp = stat_path(path);
    if (!stamp)
        return false;
    // Left alone this long, it goes as it is, as the watcher would send it:
    // its content is not read (a card copied in long ago costs no reading).
    const qint64 age_ns = QDateTime::currentMSecsSinceEpoch() * 1000000 - stamp->mtime_ns;
    if (age_ns >= qint64(incomplete_limit_seconds * 1e9))
        return false;
    if (writers.holds(FileIdentity{stamp->device, stamp->inode}))
        return true;
    switch (photo_content(path)) {
    case PhotoContent::Complete:
        return false;
    case PhotoContent::Truncated:
        return true;
    case PhotoContent::Unknown:
        break;
    }
    return double(age_ns) < quiet_seconds * 1e9;
}

} // namespace kestrova
