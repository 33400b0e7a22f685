/*
 * Exercises the local development service end to end over HTTP. Most tests sign in through the
 * app-login route, carry the returned id in the x-app-session-id header, and check both the JSON
 * answers and the files the service writes under its data folder. One DevService is started in
 * initTestCase over a temporary folder and shared by every test, so projects, uploads and users
 * added by one test are still there in later ones; init only clears queued faults and recorded
 * requests. The helpers build URLs from the service's base URL, write a fixture file for multipart
 * uploads, and total the bytes of a project folder. The last test restarts the service on the same
 * folder to check that state persists.
 */
#include <QtTest>

#include <QImage>

#include "devservice.h"
#include "net/http.h"
#include "test_support.h"

using namespace kestrova;
using devservice::DevService;
using devservice::Fault;
using json = nlohmann::ordered_json;

class TestDevService : public QObject
{
    Q_OBJECT

private:
    // Temporary root holding both the service's "data" folder and the upload fixture file; it
    // lives for the whole test case, so everything written under it is removed only at the end.
    QTemporaryDir _dir;
    // Held through a pointer so stateSurvivesARestart can stop it and put a fresh instance on the
    // same data folder.
    std::unique_ptr<DevService> _service;

    // The path is appended as is, so it must start with a slash, e.g. "/api/me" gives base URL
    // plus "/api/me".
    std::string url(const std::string& path) const { return _service->base_url() + path; }

    // Returns the new app session id, or an empty string for any status other than 200, so callers
    // test a refused sign-in with empty(); a 200 without "sessionId" throws from at() instead.
    std::string sign_in(const std::string& user = "demo", const std::string& password = "demo")
    {
        const auto response =
            http::post_json(url("/api/app-login"), {{"username", user}, {"password", password}}, {}, 5);
        if (response.status_code != 200)
            return {};
        return response.json().at("sessionId").get<std::string>();
    }

    http::Session session_for(const std::string& id)
    {
        http::Session session;
        // The id is not checked here: an empty or stale id gives a session that the service
        // answers with 401.
        session.set_default_header("x-app-session-id", id);
        return session;
    }

    // Writes content to one fixed file and sends it as a single "photos" part labelled image/jpeg
    // under the given name. The service sees that name, not the fixture's own, and every call
    // overwrites the previous fixture. The header is passed even when id is empty.
    http::Response upload(const std::string& id, const std::string& slug, const QByteArray& content,
                          const std::string& name)
    {
        const QString path = _dir.filePath(QStringLiteral("upload.bin"));
        QFile file(path);
        // A short write would upload truncated data and upset the byte counts the tests compare,
        // so the run is aborted.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write the fixture file");
        file.close();
        return http::post_multipart(url("/api/projects/" + slug + "/upload"), {{"photos", path, name, "image/jpeg"}},
                                    {{"x-app-session-id", id}}, 5);
    }

    // Sums only the regular files directly inside the folder, not those in subfolders; a missing
    // folder yields 0.
    static qint64 folder_bytes(const QString& folder)
    {
        qint64 bytes = 0;
        for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files))
            bytes += info.size();
        return bytes;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        devservice::Options options;
        // A fixed subfolder, so stateSurvivesARestart can point a new instance at exactly the same
        // data.
        options.data_dir = _dir.filePath(QStringLiteral("data"));
        _service = std::make_unique<DevService>(options);
        _service->start();
    }

    // Runs before each test so a fault queued by one test cannot answer a request of the next;
    // stored projects and files are kept.
    void init()
    {
        _service->clear_faults();
        _service->clear_requests();
    }

    void demoAccountIsSeeded()
    {
        const std::string id = sign_in();
        QVERIFY(!id.empty());
        http::Session session = session_for(id);

        const json projects = session.get(url("/api/projects"), 5).json();
        QVERIFY(projects.is_array());
        // Exactly three holds because this test runs first in declaration order; later tests add
        // projects to the demo account.
        QCOMPARE(projects.size(), size_t(3));
        for (const auto& p : projects) {
            QVERIFY(p.at("name").is_string());
            QVERIFY(p.at("slug").is_string());
            QVERIFY(p.at("photo_count").is_number_integer());
        }
        const json detail = session.get(url("/api/projects/wedding-day-2024"), 5).json();
        QCOMPARE(detail.at("photos").size(), size_t(2));
        QCOMPARE(detail.at("photos")[0].at("filename").get<std::string>(), std::string("IMG_0001.jpg"));
        QCOMPARE(detail.at("photos")[1].at("filename").get<std::string>(), std::string("IMG_0002.jpg"));
        // The seeded photo must be a decodable image on disk, not only a name in the listing.
        QImage photo(QDir(_service->project_dir("wedding-day-2024")).filePath(QStringLiteral("IMG_0001.jpg")));
        QVERIFY(!photo.isNull());

        const json me = session.get(url("/api/me"), 5).json();
        QCOMPARE(me.at("username").get<std::string>(), std::string("demo"));
        QVERIFY(me.at("display_name").is_string());
        QCOMPARE(me.at("level").get<int>(), 2);
        QVERIFY(me.at("role").is_string());
        QVERIFY(me.at("plan_name").is_string());
        QVERIFY(me.at("storage_limit_mb").is_number_integer());
        // The remaining count must be derived from the other two, e.g. limit 10 and used 3 give 7.
        QCOMPARE(me.at("ai_remaining").get<int>(), me.at("ai_limit").get<int>() - me.at("ai_used").get<int>());
        QVERIFY(me.at("ai_unlimited").is_boolean());

        const json sub = session.get(url("/api/subscriptions/me"), 5).json();
        // end_at must parse as an ISO 8601 date-time.
        QVERIFY(
            QDateTime::fromString(QString::fromStdString(sub.at("subscription").at("end_at")), Qt::ISODate).isValid());
    }

    void statisticsFollowWhatIsStored()
    {
        const std::string id = sign_in();
        http::Session session = session_for(id);
        const json before = session.get(url("/api/stats"), 5).json();
        QCOMPARE(before.at("projectCount").get<int>(), int(session.get(url("/api/projects"), 5).json().size()));

        // "stats.jpg" is a new name in a fresh data folder, so the upload adds exactly its 12345
        // bytes to totalBytes.
        QCOMPARE(upload(id, "corporate-event", QByteArray(12345, 'a'), "stats.jpg").status_code, 200L);
        const json after = session.get(url("/api/stats"), 5).json();
        QCOMPARE(after.at("totalBytes").get<qint64>(), before.at("totalBytes").get<qint64>() + 12345);

        // totalBytes must equal the bytes actually found in the folders of all the demo account's
        // projects.
        qint64 on_disk = 0;
        for (const auto& p : session.get(url("/api/projects"), 5).json())
            on_disk += folder_bytes(_service->project_dir(p.at("slug")));
        QCOMPARE(after.at("totalBytes").get<qint64>(), on_disk);
    }

    void apiRoutesNeedASession_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        // For the GET rows the row tag is the path itself.
        for (const char* path :
             {"/api/stats", "/api/me", "/api/subscriptions/me", "/api/projects", "/api/projects/wedding-day-2024"})
            QTest::newRow(path) << QStringLiteral("GET") << QString::fromLatin1(path);
        QTest::newRow("create project") << QStringLiteral("POST") << QStringLiteral("/api/projects");
        QTest::newRow("upload") << QStringLiteral("UPLOAD") << QStringLiteral("/api/projects/wedding-day-2024/upload");
    }

    void apiRoutesNeedASession()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        // Each route is tried twice, once with no header at all and once with an id the service
        // never issued; both must give 401 with an error string.
        for (const std::string& id : {std::string(), std::string("not-a-session")}) {
            http::Session session;
            if (!id.empty())
                session.set_default_header("x-app-session-id", id);
            // In the upload row the id goes through upload(), which passes the header even when
            // the id is empty.
            http::Response response;
            if (method == QLatin1String("GET"))
                response = session.get(url(path.toStdString()), 5);
            else if (method == QLatin1String("POST"))
                response = session.post_json(url(path.toStdString()), {{"name", "x"}}, 5);
            else
                response = upload(id, "wedding-day-2024", QByteArray(70000, 'x'), "nope.jpg");
            QCOMPARE(response.status_code, 401L);
            QVERIFY(response.json().at("error").is_string());
        }
        // A refused upload must leave no file behind in the project folder.
        QVERIFY(!QFile::exists(QDir(_service->project_dir("wedding-day-2024")).filePath(QStringLiteral("nope.jpg"))));
    }

    // Web form sign-in: a wrong password gives 401 and opens nothing; the right password, given
    // with the e-mail form of the account name, gives 200, and the Session keeps the cookie for
    // the next request.
    void webSignInSetsACookie()
    {
        http::Session wrong;
        QCOMPARE(wrong.post_form(url("/login"), {{"username", "demo"}, {"password", "nope"}}, 5).status_code, 401L);
        QCOMPARE(wrong.get(url("/api/me"), 5).status_code, 401L);

        http::Session right;
        QCOMPARE(
            right.post_form(url("/login"), {{"username", "demo@kestrova.test"}, {"password", "demo"}}, 5).status_code,
            200L);
        QCOMPARE(right.get(url("/api/me"), 5).json().at("username").get<std::string>(), std::string("demo"));
    }

    void appSessionLifecycle()
    {
        // sign_in turns the 401 into an empty id.
        QVERIFY(sign_in("demo", "wrong").empty());
        const auto refused =
            http::post_json(url("/api/app-login"), {{"username", "demo"}, {"password", "wrong"}}, {}, 5);
        QCOMPARE(refused.status_code, 401L);
        QVERIFY(refused.json().at("error").is_string());

        const std::string first = sign_in();
        const std::string second = sign_in();
        QVERIFY(first != second); // every sign-in is one more app session

        // Heartbeat and logout take the id in the JSON body, not in the header.
        QCOMPARE(http::post_json(url("/api/app-heartbeat"), {{"sessionId", first}}, {}, 5).status_code, 200L);
        QCOMPARE(http::post_json(url("/api/app-logout"), {{"sessionId", first}}, {}, 5).status_code, 200L);
        // After logout the id works neither for heartbeats nor for API calls, while a second
        // session of the same user stays usable.
        QVERIFY(!_service->app_session_valid(first));
        QCOMPARE(http::post_json(url("/api/app-heartbeat"), {{"sessionId", first}}, {}, 5).status_code, 401L);
        QCOMPARE(session_for(first).get(url("/api/me"), 5).status_code, 401L);
        QCOMPARE(session_for(second).get(url("/api/me"), 5).status_code, 200L);
    }

    // Slug rules seen in these rows: the name is trimmed and lower-cased, each run of other
    // characters becomes one hyphen, and Thai letters are kept. A clash gets "-2", and a name with
    // nothing left gives "project". The rows share state: "same name again" needs "words" to have
    // created its slug first.
    void createProject_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("slug");
        QTest::newRow("words") << QStringLiteral("  Summer Trip: 2024!  ") << QStringLiteral("summer-trip-2024");
        QTest::newRow("same name again") << QStringLiteral("Summer Trip 2024") << QStringLiteral("summer-trip-2024-2");
        QTest::newRow("Thai") << QStringLiteral("งานบวช คุณพ่อ") << QStringLiteral("งานบวช-คุณพ่อ");
        QTest::newRow("symbols only") << QStringLiteral("!!!") << QStringLiteral("project");
    }

    void createProject()
    {
        QFETCH(QString, name);
        QFETCH(QString, slug);
        // Each row signs in anew and sends extra fields besides the name.
        http::Session session = session_for(sign_in());
        const auto response = session.post_json(
            url("/api/projects"),
            {{"name", name.toStdString()}, {"description", "d"}, {"is_public", 1}, {"line_require_project_scan", true}},
            10);
        QCOMPARE(response.status_code, 201L);
        const json created = response.json();
        QCOMPARE(QString::fromStdString(created.at("slug")), slug);
        // The stored name is the trimmed input.
        QCOMPARE(QString::fromStdString(created.at("name")), name.trimmed());
        QVERIFY(created.at("id").is_number_integer());

        bool listed = false;
        // The new project must be listed with no photos.
        for (const auto& p : session.get(url("/api/projects"), 5).json())
            listed = listed || (QString::fromStdString(p.at("slug")) == slug && p.at("photo_count") == 0);
        QVERIFY(listed);
        // The slug is percent-encoded so the Thai row reaches its project.
        const auto detail = session.get(url("/api/projects/" + QUrl::toPercentEncoding(slug).toStdString()), 5);
        QCOMPARE(detail.status_code, 200L);
        QCOMPARE(detail.json().at("photos"), json::array());
    }

    void createProjectNeedsAName_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty") << QByteArray(R"({"name": ""})");
        QTest::newRow("blank") << QByteArray(R"({"name": "   "})");
        QTest::newRow("missing") << QByteArray(R"({"description": "x"})");
    }

    void createProjectNeedsAName()
    {
        QFETCH(QByteArray, body);
        // The body is parsed from raw JSON text so the "missing" row can omit the name field
        // entirely.
        const auto response =
            session_for(sign_in()).post_json(url("/api/projects"), json::parse(body.toStdString()), 10);
        QCOMPARE(response.status_code, 400L);
        QVERIFY(response.json().at("error").is_string());
    }

    void projectsOfOthersAreNotFound()
    {
        // Creates the user and project directly in the service, not over HTTP.
        _service->add_user("other", "secret");
        _service->add_project("other", "Private", "private-one");
        http::Session demo = session_for(sign_in());
        // Another user's project answers 404 exactly like a slug that does not exist, and the
        // upload below is refused the same way.
        QCOMPARE(demo.get(url("/api/projects/private-one"), 5).status_code, 404L);
        QCOMPARE(demo.get(url("/api/projects/no-such-project"), 5).status_code, 404L);
        QCOMPARE(upload(sign_in(), "private-one", "x", "x.jpg").status_code, 404L);
        http::Session other = session_for(sign_in("other", "secret"));
        QCOMPARE(other.get(url("/api/projects/private-one"), 5).status_code, 200L);
        // The other user sees only its own single project.
        QCOMPARE(other.get(url("/api/projects"), 5).json().size(), size_t(1));
    }

    void uploadSavesAndOverwrites()
    {
        const std::string id = sign_in();
        const QString folder = _service->project_dir("corporate-event");
        QCOMPARE(upload(id, "corporate-event", "first version", "IMG_9.jpg").status_code, 200L);
        // Same name again: the file must be replaced, not stored beside the first one.
        const auto response = upload(id, "corporate-event", "second", "IMG_9.jpg");
        QCOMPARE(response.status_code, 200L);
        // The upload answer names each stored file.
        QCOMPARE(response.json().at("uploaded")[0].at("filename").get<std::string>(), std::string("IMG_9.jpg"));

        QFile saved(QDir(folder).filePath(QStringLiteral("IMG_9.jpg")));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("second"));
        int listed = 0;
        const json detail = session_for(id).get(url("/api/projects/corporate-event"), 5).json();
        for (const auto& photo : detail.at("photos"))
            listed += photo.at("filename").get<std::string>() == "IMG_9.jpg" ? 1 : 0;
        // The listing must hold one entry for the name, not one per upload.
        QCOMPARE(listed, 1);
    }

    // Names that carry path parts, absolute names, backslashes, the dot names and the empty name
    // must all be refused with 400.
    void uploadRejectsNamesOutsideTheFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << QStringLiteral("../escape.jpg");
        QTest::newRow("deeper") << QStringLiteral("../../escape.jpg");
        QTest::newRow("sub-folder") << QStringLiteral("sub/escape.jpg");
        QTest::newRow("absolute") << QStringLiteral("/tmp/escape.jpg");
        QTest::newRow("backslash") << QStringLiteral("..\\escape.jpg");
        QTest::newRow("dot-dot") << QStringLiteral("..");
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("empty") << QString();
    }

    void uploadRejectsNamesOutsideTheFolder()
    {
        QFETCH(QString, name);
        const QString data = _dir.filePath(QStringLiteral("data"));
        // Counts every file under the whole temporary root, hidden ones included. The fixture file
        // already exists from earlier uploads, so rewriting it leaves the count unchanged and only
        // a stray saved file would change it.
        const auto count_files = [&] {
            int n = 0;
            QDirIterator it(_dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                ++n;
            }
            return n;
        };
        // Clears anything left by an earlier run so the absolute-path row checks only this upload.
        QFile::remove(QStringLiteral("/tmp/escape.jpg"));
        const int before = count_files();
        const auto response = upload(sign_in(), "corporate-event", "bad", name.toStdString());
        QCOMPARE(response.status_code, 400L);
        QVERIFY(response.json().at("error").is_string());
        QCOMPARE(count_files(), before);
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/escape.jpg")));
        // The absolute name must not be joined under the data folder either.
        QVERIFY(QDir(data + QStringLiteral("/tmp")).isEmpty());
    }

    void faultsLastForTheGivenCount()
    {
        Fault busy;
        busy.status = 503;
        busy.body = R"({"error": "busy"})";
        // Faults queue per path: busy answers the next two requests, then the page fault, whose
        // count defaults to one, answers one request, and after that normal answers resume.
        _service->add_fault("/api/me", busy, 2);
        Fault page;
        page.not_json = true;
        _service->add_fault("/api/me", page);
        http::Session session = session_for(sign_in());
        QCOMPARE(session.get(url("/api/me"), 5).status_code, 503L);
        QCOMPARE(session.get(url("/api/me"), 5).json().at("error").get<std::string>(), std::string("busy"));
        const auto html = session.get(url("/api/me"), 5);
        QCOMPARE(html.status_code, 200L);
        // The page fault keeps status 200 but its body makes json() throw.
        QVERIFY_EXCEPTION_THROWN(html.json(), http::InvalidJson);
        QCOMPARE(session.get(url("/api/me"), 5).json().at("username").get<std::string>(), std::string("demo"));
    }

    void delayAloneThenNormalAnswer()
    {
        Fault slow;
        slow.delay_ms = 300;
        // A fault with only a delay still lets the normal answer through, at least 300 ms late.
        _service->add_fault("/api/app-login", slow);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!sign_in().empty());
        QVERIFY(clock.elapsed() >= 300);
    }

    void googleDriveSyncPage()
    {
        // A session without any id: the sync page is served as HTML with no sign-in.
        http::Session session;
        const auto response = session.get(url("/google-drive-sync"), 5);
        QCOMPARE(response.status_code, 200L);
        QVERIFY(response.text().contains(QStringLiteral("<html")));
    }

    void stateSurvivesARestart()
    {
        const std::string id = sign_in();
        http::Session session = session_for(id);
        const auto created = session.post_json(url("/api/projects"), {{"name", "Kept"}}, 10).json();
        QCOMPARE(upload(id, created.at("slug"), "kept bytes", "kept.jpg").status_code, 200L);
        const json projects = session.get(url("/api/projects"), 5).json();

        // Stopped before a new instance opens the same data folder.
        _service->stop();
        devservice::Options options;
        options.data_dir = _dir.filePath(QStringLiteral("data"));
        _service = std::make_unique<DevService>(options);
        _service->start();

        http::Session again = session_for(id);                         // the app session survived too
        QCOMPARE(again.get(url("/api/projects"), 5).json(), projects); // nothing seeded twice
        const json detail = again.get(url("/api/projects/" + created.at("slug").get<std::string>()), 5).json();
        // The photo uploaded before the restart is still listed.
        QCOMPARE(detail.at("photos")[0].at("filename").get<std::string>(), std::string("kept.jpg"));
    }
};

QTEST_GUILESS_MAIN(TestDevService)
#include "test_devservice.moc"
