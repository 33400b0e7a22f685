#include "uploader/jpeg_opt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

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
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        throw std::runtime_error("cannot read the size of " + path.toStdString() + ": " + std::strerror(errno));
    return st.st_size;
}

qint64 whole_kib(qint64 bytes)
{
    return bytes / 1024;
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

    QImageReader reader(src);
    reader.setDecideFormatFromContent(true);
    QImage image = reader.read();
    if (image.isNull())
        return src;
    image = without_palette_or_alpha(image);

    bool wrote = false;
    for (int quality = start_quality; quality >= min_quality; quality -= step) {
        QImageWriter writer(dst, "jpeg");
        writer.setQuality(quality);
        writer.setOptimizedWrite(true);
        if (!writer.write(image))
            return src;
        wrote = true;
        if (whole_kib(QFileInfo(dst).size()) <= limit_kb)
            return dst;
        // A step below 1 would never reach min_quality.
        if (step < 1)
            break;
    }
    return wrote ? dst : src;
}

} // namespace kestrova
