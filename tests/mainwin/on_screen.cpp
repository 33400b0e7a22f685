// The main window on a real X server of a given size (Xvfb): where it opens
// and whether the upload page's status, progress and log are on the screen.
// The test runs this executable again as a child on that server, because a
// process has one display.

#include "fake_controller.h"

#include "text/i18n.h"
#include "ui/main_window.h"
#include "ui/upload_page.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>

#include <cstdio>
#include <optional>

using namespace kestrova;

namespace {

void print(const char* what, const QRect& rect)
{
    std::printf("%s %d %d %d %d\n", what, rect.x(), rect.y(), rect.width(), rect.height());
}

QRect on_screen(const QWidget* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

} // namespace

// argv: <program> --on-screen [x y width height]  (a remembered place)
int run_on_screen_child(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    std::optional<ui_main::WindowPlacement> saved;
    if (argc >= 6)
        saved = ui_main::WindowPlacement{
            QRect(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])), false};

    test::FakeController ctrl;
    MainWindow win(&ctrl);
    win.place_on_screen(saved);
    win.show();
    if (!QTest::qWaitForWindowExposed(&win))
        return 1;
    win._switch_page(1, 1);
    QCoreApplication::processEvents();

    UploadPage* upload = win.upload_page();
    print("screen", QGuiApplication::primaryScreen()->availableGeometry());
    print("window", win.geometry());
    print("status", on_screen(upload->lbl_status));
    print("progress", on_screen(upload->progress));
    print("log", on_screen(upload->txt_log));
    print("stop", on_screen(upload->btn_stop));
    print("logout", on_screen(win.btn_logout));
    std::fflush(stdout);
    return 0;
}
