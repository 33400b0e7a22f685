#pragma once

#include <QString>

namespace kestrova {

// Returns the path to send instead of `src`: `src` itself when it is not a JPEG by
// extension, already fits `limit_kb` (whole KiB, rounded down), or cannot be
// re-encoded (it does not decode in full, being damaged or cut off, or the copy
// cannot be written whole); otherwise a copy in `tmp_dir` under the source's
// name, encoded at falling quality until it fits (or at `min_quality` when
// nothing fits), with the source's Exif (Orientation included), XMP, IPTC, ICC
// profile and comments, which count towards the limit. The copy appears only
// complete; a failed write leaves whatever was there before.
// Throws std::runtime_error when the size of `src` cannot be read or `tmp_dir`
// cannot be created; image problems never throw.
QString optimize_jpeg(const QString& src, const QString& tmp_dir, int limit_kb, int start_quality = 92,
                      int min_quality = 40, int step = 4);

} // namespace kestrova
