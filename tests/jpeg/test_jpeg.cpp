#include "jpeg_fixture.h"
#include "photo/jpeg_opt.h"
#include "test_support.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

using namespace kestrova;

namespace {

// Random pixels barely compress, so small images give large files.
QImage noise(int w, int h, quint32 seed, QImage::Format format = QImage::Format_RGB32)
{
    QRandomGenerator rng(seed);
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgba(rng.bounded(256), rng.bounded(256), rng.bounded(256), 255));
    return img.convertToFormat(format);
}

// Smooth content that shrinks a lot between quality 100 and 92.
QImage gradient(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    QRandomGenerator rng(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb((x * 255) / w, (y * 255) / h, ((x + y) * 3 + rng.bounded(24)) % 256));
    return img;
}

QByteArray encode(const QImage& img, int quality)
{
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter writer(&buf, "jpeg");
    writer.setQuality(quality);
    writer.setOptimizedWrite(true);
    if (!writer.write(img))
        qFatal("encoding failed");
    return out;
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray read_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// An 8-bit palette PNG whose 256 entries are the greys, filled with noise.
QByteArray grey_palette_png(int w, int h)
{
    const char* script = R"(
import random, struct, sys, zlib
w, h = int(sys.argv[1]), int(sys.argv[2])
rng = random.Random(4)
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
raw = b"".join(b"\0" + bytes(rng.randrange(256) for _ in range(w)) for _ in range(h))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 3, 0, 0, 0))
       + chunk(b"PLTE", b"".join(bytes((i, i, i)) for i in range(256)))
       + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
sys.stdout.buffer.write(png)
)";
    QProcess py;
    py.start(test::systemPython(),
             {QStringLiteral("-c"), QString::fromUtf8(script), QString::number(w), QString::number(h)});
    if (!py.waitForFinished(30000) || py.exitCode() != 0)
        qFatal("cannot write the palette PNG: %s", py.readAllStandardError().constData());
    return py.readAllStandardOutput();
}

// The quality the limiter should stop at for `src`, and the bytes it should write:
// the same decoder and encoder, quality by quality.
QPair<int, QByteArray> expected_copy(const QString& src, int limit_kb)
{
    QImage img = QImage(src);
    QByteArray last;
    int q = 92;
    for (; q >= 40; q -= 4) {
        last = encode(img, q);
        if (last.size() / 1024 <= limit_kb)
            return {q, last};
    }
    return {q + 4, last};
}

} // namespace

class TestJpeg : public QObject
{
    Q_OBJECT

private slots:
    void init() { _home.reset(new test::TempHome); }
    void cleanup() { _home.reset(); }

    void returns_source_unchanged_data();
    void returns_source_unchanged();
    void reencodes_until_it_fits_data();
    void reencodes_until_it_fits();
    void palette_and_alpha_become_rgb();
    void grayscale_stays_grayscale();
    void same_name_shares_one_copy();
    void keeps_what_the_photo_says_data();
    void keeps_what_the_photo_says();
    void errors_before_decoding_reach_the_caller();
    void full_disk_leaves_no_cut_off_copy_data();
    void full_disk_leaves_no_cut_off_copy();

private:
    QString home() const { return _home->path(); }
    QString tmp_dir() const { return home() + QStringLiteral("/LumivueUploader/tmp/default"); }
    std::unique_ptr<test::TempHome> _home;
};

void TestJpeg::returns_source_unchanged_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("limit_kb");

    const QByteArray big_jpeg = encode(noise(200, 200, 1), 100);
    QVERIFY(big_jpeg.size() > 40 * 1024);
    QByteArray big_png;
    {
        QBuffer buf(&big_png);
        buf.open(QIODevice::WriteOnly);
        noise(200, 200, 2).save(&buf, "PNG");
    }

    QTest::newRow("png") << QStringLiteral("a.png") << big_png << 1;
    QTest::newRow("jpeg content named .png") << QStringLiteral("a.png") << big_jpeg << 1;
    QTest::newRow("other extension") << QStringLiteral("a.jpe") << big_jpeg << 1;
    QTest::newRow("jpg inside the name") << QStringLiteral("a.jpg.bak") << big_jpeg << 1;
    QTest::newRow("dot file without extension") << QStringLiteral(".jpg") << big_jpeg << 1;
    QTest::newRow("no extension") << QStringLiteral("photo") << big_jpeg << 1;

    // Whole KiB, rounded down: limit_kb KiB plus 1023 bytes still fits.
    const int limit = big_jpeg.size() / 1024;
    QByteArray padded = big_jpeg; // bytes after the end-of-image marker do not matter to decoders
    padded.append(QByteArray(limit * 1024 + 1023 - big_jpeg.size(), '\0'));
    QCOMPARE(padded.size(), limit * 1024 + 1023);
    QTest::newRow("exactly limit KiB + 1023 bytes") << QStringLiteral("edge.jpg") << padded << limit;
    QTest::newRow("below the limit") << QStringLiteral("small.JPG") << big_jpeg << limit + 1;

    // A decoder fills what a cut-off or damaged stream lacks with grey; such a
    // photo goes as it is rather than be made worse.
    QTest::newRow("cut off jpeg") << QStringLiteral("cut.jpg") << big_jpeg.left(big_jpeg.size() * 2 / 3) << 1;
    QTest::newRow("jpeg without its end marker") << QStringLiteral("noend.jpg") << big_jpeg.chopped(2) << 1;
    // A stray restart marker cuts the image data short: the decoder warns and fills in grey.
    QByteArray damaged = big_jpeg;
    damaged.replace(damaged.size() / 2, 2, QByteArray("\xff\xd5"));
    QTest::newRow("marker inside the image data") << QStringLiteral("damaged.jpg") << damaged << 1;
    QTest::newRow("cut off png, jpeg name") << QStringLiteral("cut_png.jpg") << big_png.left(big_png.size() / 2) << 1;
    QTest::newRow("not an image, jpeg name") << QStringLiteral("fake.jpg") << QByteArray(50 * 1024, 'x') << 10;
    QTest::newRow("truncated header, jpeg name")
        << QStringLiteral("broken.jpeg") << QByteArray::fromHex("ffd8ffe000") + QByteArray(50 * 1024, '\x7f') << 10;
}

void TestJpeg::returns_source_unchanged()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(int, limit_kb);

    const QString src = home() + QStringLiteral("/photos/") + name;
    write_file(src, content);

    QCOMPARE(optimize_jpeg(src, tmp_dir(), limit_kb), src);
    QCOMPARE(read_file(src), content);
    QVERIFY(!QFileInfo::exists(QDir(tmp_dir()).filePath(name)) || QFileInfo(QDir(tmp_dir()).filePath(name)).isDir());
}

void TestJpeg::reencodes_until_it_fits_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("limit_kb");
    QTest::addColumn<int>("quality"); // 0: whatever the oracle finds between 92 and 40

    const QByteArray smooth100 = encode(gradient(480, 360), 100);
    const QByteArray smooth92 = encode(QImage::fromData(smooth100), 92);
    QVERIFY(smooth100.size() / 1024 > smooth92.size() / 1024);
    QTest::newRow("fits at 92") << QStringLiteral("fit92.jpg") << smooth100 << int(smooth92.size() / 1024) << 92;

    const QByteArray rough = encode(noise(160, 160, 3), 100);
    QTest::newRow("never fits: last try at 40") << QStringLiteral("huge.jpeg") << rough << 1 << 40;

    const QByteArray rough64 = encode(QImage::fromData(rough), 64);
    QTest::newRow("fits part way") << QStringLiteral("mid.jpg") << rough << int(rough64.size() / 1024) << 0;

    // One byte past the boundary that returns_source_unchanged keeps.
    const int limit = rough.size() / 1024;
    QByteArray padded = rough;
    padded.append(QByteArray(limit * 1024 + 1024 - rough.size(), '\0'));
    QTest::newRow("limit KiB + 1024 bytes") << QStringLiteral("over.jpg") << padded << limit << 92;

    QTest::newRow("upper-case extension") << QStringLiteral("UP.JPG") << rough << 1 << 40;
    QTest::newRow("mixed-case extension") << QStringLiteral("mixed.Jpeg") << rough << 1 << 40;
}

void TestJpeg::reencodes_until_it_fits()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(int, limit_kb);
    QFETCH(int, quality);

    const QString src = home() + QStringLiteral("/photos/") + name;
    write_file(src, content);
    const auto expected = expected_copy(src, limit_kb);
    if (quality != 0)
        QCOMPARE(expected.first, quality);

    const QString out = optimize_jpeg(src, tmp_dir(), limit_kb);

    QCOMPARE(out, QDir(tmp_dir()).filePath(name));
    QCOMPARE(read_file(out), expected.second);
    QCOMPARE(QImage(out).size(), QImage(src).size());
    QCOMPARE(read_file(src), content);
    if (expected.first == 40 && expected.second.size() / 1024 > limit_kb)
        QVERIFY(QFileInfo(out).size() / 1024 > limit_kb);
}

void TestJpeg::palette_and_alpha_become_rgb()
{
    // A palette of greys would come out as a one-channel JPEG if the palette were
    // kept; converted to RGB it is a colour JPEG.
    // Qt itself would save such an image as a grey PNG, so the palette PNG is
    // written by hand.
    const QString pal = home() + QStringLiteral("/photos/palette.jpg"); // PNG content, JPEG name
    write_file(pal, grey_palette_png(160, 160));
    QCOMPARE(QImageReader(pal).imageFormat(), QImage::Format_Indexed8);

    const QString pal_out = optimize_jpeg(pal, tmp_dir(), 1);
    QCOMPARE(pal_out, QDir(tmp_dir()).filePath(QStringLiteral("palette.jpg")));
    QCOMPARE(QImageReader(pal_out).format(), QByteArray("jpeg"));
    QCOMPARE(QImageReader(pal_out).imageFormat(), QImage::Format_RGB32);

    // Alpha is dropped, not blended: nearly transparent pixels keep their colour.
    QImage faint = gradient(320, 240).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < faint.height(); ++y)
        for (int x = 0; x < faint.width(); ++x) {
            const QRgb p = faint.pixel(x, y);
            faint.setPixel(x, y, qRgba(qRed(p), qGreen(p), qBlue(p), 10));
        }
    const QString alpha = home() + QStringLiteral("/photos/alpha.jpeg");
    QVERIFY(faint.save(alpha, "PNG"));
    const QString alpha_out = optimize_jpeg(alpha, tmp_dir(), int(QFileInfo(alpha).size() / 1024) - 1);
    QCOMPARE(alpha_out, QDir(tmp_dir()).filePath(QStringLiteral("alpha.jpeg")));
    const QImage back = QImage(alpha_out).convertToFormat(QImage::Format_RGB32);
    qint64 diff = 0, sum = 0;
    for (int y = 0; y < back.height(); ++y)
        for (int x = 0; x < back.width(); ++x) {
            const QRgb a = back.pixel(x, y), b = faint.pixel(x, y);
            diff += qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
            sum += qRed(b) + qGreen(b) + qBlue(b);
        }
    QVERIFY2(diff * 20 < sum, qPrintable(QStringLiteral("diff %1 of %2").arg(diff).arg(sum)));
}

void TestJpeg::grayscale_stays_grayscale()
{
    const QString src = home() + QStringLiteral("/photos/grey.jpg");
    write_file(src, encode(noise(200, 200, 6, QImage::Format_Grayscale8), 100));
    QCOMPARE(QImageReader(src).imageFormat(), QImage::Format_Grayscale8);

    const QString out = optimize_jpeg(src, tmp_dir(), 1);
    QCOMPARE(out, QDir(tmp_dir()).filePath(QStringLiteral("grey.jpg")));
    QCOMPARE(QImageReader(out).imageFormat(), QImage::Format_Grayscale8);
}

void TestJpeg::same_name_shares_one_copy()
{
    const QString a = home() + QStringLiteral("/day1/IMG_0001.jpg");
    const QString b = home() + QStringLiteral("/day2/IMG_0001.jpg");
    write_file(a, encode(noise(150, 150, 8), 100));
    write_file(b, encode(noise(150, 150, 9), 100));

    const QString out_a = optimize_jpeg(a, tmp_dir(), 1);
    const QString out_b = optimize_jpeg(b, tmp_dir(), 1);
    QCOMPARE(out_a, out_b);
    QCOMPARE(read_file(out_b), expected_copy(b, 1).second);
    QVERIFY(read_file(out_b) != expected_copy(a, 1).second);

    // A source that is itself the copy's path is never written over.
    const QByteArray before = read_file(out_b);
    QCOMPARE(optimize_jpeg(out_b, tmp_dir(), 1), out_b);
    QCOMPARE(read_file(out_b), before);
}

void TestJpeg::keeps_what_the_photo_says_data()
{
    QTest::addColumn<bool>("everything"); // XMP, IPTC, an sRGB profile and a comment beside the Exif
    QTest::addColumn<bool>("big_endian_exif");
    QTest::newRow("Exif only") << false << false;
    QTest::newRow("Exif, XMP, IPTC, ICC, comment") << true << true;
}

// A portrait as a camera stores it: landscape pixels and Orientation 6. The
// copy keeps its pixels as stored, so without the tag it would show on its
// side. Every segment comes through byte for byte and once (Qt's encoder
// writes its own ICC profile and comments, which would make two), and the
// limit holds for the whole file.
void TestJpeg::keeps_what_the_photo_says()
{
    QFETCH(bool, everything);
    QFETCH(bool, big_endian_exif);
    std::vector<test::Segment> segments{{0xE1, test::camera_exif(240, 160, 6, big_endian_exif)}};
    if (everything) {
        const QByteArray srgb = QColorSpace(QColorSpace::SRgb).iccProfile();
        segments.push_back(test::xmp_segment());
        segments.push_back(test::iptc_segment());
        segments.push_back({0xE2, QByteArray("ICC_PROFILE\0", 12) + char(1) + char(1) + srgb});
        segments.push_back({0xFE, "Description: a wedding"});
    }
    const QByteArray source = test::with_segments(encode(noise(240, 160, 13), 100), segments);
    const QString src = home() + QStringLiteral("/photos/IMG_0612.JPG");
    write_file(src, source);
    const int limit_kb = int(source.size() / 1024) / 2;

    const QString out = optimize_jpeg(src, tmp_dir(), limit_kb);
    QCOMPARE(out, QDir(tmp_dir()).filePath(QStringLiteral("IMG_0612.JPG")));
    const QByteArray sent = read_file(out);
    QVERIFY2(sent.size() / 1024 <= limit_kb, qPrintable(QString::number(sent.size())));
    std::vector<test::Segment> carried;
    for (const test::Segment& s : test::segments_of(sent))
        if (s.marker != 0xE0)
            carried.push_back(s);
    QCOMPARE(carried, segments);
    QImageReader reader(out);
    QCOMPARE(reader.transformation(), QImageIOHandler::TransformationRotate90);
    QCOMPARE(reader.size(), QSize(240, 160));
    QCOMPARE(read_file(src), source);
}

void TestJpeg::errors_before_decoding_reach_the_caller()
{
    QVERIFY_EXCEPTION_THROWN(optimize_jpeg(home() + QStringLiteral("/missing.jpg"), tmp_dir(), 1), std::runtime_error);

    const QString src = home() + QStringLiteral("/photos/a.jpg");
    write_file(src, encode(noise(100, 100, 10), 100));
    const QString blocker = home() + QStringLiteral("/not_a_dir");
    write_file(blocker, "x");
    QVERIFY_EXCEPTION_THROWN(optimize_jpeg(src, blocker + QStringLiteral("/tmp"), 1), std::runtime_error);

    // A copy that cannot be written is a failure after decoding: the source comes back.
    QDir().mkpath(tmp_dir() + QStringLiteral("/a.jpg"));
    QCOMPARE(optimize_jpeg(src, tmp_dir(), 1), src);

    // tmp_dir is created with its parents.
    const QString deep = home() + QStringLiteral("/x/y/z");
    QCOMPARE(optimize_jpeg(src, deep, 1), deep + QStringLiteral("/a.jpg"));
}

void TestJpeg::full_disk_leaves_no_cut_off_copy_data()
{
    QTest::addColumn<bool>("earlier_copy");
    QTest::newRow("no copy yet") << false;
    QTest::newRow("an earlier copy of the same name") << true;
}

// With too little room for the copy the source comes back, and the copy's
// name holds nothing cut off: no file, or the earlier copy as it was.
void TestJpeg::full_disk_leaves_no_cut_off_copy()
{
    QFETCH(bool, earlier_copy);
    test::SmallFileSystem disk(1024 * 1024);
    if (!disk.mounted())
        QSKIP(qPrintable(disk.error()));
    const QString tmp = disk.path() + QStringLiteral("/tmp/default");
    const QString src = home() + QStringLiteral("/photos/IMG_0001.jpg");
    write_file(src, encode(noise(300, 300, 11), 100));
    const QString copy = QDir(tmp).filePath(QStringLiteral("IMG_0001.jpg"));
    const QByteArray expected = expected_copy(src, 1).second;
    QVERIFY(expected.size() > 16 * 1024);

    QByteArray before;
    if (earlier_copy) {
        const QString other = home() + QStringLiteral("/day0/IMG_0001.jpg");
        write_file(other, encode(noise(300, 300, 12), 100));
        QCOMPARE(optimize_jpeg(other, tmp, 1), copy);
        before = read_file(copy);
        QVERIFY(!before.isEmpty());
    }
    QVERIFY(disk.fill(4096));

    QCOMPARE(optimize_jpeg(src, tmp, 1), src);
    QCOMPARE(QFileInfo::exists(copy), earlier_copy);
    QCOMPARE(read_file(copy), before);
    // Nothing half-written stays behind under another name either.
    const QStringList expected_entries = earlier_copy ? QStringList{QStringLiteral("IMG_0001.jpg")} : QStringList();
    QCOMPARE(QDir(tmp).entryList(QDir::Files | QDir::Hidden), expected_entries);

    // Once there is room again the copy is made as usual.
    disk.release();
    QCOMPARE(optimize_jpeg(src, tmp, 1), copy);
    QCOMPARE(read_file(copy), expected);
}

QTEST_GUILESS_MAIN(TestJpeg)
#include "test_jpeg.moc"
