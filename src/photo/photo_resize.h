#pragma once

#include <QString>

#include <optional>

namespace kestrova {

// What a scaled copy holds.
struct ResizedPhoto
{
    int width = 0;
    int height = 0;
};

// Writes to `dst` a copy of the photo `src` scaled down so that its long edge
// (as the pixels are stored, before any Exif rotation) is `long_edge`, the
// aspect kept, and returns its size. JPEG stays JPEG (4:4:4, quantized per
// photo for a PSNR of CopyQuality::TARGET_DB) with its Exif, XMP, IPTC and
// ICC profile; PNG stays PNG with its alpha and text. The same file and size
// always give the same bytes. The copy appears only whole (written through
// the atomic writer), its folder made when missing.
//
// No copy (std::nullopt, `dst` untouched) when the photo is to go as it is: its
// long edge is `long_edge` or less, it is neither JPEG nor PNG (by content), a
// CMYK JPEG, not a regular file (a pipe, a folder), or no copy can be made
// (unreadable, damaged or cut off, a full disk). Never throws.
std::optional<ResizedPhoto> resize_photo(const QString& src, const QString& dst, int long_edge);

// The size of the copy of a `width` x `height` image whose long edge becomes `long_edge`.
void scaled_size(int width, int height, int long_edge, int& out_width, int& out_height);

} // namespace kestrova
