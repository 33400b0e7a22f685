/*
 * Inspects photo files on disk without decoding pixels. photo_content walks JPEG markers or PNG
 * chunks to tell a complete file from a cut-off or unrecognised one, and photo_capture_time_ms
 * reads the capture time from a JPEG's Exif block. Both open only paths that stat_path reports as
 * regular files, and both read through ByteReader, which buffers sequential reads and turns long
 * skips into seeks. JPEG walking is layered: next_marker and skip_scan_data read markers,
 * walk_jpeg_image follows one image to its EOI, and jpeg_content repeats that for images appended
 * after the first. The Tiff class here is read-only and bounds-checks every read.
 */
#include "photo/photo_content.h"

#include "platform/files.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>

#include <cstring>

namespace kestrova {

namespace {

constexpr int BUFFER_SIZE = 256 * 1024;
// Reading the capture time needs only the first segments.
constexpr int HEAD_BUFFER_SIZE = 16 * 1024;
// The EXIF block sits in the first segments; a segment holds at most 64 KiB.
constexpr int MAX_SEGMENTS_BEFORE_EXIF = 16;

// Reads a file front to back through one buffer; a skip past the buffer seeks.
class ByteReader
{
public:
    explicit ByteReader(QFile& file, int buffer_size = BUFFER_SIZE)
        : _file(file)
        , _buffer(buffer_size, Qt::Uninitialized)
    {}

    // Each returns false when the file ends first (or cannot be read).
    bool get(uchar& byte)
    {
        // The buffer is refilled only once it is used up; a read that yields no bytes ends all
        // further reads.
        if (_at == _length && !_fill())
            return false;
        byte = uchar(_buffer[_at++]);
        return true;
    }

    bool get16(quint16& value)
    {
        uchar high = 0, low = 0;
        if (!get(high) || !get(low))
            return false;
        // The value is big-endian, as JPEG lengths and PNG fields are stored: bytes 0x01 0x02 give
        // 0x0102.
        value = quint16(high << 8 | low);
        return true;
    }

    bool get32(quint32& value)
    {
        quint16 high = 0, low = 0;
        if (!get16(high) || !get16(low))
            return false;
        value = quint32(high) << 16 | low;
        return true;
    }

    bool read(QByteArray& out, int count)
    {
        out.resize(count);
        // The copy may span several buffer loads. On failure, out has already been resized, so
        // callers must check the result rather than the size.
        for (int done = 0; done < count;) {
            if (_at == _length && !_fill())
                return false;
            const int part = std::min(count - done, _length - _at);
            std::memcpy(out.data() + done, _buffer.constData() + _at, size_t(part));
            _at += part;
            done += part;
        }
        return true;
    }

    bool skip(qint64 count)
    {
        // Within the buffer, only the position moves. Otherwise the file position, which sits just
        // past the buffered bytes, advances by what the buffer does not cover: a skip of 1000 with
        // 200 buffered seeks 800 past pos(). A target beyond the file size counts as truncation,
        // and the buffer is emptied either way.
        const qint64 buffered = _length - _at;
        if (count <= buffered) {
            _at += int(count);
            return true;
        }
        const qint64 target = _file.pos() + (count - buffered);
        _at = _length = 0;
        return target <= _file.size() && _file.seek(target);
    }

    // Moves just past the next 0xFF byte.
    bool skip_past_ff()
    {
        for (;;) {
            if (_at == _length && !_fill())
                return false;
            const char* start = _buffer.constData() + _at;
            // memchr scans only the unread part of the buffer; when no 0xFF is found, the whole
            // buffer is consumed and the next load is scanned.
            const void* found = std::memchr(start, 0xFF, size_t(_length - _at));
            if (found) {
                _at += int(static_cast<const char*>(found) - start) + 1;
                return true;
            }
            _at = _length;
        }
    }

private:
    bool _fill()
    {
        const qint64 n = _file.read(_buffer.data(), _buffer.size());
        if (n <= 0)
            return false;
        _at = 0;
        _length = int(n);
        return true;
    }

    QFile& _file;
    QByteArray _buffer;
    int _at = 0;
    int _length = 0;
};

// Complete means the structure ended properly, Truncated means the file ran out first, and
// Malformed means the bytes cannot be this format.
enum class Walk { Complete, Truncated, Malformed };

bool is_restart(uchar marker)
{
    return marker >= 0xD0 && marker <= 0xD7;
}

// The next marker: 0xFF, any fill bytes (more 0xFF), then its code.
Walk next_marker(ByteReader& in, uchar& marker)
{
    uchar byte = 0;
    if (!in.get(byte))
        return Walk::Truncated;
    if (byte != 0xFF)
        return Walk::Malformed;
    // Repeated 0xFF bytes are fill, and the first non-0xFF byte is taken as the marker code.
    do {
        if (!in.get(marker))
            return Walk::Truncated;
    } while (marker == 0xFF);
    return Walk::Complete;
}

// Entropy-coded data after a scan header: inside it, 0xFF is followed by 0x00
// (a stuffed byte) or a restart marker; any other marker ends it.
Walk skip_scan_data(ByteReader& in, uchar& marker)
{
    for (;;) {
        if (!in.skip_past_ff())
            return Walk::Truncated;
        do {
            if (!in.get(marker))
                return Walk::Truncated;
        } while (marker == 0xFF);
        // 0x00 after 0xFF is a stuffed data byte and D0 to D7 are restarts, so both keep the scan
        // going. FF 00 continues, while FF D9 returns with marker 0xD9 for the caller.
        if (marker != 0x00 && !is_restart(marker))
            return Walk::Complete;
    }
}

// One image, from just after its SOI to its EOI.
Walk walk_jpeg_image(ByteReader& in)
{
    // scanned records that at least one SOS was seen, so an EOI with no scan before it is
    // Malformed.
    bool scanned = false;
    bool after_scan = false; // the marker that ended a scan is already read
    uchar marker = 0;
    for (;;) {
        if (!after_scan) {
            const Walk read = next_marker(in, marker);
            if (read != Walk::Complete)
                return read;
        }
        after_scan = false;
        if (marker == 0xD9) // EOI
            return scanned ? Walk::Complete : Walk::Malformed;
        // A zero code or a second SOI inside one image cannot be a valid marker here.
        if (marker == 0x00 || marker == 0xD8)
            return Walk::Malformed;
        if (marker == 0x01 || is_restart(marker)) // no length follows
            continue;
        quint16 length = 0;
        if (!in.get16(length))
            return Walk::Truncated;
        if (length < 2)
            return Walk::Malformed;
        // The length counts its own two bytes. An SOS header is skipped like any other segment
        // before its entropy-coded data.
        if (!in.skip(length - 2))
            return Walk::Truncated;
        if (marker == 0xDA) { // SOS
            scanned = true;
            const Walk data = skip_scan_data(in, marker);
            if (data != Walk::Complete)
                return data;
            // skip_scan_data has already consumed the marker after the scan, so the next turn must
            // use it instead of reading a new one.
            after_scan = true;
        }
    }
}

PhotoContent jpeg_content(ByteReader& in)
{
    for (;;) {
        switch (walk_jpeg_image(in)) {
        case Walk::Truncated:
            return PhotoContent::Truncated;
        case Walk::Malformed:
            return PhotoContent::Unknown;
        case Walk::Complete:
            break;
        }
        // Cameras append further images (previews) right after the first.
        uchar first = 0, second = 0;
        // After an EOI, the end of the file or any byte other than 0xFF counts as complete, so
        // trailing bytes are tolerated. 0xFF followed by the end of the file is Truncated, and FF
        // D8 starts another image that must also walk cleanly.
        if (!in.get(first) || first != 0xFF)
            return PhotoContent::Complete;
        if (!in.get(second))
            return PhotoContent::Truncated;
        if (second != 0xD8)
            return PhotoContent::Complete;
    }
}

constexpr quint32 chunk_type(const char (&name)[5])
{
    // Packs four characters big-endian, matching how get32 reads a chunk type from the file.
    return quint32(uchar(name[0])) << 24 | quint32(uchar(name[1])) << 16 | quint32(uchar(name[2])) << 8 |
           quint32(uchar(name[3]));
}

bool is_chunk_type(quint32 type)
{
    // Every one of the four bytes must be an ASCII letter.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char(type >> shift);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

PhotoContent png_content(ByteReader& in)
{
    for (bool first = true;; first = false) {
        quint32 length = 0, type = 0;
        if (!in.get32(length) || !in.get32(type))
            return PhotoContent::Truncated;
        // Lengths above 2^31-1 mean the file is not PNG, and the first chunk must be IHDR with its
        // 13-byte body.
        if (length > 0x7FFFFFFFu || !is_chunk_type(type))
            return PhotoContent::Unknown;
        if (first && (type != chunk_type("IHDR") || length != 13))
            return PhotoContent::Unknown;
        // The 4-byte CRC is added in 64 bits, so lengths near 2^31 cannot overflow.
        if (!in.skip(qint64(length) + 4)) // the data and its CRC
            return PhotoContent::Truncated;
        // IEND ends the walk, and any bytes after it are not read.
        if (type == chunk_type("IEND"))
            return PhotoContent::Complete;
    }
}

const char PNG_SIGNATURE[] = "\x89PNG\r\n\x1a\n";

// ---------------------------------------------------------------------------------

// The TIFF structure inside an EXIF block, read with bounds checked everywhere.
class Tiff
{
public:
    explicit Tiff(QByteArray data)
        : _data(std::move(data))
    {
        // _little depends on the first two bytes alone. _valid also needs the matching four-byte
        // header, and first_ifd fails without it, which blocks every lookup.
        _little = _data.startsWith("II");
        _valid = (_little && _data.startsWith(QByteArray("II*\0", 4))) ||
                 (!_little && _data.startsWith(QByteArray("MM\0*", 4)));
    }

    std::optional<quint32> first_ifd() const
    {
        quint32 offset = 0;
        if (!_valid || !_u32(4, offset))
            return std::nullopt;
        return offset;
    }

    // The text of an ASCII entry of the directory at `ifd`.
    std::optional<QByteArray> text(quint32 ifd, quint16 tag) const
    {
        const auto entry = _find(ifd, tag);
        quint16 type = 0;
        quint32 count = 0;
        if (!entry || !_u16(*entry + 2, type) || type != 2 || !_u32(*entry + 4, count) || count == 0)
            return std::nullopt;
        // Values of up to four bytes sit inline at entry+8; longer ones are stored elsewhere, with
        // their offset at entry+8. For example, count 20 reads that offset and takes 20 bytes
        // there, cut at the first NUL.
        quint32 at = *entry + 8;
        if (count > 4 && !_u32(*entry + 8, at))
            return std::nullopt;
        if (qint64(at) + count > _data.size())
            return std::nullopt;
        QByteArray value = _data.mid(int(at), int(count));
        const int end = value.indexOf('\0');
        return end < 0 ? value : value.left(end);
    }

    // The offset held by a LONG (or IFD) entry, as a directory pointer is kept.
    std::optional<quint32> pointer(quint32 ifd, quint16 tag) const
    {
        const auto entry = _find(ifd, tag);
        quint16 type = 0;
        quint32 value = 0;
        // The count is not checked; only the first value at entry+8 is used.
        if (!entry || !_u16(*entry + 2, type) || (type != 4 && type != 13) || !_u32(*entry + 8, value))
            return std::nullopt;
        return value;
    }

private:
    // Every entry read goes through _u16's bounds check, so a count larger than the data ends the
    // search with nullopt instead of reading past the end.
    std::optional<quint32> _find(quint32 ifd, quint16 tag) const
    {
        quint16 count = 0;
        if (!_u16(ifd, count))
            return std::nullopt;
        for (quint32 i = 0; i < count; ++i) {
            const quint32 entry = ifd + 2 + 12 * i;
            quint16 entry_tag = 0;
            if (!_u16(entry, entry_tag))
                return std::nullopt;
            if (entry_tag == tag)
                return entry;
        }
        return std::nullopt;
    }

    bool _u16(quint32 at, quint16& value) const
    {
        if (qint64(at) + 2 > _data.size())
            return false;
        const auto* p = reinterpret_cast<const uchar*>(_data.constData()) + at;
        // For example, bytes 0x12 0x34 read as 0x3412 little-endian and 0x1234 big-endian.
        value = _little ? quint16(p[0] | p[1] << 8) : quint16(p[0] << 8 | p[1]);
        return true;
    }

    bool _u32(quint32 at, quint32& value) const
    {
        quint16 a = 0, b = 0;
        if (!_u16(at, a) || !_u16(at + 2, b))
            return false;
        value = _little ? (quint32(b) << 16 | a) : (quint32(a) << 16 | b);
        return true;
    }

    QByteArray _data;
    bool _little = false;
    bool _valid = false;
};

constexpr quint16 TAG_DATE_TIME = 0x0132;
constexpr quint16 TAG_EXIF_IFD = 0x8769;
constexpr quint16 TAG_DATE_TIME_ORIGINAL = 0x9003;
constexpr quint16 TAG_OFFSET_TIME_ORIGINAL = 0x9011;
constexpr quint16 TAG_SUB_SEC_TIME_ORIGINAL = 0x9291;

// "YYYY:MM:DD HH:MM:SS", with "123" sub-seconds and a "+07:00" offset when given.
std::optional<qint64> exif_time_ms(const QByteArray& text, const QByteArray& sub_seconds, const QByteArray& offset)
{
    // Only the first 19 characters are parsed, so trailing text is ignored and an unparsable date
    // gives nullopt. Without a usable offset, the time stays in local time.
    QDateTime when = QDateTime::fromString(QString::fromLatin1(text.left(19)), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    if (!when.isValid())
        return std::nullopt;
    const QByteArray zone = offset.trimmed();
    // The offset must be exactly a sign, two digits, a colon and two digits, or it is ignored. For
    // example, "+07:00" sets 25200 seconds east of UTC.
    if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        bool hours_ok = false, minutes_ok = false;
        const int hours = zone.mid(1, 2).toInt(&hours_ok);
        const int minutes = zone.mid(4, 2).toInt(&minutes_ok);
        if (hours_ok && minutes_ok)
            when.setOffsetFromUtc((zone[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60));
    }
    qint64 ms = when.toMSecsSinceEpoch();
    // Sub-seconds are a decimal fraction, so padding on the right to three digits turns "5" into
    // 500 ms and "12" into 120 ms. Digits past the third are dropped, and a negative value is not
    // added.
    QByteArray digits = sub_seconds.trimmed().left(3);
    bool fraction_ok = false;
    const int fraction = digits.leftJustified(3, '0').toInt(&fraction_ok);
    if (!digits.isEmpty() && fraction_ok && fraction >= 0)
        ms += fraction;
    return ms;
}

std::optional<qint64> capture_time_of(const Tiff& tiff)
{
    const auto ifd0 = tiff.first_ifd();
    if (!ifd0)
        return std::nullopt;
    // DateTimeOriginal in the Exif directory is preferred, along with its sub-seconds and offset.
    // When it is absent or unparsable, the first directory's DateTime is used without either.
    if (const auto exif = tiff.pointer(*ifd0, TAG_EXIF_IFD)) {
        if (const auto original = tiff.text(*exif, TAG_DATE_TIME_ORIGINAL)) {
            if (const auto ms = exif_time_ms(*original, tiff.text(*exif, TAG_SUB_SEC_TIME_ORIGINAL).value_or(""),
                                             tiff.text(*exif, TAG_OFFSET_TIME_ORIGINAL).value_or("")))
                return ms;
        }
    }
    if (const auto changed = tiff.text(*ifd0, TAG_DATE_TIME))
        return exif_time_ms(*changed, QByteArray(), QByteArray());
    return std::nullopt;
}

} // namespace

PhotoContent photo_content(const QString& path)
{
    // Only a regular file is opened: a pipe named like a photo would hold the
    // reader until a writer came.
    const auto stamp = stat_path(path);
    if (!stamp || !stamp->regular)
        return PhotoContent::Unknown;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return PhotoContent::Unknown;
    ByteReader in(file);
    QByteArray head;
    // The first two bytes choose the format, and a PNG must also match the remaining six signature
    // bytes before its chunks are walked.
    if (!in.read(head, 2))
        return PhotoContent::Unknown;
    if (head == QByteArray("\xFF\xD8", 2))
        return jpeg_content(in);
    QByteArray rest;
    if (head == QByteArray(PNG_SIGNATURE, 2) && in.read(rest, 6) && rest == QByteArray(PNG_SIGNATURE + 2, 6))
        return png_content(in);
    return PhotoContent::Unknown;
}

std::optional<qint64> photo_capture_time_ms(const QString& path)
{
    const auto stamp = stat_path(path);
    if (!stamp || !stamp->regular)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A smaller buffer is used because only the first segments are read.
    ByteReader in(file, HEAD_BUFFER_SIZE);
    uchar first = 0, second = 0;
    if (!in.get(first) || !in.get(second) || first != 0xFF || second != 0xD8)
        return std::nullopt;
    for (int segment = 0; segment < MAX_SEGMENTS_BEFORE_EXIF; ++segment) {
        uchar marker = 0;
        quint16 length = 0;
        // Reaching a scan or EOI before an Exif APP1 means there is none, so the search stops.
        if (next_marker(in, marker) != Walk::Complete || marker == 0xDA || marker == 0xD9 || !in.get16(length) ||
            length < 2)
            return std::nullopt;
        // Segments that are not APP1 are skipped, possibly by seeking. An APP1 without the Exif
        // identifier also uses up one of the sixteen turns.
        if (marker != 0xE1) { // APP1
            if (!in.skip(length - 2))
                return std::nullopt;
            continue;
        }
        QByteArray block;
        if (!in.read(block, length - 2))
            return std::nullopt;
        // block.mid(6) drops the six identifier bytes, so TIFF offsets count from the TIFF header.
        if (block.startsWith(QByteArray("Exif\0\0", 6)))
            return capture_time_of(Tiff(block.mid(6)));
    }
    return std::nullopt;
}

} // namespace kestrova
