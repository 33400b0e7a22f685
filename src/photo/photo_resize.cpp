#include "photo/photo_resize.h"

#include "photo/jpeg_resize.h"
#include "photo/local_file.h"
#include "photo/resample.h"
#include "platform/atomic_file.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <exception>

namespace kestrova {

namespace {

const QByteArray JPEG_START("\xFF\xD8\xFF", 3);
const QByteArray PNG_START("\x89PNG\r\n\x1A\n", 8);

// The pixel format a PNG is scaled and written in: alpha is filtered
// premultiplied (no dark fringes where transparent pixels meet opaque ones),
// grey stays grey, everything else is 8-bit RGB.
QImage::Format working_format(const QImage& image)
{
    if (image.hasAlphaChannel())
        return QImage::Format_ARGB32_Premultiplied;
    if (image.isGrayscale())
        return QImage::Format_Grayscale8;
    return QImage::Format_RGB888;
}

int channels_of(QImage::Format format)
{
    switch (format) {
    case QImage::Format_Grayscale8:
        return 1;
    case QImage::Format_RGB888:
        return 3;
    default:
        return 4;
    }
}

// The filter's negative lobes can leave a colour above its pixel's alpha,
// which premultiplied pixels never have.
void keep_premultiplied(QRgb* pixels, int count)
{
    for (int i = 0; i < count; ++i) {
        const int a = qAlpha(pixels[i]);
        pixels[i] =
            qRgba(std::min(qRed(pixels[i]), a), std::min(qGreen(pixels[i]), a), std::min(qBlue(pixels[i]), a), a);
    }
}

// A PNG is decoded whole: unlike a camera's JPEG it has no cheap way to a smaller size.
std::optional<ResizedPhoto> resize_png(QIODevice& device, int long_edge, QByteArray& out)
{
    QImageReader reader(&device, "png");
    const QSize size = reader.size();
    if (!size.isValid() || std::max(size.width(), size.height()) <= long_edge)
        return std::nullopt;
    QImage image;
    if (!reader.read(&image))
        return std::nullopt;
    const QImage::Format format = working_format(image);
    image = image.convertToFormat(format);
    ResizedPhoto copy;
    scaled_size(image.width(), image.height(), long_edge, copy.width, copy.height);
    QImage scaled(copy.width, copy.height, format);
    LanczosScaler scaler(image.width(), image.height(), copy.width, copy.height, channels_of(format));
    int y = 0;
    for (int row = 0; row < image.height(); ++row) {
        scaler.push_row(image.constScanLine(row));
        while (const std::uint8_t* line = scaler.pop_row()) {
            uchar* out = scaled.scanLine(y++);
            std::copy_n(line, std::size_t(copy.width) * channels_of(format), out);
            if (format == QImage::Format_ARGB32_Premultiplied)
                keep_premultiplied(reinterpret_cast<QRgb*>(out), copy.width);
        }
    }
    for (const QString& key : image.textKeys())
        scaled.setText(key, image.text(key));
    scaled.setColorSpace(image.colorSpace());
    image = QImage(); // the full-size pixels are not needed for the encoding
    if (format == QImage::Format_ARGB32_Premultiplied)
        scaled = scaled.convertToFormat(QImage::Format_ARGB32);
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(scaled))
        return std::nullopt;
    return copy;
}

} // namespace

void scaled_size(int width, int height, int long_edge, int& out_width, int& out_height)
{
    const int long_side = std::max(width, height);
    const int short_side = std::min(width, height);
    const int short_edge = std::max(1, int(std::lround(double(short_side) * long_edge / long_side)));
    out_width = width >= height ? long_edge : short_edge;
    out_height = width >= height ? short_edge : long_edge;
}

std::optional<ResizedPhoto> resize_photo(const QString& src, const QString& dst, int long_edge)
{
    try {
        // Opening a pipe would wait for a writer that may never come.
        QFile file(src);
        if (long_edge < 1 || check_local_file(src) != LocalFile::Readable || !file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray start = file.peek(8);
        QByteArray encoded;
        std::optional<ResizedPhoto> copy;
        if (start.startsWith(JPEG_START))
            copy = resize_jpeg(file, long_edge, encoded);
        else if (start.startsWith(PNG_START))
            copy = resize_png(file, long_edge, encoded);
        if (!copy || !QDir().mkpath(QFileInfo(dst).absolutePath()))
            return std::nullopt;
        write_file_atomically(dst, encoded);
        return copy;
    } catch (const std::exception&) {
        // A full disk, or memory that ran out: the photo goes as it is.
        return std::nullopt;
    }
}

} // namespace kestrova
