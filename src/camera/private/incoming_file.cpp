/*
 * Keeps one arriving file under a part path until it can be named. create or continue_at opens the
 * part, and write appends to it, feeding each written byte to PhotoEndWatch so content() can tell
 * whether the file ends whole. finish flushes and closes the part, and place renames it without
 * replacing anything. An empty file name means no part is held; keep and a successful place clear
 * the name, and discard relies on it.
 */
#include "camera/private/incoming_file.h"

#include "platform/file_placement.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace kestrova::camera {

namespace {

// Names up to "-9999" are tried; beyond that, place fails.
constexpr int MAX_NUMBER = 9999;

// Whether two files hold the same bytes.
bool same_bytes(const QString& a_path, const QString& b_path)
{
    QFile a(a_path), b(b_path);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
        return false;
    constexpr qint64 BLOCK = 1 << 20;
    QByteArray a_block(int(BLOCK), Qt::Uninitialized), b_block(int(BLOCK), Qt::Uninitialized);
    for (;;) {
        const qint64 a_read = a.read(a_block.data(), BLOCK);
        const qint64 b_read = b.read(b_block.data(), BLOCK);
        if (a_read != b_read || a_read < 0)
            return false;
        if (a_read == 0)
            return true;
        if (std::memcmp(a_block.constData(), b_block.constData(), size_t(a_read)) != 0)
            return false;
    }
}

} // namespace

// The number goes before the last dot, but only when that dot is not the first character:
// "a.tar.gz" gives "a.tar-2.gz", and ".hidden" gives ".hidden-2".
QString numbered_name(const QString& name, int n)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QLatin1Char('-') + QString::number(n);
    if (dot > 0)
        return name.left(dot) + suffix + name.mid(dot);
    return name + suffix;
}

// Any earlier part is removed first. NewOnly fails when a file already has this path, so nothing
// there is overwritten.
QString IncomingFile::create(const QString& part_path)
{
    discard();
    _file.setFileName(part_path);
    // Unbuffered: a full disk shows at the write that meets it, not at a later flush.
    if (!_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return _file.errorString();
    _watch.reset();
    _size = 0;
    _disk_full = false;
    return QString();
}

// The part is cut to offset, and an offset past its end fails. It is then read back from the start
// in 1 MiB blocks (3 MiB takes three reads), which leaves the position at offset for the next
// write.
QString IncomingFile::continue_at(const QString& part_path, qint64 offset)
{
    _file.close();
    _file.setFileName(part_path);
    if (!_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return _file.errorString();
    if (offset > _file.size() || !_file.resize(offset) || !_file.seek(offset)) {
        const QString why = _file.errorString();
        _file.close();
        return why.isEmpty() ? QStringLiteral("offset beyond the part") : why;
    }
    _size = offset;
    _disk_full = false;
    // What is kept goes through the watch as if it had just arrived.
    _watch.reset();
    if (!_file.seek(0))
        return _file.errorString();
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 left = offset; left > 0;) {
        const qint64 n = _file.read(block.data(), std::min<qint64>(left, block.size()));
        if (n <= 0)
            return _file.errorString();
        _watch.feed(block.constData(), n);
        left -= n;
    }
    return QString();
}

// Each piece goes to the watch and into _size only after the disk has taken it. With 100 bytes, a
// first write of 60 and a failing second one, size() grows by 60. A ResourceError counts as a full
// disk.
IncomingFile::Written IncomingFile::write(const char* data, qint64 size)
{
    // A write the disk cuts short says nothing; the next one tells why.
    for (qint64 done = 0; done < size;) {
        const qint64 n = _file.write(data + done, size - done);
        if (n <= 0) {
            _error = _file.errorString();
            _disk_full = _file.error() == QFileDevice::ResourceError;
            return _disk_full ? Written::DiskFull : Written::Failed;
        }
        _watch.feed(data + done, n);
        done += n;
        _size += n;
    }
    return Written::Ok;
}

QString IncomingFile::finish()
{
    // On failure the part stays open and the reason is kept for error().
    QString why;
    const Flushed flushed = flush_file_to_disk(_file, &why);
    if (flushed != Flushed::Ok) {
        _disk_full = flushed == Flushed::DiskFull;
        _error = why;
        return why;
    }
    _file.close();
    return QString();
}

QString IncomingFile::keep()
{
    // Clearing the name keeps discard and the destructor from removing the part.
    const QString path = _file.fileName();
    _file.close();
    _file.setFileName(QString());
    return path;
}

void IncomingFile::discard()
{
    if (_file.fileName().isEmpty())
        return;
    _file.close();
    QFile::remove(_file.fileName());
    _file.setFileName(QString());
}

IncomingFile::Placed IncomingFile::place(const QString& folder, const QString& name)
{
    Placed placed;
    const QString part = _file.fileName();
    // n = 1 tries the name as given: with IMG.JPG holding other bytes and IMG-2.JPG free, the file
    // becomes IMG-2.JPG. A placed part's name is cleared so discard leaves it alone. The same
    // bytes under a taken name remove the part, and a failure stops the search with the part still
    // held.
    for (int n = 1; n <= MAX_NUMBER; ++n) {
        const QString target = folder + QLatin1Char('/') + (n == 1 ? name : numbered_name(name, n));
        QString why;
        switch (place_without_replacing(part, target, &why)) {
        case Placement::Placed:
            _file.setFileName(QString());
            placed.ok = true;
            placed.path = target;
            return placed;
        case Placement::NameTaken:
            if (same_bytes(part, target)) {
                discard();
                placed.ok = true;
                placed.already_there = true;
                placed.path = target;
                return placed;
            }
            continue;
        case Placement::Failed:
            placed.error = why;
            return placed;
        }
    }
    placed.error = QStringLiteral("no free name for ") + name;
    return placed;
}

} // namespace kestrova::camera
