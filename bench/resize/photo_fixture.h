#pragma once

// Photo-like JPEG files for the benchmarks: what a camera writes, as far as
// the resizer is concerned: large, detailed, with Exif and an ICC profile.

#include <QByteArray>
#include <QImage>
#include <QString>

namespace kestrova::bench {

// Smooth light and shade, soft and hard-edged shapes, patches of fine texture
// (foliage, fabric) and a little sensor noise; the same for the same seed.
QImage photo_like_image(int width, int height, quint32 seed);

// An Exif APP1 payload as a camera writes it: make, model, capture time,
// copyright, Orientation and the pixel dimensions.
QByteArray camera_exif(int width, int height, int orientation);

// `jpeg` with an APP1 (`exif`) and the ICC profile of sRGB in APP2 right after its start.
QByteArray with_camera_segments(const QByteArray& jpeg, const QByteArray& exif);

// A `width` x `height` camera JPEG (quality 95, Exif, ICC) written to `path`; returns its size.
qint64 write_camera_jpeg(const QString& path, int width, int height, quint32 seed);

// What a photo is like, as far as its scaled copy is concerned: how large,
// how detailed, how its JPEG is laid out and what it carries besides pixels.
enum class Detail {
    Camera,  // shapes, soft light, texture in patches, sensor grain
    Foliage, // fine coloured detail everywhere: leaves a few pixels of the copy wide
};

struct PhotoKind
{
    const char* name;
    int width;
    int height;
    Detail detail;
    bool full_chroma; // 4:4:4, else 4:2:0
    bool progressive;
    int orientation; // Exif Orientation
    bool xmp_iptc;   // XMP and IPTC beside the Exif and the ICC profile
};

// Leaves of many greens, yellows and browns, a few to a few tens of pixels
// long, over the whole frame; the same for the same seed.
QImage foliage_image(int width, int height, quint32 seed);

// A JPEG of `kind` (quality 95, Exif, ICC, and XMP/IPTC when the kind says so)
// written to `path`; returns its size.
qint64 write_photo(const QString& path, const PhotoKind& kind, quint32 seed);

// The camera JPEG `jpeg` as another shot: the same picture with a comment
// naming `shot`, so its content (and digest) is its own.
QByteArray another_shot(const QByteArray& jpeg, int shot);

} // namespace kestrova::bench
