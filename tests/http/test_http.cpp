/*
 * Qt Test cases for the http layer and the photo-upload helpers. They run against local servers
 * started once in initTestCase: three DevService instances (plain HTTP, HTTPS signed by the test
 * CA, and HTTPS with a self-signed certificate), an in-process httplib server on its own thread,
 * and a Python server started on first use. init resets the plain service's faults and recorded
 * requests before each test, so request counts cover only that test. Faults are added per path
 * before the request they should disturb. Pure helpers such as retry_after_seconds,
 * read_upload_answer and upload_answer_summary are checked on hand-built http::Response values
 * with no network at all.
 */
#include <QtTest>

#include "devservice.h"
#include "net/http.h"
#include "net/photo_upload.h"
#include "net_support.h"
#include "test_support.h"

#include <httplib.h>

#include <atomic>
#include <climits>
#include <thread>

using namespace kestrova;
using devservice::DevService;
using devservice::Fault;

namespace {

// What happens to the kept-alive connection between two uploads of one session.
enum class Between {
    // The first photo's connection carries the second as well; the fault added for this case has
    // no field set.
    Nothing,
    ClosedWhileIdle,  // the service closes it once idle longer than its keep-alive time
    CutPartway,       // the next photo's connection is cut while the photo goes
    ClosedAfterWhole, // the next photo arrives whole, the connection closes without an answer
    StoredAnswerLost, // the next photo is stored, the connection closes without an answer
};

// Each value picks the target URL and any fault in failuresAreClassified; the expected
// http::FailureKind comes from the data row.
enum class Scenario {
    RefusedPort,
    UnknownHost,
    DroppedBeforeAnswer,
    NoAnswer,
    BrokenAfterHeaders,
    TlsUntrustedCertificate,
    TlsTestCaNotHanded,
    TlsOtherCaHanded,
};

} // namespace

namespace kestrova {

// Names in a failed comparison.
char* toString(UploadAnswer answer)
{
    // QCOMPARE prints UploadAnswer values through this overload when a comparison fails; QTest
    // frees the returned string with delete[], which is why each branch uses qstrdup rather than a
    // literal.
    switch (answer) {
    case UploadAnswer::Stored:
        return qstrdup("Stored");
    case UploadAnswer::NotTheService:
        return qstrdup("NotTheService");
    case UploadAnswer::Transient:
        return qstrdup("Transient");
    case UploadAnswer::Refused:
        return qstrdup("Refused");
    }
    // Reached only for a value outside the four named cases, such as one cast from an integer.
    return qstrdup("?");
}

} // namespace kestrova

// QTest::addColumn and QFETCH store column values as QVariant, which needs these enums registered
// as metatypes.
Q_DECLARE_METATYPE(Scenario)
Q_DECLARE_METATYPE(Between)
Q_DECLARE_METATYPE(http::FailureKind)
Q_DECLARE_METATYPE(UploadAnswer)

class TestHttp : public QObject
{
    Q_OBJECT

private:
    // Holds the certificates, each service's data directory and the key-log path; everything under
    // it is removed when the test object is destroyed.
    QTemporaryDir _dir;
    // Filled by make_test_certs with the CA, the CA-signed server pair and the self-signed pair.
    test::TestCerts _certs;
    std::unique_ptr<DevService> _service;
    std::unique_ptr<DevService> _tls_service;       // certificate from the test CA
    std::unique_ptr<DevService> _untrusted_service; // self-signed certificate
    httplib::Server _raw;                           // behaviour the stand-in has no fault for
    // Set by bind_to_any_port in initTestCase; tests build raw-server URLs from it.
    int _raw_port = 0;
    // Incremented on the server thread by the /elsewhere handler, hence atomic;
    // uploadRedirectIsNotFollowed expects it to stay 0.
    std::atomic<int> _raw_elsewhere_hits{0};
    // Runs listen_after_bind; joined in cleanupTestCase after stop.
    std::thread _raw_thread;
    QProcess _python_parser; // Python's standard multipart reading, over HTTP
    // Zero means the Python server is not running yet; multipartNamesArriveIntact starts it on the
    // first row that needs it.
    int _python_parser_port = 0;

    // A web server in Python that reads each POST body with the standard
    // library's MIME parser (email, RFC 2045/2231) and answers with the file
    // names it found, as a JSON array.
    bool start_python_parser()
    {
        // The script binds port 0 so the OS picks a free one, prints that port flushed so it
        // reaches stdout at once, then serves. Each POST body gets its Content-Type header
        // prepended so the email parser sees a complete MIME message, and exactly Content-Length
        // bytes are read.
        _python_parser.start(
            test::systemPython(),
            {QStringLiteral("-c"),
             QStringLiteral(
                 "import json, sys, email.parser, email.policy\n"
                 "from http.server import HTTPServer, BaseHTTPRequestHandler\n"
                 "class Handler(BaseHTTPRequestHandler):\n"
                 "    def do_POST(self):\n"
                 "        body = self.rfile.read(int(self.headers['Content-Length']))\n"
                 "        head = b'Content-Type: ' + self.headers['Content-Type'].encode() + b'\\r\\n\\r\\n'\n"
                 "        msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)\n"
                 "        names = [p.get_filename() for p in msg.iter_parts()]\n"
                 "        out = json.dumps(names, ensure_ascii=False).encode()\n"
                 "        self.send_response(200)\n"
                 "        self.send_header('Content-Length', str(len(out)))\n"
                 "        self.end_headers()\n"
                 "        self.wfile.write(out)\n"
                 "    def log_message(self, *args):\n"
                 "        pass\n"
                 "server = HTTPServer(('127.0.0.1', 0), Handler)\n"
                 "print(server.server_address[1], flush=True)\n"
                 "server.serve_forever()\n")});
        // A missing interpreter or a script error fails one of these waits and returns false; the
        // caller then shows the process's standard error.
        if (!_python_parser.waitForStarted(30000) || !_python_parser.waitForReadyRead(30000))
            return false;
        // The first stdout line is the port; toInt yields 0 for anything unparsable, which the
        // check below treats as failure.
        _python_parser_port = _python_parser.readLine().trimmed().toInt();
        return _python_parser_port > 0;
    }

    // The plain instance passes no certificate; the two TLS instances pass a certificate and key
    // pair.
    static std::unique_ptr<DevService> make_service(const QString& data_dir, const QString& cert = {},
                                                    const QString& key = {})
    {
        devservice::Options options;
        options.data_dir = data_dir;
        options.cert_file = cert;
        options.key_file = key;
        auto service = std::make_unique<DevService>(options);
        // Started here so callers can read base_url and send at once.
        service->start();
        return service;
    }

    // Builds URLs for the plain service only; TLS tests use the other instances' base_url
    // directly.
    std::string url(const char* path) const { return _service->base_url() + path; }

    // Logs in as demo and returns the sessionId; json().at throws if the answer lacks it, failing
    // the test. It leaves a recorded request behind, so callers clear requests after it.
    std::string sign_in()
    {
        const auto response =
            http::post_json(url("/api/app-login"), {{"username", "demo"}, {"password", "demo"}}, {}, 5);
        return response.json().at("sessionId").get<std::string>();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // Before the first request: libcurl looks at it when it initialises.
        qputenv("SSLKEYLOGFILE", _dir.filePath(QStringLiteral("keylog")).toUtf8());
        QVERIFY(test::make_test_certs(_dir.filePath(QStringLiteral("certs")), _certs));
        // Each instance gets its own data directory under _dir, so stored photos never mix.
        _service = make_service(_dir.filePath(QStringLiteral("plain")));
        _tls_service = make_service(_dir.filePath(QStringLiteral("tls")), _certs.server_cert, _certs.server_key);
        _untrusted_service =
            make_service(_dir.filePath(QStringLiteral("untrusted")), _certs.untrusted_cert, _certs.untrusted_key);

        // Ten bytes a quarter of a second apart: slow, but never idle for long.
        _raw.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
            // Each call sleeps 250 ms and writes one byte; offset counts bytes already written, so
            // the call at offset 9 ends the stream after 10 bytes and about 2.5 s.
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                sink.write("x", 1);
                if (offset + 1 >= 10)
                    sink.done();
                return true;
            });
        });
        // Promises 1000 bytes, sends 10, closes.
        _raw.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
            // The length is fixed at 1000. The first call writes 10 bytes; the next call, at
            // offset 10, returns false, which aborts the response so the client sees a body
            // shorter than announced.
            res.set_content_provider(1000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset > 0)
                    return false;
                sink.write("0123456789", 10);
                return true;
            });
        });
        // Sends an upload elsewhere, where it would be told that the photo is stored.
        _raw.Post("/moved", [](const httplib::Request&, httplib::Response& res) {
            // A 302 pointing at /elsewhere; the HTML body gives the client a content type to
            // report.
            res.set_redirect("/elsewhere", 302);
            res.set_content("<html>Moved</html>", "text/html");
        });
        // Registered for both GET and POST, so a followed redirect is counted whichever method the
        // client would reuse.
        const auto elsewhere = [this](const httplib::Request&, httplib::Response& res) {
            ++_raw_elsewhere_hits;
            // Names photo.jpg with size 10, the length of "jpeg bytes", so a followed redirect
            // would read as Stored.
            res.set_content(R"({"success":true,"uploaded":[{"filename":"photo.jpg","size":10}]})", "application/json");
        };
        _raw.Get("/elsewhere", elsewhere);
        _raw.Post("/elsewhere", elsewhere);
        // Binding before the thread starts makes _raw_port known at once.
        _raw_port = _raw.bind_to_any_port("127.0.0.1");
        QVERIFY(_raw_port > 0);
        _raw_thread = std::thread([this] { _raw.listen_after_bind(); });
        // Spins until the server accepts connections, so the first test that uses _raw does not
        // race the thread.
        while (!_raw.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Stop comes before join because listen_after_bind returns only once the server is stopped.
    void cleanupTestCase()
    {
        _python_parser.kill();
        _python_parser.waitForFinished();
        _raw.stop();
        _raw_thread.join();
    }

    // Runs before each test function and each data row. Only the plain service is reset; tests on
    // the TLS instances clear them themselves.
    void init()
    {
        _service->clear_faults();
        _service->clear_requests();
    }

    void postJsonSendsBodyAndHeaders()
    {
        // Non-ASCII text and embedded quotes must survive JSON encoding and arrive intact.
        const nlohmann::ordered_json body{{"username", "demo"}, {"password", "demo"}, {"note", "ไทย \"quoted\""}};
        const auto response = http::post_json(url("/api/app-login"), body, {{"X-Custom", "yes"}}, 5);
        QCOMPARE(response.status_code, 200L);
        QVERIFY(!response.json().at("sessionId").get<std::string>().empty());

        const auto requests = _service->requests();
        QCOMPARE(requests.size(), size_t(1));
        const auto& r = requests.front();
        QCOMPARE(r.method, std::string("POST"));
        // Header lookup on the recorded request uses lower-case names, so X-Custom is found as
        // x-custom.
        QCOMPARE(r.header("content-type"), std::string("application/json"));
        QCOMPARE(r.header("x-custom"), std::string("yes"));
        QVERIFY(!r.has_header("expect"));
        // ordered_json equality also compares key order, so the keys must arrive in insertion
        // order.
        QCOMPARE(nlohmann::ordered_json::parse(r.body), body);
    }

    void retryAfterComesWithTheAnswer()
    {
        // With retry_after_s set, the service answers 503 together with a Retry-After header. The
        // raw header text lands in Response::retry_after, and retry_after_seconds parses it.
        devservice::Fault busy;
        busy.status = 503;
        busy.retry_after_s = 7;
        _service->add_fault("/api/stats", busy);
        const auto answer = http::Session().get(url("/api/stats"), 5);
        QCOMPARE(answer.status_code, 503L);
        QCOMPARE(answer.retry_after, QByteArray("7"));
        // Called without a clock here; delta-seconds do not depend on the current time.
        QCOMPARE(retry_after_seconds(answer), std::optional<int>(7));
        // None given: none read.
        QVERIFY(http::Session().get(url("/api/stats"), 5).retry_after.isEmpty());
    }

    // The seconds column holds the expected pause, or -1 where no value is expected. The fixed
    // clock reads 07:27:30, so a date at 07:28:00 the same day gives 30. The same time a year
    // later gives 366 days plus 30, because the span crosses a leap day. Zero or any past date is
    // raised to 1, and each malformed value yields nothing.
    void retryAfterValues_data()
    {
        // Read at 2015-10-21 07:27:30 UTC.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("seconds"); // -1: none
        QTest::newRow("seconds") << QByteArray("120") << 120;
        QTest::newRow("zero: the least pause") << QByteArray("0") << 1;
        // Twenty-three digits overflow int; the value is clamped to INT_MAX rather than rejected.
        QTest::newRow("more digits than a number holds") << QByteArray("99999999999999999999999") << INT_MAX;
        QTest::newRow("IMF-fixdate") << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT") << 30;
        QTest::newRow("RFC 850 date") << QByteArray("Wednesday, 21-Oct-15 07:28:00 GMT") << 30;
        QTest::newRow("asctime date") << QByteArray("Wed Oct 21 07:28:00 2015") << 30;
        QTest::newRow("a year ahead") << QByteArray("Fri, 21 Oct 2016 07:28:00 GMT") << 366 * 86400 + 30;
        QTest::newRow("a date gone by: the least pause") << QByteArray("Wed, 21 Oct 2015 07:00:00 GMT") << 1;
        QTest::newRow("asctime long gone") << QByteArray("Sun Nov  6 08:49:37 1994") << 1;
        // A sign, a fraction or trailing text makes the whole value unreadable: nullopt, not a
        // partial number.
        QTest::newRow("negative") << QByteArray("-5") << -1;
        QTest::newRow("fraction") << QByteArray("1.5") << -1;
        QTest::newRow("digits and words") << QByteArray("12abc") << -1;
        QTest::newRow("words") << QByteArray("soon") << -1;
        // Day 32 is rejected rather than rolled over into the next month.
        QTest::newRow("an impossible date") << QByteArray("Wed, 32 Oct 2015 07:28:00 GMT") << -1;
        QTest::newRow("none") << QByteArray() << -1;
    }

    void retryAfterValues()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, seconds);
        http::Response answer;
        answer.status_code = 503;
        answer.retry_after = value;
        // A fixed now keeps the date rows independent of the real clock; a seconds value of -1
        // maps to nullopt.
        const QDateTime now(QDate(2015, 10, 21), QTime(7, 27, 30), Qt::UTC);
        QCOMPARE(retry_after_seconds(answer, now), seconds < 0 ? std::nullopt : std::optional<int>(seconds));
    }

    // The photo "a.jpg" of 1000 bytes went; what does the answer say of it?
    void uploadAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("name");
        QTest::addColumn<UploadAnswer>("expected");
        // The service's success body for a.jpg of 1000 bytes, reused by rows that vary only the
        // status.
        const QByteArray stored = R"({"success":true,"uploaded":[{"filename":"a.jpg","size":1000}]})";
        const auto row = [](const char* name, int status, const QByteArray& body, UploadAnswer expected) {
            QTest::newRow(name) << status << body << QStringLiteral("a.jpg") << expected;
        };
        // Stored requires status 200 or 201 and a JSON object whose success is boolean true. When
        // an uploaded list is present, it must hold an entry with exactly this filename and a
        // numeric size equal to 1000. A missing list still counts as stored, while an empty list
        // or a non-list does not.
        row("stored", 200, stored, UploadAnswer::Stored);
        row("stored, 201", 201, stored, UploadAnswer::Stored);
        row("stored among others", 200,
            R"({"success":true,"uploaded":[{"filename":"b.jpg","size":1000},{"filename":"a.jpg","size":1000}]})",
            UploadAnswer::Stored);
        row("success without a list of photos", 200, R"({"success":true})", UploadAnswer::Stored);
        QTest::newRow("Thai name with quotes")
            << 200
            << QByteArray("{\"success\":true,\"uploaded\":[{\"filename\":\"ภาพ \\\"งาน\\\".jpg\",\"size\":1000}]}")
            << QStringLiteral("ภาพ \"งาน\".jpg") << UploadAnswer::Stored;

        // Any other answer with status 200, 202, 204 or 302 is NotTheService. That covers an HTML
        // sign-in page, an empty or cut body, success false or given as a string, another name or
        // size, and even the right words under 202.
        row("HTML page", 200, "<html><body>Sign in to the Wi-Fi</body></html>", UploadAnswer::NotTheService);
        row("empty body", 200, "", UploadAnswer::NotTheService);
        row("not JSON", 200, "OK", UploadAnswer::NotTheService);
        row("cut JSON", 200, "{\"success\":true,\"uploaded\":[{\"filename\":\"a.jpg\",\"si",
            UploadAnswer::NotTheService);
        row("JSON without success", 200, R"({"uploaded":[{"filename":"a.jpg","size":1000}]})",
            UploadAnswer::NotTheService);
        row("success false", 200, R"({"success":false,"uploaded":[{"filename":"a.jpg","size":1000}]})",
            UploadAnswer::NotTheService);
        row("success as text", 200, R"({"success":"true"})", UploadAnswer::NotTheService);
        row("a JSON list", 200, R"([{"success":true}])", UploadAnswer::NotTheService);
        row("another file", 200, R"({"success":true,"uploaded":[{"filename":"b.jpg","size":1000}]})",
            UploadAnswer::NotTheService);
        row("another size", 200, R"({"success":true,"uploaded":[{"filename":"a.jpg","size":999}]})",
            UploadAnswer::NotTheService);
        row("size as text", 200, R"({"success":true,"uploaded":[{"filename":"a.jpg","size":"1000"}]})",
            UploadAnswer::NotTheService);
        row("uploaded not a list", 200, R"({"success":true,"uploaded":{"filename":"a.jpg","size":1000}})",
            UploadAnswer::NotTheService);
        row("no photo in the list", 200, R"({"success":true,"uploaded":[]})", UploadAnswer::NotTheService);
        row("204", 204, "", UploadAnswer::NotTheService);
        row("202 with the service's words", 202, stored, UploadAnswer::NotTheService);
        row("302", 302, "", UploadAnswer::NotTheService);

        // These statuses are Transient whatever the body says.
        for (const int status : {408, 429, 500, 503, 511})
            row(qPrintable(QString::number(status)), status, "", UploadAnswer::Transient);
        // These client errors are Refused, with an error body.
        for (const int status : {400, 401, 404, 413})
            row(qPrintable(QString::number(status)), status, R"({"error":"no"})", UploadAnswer::Refused);
    }

    void uploadAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, name);
        QFETCH(UploadAnswer, expected);
        http::Response answer;
        answer.status_code = status;
        answer.body = body;
        // The expected size 1000 matches the rows; the same body with size 999 gives
        // NotTheService.
        QCOMPARE(read_upload_answer(answer, name, 1000), expected);
    }

    void uploadAnswerSummary_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        // The summary is "HTTP <status>", then the content type and body where present, joined by
        // ", ". Each run of whitespace, CR and LF included, becomes one space.
        QTest::newRow("page on one line")
            << 200 << QByteArray("text/html; charset=utf-8") << QByteArray("<html>\n  <b>Sign in</b>\r\n</html>")
            << QStringLiteral("HTTP 200, text/html; charset=utf-8, <html> <b>Sign in</b> </html>");
        // The body is cut to 80 characters plus an ellipsis: "<p>" and 77 x make exactly 80.
        QTest::newRow("long page cut") << 200 << QByteArray("text/html") << QByteArray("<p>") + QByteArray(200, 'x')
                                       << QStringLiteral("HTTP 200, text/html, <p>") + QString(77, QLatin1Char('x')) +
                                              QStringLiteral("…");
        QTest::newRow("nothing but the status") << 204 << QByteArray() << QByteArray() << QStringLiteral("HTTP 204");
        // The escape byte becomes U+FFFD, so terminal control sequences in an answer cannot act
        // when the summary is printed.
        QTest::newRow("terminal escapes")
            << 200 << QByteArray() << QByteArray("\x1b[2Jcleared")
            << QStringLiteral("HTTP 200, ") + QChar(QChar::ReplacementCharacter) + QStringLiteral("[2Jcleared");
    }

    void uploadAnswerSummary()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        http::Response answer;
        answer.status_code = status;
        answer.content_type = type;
        answer.body = body;
        // QTEST compares against the "expected" column directly, without a QFETCH.
        QTEST(upload_answer_summary(answer), "expected");
    }

    // A redirect is no answer of the service: it is not followed, and the photo is not stored.
    void uploadRedirectIsNotFollowed()
    {
        QTemporaryDir files;
        const QString path = files.filePath(QStringLiteral("photo.jpg"));
        // Ten bytes, matching the size /elsewhere reports, so only the redirect itself stands
        // between this upload and a Stored reading.
        test::writeAll(path, "jpeg bytes");
        const auto answer = upload_photo(QStringLiteral("http://127.0.0.1:%1/moved").arg(_raw_port), {}, path,
                                         QStringLiteral("photo.jpg"), 5);
        // The 302 itself comes back with its HTML content type, and /elsewhere was never
        // contacted.
        QCOMPARE(answer.status_code, 302L);
        QCOMPARE(answer.content_type, QByteArray("text/html"));
        QCOMPARE(_raw_elsewhere_hits.load(), 0);
        QCOMPARE(read_upload_answer(answer, QStringLiteral("photo.jpg"), 10), UploadAnswer::NotTheService);
    }

    void responseTextAndJson()
    {
        http::Response response;
        // text() decodes the body as UTF-8.
        response.body = QByteArrayLiteral("<html>ไทย</html>");
        QCOMPARE(response.text(), QStringLiteral("<html>ไทย</html>"));
        // json() throws InvalidJson on HTML and on an empty body; an empty body does not become a
        // null value.
        QVERIFY_EXCEPTION_THROWN(response.json(), http::InvalidJson);
        response.body.clear();
        QVERIFY_EXCEPTION_THROWN(response.json(), http::InvalidJson);
        response.body = QByteArrayLiteral("[1, 2]");
        QVERIFY(response.json().is_array());
    }

    void sessionKeepsCookiesAndOneConnection()
    {
        // One Session carries default headers, cookies and a single reused connection across all
        // three requests.
        http::Session session;
        session.set_default_header("X-Client", "first");
        session.set_default_header("x-client", "kestrova"); // replaces, whatever the case
        QCOMPARE(session.default_headers().size(), size_t(1));

        // Unauthenticated at first: this 401 shows that the later 200 comes from the cookie set by
        // /login.
        QCOMPARE(session.get(url("/api/stats"), 5).status_code, 401L);
        QCOMPARE(session.post_form(url("/login"), {{"username", "demo"}, {"password", "demo"}}, 5).status_code, 200L);
        const auto stats = session.get(url("/api/stats"), 5);
        QCOMPARE(stats.status_code, 200L); // the cookie of "/login" signed this in
        QCOMPARE(stats.json().at("projectCount").get<int>(), 3);

        const auto requests = _service->requests();
        QCOMPARE(requests.size(), size_t(3));
        for (const auto& r : requests) {
            // Every request shares the first one's client port, so the session kept one TCP
            // connection.
            QCOMPARE(r.remote_port, requests.front().remote_port);
            QCOMPARE(r.header("x-client"), std::string("kestrova"));
        }
        QCOMPARE(requests[1].header("content-type"), std::string("application/x-www-form-urlencoded"));
        QVERIFY(requests[2].header("cookie").find("kestrova_session=") != std::string::npos);
    }

    void formFieldsAreEncoded()
    {
        // "&", "=", "+", a literal "%20" and non-ASCII must all be percent-encoded, or the service
        // would split or decode the password differently and refuse it.
        const std::string password = "p&ss=w+rd %20 ไทย";
        _service->add_user("ผู้ใช้", password);
        http::Session session;
        QCOMPARE(session.post_form(url("/login"), {{"username", "ผู้ใช้"}, {"password", password}}, 5).status_code, 200L);
        // A wrong password is refused, so the success above depends on the exact password
        // arriving.
        QCOMPARE(session.post_form(url("/login"), {{"username", "ผู้ใช้"}, {"password", "p"}}, 5).status_code, 401L);
    }

    // Each standalone post_json opens its own connection, so the two client ports differ.
    void standaloneRequestsShareNothing()
    {
        http::post_json(url("/api/app-login"), {{"username", "demo"}, {"password", "demo"}}, {}, 5);
        http::post_json(url("/api/app-login"), {{"username", "demo"}, {"password", "demo"}}, {}, 5);
        const auto requests = _service->requests();
        QCOMPARE(requests.size(), size_t(2));
        QVERIFY(requests[0].remote_port != requests[1].remote_port);
    }

    void proxiesFromTheEnvironmentAreIgnored()
    {
        // Every proxy variable points at a closed port; a 200 shows the request went straight to
        // the service.
        const QByteArray nowhere = "http://127.0.0.1:" + QByteArray::number(test::closed_port());
        const QList<QByteArray> names{"http_proxy",  "HTTP_PROXY", "https_proxy",
                                      "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};
        for (const auto& name : names)
            qputenv(name.constData(), nowhere);
        const auto response =
            http::post_json(url("/api/app-login"), {{"username", "demo"}, {"password", "demo"}}, {}, 5);
        // Unset before the QCOMPARE, because a failing QCOMPARE returns at once and would leave
        // the variables set for later tests.
        for (const auto& name : names)
            qunsetenv(name.constData());
        QCOMPARE(response.status_code, 200L);
    }

    void httpStatusesAreResponses()
    {
        // A 503 comes back as a Response rather than an exception, and its body is readable as
        // text.
        _service->add_fault("/api/app-login", Fault{503, "<h1>Busy</h1>"});
        const auto response = http::post_json(url("/api/app-login"), {}, {}, 5);
        QCOMPARE(response.status_code, 503L);
        QCOMPARE(response.text(), QStringLiteral("<h1>Busy</h1>"));
    }

    void waitShorterThanTimeoutSucceeds()
    {
        Fault slow;
        // A 600 ms delay under a 1 s time-out must still succeed.
        slow.delay_ms = 600;
        _service->add_fault("/api/app-login", slow);
        const auto response =
            http::post_json(url("/api/app-login"), {{"username", "demo"}, {"password", "demo"}}, {}, 1);
        QCOMPARE(response.status_code, 200L);
    }

    void slowSteadyTransferIsNotCutOff()
    {
        // 2.5 s in all with a 1 s time-out: only a whole-exchange limit would stop it.
        QElapsedTimer clock;
        clock.start();
        http::Session session;
        const auto response = session.get("http://127.0.0.1:" + std::to_string(_raw_port) + "/trickle", 1);
        QCOMPARE(response.status_code, 200L);
        QCOMPARE(response.body, QByteArray(10, 'x'));
        // Ten bytes at 250 ms each take about 2.5 s; anything above 2 s shows the whole body was
        // waited for despite the 1 s time-out.
        QVERIFY(clock.elapsed() > 2000);
    }

    void failuresAreClassified_data()
    {
        // Failures before any answer (a refused connection, an unresolved name, a drop before any
        // reply, any certificate rejection) are CouldNotConnect. A time-out or a body cut after
        // the headers is Other.
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<http::FailureKind>("kind");
        QTest::newRow("refused port") << Scenario::RefusedPort << http::FailureKind::CouldNotConnect;
        QTest::newRow("name not resolved") << Scenario::UnknownHost << http::FailureKind::CouldNotConnect;
        QTest::newRow("closed before any answer")
            << Scenario::DroppedBeforeAnswer << http::FailureKind::CouldNotConnect;
        QTest::newRow("no answer within the time-out") << Scenario::NoAnswer << http::FailureKind::Other;
        QTest::newRow("broken after the headers") << Scenario::BrokenAfterHeaders << http::FailureKind::Other;
        QTest::newRow("self-signed certificate")
            << Scenario::TlsUntrustedCertificate << http::FailureKind::CouldNotConnect;
        QTest::newRow("test CA not handed over") << Scenario::TlsTestCaNotHanded << http::FailureKind::CouldNotConnect;
        QTest::newRow("extra CA does not sign it") << Scenario::TlsOtherCaHanded << http::FailureKind::CouldNotConnect;
    }

    void failuresAreClassified()
    {
        QFETCH(Scenario, scenario);
        QFETCH(http::FailureKind, kind);

        std::string target = url("/api/app-login");
        http::TlsOptions tls;
        // A 1 s time-out; the NoAnswer row measures elapsed time against it.
        const int timeout_s = 1;
        Fault fault;
        switch (scenario) {
        case Scenario::RefusedPort:
            target = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/api/app-login";
            break;
        case Scenario::UnknownHost:
            // The .invalid top-level domain is reserved and never resolves.
            target = "http://kestrova-test.invalid/api/app-login";
            break;
        case Scenario::DroppedBeforeAnswer:
            fault.drop = true;
            _service->add_fault("/api/app-login", fault);
            break;
        case Scenario::NoAnswer:
            fault.hang = true;
            _service->add_fault("/api/app-login", fault);
            break;
        case Scenario::BrokenAfterHeaders:
            target = "http://127.0.0.1:" + std::to_string(_raw_port) + "/broken";
            break;
        case Scenario::TlsUntrustedCertificate:
            // No extra CA is given, so the self-signed certificate fails verification.
            target = _untrusted_service->base_url() + "/api/app-login";
            break;
        case Scenario::TlsTestCaNotHanded:
            // The certificate is signed by the test CA, but that CA is not handed over, so
            // verification fails.
            target = _tls_service->base_url() + "/api/app-login";
            break;
        case Scenario::TlsOtherCaHanded:
            target = _untrusted_service->base_url() + "/api/app-login";
            // The test CA is added, but it did not sign this self-signed certificate.
            tls.extra_ca_file = _certs.ca;
            break;
        }

        QElapsedTimer clock;
        clock.start();
        try {
            // /broken exists only as a GET on the raw server; every other scenario posts the login
            // JSON.
            if (scenario == Scenario::BrokenAfterHeaders)
                http::Session(tls).get(target, timeout_s);
            else
                http::post_json(target, {{"username", "demo"}, {"password", "demo"}}, {}, timeout_s, tls);
            // QFAIL returns from the test, so reaching this line means no exception was thrown.
            QFAIL("the request succeeded");
        } catch (const http::HttpError& e) {
            QCOMPARE(e.kind(), kind);
            QVERIFY(std::string(e.what()).size() > 0);
            if (scenario == Scenario::NoAnswer) {
                // The 900 ms floor allows for timer granularity around the 1 s time-out; the 5 s
                // ceiling catches a wait far beyond it.
                QVERIFY2(clock.elapsed() >= 900, "gave up before the time-out");
                QVERIFY2(clock.elapsed() < 5000, "waited far past the time-out");
                QVERIFY(std::string(e.what()).find("timed out") != std::string::npos);
            }
        }
    }

    void httpsWithTheTestCaHandedOver()
    {
        http::TlsOptions tls;
        // With the test CA handed over, both a standalone request and a session verify the
        // CA-signed certificate.
        tls.extra_ca_file = _certs.ca;
        const auto response = http::post_json(_tls_service->base_url() + "/api/app-login",
                                              {{"username", "demo"}, {"password", "demo"}}, {}, 5, tls);
        QCOMPARE(response.status_code, 200L);

        http::Session session(tls);
        QCOMPARE(session.post_form(_tls_service->base_url() + "/login", {{"username", "demo"}, {"password", "demo"}}, 5)
                     .status_code,
                 200L);
        QCOMPARE(session.get(_tls_service->base_url() + "/api/me", 5).status_code, 200L);
        // SSLKEYLOGFILE (set in initTestCase) is not obeyed: no session secrets on disk.
        QVERIFY(!QFile::exists(_dir.filePath(QStringLiteral("keylog"))));
    }

    void multipartStreamsTheFile()
    {
        const std::string session_id = sign_in();
        // Drops sign_in's request, so exactly one recorded request remains afterwards.
        _service->clear_requests();
        // 3 MiB plus 17 bytes, each derived from its index, so any dropped or misplaced byte shows
        // up in the comparison.
        QByteArray content(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        for (int i = 0; i < content.size(); ++i)
            content[i] = char((i * 131) ^ (i >> 9));
        QTemporaryDir files;
        const QString path = files.filePath(QStringLiteral("local name.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();

        // A non-ASCII name with a space; the service stores the file under this name, which the
        // check below opens.
        const std::string name = "ภาพงานแต่ง 01.jpg";
        const auto response =
            http::post_multipart(url("/api/projects/wedding-day-2024/upload"), {{"photos", path, name, "image/jpeg"}},
                                 {{"x-app-session-id", session_id}}, 5);
        QCOMPARE(response.status_code, 200L);

        QFile saved(QDir(_service->project_dir("wedding-day-2024")).filePath(QString::fromStdString(name)));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), content);
        const auto requests = _service->requests();
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests[0].parts.size(), size_t(1));
        QCOMPARE(requests[0].parts[0].name, std::string("photos"));
        QCOMPARE(requests[0].parts[0].filename, name);
        QCOMPARE(requests[0].parts[0].content_type, std::string("image/jpeg"));
        // The recorded part size equals the file size, so the whole file went in a single part.
        QCOMPARE(requests[0].parts[0].size, std::uint64_t(content.size()));
    }

    // A file name holding a quote or a backslash reaches a multipart parser as
    // it is: the stand-in's, and Python's standard one (email, RFC 2045 quoted
    // strings), both read the body exactly as it went out.
    void multipartNamesArriveIntact_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("stand_in_takes_it"); // it refuses names with a backslash
        QTest::newRow("plain") << QStringLiteral("IMG_0001.jpg") << true;
        QTest::newRow("quote") << QStringLiteral("a\"b.jpg") << true;
        QTest::newRow("quotes around") << QStringLiteral("\"best\" shot.jpg") << true;
        QTest::newRow("Thai with quotes") << QStringLiteral("ภาพ \"งาน\".jpg") << true;
        QTest::newRow("percent-encoded quote stays as it is") << QStringLiteral("a%22b.jpg") << true;
        QTest::newRow("backslash") << QStringLiteral("a\\b.jpg") << false;
        QTest::newRow("backslash before a quote") << QStringLiteral("a\\\"b.jpg") << false;
    }

    void multipartNamesArriveIntact()
    {
        QFETCH(QString, name);
        QFETCH(bool, stand_in_takes_it);
        // Signs in per row, then clears that request so the upload is the only one recorded.
        const std::string session_id = sign_in();
        _service->clear_requests();
        QTemporaryDir files;
        const QString path = files.filePath(QStringLiteral("photo.jpg"));
        test::writeAll(path, "jpeg bytes");
        const std::vector<http::FilePart> parts{{"photos", path, name.toStdString(), "image/jpeg"}};

        const auto stored = http::post_multipart(url("/api/projects/wedding-day-2024/upload"), parts,
                                                 {{"x-app-session-id", session_id}}, 5);
        // The service answers 400 to names with a backslash; read_upload_answer then reports
        // Refused. The recorded filename must still equal what was sent.
        QCOMPARE(stored.status_code, stand_in_takes_it ? 200L : 400L);
        // The stand-in names the photo as it went.
        QCOMPARE(read_upload_answer(stored, name, 10),
                 stand_in_takes_it ? UploadAnswer::Stored : UploadAnswer::Refused);
        const auto requests = _service->requests();
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(QString::fromStdString(requests[0].parts.at(0).filename), name);

        // Started on the first row only; its standard error explains a failed start.
        if (_python_parser_port == 0)
            QVERIFY2(start_python_parser(), _python_parser.readAllStandardError().constData());
        const auto parsed =
            http::post_multipart("http://127.0.0.1:" + std::to_string(_python_parser_port) + "/", parts, {}, 10);
        QCOMPARE(parsed.status_code, 200L);
        // The Python parser must find exactly one part, named exactly as sent.
        QCOMPARE(parsed.json(), nlohmann::ordered_json::array({name.toStdString()}));
    }

    // A line break or NUL in a header name or value would let the text add
    // headers of its own: such a request is refused before anything is sent.
    void headerTextWithLineBreaksIsRefused_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QByteArray>("text");
        // Three bad texts (LF, CR, NUL) in each of four places make twelve rows.
        for (const char* where : {"value", "name", "session default", "file name"}) {
            QTest::addRow("LF in %s", where) << QString::fromLatin1(where) << QByteArray("abc\nX-Extra: 1");
            QTest::addRow("CR in %s", where) << QString::fromLatin1(where) << QByteArray("abc\rX-Extra: 1");
            // The explicit length 7 keeps the NUL; construction from a plain C string would stop
            // at it.
            QTest::addRow("NUL in %s", where) << QString::fromLatin1(where) << QByteArray("abc\0def", 7);
        }
    }

    void headerTextWithLineBreaksIsRefused()
    {
        QFETCH(QString, where);
        QFETCH(QByteArray, text);
        const std::string t = text.toStdString();
        QTemporaryDir files;
        const QString path = files.filePath(QStringLiteral("photo.jpg"));
        test::writeAll(path, "jpeg bytes");
        // Each branch places the text where its row says: a header value, a header name, a session
        // default header, or a multipart file name.
        const auto send = [&] {
            if (where == QLatin1String("value"))
                http::post_json(url("/api/app-login"), {{"username", "demo"}}, {{"x-app-session-id", t}}, 5);
            else if (where == QLatin1String("name"))
                http::post_json(url("/api/app-login"), {{"username", "demo"}}, {{t, "1"}}, 5);
            else if (where == QLatin1String("file name"))
                http::post_multipart(url("/api/projects/wedding-day-2024/upload"), {{"photos", path, t, "image/jpeg"}},
                                     {}, 5);
            else {
                http::Session session;
                session.set_default_header("x-app-session-id", t);
                session.get(url("/api/me"), 5);
            }
        };
        try {
            send();
            QFAIL("the request was sent");
        } catch (const http::HttpError& e) {
            QCOMPARE(e.kind(), http::FailureKind::Other);
            QVERIFY2(std::string(e.what()).find("line break or NUL") != std::string::npos, e.what());
        }
        // Nothing reached the service: the check happens before any connection is made.
        QVERIFY(_service->requests().empty());
    }

    // Answers nested deeper than we read are malformed, not a crash.
    void deeplyNestedJsonIsNotJson_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("read");
        QTest::newRow("256 levels") << 256 << true;
        QTest::newRow("257 levels") << 257 << false;
        QTest::newRow("100000 levels") << 100000 << false;
    }

    void deeplyNestedJsonIsNotJson()
    {
        QFETCH(int, depth);
        QFETCH(bool, read);
        http::Response response;
        // depth brackets surround a string that itself holds brackets and a brace; those inside
        // the string must not count toward the depth. 256 levels are read, 257 throw.
        response.body = QByteArray(depth, '[') + "\"[{ in a string }]\"" + QByteArray(depth, ']');
        if (read)
            QCOMPARE(response.json().dump().size(), std::size_t(response.body.size()));
        else
            QVERIFY_EXCEPTION_THROWN(response.json(), http::InvalidJson);
    }

    // The photos of a session go on one connection while it lives. When it dies
    // before the service could hold the next photo whole, the photo goes again
    // from its start on a fresh one; when the service may hold it already, it is
    // not sent again behind the caller's back (it would be stored twice), and
    // the upload fails as it would have on a connection of its own.
    void keptAliveUploads_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<Between>("between");
        QTest::addColumn<bool>("stored");
        // The second photo is sent twice only when the cut comes partway through the upload; rows
        // with stored false expect CouldNotConnect.
        QTest::addColumn<int>("tries"); // of the second photo
        QTest::newRow("HTTP, kept") << false << Between::Nothing << true << 1;
        QTest::newRow("HTTPS, kept") << true << Between::Nothing << true << 1;
        QTest::newRow("HTTPS, closed while idle") << true << Between::ClosedWhileIdle << true << 1;
        QTest::newRow("HTTP, cut partway") << false << Between::CutPartway << true << 2;
        QTest::newRow("HTTPS, cut partway") << true << Between::CutPartway << true << 2;
        QTest::newRow("HTTP, closed after the whole photo") << false << Between::ClosedAfterWhole << false << 1;
        QTest::newRow("HTTP, stored but the answer lost") << false << Between::StoredAnswerLost << false << 1;
    }

    void keptAliveUploads()
    {
        QFETCH(bool, tls);
        QFETCH(Between, between);
        QFETCH(bool, stored);
        QFETCH(int, tries);
        // init did not clear the TLS instance, so it is cleared below, after the login.
        DevService& service = tls ? *_tls_service : *_service;
        http::TlsOptions tls_options;
        tls_options.extra_ca_file = _certs.ca;
        const auto login = http::post_json(service.base_url() + "/api/app-login",
                                           {{"username", "demo"}, {"password", "demo"}}, {}, 5, tls_options);
        const http::Headers headers =
            upload_headers(QString::fromStdString(login.json().at("sessionId").get<std::string>()));
        // Cleared after the login, so the login is neither faulted nor counted among the uploads.
        service.clear_faults();
        service.clear_requests();

        // Larger than what the kernel's buffers on both ends take in while the
        // connection is cut, so that the cut comes while the photo still goes.
        QByteArray second(24 * 1024 * 1024, Qt::Uninitialized);
        // Bytes derived from each index, checked whole against the saved file at the end.
        for (int i = 0; i < second.size(); ++i)
            second[i] = char((i * 7919) ^ (i >> 11));
        QTemporaryDir files;
        const QString first_path = files.filePath(QStringLiteral("first.jpg"));
        const QString second_path = files.filePath(QStringLiteral("second.jpg"));
        test::writeAll(first_path, "first photo");
        test::writeAll(second_path, second);
        const std::string path = "/api/projects/wedding-day-2024/upload";
        const QString url = QString::fromStdString(service.base_url() + path);

        // Cookies::None: authentication comes only from the headers built by upload_headers.
        http::Session session(tls_options, http::Session::Cookies::None);
        // The first upload opens the connection the second may reuse; "first photo" is 11 bytes,
        // hence the expected size.
        const auto first = upload_photo(session, url, headers, first_path, QStringLiteral("first.jpg"), 5);
        QCOMPARE(read_upload_answer(first, QStringLiteral("first.jpg"), 11), UploadAnswer::Stored);

        devservice::Fault fault;
        switch (between) {
        case Between::Nothing:
            break;
        case Between::ClosedWhileIdle:
            // The stand-in keeps an idle connection for 2 s.
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            break;
        case Between::CutPartway:
            // Cut after 256 KiB of the 24 MiB body: the service cannot hold the photo whole, so it
            // goes again from the start on a new connection.
            fault.cut_after_bytes = 256 * 1024;
            break;
        case Between::ClosedAfterWhole:
            // The whole photo arrives and the connection closes without an answer; the client must
            // not send it again.
            fault.drop = true;
            break;
        case Between::StoredAnswerLost:
            // The photo is stored, but no answer comes; it must not be sent a second time.
            fault.drop_after_store = true;
            break;
        }
        service.add_fault(path, fault);

        const QString saved = QDir(service.project_dir("wedding-day-2024")).filePath(QStringLiteral("second.jpg"));
        // Removes any copy left by earlier rows, so the checks below see only this row's file.
        QFile::remove(saved);
        try {
            const auto answer = upload_photo(session, url, headers, second_path, QStringLiteral("second.jpg"), 5);
            // No exception was thrown, which only the rows expecting storage allow.
            QVERIFY(stored);
            QCOMPARE(read_upload_answer(answer, QStringLiteral("second.jpg"), second.size()), UploadAnswer::Stored);
        } catch (const http::HttpError& e) {
            QVERIFY2(!stored, e.what());
            QCOMPARE(e.kind(), http::FailureKind::CouldNotConnect);
        }

        std::vector<devservice::RecordedRequest> uploads;
        for (const auto& r : service.requests())
            if (r.path == path)
                uploads.push_back(r);
        // The first upload plus each try of the second.
        QCOMPARE(int(uploads.size()), 1 + tries);
        // Only the idle-closed row moves the second photo's first try to a new connection; every
        // other row reuses the first photo's client port.
        const bool kept_for_second = between != Between::ClosedWhileIdle;
        QCOMPARE(uploads[1].remote_port == uploads[0].remote_port, kept_for_second);
        if (tries > 1)
            QVERIFY(uploads[2].remote_port != uploads[1].remote_port);
        // Stored once at most, and whole when stored.
        const int times_stored =
            int(std::count_if(uploads.cbegin() + 1, uploads.cend(), [](const auto& r) { return r.stored; }));
        // StoredAnswerLost stores the photo once even though the call fails; ClosedAfterWhole
        // stores nothing.
        QCOMPARE(times_stored, stored || between == Between::StoredAnswerLost ? 1 : 0);
        if (times_stored == 1) {
            QFile file(saved);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The stored file must equal all 24 MiB, so a resend or a cut never left a partial
            // file.
            QVERIFY(file.readAll() == second);
        }
    }

    void missingFileFailsBeforeSending()
    {
        try {
            // An unreadable file path fails with kind Other, the message names the path, and no
            // request is recorded.
            http::post_multipart(url("/api/projects/wedding-day-2024/upload"),
                                 {{"photos", QStringLiteral("/nonexistent/photo.jpg"), "photo.jpg", "image/jpeg"}}, {},
                                 5);
            QFAIL("the request succeeded");
        } catch (const http::HttpError& e) {
            QCOMPARE(e.kind(), http::FailureKind::Other);
            QVERIFY(std::string(e.what()).find("/nonexistent/photo.jpg") != std::string::npos);
        }
        QVERIFY(_service->requests().empty());
    }
};

// The test runs without a GUI application object; the included .moc file supplies the Q_OBJECT
// code for a class defined in this .cpp file.
QTEST_GUILESS_MAIN(TestHttp)
#include "test_http.moc"
