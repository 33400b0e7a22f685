#pragma once

#include "photo/photo_end_watch.h"

#include <QFile>
#include <QString>

namespace kestrova::camera {

// One file on its way in: written under a hidden part name and given its own
// name only when it is whole and on the disk. Dropping it removes the part.
class IncomingFile
{
public:
    IncomingFile() = default;
    ~IncomingFile() { discard(); }
    IncomingFile(const IncomingFile&) = delete;
    IncomingFile& operator=(const IncomingFile&) = delete;

    // Creates the part file anew. Returns an empty text, else the reason.
    QString create(const QString& part_path);
    // Opens an existing part file to go on from `offset` (what lies beyond it
    // is dropped). Returns an empty text, else the reason.
    QString continue_at(const QString& part_path, qint64 offset);

    enum class Written { Ok, DiskFull, Failed };
    Written write(const char* data, qint64 size);
    // The reason of the last failure.
    QString error() const { return _error; }

    bool is_open() const { return _file.isOpen(); }
    QString part_path() const { return _file.fileName(); }
    qint64 size() const { return _size; }
    // Whether what was written is a whole JPEG or PNG (see photo_content()),
    // learnt on the way in.
    PhotoContent content() const { return _watch.result(); }

    // Flushes everything to the disk and closes the part. Returns an empty
    // text, else the reason (a full disk says so: see disk_full()).
    QString finish();
    bool disk_full() const { return _disk_full; }

    // Closes and lets go of the part without removing it (kept for a resumed
    // transfer); returns its path.
    QString keep();
    // Closes and removes the part.
    void discard();

    struct Placed
    {
        bool ok = false;
        QString path;               // where the file is now
        bool already_there = false; // the same bytes were there under that name: nothing new
        QString error;
    };
    // Gives the finished part `name` in `folder`, or, when a file has that name
    // already, the first free "name-2.ext", "name-3.ext" ...; never replaces a
    // file. A name taken by the very same bytes (a camera sending a photo again)
    // keeps the file that is there and drops the part.
    Placed place(const QString& folder, const QString& name);

private:
    QFile _file;
    PhotoEndWatch _watch;
    qint64 _size = 0;
    QString _error;
    bool _disk_full = false;
};

// "IMG_0001.JPG" → "IMG_0001-2.JPG" for n = 2; "README" → "README-2".
QString numbered_name(const QString& name, int n);

} // namespace kestrova::camera
