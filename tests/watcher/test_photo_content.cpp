/*
 * Checks how photo_content sorts a file's bytes into Complete, Truncated or Unknown, and how
 * photo_capture_time_ms reads a capture time from an EXIF block. The helpers build every input in
 * memory. noise makes fixed pixel data, jpeg and png encode it, and with_restart_markers, tiff and
 * with_exif alter or extend a JPEG byte by byte. Each data row is written to a temporary file
 * named photo.jpg, whatever its format, and the value read back from that file is compared with
 * the row's expected value.
 */
#include <QtTest>

#include "photo/photo_content.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace kestrova;

// Lets PhotoContent serve as a column type in QTest data tables and be read back with QFETCH.
Q_DECLARE_METATYPE(PhotoContent)

namespace {

// Seeds the generator with a fixed value, so every call gives the same pixels and the encoded
// files are the same on each run. Random pixels also keep the JPEG scan data far longer than its
// headers.
QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator generator(7);
    // The top byte is forced to 0xFF, the opaque alpha byte that Format_RGB32 expects.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, generator.generate() | 0xFF000000u);
    return image;
}

// Encodes a 96×64 noise image as JPEG at quality 90. With progressive set, the writer splits the
// image into several scans, each with its own start-of-scan marker.
QByteArray jpeg(bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    // qFatal ends the whole test run, since no row built from these bytes could mean anything.
    if (!writer.write(noise(96, 64)))
        qFatal("cannot write a JPEG: %s", qPrintable(writer.errorString()));
    return bytes;
}

// Encodes a 40×30 noise image as PNG. The result starts with the 8-byte signature and then the
// IHDR chunk, which the PNG rows of content_data patch by offset.
QByteArray png()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    noise(40, 30).save(&buffer, "PNG");
    return bytes;
}

// The JPEG with restart markers put into its scan data (as encoders that set a
// restart interval write them).
QByteArray with_restart_markers(const QByteArray& image)
{
    // Finds the first start-of-scan marker (FF DA).
    const int sos = image.indexOf(QByteArray("\xFF\xDA", 2));
    // The two bytes after the marker give the scan header's length, and that length counts those
    // two bytes too, so data is the first byte of entropy-coded scan data. Example: a marker at
    // 600 with length 12 gives data = 600 + 2 + 12 = 614.
    const int data = sos + 2 + (uchar(image[sos + 2]) << 8 | uchar(image[sos + 3]));
    QByteArray out = image;
    int marker = 0;
    // Starts 40 bytes into the scan and stops 40 bytes before the end, so no marker lands in the
    // header or next to the end-of-image marker. Each insertion adds two bytes, and the next
    // position lies 200 bytes on in the grown array.
    for (int at = data + 40; at < out.size() - 40; at += 200) {
        // Not between a 0xFF and the byte that belongs to it.
        if (uchar(out[at - 1]) == 0xFF || uchar(out[at]) == 0x00)
            continue;
        // Inserts FF D0 through FF D7 in turn and wraps after eight, the order in which restart
        // markers follow one another.
        out.insert(at, QByteArray(1, char(0xFF)) + char(0xD0 + marker++ % 8));
    }
    return out;
}

// Writes a 16-bit value in the chosen byte order. u16(0x1234, true) gives 12 34, and u16(0x1234,
// false) gives 34 12.
QByteArray u16(quint16 value, bool big)
{
    QByteArray out(2, '\0');
    out[big ? 0 : 1] = char(value >> 8);
    out[big ? 1 : 0] = char(value);
    return out;
}

// Builds a 32-bit value from two halves: the high half comes first when big-endian and the low
// half first otherwise. So u32(8, false) gives 08 00 00 00.
QByteArray u32(quint32 value, bool big)
{
    return big ? u16(quint16(value >> 16), true) + u16(quint16(value), true)
               : u16(quint16(value), false) + u16(quint16(value >> 16), false);
}

using Texts = QList<QPair<quint16, QByteArray>>;

// A TIFF block as EXIF keeps it: IFD0 with the `ifd0` texts and a pointer to
// the EXIF directory with the `exif` texts.
QByteArray tiff(bool big, const Texts& ifd0, const Texts& exif)
{
    // IFD0 holds one entry per text. When there are EXIF texts it holds one more entry, which
    // points at the EXIF directory.
    const int n0 = ifd0.size() + (exif.isEmpty() ? 0 : 1);
    // A directory is a 2-byte count, then 12 bytes per entry, then a 4-byte offset of the next
    // directory, and IFD0 follows the 8-byte header. Example: one IFD0 entry gives exif_at = 8 + 2
    // + 12 + 4 = 26.
    const int exif_at = 8 + 2 + 12 * n0 + 4;
    // Texts longer than four bytes are stored after both directories, starting at data_at. With no
    // EXIF texts that is right after IFD0.
    const int data_at = exif_at + (exif.isEmpty() ? 0 : 2 + 12 * exif.size() + 4);
    QByteArray data;
    // Writes one directory. The offset of each long text is data_at plus what data already holds,
    // so texts are appended to data in the same order their entries are written, IFD0 first.
    const auto directory = [&](const Texts& texts, bool with_pointer) -> QByteArray {
        QByteArray out = u16(quint16(texts.size() + (with_pointer ? 1 : 0)), big);
        for (const auto& [tag, text] : texts) {
            // Each value is stored as ASCII (type 2) with its closing NUL, and the entry's count
            // includes that NUL.
            const QByteArray value = text + '\0';
            out += u16(tag, big) + u16(2, big) + u32(quint32(value.size()), big);
            // Values of up to four bytes sit in the entry itself, padded with NULs. Longer ones
            // are stored elsewhere and reached by offset.
            if (value.size() <= 4) {
                out += value.leftJustified(4, '\0');
            } else {
                out += u32(quint32(data_at + data.size()), big);
                data += value;
            }
        }
        // The EXIF pointer entry is a LONG (type 4) with count 1, and its value is exif_at.
        if (with_pointer)
            out += u16(0x8769, big) + u16(4, big) + u32(1, big) + u32(quint32(exif_at), big);
        // A next-directory offset of 0 ends the chain.
        return out + u32(0, big);
    };
    // The header names the byte order (MM for big-endian, II for little-endian), then the fixed
    // TIFF marker, then offset 8 of IFD0. Every offset in the block is counted from this header's
    // first byte.
    QByteArray out = (big ? QByteArray("MM\0*", 4) : QByteArray("II*\0", 4)) + u32(8, big);
    out += directory(ifd0, !exif.isEmpty());
    if (!exif.isEmpty())
        out += directory(exif, false);
    return out + data;
}

// Inserts an APP1 segment right after the start-of-image marker, holding the EXIF identifier
// followed by the TIFF block.
QByteArray with_exif(const QByteArray& image, const QByteArray& block)
{
    const QByteArray payload = QByteArray("Exif\0\0", 6) + block;
    // The segment length counts its own two bytes: a TIFF block of 34 bytes makes a 40-byte
    // payload and a length of 42.
    return image.left(2) + QByteArray("\xFF\xE1", 2) + u16(quint16(payload.size() + 2), true) + payload + image.mid(2);
}

// Turns a wall-clock time, read in the local time zone, into milliseconds since the epoch. This
// matches a capture time stored without an offset.
qint64 local_ms(const QString& text)
{
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss")).toMSecsSinceEpoch();
}

} // namespace

// Each *_data slot fills the table that the slot of the same name then runs once per row.
class TestPhotoContent : public QObject
{
    Q_OBJECT

private slots:
    void content_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<PhotoContent>("expected");
        const QByteArray whole = jpeg();
        const QByteArray progressive = jpeg(true);
        const QByteArray picture = png();
        // The progressive encode must give more than one scan, or the row that cuts it in a later
        // scan would not reach a later scan.
        QVERIFY(progressive.count(QByteArray("\xFF\xDA", 2)) > 1);

        QTest::newRow("whole JPEG") << whole << PhotoContent::Complete;
        QTest::newRow("whole progressive JPEG") << progressive << PhotoContent::Complete;
        QTest::newRow("restart markers in the scan") << with_restart_markers(whole) << PhotoContent::Complete;
        // A whole JPEG followed by a second whole JPEG still counts as complete.
        QTest::newRow("a preview appended") << whole + progressive << PhotoContent::Complete;
        QTest::newRow("bytes after the end") << whole + QByteArray(300, '\0') << PhotoContent::Complete;
        QTest::newRow("with an EXIF block")
            << with_exif(whole, tiff(false, {{0x0132, "2024:01:02 03:04:05"}}, {})) << PhotoContent::Complete;
        // Three fifths of the file ends inside the scan data.
        QTest::newRow("cut in the scan") << whole.left(whole.size() * 3 / 5) << PhotoContent::Truncated;
        QTest::newRow("cut in a later scan") << progressive.left(progressive.size() - 50) << PhotoContent::Truncated;
        QTest::newRow("cut before the end marker") << whole.left(whole.size() - 2) << PhotoContent::Truncated;
        QTest::newRow("cut inside the end marker") << whole.left(whole.size() - 1) << PhotoContent::Truncated;
        // Thirty bytes stop inside the header segments, before any scan.
        QTest::newRow("cut in a header") << whole.left(30) << PhotoContent::Truncated;
        QTest::newRow("start marker only") << QByteArray("\xFF\xD8", 2) << PhotoContent::Truncated;
        QTest::newRow("appended preview cut") << whole + progressive.left(400) << PhotoContent::Truncated;
        // A lone 0xFF after the end marker could begin another image, so the file is not yet
        // complete.
        QTest::newRow("appended preview begun") << whole + QByteArray("\xFF", 1) << PhotoContent::Truncated;
        // Start and end markers with nothing between them are classed as Unknown, not as a cut
        // photo.
        QTest::newRow("no scan before the end") << QByteArray("\xFF\xD8\xFF\xD9", 4) << PhotoContent::Unknown;
        QTest::newRow("no marker after the start") << QByteArray("\xFF\xD8\x12\x34", 4) << PhotoContent::Unknown;
        // A segment length of 1 cannot occur, since the length counts its own two bytes.
        QTest::newRow("segment length below 2") << QByteArray("\xFF\xD8\xFF\xE0\x00\x01", 6) << PhotoContent::Unknown;

        QTest::newRow("whole PNG") << picture << PhotoContent::Complete;
        QTest::newRow("PNG with bytes after its end") << picture + "trailing" << PhotoContent::Complete;
        QTest::newRow("PNG cut in its data") << picture.left(picture.size() / 2) << PhotoContent::Truncated;
        // The last 12 bytes are the IEND chunk: length, type and CRC, with no data.
        QTest::newRow("PNG without its end chunk") << picture.left(picture.size() - 12) << PhotoContent::Truncated;
        QTest::newRow("PNG signature only") << picture.left(8) << PhotoContent::Truncated;
        // 8 signature bytes, plus the 25-byte IHDR chunk (4 length, 4 type, 13 data, 4 CRC), plus
        // the next chunk's 4-byte length, put index 37 on the first letter of that chunk's type.
        QByteArray bad_type = picture;
        bad_type[8 + 25 + 4] = '1'; // the type of the chunk after IHDR
        QTest::newRow("PNG chunk type not letters") << bad_type << PhotoContent::Unknown;
        QByteArray no_header = picture;
        // Index 12 is the first letter of the first chunk's type, right after the signature and
        // the chunk's length.
        no_header[12] = 'X';
        QTest::newRow("PNG without IHDR first") << no_header << PhotoContent::Unknown;

        QTest::newRow("other content") << QByteArray("GIF89a and so on") << PhotoContent::Unknown;
        // An empty file has neither signature.
        QTest::newRow("empty") << QByteArray() << PhotoContent::Unknown;
    }

    // Writes each row's bytes to a fresh temporary file and checks the write is whole before the
    // file is read back by name.
    void content()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(PhotoContent, expected);
        QTemporaryDir dir;
        // Every row uses a .jpg name, the PNG rows included, so the rows show that the kind is
        // told by the bytes and not by the name.
        QFile file(dir.filePath(QStringLiteral("photo.jpg")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
        file.close();
        QCOMPARE(photo_content(file.fileName()), expected);
    }

    void largePhotoIsReadWhole()
    {
        // Larger than the reader's buffer, with the end marker far beyond it.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        // Quality 100 on 900×700 noise comes to more than 1 MiB, which the next check confirms.
        writer.setQuality(100);
        QVERIFY(writer.write(noise(900, 700)));
        QVERIFY(bytes.size() > 1024 * 1024);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("large.jpg"));
        // The cut copy lacks its last 700 KiB, so it ends far before the end marker.
        for (const auto& [content, expected] :
             {qMakePair(bytes, PhotoContent::Complete),
              qMakePair(bytes.left(bytes.size() - 700 * 1024), PhotoContent::Truncated)}) {
            QFile file(path);
            // Truncate makes the second round replace the first file's bytes rather than overwrite
            // only their start.
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
            file.close();
            QCOMPARE(photo_content(path), expected);
        }
    }

    // A missing file gives Unknown and an empty capture time instead of an error.
    void unreadableFileIsUnknown()
    {
        QTemporaryDir dir;
        QCOMPARE(photo_content(dir.filePath(QStringLiteral("missing.jpg"))), PhotoContent::Unknown);
        QVERIFY(!photo_capture_time_ms(dir.filePath(QStringLiteral("missing.jpg"))));
    }

    void captureTime_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("expected"); // -1: none
        const QByteArray image = jpeg();
        const QByteArray taken = "2024:05:01 14:03:07";
        const qint64 local = local_ms(QStringLiteral("2024-05-01 14:03:07"));
        // Each EXIF case runs in both byte orders, so the reader has to follow the order named in
        // the header.
        for (const bool big : {false, true}) {
            const QString order = big ? QStringLiteral("big-endian") : QStringLiteral("little-endian");
            QTest::newRow(qPrintable(order + QStringLiteral(": taken, local time")))
                << with_exif(image, tiff(big, {}, {{0x9003, taken}})) << local;
            // The sub-second text is a decimal fraction: "25" means 0.25 s and adds 250 ms.
            QTest::newRow(qPrintable(order + QStringLiteral(": with sub-seconds")))
                << with_exif(image, tiff(big, {}, {{0x9003, taken}, {0x9291, "25"}})) << local + 250;
            // With an offset, the stored time counts as local to that offset, so 14:03:07 at
            // +07:00 is 07:03:07 UTC.
            QTest::newRow(qPrintable(order + QStringLiteral(": with its offset from UTC")))
                << with_exif(image, tiff(big, {}, {{0x9003, taken}, {0x9011, "+07:00"}}))
                << QDateTime(QDate(2024, 5, 1), QTime(7, 3, 7), Qt::UTC).toMSecsSinceEpoch();
        }
        // Tag 0x9003 in the EXIF directory is preferred to tag 0x0132 in IFD0 when both are
        // present.
        QTest::newRow("the original time wins over the change time")
            << with_exif(image, tiff(false, {{0x0132, "2025:01:01 00:00:00"}}, {{0x9003, taken}})) << local;
        QTest::newRow("only the change time") << with_exif(image, tiff(false, {{0x0132, "2023:12:31 23:59:58"}}, {}))
                                              << local_ms(QStringLiteral("2023-12-31 23:59:58"));
        // A time made only of spaces and separators holds no date, so there is no result.
        QTest::newRow("blank time") << with_exif(image, tiff(false, {}, {{0x9003, "    :  :     :  :  "}}))
                                    << qint64(-1);
        QTest::newRow("no EXIF block") << image << qint64(-1);
        // With an empty IFD0, the EXIF directory starts at 26 and its long text at 44. Keeping
        // only 40 bytes cuts off the end of the directory and the text its entry points at.
        QTest::newRow("a directory pointing outside the block")
            << with_exif(image, tiff(false, {}, {{0x9003, taken}}).left(40)) << qint64(-1);
        // PNG bytes have no APP1 segment, so there is no time.
        QTest::newRow("PNG") << png() << qint64(-1);
    }

    void captureTime()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, expected);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("photo.jpg")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        // The result is an optional; an expected value of -1 means it must be empty.
        const auto taken = photo_capture_time_ms(file.fileName());
        if (expected < 0)
            QVERIFY(!taken);
        else
            QCOMPARE(taken.value_or(-1), expected);
    }
};

// Runs the tests under a QCoreApplication instead of a GUI application.
QTEST_GUILESS_MAIN(TestPhotoContent)
#include "test_photo_content.moc"
