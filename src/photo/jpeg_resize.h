#pragma once

#include "photo/photo_resize.h"

#include <QByteArray>
#include <QIODevice>

#include <optional>

namespace kestrova {

// The JPEG side of resize_photo: reads the JPEG from `in` as a stream and puts
// into `out` its copy scaled down to `long_edge`, encoded with the original's
// segments. No copy (std::nullopt) for a photo that is small enough already,
// a CMYK or YCCK photo, or a stream that is damaged or ends early.
std::optional<ResizedPhoto> resize_jpeg(QIODevice& in, int long_edge, QByteArray& out);

} // namespace kestrova
