#pragma once

// JPEG files for tests: their APP and COM segments read and added, and Exif
// payloads written and read by a small TIFF reader of the tests' own.

#include <QByteArray>
#include <QVariant>

#include <vector>

namespace kestrova::test {

struct Segment
{
    int marker;
    QByteArray payload;
    bool operator==(const Segment& other) const { return marker == other.marker && payload == other.payload; }
};

inline QByteArray segment_bytes(const Segment& s)
{
    const int length = s.payload.size() + 2;
    QByteArray out;
    out.append(char(0xFF)).append(char(s.marker)).append(char(length >> 8)).append(char(length & 0xFF));
    return out + s.payload;
}

// The APPn and COM segments of a JPEG file, in order, up to its first scan.
inline std::vector<Segment> segments_of(const QByteArray& jpeg)
{
    std::vector<Segment> out;
    int at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF) {
        const int marker = uchar(jpeg[at + 1]);
        const int length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        if (marker == 0xDA)
            break;
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)
            out.push_back({marker, jpeg.mid(at + 4, length - 2)});
        at += 2 + length;
    }
    return out;
}

inline std::vector<Segment> segments_of(const QByteArray& jpeg, int marker, const char* id)
{
    std::vector<Segment> out;
    for (const Segment& s : segments_of(jpeg))
        if (s.marker == marker && s.payload.startsWith(id))
            out.push_back(s);
    return out;
}

// `segments` right after the JFIF header (or the start) of `jpeg`.
inline QByteArray with_segments(const QByteArray& jpeg, const std::vector<Segment>& segments)
{
    int at = 2;
    if (uchar(jpeg[3]) == 0xE0)
        at += 2 + ((uchar(jpeg[4]) << 8) | uchar(jpeg[5]));
    QByteArray added;
    for (const Segment& s : segments)
        added += segment_bytes(s);
    return jpeg.left(at) + added + jpeg.mid(at);
}

// A small TIFF writer for Exif payloads, in either byte order.
class Exif
{
public:
    explicit Exif(bool big_endian)
        : _big(big_endian)
    {}

    struct Entry
    {
        quint16 tag, type;
        quint32 count;
        QByteArray value;
    };
    Entry ascii(quint16 tag, const QByteArray& text) const { return {tag, 2, quint32(text.size() + 1), text + '\0'}; }
    Entry number(quint16 tag, quint32 v, bool as_long) const
    {
        return as_long ? Entry{tag, 4, 1, word(v, 4)} : Entry{tag, 3, 1, word(v, 2)};
    }

    QByteArray payload(std::vector<Entry> ifd0, const std::vector<Entry>& exif) const
    {
        ifd0.push_back({0x8769, 4, 1, word(0, 4)});
        const int exif_at = 8 + dir_size(ifd0);
        ifd0.back().value = word(quint32(exif_at), 4);
        return QByteArray("Exif\0\0", 6) + (_big ? QByteArray("MM") : QByteArray("II")) + word(42, 2) + word(8, 4) +
               directory(ifd0, 8) + directory(exif, exif_at);
    }

    QByteArray word(quint32 v, int size) const
    {
        QByteArray out;
        for (int i = 0; i < size; ++i)
            out.append(char((v >> (8 * (_big ? size - 1 - i : i))) & 0xFF));
        return out;
    }

private:
    static int dir_size(const std::vector<Entry>& entries)
    {
        int n = 2 + 12 * int(entries.size()) + 4;
        for (const Entry& e : entries)
            n += e.value.size() > 4 ? e.value.size() : 0;
        return n;
    }
    QByteArray directory(const std::vector<Entry>& entries, int at) const
    {
        QByteArray dir = word(quint32(entries.size()), 2);
        QByteArray data;
        const int data_at = at + 2 + 12 * int(entries.size()) + 4;
        for (const Entry& e : entries) {
            dir += word(e.tag, 2) + word(e.type, 2) + word(e.count, 4);
            if (e.value.size() <= 4)
                dir += e.value + QByteArray(4 - e.value.size(), '\0');
            else {
                dir += word(quint32(data_at + data.size()), 4);
                data += e.value;
            }
        }
        return dir + word(0, 4) + data;
    }

    bool _big;
};

// XMP, IPTC, an ICC profile and a multi-picture index as cameras and photo
// tools write them, each with its own recognisable payload.
inline const char XMP_ID[] = "http://ns.adobe.com/xap/1.0/";

inline Segment xmp_segment()
{
    return {0xE1, QByteArray(XMP_ID) + '\0' +
                      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><dc:rights>(c) Nok Studio</dc:rights></x:xmpmeta>"};
}

inline Segment iptc_segment()
{
    // Photoshop resource 0x0404 holding IPTC 2:116 (copyright notice).
    const QByteArray dataset = QByteArray("\x1C\x02\x74\x00\x0E", 5) + "(c) Nok Studio";
    return {0xED, QByteArray("Photoshop 3.0\0", 14) + "8BIM" + QByteArray("\x04\x04\0\0", 4) + QByteArray("\0\0\0", 3) +
                      char(dataset.size()) + dataset};
}

// A profile too large for one segment: it goes in two chunks.
inline std::vector<Segment> icc_segments()
{
    QByteArray profile(100000, '\0');
    for (int i = 0; i < profile.size(); ++i)
        profile[i] = char((i * 7) % 251);
    const int half = profile.size() / 2;
    const QByteArray id("ICC_PROFILE\0", 12);
    return {{0xE2, id + char(1) + char(2) + profile.left(half)}, {0xE2, id + char(2) + char(2) + profile.mid(half)}};
}

inline Segment mpf_segment()
{
    return {0xE2, QByteArray("MPF\0II*\0\x08\0\0\0", 12)};
}

// Reads one tag of IFD0 or of the Exif directory from an Exif payload, as
// text for ASCII and as a number otherwise.
inline QVariant exif_tag(const QByteArray& payload, quint16 tag)
{
    const QByteArray tiff = payload.mid(6);
    const bool big = tiff.startsWith("MM");
    const auto get = [&](int at, int size) -> quint32 {
        quint32 v = 0;
        for (int i = 0; i < size; ++i)
            v = (v << 8) | uchar(tiff[at + (big ? i : size - 1 - i)]);
        return v;
    };
    const auto find = [&](quint32 ifd, quint16 wanted) -> int {
        const int count = int(get(int(ifd), 2));
        for (int i = 0; i < count; ++i)
            if (get(int(ifd) + 2 + 12 * i, 2) == wanted)
                return int(ifd) + 2 + 12 * i;
        return -1;
    };
    const auto value = [&](int entry) -> QVariant {
        const quint32 type = get(entry + 2, 2);
        const quint32 count = get(entry + 4, 4);
        if (type == 2)
            return tiff.mid(count > 4 ? int(get(entry + 8, 4)) : entry + 8, int(count) - 1);
        return get(entry + 8, type == 3 ? 2 : 4);
    };
    const quint32 ifd0 = get(4, 4);
    int entry = find(ifd0, tag);
    if (entry < 0) {
        const int pointer = find(ifd0, 0x8769);
        if (pointer >= 0)
            entry = find(get(pointer + 8, 4), tag);
    }
    return entry < 0 ? QVariant() : value(entry);
}

// The Exif a camera writes: make, model, Orientation, copyright, capture time
// ("2024:05:18 14:03:27") and the pixel dimensions (as LONG or as SHORT).
inline QByteArray camera_exif(int width, int height, int orientation, bool big_endian = false,
                              bool long_dimensions = true)
{
    const Exif exif(big_endian);
    return exif.payload({exif.ascii(0x010F, "Kestrova Optics"), exif.ascii(0x0110, "KX-24"),
                         exif.number(0x0112, quint32(orientation), false), exif.ascii(0x8298, "(c) Nok Studio")},
                        {exif.ascii(0x9003, "2024:05:18 14:03:27"),
                         exif.number(0xA002, quint32(width), long_dimensions),
                         exif.number(0xA003, quint32(height), long_dimensions)});
}

} // namespace kestrova::test
