// Statistics, the project list, project creation, the FTP connection test,
// the Google Drive page, and every operation with the service out of reach.

#include "app_fixture.h"
#include "ftp_fixture.h"
#include "net_support.h"
#include "text/i18n.h"
#include "ui/dashboard_page.h"
#include "ui/main_window.h"
#include "ui/new_project_dialog.h"
#include "ui/system_page.h"
#include "ui/upload_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryFile>
#include <QUrl>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// The status line's colours as the tests read them back from status_color(): green where an action
// succeeded, red where it failed.
const QString GREEN = QStringLiteral("#22c55e");
const QString RED = QStringLiteral("#ef4444");

devservice::Fault answer(int status, const std::string& body)
{
    devservice::Fault fault;
    fault.status = status;
    fault.body = body;
    return fault;
}

// A fault marked not_json. The rows that use it expect the "answer the program cannot read"
// wording, or the stats refresh to fail, so the program gets a reply it cannot parse as JSON.
devservice::Fault html_page()
{
    devservice::Fault fault;
    fault.not_json = true;
    return fault;
}

QString unreachable_url()
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(closed_port());
}

// What `action` wrote on standard output.
QByteArray captured_stdout(const std::function<void()>& action)
{
    // Flushes first, so output already buffered before the action is not caught in the file.
    std::fflush(stdout);
    // If the temporary file cannot be opened, the result is empty, the same as an action that
    // printed nothing.
    QTemporaryFile capture;
    if (!capture.open())
        return {};
    // Keeps a duplicate of the real stdout descriptor, then points descriptor 1 at the file, so
    // everything written to stdout during the action goes there.
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(capture.handle(), STDOUT_FILENO);
    // The second flush pushes the action's buffered output into the file before stdout is
    // restored; otherwise it would reach the console later.
    action();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // The writes went through the duplicated descriptor, which shares the file offset, so the
    // offset sits at the end. Reading from the start needs the rewind.
    capture.seek(0);
    return capture.readAll();
}

// The item texts of a combo box in index order, placeholder included, so a whole list can be
// compared at once.
QStringList combo_texts(QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// One row of createProject: how the dialog is filled in, what the service answers, and what the
// test then expects to see.
struct CreateCase
{
    QString name; // "<cancel>" cancels the dialog
    QString description;
    bool line = false; // the LINE QR choice ticked
    std::optional<devservice::Fault> post_fault;
    std::optional<devservice::Fault> list_fault; // the list fetched after the creation
    bool unreachable = false;
    // Expected:
    bool posted = false;
    // Compared whole with the parsed POST body. Names and descriptions appear here already
    // trimmed.
    Config body; // of the POST
    // Title and text of the message box shown after Create. When the title is empty, no box is
    // expected and none is answered.
    QString box_title, box_text;
    QString status; // empty: unchanged
    // The start of the selected combo text. The photo count after "(" is left out because it is
    // not fixed.
    QString selected_text_prefix;
    // The selected item's data, which is the project slug.
    QString selected_data;
};

} // namespace

// Lets CreateCase and Fault be QTest columns and be read back with QFETCH.
Q_DECLARE_METATYPE(CreateCase)
Q_DECLARE_METATYPE(kestrova::devservice::Fault)

// Takes the place of the desktop's web browser.
class UrlCatcher : public QObject
{
    Q_OBJECT

public slots:
    // QDesktopServices calls this slot by name for each http URL. It keeps only the last URL
    // opened.
    void open(const QUrl& url) { opened = url; }

public:
    QUrl opened;
};

// Dashboard statistics, the project list, project creation, the FTP connection test, the Google
// Drive page, and an upload with the service unreachable. Each test function builds its own
// AppUnderTest.
class TestActions : public QObject
{
    Q_OBJECT

    std::unique_ptr<FtpServer> _ftp;

private slots:
    // One FTP server for the whole class. The extra account "ftpless" signs in to the service with
    // "pw" and is used by the row where the FTP login is refused.
    void initTestCase()
    {
        // The upload page always names localhost:2121 for the connection test.
        _ftp = std::make_unique<FtpServer>(QStringList{QStringLiteral("--port"), QStringLiteral("2121"),
                                                       QStringLiteral("--user"), QStringLiteral("demo"),
                                                       QStringLiteral("--password"), QStringLiteral("demo")});
        service().add_user("ftpless", "pw", 1);
    }

    // Stops the FTP server once every function has run.
    void cleanupTestCase() { _ftp.reset(); }

    void init()
    {
        LanguageManager::set_language(QStringLiteral("en"));
        service().clear_faults();
    }

    // Each row puts one fault on one path and names what the system page and dashboard then show.
    // In the projects column, "*" means the count shown right after sign-in. In the expiry column,
    // "date" means any valid ISO date; otherwise the exact text is compared, "—" included.
    void statistics_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<devservice::Fault>("fault");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("projects"); // "*" = the demo account's count
        QTest::addColumn<QString>("face_scans_used");
        QTest::addColumn<QString>("expiry");

        const QString ok = QStringLiteral("Connected");
        QTest::newRow("all answer") << QByteArray() << devservice::Fault{} << ok << QStringLiteral("demo")
                                    << QStringLiteral("*") << QStringLiteral("128") << QStringLiteral("date");
        QTest::newRow("stats 500") << QByteArray("/api/stats") << answer(500, R"({"error":"x"})") << ok
                                   << QStringLiteral("demo") << QStringLiteral("0") << QStringLiteral("128")
                                   << QStringLiteral("date");
        QTest::newRow("me 403: only the level")
            << QByteArray("/api/me") << answer(403, R"({"error":"no"})") << ok << QStringLiteral("—")
            << QStringLiteral("*") << QStringLiteral("0") << QStringLiteral("date");
        QTest::newRow("subscription 404")
            << QByteArray("/api/subscriptions/me") << answer(404, "{}") << ok << QStringLiteral("demo")
            << QStringLiteral("*") << QStringLiteral("128") << QStringLiteral("—");
    }

    // Runs one stats refresh with the row's fault in place. A single endpoint failing leaves the
    // other labels filled and prints nothing on stdout.
    void statistics()
    {
        QFETCH(QByteArray, path);
        QFETCH(devservice::Fault, fault);
        QFETCH(QString, server);
        QFETCH(QString, account);
        QFETCH(QString, projects);
        QFETCH(QString, face_scans_used);
        QFETCH(QString, expiry);

        AppUnderTest app;
        QVERIFY(app.start());
        // Read before the refresh, so the "*" rows compare against the count from sign-in.
        const QString project_count = app->main_window()->system_page()->lbl_project_count_val->text();
        if (!path.isEmpty())
            service().add_fault(path.toStdString(), fault);
        // Clears the request log so that only the refresh's own calls are counted below.
        service().clear_requests();
        const QByteArray out = captured_stdout([&] {
            app->refresh_dashboard_stats();
            QVERIFY(app.settle());
        });

        SystemPage* system = app->main_window()->system_page();
        QCOMPARE(system->lbl_server_status_val->text(), server);
        QCOMPARE(system->lbl_account_name_val->text(), account);
        QCOMPARE(system->lbl_project_count_val->text(), projects == QLatin1String("*") ? project_count : projects);
        QCOMPARE(app->main_window()->dashboard_page()->card_ai->val_lbl->text(), face_scans_used);
        if (expiry == QLatin1String("date"))
            QVERIFY(QDate::fromString(system->lbl_expire_at_val->text(), Qt::ISODate).isValid());
        else
            QCOMPARE(system->lbl_expire_at_val->text(), expiry);
        // A partial failure is not an error worth printing; only the offline cases below write to
        // stdout.
        QVERIFY(out.isEmpty());
        // One session: the web sign-in is not needed with an app session, and
        // the three calls share one connection.
        const auto requests = service().requests();
        // Exactly three requests. The first and third share a client port, so they travelled over
        // one connection. The second carries the app session id in its header.
        QCOMPARE(int(requests.size()), 3);
        QCOMPARE(requests[0].remote_port, requests[2].remote_port);
        QCOMPARE(requests[1].header("x-app-session-id"), app->app_session_id()->toStdString());
    }

    // Two ways the whole refresh fails: no connection at all, or a stats answer that is not JSON.
    // Both are expected to look the same to the user.
    void statisticsOffline_data()
    {
        QTest::addColumn<bool>("unreachable");
        QTest::newRow("no connection") << true;
        QTest::newRow("stats body not JSON") << false;
    }

    // Unlike a single refused endpoint, a failure of the whole refresh prints a line and marks the
    // service-only values Unknown. The dashboard cards keep the values they had.
    void statisticsOffline()
    {
        QFETCH(bool, unreachable);
        AppUnderTest app;
        QVERIFY(app.start());
        DashboardPage* dashboard = app->main_window()->dashboard_page();
        const QString scans_before = dashboard->card_ai->val_lbl->text();
        const QString plan_before = dashboard->card_plan->val_lbl->text();
        if (unreachable)
            app->set_server_url(unreachable_url());
        else
            service().add_fault("/api/stats", html_page());

        const QByteArray out = captured_stdout([&] {
            app->refresh_dashboard_stats();
            QVERIFY(app.settle());
        });
        // A prefix, a non-empty reason, then a newline. The length check fails if the reason part
        // is empty.
        QVERIFY2(out.startsWith("Error refreshing dashboard stats: "), out.constData());
        QVERIFY(out.endsWith('\n'));
        QVERIFY(out.size() > int(strlen("Error refreshing dashboard stats: \n")));
        SystemPage* system = app->main_window()->system_page();
        QCOMPARE(system->lbl_server_status_val->text(), QStringLiteral("Not reachable"));
        // The account name is still shown after the failure, and it matches the one signed in
        // with.
        QCOMPARE(system->lbl_account_name_val->text(), QStringLiteral("demo"));
        // What only the service knows is unknown now, not zero or unlimited.
        QCOMPARE(system->lbl_project_count_val->text(), QStringLiteral("Unknown"));
        QCOMPARE(system->lbl_storage_val->text(), QStringLiteral("Unknown"));
        // Both cards are compared with the texts read before the refresh, so a failed refresh must
        // not blank or zero them.
        QCOMPARE(dashboard->card_ai->val_lbl->text(), scans_before);
        QCOMPARE(dashboard->card_plan->val_lbl->text(), plan_before);
    }

    // A refetched list keeps the chosen project by its slug. When the slug disappears, the
    // placeholder is chosen. When the language changes, the texts follow it.
    void projectListKeepsTheSelection()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        QComboBox* combo = app->main_window()->cmb_project_slug;
        // Chosen by use_new_project(); the next fetch must find it in the new list and keep it
        // selected.
        const QString slug = app.use_new_project();
        app->fetch_projects_from_web();
        QVERIFY(app.settle());
        QCOMPARE(combo->currentData().toString(), slug);
        QCOMPARE(app.status_text(), QStringLiteral("Projects loaded ✓"));
        QCOMPARE(app.status_color(), GREEN);

        // A list without it falls back to the placeholder; summaries lacking
        // members get their stand-ins.
        service().add_fault("/api/projects",
                            answer(200, R"([{"slug":"nameless"},{"name":"Seven","slug":"s7","photo_count":7}])"));
        // The answered list lacks the chosen slug, so index 0, the placeholder, is selected.
        // "nameless" has no name or photo_count and is shown as "Unknown  (0 Completed)".
        app->fetch_projects_from_web();
        QVERIFY(app.settle());
        QCOMPARE(combo_texts(combo),
                 (QStringList{QStringLiteral("— Select Project —"), QStringLiteral("Unknown  (0 Completed)"),
                              QStringLiteral("Seven  (7 Completed)")}));
        QCOMPARE(combo->itemData(1).toString(), QStringLiteral("nameless"));
        QCOMPARE(combo->currentIndex(), 0);

        // Chooses s7, then switches to Thai. The next list has s7 alone with a new count, and s7
        // must stay selected at its new index 1 with Thai texts.
        combo->setCurrentIndex(2);
        LanguageManager::set_language(QStringLiteral("th"));
        service().add_fault("/api/projects", answer(200, R"([{"name":"Seven","slug":"s7","photo_count":8}])"));
        app->fetch_projects_from_web();
        QVERIFY(app.settle());
        QCOMPARE(combo_texts(combo),
                 (QStringList{QStringLiteral("— เลือกโปรเจกต์ —"), QStringLiteral("Seven  (8 เสร็จสิ้น)")}));
        QCOMPARE(combo->currentIndex(), 1);
    }

    // Each row makes the list fetch fail one way. A 401 gets its own status with the code but no
    // log event. The others share the plain wordings and log the failure. Only the list of numbers
    // changes the combo, leaving one item.
    void projectListFailures_data()
    {
        QTest::addColumn<devservice::Fault>("fault");
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("logged");     // the failure's own words are in the activity log
        QTest::addColumn<int>("items_after"); // -1: unchanged
        const QString unreadable =
            QStringLiteral("The Kestrova service sent an answer the program cannot read — try again in a moment");
        QTest::newRow("401") << answer(401, R"({"error":"Unauthorized"})") << false
                             << QStringLiteral("Could not load your projects (the service answered 401)") << false
                             << -1;
        QTest::newRow("no connection") << devservice::Fault{} << true
                                       << QStringLiteral(
                                              "Cannot reach the Kestrova service — check the internet connection")
                                       << true << -1;
        QTest::newRow("HTML page") << html_page() << false << unreadable << true << -1;
        QTest::newRow("an object, not a list")
            << answer(200, R"({"projects":[]})") << false << unreadable << true << -1;
        QTest::newRow("a list of numbers") << answer(200, "[1,2]") << false << unreadable << true << 1;
    }

    // Compares the status line and its red colour, the log, and whether the combo kept the items
    // it had before the failed fetch.
    void projectListFailures()
    {
        QFETCH(devservice::Fault, fault);
        QFETCH(bool, unreachable);
        QFETCH(QString, status);
        QFETCH(bool, logged);
        QFETCH(int, items_after);

        AppUnderTest app;
        QVERIFY(app.start());
        QComboBox* combo = app->main_window()->cmb_project_slug;
        // The items before the fetch, for the rows where the list must be left alone.
        const QStringList before = combo_texts(combo);
        if (unreachable)
            app->set_server_url(unreachable_url());
        else
            service().add_fault("/api/projects", fault);
        app->fetch_projects_from_web();
        QVERIFY(app.settle());

        // Plain words on the page; what went wrong in detail is kept in the activity log.
        QCOMPARE(app.status_text(), status);
        QCOMPARE(app.status_color(), RED);
        // Exactly one project_list_failed event when logged, and the newest log line carries a
        // non-empty error.
        QCOMPARE(app.count_events(QStringLiteral("project_list_failed")), logged ? 1 : 0);
        if (logged)
            QVERIFY(!app.log_events().last()["error"].get<std::string>().empty());
        if (items_after < 0)
            QCOMPARE(combo_texts(combo), before);
        else
            QCOMPARE(combo->count(), items_after);
    }

    // The rows drive NewProjectDialog. The body lambda builds the expected POST, where is_public
    // is always 1 and the LINE choice follows the tick box. Inputs with spaces show the trimming:
    // "  Garden Party  " is sent as "Garden Party".
    void createProject_data()
    {
        QTest::addColumn<CreateCase>("test");
        const auto body = [](const char* name, const char* description, bool line) {
            return Config{
                {"name", name}, {"description", description}, {"is_public", 1}, {"line_require_project_scan", line}};
        };
        const QString created_title = QStringLiteral("Created ✓");

        // Cancel: no POST, no message box, and the status line stays as it was.
        CreateCase cancelled;
        cancelled.name = QStringLiteral("<cancel>");
        QTest::newRow("cancelled") << cancelled;

        // Create cannot be pressed: the dialog is left as the user could only leave it.
        CreateCase blank;
        // Spaces only, so Create is expected to be disabled and nothing is posted.
        blank.name = QStringLiteral("   ");
        QTest::newRow("blank name") << blank;

        CreateCase no_description;
        no_description.name = QStringLiteral("  Garden Party  ");
        no_description.posted = true;
        no_description.body = body("Garden Party", "", false);
        no_description.box_title = created_title;
        no_description.box_text = QStringLiteral("Project \"Garden Party\" created successfully on web!");
        no_description.status = QStringLiteral("Project Created ✓");
        no_description.selected_text_prefix = QStringLiteral("Garden Party  (");
        QTest::newRow("no description, LINE not ticked") << no_description;

        CreateCase line_yes;
        line_yes.name = QStringLiteral("Market");
        line_yes.description = QStringLiteral("  Stalls at dawn ");
        line_yes.line = true;
        line_yes.posted = true;
        line_yes.body = body("Market", "Stalls at dawn", true);
        line_yes.box_title = created_title;
        line_yes.box_text = QStringLiteral("Project \"Market\" created successfully on web!");
        line_yes.status = QStringLiteral("Project Created ✓");
        line_yes.selected_text_prefix = QStringLiteral("Market  (");
        QTest::newRow("LINE ticked") << line_yes;

        // The service answers with an id and its own name but no slug. The box names the answered
        // "Given", not the typed "Asked". The list fetched next has p-77, and p-77 is expected to
        // be selected.
        CreateCase by_id;
        by_id.name = QStringLiteral("Asked");
        by_id.post_fault = answer(201, R"({"id":"p-77","name":"Given"})");
        by_id.list_fault = answer(200, R"([{"name":"Given","slug":"p-77","photo_count":0}])");
        by_id.posted = true;
        by_id.body = body("Asked", "", false);
        by_id.box_title = created_title;
        by_id.box_text = QStringLiteral("Project \"Given\" created successfully on web!");
        by_id.status = QStringLiteral("Project Created ✓");
        by_id.selected_data = QStringLiteral("p-77");
        QTest::newRow("201 with an id and no slug") << by_id;

        // A 400 with an empty body. The box says that no reason was given, and the status reads
        // Create failed.
        CreateCase empty_refusal;
        empty_refusal.name = QStringLiteral("Dup");
        empty_refusal.post_fault = answer(400, "");
        empty_refusal.posted = true;
        empty_refusal.body = body("Dup", "", false);
        empty_refusal.box_title = QStringLiteral("Create failed");
        empty_refusal.box_text = QStringLiteral("The service answered: it gave no reason");
        empty_refusal.status = QStringLiteral("Create failed");
        QTest::newRow("refused with an empty body") << empty_refusal;

        // Copies the refusal row and changes only the answer: a 409 with an error field shows that
        // field's words after "The service answered: ".
        CreateCase refusal = empty_refusal;
        refusal.post_fault = answer(409, R"({"error":"Name already taken"})");
        refusal.box_text = QStringLiteral("The service answered: Name already taken");
        QTest::newRow("refused with an error") << refusal;

        // A 502 HTML page gets the connection-failure title and the unreadable-answer text, while
        // the status stays Create failed as in the copied row.
        CreateCase html = empty_refusal;
        html.post_fault = answer(502, "<html><body>Bad gateway</body></html>");
        html.box_title = QStringLiteral("Connection Failed ✗");
        html.box_text = QStringLiteral("The Kestrova service sent an answer the program cannot read — try again in a "
                                       "moment");
        QTest::newRow("refused with an HTML page") << html;

        CreateCase unreachable;
        unreachable.name = QStringLiteral("Offline");
        unreachable.unreachable = true;
        unreachable.box_title = QStringLiteral("Connection Failed ✗");
        unreachable.box_text = QStringLiteral("Cannot reach the Kestrova service — check the internet connection");
        unreachable.status = QStringLiteral("Create failed");
        QTest::newRow("no connection") << unreachable;
    }

    // Opens the creation dialog, answers it through ModalScript, then checks the POST, the message
    // box, the status line and the selected project.
    void createProject()
    {
        QFETCH(CreateCase, test);
        AppUnderTest app;
        QVERIFY(app.start());
        const QString status_before = app.status_text();
        // Both faults go on /api/projects: post_fault answers the creation, and list_fault answers
        // the list fetched after it.
        if (test.post_fault)
            service().add_fault("/api/projects", *test.post_fault);
        if (test.list_fault)
            service().add_fault("/api/projects", *test.list_fault);
        if (test.unreachable)
            app->set_server_url(unreachable_url());
        // Only requests made from here on count, so sign-in and earlier fetches do not add to the
        // POST count.
        service().clear_requests();

        // One dialog for the whole project, filled in as a user does.
        ModalScript script;
        bool create_enabled = false;
        // The LINE box must start unticked. The Create button's state is read just before the
        // click, so the blank-name row can show that it was disabled.
        script.then([&test, &create_enabled](QWidget* widget) {
            auto* dialog = qobject_cast<NewProjectDialog*>(widget);
            QVERIFY(dialog);
            QVERIFY(!dialog->chk_line_scan->isChecked());
            if (test.name == QLatin1String("<cancel>")) {
                dialog->btn_cancel->click();
                return;
            }
            QTest::keyClicks(dialog->txt_name, test.name);
            QTest::keyClicks(dialog->txt_description, test.description);
            if (test.line)
                dialog->chk_line_scan->click();
            create_enabled = dialog->btn_create->isEnabled();
            dialog->btn_create->click();
        });
        // A second step, pressing OK on the result box, is queued only when the row expects a box.
        // An unplanned box would land in unexpected.
        if (!test.box_title.isEmpty())
            script.then(ModalScript::ok());
        app->create_project_dialog();
        QVERIFY(app.settle());

        // Every step was used and no extra dialog opened. The first dialog seen must be the
        // creation dialog by its title.
        QVERIFY(script.done());
        QVERIFY(script.unexpected.isEmpty());
        QCOMPARE(script.seen[0].kind, QStringLiteral("dialog"));
        QCOMPARE(script.seen[0].title, QStringLiteral("Create New Project"));
        QCOMPARE(create_enabled, !test.name.trimmed().isEmpty() && test.name != QLatin1String("<cancel>"));

        // One POST exactly when posted; the body of each POST to /api/projects is then compared
        // whole.
        QCOMPARE(count_requests("/api/projects", "POST"), test.posted ? 1 : 0);
        if (test.posted) {
            for (const auto& request : service().requests()) {
                if (request.path == "/api/projects" && request.method == "POST")
                    QCOMPARE(Config::parse(request.body), test.body);
            }
        }
        if (!test.box_title.isEmpty()) {
            // The result box is the last dialog seen, after the creation dialog.
            const SeenDialog& box = script.seen.last();
            QCOMPARE(box.title, test.box_title);
            QCOMPARE(box.text, test.box_text);
        }
        // An empty expected status means the line must read as before the dialog opened.
        QCOMPARE(app.status_text(), test.status.isEmpty() ? status_before : test.status);
        QComboBox* combo = app->main_window()->cmb_project_slug;
        if (!test.selected_text_prefix.isEmpty())
            QVERIFY2(combo->currentText().startsWith(test.selected_text_prefix), qPrintable(combo->currentText()));
        if (!test.selected_data.isEmpty())
            QCOMPARE(combo->currentData().toString(), test.selected_data);
    }

    // The rows vary the account, whether a project is chosen, the project detail answer (0 keeps
    // the service's own), and reachability. Titles lists the boxes in the order they must appear:
    // an unreachable service gives a warning and then the success box.
    void connectionTest_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("choose_project");
        QTest::addColumn<int>("detail_status"); // 0: as the service answers
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("ftp_contacted");
        QTest::addColumn<QString>("event"); // "" none

        const QString ok_title = QStringLiteral("Connection Success ✓");
        const QString fail_title = QStringLiteral("Connection Failed ✗");
        QTest::newRow("success") << QStringLiteral("demo") << true << 0 << false << QStringList{ok_title}
                                 << QStringLiteral("Ready to upload ✓") << true << QStringLiteral("ftp_test_success");
        QTest::newRow("FTP refuses the login")
            << QStringLiteral("ftpless") << true << 0 << false << QStringList{fail_title}
            << QStringLiteral("Connection failed ✗") << true << QStringLiteral("ftp_test_failed");
        // The placeholder gives its own text as the slug, which the service
        // does not know; only an empty list leaves no slug at all.
        QTest::newRow("placeholder chosen")
            << QStringLiteral("demo") << false << 0 << false << QStringList{QStringLiteral("Project Not Found")}
            << QStringLiteral("Project not found ✗") << false << QString();
        QTest::newRow("empty project list")
            << QStringLiteral("demo") << false << 0 << false << QStringList{QStringLiteral("No project selected")}
            << QStringLiteral("No project selected ✗") << false << QString();
        QTest::newRow("project unknown to the service")
            << QStringLiteral("demo") << true << 404 << false << QStringList{QStringLiteral("Project Not Found")}
            << QStringLiteral("Project not found ✗") << false << QString();
        QTest::newRow("project detail 500: the test goes on")
            << QStringLiteral("demo") << true << 500 << false << QStringList{ok_title}
            << QStringLiteral("Ready to upload ✓") << true << QStringLiteral("ftp_test_success");
        QTest::newRow("service out of reach: the test goes on")
            << QStringLiteral("demo") << true << 0 << true
            << QStringList{QStringLiteral("Unable to verify project"), ok_title} << QStringLiteral("Ready to upload ✓")
            << true << QStringLiteral("ftp_test_success");
    }

    // Runs the connection test against the FTP server on localhost:2121 and checks the boxes, the
    // status line, whether FTP saw any command, and the log event.
    void connectionTest()
    {
        QFETCH(QString, user);
        QFETCH(bool, choose_project);
        QFETCH(int, detail_status);
        QFETCH(bool, unreachable);
        QFETCH(QStringList, titles);
        QFETCH(QString, status);
        QFETCH(bool, ftp_contacted);
        QFETCH(QString, event);
        // Skipped when the FTP server could not start, as on a machine where that port is taken.
        if (!_ftp->started())
            QSKIP("an FTP server cannot listen on localhost:2121 here");

        AppUnderTest app;
        // "demo" signs in with "demo"; "ftpless" with "pw", as added in initTestCase.
        QVERIFY(app.start(user, user == QLatin1String("demo") ? QStringLiteral("demo") : QStringLiteral("pw")));
        if (choose_project) {
            const QString slug = app.use_new_project();
            if (detail_status)
                service().add_fault("/api/projects/" + slug.toStdString(), answer(detail_status, "{}"));
        }
        if (unreachable)
            app->set_server_url(unreachable_url());
        // Clearing the combo removes even the placeholder, so no slug is left at all, unlike the
        // "placeholder chosen" row.
        if (QTest::currentDataTag() == QByteArray("empty project list"))
            app->main_window()->cmb_project_slug->clear();
        _ftp->mark();

        ModalScript script;
        // One OK per expected box, so any extra box is recorded in unexpected.
        for (int i = 0; i < titles.size(); ++i)
            script.then(ModalScript::ok());
        app->test_connection();
        QVERIFY(app.settle());

        QVERIFY(script.unexpected.isEmpty());
        QStringList seen_titles;
        for (const SeenDialog& box : script.seen)
            seen_titles << box.title;
        QCOMPARE(seen_titles, titles);
        QCOMPARE(app.status_text(), status);
        // Compares whether the FTP server recorded any command with whether the row expects it to
        // be contacted.
        QCOMPARE(!_ftp->commands().isEmpty(), ftp_contacted);
        // Each row expects at least one box, so the last one seen exists. Its text and icon decide
        // success or failure.
        const SeenDialog& last = script.seen.last();
        // On success the box is Information, the status is green, and the newest log event names
        // the host and port tried.
        if (event == QLatin1String("ftp_test_success")) {
            QCOMPARE(last.text, QStringLiteral("Connected to server successfully!"));
            QCOMPARE(last.icon, QMessageBox::Information);
            QCOMPARE(app.status_color(), GREEN);
            const Config logged = app.log_events().last();
            QCOMPARE(logged["event"], "ftp_test_success");
            QCOMPARE(logged["host"], "localhost");
            QCOMPARE(logged["port"], 2121);
        } else {
            QCOMPARE(last.icon, QMessageBox::Critical);
            QCOMPARE(app.status_color(), RED);
        }
        // A refused FTP login shows a fixed sentence. The library's own error text appears only in
        // the ERROR log line.
        if (event == QLatin1String("ftp_test_failed")) {
            // The FTP library's words are in the log, not in front of the photographer.
            QCOMPARE(last.text, QStringLiteral("Could not connect to FTP server"));
            const Config logged = app.log_events().last();
            QCOMPARE(logged["event"], "ftp_test_failed");
            QCOMPARE(logged["level"], "ERROR");
            QVERIFY(!logged["error"].get<std::string>().empty());
        }
        // An unreachable service only warns in the first box; the FTP test still runs and
        // succeeds.
        if (unreachable)
            QCOMPARE(script.seen[0].text,
                     QStringLiteral("Cannot reach the Kestrova service — check the internet connection"));
        // With no slug at all, the box asks for a project instead of reporting it not found.
        if (QTest::currentDataTag() == QByteArray("empty project list"))
            QCOMPARE(last.text, QStringLiteral("Please select a project first"));
        // A 404 on the project detail stops the test before FTP, with a two-line hint.
        if (detail_status == 404)
            QCOMPARE(last.text, QStringLiteral("Project could not be found on server.\nPlease create it on web or "
                                               "refresh list."));
    }

    // The page opens at the service address the program signed in with. While the handler is set,
    // the URL goes to the catcher; once it is removed, the offscreen platform cannot open it and a
    // box is shown.
    void googleDriveSyncPage()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
        ModalScript script;
        app->open_google_drive_sync();
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QCOMPARE(catcher.opened, QUrl(service_url() + QStringLiteral("/google-drive-sync")));
        QVERIFY(script.unexpected.isEmpty());

        // The offscreen platform can open nothing: the user is told.
        script.then(ModalScript::ok());
        app->open_google_drive_sync();
        // One box, with the title "Google Drive" and a short sentence, answered by the single OK
        // step.
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen[0].title, QStringLiteral("Google Drive"));
        QCOMPARE(script.seen[0].text, QStringLiteral("Could not open the Google Drive Sync page"));
    }

    // One photo is processed with the service unreachable. It must count as failed without any
    // dialog, and the later heartbeat and sign-out must not raise one either.
    void uploadNowWithTheServiceOutOfReach()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        app.use_new_project();
        app.write_photo(QStringLiteral("a.jpg"));
        app.set_folder(app.folder());
        app->set_server_url(unreachable_url());

        ModalScript script; // the duplicate check says nothing
        app->process_once();
        QVERIFY(app.wait_idle());
        QVERIFY(script.unexpected.isEmpty());
        // The failed counter is read from the label's "value" property, not from its visible text.
        QCOMPARE(app->main_window()->upload_page()->lbl_failed->property("value").toString(), QStringLiteral("1"));
        QCOMPARE(app.status_text(), QStringLiteral("Finished — 1 failed"));

        // Heartbeat and app sign-out fail quietly; the session id goes anyway.
        app->send_heartbeat();
        app->send_app_logout();
        // Even though the sign-out request could not be delivered, the session id is cleared.
        QVERIFY(!app->app_session_id());
    }
};

// Called from main. It runs this class with the command-line arguments, so single functions can be
// named when KESTROVA_TEST_CLASS selects TestActions.
int run_action_tests(int argc, char** argv)
{
    TestActions tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_actions.moc"
