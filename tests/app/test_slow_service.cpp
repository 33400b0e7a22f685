// A service that answers slowly: the window goes on working while an exchange
// is out, the control that would send it again waits disabled, the reply is
// applied when it comes, and a reply that comes after a sign-out is dropped.

#include "app_fixture.h"
#include "text/i18n.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/new_project_dialog.h"
#include "ui/system_page.h"
#include "ui/upload_page.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

#include <functional>
#include <vector>

using namespace kestrova;
using namespace kestrova::test;

namespace {

constexpr int SLOW_MS = 1500;

devservice::Fault slow(int status = 0, const std::string& body = std::string())
{
    devservice::Fault fault;
    fault.delay_ms = SLOW_MS;
    fault.status = status;
    fault.body = body;
    return fault;
}

struct SlowCase
{
    std::vector<std::pair<std::string, devservice::Fault>> faults; // in the order the requests come
    std::function<void(AppUnderTest&, ModalScript&)> act;
    std::function<QPushButton*(MainWindow*)> control;
    QString status_while_out; // empty: the status line is not the one to say it
    std::function<bool(AppUnderTest&)> applied;
    QString status_after; // empty: not checked
};

// Answers the next sign-in window with demo/demo, the sign-in held slowly by the
// stand-in, and acts on the window while the answer is out.
SignInAnswer sign_in_slowly(AppController& c, const std::function<void(LoginWindow*)>& while_out)
{
    service().add_fault("/api/app-login", slow());
    return SignInAnswer([&c, while_out](LoginWindow* window) {
        window->auth_callback = signing_in_at(c, service_url());
        window->txt_username->setText(QStringLiteral("demo"));
        window->txt_password->setText(QStringLiteral("demo"));
        window->btn_login->click();
        while_out(window);
    });
}

} // namespace

Q_DECLARE_METATYPE(SlowCase)

class TestSlowService : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        LanguageManager::set_language(QStringLiteral("en"));
        service().clear_faults();
    }

    void theWindowWorksWhileTheServiceIsSlow_data()
    {
        QTest::addColumn<SlowCase>("test");

        SlowCase statistics;
        // A count the demo account, which every test of this program adds
        // projects to, never reaches by itself.
        statistics.faults = {{"/api/stats", slow(200, R"({"projectCount":77777,"totalBytes":0})")}};
        statistics.act = [](AppUnderTest& app, ModalScript&) { app->refresh_dashboard_stats(); };
        statistics.control = [](MainWindow* w) { return w->system_page()->btn_system_refresh; };
        statistics.applied = [](AppUnderTest& app) {
            return app->main_window()->system_page()->lbl_project_count_val->text() == QLatin1String("77777");
        };
        QTest::newRow("statistics") << statistics;

        SlowCase list;
        list.faults = {{"/api/projects", slow(200, R"([{"name":"Late","slug":"late","photo_count":1}])")}};
        list.act = [](AppUnderTest& app, ModalScript&) { app->fetch_projects_from_web(); };
        list.control = [](MainWindow* w) { return w->upload_page()->btn_refresh; };
        list.status_while_out = QStringLiteral("Loading projects...");
        list.applied = [](AppUnderTest& app) {
            return app->main_window()->cmb_project_slug->findText(QStringLiteral("Late  (1 Completed)")) > 0;
        };
        list.status_after = QStringLiteral("Projects loaded ✓");
        QTest::newRow("project list") << list;

        SlowCase create;
        create.faults = {{"/api/projects", slow(201, R"({"slug":"late","name":"Late"})")},
                         {"/api/projects", slow(200, R"([{"name":"Late","slug":"late","photo_count":0}])")}};
        create.act = [](AppUnderTest& app, ModalScript& script) {
            script
                .then([](QWidget* widget) {
                    auto* dialog = qobject_cast<NewProjectDialog*>(widget);
                    dialog->txt_name->setText(QStringLiteral("Late"));
                    dialog->btn_create->click();
                })
                .then(ModalScript::ok());
            app->create_project_dialog();
        };
        create.control = [](MainWindow* w) { return w->upload_page()->btn_new_project; };
        create.status_while_out = QStringLiteral("Creating the project...");
        create.applied = [](AppUnderTest& app) {
            return app->main_window()->cmb_project_slug->currentData().toString() == QLatin1String("late");
        };
        create.status_after = QStringLiteral("Project Created ✓");
        QTest::newRow("project creation") << create;
    }

    void theWindowWorksWhileTheServiceIsSlow()
    {
        QFETCH(SlowCase, test);
        AppUnderTest app;
        QVERIFY(app.start());
        QPushButton* control = test.control(app->main_window());
        QVERIFY(control->isEnabled());
        for (const auto& [path, fault] : test.faults)
            service().add_fault(path, fault);

        ModalScript script;
        test.act(app, script);

        // Back from the call with the reply still out: the event loop turns,
        // pages switch, and the control says it is busy.
        QVERIFY(!test.applied(app));
        QVERIFY(!control->isEnabled());
        QVERIFY(!control->toolTip().isEmpty());
        if (!test.status_while_out.isEmpty())
            QCOMPARE(app.status_text(), test.status_while_out);
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(10);
        app->main_window()->_switch_page(2, 2);
        QVERIFY(QTest::qWaitFor([&] { return ticks >= 5; }, 10000));
        QVERIFY(!test.applied(app));
        QCOMPARE(app->main_window()->stack->currentIndex(), 2);

        QVERIFY(app.settle());
        QVERIFY(test.applied(app));
        QVERIFY(control->isEnabled());
        QVERIFY(control->toolTip().isEmpty());
        if (!test.status_after.isEmpty())
            QCOMPARE(app.status_text(), test.status_after);
        QVERIFY(script.done());
        QVERIFY(script.unexpected.isEmpty());
    }

    void repliesThatComeAfterASignOutAreDropped()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        AppController& c = app.c();
        const QString project_count = c.main_window()->system_page()->lbl_project_count_val->text();
        QComboBox* combo = c.main_window()->cmb_project_slug;
        const int items = combo->count();
        service().add_fault("/api/stats", slow(200, R"({"projectCount":77,"totalBytes":0})"));
        service().add_fault("/api/projects", slow(200, R"([{"name":"Stale","slug":"stale","photo_count":1}])"));
        service().clear_requests();
        c.refresh_dashboard_stats();
        c.fetch_projects_from_web();

        QString count_at_sign_in;
        int items_at_sign_in = 0;
        bool refresh_enabled_at_sign_in = false;
        const SignInAnswer answer(
            [&](LoginWindow* window) {
                // The app sign-out goes out after both slow exchanges: once it is
                // seen, their replies have reached the GUI thread.
                QVERIFY(QTest::qWaitFor([] { return count_requests("/api/app-logout") == 1; }, 10000));
                QTest::qWait(100);
                count_at_sign_in = c.main_window()->system_page()->lbl_project_count_val->text();
                items_at_sign_in = combo->count();
                refresh_enabled_at_sign_in = c.main_window()->upload_page()->btn_refresh->isEnabled();
                window->auth_callback = signing_in_at(c, service_url());
                window->txt_username->setText(QStringLiteral("demo"));
                window->txt_password->setText(QStringLiteral("demo"));
                window->btn_login->click();
            },
            20000);
        c.logout();
        QVERIFY(app.settle());

        QCOMPARE(count_at_sign_in, project_count);
        QCOMPARE(items_at_sign_in, items);
        QVERIFY(refresh_enabled_at_sign_in);
        QCOMPARE(combo->findData(QStringLiteral("stale")), -1);
        QCOMPARE(c.main_window()->system_page()->lbl_project_count_val->text(), project_count);
        QCOMPARE(app.status_text(), QStringLiteral("Projects loaded ✓"));
        // Signed in again with a session of its own.
        QCOMPARE(count_requests("/api/app-login"), 1);
        QVERIFY(service().app_session_valid(c.app_session_id()->toStdString()));
    }

    // The upload under way at a sign-out fails once the user has signed in
    // again: its report belongs to the session that ended, and neither counts
    // a photo of the new one nor says that the new one has stopped.
    void workerReportsThatComeAfterASignOutAreDropped()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        AppController& c = app.c();
        const QString slug = app.use_new_project();
        app.write_photo(QStringLiteral("a.jpg"));
        app.set_folder(app.folder());
        const std::string upload = "/api/projects/" + slug.toStdString() + "/upload";
        devservice::Fault refused_late = slow(400);
        refused_late.delay_ms = 4 * SLOW_MS;
        service().add_fault(upload, refused_late);
        service().clear_requests();
        c.process_once();
        QTRY_COMPARE_WITH_TIMEOUT(count_requests(upload), 1, 20000);

        ModalScript script;
        script.then(ModalScript::click(_t(QStringLiteral("logout"))));
        const SignInAnswer sign_in_again(c);
        c.logout();
        QCOMPARE(script.seen.size(), 1);
        QVERIFY(app.settle());
        // The stopped worker ends once the service has refused its photo.
        QVERIFY(app.wait_idle());
        QVERIFY(app.settle());

        QCOMPARE(c.unsent_photo_count(), 0);
        QCOMPARE(c.job_state().failed, 0);
        QCOMPARE(app.status_text(), QStringLiteral("Projects loaded ✓"));
        QCOMPARE(count_requests("/api/app-login"), 1);
    }

    // The window is made, hidden, in the wait: the signed-in program then has
    // the user's name and the language chosen meanwhile, as if made after it.
    void theMainWindowIsBuiltWhileTheSignInIsOut()
    {
        AppUnderTest app;
        AppController& c = app.c();
        bool built_while_out = false;
        bool hidden_while_out = false;
        const SignInAnswer answer = sign_in_slowly(c, [&](LoginWindow* window) {
            built_while_out = QTest::qWaitFor([&c] { return c.main_window() != nullptr; }, SLOW_MS / 2);
            hidden_while_out = built_while_out && !c.main_window()->isVisible();
            window->btn_th->click();
        });
        QVERIFY(c.start_up());

        QVERIFY(built_while_out);
        QVERIFY(hidden_while_out);
        QVERIFY(c.main_window()->isVisible());
        QCOMPARE(c.main_window()->lbl_user_top->text(), QStringLiteral("demo"));
        QCOMPARE(c.main_window()->btn_logout->text(), QStringLiteral("ออกจากระบบ"));
        QCOMPARE(c.main_window()->upload_page()->lbl_logs_hdr->text(), _t(QStringLiteral("logs_title")));
        QVERIFY(app.settle());
    }

    void aStartUpThatDoesNotSignInKeepsNoWindow()
    {
        AppUnderTest app;
        AppController& c = app.c();
        bool built_while_out = false;
        const SignInAnswer answer = sign_in_slowly(c, [&](LoginWindow* window) {
            built_while_out = QTest::qWaitFor([&c] { return c.main_window() != nullptr; }, SLOW_MS / 2);
            window->done(QDialog::Rejected);
        });
        QVERIFY(!c.start_up());
        QVERIFY(built_while_out);
        QVERIFY(!c.main_window());
        QVERIFY(app.settle()); // the late answer finds no window to go to
        QVERIFY(!c.main_window());
    }

    void quitDoesNotWaitForAnExchangeThatIsOut()
    {
        AppUnderTest app;
        devservice::Fault hang;
        hang.hang = true;
        service().add_fault("/api/stats", devservice::Fault{}); // start-up's refresh is answered
        service().add_fault("/api/stats", hang);                // the one quit meets is not
        service().clear_requests();
        QProcess child;
        app.start_child(child, {QStringLiteral("quit-while-an-exchange-is-out"), service_url()});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(count_requests("/api/app-logout"), 1);
    }

    void aSlowTimerRefreshIsNotSentTwice()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        service().add_fault("/api/stats", slow());
        service().clear_requests();
        app->refresh_dashboard_stats();
        app->refresh_dashboard_stats(); // the timer's tick while the first is out
        QVERIFY(app.settle());
        QCOMPARE(count_requests("/api/stats"), 1);
        app->refresh_dashboard_stats();
        QVERIFY(app.settle());
        QCOMPARE(count_requests("/api/stats"), 2);
    }
};

int run_slow_service_tests(int argc, char** argv)
{
    TestSlowService tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_slow_service.moc"
