// Start-up, sign-out and a new sign-in, the end of the process, saving the
// session configuration.

#include "app_fixture.h"
#include "text/i18n.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/system_page.h"
#include "ui/upload_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init() { service().clear_faults(); }

    void startUpBringsUpTheSignedInProgram()
    {
        AppUnderTest app;
        service().clear_requests();
        QVERIFY(app.start());

        AppController& c = app.c();
        QCOMPARE(c.current_username(), QStringLiteral("demo"));
        QCOMPARE(c.service_access().password, QStringLiteral("demo"));
        QCOMPARE(c.server_url(), service_url());
        QCOMPARE(c.access_level(), std::optional<int>(2));
        QVERIFY(c.app_session_id().has_value());
        QVERIFY(c.main_window() && c.main_window()->isVisible());
        QCOMPARE(app.status_text(), QStringLiteral("Projects loaded ✓"));

        // Both timers run; the first heartbeat is a full minute away.
        QVERIFY(c.heartbeat_timer() && c.heartbeat_timer()->isActive());
        QCOMPARE(c.heartbeat_timer()->interval(), 60000);
        QVERIFY(c.stats_timer() && c.stats_timer()->isActive());
        QCOMPARE(c.stats_timer()->interval(), 30000);
        QCOMPARE(count_requests("/api/app-heartbeat"), 0);

        // The sign-in once, then the project list and the three statistics calls.
        QCOMPARE(count_requests("/api/app-login"), 1);
        QCOMPARE(count_requests("/api/projects", "GET"), 1);
        QCOMPARE(count_requests("/api/stats"), 1);
        QCOMPARE(count_requests("/api/me"), 1);
        QCOMPARE(count_requests("/api/subscriptions/me"), 1);

        QComboBox* combo = c.main_window()->cmb_project_slug;
        QCOMPARE(combo->itemText(0), QStringLiteral("— Select Project —"));
        QVERIFY(!combo->itemData(0).isValid());
        QVERIFY(combo->findText(QStringLiteral("Wedding Day 2024  (2 Completed)")) > 0);
        QCOMPARE(combo->currentIndex(), 0);
        QCOMPARE(c.main_window()->system_page()->lbl_server_status_val->text(), QStringLiteral("Connected"));

        const QList<Config> events = app.log_events();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0]["event"], "app_started");
        QCOMPARE(events[0]["user"], "demo");
        QCOMPARE(events[0]["level"], "INFO");
    }

    void languageComesFromTheConfiguration_data()
    {
        QTest::addColumn<QString>("stored");      // "" = no "language" key
        QTest::addColumn<bool>("choose_english"); // on the sign-in window
        QTest::addColumn<QString>("expected");
        QTest::newRow("absent") << QString() << false << QStringLiteral("th");
        QTest::newRow("en") << QStringLiteral("en") << false << QStringLiteral("en");
        QTest::newRow("unknown") << QStringLiteral("fr") << false << QStringLiteral("th");
        // What the user chose on the sign-in window just now wins over what was stored.
        QTest::newRow("absent, English chosen at sign-in") << QString() << true << QStringLiteral("en");
        QTest::newRow("th, English chosen at sign-in") << QStringLiteral("th") << true << QStringLiteral("en");
    }

    void languageComesFromTheConfiguration()
    {
        QFETCH(QString, stored);
        QFETCH(bool, choose_english);
        QFETCH(QString, expected);
        LanguageManager::set_language(QStringLiteral("th"));
        AppUnderTest app(Config{{"language", stored.isEmpty() ? Config() : Config(stored.toStdString())}});
        QVERIFY(app.start(QStringLiteral("demo"), QStringLiteral("demo"), [choose_english](LoginWindow* window) {
            if (choose_english)
                window->btn_en->click();
        }));
        QCOMPARE(LanguageManager::get_language(), expected);
        QCOMPARE(app.c().main_window()->cmb_project_slug->itemText(0), _t(QStringLiteral("select_project")));
        if (choose_english) {
            QCOMPARE(load_config(QStringLiteral("default"))["language"], "en");
            QCOMPARE(load_app_config()["language"], "en");
        }
        LanguageManager::set_language(QStringLiteral("en"));
    }

    // The language chosen in either window is the one the next start opens with.
    void theChosenLanguageIsRemembered()
    {
        AppUnderTest app(Config{{"language", Config()}});
        save_app_config(Config{{"server_url", "https://example.test"}});
        LanguageManager::set_language(QStringLiteral("th"));
        QVERIFY(app.start());
        app.c().main_window()->_switch_lang(QStringLiteral("en"));
        QVERIFY(app.settle());
        QCOMPARE(load_config(QStringLiteral("default"))["language"], "en");
        Config remembered = load_app_config();
        QCOMPARE(remembered["language"], "en");
        QVERIFY(remembered.contains("server_url")); // merged, not replaced

        // After a sign-out the sign-in window opens in English; Thai chosen there
        // reaches the main window and the files.
        const SignInAnswer in_thai([&app](LoginWindow* window) {
            QCOMPARE(window->btn_login->text(), QStringLiteral("Sign In"));
            window->btn_th->click();
            window->auth_callback = signing_in_at(app.c(), service_url());
            window->txt_username->setText(QStringLiteral("demo"));
            window->txt_password->setText(QStringLiteral("demo"));
            window->btn_login->click();
        });
        app->logout();
        QVERIFY(app.settle());
        QCOMPARE(LanguageManager::get_language(), QStringLiteral("th"));
        QCOMPARE(app.c().main_window()->upload_page()->lbl_logs_hdr->text(), QStringLiteral("บันทึกการทำงาน"));
        QCOMPARE(load_config(QStringLiteral("default"))["language"], "th");
        QCOMPARE(load_app_config()["language"], "th");
        LanguageManager::set_language(QStringLiteral("en"));
    }

    // A program that has never stored a session language opens its sign-in
    // window and its main window in the language remembered for the program.
    void theSignInWindowOpensInTheRememberedLanguage()
    {
        AppUnderTest app(Config{{"language", Config()}});
        save_app_config(Config{{"language", "en"}});
        LanguageManager::set_language(QStringLiteral("th"));
        QString sign_in_text;
        QVERIFY(app.start(QStringLiteral("demo"), QStringLiteral("demo"),
                          [&sign_in_text](LoginWindow* window) { sign_in_text = window->btn_login->text(); }));
        QCOMPARE(sign_in_text, QStringLiteral("Sign In"));
        QCOMPARE(LanguageManager::get_language(), QStringLiteral("en"));
        QCOMPARE(app.c().main_window()->upload_page()->lbl_logs_hdr->text(), QStringLiteral("Activity Log"));
    }

    void dismissedSignInEndsWithStatusZeroAndMakesNothing()
    {
        AppUnderTest app;
        const SignInAnswer dismiss([](LoginWindow* window) { window->done(QDialog::Rejected); });
        QCOMPARE(app.c().run(), 0);
        QVERIFY(!app.c().main_window());
        QVERIFY(!app.c().heartbeat_timer());
        QVERIFY(!QFileInfo::exists(APP_BASE() + QStringLiteral("/logs")));
    }

    void copiesLeftByAnEarlierRunAreRemovedAtStartUp()
    {
        AppUnderTest app;
        const QString tmp = app.home() + QStringLiteral("/LumivueUploader/tmp/");
        writeAll(tmp + QStringLiteral("default/send-3/IMG_0001.JPG"), "a copy for sending");
        writeAll(tmp + QStringLiteral("default/IMG_0002.JPG"), "a copy of the size limiter");
        writeAll(tmp + QStringLiteral("default/.IMG_0003.JPG.tmp-x1"), "half a copy");
        writeAll(tmp + QStringLiteral("other/IMG_0004.JPG"), "another session's");
        QVERIFY(app.start());
        QTRY_VERIFY(!QFileInfo::exists(tmp + QStringLiteral("default")));
        QVERIFY(QFileInfo::exists(tmp + QStringLiteral("other/IMG_0004.JPG")));
    }

    void heartbeatFollowsItsTimerWhileSignedIn()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        service().clear_requests();
        AppController::Intervals intervals = app->intervals();
        intervals.heartbeat_ms = 20;
        app->set_intervals(intervals);
        QCOMPARE(app->heartbeat_timer()->interval(), 20);
        QTRY_VERIFY(count_requests("/api/app-heartbeat") >= 1);
        const auto requests = service().requests();
        const auto beat = std::find_if(requests.begin(), requests.end(),
                                       [](const auto& r) { return r.path == "/api/app-heartbeat"; });
        QCOMPARE(Config::parse(beat->body)["sessionId"], app.c().app_session_id()->toStdString());
        QVERIFY(!beat->has_header("ngrok-skip-browser-warning"));

        app.c().send_app_logout();
        QVERIFY(!app.c().app_session_id());
        // Beats already handed to the service thread go out before the sign-out,
        // in order; none may follow it.
        QTRY_COMPARE(count_requests("/api/app-logout"), 1);
        service().clear_requests();
        QTest::qWait(200);
        QCOMPARE(count_requests("/api/app-heartbeat"), 0);
    }

    // After a restart the sign-in window has the user name filled in, and the
    // project chosen last is chosen again once the list is in.
    void projectAndUserNameComeBackAfterARestart()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        // Chosen as the user does, with the keyboard.
        QComboBox* combo = app->main_window()->cmb_project_slug;
        combo->setCurrentIndex(combo->findData(slug) - 1);
        QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(combo->currentData().toString(), slug);

        app.restart();
        QString filled_in;
        QVERIFY(app.start(QStringLiteral("demo"), QStringLiteral("demo"),
                          [&](LoginWindow* window) { filled_in = window->txt_username->text(); }));
        QCOMPARE(filled_in, QStringLiteral("demo"));
        QCOMPARE(app->main_window()->_get_selected_project_slug(), slug);
        QCOMPARE(app.status_text(), QStringLiteral("Projects loaded ✓"));
    }

    void aRememberedProjectThatIsGoneIsNotChosen()
    {
        AppUnderTest app(Config{{"ftp_project_slug", "a-project-deleted-on-the-web"}});
        QVERIFY(app.start());
        QCOMPARE(app->main_window()->cmb_project_slug->currentIndex(), 0);
        QCOMPARE(app->main_window()->_get_selected_project_slug(), QStringLiteral("— Select Project —"));
    }

    // The window's size and place are kept for the next start, which puts the
    // window there only where it still fits on the screen.
    void theWindowsPlaceIsRemembered()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect beyond(screen.right() - 100, 46, 1100, 600);
        app->main_window()->setGeometry(beyond);
        app->remember_window_placement();
        const Config window = load_app_config()["window"];
        QCOMPARE(window,
                 (Config{{"x", beyond.x()}, {"y", 46}, {"width", 1100}, {"height", 600}, {"maximized", false}}));

        // Where it would stand mostly off the screen: fitted to the screen instead.
        app.restart();
        QVERIFY(app.start());
        QCOMPARE(app->main_window()->geometry(),
                 ui_main::fitted_geometry(std::nullopt, screen, ui_main::ESTIMATED_FRAME));
    }

    void signOutAndSignInAgain()
    {
        service().add_user("second", "pw2", 3);
        AppUnderTest app;
        QVERIFY(app.start());
        AppController& c = app.c();
        const QString first_session = *c.app_session_id();
        c.main_window()->_switch_page(1, 1);
        c.main_window()->txt_folder->setText(app.folder());
        service().clear_requests();

        bool hidden_while_signing_in = false;
        const SignInAnswer as_second([&](LoginWindow* window) {
            hidden_while_signing_in = !c.main_window()->isVisible();
            window->auth_callback = signing_in_at(c, service_url());
            window->txt_username->setText(QStringLiteral("second"));
            window->txt_password->setText(QStringLiteral("pw2"));
            window->btn_login->click();
        });
        c.logout();
        QVERIFY(app.settle());

        QVERIFY(hidden_while_signing_in);
        QCOMPARE(count_requests("/api/app-logout"), 1);
        QCOMPARE(Config::parse(service().requests()[0].body)["sessionId"], first_session.toStdString());
        QCOMPARE(c.current_username(), QStringLiteral("second"));
        QCOMPARE(c.service_access().password, QStringLiteral("pw2"));
        QCOMPARE(c.access_level(), std::optional<int>(3));
        QVERIFY(c.app_session_id() && *c.app_session_id() != first_session);
        QVERIFY(c.main_window()->isVisible());
        QCOMPARE(c.main_window()->stack->currentIndex(), 0);
        QCOMPARE(c.main_window()->txt_folder->text(), app.folder()); // the window keeps its contents
        QCOMPARE(count_requests("/api/projects", "GET"), 1);
        QCOMPARE(count_requests("/api/stats"), 1);

        // Each sign-out records one "auto_stopped"; "app_started" stays single.
        QCOMPARE(app.count_events(QStringLiteral("app_started")), 1);
        QCOMPARE(app.count_events(QStringLiteral("auto_stopped")), 1);
        const SignInAnswer as_demo(c);
        c.logout();
        QVERIFY(app.settle());
        QCOMPARE(app.count_events(QStringLiteral("app_started")), 1);
        QCOMPARE(app.count_events(QStringLiteral("auto_stopped")), 2);
        QCOMPARE(app.status_text(), QStringLiteral("Projects loaded ✓"));
    }

    // "Keep me signed in": the next start signs in by itself, without a click,
    // with the password kept in the credential store (here its encrypted
    // files: these tests have no Secret Service), and watching goes on on the
    // upload page. The sign-out button forgets the password and keeping.
    void aKeptSignInOutlivesARestartUntilSignOut()
    {
        const QString password = QStringLiteral("Kept-Secret-4711");
        service().add_user("keeper", password.toStdString(), 2);
        AppUnderTest app;
        QVERIFY(app.start(QStringLiteral("keeper"), password,
                          [](LoginWindow* window) { window->chk_keep_signed_in->setChecked(true); }));
        QCOMPARE(load_app_config()["keep_signed_in"], true);
        QCOMPARE(load_app_config()["kept_username"], "keeper");
        QVERIFY(app->main_window()->system_page()->chk_keep_signed_in->isChecked());
        QCOMPARE(load_password(QStringLiteral("default"), QStringLiteral("keeper")), password);
        // Never in the clear: no file of the home holds it.
        QDirIterator files(app.home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext())
            QVERIFY2(!readAll(files.next()).contains(password.toUtf8()), qPrintable(files.filePath()));
        const QString slug = app.use_new_project();
        app.set_folder(app.folder());
        app->start_auto();
        QVERIFY(app.wait_idle());

        // The laptop restarts; nobody is there to type.
        app.restart();
        service().clear_requests();
        QString notice_while_out;
        {
            const SignInAnswer nobody(
                [&notice_while_out](LoginWindow* window) { notice_while_out = window->lbl_notice->text(); });
            QVERIFY(app->start_up());
        }
        QVERIFY(app.settle());
        QCOMPARE(notice_while_out, QStringLiteral("Signing in as keeper…"));
        QCOMPARE(app->current_username(), QStringLiteral("keeper"));
        QCOMPARE(count_requests("/api/app-login"), 1);
        QTRY_VERIFY(app->watching());
        QCOMPARE(app->main_window()->stack->currentIndex(), 1);
        app.write_photo(QStringLiteral("after-restart.jpg"));
        QTRY_COMPARE_WITH_TIMEOUT(app.project_files(slug), QStringList{QStringLiteral("after-restart.jpg")}, 15000);
        QVERIFY(app.wait_idle());

        // Signing out forgets it; the next sign-in window waits for the user.
        bool offered_again = true;
        {
            const SignInAnswer as_keeper([&](LoginWindow* window) {
                offered_again = window->chk_keep_signed_in->isChecked() || window->lbl_notice->isVisible();
                signing_in_as(app.c(), service_url(), QStringLiteral("keeper"), password)(window);
            });
            app->logout();
        }
        QVERIFY(app.settle());
        QVERIFY(!offered_again);
        QCOMPARE(load_app_config()["keep_signed_in"], false);
        QVERIFY(load_app_config()["kept_username"].is_null());
        QCOMPARE(load_password(QStringLiteral("default"), QStringLiteral("keeper")), QString());
        QVERIFY(!app->main_window()->system_page()->chk_keep_signed_in->isChecked());

        app.restart();
        service().clear_requests();
        bool waited_for_a_click = false;
        const SignInAnswer dismiss([&waited_for_a_click](LoginWindow* window) {
            QTest::qWait(300);
            waited_for_a_click = window->btn_login->isEnabled() && window->lbl_notice->isHidden();
            window->done(QDialog::Rejected);
        });
        QVERIFY(!app->start_up());
        QVERIFY(waited_for_a_click);
        QCOMPARE(count_requests("/api/app-login"), 0);
    }

    // A kept sign-in that fails opens the window as any start does, saying why;
    // one that could not reach the service tries again by itself (the laptop's
    // network may come up after the program), a refusal waits for the user.
    void aKeptSignInThatFails_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("notice");
        QTest::newRow("refused") << true << QStringLiteral("Could not sign in by itself: Wrong user name or password.");
        QTest::newRow("service out of reach")
            << false
            << QStringLiteral("Could not sign in by itself: Cannot reach the Kestrova service — check the internet "
                              "connection.\nIt tries again in a moment.");
    }

    void aKeptSignInThatFails()
    {
        QFETCH(bool, reachable);
        QFETCH(QString, notice);
        AppUnderTest app;
        QVERIFY(app.start(QStringLiteral("demo"), QStringLiteral("demo"),
                          [](LoginWindow* window) { window->chk_keep_signed_in->setChecked(true); }));
        app.restart();
        AppController::Intervals intervals = app->intervals();
        intervals.kept_sign_in_retry_ms = 300;
        app->set_intervals(intervals);
        if (reachable)
            save_password(QStringLiteral("default"), QStringLiteral("demo"), QStringLiteral("changed on the web"));
        else
            service().blackout(1500);
        service().clear_requests();

        QString shown;
        bool signed_in_by_itself = false;
        const SignInAnswer watch([&](LoginWindow* window) {
            QTRY_VERIFY_WITH_TIMEOUT(window->lbl_notice->text().startsWith(QStringLiteral("Could not")), 15000);
            shown = window->lbl_notice->text();
            QVERIFY(window->isVisible());
            QVERIFY(window->btn_login->isEnabled());
            if (reachable) {
                // No second try of a password the service refused.
                QTest::qWait(1000);
                QCOMPARE(count_requests("/api/app-login"), 1);
                window->done(QDialog::Rejected);
                return;
            }
            QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 15000);
            signed_in_by_itself = window->signed_in_by_itself();
        });
        QCOMPARE(app->start_up(), !reachable);
        QCOMPARE(shown, notice);
        if (!reachable) {
            QVERIFY(signed_in_by_itself);
            QVERIFY(app.settle());
            QCOMPARE(app->current_username(), QStringLiteral("demo"));
        }
    }

    // "Start when I log in" on the settings page: the desktop's autostart
    // entry, which starts this program, written and removed.
    void startWhenILogIn()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        SystemPage* page = app->main_window()->system_page();
        const QString entry = app.home() + QStringLiteral("/.config/autostart/kestrova-upload.desktop");
        QVERIFY(!page->chk_start_at_login->isChecked());

        page->chk_start_at_login->click();
        QVERIFY(QFileInfo(entry).isFile());
        QVERIFY(readAll(entry).contains("\nExec=" + QCoreApplication::applicationFilePath().toUtf8() + "\n"));
        QVERIFY(page->chk_start_at_login->isChecked());
        QCOMPARE(app.count_events(QStringLiteral("start_at_login_on")), 1);

        // Shown as it is at the next start too: the entry is the setting.
        app.restart();
        QVERIFY(app.start());
        page = app->main_window()->system_page();
        QVERIFY(page->chk_start_at_login->isChecked());
        page->chk_start_at_login->click();
        QVERIFY(!QFileInfo::exists(entry));
        QVERIFY(!page->chk_start_at_login->isChecked());

        // An entry that cannot be written is said in plain words; the box shows what is.
        QVERIFY(QDir().mkpath(entry));
        ModalScript script;
        script.then(ModalScript::ok());
        page->chk_start_at_login->click();
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen[0].text, QStringLiteral("“Start when I log in” could not be changed"));
        QVERIFY(!page->chk_start_at_login->isChecked());
    }

    // A photo size or subfolders choice made on the settings page holds from
    // then on, and after a restart; nothing that was not chosen is kept with it.
    void theSettingsPageKeepsItsChoices()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        MainWindow* w = app->main_window();
        w->_switch_page(2, 3);
        SystemPage* page = w->system_page();
        page->cmb_photo_size->setFocus();
        QTest::keyClick(page->cmb_photo_size, Qt::Key_End);
        page->chk_include_subfolders->click();
        const Config saved = load_config(QStringLiteral("default"));
        QCOMPARE(saved["photo_size"], "ORIGINAL");
        QCOMPARE(saved["include_subfolders"], true);
        // No project was chosen: the list's placeholder is not kept as one.
        QCOMPARE(saved.value("ftp_project_slug", std::string()), std::string());

        app.restart();
        QVERIFY(app.start());
        QCOMPARE(app->main_window()->upload_choices().photo_size, QStringLiteral("ORIGINAL"));
        QVERIFY(app->main_window()->upload_choices().include_subfolders);
        QCOMPARE(app->main_window()->system_page()->cmb_photo_size->currentText(),
                 QStringLiteral("Original (as shot)"));
    }

    void quitWhileAWorkerRunsEndsWithStatusZero()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        const QString a = app.write_photo(QStringLiteral("a.jpg"));
        const std::string upload_path = "/api/projects/" + slug.toStdString() + "/upload";
        devservice::Fault hang;
        hang.hang = true;
        service().add_fault(upload_path, hang);
        service().clear_requests();

        QProcess child;
        app.start_child(child, {QStringLiteral("quit-during-run"), service_url(), slug, app.folder()},
                        QProcess::ForwardedErrorChannel);
        // The transfer hangs for a minute (the worker's time-out): ending well
        // before proves that quit did not wait for it beyond its bound.
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY(child.readAllStandardOutput().contains("quitting with a transfer in flight"));
        QCOMPARE(count_requests("/api/app-logout"), 1);

        // The cut-off transfer stays "uploading"; the next run sets it back and sends it.
        QCOMPARE(app.manifest_status(a), QStringLiteral("uploading"));
        const QList<Config> events = app.log_events();
        QCOMPARE(events.last()["event"], "auto_stopped");
        service().clear_faults();
        app.set_folder(app.folder());
        app->process_once();
        QVERIFY(app.wait_idle());
        QCOMPARE(app.manifest_status(a), QStringLiteral("uploaded"));
        QCOMPARE(app.project_files(slug), QStringList{QStringLiteral("a.jpg")});
    }

    void dismissingSignInAfterSignOutQuits()
    {
        AppUnderTest app;
        QProcess child;
        service().clear_requests();
        app.start_child(child, {QStringLiteral("dismiss-after-logout"), service_url()});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);

        // One app sign-out (the sign-out's); quit found no app session left.
        QCOMPARE(count_requests("/api/app-logout"), 1);
        const QList<Config> events = app.log_events();
        QVERIFY(events.size() >= 3);
        QCOMPARE(events[events.size() - 1]["event"], "auto_stopped");
        QCOMPARE(events[events.size() - 2]["event"], "auto_stopped");
        QCOMPARE(app.count_events(QStringLiteral("app_started")), 1);
    }

    void saveAndClose()
    {
        AppUnderTest app(Config{{"custom_key", "kept"}});
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.set_folder(QStringLiteral("  ") + app.folder() + QStringLiteral(" "));
        app.c().main_window()->_switch_page(1, 1);
        LanguageManager::set_language(QStringLiteral("th"));

        app->save_and_close();
        const Config saved = load_config(QStringLiteral("default"));
        QCOMPARE(saved["language"], "th");
        QCOMPARE(saved["output_folder"], app.folder().toStdString());
        QCOMPARE(saved["ftp_project_slug"], slug.toStdString());
        QCOMPARE(saved["custom_key"], "kept");
        QVERIFY(!saved.contains("ftp_password"));
        QCOMPARE(app.status_text(), QStringLiteral("บันทึกแล้ว ✓"));
        QCOMPARE(app.c().main_window()->stack->currentIndex(), 0);
        LanguageManager::set_language(QStringLiteral("en"));
    }

    void aConfigurationThatCannotBeWrittenIsReported()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString cfg_file = config_path(QStringLiteral("default"));
        QVERIFY(QFile::remove(cfg_file));
        QVERIFY(QDir().mkpath(cfg_file)); // a folder where the file goes
        app->save_and_close();
        QVERIFY2(app.status_text().startsWith(QStringLiteral("Settings could not be saved: ")),
                 qPrintable(app.status_text()));
        QCOMPARE(app.status_color(), QStringLiteral("#ef4444"));
    }
};

int run_startup_tests(int argc, char** argv)
{
    TestStartup tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_startup.moc"
