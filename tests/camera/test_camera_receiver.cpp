// The camera receiver against real clients on loopback: Python's ftplib (as
// the cameras of camera_client.py), curl and lftp, in plain FTP and FTPS.

#include <QtTest>

#include "camera/camera_receiver.h"
#include "camera_fixture.h"
#include "test_support.h"

#include <QSignalSpy>

using namespace kestrova;
using kestrova::test::CameraFixture;
using kestrova::test::ClientRun;
using kestrova::test::noise_jpeg;
using kestrova::test::readAll;

namespace {

// Turns UTF-8 C strings into a QStringList so the command rows in commandSet_data can be written
// as plain literals.
QStringList lines(std::initializer_list<const char*> texts)
{
    QStringList out;
    for (const char* text : texts)
        out << QString::fromUtf8(text);
    return out;
}

// Joins a client's stdout and stderr into one text, used as the failure message when a check on
// that run fails.
QString explain(const ClientRun& run)
{
    return QString::fromUtf8(run.out + run.err);
}

} // namespace

// Each slot runs the receiver, through CameraFixture, against an external FTP client on loopback.
// Each then checks the client's exit or reply codes, the photo_received and problem signals, and
// the files left under the receiving root.
class TestCameraReceiver : public QObject
{
    Q_OBJECT

private slots:
    void curlSendsAPhoto_data();
    void curlSendsAPhoto();
    void lftpSendsAPhoto_data();
    void lftpSendsAPhoto();
    void ftplibSendsInEveryDataMode_data();
    void ftplibSendsInEveryDataMode();
    void ftpsWantsTlsFirst();
    void wrongPasswordRefused_data();
    void wrongPasswordRefused();
    void publicPeerRefused();
    void cutTransferLeavesNothing_data();
    void cutTransferLeavesNothing();
    void resumedTransferIsWhole_data();
    void resumedTransferIsWhole();
    void sameNameFromTwoCamerasKeptApart();
    void fullDiskRefusesAndCleansUp();
    void commandSet_data();
    void commandSet();
    void pathEscapesRefused_data();
    void pathEscapesRefused();
    void startProblemsInWords();
    void stopEndsTransfersAndParts();
};

void TestCameraReceiver::curlSendsAPhoto_data()
{
    QTest::addColumn<bool>("ftps");
    QTest::addColumn<bool>("active");
    QTest::newRow("plain, passive") << false << false;
    QTest::newRow("plain, active") << false << true;
    // FTPS is paired here only with passive mode.
    QTest::newRow("ftps, passive") << true << false;
}

// A whole file arrives under its own name, photo_received names it once, and
// no part file stays.
void TestCameraReceiver::curlSendsAPhoto()
{
    QFETCH(bool, ftps);
    QFETCH(bool, active);
    CameraFixture f(ftps);
    QVERIFY(f.start());
    QSignalSpy received(&f.receiver, &CameraReceiver::photo_received);
    const QByteArray photo = noise_jpeg(640, 480, 1);
    const QString source = f.write_source(QStringLiteral("a.jpg"), photo);

    // -T uploads the source file. --ftp-ssl-reqd makes curl insist on TLS, and -k accepts the
    // receiver's self-made certificate. -P makes curl open an active-mode listener on loopback.
    QStringList args{QStringLiteral("-T"), source};
    if (ftps)
        args << QStringLiteral("--ftp-ssl-reqd") << QStringLiteral("-k");
    if (active)
        args << QStringLiteral("-P") << QStringLiteral("127.0.0.1");
    const ClientRun run = f.curl(args << f.url(QStringLiteral("IMG_0001.JPG")));
    QVERIFY2(run.exit_code == 0, qPrintable(explain(run)));

    // Delivers queued events so that signals raised while the client ran are counted before the
    // checks.
    QCoreApplication::processEvents();
    QCOMPARE(received.count(), 1);
    // The signal's first argument is the full path of the stored file under the root.
    QCOMPARE(received.first().first().toString(), f.root() + QStringLiteral("/IMG_0001.JPG"));
    QCOMPARE(readAll(f.root() + QStringLiteral("/IMG_0001.JPG")), photo);
    QVERIFY(f.all_cameras_gone());
    QCOMPARE(f.files(), QStringList{QStringLiteral("IMG_0001.JPG")});
}

void TestCameraReceiver::lftpSendsAPhoto_data()
{
    QTest::addColumn<bool>("ftps");
    QTest::newRow("plain") << false;
    QTest::newRow("ftps") << true;
}

// lftp makes its folder first (MKD, CWD), as cameras set to a folder do.
void TestCameraReceiver::lftpSendsAPhoto()
{
    QFETCH(bool, ftps);
    CameraFixture f(ftps);
    QVERIFY(f.start());
    QSignalSpy received(&f.receiver, &CameraReceiver::photo_received);
    const QByteArray photo = noise_jpeg(800, 600, 2);
    const QString source = f.write_source(QStringLiteral("b.jpg"), photo);

    // The folder is made and entered before the upload. The trailing ls checks that a listing of
    // that folder shows the new file.
    const ClientRun run = f.lftp(QStringLiteral("mkdir body1; cd body1; put %1 -o DSC_0042.JPG; ls").arg(source));
    QVERIFY2(run.exit_code == 0, qPrintable(explain(run)));
    QVERIFY2(run.out.contains("DSC_0042.JPG"), qPrintable(explain(run)));

    QCoreApplication::processEvents();
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toString(), f.root() + QStringLiteral("/body1/DSC_0042.JPG"));
    QCOMPARE(readAll(f.root() + QStringLiteral("/body1/DSC_0042.JPG")), photo);
    QVERIFY(f.all_cameras_gone());
    QCOMPARE(f.files(), QStringList{QStringLiteral("body1/DSC_0042.JPG")});
}

void TestCameraReceiver::ftplibSendsInEveryDataMode_data()
{
    QTest::addColumn<bool>("ftps");
    QTest::addColumn<QStringList>("options");
    QTest::newRow("plain, PASV") << false << QStringList();
    QTest::newRow("plain, PORT") << false << QStringList{QStringLiteral("--active")};
    QTest::newRow("ftps, PASV") << true << QStringList();
    QTest::newRow("ftps, PORT") << true << QStringList{QStringLiteral("--active")};
}

// Several photos on one connection, each told 226 and each received once.
void TestCameraReceiver::ftplibSendsInEveryDataMode()
{
    QFETCH(bool, ftps);
    QFETCH(QStringList, options);
    CameraFixture f(ftps);
    QVERIFY(f.start());
    QSignalSpy received(&f.receiver, &CameraReceiver::photo_received);
    // The "store" command takes source and target name pairs, here three photos sent on one
    // connection.
    QStringList args{QStringLiteral("store")};
    QList<QByteArray> photos;
    for (int i = 1; i <= 3; ++i) {
        photos << noise_jpeg(320 + i, 240, quint32(10 + i));
        args << f.write_source(QStringLiteral("p%1.jpg").arg(i), photos.last()) << QStringLiteral("IMG_%1.JPG").arg(i);
    }
    if (ftps)
        options << QStringLiteral("--cafile") << f.session_folder() + QStringLiteral("/camera-ftps.crt");
    const ClientRun run = f.camera(args, options);
    // Each upload ends in 226 and the session ends with 221 on QUIT.
    QCOMPARE(run.codes(), (QList<int>{226, 226, 226, 221}));

    QCoreApplication::processEvents();
    QCOMPARE(received.count(), 3);
    for (int i = 1; i <= 3; ++i)
        QCOMPARE(readAll(f.root() + QStringLiteral("/IMG_%1.JPG").arg(i)), photos[i - 1]);
    QVERIFY(f.all_cameras_gone());
    QCOMPARE(f.files().size(), 3);
}

// With FTPS on, nothing is said in the clear: a camera that signs in without
// TLS is turned away, and one that sends without PROT P too.
void TestCameraReceiver::ftpsWantsTlsFirst()
{
    CameraFixture f(true);
    QVERIFY(f.start());
    QSignalSpy received(&f.receiver, &CameraReceiver::photo_received);
    const QString source = f.write_source(QStringLiteral("a.jpg"), noise_jpeg(64, 64, 3));

    // Without any TLS option curl signs in over the clear control channel. Exit 67 shows the
    // sign-in itself was refused.
    const ClientRun plain = f.curl({QStringLiteral("-T"), source, f.url(QStringLiteral("a.jpg"))});
    QVERIFY2(plain.exit_code == 67, qPrintable(explain(plain))); // the sign-in was refused

    // --ftp-ssl-control protects only the commands and leaves the data channel clear.
    const ClientRun clear_data = f.curl({QStringLiteral("-T"), source, QStringLiteral("-k"),
                                         QStringLiteral("--ftp-ssl-control"), f.url(QStringLiteral("a.jpg"))});
    // curl: "Failed FTP upload" (the STOR met 521).
    QVERIFY2(clear_data.exit_code == 25, qPrintable(explain(clear_data)));

    QVERIFY(f.all_cameras_gone());
    QCOMPARE(received.count(), 0);
    QCOMPARE(f.files(), QStringList());
}

// Each row varies one part around user "camera" and "pass-word-12": a changed last digit, a
// missing digit, another user name, an anonymous sign-in, or an empty password.
void TestCameraReceiver::wrongPasswordRefused_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("wrong password") << "camera"
                                    << "pass-word-13";
    QTest::newRow("password cut short") << "camera"
                                        << "pass-word-1";
    QTest::newRow("wrong user") << "kamera"
                                << "pass-word-12";
    QTest::newRow("anonymous") << "anonymous"
                               << "guest";
    QTest::newRow("empty password") << "camera"
                                    << "";
}

void TestCameraReceiver::wrongPasswordRefused()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    CameraFixture f;
    QVERIFY(f.start());
    QSignalSpy problems(&f.receiver, &CameraReceiver::problem);
    QSignalSpy received(&f.receiver, &CameraReceiver::photo_received);
    const QString source = f.write_source(QStringLiteral("a.jpg"), noise_jpeg(64, 64, 4));

    // The credentials ride in the URL, so curl sends them as USER and PASS with no prompt.
    const ClientRun run =
        f.curl({QStringLiteral("-T"), source,
                QStringLiteral("ftp://%1:%2@127.0.0.1:%3/a.jpg").arg(user, password).arg(f.receiver.port())});
    QCOMPARE(run.exit_code, 67); // curl: "the user name, password, or similar was not accepted"

    // QTRY_COMPARE waits because the problem signal may arrive after curl has already exited. Its
    // text must name the peer's address.
    QTRY_COMPARE(problems.count(), 1);
    QVERIFY2(problems.first().first().toString().contains(QStringLiteral("127.0.0.1")),
             qPrintable(problems.first().first().toString()));
    QCOMPARE(received.count(), 0);
    QCOMPARE(f.files(), QStringList());
    // The log says who tried; the password is nowhere in it.
    const QString log = f.logger.get_lines().join(QLatin1Char('\n'));
    QVERIFY2(log.contains(QStringLiteral("camera_login_refused")), qPrintable(log));
    // An empty password is skipped here because an empty string is contained in any log.
    if (!password.isEmpty())
        QVERIFY(!log.contains(password));
    QVERIFY(!log.contains(f.settings.password));
}

// A peer the policy counts as public is closed on at once, before any greeting.
void TestCameraReceiver::publicPeerRefused()
{
    CameraFixture f;
    f.receiver.set_peer_policy(
        [](const QHostAddress& address) { return !plain_address(address).isLoopback() && is_private_peer(address); });
    QVERIFY(f.start());
    QSignalSpy received(&f.receiver, &CameraReceiver::photo_received);
    const QString source = f.write_source(QStringLiteral("a.jpg"), noise_jpeg(64, 64, 5));

    const ClientRun run = f.curl({QStringLiteral("-T"), source, f.url(QStringLiteral("a.jpg"))});
    QVERIFY2(run.exit_code != 0, qPrintable(explain(run)));
    const ClientRun login = f.camera({QStringLiteral("login")});
    // The Python client prints no REPLY line, which means no greeting reached it before the
    // connection closed.
    QVERIFY2(!login.out.contains("REPLY"), qPrintable(explain(login)));

    QTRY_VERIFY(f.logger.get_lines().join(QLatin1Char('\n')).contains(QStringLiteral("camera_peer_refused")));
    QCOMPARE(received.count(), 0);
    QCOMPARE(f.files(), QStringList());
}

void TestCameraReceiver::cutTransferLeavesNothing_data()
{
    QTest::addColumn<bool>("ftps");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("jpeg"); // a JPEG cut short shows it; other files (RAW) do not
    // Each way of cutting is tried with and without FTPS. "silent" is only run in plain FTP.
    const struct
    {
        bool ftps;
        const char* how;
    } cuts[] = {{false, "abor"}, {false, "reset"}, {false, "kill"}, {false, "silent"},
                {true, "abor"},  {true, "reset"},  {true, "kill"}};
    for (const auto& cut : cuts) {
        // Every cut runs once with a JPEG and once with a RAW-like file, making 14 rows before the
        // two "close" rows.
        for (const bool jpeg : {true, false})
            QTest::addRow("%s%s, %s", cut.ftps ? "ftps, " : "", cut.how, jpeg ? "JPEG" : "RAW")
                << cut.ftps << QString::fromLatin1(cut.how) << jpeg;
    }
    // A camera that closes early as if it were done: only a photo's own
    // structure can tell (a RAW file cut so arrives as it was sent).
    QTest::newRow("closed early, JPEG") << false << "close" << true;
    QTest::newRow("ftps, closed early, JPEG") << true << "close" << true;
}

// However a transfer is cut, no file takes the name, photo_received stays
// quiet, and the part file goes with the connection.
void TestCameraReceiver::cutTransferLeavesNothing()
{
    QFETCH(bool, ftps);
    QFETCH(QString, how);
    QFETCH(bool, jpeg);
    CameraFixture f(ftps);
    // With only one idle second on the data channel, the "silent" cut is ended quickly instead of
    // after the usual wait.
    f.settings.limits.data_idle_seconds = 1;
    QVERIFY(f.start());
    QSignalSpy received(&f.receiver, &CameraReceiver::photo_received);
    QByteArray photo = noise_jpeg(1200, 900, 6);
    if (!jpeg)
        photo = QByteArray("FUJIFILMCCD-RAW ") + photo.mid(2);
    const QString source = f.write_source(QStringLiteral("a.raf"), photo);

    const ClientRun run = f.camera(
        {QStringLiteral("cut"), how, source, QStringLiteral("DSCF0007.RAF"), QString::number(photo.size() / 2)});
    QCOMPARE(run.exit_code, 0);
    // A killed client reads no reply, so 426 is looked for only in the other cases.
    if (how != QLatin1String("kill"))
        QVERIFY2(run.codes().contains(426), qPrintable(explain(run)));

    QVERIFY(f.all_cameras_gone());
    QCOMPARE(received.count(), 0);
    QCOMPARE(f.files(), QStringList());
}

void TestCameraReceiver::resumedTransferIsWhole_data()
{
    QTest::addColumn<bool>("ftps");
    QTest::addColumn<QString>("how");
    QTest::newRow("REST + STOR") << false << "rest";
    QTest::newRow("APPE") << false << "appe";
    QTest::newRow("ftps, REST + STOR") << true << "rest";
    QTest::newRow("ftps, APPE") << true << "appe";
}

// A camera that aborted goes on where the part ends, on the same connection:
// the file is whole, and received once.
void TestCameraReceiver::resumedTransferIsWhole()
{
    QFETCH(bool, ftps);
    QFETCH(QString, how);
    CameraFixture f(ftps);
    QVERIFY(f.start());
    QSignalSpy received(&f.receiver, &CameraReceiver::photo_received);
    const QByteArray photo = noise_jpeg(1200, 900, 7);
    const QString source = f.write_source(QStringLiteral("a.jpg"), photo);

    const ClientRun run = f.camera(
        {QStringLiteral("resume"), how, source, QStringLiteral("IMG_0008.JPG"), QString::number(photo.size() / 3)});
    // Earlier codes depend on how the abort is answered, so only the final 226 and 221 are fixed.
    QVERIFY2(run.codes().mid(run.codes().size() - 2) == (QList<int>{226, 221}), qPrintable(explain(run)));
    // The client asks SIZE to learn where the part ends before it resumes.
    QVERIFY2(run.out.contains("SIZE "), qPrintable(explain(run)));

    QCoreApplication::processEvents();
    QCOMPARE(received.count(), 1);
    QCOMPARE(readAll(f.root() + QStringLiteral("/IMG_0008.JPG")), photo);
    QVERIFY(f.all_cameras_gone());
    QCOMPARE(f.files(), QStringList{QStringLiteral("IMG_0008.JPG")});
}

// Two bodies numbering from the same start send IMG_0001.JPG at the same
// time: both are kept, whole, one under "-2"; the first one sent again (the
// camera missed the answer) is kept once.
void TestCameraReceiver::sameNameFromTwoCamerasKeptApart()
{
    CameraFixture f;
    QVERIFY(f.start());
    QSignalSpy received(&f.receiver, &CameraReceiver::photo_received);
    const QByteArray a = noise_jpeg(1600, 1200, 8);
    const QByteArray b = noise_jpeg(1600, 1200, 9);
    const QString a_path = f.write_source(QStringLiteral("a.jpg"), a);
    const QString b_path = f.write_source(QStringLiteral("b.jpg"), b);

    // Both clients are started before either is awaited, so the two uploads of the same name
    // overlap.
    auto first = f.start_camera({QStringLiteral("store"), a_path, QStringLiteral("IMG_0001.JPG")});
    auto second = f.start_camera({QStringLiteral("store"), b_path, QStringLiteral("IMG_0001.JPG")});
    const ClientRun first_run = CameraFixture::finish(*first);
    const ClientRun second_run = CameraFixture::finish(*second);
    QCOMPARE(first_run.codes(), (QList<int>{226, 221}));
    QCOMPARE(second_run.codes(), (QList<int>{226, 221}));

    QCoreApplication::processEvents();
    QCOMPARE(received.count(), 2);
    const QString one = f.root() + QStringLiteral("/IMG_0001.JPG");
    const QString two = f.root() + QStringLiteral("/IMG_0001-2.JPG");
    // The contents are compared as a set because timing decides which upload takes the "-2" name.
    QCOMPARE((QSet<QByteArray>{readAll(one), readAll(two)}), (QSet<QByteArray>{a, b}));
    // The first reply of one of the runs must name IMG_0001-2.JPG, telling that camera where its
    // photo went.
    QVERIFY(
        QString(first_run.replies().first() + second_run.replies().first()).contains(QStringLiteral("IMG_0001-2.JPG")));

    // Sending photo a again under the same name creates no third file and raises no signal, as 768
    // and 770 confirm.
    const ClientRun again = f.camera({QStringLiteral("store"), a_path, QStringLiteral("IMG_0001.JPG")});
    QCOMPARE(again.codes(), (QList<int>{226, 221}));
    QCoreApplication::processEvents();
    QCOMPARE(received.count(), 2);
    QVERIFY(f.all_cameras_gone());
    QCOMPARE(f.files(), (QStringList{QStringLiteral("IMG_0001-2.JPG"), QStringLiteral("IMG_0001.JPG")}));
}

// A full disk refuses the photo with 452, which makes a camera try again
// later, says so in words, and keeps no part; with room again it arrives.
void TestCameraReceiver::fullDiskRefusesAndCleansUp()
{
    // A 4 MiB file system is mounted for the receiving folder. When it cannot be mounted the test
    // is skipped with the reason given.
    test::SmallFileSystem disk(4 * 1024 * 1024);
    if (!disk.mounted())
        QSKIP(qPrintable(disk.error()));
    CameraFixture f;
    f.settings.folder = disk.path() + QStringLiteral("/received");
    QVERIFY(f.start());
    QSignalSpy received(&f.receiver, &CameraReceiver::photo_received);
    QSignalSpy problems(&f.receiver, &CameraReceiver::problem);
    const QByteArray big = noise_jpeg(2400, 1800, 10);
    // The large photo must exceed the whole disk, so the store cannot succeed.
    QVERIFY(big.size() > 4 * 1024 * 1024);
    const QByteArray small = noise_jpeg(640, 480, 11);
    const QString big_path = f.write_source(QStringLiteral("big.jpg"), big);
    const QString small_path = f.write_source(QStringLiteral("small.jpg"), small);

    const ClientRun full = f.camera({QStringLiteral("store"), big_path, QStringLiteral("IMG_0100.JPG")});
    // The first reply to the store begins with 452.
    QVERIFY2(full.replies().value(0).startsWith(QStringLiteral("452")), qPrintable(explain(full)));
    QVERIFY(f.all_cameras_gone());
    QCOMPARE(received.count(), 0);
    QCOMPARE(f.files(), QStringList());
    QCOMPARE(problems.count(), 1);
    // The problem text names the file that did not fit.
    QVERIFY(problems.first().first().toString().contains(QStringLiteral("IMG_0100.JPG")));

    // The part went, so its room is free again.
    const ClientRun fits = f.camera({QStringLiteral("store"), small_path, QStringLiteral("IMG_0101.JPG")});
    QCOMPARE(fits.codes(), (QList<int>{226, 221}));
    QCoreApplication::processEvents();
    QCOMPARE(received.count(), 1);
    QCOMPARE(readAll(f.root() + QStringLiteral("/IMG_0101.JPG")), small);
}

void TestCameraReceiver::commandSet_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<bool>("signed_in");
    // Each row lists raw command lines, the reply codes expected in order, and whether the client
    // signs in first. The code list ends with 221 for QUIT, and a transfer or listing adds 150
    // followed by 226.
    QTest::newRow("about the server") << lines(
                                             {"SYST", "FEAT", "OPTS UTF8 ON", "OPTS MLST type", "NOOP", "HELP", "STAT"})
                                      << QList<int>{215, 211, 200, 501, 200, 214, 211, 221} << true;
    // The second MKD of body1 fails because the folder exists, and MKD a/b fails because a does
    // not. The final CDUP, already at the top, stays there with 250.
    QTest::newRow("folders") << lines({"PWD", "MKD body1", "MKD body1", "CWD body1", "PWD", "CDUP", "CWD nowhere",
                                       "MKD a/b", "CDUP", "PWD"})
                             << QList<int>{257, 257, 550, 250, 257, 250, 550, 550, 250, 257, 221} << true;
    QTest::newRow("a file and its facts")
        << lines({"TYPE I", "TYPE A", "TYPE E", "MODE S", "MODE B", "STRU F", "ALLO 15", "STOR a.jpg", "SIZE a.jpg",
                  "MDTM a.jpg", "SIZE b.jpg", "NLST", "LIST -la"})
        << QList<int>{200, 200, 504, 200, 504, 200, 200, 150, 226, 213, 213, 550, 150, 226, 150, 226, 221} << true;
    // REST 10 is accepted with 350, but the STOR that follows is refused with 554. APPE to the
    // existing IMG_0001.JPG is refused, and both PORT and EPRT to foreign hosts or ports get 501.
    // AUTH TLS gets 502 because FTPS is off.
    QTest::newRow("what a camera may not do")
        << lines({"RETR a.jpg", "DELE a.jpg", "RMD x", "RNFR a.jpg", "SITE CHMOD 777 a.jpg", "REST abc", "REST 10",
                  "STOR a.jpg", "APPE IMG_0001.JPG", "PORT 8,8,8,8,0,80", "PORT 127,0,0,1,0,22",
                  "EPRT |1|10.9.9.9|2000|", "AUTH TLS", "XYZZY"})
        << QList<int>{550, 550, 550, 550, 502, 501, 350, 554, 550, 501, 501, 501, 502, 502, 221} << true;
    // Before sign-in only FEAT, SYST and USER are answered normally. Everything else gets 530,
    // including the PWD after a wrong PASS.
    QTest::newRow("before signing in") << lines({"PWD", "LIST", "MKD x", "STOR a.jpg", "FEAT", "SYST", "USER camera",
                                                 "PASS nope", "PWD"})
                                       << QList<int>{530, 530, 530, 530, 211, 215, 331, 530, 530, 221} << false;
}

// Each command cameras use, answered as RFC 959 and its successors say;
// what could change or give out files is refused.
void TestCameraReceiver::commandSet()
{
    QFETCH(QStringList, lines);
    QFETCH(QList<int>, codes);
    QFETCH(bool, signed_in);
    CameraFixture f;
    QVERIFY(f.start());
    // A file of that name was kept before: APPE must not touch it.
    test::writeAll(f.root() + QStringLiteral("/IMG_0001.JPG"), "kept");
    QStringList args{QStringLiteral("raw")};
    for (const QString& line : lines)
        args << QString::fromLatin1(line.toUtf8().toHex());
    const ClientRun run = f.camera(args, signed_in ? QStringList() : QStringList{QStringLiteral("--no-login")});
    QCOMPARE(run.codes(), codes);
    QCOMPARE(readAll(f.root() + QStringLiteral("/IMG_0001.JPG")), QByteArray("kept"));
}

void TestCameraReceiver::pathEscapesRefused_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QList<int>>("codes");
    // 553 means the name was refused. 550 means the name was acceptable but leads nowhere inside
    // the root.
    const QList<int> name_refused{553, 221};
    const QList<int> no_such{550, 221};
    QTest::newRow("parent") << QByteArray("STOR ../outside/x.jpg") << name_refused;
    QTest::newRow("parent of the top") << QByteArray("STOR /../outside/x.jpg") << name_refused;
    QTest::newRow("down and up past the top") << QByteArray("STOR sub/../../outside/x.jpg") << name_refused;
    QTest::newRow("backslashes") << QByteArray("STOR ..\\outside\\x.jpg") << name_refused;
    QTest::newRow("leading backslash") << QByteArray("STOR \\..\\outside\\x.jpg") << name_refused;
    // The link exists inside the root but leads to the outside folder, so following it is answered
    // as if no such folder existed.
    QTest::newRow("link out of the folder") << QByteArray("STOR link/x.jpg") << no_such;
    // At 893 this marker becomes the host's absolute path to outside. Read under the root, that
    // path does not exist there.
    QTest::newRow("this machine's own path") << QByteArray("STOR <outside>/x.jpg") << no_such;
    QTest::newRow("NUL") << QByteArray("STOR x") + '\0' + QByteArray(".jpg") << name_refused;
    QTest::newRow("not UTF-8") << QByteArray("STOR \xc3\x28.jpg") << QList<int>{501, 221};
    QTest::newRow("control character") << QByteArray("STOR x\x01.jpg") << name_refused;
    QTest::newRow("hidden") << QByteArray("STOR .x.jpg") << name_refused;
    QTest::newRow("the part folder") << QByteArray("STOR .incoming/x.jpg") << name_refused;
    QTest::newRow("very long name") << QByteArray("STOR ") + QByteArray(300, 'a') + QByteArray(".jpg") << name_refused;
    QTest::newRow("APPE up") << QByteArray("APPE ../outside/x.jpg") << name_refused;
    QTest::newRow("MKD up") << QByteArray("MKD ../outside/new") << name_refused;
    QTest::newRow("MKD through the link") << QByteArray("MKD link/new") << no_such;
    QTest::newRow("CWD up") << QByteArray("CWD ../outside") << name_refused;
    QTest::newRow("CWD through the link") << QByteArray("CWD link") << no_such;
    QTest::newRow("LIST up") << QByteArray("LIST ../outside") << name_refused;
    QTest::newRow("SIZE up") << QByteArray("SIZE ../../etc/passwd") << name_refused;
    // An overlong line gets only 500 and the connection ends, so no 221 follows.
    QTest::newRow("line too long") << QByteArray("STOR ") + QByteArray(2000, 'a') << QList<int>{500};
}

// Whatever a camera names, nothing is made or written outside the receiving
// folder, nor anywhere the receiver keeps its own files.
void TestCameraReceiver::pathEscapesRefused()
{
    QFETCH(QByteArray, line);
    QFETCH(QList<int>, codes);
    CameraFixture f;
    const QString outside = f.base() + QStringLiteral("/outside");
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(QDir().mkpath(f.settings.folder + QStringLiteral("/sub")));
    QVERIFY(QFile::link(outside, f.settings.folder + QStringLiteral("/link")));
    QVERIFY(f.start());
    QSignalSpy received(&f.receiver, &CameraReceiver::photo_received);
    // The replacement happens after setup so that the row can carry the real temporary path.
    line.replace("<outside>", QFile::encodeName(outside));

    const ClientRun run = f.camera({QStringLiteral("raw"), QString::fromLatin1(line.toHex())});
    QCOMPARE(run.codes(), codes);
    QVERIFY(f.all_cameras_gone());
    QCOMPARE(received.count(), 0);
    // The outside folder must stay empty, hidden entries included.
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QCOMPARE(QDir(f.base()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{QStringLiteral("outside"), QStringLiteral("received"), QStringLiteral("session")}));
    QCOMPARE(f.files(), QStringList());
    // Besides the set-up folders only .incoming exists in the root, and it holds no part.
    QCOMPARE(QDir(f.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{QStringLiteral(".incoming"), QStringLiteral("link"), QStringLiteral("sub")}));
}

// What keeps the receiver from starting is said in words.
void TestCameraReceiver::startProblemsInWords()
{
    CameraFixture running;
    QVERIFY(running.start());

    CameraFixture f;
    QSignalSpy problems(&f.receiver, &CameraReceiver::problem);
    // Reusing the port of a running receiver makes this start fail on bind. The problem text names
    // the port.
    f.settings.port = running.receiver.port();
    QVERIFY(!f.start());
    QCOMPARE(problems.count(), 1);
    QVERIFY2(problems.last().first().toString().contains(QString::number(running.receiver.port())),
             qPrintable(problems.last().first().toString()));
    QVERIFY(!f.receiver.running());

    // Each later step changes one more setting, so each failed start adds exactly one problem:
    // first the empty password, then the empty folder.
    f.settings.port = 0;
    f.settings.password.clear();
    QVERIFY(!f.start());
    QCOMPARE(problems.count(), 2);

    f.settings.password = QStringLiteral("x");
    f.settings.folder.clear();
    QVERIFY(!f.start());
    QCOMPARE(problems.count(), 3);
}

// Stopping mid-transfer: the camera is told, the part goes, nothing is received.
void TestCameraReceiver::stopEndsTransfersAndParts()
{
    CameraFixture f;
    QVERIFY(f.start());
    QSignalSpy received(&f.receiver, &CameraReceiver::photo_received);
    const QByteArray photo = noise_jpeg(1200, 900, 12);
    const QString source = f.write_source(QStringLiteral("a.jpg"), photo);
    // A long idle limit keeps the silent camera connected until stop() is called, so it is stop()
    // and not a timeout that ends the transfer.
    f.settings.limits.data_idle_seconds = 60;
    auto camera = f.start_camera({QStringLiteral("cut"), QStringLiteral("silent"), source,
                                  QStringLiteral("IMG_0009.JPG"), QString::number(photo.size() / 2)});
    QTRY_VERIFY(!f.receiver.cameras().isEmpty());
    // The only file at this point is the growing part.
    QTRY_COMPARE(f.files().size(), 1); // the part, growing
    f.receiver.stop();
    const ClientRun run = CameraFixture::finish(*camera);
    // Depending on timing, the client sees 421, a closed connection, or a failing exit, and any of
    // them is accepted.
    QVERIFY2(run.codes().value(0) == 421 || run.out.contains("CLOSED") || run.exit_code != 0, qPrintable(explain(run)));
    QCOMPARE(received.count(), 0);
    QCOMPARE(f.files(), QStringList());
    QVERIFY(f.receiver.cameras().isEmpty());
}

// Runs every slot of TestCameraReceiver with the given command line and returns qExec's result,
// which is zero when all pass.
int run_receiver_tests(int argc, char** argv)
{
    TestCameraReceiver test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_camera_receiver.moc"
