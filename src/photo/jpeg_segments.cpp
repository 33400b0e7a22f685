/*
 * Reads a JPEG's header as marker segments, chooses which APPn and COM segments a scaled copy
 * keeps, patches the Exif size tags, and splices the kept segments into an encoder's output.
 * walk_header is the shared parser. header_segments uses it to collect APPn and COM payloads, and
 * with_segments uses it to separate the encoder's JFIF header and tables from its own APPn and COM
 * segments. The Tiff class reads and writes an Exif payload in its declared byte order, with
 * offsets counted from just past the six-byte Exif identifier. segments_for_copy filters the
 * original list and hands each kept Exif copy to set_exif_dimensions before with_segments writes
 * the list out.
 */
#include "photo/jpeg_segments.h"

#include <algorithm>
#include <optional>

namespace kestrova {

namespace {

constexpr int APP0 = 0xE0;
constexpr int APP1 = 0xE1;
constexpr int APP2 = 0xE2;
constexpr int APP14 = 0xEE;

const char EXIF_ID[] = "Exif\0\0"; // six bytes with the two NULs
// The size is passed with the array everywhere, since any string-length count would stop at the
// first NUL.
constexpr int EXIF_ID_SIZE = 6;

constexpr quint16 TAG_IMAGE_WIDTH = 0x0100;
constexpr quint16 TAG_IMAGE_LENGTH = 0x0101;
constexpr quint16 TAG_EXIF_IFD = 0x8769;
constexpr quint16 TAG_PIXEL_X = 0xA002;
constexpr quint16 TAG_PIXEL_Y = 0xA003;
constexpr quint16 TYPE_SHORT = 3;
constexpr quint16 TYPE_LONG = 4;
// Entry layout used below: tag at +0, type at +2, count at +4, and the value or its offset at +8.
constexpr int ENTRY_SIZE = 12;

bool starts_with(const QByteArray& data, const char* prefix, int size)
{
    // Compares raw bytes, so embedded NULs in the prefix count like any other byte.
    return data.size() >= size && std::equal(prefix, prefix + size, data.constData());
}

// The TIFF structure inside an Exif payload, read and written in its own byte order.
class Tiff
{
public:
    explicit Tiff(QByteArray& app1)
        : _data(app1)
    {}

    bool open()
    {
        // The identifier and at least the 8-byte TIFF header must be present. _big_endian is set
        // from the byte-order mark before u16 reads the magic 42, so the order of these steps
        // matters.
        if (!starts_with(_data, EXIF_ID, EXIF_ID_SIZE) || _data.size() < EXIF_ID_SIZE + 8)
            return false;
        const char* order = _data.constData() + EXIF_ID_SIZE;
        if (order[0] == 'I' && order[1] == 'I')
            _big_endian = false;
        else if (order[0] == 'M' && order[1] == 'M')
            _big_endian = true;
        else
            return false;
        return u16(2) == 42;
    }

    // The offset of the first directory is stored at TIFF offset 4.
    std::optional<quint32> first_ifd() const { return in_range(4, 4) ? std::optional<quint32>(u32(4)) : std::nullopt; }

    // The entry of `tag` in the directory at `ifd`, as an offset into the TIFF data.
    std::optional<quint32> find(quint32 ifd, quint16 tag) const
    {
        // The entry count and then the whole entry table are bounds-checked before any entry is
        // read, so the loop's u16 reads stay inside the payload.
        if (!in_range(ifd, 2))
            return std::nullopt;
        const quint32 count = u16(ifd);
        if (!in_range(ifd + 2, count * ENTRY_SIZE))
            return std::nullopt;
        for (quint32 i = 0; i < count; ++i) {
            const quint32 entry = ifd + 2 + i * ENTRY_SIZE;
            if (u16(entry) == tag)
                return entry;
        }
        return std::nullopt;
    }

    std::optional<quint32> long_value(quint32 entry) const
    {
        // Only a LONG with count 1 is accepted, because only then does the value sit inline at
        // entry+8, as the Exif directory pointer does.
        if (u16(entry + 2) != TYPE_LONG || u32(entry + 4) != 1)
            return std::nullopt;
        return u32(entry + 8);
    }

    // A single SHORT or LONG value, stored inside the entry itself.
    void set_size_value(quint32 entry, quint32 value)
    {
        // A count other than 1 is not a single inline number, so nothing is written. A SHORT takes
        // the value only if it fits in 16 bits: width 70000 leaves a SHORT tag unchanged, while a
        // LONG tag always takes it.
        if (u32(entry + 4) != 1)
            return;
        const quint16 type = u16(entry + 2);
        if (type == TYPE_SHORT && value <= 0xFFFF)
            put(entry + 8, value, 2);
        else if (type == TYPE_LONG)
            put(entry + 8, value, 4);
    }

private:
    bool in_range(quint32 offset, quint32 size) const
    {
        // Offsets count from the TIFF header, so the six identifier bytes are subtracted from the
        // payload size, and the sum is widened to 64 bits so offset plus size cannot wrap.
        return quint64(offset) + size <= quint64(_data.size() - EXIF_ID_SIZE);
    }

    quint32 get(quint32 offset, int size) const
    {
        // Bytes are gathered most significant first: in order for big-endian, and from the last
        // byte back for little-endian. For example, bytes 2A 00 read as 0x002A in II order.
        const auto* p = reinterpret_cast<const unsigned char*>(_data.constData()) + EXIF_ID_SIZE + offset;
        quint32 value = 0;
        for (int i = 0; i < size; ++i)
            value = (value << 8) | p[_big_endian ? i : size - 1 - i];
        return value;
    }

    void put(quint32 offset, quint32 value, int size)
    {
        // This mirrors get, writing byte i from the top for big-endian and from the bottom for
        // little-endian. The caller must already have range-checked the entry.
        char* p = _data.data() + EXIF_ID_SIZE + offset;
        for (int i = 0; i < size; ++i) {
            const int shift = 8 * (_big_endian ? size - 1 - i : i);
            p[i] = char((value >> shift) & 0xFF);
        }
    }

    quint16 u16(quint32 offset) const { return quint16(get(offset, 2)); }
    quint32 u32(quint32 offset) const { return get(offset, 4); }

    // This is a reference, so put's writes land in the caller's array, which must outlive the
    // Tiff.
    QByteArray& _data;
    bool _big_endian = false;
};

constexpr int SOS = 0xDA;
constexpr int COM = 0xFE;

bool is_header_segment(int marker)
{
    // APP0 to APP15 and COM are the segments carried between files; everything else before the
    // scan (tables, frame header) belongs to the encoder.
    return (marker >= 0xE0 && marker <= 0xEF) || marker == COM;
}

// Walks the marker segments after SOI up to the first scan, handing each
// marker, its start in `jpeg` and its whole length (marker included) to
// `visit`. Returns where the first scan's header starts; -1 when the data
// ends or turns malformed before it.
template <typename Visit> int walk_header(const QByteArray& jpeg, Visit visit)
{
    // SOI must open the data. The loop then continues only while each segment starts with 0xFF and
    // its marker and length bytes fit.
    if (jpeg.size() < 4 || uchar(jpeg[0]) != 0xFF || uchar(jpeg[1]) != 0xD8)
        return -1;
    int at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF) {
        const int marker = uchar(jpeg[at + 1]);
        if (marker == SOS)
            return at;
        // The length is big-endian and counts itself but not the marker. For example, length 16 at
        // offset 2 is an 18-byte segment ending at 20. A length below 2, or one that overruns the
        // data, aborts the walk.
        const int length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        if (length < 2 || at + 2 + length > jpeg.size())
            return -1;
        visit(marker, at, 2 + length);
        at += 2 + length;
    }
    return -1;
}

QByteArray segment_bytes(const JpegSegment& segment)
{
    // The length field counts its own two bytes plus the payload, and the reserve adds the two
    // marker bytes. A 100-byte payload is written as FF, the marker, 0x00, 0x66, then the data.
    const int length = segment.data.size() + 2;
    QByteArray out;
    out.reserve(length + 2);
    out.append(char(0xFF)).append(char(segment.marker)).append(char(length >> 8)).append(char(length & 0xFF));
    out.append(segment.data);
    return out;
}

bool is_exif(const JpegSegment& segment)
{
    return segment.marker == APP1 && starts_with(segment.data, EXIF_ID, EXIF_ID_SIZE);
}

bool left_out(const JpegSegment& segment)
{
    // JFIF and Adobe segments are dropped, and APP2 is dropped only when it starts with the MPF
    // identifier, so other APP2 segments such as ICC chunks are kept.
    return segment.marker == APP0 || segment.marker == APP14 ||
           (segment.marker == APP2 && starts_with(segment.data, "MPF\0", 4));
}

} // namespace

std::vector<JpegSegment> header_segments(const QByteArray& jpeg)
{
    std::vector<JpegSegment> segments;
    // at+4 skips the marker and length field, leaving a payload of length-4 bytes. On malformed
    // data, whatever was collected before the fault is returned.
    walk_header(jpeg, [&](int marker, int at, int length) {
        if (is_header_segment(marker))
            segments.push_back({marker, jpeg.mid(at + 4, length - 4)});
    });
    return segments;
}

QByteArray with_segments(const QByteArray& encoded, const std::vector<JpegSegment>& segments)
{
    // The output is built in this order: SOI, the encoder's APP0 only when it is the very first
    // segment, the carried segments, the encoder's non-APPn/COM segments, and then everything from
    // the first scan on. Any other APPn or COM the encoder wrote is dropped.
    QByteArray head = encoded.left(2);
    QByteArray carried;
    for (const JpegSegment& segment : segments)
        carried += segment_bytes(segment);
    QByteArray tables; // quantization and Huffman tables, the frame header
    const int scan = walk_header(encoded, [&](int marker, int at, int length) {
        if (marker == APP0 && at == 2)
            head += encoded.mid(at, length);
        else if (!is_header_segment(marker))
            tables += encoded.mid(at, length);
    });
    // Output that cannot be walked to its scan is returned as it is, without the carried segments.
    if (scan < 0)
        return encoded;
    head.append(carried).append(tables).append(encoded.mid(scan));
    return head;
}

bool set_exif_dimensions(QByteArray& app1, int width, int height)
{
    // Checked on a copy, so a payload that turns out broken half-way stays as it was.
    QByteArray patched = app1;
    Tiff tiff(patched);
    if (!tiff.open())
        return false;
    const auto ifd0 = tiff.first_ifd();
    if (!ifd0)
        return false;
    // ImageWidth and ImageLength in the first directory are optional, so their absence is not an
    // error.
    if (const auto entry = tiff.find(*ifd0, TAG_IMAGE_WIDTH))
        tiff.set_size_value(*entry, quint32(width));
    if (const auto entry = tiff.find(*ifd0, TAG_IMAGE_LENGTH))
        tiff.set_size_value(*entry, quint32(height));
    // The Exif directory is reached only through a single-LONG pointer. A missing or differently
    // typed pointer leaves the pixel tags alone but still ends in true.
    if (const auto pointer = tiff.find(*ifd0, TAG_EXIF_IFD)) {
        if (const auto exif_ifd = tiff.long_value(*pointer)) {
            if (const auto entry = tiff.find(*exif_ifd, TAG_PIXEL_X))
                tiff.set_size_value(*entry, quint32(width));
            if (const auto entry = tiff.find(*exif_ifd, TAG_PIXEL_Y))
                tiff.set_size_value(*entry, quint32(height));
        }
    }
    // The copy is written back only once the header and first directory have opened; true is
    // returned even when no size tag was found.
    app1 = patched;
    return true;
}

std::vector<JpegSegment> segments_for_copy(const std::vector<JpegSegment>& original, int width, int height)
{
    std::vector<JpegSegment> kept;
    // The copy in kept is patched rather than the original, so the caller's list is never
    // modified. An Exif segment whose patch fails is still kept, unchanged.
    for (const JpegSegment& segment : original) {
        if (left_out(segment))
            continue;
        kept.push_back(segment);
        if (is_exif(segment))
            set_exif_dimensions(kept.back().data, width, height);
    }
    return kept;
}

} // namespace kestrova
