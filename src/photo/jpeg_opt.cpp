#include "photo/jpeg_opt.h"

#include "photo/jpeg_segments.h"
#include "platform/atomic_file.h"
#include "platform/files.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cerrno>
#include <csetjmp>
#include <cstdio> // before jpeglib.h, which uses FILE
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>

namespace kestrova {

namespace {

// The last dot-separated part of the file name, lower-cased, with its dot; a name
// that only starts with a dot (".jpg") has none.
QString lower_suffix(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return QString();
    return name.mid(dot).toLower();
}

qint64 size_or_throw(const QString& path)
{
    std::string why;
    const auto stamp = stat_path(path, &why);
    if (!stamp)
        throw std::runtime_error("cannot read the size of " + path.toStdString() + ": " + why);
    return stamp->size;
}

qint64 whole_kib(qint64 bytes)
{
    return bytes / 1024;
}

// libjpeg reports through these: a fatal error, or any warning, ends the
// check at once; nothing is printed.
struct StrictErrors
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void stop_on_error(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<StrictErrors*>(cinfo->err)->jump, 1);
}

void stop_on_warning(j_common_ptr cinfo, int msg_level)
{
    if (msg_level < 0) // a warning: corrupt data, or data that ended early
        stop_on_error(cinfo);
}

void print_nothing(j_common_ptr)
{}

// Whether `data` is a whole JPEG stream that libjpeg reads to its end-of-image
// marker without an error or a warning. Qt's decoder would fill what a cut-off
// or damaged stream lacks with grey and report success; encoding that again
// would send a damaged photo as if it were good. Decoding to coefficients
// only is enough to find both and skips the costly pixel steps.
bool is_whole_jpeg(const QByteArray& data)
{
    jpeg_decompress_struct cinfo;
    StrictErrors errors;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = stop_on_error;
    errors.pub.emit_message = stop_on_warning;
    errors.pub.output_message = print_nothing;
    // Nothing with a destructor lives in this frame: longjmp skips destructors.
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_read_coefficients(&cinfo);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// The decoded image of `data`, or a null image when it does not decode in
// full. Decoding from the bytes in hand means the check and the decoder see
// the same file, whatever happens to it on disk meanwhile.
QImage decode_whole(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (reader.format() == "jpeg" && !is_whole_jpeg(data))
        return QImage();
    return reader.read();
}

// Palette and alpha images become plain RGB (the alpha channel is dropped, not
// blended); grey and colour images are encoded as they are.
QImage without_palette_or_alpha(const QImage& image)
{
    if (image.hasAlphaChannel() || image.format() == QImage::Format_Indexed8)
        return image.convertToFormat(QImage::Format_RGB888);
    return image;
}

} // namespace

QString optimize_jpeg(const QString& src, const QString& tmp_dir, int limit_kb, int start_quality, int min_quality,
                      int step)
{
    const QString suffix = lower_suffix(src);
    if (suffix != QLatin1String(".jpg") && suffix != QLatin1String(".jpeg"))
        return src;
    if (whole_kib(size_or_throw(src)) <= limit_kb)
        return src;

    if (!QDir().mkpath(tmp_dir))
        throw std::runtime_error("cannot create " + tmp_dir.toStdString());
    const QString dst = QDir(tmp_dir).filePath(QFileInfo(src).fileName());

    // A source that already lies in tmp_dir would be its own copy: writing the
    // copy would overwrite the user's original with a lower-quality encoding.
    const QFileInfo src_info(src);
    const QFileInfo dst_info(dst);
    if (dst_info.exists() && src_info.canonicalFilePath() == dst_info.canonicalFilePath())
        return src;

    QFile file(src);
    if (!file.open(QIODevice::ReadOnly))
        return src;
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return src;
    QImage image = decode_whole(data);
    if (image.isNull())
        return src;
    image = without_palette_or_alpha(image);
    // A JPEG's copy carries what the photo says besides its pixels, the
    // Orientation above all: the pixels are encoded as stored, and a copy
    // without it shows a portrait on its side. Qt's encoder writes none of it.
    const bool from_jpeg = data.startsWith(QByteArray("\xFF\xD8\xFF", 3));
    const std::vector<JpegSegment> carried = segments_for_copy(header_segments(data), image.width(), image.height());

    // Each try is encoded in memory; only the copy that is kept is written,
    // through a temporary file whose every write, flush and close is checked,
    // so a full disk never leaves a cut-off copy under the copy's name. What
    // must fit the limit is the file sent, its metadata included.
    QByteArray encoded;
    for (int quality = start_quality; quality >= min_quality; quality -= step) {
        QByteArray pixels;
        QBuffer out(&pixels);
        out.open(QIODevice::WriteOnly);
        QImageWriter writer(&out, "jpeg");
        writer.setQuality(quality);
        writer.setOptimizedWrite(true);
        if (!writer.write(image))
            return src;
        encoded = from_jpeg ? with_segments(pixels, carried) : pixels;
        if (whole_kib(encoded.size()) <= limit_kb)
            break;
        // A step below 1 would never reach min_quality.
        if (step < 1)
            break;
    }
    if (encoded.isEmpty())
        return src; // no quality was tried
    try {
        write_file_atomically(dst, encoded);
    } catch (const std::exception&) {
        return src;
    }
    return dst;
}

} // namespace kestrova
