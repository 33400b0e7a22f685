#pragma once

// What a photo file's own bytes say: whether it holds a whole image, and when
// the photo was taken. Both read the file as it is on disk, through ordinary
// buffered reads (a file cut short meanwhile is read as cut short, never faults).

#include <QString>

#include <optional>

namespace kestrova {

enum class PhotoContent {
    // A whole JPEG: SOI, its marker segments, at least one scan and EOI (an image
    // that follows right after, as cameras append their previews, must be whole
    // too); or a whole PNG: its signature, IHDR first, and chunks whose lengths
    // lead to IEND. Bytes after the end are not looked at.
    Complete,
    // It starts as a JPEG or a PNG and its structure holds, but the file ends
    // before the image does: still being written, or cut off.
    Truncated,
    // Neither (another kind, a malformed structure), or the file cannot be read.
    Unknown,
};

PhotoContent photo_content(const QString& path);

// When the photo was taken, in milliseconds since the epoch: the EXIF
// DateTimeOriginal of a JPEG (with its sub-seconds and its offset from UTC when
// the camera wrote them; local time otherwise), or the EXIF DateTime when that
// is the only one. Nothing when the file has neither or cannot be read.
std::optional<qint64> photo_capture_time_ms(const QString& path);

} // namespace kestrova
