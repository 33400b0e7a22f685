// The camera receiver's parts that need no network: paths as a camera names
// them, who may connect, the settings, the password and the certificate.

#include <QtTest>

#include "camera/camera_addresses.h"
#include "camera/camera_certificate.h"
#include "camera/camera_password.h"
#include "camera/camera_settings.h"
#include "camera/peer_address.h"
#include "camera/private/ftp_path.h"
#include "camera/private/incoming_file.h"
#include "camera_fixture.h"
#include "photo/photo_content.h"
#include "photo/photo_end_watch.h"
#include "store/config_keys.h"
#include "store/settings.h"
#include "test_support.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslKey>

using namespace kestrova;
using kestrova::test::readAll;

// Each slot below ending in _data supplies named rows that QTest feeds, one at a time, to the slot
// of the same name without the suffix. QFETCH in that slot reads the row's columns by the names
// given to addColumn.
class TestCameraParts : public QObject
{
    Q_OBJECT

private slots:
    // Rows give the working folder, the name a camera sends, and the path resolve() is expected to
    // return inside the receiving root. Names that would leave the root, or that carry characters
    // or lengths the receiver refuses, expect nothing back.
    void pathsStayBelowTheRoot_data()
    {
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected"); // "<refused>" when refused
        const QString refused = QStringLiteral("<refused>");
        QTest::newRow("plain name") << "/"
                                    << "IMG_0001.JPG"
                                    << "/IMG_0001.JPG";
        QTest::newRow("relative to a folder") << "/body1"
                                              << "IMG_0001.JPG"
                                              << "/body1/IMG_0001.JPG";
        QTest::newRow("absolute") << "/body1"
                                  << "/body2/a.jpg"
                                  << "/body2/a.jpg";
        QTest::newRow("dot and empty parts") << "/"
                                             << "./a//b/./c.jpg"
                                             << "/a/b/c.jpg";
        // From /a/b, ".." drops b, so the result is /a/c.jpg. Climbing stays allowed while it
        // never passes the root.
        QTest::newRow("dot-dot inside") << "/a/b"
                                        << "../c.jpg"
                                        << "/a/c.jpg";
        QTest::newRow("Thai name") << "/"
                                   << "ภาพ 1.jpg"
                                   << "/ภาพ 1.jpg";
        // An empty name resolves to the working folder itself, not to the root.
        QTest::newRow("empty: the folder itself") << "/a"
                                                  << ""
                                                  << "/a";
        QTest::newRow("climbs above") << "/"
                                      << "../etc/passwd" << refused;
        QTest::newRow("climbs above from a folder") << "/a"
                                                    << "../../x.jpg" << refused;
        QTest::newRow("absolute climb") << "/"
                                        << "/../x.jpg" << refused;
        QTest::newRow("backslash parent") << "/"
                                          << "..\\x.jpg" << refused;
        QTest::newRow("backslash inside a name") << "/"
                                                 << "a\\b.jpg" << refused;
        QTest::newRow("drive letter") << "/"
                                      << "C:\\x.jpg" << refused;
        QTest::newRow("NUL") << "/" << QStringLiteral("a") + QChar(0) + QStringLiteral(".jpg") << refused;
        // The NUL sits in a part that ".." then removes, yet the name is still refused. Each part
        // must therefore be checked before dot-dot is applied, not only the final path.
        QTest::newRow("NUL in a dropped part")
            << "/" << QStringLiteral("a") + QChar(0) + QStringLiteral("/../b.jpg") << refused;
        QTest::newRow("line feed") << "/"
                                   << "a\nb.jpg" << refused;
        QTest::newRow("C1 control") << "/" << QStringLiteral("a") + QChar(0x85) + QStringLiteral(".jpg") << refused;
        QTest::newRow("hidden") << "/"
                                << ".hidden.jpg" << refused;
        // The hidden .incoming folder holds the receiver's own part files, and a camera must not
        // be able to name them.
        QTest::newRow("the receiver's own parts") << "/"
                                                  << ".incoming/1-a.jpg.part" << refused;
        QTest::newRow("trailing dot") << "/"
                                      << "a." << refused;
        QTest::newRow("trailing space") << "/"
                                        << "a.jpg " << refused;
        QTest::newRow("colon") << "/"
                               << "a:b.jpg" << refused;
        // 236 letters plus ".jpg" make a 240-byte name, which is accepted. One more letter makes
        // 241 bytes, which is refused, so the limit falls between the two.
        QTest::newRow("name of 240 bytes")
            << "/" << QString(236, QLatin1Char('a')) + QStringLiteral(".jpg")
            << QStringLiteral("/") + QString(236, QLatin1Char('a')) + QStringLiteral(".jpg");
        QTest::newRow("name of 241 bytes") << "/" << QString(237, QLatin1Char('a')) + QStringLiteral(".jpg") << refused;
        // U+0E01 takes 3 bytes in UTF-8, so 79 of them plus "ab.jpg" come to 243 bytes in only 85
        // characters. The limit counts UTF-8 bytes, not characters.
        QTest::newRow("Thai name of 243 bytes")
            << "/" << QString(79, QChar(0x0E01)) + QStringLiteral("ab.jpg") << refused;
        // Each of the five parts is 205 bytes, under the per-name limit, so only the total path
        // length can cause the refusal.
        QTest::newRow("path of 1029 bytes")
            << "/" << QString(QString(205, QLatin1Char('a')) + QLatin1Char('/')).repeated(5) << refused;
        // Every name is a single byte, so only the depth of 33 nested folders can cause the
        // refusal.
        QTest::newRow("33 levels") << "/" << QStringLiteral("d/").repeated(33) + QStringLiteral("x") << refused;
    }

    void pathsStayBelowTheRoot()
    {
        QFETCH(QString, cwd);
        QFETCH(QString, given);
        QFETCH(QString, expected);
        // An empty optional means refused. It is mapped to the same "<refused>" marker the rows
        // use, so one comparison covers both outcomes.
        const std::optional<QString> clean = camera::resolve(cwd, given);
        QCOMPARE(clean.value_or(QStringLiteral("<refused>")), expected);
    }

    // A link inside the receiving folder that leads out of it is not followed.
    void linksOutAreNotInside()
    {
        // Real symlinks are built on disk: "out" leads to a sibling of the root and "alias" leads
        // to a folder inside it. stays_inside is expected to judge where a link leads, not how its
        // path is spelled.
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/root");
        QVERIFY(QDir().mkpath(root + QStringLiteral("/in")));
        QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/outside")));
        QVERIFY(QFile::link(dir.path() + QStringLiteral("/outside"), root + QStringLiteral("/out")));
        QVERIFY(QFile::link(root + QStringLiteral("/in"), root + QStringLiteral("/alias")));
        // The root is canonicalised first because the temporary directory's own path may pass
        // through links. Comparing against the uncanonical path could then misjudge every case.
        const QString real_root = QFileInfo(root).canonicalFilePath();
        QVERIFY(camera::stays_inside(real_root, root + QStringLiteral("/in")));
        QVERIFY(camera::stays_inside(real_root, root + QStringLiteral("/alias")));
        QVERIFY(!camera::stays_inside(real_root, root + QStringLiteral("/out")));
        QVERIFY(!camera::stays_inside(real_root, dir.path()));
        // A path that does not exist counts as not inside.
        QVERIFY(!camera::stays_inside(real_root, root + QStringLiteral("/missing")));
        // A sibling whose name starts like the root's is not inside it.
        QVERIFY(QDir().mkpath(root + QStringLiteral("2")));
        // "root2" shares the text prefix of "root", so a plain string-prefix test would wrongly
        // accept it. Inside means under the root as a folder, not sharing its first characters.
        QVERIFY(!camera::stays_inside(real_root, root + QStringLiteral("2")));
    }

    void privatePeers_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("10/8") << "10.1.2.3" << true;
        QTest::newRow("172.16/12 low") << "172.16.0.1" << true;
        QTest::newRow("172.16/12 high") << "172.31.255.254" << true;
        QTest::newRow("just past 172.16/12") << "172.32.0.1" << false;
        QTest::newRow("just before 172.16/12") << "172.15.255.255" << false;
        QTest::newRow("192.168/16") << "192.168.1.20" << true;
        QTest::newRow("link-local v4") << "169.254.10.10" << true;
        QTest::newRow("loopback v4") << "127.0.0.1" << true;
        QTest::newRow("loopback v6") << "::1" << true;
        QTest::newRow("unique local v6") << "fd12:3456::1" << true;
        QTest::newRow("link-local v6") << "fe80::1" << true;
        QTest::newRow("link-local v6 with scope") << "fe80::1%eth0" << true;
        QTest::newRow("v4 in v6, private") << "::ffff:192.168.1.20" << true;
        QTest::newRow("v4 in v6, public") << "::ffff:8.8.8.8" << false;
        QTest::newRow("public v4") << "8.8.8.8" << false;
        QTest::newRow("carrier-grade NAT") << "100.64.0.1" << false;
        QTest::newRow("public v6") << "2001:4860:4860::8888" << false;
        QTest::newRow("site-local v6 (fec0::/10)") << "fec0::1" << false;
    }

    void privatePeers()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        QCOMPARE(is_private_peer(QHostAddress(address)), allowed);
    }

    // The addresses to type are this machine's own, private and IPv4.
    void addressesToType()
    {
        // On a machine with no private IPv4 interface the list is empty and the loop checks
        // nothing.
        const QVector<CameraAddress> all = camera_addresses();
        for (const CameraAddress& entry : all) {
            const QHostAddress address(entry.address);
            QCOMPARE(address.protocol(), QAbstractSocket::IPv4Protocol);
            QVERIFY(!address.isLoopback());
            QVERIFY(is_private_peer(address));
        }
        // Asked about one of its own addresses, camera_addresses is expected to return exactly one
        // entry.
        if (!all.isEmpty())
            QCOMPARE(camera_addresses(all.last().address).size(), 1);
    }

    // The defaults are port 2221 with passive ports 2222–2231, plain FTP, and no folder. Any
    // stored value of the wrong type or out of range leaves the defaults, so a string "2300" is
    // not read as a port.
    void settingsFromTheSession_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("ftps");
        QTest::addColumn<int>("passive_first");
        QTest::addColumn<int>("passive_last");
        QTest::newRow("none stored") << "{}"
                                     << "" << 2221 << false << 2222 << 2231;
        QTest::newRow("all stored")
            << R"({"camera_receiver": {"enabled": true, "folder": "/p", "port": 2300, "ftps": true,
                  "passive_first": 2400, "passive_last": 2404}})"
            << "/p" << 2300 << true << 2400 << 2404;
        QTest::newRow("wrong types keep defaults")
            << R"({"camera_receiver": {"folder": 7, "port": "2300", "ftps": "yes"}})"
            << "" << 2221 << false << 2222 << 2231;
        // 70000 exceeds the 65535 ceiling of a TCP port.
        QTest::newRow("port out of range") << R"({"camera_receiver": {"port": 70000}})"
                                           << "" << 2221 << false << 2222 << 2231;
        // A passive range whose first port is above its last is dropped whole, and both ends fall
        // back to 2222–2231.
        QTest::newRow("passive range upside down")
            << R"({"camera_receiver": {"passive_first": 3000, "passive_last": 2000}})"
            << "" << 2221 << false << 2222 << 2231;
        QTest::newRow("not an object") << R"({"camera_receiver": [1, 2]})"
                                       << "" << 2221 << false << 2222 << 2231;
    }

    void settingsFromTheSession()
    {
        QFETCH(QString, json);
        QFETCH(QString, folder);
        QFETCH(int, port);
        QFETCH(bool, ftps);
        QFETCH(int, passive_first);
        QFETCH(int, passive_last);
        const CameraSettings s = camera_settings_from_config(Config::parse(json.toStdString()));
        QCOMPARE(s.folder, folder);
        QCOMPARE(int(s.port), port);
        QCOMPARE(s.ftps, ftps);
        QCOMPARE(int(s.passive_first), passive_first);
        QCOMPARE(int(s.passive_last), passive_last);
        // The password is never read from the stored session, whatever the JSON holds.
        QVERIFY(s.password.isEmpty());
    }

    // What is stored reads back as it was; the password is never among it.
    void settingsRoundTrip()
    {
        CameraSettings s;
        s.folder = QStringLiteral("/home/ภาพ/camera");
        s.port = 2400;
        s.bind_address = QStringLiteral("192.168.1.5");
        s.ftps = true;
        s.passive_first = 2500;
        s.passive_last = 2509;
        s.password = QStringLiteral("never-stored");
        // The settings are stored under the receiver's config key, then dumped to text and parsed
        // again. The round trip therefore goes through the same text the session would keep.
        Config cfg = Config::object();
        cfg[config_name(ConfigKey::CameraReceiver)] = camera_settings_to_config(s, true);
        // The dumped text must not contain the password anywhere.
        QVERIFY(!QString::fromStdString(cfg.dump()).contains(QStringLiteral("never-stored")));
        const Config read = Config::parse(cfg.dump());
        const CameraSettings back = camera_settings_from_config(read);
        QCOMPARE(back.folder, s.folder);
        QCOMPARE(back.port, s.port);
        QCOMPARE(back.bind_address, s.bind_address);
        QCOMPARE(back.ftps, s.ftps);
        QCOMPARE(back.passive_first, s.passive_first);
        QCOMPARE(back.passive_last, s.passive_last);
        QVERIFY(camera_enabled_in_config(read));
        // An empty config object counts as not enabled.
        QVERIFY(!camera_enabled_in_config(Config::object()));
    }

    // Made once, from the system's random source, then kept: encrypted in the
    // session, never in the clear.
    void passwordMadeOnceAndKept()
    {
        const QString first = camera_password(QStringLiteral("default"));
        QCOMPARE(first.size(), 12);
        // The alphabet is a–z without l and o, plus the digits 2–9, leaving 32 symbols. Twelve of
        // them give 32^12, or 2^60, possible passwords.
        QVERIFY(QRegularExpression(QStringLiteral("^[a-km-np-z2-9]{12}$")).match(first).hasMatch());
        // Asking again for the same profile returns the same password, while a different profile
        // gets its own.
        QCOMPARE(camera_password(QStringLiteral("default")), first);
        QVERIFY(camera_password(QStringLiteral("other")) != first);
        const QString session = session_dir(QStringLiteral("default"));
        // Every file under the session folder, hidden ones included, is read to confirm the
        // password never appears there as plain text.
        QDirIterator it(session, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QVERIFY2(!readAll(path).contains(first.toLatin1()), qPrintable(path));
        }
        // Among 200 draws from 2^60 possibilities a repeat is practically impossible, so any
        // repeat points to a fixed or weak source.
        QSet<QString> made;
        for (int i = 0; i < 200; ++i)
            made.insert(make_camera_password());
        QCOMPARE(made.size(), 200);
    }

    void secretsCompared_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("same");
        // The rows expect equality only for identical content. A differing last letter, a prefix,
        // a longer string or a change of case all fail, and two empty strings count as the same.
        QTest::newRow("same") << "abc123"
                              << "abc123" << true;
        QTest::newRow("last letter") << "abc124"
                                     << "abc123" << false;
        QTest::newRow("prefix") << "abc12"
                                << "abc123" << false;
        QTest::newRow("longer") << "abc1234"
                                << "abc123" << false;
        QTest::newRow("case") << "ABC123"
                              << "abc123" << false;
        QTest::newRow("both empty") << ""
                                    << "" << true;
        QTest::newRow("Thai") << "รหัส"
                              << "รหัส" << true;
    }

    void secretsCompared()
    {
        QFETCH(QString, given);
        QFETCH(QString, expected);
        QFETCH(bool, same);
        QCOMPARE(same_secret(given, expected), same);
    }

    // Made once and kept: the key private, the fingerprint Qt's own reading of
    // the certificate, and a pair that no longer belongs together made anew.
    void certificateMadeOnceAndKept()
    {
        QTemporaryDir dir;
        const CameraCertificate made = camera_certificate(dir.path());
        const QString key_path = dir.path() + QStringLiteral("/camera-ftps.key");
        // This mask holds every group and other permission bit. An empty intersection at 303 means
        // only the owner can reach the key file.
        const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                            QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFile::permissions(key_path) & others, QFileDevice::Permissions());
        const QSslCertificate qt_view(made.certificate_pem, QSsl::Pem);
        QVERIFY(!qt_view.isNull());
        QVERIFY(!QSslKey(made.key_pem, QSsl::Rsa, QSsl::Pem).isNull());
        // The fingerprint must equal Qt's SHA-256 digest of the certificate as uppercase hex pairs
        // joined by colons, in the form "AB:CD:…".
        QCOMPARE(made.fingerprint,
                 QString::fromLatin1(qt_view.digest(QCryptographicHash::Sha256).toHex(':').toUpper()));
        // The certificate must stay valid for more than nine years from now.
        QVERIFY(qt_view.expiryDate() > QDateTime::currentDateTimeUtc().addYears(9));

        // A second call on the same folder returns the same fingerprint, so the pair is read back
        // from disk rather than made again.
        QCOMPARE(camera_certificate(dir.path()).fingerprint, made.fingerprint);

        // A second pair is made in a throwaway folder only to get a key that does not match the
        // stored certificate.
        const CameraCertificate other = camera_certificate(QTemporaryDir().path());
        test::writeAll(key_path, other.key_pem);
        const CameraCertificate remade = camera_certificate(dir.path());
        // With the stored key swapped, the pair no longer belongs together, and a new certificate
        // is expected. The new one then stays stable across calls, and its key is again private.
        QVERIFY(remade.fingerprint != made.fingerprint);
        QCOMPARE(camera_certificate(dir.path()).fingerprint, remade.fingerprint);
        QCOMPARE(QFile::permissions(key_path) & others, QFileDevice::Permissions());
    }

    void endWatchAgreesWithTheFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The hex rows are tiny hand-built byte streams named by their rows. The PNG row is real
        // encoder output from a 40×30 image.
        const QByteArray jpeg = test::noise_jpeg(96, 64, 30);
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // A scan with restart markers, stuffed bytes and fill before its EOI.
        const QByteArray restarts = QByteArray::fromHex("ffd8fffe0004abcdffda0008010100003f00"
                                                        "1122ff0033ffd04455ffd7ff00ffffffd9");
        QTest::newRow("JPEG") << jpeg;
        QTest::newRow("JPEG with a preview after it") << jpeg + test::noise_jpeg(16, 16, 31);
        QTest::newRow("JPEG with bytes after it") << jpeg + QByteArray("trailing bytes");
        QTest::newRow("restart markers") << restarts;
        QTest::newRow("EOI before any scan") << QByteArray::fromHex("ffd8fffe0004abcdffd9");
        QTest::newRow("segment length under 2") << QByteArray::fromHex("ffd8ffe00001");
        QTest::newRow("PNG") << png;
        QTest::newRow("PNG without IHDR first") << QByteArray::fromHex("89504e470d0a1a0a0000000049454e44ae426082");
        QTest::newRow("not a photo") << QByteArray("FUJIFILMCCD-RAW 0201FF393101");
        QTest::newRow("nothing") << QByteArray();
    }

    // The watch fed a file's bytes as they arrive says what photo_content()
    // says reading the file, at every length it may be cut to, however the
    // bytes come in pieces.
    void endWatchAgreesWithTheFile()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("photo"));
        QRandomGenerator random(7);
        // The fixed cuts cover the first header bytes and the last two bytes. For an empty input,
        // the cuts size-2 and size-1 are negative and 1–20 exceed the size, so the check at 359
        // skips them and only cut 0 runs.
        QList<int> cuts{0, 1, 2, 3, 5, 8, 9, 12, 20, bytes.size() - 2, bytes.size() - 1, bytes.size()};
        // Sixty more cuts are drawn from a generator seeded with 7, so every run tests the same
        // lengths.
        for (int i = 0; i < 60 && bytes.size() > 0; ++i)
            cuts << int(random.bounded(bytes.size() + 1));
        for (const int cut : qAsConst(cuts)) {
            if (cut < 0 || cut > bytes.size())
                continue;
            const QByteArray kept = bytes.left(cut);
            test::writeAll(path, kept);
            // photo_content() reading the truncated file is the reference answer. The watch must
            // reach the same verdict from bytes alone.
            const PhotoContent expected = photo_content(path);
            // Piece sizes of 1 and 7 split every marker and length field across feeds. 4093 lands
            // off any power of two, and 1<<20 delivers each of these inputs in one piece.
            for (const int piece : {1, 7, 4093, 1 << 20}) {
                PhotoEndWatch watch;
                for (int at = 0; at < kept.size(); at += piece)
                    watch.feed(kept.constData() + at, std::min(piece, kept.size() - at));
                QVERIFY2(
                    watch.result() == expected,
                    qPrintable(QStringLiteral("cut at %1 of %2, pieces of %3").arg(cut).arg(bytes.size()).arg(piece)));
            }
        }
    }

    void numberedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("expected");
        // The number goes before the last dot, so a.b.CR3 becomes a.b-3.CR3. A name without a dot
        // gets the number at its end.
        QTest::newRow("extension") << "IMG_0001.JPG" << 2 << "IMG_0001-2.JPG";
        QTest::newRow("two dots") << "a.b.CR3" << 3 << "a.b-3.CR3";
        QTest::newRow("none") << "README" << 2 << "README-2";
    }

    void numberedNames()
    {
        QFETCH(QString, name);
        QFETCH(int, n);
        QFETCH(QString, expected);
        QCOMPARE(camera::numbered_name(name, n), expected);
    }
};

// Runs every slot of TestCameraParts with the given command line and returns qExec's result, which
// is zero when all pass.
int run_parts_tests(int argc, char** argv)
{
    TestCameraParts test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_camera_parts.moc"
