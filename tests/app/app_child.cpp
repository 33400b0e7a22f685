// The program in a process of its own, driven by a test: what quit() does can
// only be watched from outside. The parent gives HOME, the stand-in's address
// and what to do; every way of ending here other than quit() gives a status
// other than 0.

#include "app_fixture.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <functional>
#include <optional>

using namespace kestrova;

namespace {

enum ChildFailure {
    BAD_ARGUMENTS = 10,
    SIGN_IN_FAILED,
    NO_PROJECT,
    NO_RUN,
    NO_UPLOAD_IN_FLIGHT,
    RETURNED,
    NOT_THE_ONE_INSTANCE,
    NOT_WATCHING
};

} // namespace

// The whole program through run(), its window ("main") or its sign-in window
// ("sign-in") put out of sight once it is up ("ready"); "raised" once another
// start has brought it back to the front. Runs until killed.
int run_instance(AppController& controller, const QString& url, const QString& target)
{
    const bool main_window = target == QLatin1String("main");
    std::optional<test::SignInAnswer> sign_in;
    if (main_window)
        sign_in.emplace(test::signing_in_as(controller, url));
    QPointer<QWidget> shown;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!shown) {
            QWidget* window = nullptr;
            if (main_window && controller.main_window() && controller.main_window()->isVisible())
                window = controller.main_window();
            else if (!main_window)
                window = qobject_cast<LoginWindow*>(QApplication::activeModalWidget());
            if (!window)
                return;
            shown = window;
            window->showMinimized();
            std::printf("ready\n");
            std::fflush(stdout);
        } else if (!shown->isMinimized() && QApplication::activeWindow() == shown) {
            poll.stop();
            std::printf("raised\n");
            // What the main window tells the user about the second start.
            if (main_window && controller.main_window()->lbl_notice->isVisible())
                std::printf("notice: %s\n", qUtf8Printable(controller.main_window()->lbl_notice->text()));
            std::fflush(stdout);
        }
    });
    poll.start();
    controller.run();
    return NOT_THE_ONE_INSTANCE;
}

// Watches `folder` for the project `slug` until the folder's photos are sent,
// then ends as `ending` says: "kill" and "stop" (Stop Watch first) wait to be
// killed, "quit" quits, "logout" signs out and dismisses the sign-in window.
// "ready" on standard output once it has done so or is about to.
int watch_then(AppController& controller, const QString& slug, const QString& folder, const QString& ending)
{
    QComboBox* combo = controller.main_window()->cmb_project_slug;
    if (combo->findData(slug) < 0)
        return NO_PROJECT;
    combo->setCurrentIndex(combo->findData(slug));
    controller.main_window()->txt_folder->setText(folder);
    controller.start_auto();
    if (!controller.watching())
        return NOT_WATCHING;
    if (!QTest::qWaitFor(
            [&] {
                return !controller.run_under_way() && !controller.preparing_run() &&
                       controller.photos_waiting_for_run().isEmpty();
            },
            20000))
        return NO_RUN;
    if (ending == QLatin1String("stop"))
        controller.stop_auto();
    std::printf("ready\n");
    std::fflush(stdout);
    if (ending == QLatin1String("quit"))
        controller.quit();
    if (ending == QLatin1String("logout")) {
        const test::SignInAnswer dismiss([](LoginWindow* window) { window->done(QDialog::Rejected); });
        controller.logout();
    }
    QApplication::exec();
    return RETURNED;
}

// argv: <program> --child <mode> <service url> [<project slug> <folder> [<ending>] | <instance target>]
int run_child(int argc, char** argv)
{
    if (argc < 4)
        return BAD_ARGUMENTS;
    AppController controller(argc, argv);
    const QString mode = QString::fromLocal8Bit(argv[2]);
    const QString url = QString::fromLocal8Bit(argv[3]);
    controller.set_service_url(url);
    if (mode == QLatin1String("instance") && argc >= 5)
        return run_instance(controller, url, QString::fromLocal8Bit(argv[4]));
    {
        const test::SignInAnswer sign_in(test::signing_in_as(controller, url));
        if (!controller.start_up() || !test::settle(controller))
            return SIGN_IN_FAILED;
    }

    if (mode == QLatin1String("quit-during-run") && argc >= 6) {
        const QString slug = QString::fromLocal8Bit(argv[4]);
        const QString folder = QString::fromLocal8Bit(argv[5]);
        QComboBox* combo = controller.main_window()->cmb_project_slug;
        if (combo->findData(slug) < 0)
            return NO_PROJECT;
        combo->setCurrentIndex(combo->findData(slug));
        controller.main_window()->txt_folder->setText(folder);
        controller.process_once();
        if (!QTest::qWaitFor([&] { return controller.run_under_way(); }, 20000))
            return NO_RUN;
        const QString first = folder + QStringLiteral("/a.jpg");
        if (!QTest::qWaitFor([&] { return test::manifest_row_status(first) == QLatin1String("uploading"); }, 20000))
            return NO_UPLOAD_IN_FLIGHT;
        std::printf("quitting with a transfer in flight\n");
        std::fflush(stdout);
        controller.quit();
    }
    if (mode == QLatin1String("watch") && argc >= 7) {
        return watch_then(controller, QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[5]),
                          QString::fromLocal8Bit(argv[6]));
    }
    if (mode == QLatin1String("tray-quit"))
        controller.tray()->act_quit->trigger();
    if (mode == QLatin1String("quit-while-an-exchange-is-out")) {
        controller.refresh_dashboard_stats();
        controller.quit();
    }
    if (mode == QLatin1String("dismiss-after-logout")) {
        const test::SignInAnswer dismiss([](LoginWindow* window) { window->done(QDialog::Rejected); });
        controller.logout();
    }
    return RETURNED;
}
