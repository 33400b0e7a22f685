/*
 * Tests the desktop client's service layer against a local DevService. It covers AppController
 * sign-in (error wording by status and by language, time-outs, an untrusted certificate), API
 * sessions built on the app session id or on a web-form sign-in, heartbeats and app sign-out, and
 * the upload helpers: URL building, headers, multipart sending, reading answers and failure text.
 * Tests queue faults on service paths to get unusual answers, then read back the requests the
 * service recorded to check exactly what the client sent. init resets the language to English and
 * clears faults and recorded requests; the service and its data persist for the whole run.
 */
#include <QtTest>

#include "app/app_controller.h"
#include "base/build_config.h"
#include "devservice.h"
#include "net/photo_upload.h"
#include "net/service_errors.h"
#include "net_support.h"
#include "test_support.h"
#include "text/i18n.h"
#include "ui/assets.h"

#include <QApplication>

using namespace kestrova;
using devservice::DevService;
using devservice::Fault;

namespace {

// What a photographer reads of a sign-in that failed before the service could say yes or no.
const QString UNREADABLE_EN =
    QStringLiteral("The Kestrova service sent an answer the program cannot read — try again in a moment");
// Expected when the answer body is empty, is not JSON at all, or is nested very deeply.
const QString NETWORK_PAGE_EN =
    QStringLiteral("The network answered with a page of its own — it may need a sign-in in a browser");
// Expected when no answer comes: a refused connection, a connection closed without a reply, or an
// untrusted certificate.
const QString UNREACHABLE_EN = QStringLiteral("Cannot reach the Kestrova service — check the internet connection");

// Sets only the status and body, so the answer is replaced without a delay, drop or hang.
Fault answer(int status, const std::string& body)
{
    Fault fault;
    fault.status = status;
    fault.body = body;
    return fault;
}

} // namespace

// Lets Fault values travel through QTest data columns.
Q_DECLARE_METATYPE(Fault)

class TestService : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    std::unique_ptr<DevService> _service;

    // The base URL as the service gives it, with no trailing slash added.
    QString base() const { return QString::fromStdString(_service->base_url()); }

    // A failed sign-in is only logged; the controller is returned either way.
    std::unique_ptr<AppController> signed_in_controller()
    {
        auto controller = std::make_unique<AppController>();
        controller->set_server_url(base());
        const auto [ok, message] = controller->perform_auth(QStringLiteral("demo"), QStringLiteral("demo"));
        if (!ok)
            qWarning() << "sign-in failed:" << message;
        return controller;
    }

    // Aborts on a short write; the file is closed when the QFile goes out of scope at return.
    QString write_file(const QString& name, const QByteArray& content)
    {
        const QString path = _dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write the fixture file");
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        devservice::Options options;
        // Service data lives in its own subfolder, apart from the fixture files written next to
        // it.
        options.data_dir = _dir.filePath(QStringLiteral("service"));
        _service = std::make_unique<DevService>(options);
        _service->start();
    }

    void init()
    {
        // The language is global state: a test that switches to Thai would otherwise change the
        // messages of every later test.
        LanguageManager::set_language(QStringLiteral("en"));
        _service->clear_faults();
        _service->clear_requests();
    }

    // A default-constructed controller: the application name is set, closing the last window does
    // not quit, the server URL comes from the build configuration, the session id is "default",
    // and there is no level or app session yet.
    void constructionSetsUpTheApplication()
    {
        AppController controller;
        QCOMPARE(controller.application(), qApp);
        QCOMPARE(QApplication::applicationName(), QStringLiteral("Kestrova Upload"));
        QVERIFY(!QApplication::quitOnLastWindowClosed());
        QCOMPARE(controller.server_url(), QString::fromUtf8(SERVER_URL));
        QCOMPARE(controller.session_id(), QStringLiteral("default"));
        QVERIFY(!controller.access_level().has_value());
        QVERIFY(!controller.app_session_id().has_value());
    }

    void constructionTakesTheLogoAsWindowIcon()
    {
        // Builds a module folder with assets/logo.png and overrides asset lookup so the
        // constructor finds that logo. The icon is cleared first, so a non-null icon afterwards
        // shows the constructor set it; the override is dropped right after so later tests use the
        // normal layout.
        QTemporaryDir module;
        QVERIFY(QDir(module.path()).mkpath(QStringLiteral("assets")));
        QImage logo(32, 32, QImage::Format_ARGB32);
        logo.fill(Qt::darkCyan);
        QVERIFY(logo.save(module.filePath(QStringLiteral("assets/logo.png"))));
        AssetLayout layout;
        layout.module_dir = module.path();
        set_asset_layout_override(layout);
        QApplication::setWindowIcon(QIcon());
        AppController controller;
        set_asset_layout_override(std::nullopt);
        QVERIFY(!QApplication::windowIcon().isNull());
    }

    void apiUrlDropsTrailingSlashes_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("expected");
        // Any number of trailing slashes is dropped, and a path under the host is kept.
        QTest::newRow("none") << QStringLiteral("https://app.example.com")
                              << QStringLiteral("https://app.example.com/api/me");
        QTest::newRow("one") << QStringLiteral("https://app.example.com/")
                             << QStringLiteral("https://app.example.com/api/me");
        QTest::newRow("several") << QStringLiteral("https://app.example.com///")
                                 << QStringLiteral("https://app.example.com/api/me");
        QTest::newRow("with a path") << QStringLiteral("https://example.com/kestrova/")
                                     << QStringLiteral("https://example.com/kestrova/api/me");
    }

    void apiUrlDropsTrailingSlashes()
    {
        QFETCH(QString, server);
        QFETCH(QString, expected);
        AppController controller;
        controller.set_server_url(server);
        QCOMPARE(controller.service_endpoint(QStringLiteral("/api/me")), expected);
    }

    void signIn()
    {
        AppController controller;
        // The server URL carries extra slashes, which are stripped from what the controller
        // stores.
        const auto [ok, message] =
            controller.perform_auth(QStringLiteral("demo"), QStringLiteral("demo"), base() + QStringLiteral("//"));
        QVERIFY(ok);
        QCOMPARE(message, QStringLiteral("Success"));
        QCOMPARE(controller.server_url(), base());
        QCOMPARE(controller.access_level(), std::optional<int>(2));
        QVERIFY(controller.app_session_id().has_value());
        QVERIFY(_service->app_session_valid(controller.app_session_id()->toStdString()));

        // Exactly one request: sign-in makes no calls beyond the login itself.
        const auto requests = _service->requests();
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests[0].method, std::string("POST"));
        QCOMPARE(requests[0].path, std::string("/api/app-login"));
        QCOMPARE(requests[0].header("ngrok-skip-browser-warning"), std::string("1"));
        QCOMPARE(requests[0].header("content-type"), std::string("application/json"));
        const auto body = nlohmann::json::parse(requests[0].body);
        // The JSON body adds a device_type of "desktop" to the name and password.
        QCOMPARE(body, (nlohmann::json{{"username", "demo"}, {"password", "demo"}, {"device_type", "desktop"}}));
    }

    void signInAnswers_data()
    {
        // A level of 0 means failure is expected; any other value is the expected access level.
        // Fault{} means no fault is queued, so the real service refuses the wrong password.
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("level");

        // The service's "Invalid username or password", said in the program's own words.
        QTest::newRow("wrong password") << Fault{} << QStringLiteral("Wrong user name or password") << 0;
        // A 200 without a usable session id is not a success.
        QTest::newRow("200 without sessionId") << answer(200, R"({"level": 3})") << UNREADABLE_EN << 0;
        QTest::newRow("200 with an empty sessionId")
            << answer(200, R"({"sessionId": "", "level": 3})") << UNREADABLE_EN << 0;
        // The id becomes a header value of every later request: no line break may ride along.
        QTest::newRow("200 with a line break in sessionId")
            << answer(200, R"({"sessionId": "abc\r\nX-Injected: 1"})") << UNREADABLE_EN << 0;
        QTest::newRow("200 with a control character in sessionId")
            << answer(200, R"({"sessionId": "abc\u0001"})") << UNREADABLE_EN << 0;
        QTest::newRow("200 with DEL in sessionId")
            << answer(200, R"({"sessionId": "abc\u007f"})") << UNREADABLE_EN << 0;
        // This JSON is well formed but is expected with the same message as a body that is not
        // JSON at all.
        QTest::newRow("200 nested 100000 levels")
            << answer(200, R"({"sessionId": "abc", "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}")
            << NETWORK_PAGE_EN << 0;
        // When the service gives no level, the access level defaults to 1.
        QTest::newRow("200 without level") << answer(200, R"({"sessionId": "abc"})") << QStringLiteral("Success") << 1;
        QTest::newRow("200 with level") << answer(200, R"({"sessionId": "abc", "level": 7})")
                                        << QStringLiteral("Success") << 7;
        // A refusal the program does not know is shown as the service words it.
        QTest::newRow("401 with error") << answer(401, R"({"error": "Account suspended"})")
                                        << QStringLiteral("Account suspended") << 0;
        QTest::newRow("quota") << answer(403, R"({"error": "App session quota reached"})")
                               << QStringLiteral("The account's quota is used up") << 0;
        // A 403 without an error field falls back to the generic refusal text.
        QTest::newRow("403 without error")
            << answer(403, R"({"detail": "x"})") << QStringLiteral("Invalid credentials") << 0;
        QTest::newRow("500 with an HTML page")
            << answer(500, "<html><body>Internal Server Error</body></html>") << UNREADABLE_EN << 0;
        // Valid JSON that is not an object is unreadable, whatever the status.
        QTest::newRow("200 with a JSON array") << answer(200, R"([{"sessionId": "abc"}])") << UNREADABLE_EN << 0;
        QTest::newRow("401 with a JSON array") << answer(401, R"(["error"])") << UNREADABLE_EN << 0;
        QTest::newRow("200 with an empty body") << answer(200, "") << NETWORK_PAGE_EN << 0;
        Fault page;
        page.not_json = true;
        // A venue's network that wants a sign-in of its own first.
        QTest::newRow("200 with a web page") << page << NETWORK_PAGE_EN << 0;
        Fault drop;
        drop.drop = true;
        // A connection closed without a reply reads as an unreachable service.
        QTest::newRow("closed without an answer") << drop << UNREACHABLE_EN << 0;
    }

    void signInAnswers()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, message);
        QFETCH(int, level);
        // Fault{} has status 0 and no flags, so nothing is queued and the real service answers;
        // the wrong password sent in every row matters only then.
        if (fault.status != 0 || fault.not_json || fault.drop)
            _service->add_fault("/api/app-login", fault);

        AppController controller;
        const auto result = controller.perform_auth(QStringLiteral("demo"), QStringLiteral("wrong"), base());
        QCOMPARE(result.second, message);
        // The app session id and access level are set only on success.
        QCOMPARE(result.first, level != 0);
        QCOMPARE(controller.app_session_id().has_value(), level != 0);
        QCOMPARE(controller.access_level(), level != 0 ? std::optional<int>(level) : std::nullopt);
    }

    // The refusals the program knows, by status and by the service's words.
    void knownRefusals_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("signIn");
        // The column's value is compared with the function's result as a QString, so an empty key
        // means the result converts to an empty string.
        QTest::addColumn<QString>("key"); // empty: shown as the service words it
        // For sign-in, a 401 or 403 with the known phrases means wrong credentials.
        QTest::newRow("wrong password") << 401 << "Invalid username or password" << true << "svc_wrong_credentials";
        QTest::newRow("invalid credentials, 403") << 403 << "Invalid credentials" << true << "svc_wrong_credentials";
        QTest::newRow("suspended account") << 401 << "Account suspended" << true << "";
        // Outside sign-in, a 401 whose text is session-related or empty means an expired session;
        // other 401 text passes through.
        QTest::newRow("a 401 elsewhere is the session")
            << 401 << "Unknown or expired session" << false << "svc_session_expired";
        QTest::newRow("authentication required") << 401 << "Authentication required" << false << "svc_session_expired";
        QTest::newRow("a bare 401") << 401 << "" << false << "svc_session_expired";
        QTest::newRow("a 401 about something else") << 401 << "Account suspended" << false << "";
        // Quota words match in any case; 402 and 507 mean quota even without text.
        QTest::newRow("quota in the words") << 403 << "Storage QUOTA exceeded" << false << "svc_quota_exceeded";
        QTest::newRow("payment required") << 402 << "" << false << "svc_quota_exceeded";
        QTest::newRow("insufficient storage") << 507 << "" << false << "svc_quota_exceeded";
        QTest::newRow("a plain failure") << 500 << "disk full" << false << "";
        // A 200 is never a refusal, even with quota in its text.
        QTest::newRow("success is no refusal") << 200 << "quota" << false << "";
    }

    void knownRefusals()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QFETCH(bool, signIn);
        QFETCH(QString, key);
        const char* known =
            known_service_failure(status, text, signIn ? ServiceExchange::SignIn : ServiceExchange::Other);
        QCOMPARE(QString::fromLatin1(known), key);
    }

    void signInTextsFollowTheLanguage()
    {
        // The first call meets the queued 403 with an empty object. That fault is used up, so the
        // second call meets the service's real refusal of the wrong password, and the third
        // reaches a closed port. Each expected text is in Thai; init switches back to English for
        // later tests.
        LanguageManager::set_language(QStringLiteral("th"));
        _service->add_fault("/api/app-login", answer(403, "{}"));
        AppController controller;
        QCOMPARE(controller.perform_auth(QStringLiteral("demo"), QStringLiteral("x"), base()).second,
                 QStringLiteral("ข้อมูลไม่ถูกต้อง"));
        // The service's English refusal of a wrong password comes out in Thai.
        QCOMPARE(controller.perform_auth(QStringLiteral("demo"), QStringLiteral("x"), base()).second,
                 QStringLiteral("ชื่อผู้ใช้หรือรหัสผ่านไม่ถูกต้อง"));
        // A local port the test expects to refuse connections.
        const QString refused = QStringLiteral("http://127.0.0.1:") + QString::number(test::closed_port());
        QCOMPARE(controller.perform_auth(QStringLiteral("demo"), QStringLiteral("x"), refused).second,
                 QStringLiteral("ติดต่อบริการ Kestrova ไม่ได้ — ตรวจสอบการเชื่อมต่ออินเทอร์เน็ต"));
    }

    void signInCannotConnect()
    {
        AppController controller;
        const QString refused = QStringLiteral("http://127.0.0.1:") + QString::number(test::closed_port());
        QCOMPARE(controller.perform_auth(QStringLiteral("demo"), QStringLiteral("demo"), refused),
                 std::make_pair(false, UNREACHABLE_EN));
    }

    void signInOverUntrustedHttps()
    {
        test::TestCerts certs;
        QVERIFY(test::make_test_certs(_dir.filePath(QStringLiteral("certs")), certs));
        devservice::Options options;
        // A separate data folder, so the TLS service leaves the shared service's data untouched.
        options.data_dir = _dir.filePath(QStringLiteral("tls-service"));
        options.cert_file = certs.server_cert;
        options.key_file = certs.server_key;
        DevService tls(options);
        tls.start();
        // The controller trusts the system store only: a test CA means nothing to it.
        AppController controller;
        QCOMPARE(controller.perform_auth(QStringLiteral("demo"), QStringLiteral("demo"),
                                         QString::fromStdString(tls.base_url())),
                 std::make_pair(false, UNREACHABLE_EN));
    }

    void signInWithoutAnswer()
    {
        Fault hang;
        hang.hang = true;
        // The service accepts the request and never answers.
        _service->add_fault("/api/app-login", hang);
        AppController controller;
        QElapsedTimer clock;
        clock.start();
        const auto [ok, message] = controller.perform_auth(QStringLiteral("demo"), QStringLiteral("demo"), base());
        QVERIFY(!ok);
        // Plain words; the connection library's own ("Operation timed out ...") are for the log.
        QCOMPARE(message, QStringLiteral("The Kestrova service stopped answering — check the internet connection"));
        // These bounds pin the controller's sign-in time-out between 4.5 and 10 seconds.
        QVERIFY(clock.elapsed() >= 4500);
        QVERIFY(clock.elapsed() < 10000);
    }

    void apiSessionWithAppSessionId()
    {
        auto controller = signed_in_controller();
        _service->clear_requests();
        http::Session session = controller->api_session();
        QCOMPARE(session.get(controller->service_endpoint(QStringLiteral("/api/stats")).toStdString(), 5).status_code,
                 200L);

        const auto requests = _service->requests();
        // api_session sends no sign-in request when an app session id is present.
        QCOMPARE(requests.size(), size_t(1)); // nothing of its own
        QCOMPARE(requests[0].path, std::string("/api/stats"));
        QCOMPARE(requests[0].header("ngrok-skip-browser-warning"), std::string("1"));
        // Every API request carries the browser-warning header and the app session id.
        QCOMPARE(requests[0].header("x-app-session-id"), controller->app_session_id()->toStdString());
    }

    void apiSessionWithoutAppSessionIdSignsInToTheWeb()
    {
        auto controller = signed_in_controller();
        controller->send_app_logout();
        // Waits for the logout reply so its request cannot land in the log after clear_requests.
        QTRY_COMPARE(controller->replies_outstanding(), 0);
        _service->clear_requests();
        http::Session session = controller->api_session();
        QCOMPARE(
            session.get(controller->service_endpoint(QStringLiteral("/api/projects")).toStdString(), 5).status_code,
            200L);

        const auto requests = _service->requests();
        QCOMPARE(requests.size(), size_t(2));
        QCOMPARE(requests[0].method, std::string("POST"));
        // With no app session id, api_session first signs in through the web form with the stored
        // name and password, form-encoded.
        QCOMPARE(requests[0].path, std::string("/login"));
        QCOMPARE(requests[0].body, std::string("username=demo&password=demo"));
        QCOMPARE(requests[0].header("ngrok-skip-browser-warning"), std::string("1"));
        QCOMPARE(requests[1].path, std::string("/api/projects"));
        QCOMPARE(requests[1].header("ngrok-skip-browser-warning"), std::string("1"));
        QVERIFY(!requests[1].has_header("x-app-session-id"));
        // The API request then carries the web session cookie instead of the app session header.
        QVERIFY(requests[1].header("cookie").find("kestrova_session=") != std::string::npos);
    }

    void apiSessionWebSignInFailureReachesTheCaller()
    {
        AppController controller;
        controller.set_server_url(QStringLiteral("http://127.0.0.1:") + QString::number(test::closed_port()));
        // A failed web sign-in is thrown out of api_session, not turned into an unusable session.
        QVERIFY_EXCEPTION_THROWN(controller.api_session(), http::HttpError);
    }

    void heartbeatAndAppSignOut()
    {
        auto controller = signed_in_controller();
        const std::string id = controller->app_session_id()->toStdString();
        _service->clear_requests();

        // Both go out from the service thread, in the order they were sent.
        controller->send_heartbeat();
        controller->send_app_logout();
        // Logout forgets the id at once, before its reply arrives.
        QVERIFY(!controller->app_session_id().has_value());
        QTRY_COMPARE(controller->replies_outstanding(), 0);
        QVERIFY(!_service->app_session_valid(id));
        // With the id gone, the heartbeat and both logout calls send nothing, which is why the log
        // holds only two requests.
        controller->send_heartbeat(); // nothing without an id
        controller->send_app_logout();
        controller->send_app_logout_and_wait();
        QCOMPARE(controller->replies_outstanding(), 0);

        const auto requests = _service->requests();
        QCOMPARE(requests.size(), size_t(2));
        QCOMPARE(requests[0].path, std::string("/api/app-heartbeat"));
        QCOMPARE(requests[1].path, std::string("/api/app-logout"));
        for (const auto& r : requests) {
            // The id travels only in the JSON body; neither header is sent on these two routes.
            QCOMPARE(nlohmann::json::parse(r.body), (nlohmann::json{{"sessionId", id}}));
            QVERIFY(!r.has_header("ngrok-skip-browser-warning"));
            QVERIFY(!r.has_header("x-app-session-id"));
        }
    }

    void heartbeatFailuresAreIgnored()
    {
        auto controller = signed_in_controller();
        Fault hang;
        hang.hang = true;
        // Faults are used in order: the first heartbeat meets the hang and ends only at its
        // time-out, the second gets a 500 HTML page, and the third goes to a closed port.
        _service->add_fault("/api/app-heartbeat", hang);
        _service->add_fault("/api/app-heartbeat", answer(500, "<html>oops</html>"));
        controller->send_heartbeat();
        QVERIFY(QTest::qWaitFor([&] { return controller->replies_outstanding() == 0; },
                                8000)); // the unanswered one ends with its time-out
        controller->send_heartbeat();
        controller->set_server_url(QStringLiteral("http://127.0.0.1:") + QString::number(test::closed_port()));
        controller->send_heartbeat();
        QTRY_COMPARE(controller->replies_outstanding(), 0);
        // None of these failures clears the app session id.
        QVERIFY(controller->app_session_id().has_value());
    }

    void appSignOutForgetsTheIdWhenItFails_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("refused");
        Fault hang;
        hang.hang = true;
        // Three ways sign-out can fail: no answer, an error status, or a refused connection.
        QTest::newRow("no answer") << hang << false;
        QTest::newRow("error status") << answer(500, "{}") << false;
        QTest::newRow("refused") << Fault{} << true;
    }

    void appSignOutForgetsTheIdWhenItFails()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, refused);
        auto controller = signed_in_controller();
        if (refused)
            controller->set_server_url(QStringLiteral("http://127.0.0.1:") + QString::number(test::closed_port()));
        else
            _service->add_fault("/api/app-logout", fault);
        QElapsedTimer clock;
        clock.start();
        controller->send_app_logout_and_wait();
        // The wait is bounded even when the service never answers, and the id is forgotten in
        // every case.
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(!controller->app_session_id().has_value());
    }

    void uploadUrl_data()
    {
        // Slug handling seen in these rows: surrounding white space and slashes are trimmed, and
        // trailing slashes on the server are dropped. An empty or slash-only slug falls back to
        // the third argument, and every other character outside letters, digits and "-_.~" is
        // percent-encoded, Thai as UTF-8 bytes.
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("expected");
        const QString s = QStringLiteral("https://app.example.com");
        QTest::newRow("plain") << s << QStringLiteral("wedding-2024")
                               << s + QStringLiteral("/api/projects/wedding-2024/upload");
        QTest::newRow("trailing slashes") << s + QStringLiteral("//") << QStringLiteral("a_b.c~d")
                                          << s + QStringLiteral("/api/projects/a_b.c~d/upload");
        QTest::newRow("white space and slashes")
            << s << QStringLiteral("  /wedding-2024//  ") << s + QStringLiteral("/api/projects/wedding-2024/upload");
        QTest::newRow("empty: the session id") << s << QString() << s + QStringLiteral("/api/projects/default/upload");
        QTest::newRow("only slashes: the session id")
            << s << QStringLiteral(" // ") << s + QStringLiteral("/api/projects/default/upload");
        QTest::newRow("inner slash") << s << QStringLiteral("a/../b")
                                     << s + QStringLiteral("/api/projects/a%2F..%2Fb/upload");
        // The dots are encoded here, so ".." cannot act as a path step.
        QTest::newRow("dot-dot") << s << QStringLiteral("..") << s + QStringLiteral("/api/projects/%2E%2E/upload");
        QTest::newRow("query and fragment")
            << s << QStringLiteral("x?y#z%") << s + QStringLiteral("/api/projects/x%3Fy%23z%25/upload");
        QTest::newRow("space") << s << QStringLiteral("my project")
                               << s + QStringLiteral("/api/projects/my%20project/upload");
        QTest::newRow("Thai") << s << QStringLiteral("งาน")
                              << s + QStringLiteral("/api/projects/%E0%B8%87%E0%B8%B2%E0%B8%99/upload");
    }

    void uploadUrl()
    {
        QFETCH(QString, server);
        QFETCH(QString, slug);
        QFETCH(QString, expected);
        QCOMPARE(upload_url_for(server, slug, QStringLiteral("default")), expected);
    }

    void uploadHeaders()
    {
        // The browser-warning header is always sent; the session header only when the id is not
        // empty.
        QCOMPARE(upload_headers(QString()), (http::Headers{{"ngrok-skip-browser-warning", "1"}}));
        QCOMPARE(upload_headers(QStringLiteral("abc")),
                 (http::Headers{{"ngrok-skip-browser-warning", "1"}, {"x-app-session-id", "abc"}}));
    }

    void uploadPngWithThaiName()
    {
        auto controller = signed_in_controller();
        // A project whose slug holds spaces, "&" and Thai letters; below it is passed with a
        // leading space and a trailing slash.
        _service->add_project("demo", "Odd slug", "odd slug & ไทย");
        _service->clear_requests();
        // A real PNG signature: the part is labelled image/jpeg all the same.
        const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") + QByteArray(5000, '\x42');
        const QString path = write_file(QStringLiteral("local.png"), png);
        const QString name = QStringLiteral("ภาพถ่าย_งานแต่ง.png");

        const auto response =
            upload_photo(upload_url_for(base(), QStringLiteral(" odd slug & ไทย/"), QStringLiteral("default")),
                         upload_headers(*controller->app_session_id()), path, name);
        // The stand-in's answer names the photo as it went.
        QCOMPARE(read_upload_answer(response, name, png.size()), UploadAnswer::Stored);

        const auto requests = _service->requests();
        QCOMPARE(requests.size(), size_t(1));
        // The service records the decoded path, which shows the encoded slug reached the right
        // project.
        QCOMPARE(requests[0].path, std::string("/api/projects/odd slug & ไทย/upload"));
        QCOMPARE(requests[0].header("ngrok-skip-browser-warning"), std::string("1"));
        QCOMPARE(requests[0].header("x-app-session-id"), controller->app_session_id()->toStdString());
        QCOMPARE(requests[0].parts.size(), size_t(1));
        QCOMPARE(requests[0].parts[0].name, std::string("photos"));
        // The part is labelled image/jpeg whatever the bytes are, and the file name travels
        // unchanged.
        QCOMPARE(requests[0].parts[0].content_type, std::string("image/jpeg"));
        QCOMPARE(QString::fromStdString(requests[0].parts[0].filename), name);

        QFile saved(QDir(_service->project_dir("odd slug & ไทย")).filePath(name));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), png);
    }

    void uploadRefusedRecordsTheFirst120Characters()
    {
        auto controller = signed_in_controller();
        // A 2000-character page: a Thai prefix, then a phrase with an emoji repeated. The emoji
        // lies outside the Basic Multilingual Plane and takes two UTF-16 units, so a cut by units
        // could split it.
        QString page = QStringLiteral("<html><body>ข้อผิดพลาด: ");
        while (page.size() < 2000)
            page += QStringLiteral("quota exceeded 😀 ");
        // truncate counts UTF-16 units; only the first 120 characters matter below.
        page.truncate(2000);
        _service->add_fault("/api/projects/wedding-day-2024/upload", answer(413, page.toStdString()));
        const QString path = write_file(QStringLiteral("refused.jpg"), QByteArray(10000, 'j'));

        const auto response =
            upload_photo(upload_url_for(base(), QStringLiteral("wedding-day-2024"), QString()),
                         upload_headers(*controller->app_session_id()), path, QStringLiteral("refused.jpg"));
        QCOMPARE(response.status_code, 413L);
        QCOMPARE(read_upload_answer(response, QStringLiteral("refused.jpg"), 10000), UploadAnswer::Refused);
        const QString text = upload_failure_text(response);
        // The failure text keeps the first 120 code points, counted through toUcs4, as a prefix of
        // the page, and never ends on half of a surrogate pair.
        QCOMPARE(text.toUcs4().size(), 120);
        QVERIFY(page.startsWith(text));
        QVERIFY(!text.back().isHighSurrogate());
    }

    void uploadTransportFailure()
    {
        const QString path = write_file(QStringLiteral("lost.jpg"), QByteArray(100, 'j'));
        const QString url = upload_url_for(QStringLiteral("http://127.0.0.1:") + QString::number(test::closed_port()),
                                           QStringLiteral("wedding-day-2024"), QString());
        // With nothing listening, upload_photo throws instead of returning a response.
        try {
            upload_photo(url, upload_headers(QString()), path, QStringLiteral("lost.jpg"));
            QFAIL("the upload succeeded");
        } catch (const http::HttpError& e) {
            // "onnect" matches both "Connect" and "connect" in the error text.
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("onnect")));
        }
    }
};

QTEST_MAIN(TestService)
#include "test_service.moc"
