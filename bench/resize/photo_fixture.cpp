/*
 * Builds synthetic, camera-like JPEG files for the resize benchmarks. It paints the pixels in one
 * of two ways: shapes over a gradient, or dense leaves. It then adds value-noise texture and
 * per-pixel grain, with every random draw taken in a fixed order from one generator seeded per
 * image. The pixels are encoded either by Qt's writer or directly by libjpeg. Marker segments
 * holding an Exif TIFF structure, an sRGB ICC profile and optionally XMP and IPTC are spliced in
 * right after the start-of-image marker. The functions that write files print to stderr and exit
 * the process on any encode or write failure.
 */
#include "photo_fixture.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QRandomGenerator>

#include <cmath>
#include <cstdio> // before jpeglib.h, which uses FILE
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace kestrova::bench {

namespace {

// Value noise: random values on a grid `period` pixels apart, smoothly interpolated.
class ValueNoise
{
public:
    // The grid has width/period + 2 columns and height/period + 2 rows, so at() can read cell
    // gx+1, gy+1 at the far edge. For example, width 100 and period 24 give 6 columns, and x = 99
    // reads columns 4 and 5. The period must be positive, since it divides.
    ValueNoise(int width, int height, int period, QRandomGenerator& rng)
        : _period(period)
        , _columns(width / period + 2)
    {
        _grid.resize(std::size_t(_columns) * std::size_t(height / period + 2));
        // Each value is uniform in [-1, 1), drawn in order from rng, so building several noises in
        // a fixed order keeps a seed's sequence reproducible.
        for (float& v : _grid)
            v = float(rng.bounded(2.0) - 1.0);
    }

    float at(int x, int y) const
    {
        const int gx = x / _period;
        const int gy = y / _period;
        // fx and fy are the position inside the cell, from 0 to just under 1, after easing. For
        // example, x = 30 with period 24 gives gx = 1 and t = 0.25, which eases to 0.15625.
        const float fx = smooth(float(x % _period) / _period);
        const float fy = smooth(float(y % _period) / _period);
        // Bilinear blend: a runs along the top edge and b along the bottom, then the result blends
        // between them, so it stays within the four corners' range, [-1, 1).
        const float a = cell(gx, gy) + (cell(gx + 1, gy) - cell(gx, gy)) * fx;
        const float b = cell(gx, gy + 1) + (cell(gx + 1, gy + 1) - cell(gx, gy + 1)) * fx;
        return a + (b - a) * fy;
    }

private:
    // Cubic ease 3t² − 2t³: it is 0 at 0 and 1 at 1, with zero slope at both ends, so cell borders
    // show no crease.
    static float smooth(float t) { return t * t * (3 - 2 * t); }
    float cell(int gx, int gy) const { return _grid[std::size_t(gy) * std::size_t(_columns) + std::size_t(gx)]; }

    int _period;
    int _columns;
    std::vector<float> _grid;
};

int clamp_sample(float v)
{
    // Clamps before rounding, so sums of texture and grain outside the range saturate instead of
    // wrapping: 254.6 gives 255, 300 gives 255 and -3 gives 0.
    return v < 0 ? 0 : v > 255 ? 255 : int(v + 0.5f);
}

// A little-endian TIFF directory builder for the Exif payload.
class ExifWriter
{
public:
    // One 12-byte directory entry. When the value is four bytes or fewer, it sits inline;
    // otherwise it goes in a data area after the directory, and the entry holds its offset.
    struct Entry
    {
        quint16 tag;
        quint16 type;
        quint32 count;
        QByteArray value; // its bytes, little-endian
    };

    static Entry ascii(quint16 tag, const char* text)
    {
        // The count includes the trailing NUL. "KX-24" counts 6, which is more than four bytes, so
        // directory() stores it in the data area.
        const QByteArray value = QByteArray(text) + '\0';
        return {tag, 2, quint32(value.size()), value};
    }
    static Entry short_value(quint16 tag, quint16 v) { return {tag, 3, 1, le(v, 2)}; }
    static Entry long_value(quint16 tag, quint32 v) { return {tag, 4, 1, le(v, 4)}; }

    // Lowest byte first, `size` bytes long; le(0x0112, 2) gives 12 01.
    static QByteArray le(quint32 v, int size)
    {
        QByteArray out;
        for (int i = 0; i < size; ++i)
            out.append(char((v >> (8 * i)) & 0xFF));
        return out;
    }

    // Two directories: IFD0 (whose last entry points at the Exif directory) and the Exif directory.
    static QByteArray build(std::vector<Entry> ifd0, const std::vector<Entry>& exif)
    {
        // A 2-byte count, 12 bytes per entry and a 4-byte next-directory offset, so five entries
        // take 66 bytes.
        const auto dir_size = [](const std::vector<Entry>& entries) { return 2 + 12 * int(entries.size()) + 4; };
        // Only values longer than four bytes take space outside their entry, matching the choice
        // directory() makes.
        const auto data_size = [](const std::vector<Entry>& entries) {
            int n = 0;
            for (const Entry& e : entries)
                n += e.value.size() > 4 ? e.value.size() : 0;
            return n;
        };
        // The Exif pointer is appended with a placeholder first, so its own 12 bytes count in
        // IFD0's size before its offset is known.
        ifd0.push_back(long_value(0x8769, 0));
        const int ifd0_at = 8;
        // Offsets count from the TIFF header, so IFD0 starts at 8. For camera_exif, IFD0 has 5
        // entries (66 bytes) and 16 + 6 + 20 bytes of strings, which puts the Exif directory at 8
        // + 66 + 42 = 116.
        const int exif_at = ifd0_at + dir_size(ifd0) + data_size(ifd0);
        ifd0.back().value = le(quint32(exif_at), 4);
        // "II" declares little-endian byte order, matching le().
        QByteArray tiff = QByteArray("II*\0", 4) + le(ifd0_at, 4);
        tiff += directory(ifd0, ifd0_at);
        tiff += directory(exif, exif_at);
        // The Exif prefix comes before the TIFF header in the payload, but no offset counts it.
        return QByteArray("Exif\0\0", 6) + tiff;
    }

private:
    static QByteArray directory(const std::vector<Entry>& entries, int at)
    {
        QByteArray dir = le(quint32(entries.size()), 2);
        QByteArray data;
        // Where this directory's data area begins, computed with the same size formula as
        // dir_size.
        int data_at = at + 2 + 12 * int(entries.size()) + 4;
        for (const Entry& e : entries) {
            dir += le(e.tag, 2) + le(e.type, 2) + le(e.count, 4);
            if (e.value.size() <= 4) {
                // Short values are left-aligned in the 4-byte field and padded with zeros.
                dir += e.value + QByteArray(4 - e.value.size(), '\0');
            } else {
                // Long values follow one another in entry order, each at the data area's start
                // plus the bytes already queued.
                dir += le(quint32(data_at + data.size()), 4);
                data += e.value;
            }
        }
        // A zero next-directory offset ends the chain after each directory.
        return dir + le(0, 4) + data;
    }
};

// The big-endian length counts its own two bytes but not the marker, so a 100-byte payload gives
// 102. The payload must stay within 65533 bytes.
QByteArray segment(unsigned char marker, const QByteArray& payload)
{
    const int length = payload.size() + 2;
    QByteArray out;
    out.append(char(0xFF));
    out.append(char(marker));
    out.append(char((length >> 8) & 0xFF));
    out.append(char(length & 0xFF));
    return out + payload;
}

// XMP and IPTC as a photo agency's tools write them: a copyright notice in each.
QByteArray xmp_payload()
{
    // The namespace header with its NUL is 29 bytes, and the length is given explicitly because
    // the NUL would end a C string.
    return QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) +
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:rights>(c) A. Photographer"
           "</dc:rights></rdf:Description></rdf:RDF></x:xmpmeta>";
}

QByteArray iptc_payload()
{
    const QByteArray notice("(c) A. Photographer");
    // Tag byte 1C, record 2, dataset 0x74, then a two-byte big-endian length whose high byte is
    // zero, which holds only while the notice is under 256 bytes.
    const QByteArray dataset = QByteArray("\x1C\x02\x74\x00", 4) + char(notice.size()) + notice;
    // Photoshop header, then one 8BIM resource with ID 0x0404, an empty padded name and a 4-byte
    // size. The data is padded to even length; here it is 5 + 19 = 24 bytes, so no pad is added.
    return QByteArray("Photoshop 3.0\0", 14) + "8BIM" + QByteArray("\x04\x04\0\0", 4) + QByteArray("\0\0\0", 3) +
           char(dataset.size()) + dataset + (dataset.size() % 2 ? QByteArray(1, '\0') : QByteArray());
}

// What Qt's writer cannot choose: 4:4:4 and progressive scans.
QByteArray encode_jpeg(const QImage& image, int quality, bool full_chroma, bool progressive)
{
    // Packed 3-byte RGB rows match input_components = 3 and JCS_RGB, so each scanline can be
    // handed over as is.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output with malloc and sets out and size when compression finishes;
    // the bytes are copied and then freed.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(rgb.width());
    c.image_height = JDIMENSION(rgb.height());
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // jpeg_set_defaults derives component settings from in_color_space, so the colour space must
    // be set first, and the quality and sampling changes must come after it or they would be
    // reset.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    // The defaults sample luma at 2x2, which gives 4:2:0; with luma at 1x1 like chroma, the result
    // is 4:4:4.
    if (full_chroma) {
        c.comp_info[0].h_samp_factor = 1;
        c.comp_info[0].v_samp_factor = 1;
    }
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    const QByteArray jpeg(reinterpret_cast<const char*>(out), int(size));
    std::free(out);
    return jpeg;
}

} // namespace

// Paints the sky, 160 shapes, 60 lines and 12 labels, then texture and grain. All draws come from
// rng in this order, so adding a draw anywhere changes everything after it for a given seed.
QImage photo_like_image(int width, int height, quint32 seed)
{
    QRandomGenerator rng(seed);
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, width * 0.3, height);
    sky.setColorAt(0, QColor(rng.bounded(80, 200), rng.bounded(120, 220), rng.bounded(160, 255)));
    sky.setColorAt(1, QColor(rng.bounded(40, 120), rng.bounded(60, 140), rng.bounded(20, 90)));
    painter.fillRect(image.rect(), sky);
    // One hundredth of the longer side, so sizes, widths and font scale with the image: a
    // 6000-pixel side gives 60.
    const double unit = std::max(width, height) / 100.0;
    for (int i = 0; i < 160; ++i) {
        const QPointF c(rng.bounded(double(width)), rng.bounded(double(height)));
        // Radii range from 1 to just under 14 units.
        const double r = unit * (1.0 + rng.bounded(13.0));
        QColor colour(rng.bounded(256), rng.bounded(256), rng.bounded(256), rng.bounded(90, 256));
        QRadialGradient shade(c - QPointF(r / 3, r / 3), r * 1.3);
        shade.setColorAt(0, colour.lighter(140));
        shade.setColorAt(1, colour.darker(160));
        painter.setBrush(shade);
        // Every third shape gets a dark outline and alternate shapes are ellipses, so edges range
        // from soft to hard.
        painter.setPen(i % 3 == 0 ? QPen(colour.darker(250), unit * 0.08) : Qt::NoPen);
        if (i % 2 == 0)
            painter.drawEllipse(c, r, r * (0.4 + rng.bounded(0.6)));
        else
            painter.drawRoundedRect(QRectF(c, QSizeF(r * 1.6, r)), r / 8, r / 8);
    }
    painter.setPen(QPen(QColor(20, 20, 20), unit * 0.05));
    for (int i = 0; i < 60; ++i) {
        const QPointF from(rng.bounded(double(width)), rng.bounded(double(height)));
        painter.drawLine(from, from + QPointF(unit * (rng.bounded(30.0) - 15.0), unit * (rng.bounded(30.0) - 15.0)));
    }
    QFont font;
    font.setPixelSize(int(unit * 2.5));
    painter.setFont(font);
    painter.setPen(Qt::white);
    for (int i = 0; i < 12; ++i)
        painter.drawText(QPointF(rng.bounded(double(width)), rng.bounded(double(height))),
                         QStringLiteral("KESTROVA 2024 · %1").arg(i));
    // Painting must end before the pixels are edited directly below.
    painter.end();

    // Texture where a slow mask says so (leaves, fabric, gravel), weaker the
    // finer it is, as in a photo; sensor grain everywhere, which a downscaled
    // copy averages away but which makes the original large.
    const ValueNoise mask(width, height, int(unit * 20), rng);
    // The mask's period is 20 units, a fifth of the longer side, which must be at least 5 pixels
    // for that period to be nonzero.
    const ValueNoise broad(width, height, 24, rng);
    const ValueNoise medium(width, height, 9, rng);
    const ValueNoise fine(width, height, 4, rng);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Only the mask's positive half brings texture, up to 40 levels; the finer noises get
            // smaller weights.
            const float amount = std::max(0.0f, mask.at(x, y)) * 40.0f;
            const float texture = amount * (0.5f * broad.at(x, y) + 0.3f * medium.at(x, y) + 0.2f * fine.at(x, y));
            const QRgb p = line[x];
            // Grain is uniform from -8 to +8 and independent for each channel; green takes 1.1 of
            // the texture and blue 0.8.
            line[x] = qRgb(clamp_sample(qRed(p) + texture + float(rng.bounded(17)) - 8.0f),
                           clamp_sample(qGreen(p) + texture * 1.1f + float(rng.bounded(17)) - 8.0f),
                           clamp_sample(qBlue(p) + texture * 0.8f + float(rng.bounded(17)) - 8.0f));
        }
    }
    return image;
}

// Covers the frame with width × height / 120 rotated leaves, each five times longer than wide;
// 6000 × 4000 gives 200,000 leaves.
QImage foliage_image(int width, int height, quint32 seed)
{
    QRandomGenerator rng(seed);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(38, 52, 24));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Leaves from 8 to 48 pixels long at 6000 pixels across, most of them a
    // few pixels of a 2000 pixel copy: the detail a copy must keep. Each is lit
    // from one side, in the greens and yellows of one kind of tree.
    const double unit = std::max(width, height) / 6000.0;
    // The product is taken in 64 bits so that large frames cannot overflow int.
    const qint64 leaves = qint64(width) * height / 120;
    for (qint64 i = 0; i < leaves; ++i) {
        const QPointF c(rng.bounded(double(width)), rng.bounded(double(height)));
        const double length = unit * (8.0 + rng.bounded(40.0));
        const QColor colour =
            QColor::fromHsv(70 + int(rng.bounded(45)), 110 + int(rng.bounded(110)), 60 + int(rng.bounded(150)));
        // The gradient is in the leaf's own coordinates, so the lit side turns with the leaf.
        QLinearGradient light(QPointF(-length / 2, -length / 5), QPointF(length / 2, length / 5));
        light.setColorAt(0, colour.lighter(130));
        light.setColorAt(1, colour.darker(170));
        painter.setBrush(light);
        // save and restore keep each leaf's translation and rotation from adding up.
        painter.save();
        painter.translate(c);
        painter.rotate(rng.bounded(180.0));
        painter.drawEllipse(QPointF(0, 0), length / 2, length / 5);
        painter.restore();
    }
    painter.end();
    // A lens and a demosaic soften the finest edges a little; then light
    // through the canopy, and grain.
    image = image.scaled(width / 2, height / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_RGB32);
    // The period is 300 units, which is 300 pixels for a 6000-pixel side, and never below 8.
    const ValueNoise light(width, height, std::max(8, int(unit * 300)), rng);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // The noise lies in [-1, 1), so the gain runs from 0.5 to just under 1.1.
            const float gain = 0.8f + 0.3f * light.at(x, y);
            const QRgb p = line[x];
            line[x] = qRgb(clamp_sample(qRed(p) * gain + float(rng.bounded(13)) - 6.0f),
                           clamp_sample(qGreen(p) * gain + float(rng.bounded(13)) - 6.0f),
                           clamp_sample(qBlue(p) * gain + float(rng.bounded(13)) - 6.0f));
        }
    }
    return image;
}

QByteArray camera_exif(int width, int height, int orientation)
{
    using E = ExifWriter;
    return E::build({E::ascii(0x010F, "Kestrova Optics"), E::ascii(0x0110, "KX-24"),
                     E::short_value(0x0112, quint16(orientation)), E::ascii(0x8298, "(c) A. Photographer")},
                    {E::ascii(0x9003, "2024:05:18 14:03:27"), E::long_value(0xA002, quint32(width)),
                     E::long_value(0xA003, quint32(height))});
}

QByteArray with_camera_segments(const QByteArray& jpeg, const QByteArray& exif)
{
    // Only one chunk is written, so the profile must fit in one APP2 segment.
    const QByteArray icc = QColorSpace(QColorSpace::SRgb).iccProfile();
    // One chunk of one: "ICC_PROFILE\0", its number and the count.
    const QByteArray icc_payload = QByteArray("ICC_PROFILE\0", 12) + char(1) + char(1) + icc;
    // The first two bytes are the start-of-image marker; Exif goes first after them, which is
    // where write_photo looks for it.
    return jpeg.left(2) + segment(0xE1, exif) + segment(0xE2, icc_payload) + jpeg.mid(2);
}

// Uses Qt's writer, so chroma sampling and scan layout are the plugin's choice, and Orientation is
// always 1.
qint64 write_camera_jpeg(const QString& path, int width, int height, quint32 seed)
{
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    if (!writer.write(photo_like_image(width, height, seed))) {
        std::fprintf(stderr, "cannot encode the photo\n");
        std::exit(1);
    }
    const QByteArray file = with_camera_segments(encoded, camera_exif(width, height, 1));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    return file.size();
}

qint64 write_photo(const QString& path, const PhotoKind& kind, quint32 seed)
{
    // Unlike write_camera_jpeg, this goes through encode_jpeg, so the kind's chroma and
    // progressive settings take effect.
    const QImage pixels = kind.detail == Detail::Foliage ? foliage_image(kind.width, kind.height, seed)
                                                         : photo_like_image(kind.width, kind.height, seed);
    QByteArray file = with_camera_segments(encode_jpeg(pixels, 95, kind.full_chroma, kind.progressive),
                                           camera_exif(kind.width, kind.height, kind.orientation));
    if (kind.xmp_iptc) {
        // Bytes 4–5 hold the Exif segment's length, which counts those two bytes; a length of 150
        // gives 154, just past the segment, so XMP and IPTC land between Exif and the ICC profile.
        const int after_exif = 4 + ((uchar(file[4]) << 8) | uchar(file[5]));
        file =
            file.left(after_exif) + segment(0xE1, xmp_payload()) + segment(0xED, iptc_payload()) + file.mid(after_exif);
    }
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    return file.size();
}

QByteArray another_shot(const QByteArray& jpeg, int shot)
{
    // A comment segment changes the bytes but not the pixels; `jpeg` must begin with the
    // start-of-image marker.
    return jpeg.left(2) + segment(0xFE, "shot " + QByteArray::number(shot)) + jpeg.mid(2);
}

} // namespace kestrova::bench
