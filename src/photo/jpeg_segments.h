#pragma once

#include <QByteArray>

#include <vector>

namespace kestrova {

// One APPn or COM segment of a JPEG file: its marker (0xE0 to 0xEF, or 0xFE)
// and its payload, without the length field.
struct JpegSegment
{
    int marker = 0;
    QByteArray data;
};

// The segments a scaled copy of a JPEG carries over, in the original's order:
// Exif (every tag, Orientation untouched; the pixel-dimension tags set to the
// copy's `width` and `height`), XMP, IPTC, the ICC profile in all its chunks,
// comments and maker segments. Left out are the JFIF header and the Adobe
// colour-transform marker, which the encoder writes for its own output, and a
// multi-picture index, which points at images appended to the original only.
std::vector<JpegSegment> segments_for_copy(const std::vector<JpegSegment>& original, int width, int height);

// The APPn and COM segments of the JPEG file `jpeg`, in order, up to its first
// scan; nothing for bytes that are not a JPEG, and what comes before the first
// malformed segment for a damaged one.
std::vector<JpegSegment> header_segments(const QByteArray& jpeg);

// The JPEG file `encoded` (an encoder's output) with `segments` in place of its
// own APPn and COM segments, right after its JFIF header (kept when it has one).
// `encoded` unchanged when it is not a JPEG that starts with its markers.
QByteArray with_segments(const QByteArray& encoded, const std::vector<JpegSegment>& segments);

// Sets, in place, the image-size tags of an Exif APP1 payload: PixelXDimension
// and PixelYDimension of the Exif directory and, when the first directory has
// them, ImageWidth and ImageLength. False, with `app1` unchanged, when it is not
// well-formed Exif; a tag whose stored form cannot hold the value is left alone.
bool set_exif_dimensions(QByteArray& app1, int width, int height);

} // namespace kestrova
