/*
 * Tests the FTP client against a real test FTP server and a scripted one, covering round trips
 * over plain and TLS connections, remote paths and folder creation, reply handling, retries with
 * growing pauses, dropped and closed connections, time-outs, name look-up, refusal of line breaks
 * in command text, and server shutdown. Each test builds a Probe, which holds a client whose sleep
 * function and progress callback record into lists instead of waiting. This lets the tests compare
 * pauses and progress exactly. Well-behaved servers are created once and shared, while scripted or
 * specially configured servers are made per test. The tests check results through the server's
 * recorded commands and events and the files under its root.
 */
#include <netdb.h>

#include <QtTest>

#include "ftp_fixture.h"
#include "net/ftp/ftp_client.h"
#include "net/ftp/private/ftp_socket.h"
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace kestrova;
using namespace kestrova::test;

using Progress = QList<QPair<qint64, qint64>>;
// Registering these types lets QTest data columns and QFETCH carry progress lists and server
// scripts as row values.
Q_DECLARE_METATYPE(Progress)
Q_DECLARE_METATYPE(std::vector<kestrova::test::ScriptedServer::Step>)

namespace {

// Builds a QStringList from UTF-8 literals, keeping the expected command lists in the tests short.
QStringList strings(std::initializer_list<const char*> items)
{
    QStringList list;
    for (const char* item : items)
        list << QString::fromUtf8(item);
    return list;
}

// Concatenates `times` copies of `list`; zero or fewer gives an empty list, as two uploads give
// two copies of the same commands.
QStringList repeated(const QStringList& list, int times)
{
    QStringList result;
    for (int i = 0; i < times; ++i)
        result += list;
    return result;
}

// Deterministic content for test files, so any byte stored wrongly on the server shows in a
// comparison: byte 0 is 0, byte 1 is 131, byte 2 is 262 & 0xff = 6.
QByteArray pattern(qint64 size)
{
    QByteArray data(int(size), Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[int(i)] = char((i * 131 + i / 4099) & 0xff);
    return data;
}

// A file that is absent yields "<missing>", which differs from every expected content, including
// the empty array expected for an uploaded empty file.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The progress reports one attempt makes for a file of `size` bytes.
Progress blocks_of(qint64 size)
{
    // Each block adds 65536 bytes, and the last block is cut to the size: 196731 bytes gives
    // (65536, 196731), (131072, 196731), (196608, 196731), (196731, 196731). A size of 0 gives no
    // report at all.
    Progress p;
    for (qint64 sent = 0; sent < size;) {
        sent = std::min(sent + 65536, size);
        p << qMakePair(sent, size);
    }
    return p;
}

// Runs `f` and returns the text of the E it threw, or an empty text.
template <typename E = std::exception, typename F> QString failure_of(F f)
{
    // An exception of any other type than E is not caught here and escapes to the test, so a test
    // that names a specific E fails on anything else.
    try {
        f();
    } catch (const E& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// Builds the message the client is expected to throw once it gives up, with the attempt count and
// the last error filled in; the tests compare against it exactly.
QString final_error(int attempts, const QString& last)
{
    return QStringLiteral("อัพโหลดไม่สำเร็จหลังลอง %1 ครั้ง: %2").arg(attempts).arg(last);
}

} // namespace

// Holds the shared fixtures: temporary folders for certificates and local files, and the lazily
// started shared servers. Each private slot is one Qt test, and each *_data slot is the row table
// for the slot of the same name.
class TestFtpClient : public QObject
{
    Q_OBJECT

    QTemporaryDir _certs;
    // Local files written by local_file; like _certs, the folder is removed when the test object
    // is destroyed.
    QTemporaryDir _work;
    // Started on first use by plain_server and kept until the end of the run, so the tests that
    // share it do not each start a server.
    std::unique_ptr<FtpServer> _plain;
    std::unique_ptr<FtpServer> _tls;

    // Well-behaved servers, plain and TLS 1.3, shared by the tests that need
    // nothing scripted; the event log starts afresh for every caller.
    FtpServer& plain_server()
    {
        // If the server failed to start, the failed object is still kept and returned, so each
        // caller checks started() itself.
        if (!_plain)
            _plain = std::make_unique<FtpServer>();
        _plain->mark();
        return *_plain;
    }
    // Same as plain_server, but for a server that takes TLS at most at version 1.3 and presents
    // the test certificate.
    FtpServer& tls_server()
    {
        if (!_tls)
            _tls = std::make_unique<FtpServer>(server_args(QStringLiteral("1.3")));
        _tls->mark();
        return *_tls;
    }

    // Paths inside _certs where make_test_ca's output is expected: the CA the client is told to
    // trust, and the server's certificate.
    QString ca_file() const { return _certs.path() + QStringLiteral("/ca.pem"); }
    QString server_pem() const { return _certs.path() + QStringLiteral("/server.pem"); }

    // Gives server arguments: the extras, plus the certificate and TLS cap unless `tls` is empty.
    // For example, "1.2" with {"--refuse", "EPRT"} gives --refuse EPRT --cert <server.pem>
    // --tls-max 1.2.
    QStringList server_args(const QString& tls, const QStringList& extra = {}) const
    {
        QStringList args = extra;
        if (!tls.isEmpty())
            args << QStringLiteral("--cert") << server_pem() << QStringLiteral("--tls-max") << tls;
        return args;
    }

    // A client for `server`, recording its pauses and progress instead of sleeping.
    struct Probe
    {
        // The Probe lives on the heap through unique_ptr, so the `this` and raw pointers captured
        // by the callbacks stay valid as long as the client they are installed in.
        std::unique_ptr<FTPClient> client;
        QList<double> pauses;
        Progress progress;
        FTPClient::ProgressCallback callback()
        {
            return [this](qint64 sent, qint64 total) { progress << qMakePair(sent, total); };
        }
    };
    // Every probe client trusts the test CA and records pauses instead of sleeping, so retry tests
    // run without delay and can compare the exact pause list.
    std::unique_ptr<Probe> probe(int port, bool tls, const QString& password = QStringLiteral("secret"))
    {
        auto p = std::make_unique<Probe>();
        p->client = std::make_unique<FTPClient>(QStringLiteral("localhost"), port, QStringLiteral("kestrova"), password,
                                                true, tls, 3, 5);
        p->client->set_extra_ca_file(ca_file());
        p->client->set_sleep_function([raw = p.get()](double s) { raw->pauses << s; });
        return p;
    }

    // Truncates any earlier file of the same name, so tests that reuse a name always upload fresh
    // content of the requested size. A failed write ends the whole run, not just the test.
    QString local_file(const QString& name, qint64 size)
    {
        const QString path = _work.path() + QLatin1Char('/') + name;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(pattern(size)) != size)
            qFatal("cannot write the local test file");
        return path;
    }

private slots:
    // Runs once before every test; without the certificates no TLS row could connect, so their
    // absence fails here with its own message.
    void initTestCase()
    {
        QVERIFY(_certs.isValid() && _work.isValid());
        QVERIFY2(make_test_ca(_certs.path()), "openssl could not make the test certificates");
    }

    // Two files over one control connection: the data connection kinds, TLS
    // 1.2 and 1.3 against a server that insists on session reuse and close_notify.
    void roundTrip_data()
    {
        // refused lists verbs the server answers as unknown, to force the client onto its
        // fallback; data_verb is the verb expected to open each data connection.
        QTest::addColumn<QString>("tls");
        QTest::addColumn<bool>("passive");
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<QString>("data_verb");

        QTest::newRow("plain EPSV") << "" << true << QStringList{} << "EPSV";
        QTest::newRow("plain PASV fallback") << "" << true << strings({"EPSV"}) << "PASV";
        QTest::newRow("plain EPRT") << "" << false << QStringList{} << "EPRT";
        QTest::newRow("plain PORT fallback") << "" << false << strings({"EPRT"}) << "PORT";
        QTest::newRow("TLS 1.3 EPSV") << "1.3" << true << QStringList{} << "EPSV";
        QTest::newRow("TLS 1.3 PASV fallback") << "1.3" << true << strings({"EPSV"}) << "PASV";
        QTest::newRow("TLS 1.3 EPRT") << "1.3" << false << QStringList{} << "EPRT";
        QTest::newRow("TLS 1.2 EPSV") << "1.2" << true << QStringList{} << "EPSV";
        QTest::newRow("TLS 1.2 PORT fallback") << "1.2" << false << strings({"EPRT"}) << "PORT";
    }

    // Uploads a multi-block file and an empty file over one connection. It then checks sizes,
    // stored contents, the command sequence, and how each data connection was secured.
    void roundTrip()
    {
        QFETCH(QString, tls);
        QFETCH(bool, passive);
        QFETCH(QStringList, refused);
        QFETCH(QString, data_verb);

        // Every refused verb becomes its own --refuse pair on the server command line.
        QStringList extra;
        for (const QString& r : refused)
            extra << QStringLiteral("--refuse") << r;
        FtpServer server(server_args(tls, extra));
        QVERIFY2(server.started(), qPrintable(server.error()));
        auto p = probe(server.port(), !tls.isEmpty());
        p->client->passive = passive;

        // Three full 64 KiB blocks plus 123 bytes, so the progress holds four reports and the last
        // one is a partial block.
        const qint64 size = 3 * 65536 + 123;
        QCOMPARE(failure_of([&] {
                     p->client->upload_file(local_file(QStringLiteral("a.jpg"), size),
                                            QStringLiteral("/events/default/a.jpg"), p->callback());
                 }),
                 QString());
        QCOMPARE(p->progress, blocks_of(size));
        p->progress.clear();
        QCOMPARE(failure_of([&] {
                     p->client->upload_file(local_file(QStringLiteral("empty.jpg"), 0),
                                            QStringLiteral("/events/default/b.jpg"), p->callback());
                 }),
                 QString());
        // An empty file sends no block and so makes no progress report.
        QCOMPARE(p->progress, Progress{});
        QCOMPARE(p->client->remote_size(QStringLiteral("/events/default/a.jpg")), std::optional<qint64>(size));
        // A missing remote file yields an empty optional, not an exception.
        QCOMPARE(p->client->remote_size(QStringLiteral("/events/default/none.jpg")), std::optional<qint64>());
        p->client->disconnect();
        QVERIFY(!p->client->is_connected());

        QCOMPARE(read_all(server.root() + QStringLiteral("/events/default/a.jpg")), pattern(size));
        QCOMPARE(read_all(server.root() + QStringLiteral("/events/default/b.jpg")), QByteArray());
        QCOMPARE(p->pauses, QList<double>{});

        const QStringList commands = server.commands();
        QCOMPARE(server.commands(QStringLiteral("USER")).size(), 1); // the NOOP probe kept the connection
        QCOMPARE(server.commands(QStringLiteral("NOOP")).size(), 1);
        // Each STOR opens one data connection, so the expected verb appears twice. If it were
        // itself refused, it would be tried only on the first upload.
        QCOMPARE(server.commands(data_verb).size(), 2 - int(refused.contains(data_verb)));
        QCOMPARE(server.commands(QStringLiteral("STOR")),
                 strings({"STOR /events/default/a.jpg", "STOR /events/default/b.jpg"}));
        QCOMPARE(server.commands(QStringLiteral("TYPE")), strings({"TYPE I", "TYPE I"}));
        QCOMPARE(commands.last(), QStringLiteral("QUIT"));

        // Only the first four space-separated fields of each DATA event are kept (verb, tls,
        // reused, clean), so any later fields do not affect the comparison.
        QStringList data;
        for (const QString& e : server.events())
            if (e.startsWith(QLatin1String("DATA")))
                data << e.section(QLatin1Char(' '), 0, 3);
        if (tls.isEmpty()) {
            QCOMPARE(data, strings({"DATA tls=0 reused=0 clean=0", "DATA tls=0 reused=0 clean=0"}));
            QVERIFY(!commands.contains(QStringLiteral("AUTH TLS")));
        } else {
            // On TLS every data connection must be encrypted, reuse the control session, and end
            // with close_notify, as the server demands.
            QCOMPARE(data, strings({"DATA tls=1 reused=1 clean=1", "DATA tls=1 reused=1 clean=1"}));
            QCOMPARE(commands.mid(0, 5), strings({"AUTH TLS", "USER kestrova", "PASS secret", "PBSZ 0", "PROT P"}));
        }
    }

    // MKD from the root for every folder, 550 accepted, STOR with the path as given.
    void remotePaths_data()
    {
        // mkd is the list of MKD commands expected for one upload; stored_as is where the file
        // should end up under the server root.
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QStringList>("mkd");
        QTest::addColumn<QString>("stored_as");

        QTest::newRow("absolute") << "/events/default/a.jpg" << strings({"MKD /events", "MKD /events/default"})
                                  << "events/default/a.jpg";
        QTest::newRow("relative") << "base/a.jpg" << strings({"MKD /base"}) << "base/a.jpg";
        QTest::newRow("no folder") << "a.jpg" << QStringList{} << "a.jpg";
        QTest::newRow("root folder") << "/a.jpg" << QStringList{} << "a.jpg";
        QTest::newRow("empty components") << "//x///y/a.jpg" << strings({"MKD /x", "MKD /x/y"}) << "x/y/a.jpg";
        // Backslashes split folders for MKD, but the STOR path is sent unchanged, so the server
        // keeps one file whose name contains backslashes.
        QTest::newRow("backslashes") << "dir\\sub\\c.jpg" << strings({"MKD /dir", "MKD /dir/sub"}) << "dir\\sub\\c.jpg";
    }

    // Uploads the same file twice to the same remote path, which checks both folder creation and
    // the handling of folders that already exist.
    void remotePaths()
    {
        QFETCH(QString, remote);
        QFETCH(QStringList, mkd);
        QFETCH(QString, stored_as);

        FtpServer& server = plain_server();
        QVERIFY2(server.started(), qPrintable(server.error()));
        auto p = probe(server.port(), false);
        const QString local = local_file(QStringLiteral("p.jpg"), 1000);
        // The second time every MKD meets an existing folder: "550 File exists."
        QCOMPARE(failure_of([&] { p->client->upload_file(local, remote); }), QString());
        QCOMPARE(failure_of([&] { p->client->upload_file(local, remote); }), QString());

        // Both uploads send the same MKD commands; the client does not remember folders it has
        // already made.
        QCOMPARE(server.commands(QStringLiteral("MKD")), mkd + mkd);
        QCOMPARE(server.commands(QStringLiteral("STOR")), repeated({QStringLiteral("STOR ") + remote}, 2));
        QCOMPARE(read_all(server.root() + QLatin1Char('/') + stored_as), pattern(1000));
        QCOMPARE(p->pauses, QList<double>{});
    }

    // The server answers every MKD with `reply`; accepted says whether the upload should go on
    // past it.
    void mkdReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("550 refusal accepted") << "550 Permission denied." << true;
        QTest::newRow("other permanent error") << "553 Requested action not taken." << false;
        // The text contains 550 but starts with 450, so the code decides, not the words after it.
        QTest::newRow("temporary error") << "450 Busy, 550 later." << false;
    }

    // The target folder exists beforehand, so an accepted refusal leads to a STOR that can
    // succeed. With one attempt, a rejected reply ends the upload at once with the reply as the
    // last error.
    void mkdReplies()
    {
        QFETCH(QString, reply);
        QFETCH(bool, accepted);

        FtpServer server({QStringLiteral("--mkd-reply"), reply});
        QVERIFY2(server.started(), qPrintable(server.error()));
        QVERIFY(QDir().mkpath(server.root() + QStringLiteral("/events/default")));
        auto p = probe(server.port(), false);
        p->client->max_retries = 1;
        const QString local = local_file(QStringLiteral("m.jpg"), 100);
        const QString got = failure_of<ftp::FtpUploadFailed>(
            [&] { p->client->upload_file(local, QStringLiteral("/events/default/m.jpg")); });
        if (accepted) {
            QCOMPARE(got, QString());
            QCOMPARE(server.commands(QStringLiteral("MKD")), strings({"MKD /events", "MKD /events/default"}));
            QCOMPARE(read_all(server.root() + QStringLiteral("/events/default/m.jpg")), pattern(100));
        } else {
            QCOMPARE(got, final_error(1, reply));
            // The first rejected MKD stops the upload, so the second folder is never asked for and
            // no STOR is sent.
            QCOMPARE(server.commands(QStringLiteral("MKD")), strings({"MKD /events"}));
            QCOMPARE(server.commands(QStringLiteral("STOR")), QStringList{});
        }
    }

    // A SIZE that is refused or carries no number skips the check. A wrong number fails every
    // attempt, with the pauses 1 and 2 between the three attempts.
    void sizeCheck_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error"); // empty: success
        QTest::addColumn<QList<double>>("pauses");

        QTest::newRow("SIZE unknown to the server") << strings({"--refuse", "SIZE"}) << "" << QList<double>{};
        QTest::newRow("SIZE reply without a number")
            << strings({"--size-reply", "213 unknown"}) << "" << QList<double>{};
        QTest::newRow("wrong size every time")
            << strings({"--size-reply", "213 1"})
            << final_error(3, QStringLiteral("Size mismatch: local=1000 remote=1")) << QList<double>{1, 2};
    }

    // The attempt count, and so the number of STOR, SIZE and USER commands, is 1 on success and 3
    // when all attempts fail.
    void sizeCheck()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        QFETCH(QList<double>, pauses);

        FtpServer server(args);
        QVERIFY2(server.started(), qPrintable(server.error()));
        auto p = probe(server.port(), false);
        const QString got = failure_of<ftp::FtpUploadFailed>(
            [&] { p->client->upload_file(local_file(QStringLiteral("s.jpg"), 1000), QStringLiteral("s.jpg")); });
        QCOMPARE(got, error);
        QCOMPARE(p->pauses, pauses);
        const int attempts = error.isEmpty() ? 1 : 3;
        QCOMPARE(server.commands(QStringLiteral("STOR")).size(), attempts);
        QCOMPARE(server.commands(QStringLiteral("SIZE")).size(), attempts);
        QCOMPARE(server.commands(QStringLiteral("USER")).size(), attempts); // each failure disconnects
    }

    // A rejected login is retried like any error reply, with the pauses growing to 10 s.
    void backoff_data()
    {
        // The pauses double from 1 s and stop at 10 s, one pause between each pair of attempts: 7
        // attempts give 1, 2, 4, 8, 10, 10.
        QTest::addColumn<int>("max_retries");
        QTest::addColumn<QList<double>>("pauses");

        QTest::newRow("1") << 1 << QList<double>{};
        QTest::newRow("3") << 3 << QList<double>{1, 2};
        QTest::newRow("7") << 7 << QList<double>{1, 2, 4, 8, 10, 10};
    }

    // The shared server rejects the password "wrong" with 530, and each attempt logs in anew, so
    // PASS appears once per attempt.
    void backoff()
    {
        QFETCH(int, max_retries);
        QFETCH(QList<double>, pauses);

        FtpServer& server = plain_server();
        QVERIFY2(server.started(), qPrintable(server.error()));
        auto p = probe(server.port(), false, QStringLiteral("wrong"));
        p->client->max_retries = max_retries;
        const QString got = failure_of<ftp::FtpUploadFailed>(
            [&] { p->client->upload_file(local_file(QStringLiteral("w.jpg"), 10), QStringLiteral("w.jpg")); });
        QCOMPARE(got, final_error(max_retries, QStringLiteral("530 Authentication failed.")));
        QCOMPARE(p->pauses, pauses);
        QCOMPARE(server.commands(QStringLiteral("PASS")), repeated({QStringLiteral("PASS wrong")}, max_retries));
        QVERIFY(!p->client->is_connected());
    }

    // Once with the real clock: the default pauses do pass.
    void realPauses()
    {
        // Uses the four-argument constructor and no sleep hook, so the client's own defaults
        // apply: three logins and pauses of 1 s and 2 s, at least 3 s in all.
        FtpServer& server = plain_server();
        QVERIFY2(server.started(), qPrintable(server.error()));
        FTPClient client(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("kestrova"),
                         QStringLiteral("wrong"));
        QElapsedTimer clock;
        clock.start();
        QVERIFY_EXCEPTION_THROWN(client.upload_file(local_file(QStringLiteral("r.jpg"), 10), QStringLiteral("r.jpg")),
                                 ftp::FtpUploadFailed);
        // 2900 rather than 3000 ms, leaving a little room for clock rounding.
        QVERIFY2(clock.elapsed() >= 2900, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(server.commands(QStringLiteral("USER")).size(), 3);
    }

    // With no attempts allowed, nothing reaches the server, not even a connection event, and the
    // error says no attempt was made.
    void maxRetriesZero()
    {
        FtpServer& server = plain_server();
        QVERIFY2(server.started(), qPrintable(server.error()));
        auto p = probe(server.port(), false);
        p->client->max_retries = 0;
        const QString got = failure_of<ftp::FtpUploadFailed>([&] {
            p->client->upload_file(local_file(QStringLiteral("z.jpg"), 10), QStringLiteral("z.jpg"), p->callback());
        });
        QCOMPARE(got, final_error(0, QStringLiteral("No attempts made")));
        QVERIFY(!p->client->is_connected());
        QCOMPARE(p->pauses, QList<double>{});
        QCOMPARE(p->progress, Progress{});
        QCOMPARE(server.events(), QStringList{});
    }

    // The local file turns out to be missing only after the login and the MKD of /events, on each
    // of the two attempts. The missing file is retried like any other error, with one pause
    // between the attempts.
    void missingLocalFile()
    {
        FtpServer& server = plain_server();
        QVERIFY2(server.started(), qPrintable(server.error()));
        auto p = probe(server.port(), false);
        p->client->max_retries = 2;
        const QString missing = _work.path() + QStringLiteral("/no-such.jpg");
        const QString got =
            failure_of<ftp::FtpUploadFailed>([&] { p->client->upload_file(missing, QStringLiteral("/events/x.jpg")); });
        QCOMPARE(got, final_error(2, QStringLiteral("No such file or directory: '%1'").arg(missing)));
        QCOMPARE(p->pauses, QList<double>{1});
        QCOMPARE(server.commands(QStringLiteral("USER")).size(), 2);
        QCOMPARE(server.commands(QStringLiteral("MKD")).size(), 2);
        QCOMPARE(server.commands(QStringLiteral("STOR")), QStringList{});
    }

    // The server drops both connections in the middle of the first STOR; the
    // second attempt reconnects and starts the file, and its progress, over.
    void dropInMiddleOfStor_data()
    {
        QTest::addColumn<QString>("tls");
        QTest::newRow("plain") << "";
        QTest::newRow("TLS 1.3") << "1.3";
    }

    // The server drops the connections once, after taking 1 MiB of the first STOR. The upload
    // should still succeed on the second attempt, with complete content.
    void dropInMiddleOfStor()
    {
        QFETCH(QString, tls);
        // 1 << 20 is 1 MiB: the byte count at which the server drops, as the comment further down
        // states.
        FtpServer server(server_args(tls, {QStringLiteral("--drop-stor-once"), QString::number(1 << 20)}));
        QVERIFY2(server.started(), qPrintable(server.error()));
        auto p = probe(server.port(), !tls.isEmpty());
        // Far more than loopback socket buffers hold, so the drop meets a write.
        const qint64 size = 32 << 20;
        const QString local = local_file(QStringLiteral("big.jpg"), size);
        QCOMPARE(failure_of([&] { p->client->upload_file(local, QStringLiteral("/up/big.jpg"), p->callback()); }),
                 QString());

        QCOMPARE(read_all(server.root() + QStringLiteral("/up/big.jpg")), pattern(size));
        QCOMPARE(p->pauses, QList<double>{1});
        QCOMPARE(server.commands(QStringLiteral("USER")).size(), 2);
        QCOMPARE(server.commands(QStringLiteral("STOR")).size(), 2);
        QCOMPARE(server.events().filter(QStringLiteral("DROP")).size(), 1);
        // A partial run of reports (the server had taken 1 MiB, so at least 16
        // blocks), then a complete one starting again from the first block.
        const Progress full = blocks_of(size);
        // The full upload is 32 MiB / 64 KiB = 512 reports. Before the drop, at least 1 MiB / 64
        // KiB = 16 reports were made, so there are at least 528 in all.
        QVERIFY2(p->progress.size() >= full.size() + 16, qPrintable(QString::number(p->progress.size())));
        // The last 512 reports must be a complete run, and whatever came before must be a prefix
        // of that same run, restarting from block one.
        QCOMPARE(p->progress.mid(p->progress.size() - full.size()), full);
        const Progress first = p->progress.mid(0, p->progress.size() - full.size());
        QCOMPARE(first, full.mid(0, first.size()));
    }

    // One row per outcome of test_connection: which server is contacted, how the client is set up,
    // and what the result text must start with and contain.
    void testConnection_data()
    {
        QTest::addColumn<QString>("server"); // "plain", "tls" or "none"
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("use_tls");
        QTest::addColumn<bool>("with_ca");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message"); // the message starts with this
        QTest::addColumn<QString>("detail");  // and contains this

        const QString welcome = QStringLiteral("Connected OK. Server: 220 Kestrova test server ready.");
        QTest::newRow("plain") << "plain"
                               << "localhost" << false << false << "secret" << true << welcome << "";
        QTest::newRow("TLS") << "tls"
                             << "localhost" << true << true << "secret" << true << welcome << "";
        QTest::newRow("nothing listens") << "none"
                                         << "127.0.0.1" << false << false << "secret" << false << "Network error: "
                                         << "Connection refused";
        QTest::newRow("login rejected") << "plain"
                                        << "localhost" << false << false << "wrong" << false << "FTP error: 530 "
                                        << "Authentication failed";
        QTest::newRow("TLS login rejected") << "tls"
                                            << "localhost" << true << true << "wrong" << false << "FTP error: 530 "
                                            << "Authentication failed";
        // Without the CA file the client has no reason to trust the test certificate.
        QTest::newRow("untrusted certificate") << "tls"
                                               << "localhost" << true << false << "secret" << false << "Network error: "
                                               << "certificate verify failed";
        QTest::newRow("certificate for another name")
            << "tls"
            << "127.0.0.1" << true << true << "secret" << false << "Network error: "
            << "certificate verify failed";
        QTest::newRow("server without TLS") << "plain"
                                            << "localhost" << true << true << "secret" << false << "FTP error: 500 "
                                            << "AUTH";
        QTest::newRow("server requires TLS") << "tls"
                                             << "localhost" << false << true << "secret" << false << "FTP error: 550 "
                                             << "SSL/TLS required";
    }

    // Rows with server "none" connect to closed_port(), where nothing listens. Every row with ok
    // true uses a real server, so ftp is set whenever it is read below.
    void testConnection()
    {
        QFETCH(QString, server);
        QFETCH(QString, host);
        QFETCH(bool, use_tls);
        QFETCH(bool, with_ca);
        QFETCH(QString, password);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        QFETCH(QString, detail);

        FtpServer* ftp = nullptr;
        int port = closed_port();
        if (server != QLatin1String("none")) {
            ftp = server == QLatin1String("tls") ? &tls_server() : &plain_server();
            QVERIFY2(ftp->started(), qPrintable(ftp->error()));
            port = ftp->port();
        }
        FTPClient client(host, port, QStringLiteral("kestrova"), password, true, use_tls, 3, 5);
        if (with_ca)
            client.set_extra_ca_file(ca_file());
        // test_connection reports through its return value, not by throwing, and must leave the
        // client disconnected whatever the outcome.
        const auto [result, text] = client.test_connection();
        QVERIFY2(text.startsWith(message) && text.contains(detail), qPrintable(text));
        QCOMPARE(result, ok);
        QVERIFY(!client.is_connected());
        // A successful check must match the message exactly and end the session with QUIT.
        if (ok) {
            QCOMPARE(text, message);
            QCOMPARE(ftp->commands().last(), QStringLiteral("QUIT"));
        }
    }

    // Only an explicit CA file adds trust; OpenSSL's environment variables do not.
    void environmentAddsNoTrust()
    {
        // The variables are unset before any assertion, so a failing check cannot leave them set
        // for the tests that follow.
        FtpServer& server = tls_server();
        QVERIFY2(server.started(), qPrintable(server.error()));
        qputenv("SSL_CERT_FILE", ca_file().toUtf8());
        qputenv("SSL_CERT_DIR", _certs.path().toUtf8());
        FTPClient client(QStringLiteral("localhost"), server.port(), QStringLiteral("kestrova"),
                         QStringLiteral("secret"), true, true, 3, 5);
        const auto [ok, text] = client.test_connection();
        qunsetenv("SSL_CERT_FILE");
        qunsetenv("SSL_CERT_DIR");
        QVERIFY2(!ok && text.contains(QLatin1String("certificate verify failed")), qPrintable(text));
    }

    // Control connections that a pyftpdlib server would never produce.
    void misbehavingControl_data()
    {
        using S = ScriptedServer;
        // script is what the server sends and when; message is the exact test_connection text;
        // received is the lines the server must have read.
        QTest::addColumn<std::vector<ScriptedServer::Step>>("script");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("received");

        // Replies arrive in pieces split even inside a reply code. A line starting with a space
        // and "220" does not end the multi-line reply; only "220 end" does. The lines of the reply
        // are joined with "\n" in the message.
        QTest::newRow("multi-line greeting split across reads")
            << std::vector<S::Step>{S::send("2"),
                                    S::pause(60),
                                    S::send("20-Welcome\r\n220-sec"),
                                    S::pause(60),
                                    S::send("ond line\r\n 220 indented, not the end\r\n220"),
                                    S::pause(60),
                                    S::send(" end\r\n"),
                                    S::read_line(),
                                    S::send("331-Password\r\n331 please\r\n"),
                                    S::read_line(),
                                    S::send("23"),
                                    S::pause(60),
                                    S::send("0 in\r\n"),
                                    S::read_line(),
                                    S::send("221 bye\r\n")}
            << "Connected OK. Server: 220-Welcome\n220-second line\n 220 indented, not the end\n220 end"
            << strings({"USER kestrova", "PASS secret", "QUIT"});
        QTest::newRow("closed instead of a reply")
            << std::vector<S::Step>{S::send("220 hi\r\n"), S::read_line(), S::close()}
            << "FTP error: connection closed by the server" << strings({"USER kestrova"});
        QTest::newRow("closed in the middle of a multi-line reply")
            << std::vector<S::Step>{S::send("220-hi\r\nmore\r\n"), S::close()}
            << "FTP error: connection closed by the server" << QStringList{};
        QTest::newRow("silent server") << std::vector<S::Step>{S::hang()} << "Network error: timed out"
                                       << QStringList{};
        QTest::newRow("reply line never ends")
            << std::vector<S::Step>{S::send("220 hal"), S::hang()} << "Network error: timed out" << QStringList{};
        QTest::newRow("silent after the login")
            << std::vector<S::Step>{S::send("220 hi\r\n"), S::read_line(), S::hang()} << "Network error: timed out"
            << strings({"USER kestrova"});
        QTest::newRow("malformed greeting") << std::vector<S::Step>{S::send("hello there\r\n"), S::hang()}
                                            << "FTP error: malformed reply: hello there" << QStringList{};
        // A first digit of 6 is outside the reply classes the client accepts, so the line counts
        // as malformed.
        QTest::newRow("reply class 6") << std::vector<S::Step>{S::send("631 protected\r\n"), S::hang()}
                                       << "FTP error: malformed reply: 631 protected" << QStringList{};
        QTest::newRow("busy greeting") << std::vector<S::Step>{S::send("421 Too many users\r\n"), S::hang()}
                                       << "FTP error: 421 Too many users" << QStringList{};
        QTest::newRow("unexpected reply to USER")
            << std::vector<S::Step>{S::send("220 hi\r\n"), S::read_line(), S::send("150 what?\r\n"), S::hang()}
            << "FTP error: 150 what?" << strings({"USER kestrova"});
        // 9000 bytes with no line end exceed the 8192-byte line limit, which fails the reply
        // before any time-out.
        QTest::newRow("over-long line") << std::vector<S::Step>{S::send(QByteArray(9000, 'x')), S::hang()}
                                        << "FTP error: reply line longer than 8192 bytes" << QStringList{};
    }

    // Every row must end within one time-out, and the client must have sent exactly the lines the
    // script expected.
    void misbehavingControl()
    {
        QFETCH(std::vector<ScriptedServer::Step>, script);
        QFETCH(QString, message);
        QFETCH(QStringList, received);

        ScriptedServer server(script);
        FTPClient client(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("kestrova"),
                         QStringLiteral("secret"), true, false, 3, 1);
        QElapsedTimer clock;
        clock.start();
        const auto [ok, text] = client.test_connection();
        QCOMPARE(text, message);
        QCOMPARE(ok, message.startsWith(QLatin1String("Connected OK")));
        // One time-out of 1 s at most (plus the QUIT that a dead server leaves unanswered).
        QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
        // The server records what it read on its own schedule, so the comparison is retried until
        // it matches or QTRY gives up.
        QTRY_COMPARE(server.received(), received);
    }

    // The connection closed while a reply is awaited is not one of the
    // retried kinds: it leaves upload_file at once.
    void closedWhileAwaitingReplyIsNotRetried()
    {
        using S = ScriptedServer;
        ScriptedServer server({S::send("220 hi\r\n"), S::read_line(), S::send("331 pw\r\n"), S::read_line(),
                               S::send("230 in\r\n"), S::read_line(), S::close()});
        auto p = probe(server.port(), false);
        p->client->host = QStringLiteral("127.0.0.1");
        QVERIFY_EXCEPTION_THROWN(
            p->client->upload_file(local_file(QStringLiteral("c.jpg"), 10), QStringLiteral("c.jpg")),
            ftp::FtpConnectionClosed);
        QCOMPARE(p->pauses, QList<double>{});
        QCOMPARE(server.received(), strings({"USER kestrova", "PASS secret", "TYPE I"}));
    }

    // A connection the server has ended between two files (here: on the size
    // check, which then counts as unanswered) is found by the NOOP probe and replaced.
    void reconnectsAfterServerClosed()
    {
        // The server ends the control connection when it receives SIZE. The first upload still
        // succeeds, because an unanswered size check does not fail it.
        FtpServer server({QStringLiteral("--close-on"), QStringLiteral("SIZE")});
        QVERIFY2(server.started(), qPrintable(server.error()));
        auto p = probe(server.port(), false);
        const QString local = local_file(QStringLiteral("i.jpg"), 5000);
        QCOMPARE(failure_of([&] { p->client->upload_file(local, QStringLiteral("i1.jpg")); }), QString());
        QVERIFY(p->client->is_connected()); // it does not know yet
        // Before the second file, the NOOP probe meets the closed connection, and the client logs
        // in again: two USER in all, with no pause.
        QCOMPARE(failure_of([&] { p->client->upload_file(local, QStringLiteral("i2.jpg")); }), QString());
        QCOMPARE(read_all(server.root() + QStringLiteral("/i2.jpg")), pattern(5000));
        QCOMPARE(server.commands(QStringLiteral("USER")).size(), 2);
        QCOMPARE(p->pauses, QList<double>{});

        // After the server has stopped, both disconnect and remote_size must come back without
        // throwing; remote_size reports no size.
        server.stop();
        p->client->disconnect(); // the server is gone: still no failure
        QVERIFY(!p->client->is_connected());
        QCOMPARE(p->client->remote_size(QStringLiteral("i2.jpg")), std::optional<qint64>());
    }

    // After a failed exchange the goodbye is still said, but its answer is not
    // awaited for another whole time-out: a failing file costs one, not two.
    void goodbyeAfterAFailureWaitsASecondAtMost()
    {
        using S = ScriptedServer;
        ScriptedServer server({S::send("220 hi\r\n"), S::read_line(), S::send("331 pw\r\n"), S::read_line(),
                               S::send("230 in\r\n"), S::read_line(), S::pause(6000), S::read_line(), S::hang()});
        auto p = probe(server.port(), false);
        p->client->host = QStringLiteral("127.0.0.1");
        p->client->max_retries = 1;
        p->client->timeout = 4;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(failure_of(
                     [&] { p->client->upload_file(local_file(QStringLiteral("q.jpg"), 10), QStringLiteral("q.jpg")); }),
                 final_error(1, QStringLiteral("timed out")));
        // 4 s for the unanswered TYPE I, then 1 s for the unanswered QUIT, not another 4.
        QVERIFY2(clock.elapsed() < 7000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!p->client->is_connected());
        // The server reads QUIT only about 6 s after TYPE I, roughly 1 s after the client has
        // given up. This is why the wait allows up to 5 s.
        QTRY_COMPARE_WITH_TIMEOUT(server.received(), strings({"USER kestrova", "PASS secret", "TYPE I", "QUIT"}), 5000);
    }

    // A name look-up that hangs (a silent resolver) is bounded by the time-out
    // like every other wait; the look-up is left to finish on its own.
    void nameLookupIsBoundedByTheTimeOut()
    {
        // The hook is a capture-less lambda, so it reaches this state through statics; they are
        // reset because an earlier run may have left them set.
        static std::atomic<bool> released{false};
        static std::atomic<bool> lookup_returned{false};
        released = false;
        lookup_returned = false;
        // The hook hangs for up to 3000 × 10 ms = 30 s unless released, and only then does the
        // real look-up.
        ftp::set_name_lookup([](const char* host, const char* service, const addrinfo* hints, addrinfo** result) {
            for (int i = 0; i < 3000 && !released; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const int r = ::getaddrinfo(host, service, hints, result);
            lookup_returned = true;
            return r;
        });
        FTPClient client(QStringLiteral("localhost"), closed_port(), QStringLiteral("kestrova"),
                         QStringLiteral("secret"), true, false, 3, 1);
        const auto [ok, text] = client.test_connection();
        // Read before the release: if the look-up had already returned, the client would have
        // waited for it instead of timing out.
        const bool returned_before = lookup_returned;
        released = true;
        // Waits for the hung look-up to return before the default look-up is restored, so no
        // hooked look-up is still running when the next test starts.
        QTRY_VERIFY(lookup_returned);
        ftp::set_name_lookup(nullptr);
        QVERIFY(!ok);
        QCOMPARE(text, QStringLiteral("Network error: localhost: name look-up timed out"));
        // The client answered while the look-up still hung.
        QVERIFY(!returned_before);
    }

    // CR, LF or NUL would end a command line early and let the rest run as a
    // command of its own: refused before anything reaches the server.
    void lineBreaksRefused_data()
    {
        // field says which input gets the bad text: the remote path, a folder, the user name or
        // the password.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");

        QTest::newRow("path CRLF") << "path"
                                   << "a.jpg\r\nDELE important.jpg";
        QTest::newRow("path LF") << "path"
                                 << "dir\nDELE x/a.jpg";
        // QChar(0) is added by hand, since a NUL in a C string literal would end the text there.
        QTest::newRow("path NUL") << "path" << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b.jpg"));
        QTest::newRow("folder CR") << "folder"
                                   << "/events\r/a.jpg";
        QTest::newRow("user") << "user"
                              << "kestrova\r\nDELE important.jpg";
        QTest::newRow("password") << "password"
                                  << "secret\nDELE important.jpg";
    }

    // A file named important.jpg is placed on the server, so a smuggled DELE would show as a
    // missing file. The checks then assert that nothing was sent.
    void lineBreaksRefused()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);

        FtpServer& server = plain_server();
        QVERIFY2(server.started(), qPrintable(server.error()));
        QFile::copy(local_file(QStringLiteral("keep.jpg"), 10), server.root() + QStringLiteral("/important.jpg"));
        auto p = probe(server.port(), false);
        const QString local = local_file(QStringLiteral("l.jpg"), 10);
        if (field == QLatin1String("user"))
            p->client->username = value;
        if (field == QLatin1String("password"))
            p->client->password = value;
        if (field == QLatin1String("folder")) {
            // The folder row connects first so makedirs_remote meets a live connection. The check
            // must refuse the text itself, not fail for lack of a connection.
            p->client->connect();
            QVERIFY_EXCEPTION_THROWN(p->client->makedirs_remote(value), ftp::FtpInvalidText);
            QCOMPARE(p->client->remote_size(value), std::optional<qint64>());
        } else {
            const QString remote = field == QLatin1String("path") ? value : QStringLiteral("l.jpg");
            QVERIFY_EXCEPTION_THROWN(p->client->upload_file(local, remote), ftp::FtpInvalidText);
            QCOMPARE(server.commands(), QStringList{}); // not even a login
            if (field != QLatin1String("path")) {
                // Bad credentials make test_connection report an unexpected error instead of
                // throwing, and still send nothing to the server.
                const auto [ok, text] = p->client->test_connection();
                QVERIFY(!ok);
                QVERIFY2(text.startsWith(QLatin1String("Unexpected error: ")), qPrintable(text));
                QCOMPARE(server.commands(), QStringList{});
            }
        }
        QCOMPARE(p->pauses, QList<double>{});
        QCOMPARE(server.commands(QStringLiteral("DELE")), QStringList{});
        QCOMPARE(server.commands(QStringLiteral("MKD")), QStringList{});
        QVERIFY(QFile::exists(server.root() + QStringLiteral("/important.jpg")));
    }

    // A test process that ends without running its destructors (a sanitizer's
    // report ends it with _exit, ctest's time-out kills it) takes its servers
    // with it: none stays behind holding a port.
    void serverEndsWithItsTestProcess_data()
    {
        // "exit" ends the holder through _Exit, skipping clean-up; "wait" keeps it alive until it
        // is killed.
        QTest::addColumn<QString>("ending");
        QTest::newRow("exit without clean-up") << "exit";
        QTest::newRow("killed") << "wait";
    }

    // Runs the holder program in its own process, takes its server's port from the "PORT <n>"
    // line, ends the holder the chosen way, and then waits until the port refuses connections.
    void serverEndsWithItsTestProcess()
    {
        QFETCH(QString, ending);
        QProcess holder;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), _work.path()); // where its server's folders stay behind
        holder.setProcessEnvironment(env);
        holder.start(QStringLiteral(FTP_SERVER_HOLDER), {ending});
        QByteArray said;
        // Reads until a full line has arrived, or until 30 s pass without output, since the port
        // line may come in pieces.
        while (!said.contains('\n') && holder.waitForReadyRead(30000))
            said += holder.readAllStandardOutput();
        QVERIFY2(said.startsWith("PORT "), holder.readAllStandardError().constData());
        // "PORT 40123\n" becomes "40123\n" after the first five characters, then 40123 once
        // trimmed.
        const int port = said.mid(5).trimmed().toInt();
        QVERIFY(accepts_connections(port));

        if (ending == QLatin1String("wait"))
            holder.kill();
        else
            holder.write("end\n");
        QVERIFY(holder.waitForFinished(30000));
        // The server may outlive the holder briefly, so the port is polled until it refuses.
        QTRY_VERIFY_WITH_TIMEOUT(!accepts_connections(port), 30000);
    }
};

// Runs the tests with a QCoreApplication, with no GUI, as main.
QTEST_GUILESS_MAIN(TestFtpClient)
#include "test_ftp_client.moc"
