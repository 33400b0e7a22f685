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
constexpr int EXIF_ID_SIZE = 6;

constexpr quint16 TAG_IMAGE_WIDTH = 0x0100;
constexpr quint16 TAG_IMAGE_LENGTH = 0x0101;
constexpr quint16 TAG_EXIF_IFD = 0x8769;
constexpr quint16 TAG_PIXEL_X = 0xA002;
constexpr quint16 TAG_PIXEL_Y = 0xA003;
constexpr quint16 TYPE_SHORT = 3;
constexpr quint16 TYPE_LONG = 4;
constexpr int ENTRY_SIZE = 12;

bool starts_with(const QByteArray& data, const char* prefix, int size)
{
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

    std::optional<quint32> first_ifd() const { return in_range(4, 4) ? std::optional<quint32>(u32(4)) : std::nullopt; }

    // The entry of `tag` in the directory at `ifd`, as an offset into the TIFF data.
    std::optional<quint32> find(quint32 ifd, quint16 tag) const
    {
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
        if (u16(entry + 2) != TYPE_LONG || u32(entry + 4) != 1)
            return std::nullopt;
        return u32(entry + 8);
    }

    // A single SHORT or LONG value, stored inside the entry itself.
    void set_size_value(quint32 entry, quint32 value)
    {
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
        return quint64(offset) + size <= quint64(_data.size() - EXIF_ID_SIZE);
    }

    quint32 get(quint32 offset, int size) const
    {
        const auto* p = reinterpret_cast<const unsigned char*>(_data.constData()) + EXIF_ID_SIZE + offset;
        quint32 value = 0;
        for (int i = 0; i < size; ++i)
            value = (value << 8) | p[_big_endian ? i : size - 1 - i];
        return value;
    }

    void put(quint32 offset, quint32 value, int size)
    {
        char* p = _data.data() + EXIF_ID_SIZE + offset;
        for (int i = 0; i < size; ++i) {
            const int shift = 8 * (_big_endian ? size - 1 - i : i);
            p[i] = char((value >> shift) & 0xFF);
        }
    }

    quint16 u16(quint32 offset) const { return quint16(get(offset, 2)); }
    quint32 u32(quint32 offset) const { return get(offset, 4); }

    QByteArray& _data;
    bool _big_endian = false;
};

bool is_exif(const JpegSegment& segment)
{
    return segment.marker == APP1 && starts_with(segment.data, EXIF_ID, EXIF_ID_SIZE);
}

bool left_out(const JpegSegment& segment)
{
    return segment.marker == APP0 || segment.marker == APP14 ||
           (segment.marker == APP2 && starts_with(segment.data, "MPF\0", 4));
}

} // namespace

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
    if (const auto entry = tiff.find(*ifd0, TAG_IMAGE_WIDTH))
        tiff.set_size_value(*entry, quint32(width));
    if (const auto entry = tiff.find(*ifd0, TAG_IMAGE_LENGTH))
        tiff.set_size_value(*entry, quint32(height));
    if (const auto pointer = tiff.find(*ifd0, TAG_EXIF_IFD)) {
        if (const auto exif_ifd = tiff.long_value(*pointer)) {
            if (const auto entry = tiff.find(*exif_ifd, TAG_PIXEL_X))
                tiff.set_size_value(*entry, quint32(width));
            if (const auto entry = tiff.find(*exif_ifd, TAG_PIXEL_Y))
                tiff.set_size_value(*entry, quint32(height));
        }
    }
    app1 = patched;
    return true;
}

std::vector<JpegSegment> segments_for_copy(const std::vector<JpegSegment>& original, int width, int height)
{
    std::vector<JpegSegment> kept;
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
