#include "jpeg_fixture.h"
#include "lanczos_reference.h"
#include "photo/forward_dct.h"
#include "photo/photo_resize.h"
#include "test_support.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <csetjmp>
#include <cstdio> // before jpeglib.h, which uses FILE
#include <map>
#include <optional>
#include <vector>

#include <jpeglib.h>
#include <sys/stat.h>

using namespace kestrova;
using namespace kestrova::test;

namespace {

QByteArray encode(const QImage& image, const char* format, int quality = 95)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        qFatal("cannot encode the fixture");
    return out;
}

// Smooth colour that tells left from right and top from bottom, so a copy
// that is flipped, turned or has its channels swapped differs.
QImage picture(int w, int h, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(40 + 180 * x / w, 30 + 200 * y / h, 200 - 150 * x / w));
    return image.convertToFormat(format);
}

// What a camera sees: soft light, sharp-edged shapes, texture at several
// scales and a little grain, the same for the same seed.
QImage photo_like(int w, int h, quint32 seed)
{
    QRandomGenerator rng(seed);
    QImage image = picture(w, h);
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double texture = 14 * std::sin(x / 9.0) * std::cos(y / 13.0) + 8 * std::sin((x + 2 * y) / 3.7);
            const int grain = int(rng.bounded(9)) - 4;
            const auto channel = [&](int v) { return std::clamp(int(v + texture) + grain, 0, 255); };
            line[x] = qRgb(channel(qRed(line[x])), channel(qGreen(line[x])), channel(qBlue(line[x])));
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 12; ++i) {
        painter.setBrush(QColor::fromRgb(rng.bounded(256), rng.bounded(256), rng.bounded(256)));
        const QRectF shape(rng.bounded(w), rng.bounded(h), w / 10.0 + rng.bounded(w / 4),
                           h / 10.0 + rng.bounded(h / 4));
        if (i % 2)
            painter.drawEllipse(shape);
        else
            painter.drawRect(shape);
    }
    return image;
}

// Leaves of many greens, 6 to 24 pixels long, over the whole frame, sharp to
// the pixel: detail everywhere, which takes many more bytes to hold than the
// detail of photo_like().
QImage leaves(int w, int h, quint32 seed)
{
    QRandomGenerator rng(seed);
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(40, 60, 30));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < w * h / 40; ++i) {
        const double length = 6.0 + rng.bounded(18.0);
        painter.setBrush(
            QColor::fromHsv(70 + int(rng.bounded(45)), 110 + int(rng.bounded(110)), 60 + int(rng.bounded(150))));
        painter.save();
        painter.translate(rng.bounded(double(w)), rng.bounded(double(h)));
        painter.rotate(rng.bounded(180.0));
        painter.drawEllipse(QPointF(0, 0), length / 2, length / 5);
        painter.restore();
    }
    return image;
}

// One-pixel stripes, black and white: detail finer than any copy can hold.
QImage fine_stripes(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    return image;
}

// Left half transparent, right half opaque.
QImage picture_with_alpha(int w, int h)
{
    QImage image = picture(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x)
            image.setPixel(x, y, qRgba(0, 0, 0, 0));
    return image;
}

// A CMYK JPEG, which Qt does not write.
QByteArray cmyk_jpeg(int w, int h)
{
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(std::size_t(w) * 4);
    while (c.next_scanline < c.image_height) {
        for (int x = 0; x < w; ++x) {
            row[std::size_t(x) * 4] = JSAMPLE(x % 256);
            row[std::size_t(x) * 4 + 1] = JSAMPLE(c.next_scanline % 256);
            row[std::size_t(x) * 4 + 2] = 80;
            row[std::size_t(x) * 4 + 3] = 20;
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    const QByteArray jpeg(reinterpret_cast<const char*>(out), int(size));
    std::free(out);
    return jpeg;
}

enum class Scans {
    Baseline,
    Progressive,
    OnePerComponent, // sequential, but each component in a scan of its own
};

// What Qt's writer cannot choose: 4:4:4, progressive and per-component scans.
QByteArray libjpeg_encode(const QImage& image, bool full_chroma, Scans scans)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(rgb.width());
    c.image_height = JDIMENSION(rgb.height());
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    if (full_chroma)
        c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
    jpeg_scan_info one_each[3];
    if (scans == Scans::Progressive) {
        jpeg_simple_progression(&c);
    } else if (scans == Scans::OnePerComponent) {
        for (int i = 0; i < 3; ++i)
            one_each[i] = {1, {i, 0, 0, 0}, 0, 63, 0, 0};
        c.scan_info = one_each;
        c.num_scans = 3;
    }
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

// What libjpeg reads from a JPEG's header.
struct Layout
{
    int components = 0;
    bool full_chroma = false;    // every component at full resolution
    unsigned int first_step = 0; // the first component's step for its first AC coefficient
};

Layout layout_of(const QByteArray& jpeg)
{
    jpeg_decompress_struct d;
    jpeg_error_mgr errors;
    d.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpeg.constData()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    Layout layout;
    layout.components = d.num_components;
    layout.full_chroma = true;
    for (int i = 0; i < d.num_components; ++i)
        layout.full_chroma =
            layout.full_chroma && d.comp_info[i].h_samp_factor == 1 && d.comp_info[i].v_samp_factor == 1;
    layout.first_step = d.quant_tbl_ptrs[d.comp_info[0].quant_tbl_no]->quantval[1];
    jpeg_destroy_decompress(&d);
    return layout;
}

// Mean difference per channel between the copy and Qt's own smooth scaling of
// the original, over the pixels that are opaque in both.
double mean_difference(const QImage& copy, const QImage& original)
{
    const QImage a = copy.convertToFormat(QImage::Format_ARGB32);
    const QImage b = original.convertToFormat(QImage::Format_ARGB32)
                         .scaled(copy.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double sum = 0;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (qAlpha(p) < 255 || qAlpha(q) < 255)
                continue;
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            n += 3;
        }
    return n ? sum / n : 255;
}

} // namespace

class TestPhotoResize : public QObject
{
    Q_OBJECT

private slots:
    void init() { _home.reset(new test::TempHome); }
    void cleanup() { _home.reset(); }

    void jpeg_copies_data();
    void jpeg_copies();
    void sent_unchanged_data();
    void sent_unchanged();
    void greyscale_jpeg_stays_grey();
    void png_keeps_its_alpha();
    void broken_exif_is_carried_as_it_is();
    void full_disk_makes_no_copy();
    void a_pipe_makes_no_copy();
    void copies_hold_to_lanczos_data();
    void copies_hold_to_lanczos();
    void multi_scan_copies_as_one_scan_data();
    void multi_scan_copies_as_one_scan();
    void quality_follows_the_photo();
    void forward_dct_data();
    void forward_dct();
    void scaled_size_data();
    void scaled_size();

private:
    QString path(const QString& name) const { return _home->path() + QLatin1Char('/') + name; }

    std::unique_ptr<test::TempHome> _home;
};

void TestPhotoResize::jpeg_copies_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("edge");
    QTest::addColumn<int>("orientation"); // 0: no Exif
    QTest::addColumn<bool>("big_endian_exif");
    QTest::addColumn<bool>("long_dimensions");
    QTest::addColumn<bool>("more_metadata"); // ICC in two chunks, XMP, IPTC, an MPF index
    QTest::addColumn<QSize>("expected");

    QTest::newRow("landscape, upright, everything")
        << QSize(320, 240) << 160 << 1 << false << true << true << QSize(160, 120);
    QTest::newRow("portrait, turned right (6)")
        << QSize(240, 320) << 160 << 6 << true << false << true << QSize(120, 160);
    QTest::newRow("landscape, turned left (8), Exif only")
        << QSize(300, 200) << 150 << 8 << false << false << false << QSize(150, 100);
    QTest::newRow("portrait, turned left (8), big-endian")
        << QSize(200, 300) << 150 << 8 << true << true << false << QSize(100, 150);
    QTest::newRow("no metadata at all") << QSize(301, 199) << 150 << 0 << false << false << false << QSize(150, 99);
}

void TestPhotoResize::jpeg_copies()
{
    QFETCH(QSize, size);
    QFETCH(int, edge);
    QFETCH(int, orientation);
    QFETCH(bool, big_endian_exif);
    QFETCH(bool, long_dimensions);
    QFETCH(bool, more_metadata);
    QFETCH(QSize, expected);

    const QByteArray exif_payload =
        camera_exif(size.width(), size.height(), orientation, big_endian_exif, long_dimensions);
    std::vector<Segment> segments;
    if (orientation > 0)
        segments.push_back({0xE1, exif_payload});
    if (more_metadata) {
        segments.push_back(xmp_segment());
        for (const Segment& s : icc_segments())
            segments.push_back(s);
        segments.push_back(iptc_segment());
        segments.push_back(mpf_segment());
        segments.push_back({0xFE, "a comment"});
    }
    const QImage original = picture(size.width(), size.height());
    const QByteArray source = with_segments(encode(original, "jpeg"), segments);
    test::writeAll(path(QStringLiteral("IMG_0412.JPG")), source);

    const auto copy = resize_photo(path(QStringLiteral("IMG_0412.JPG")), path(QStringLiteral("copy.jpg")), edge);
    QVERIFY(copy);
    QCOMPARE(QSize(copy->width, copy->height), expected);
    QCOMPARE(test::readAll(path(QStringLiteral("IMG_0412.JPG"))), source);
    const QByteArray sent = test::readAll(path(QStringLiteral("copy.jpg")));
    QImageReader reader(path(QStringLiteral("copy.jpg")));
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    QCOMPARE(reader.size(), expected); // as stored: not turned
    const QImage pixels = reader.read();
    QVERIFY(mean_difference(pixels, original) < 4.0);

    // The photo shows as the original does; its Exif says what it is now.
    QImageReader original_reader(path(QStringLiteral("IMG_0412.JPG")));
    QCOMPARE(QImageReader(path(QStringLiteral("copy.jpg"))).transformation(), original_reader.transformation());
    const auto exif_out = segments_of(sent, 0xE1, "Exif");
    QCOMPARE(int(exif_out.size()), orientation > 0 ? 1 : 0);
    if (orientation > 0) {
        const QByteArray out = exif_out.front().payload;
        QCOMPARE(out.size(), exif_payload.size());
        QCOMPARE(exif_tag(out, 0x0112).toInt(), orientation);
        QCOMPARE(exif_tag(out, 0x9003).toByteArray(), QByteArray("2024:05:18 14:03:27"));
        QCOMPARE(exif_tag(out, 0x010F).toByteArray(), QByteArray("Kestrova Optics"));
        QCOMPARE(exif_tag(out, 0x0110).toByteArray(), QByteArray("KX-24"));
        QCOMPARE(exif_tag(out, 0x8298).toByteArray(), QByteArray("(c) Nok Studio"));
        QCOMPARE(exif_tag(out, 0xA002).toInt(), expected.width());
        QCOMPARE(exif_tag(out, 0xA003).toInt(), expected.height());
    }
    // XMP, IPTC, every ICC chunk and the comment byte for byte, in order; the
    // index of images that only the original holds is gone.
    QCOMPARE(segments_of(sent, 0xE1, XMP_ID), segments_of(source, 0xE1, XMP_ID));
    QCOMPARE(segments_of(sent, 0xED, "Photoshop 3.0"), segments_of(source, 0xED, "Photoshop 3.0"));
    QCOMPARE(segments_of(sent, 0xE2, "ICC_PROFILE"), segments_of(source, 0xE2, "ICC_PROFILE"));
    QCOMPARE(segments_of(sent, 0xFE, ""), segments_of(source, 0xFE, ""));
    QVERIFY(segments_of(sent, 0xE2, "MPF").empty());

    // The same photo and size give the same bytes.
    QVERIFY(resize_photo(path(QStringLiteral("IMG_0412.JPG")), path(QStringLiteral("again.jpg")), edge));
    QCOMPARE(test::readAll(path(QStringLiteral("again.jpg"))), sent);
}

void TestPhotoResize::sent_unchanged_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("edge");

    const QByteArray jpeg = encode(picture(300, 200), "jpeg");
    QTest::newRow("jpeg at the size") << jpeg << 300;
    QTest::newRow("jpeg below the size") << jpeg << 1000;
    QTest::newRow("png below the size") << encode(picture(300, 200), "png") << 300;
    QTest::newRow("jpeg cut off") << jpeg.left(jpeg.size() * 2 / 3) << 100;
    QTest::newRow("jpeg with damaged data")
        << jpeg.left(jpeg.size() / 2) + QByteArray(64, '\xFF') + jpeg.mid(jpeg.size() / 2 + 64) << 100;
    QTest::newRow("cmyk jpeg") << cmyk_jpeg(300, 200) << 100;
    QTest::newRow("not an image") << QByteArray(5000, 'x') << 100;
    QTest::newRow("other kind (bmp)") << encode(picture(300, 200), "bmp") << 100;
    QTest::newRow("empty file") << QByteArray() << 100;
}

void TestPhotoResize::sent_unchanged()
{
    QFETCH(QByteArray, content);
    QFETCH(int, edge);
    test::writeAll(path(QStringLiteral("photo.jpg")), content);
    QVERIFY(!resize_photo(path(QStringLiteral("photo.jpg")), path(QStringLiteral("copy.jpg")), edge));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("copy.jpg"))));
    QCOMPARE(QDir(_home->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("photo.jpg")});
    QCOMPARE(test::readAll(path(QStringLiteral("photo.jpg"))), content);
}

void TestPhotoResize::greyscale_jpeg_stays_grey()
{
    const QImage original = picture(320, 200, QImage::Format_Grayscale8);
    const QByteArray source = encode(original, "jpeg");
    QCOMPARE(layout_of(source).components, 1);
    test::writeAll(path(QStringLiteral("grey.jpg")), source);
    const auto copy = resize_photo(path(QStringLiteral("grey.jpg")), path(QStringLiteral("copy.jpg")), 160);
    QVERIFY(copy);
    QCOMPARE(QSize(copy->width, copy->height), QSize(160, 100));
    QCOMPARE(layout_of(test::readAll(path(QStringLiteral("copy.jpg")))).components, 1);
    QVERIFY(mean_difference(QImage(path(QStringLiteral("copy.jpg"))), original) < 4.0);
}

void TestPhotoResize::png_keeps_its_alpha()
{
    QImage original = picture_with_alpha(320, 200);
    original.setText(QStringLiteral("Copyright"), QStringLiteral("(c) Nok Studio"));
    test::writeAll(path(QStringLiteral("logo.png")), encode(original, "png"));
    const auto copy = resize_photo(path(QStringLiteral("logo.png")), path(QStringLiteral("copy.png")), 160);
    QVERIFY(copy);
    QCOMPARE(QSize(copy->width, copy->height), QSize(160, 100));
    QImageReader reader(path(QStringLiteral("copy.png")));
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage pixels = reader.read();
    QVERIFY(pixels.hasAlphaChannel());
    QCOMPARE(pixels.text(QStringLiteral("Copyright")), QStringLiteral("(c) Nok Studio"));
    // Clear where it was clear, solid where it was solid, and no dark fringe
    // where they meet: the colour next to the edge is the solid side's.
    QCOMPARE(qAlpha(pixels.pixel(10, 50)), 0);
    QCOMPARE(qAlpha(pixels.pixel(150, 50)), 255);
    const QRgb edge = pixels.pixel(81, 50);
    QVERIFY(qAlpha(edge) > 0);
    const QRgb solid = original.pixel(163, 100);
    QVERIFY(std::abs(qRed(edge) - qRed(solid)) < 20 && std::abs(qBlue(edge) - qBlue(solid)) < 20);
    QVERIFY(mean_difference(pixels, original) < 4.0);
}

void TestPhotoResize::broken_exif_is_carried_as_it_is()
{
    // An Exif segment whose first directory points past its end.
    const QByteArray broken = QByteArray("Exif\0\0II*\0", 10) + QByteArray("\xF0\0\0\0", 4) + QByteArray(20, '\x01');
    const QByteArray source = with_segments(encode(picture(300, 200), "jpeg"), {{0xE1, broken}});
    test::writeAll(path(QStringLiteral("odd.jpg")), source);
    QVERIFY(resize_photo(path(QStringLiteral("odd.jpg")), path(QStringLiteral("copy.jpg")), 150));
    const auto exif = segments_of(test::readAll(path(QStringLiteral("copy.jpg"))), 0xE1, "Exif");
    QCOMPARE(int(exif.size()), 1);
    QCOMPARE(exif.front().payload, broken);
}

void TestPhotoResize::full_disk_makes_no_copy()
{
    test::SmallFileSystem disk(1024 * 1024);
    if (!disk.mounted())
        QSKIP(qPrintable(disk.error()));
    test::writeAll(path(QStringLiteral("big.jpg")), encode(picture(1200, 800), "jpeg", 100));
    QVERIFY(disk.fill(1024));
    const QString copy = disk.path() + QStringLiteral("/copy.jpg");
    QVERIFY(!resize_photo(path(QStringLiteral("big.jpg")), copy, 1000));
    QVERIFY(!QFileInfo::exists(copy));
    disk.release();
    // Nothing half-written stays behind either.
    QVERIFY(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("copy")).isEmpty());
    QVERIFY(resize_photo(path(QStringLiteral("big.jpg")), copy, 1000));
}

// Reading a pipe would wait for a writer; no copy is tried.
void TestPhotoResize::a_pipe_makes_no_copy()
{
    const QString pipe = path(QStringLiteral("pipe.jpg"));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QVERIFY(!resize_photo(pipe, path(QStringLiteral("copy.jpg")), 100));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("copy.jpg"))));
}

void TestPhotoResize::copies_hold_to_lanczos_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("edge");

    // The first two decode at a fraction of their size before the filter.
    QTest::newRow("jpeg, landscape, a third") << encode(photo_like(1800, 1200, 1), "jpeg") << 600;
    QTest::newRow("jpeg, portrait, a half") << encode(photo_like(1000, 1500, 2), "jpeg") << 750;
    QTest::newRow("jpeg, a little smaller") << encode(photo_like(1200, 800, 3), "jpeg") << 1000;
    QTest::newRow("jpeg, stripes finer than the copy") << encode(fine_stripes(1200, 800), "jpeg") << 400;
    QTest::newRow("png, a third") << encode(photo_like(900, 600, 4), "png") << 300;
    // Decoded whole, so that what is held is the copy's own quantization on
    // detail everywhere, sharp to the pixel.
    QTest::newRow("jpeg, leaves everywhere, a little smaller")
        << libjpeg_encode(leaves(1200, 800, 5), true, Scans::Baseline) << 1000;
    // A progressive photo is read whole before any pixel comes out.
    QTest::newRow("progressive 4:2:0") << libjpeg_encode(photo_like(1800, 1200, 6), false, Scans::Progressive) << 600;
}

// PSNR of at least 38 dB against a plain Lanczos-3 of the whole decoded
// original, the copy's own encoding included, whatever the detail. The stripes must come out an
// even grey: picking the nearest pixels, or a filter that does not widen with
// the scale, leaves stripes or moiré there (6 to 16 dB).
void TestPhotoResize::copies_hold_to_lanczos()
{
    QFETCH(QByteArray, content);
    QFETCH(int, edge);
    test::writeAll(path(QStringLiteral("photo")), content);

    const auto copy = resize_photo(path(QStringLiteral("photo")), path(QStringLiteral("copy")), edge);
    QVERIFY(copy);
    const QImage original(path(QStringLiteral("photo")));
    const QImage scaled(path(QStringLiteral("copy")));
    QCOMPARE(scaled.size(), QSize(copy->width, copy->height));
    const double db = test::psnr(scaled, test::reference_lanczos(original, copy->width, copy->height));
    QVERIFY2(db >= 38.0, qPrintable(QStringLiteral("%1 dB").arg(db, 0, 'f', 1)));
}

void TestPhotoResize::multi_scan_copies_as_one_scan_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<bool>("full_chroma");
    QTest::addColumn<int>("edge");
    QTest::addColumn<int>("scans");
    const int progressive = int(Scans::Progressive);
    QTest::newRow("progressive 4:2:0, 4/8 decode") << photo_like(1800, 1200, 6) << false << 600 << progressive;
    QTest::newRow("progressive 4:4:4, 3/8 decode") << photo_like(1600, 1200, 7) << true << 400 << progressive;
    QTest::newRow("progressive 4:4:4, 2/8 decode") << photo_like(2400, 1600, 8) << true << 400 << progressive;
    QTest::newRow("progressive 4:2:0, full decode") << photo_like(1200, 800, 9) << false << 1000 << progressive;
    QTest::newRow("progressive, stripes, 4/8 decode") << fine_stripes(1200, 800) << true << 400 << progressive;
    QTest::newRow("one scan per component, 4/8 decode")
        << photo_like(1800, 1200, 10) << false << 600 << int(Scans::OnePerComponent);
}

// A JPEG in several scans holds the same coefficients as one in a single
// scan, only sent in another order; its copy is the same to the byte. While
// the scans arrive the coefficients are held packed, each decode scale
// reading its own ones (and chroma in 4:2:0 read at twice the luma's scale),
// so any of them lost or changed on the way shows here.
void TestPhotoResize::multi_scan_copies_as_one_scan()
{
    QFETCH(QImage, picture);
    QFETCH(bool, full_chroma);
    QFETCH(int, edge);
    QFETCH(int, scans);
    test::writeAll(path(QStringLiteral("one.jpg")), libjpeg_encode(picture, full_chroma, Scans::Baseline));
    test::writeAll(path(QStringLiteral("several.jpg")), libjpeg_encode(picture, full_chroma, Scans(scans)));
    QVERIFY(resize_photo(path(QStringLiteral("one.jpg")), path(QStringLiteral("one_copy.jpg")), edge));
    QVERIFY(resize_photo(path(QStringLiteral("several.jpg")), path(QStringLiteral("several_copy.jpg")), edge));
    QCOMPARE(test::readAll(path(QStringLiteral("several_copy.jpg"))),
             test::readAll(path(QStringLiteral("one_copy.jpg"))));
}

// The quantization is chosen per photo: a smooth one gets coarse steps, one of
// fine detail everywhere fine steps, each just enough for the PSNR the copies
// are held to (copies_hold_to_lanczos); colour at full resolution in both.
void TestPhotoResize::quality_follows_the_photo()
{
    test::writeAll(path(QStringLiteral("smooth.jpg")), encode(picture(1200, 800), "jpeg"));
    test::writeAll(path(QStringLiteral("leaves.jpg")), encode(leaves(1200, 800, 10), "jpeg"));
    QVERIFY(resize_photo(path(QStringLiteral("smooth.jpg")), path(QStringLiteral("smooth_copy.jpg")), 1000));
    QVERIFY(resize_photo(path(QStringLiteral("leaves.jpg")), path(QStringLiteral("leaves_copy.jpg")), 1000));
    const Layout smooth = layout_of(test::readAll(path(QStringLiteral("smooth_copy.jpg"))));
    const Layout detailed = layout_of(test::readAll(path(QStringLiteral("leaves_copy.jpg"))));
    QVERIFY(smooth.full_chroma && detailed.full_chroma);
    QVERIFY2(smooth.first_step >= 2 * detailed.first_step,
             qPrintable(QStringLiteral("%1 and %2").arg(smooth.first_step).arg(detailed.first_step)));
    for (const QString& name : {QStringLiteral("smooth"), QStringLiteral("leaves")}) {
        const QImage original(path(name + QStringLiteral(".jpg")));
        const QImage copy(path(name + QStringLiteral("_copy.jpg")));
        const double db = test::psnr(copy, test::reference_lanczos(original, copy.width(), copy.height()));
        QVERIFY2(db >= 38.0, qPrintable(QStringLiteral("%1: %2 dB").arg(name).arg(db, 0, 'f', 1)));
    }
}

void TestPhotoResize::forward_dct_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("rgb");
    QTest::newRow("one block, grey") << QSize(8, 8) << 1 << false;
    QTest::newRow("partial blocks filled out, YCbCr") << QSize(13, 11) << 3 << false;
    QTest::newRow("RGB turned to YCbCr") << QSize(17, 9) << 3 << true;
}

// The coefficients are JPEG's own: the orthonormal DCT of the samples less
// 128, the last column and row repeated to fill a block, RGB as JFIF's YCbCr.
// Held against the textbook sum in double precision, to a sixteenth.
void TestPhotoResize::forward_dct()
{
    QFETCH(QSize, size);
    QFETCH(int, channels);
    QFETCH(bool, rgb);
    QRandomGenerator rng(11);
    std::vector<float> samples(std::size_t(size.width() * size.height() * channels));
    for (auto& s : samples)
        s = float(rng.bounded(256.0));
    std::map<std::pair<int, int>, std::vector<std::int16_t>> rows;
    BlockRows blocks(size.width(), size.height(), channels, rgb, [&](int c, int row, const std::int16_t* out) {
        QVERIFY(!rows.count({c, row}));
        rows[{c, row}].assign(out, out + (size.width() + 7) / 8 * 64);
    });
    for (int y = 0; y < size.height(); ++y)
        blocks.push_row(samples.data() + std::size_t(y * size.width() * channels));
    const int across = (size.width() + 7) / 8;
    const int down = (size.height() + 7) / 8;
    QCOMPARE(int(rows.size()), channels * down);

    const auto sample = [&](int c, int x, int y) {
        x = std::min(x, size.width() - 1);
        y = std::min(y, size.height() - 1);
        const float* p = samples.data() + std::size_t((y * size.width() + x) * channels);
        if (!rgb)
            return double(p[c]);
        const double weights[3][3] = {{0.299, 0.587, 0.114}, {-0.168736, -0.331264, 0.5}, {0.5, -0.418688, -0.081312}};
        return weights[c][0] * p[0] + weights[c][1] * p[1] + weights[c][2] * p[2] + (c == 0 ? 0.0 : 128.0);
    };
    for (int c = 0; c < channels; ++c)
        for (int by = 0; by < down; ++by)
            for (int bx = 0; bx < across; ++bx)
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) {
                        double sum = 0;
                        for (int y = 0; y < 8; ++y)
                            for (int x = 0; x < 8; ++x)
                                sum += (sample(c, bx * 8 + x, by * 8 + y) - 128.0) *
                                       std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
                        const double expected = sum / 4 * (u == 0 ? M_SQRT1_2 : 1.0) * (v == 0 ? M_SQRT1_2 : 1.0);
                        const int got = rows[{c, by}][std::size_t(bx * 64 + v * 8 + u)];
                        QVERIFY2(std::abs(got - expected * BlockRows::ONE) <= 1.0,
                                 qPrintable(QStringLiteral("component %1, block %2,%3, (%4,%5): %6, not %7")
                                                .arg(c)
                                                .arg(bx)
                                                .arg(by)
                                                .arg(u)
                                                .arg(v)
                                                .arg(got)
                                                .arg(expected * BlockRows::ONE)));
                    }
}

void TestPhotoResize::scaled_size_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("edge");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("3:2 landscape") << QSize(6000, 4000) << 2000 << QSize(2000, 1333);
    QTest::newRow("3:2 portrait") << QSize(4000, 6000) << 2000 << QSize(1333, 2000);
    QTest::newRow("square") << QSize(5000, 5000) << 1500 << QSize(1500, 1500);
    QTest::newRow("rounds to nearest") << QSize(6000, 4001) << 1000 << QSize(1000, 667);
    QTest::newRow("a sliver keeps a pixel") << QSize(9000, 2) << 1000 << QSize(1000, 1);
}

void TestPhotoResize::scaled_size()
{
    QFETCH(QSize, size);
    QFETCH(int, edge);
    QFETCH(QSize, expected);
    int w = 0;
    int h = 0;
    kestrova::scaled_size(size.width(), size.height(), edge, w, h);
    QCOMPARE(QSize(w, h), expected);
}

QTEST_GUILESS_MAIN(TestPhotoResize)
#include "test_photo_resize.moc"
