/*
 * Checks how the main window is placed and laid out on laptop-sized screens, run through
 * run_fit_tests. fittedGeometry tests the placement function alone against screen sizes and
 * remembered rectangles. everyPageFitsTheScreen fills a window with busy data, places it with that
 * function, and checks that controls stay inside the window and inside each page's width.
 * onVirtualScreens starts a headless Xvfb server for each row and runs this same executable on it
 * with --on-screen, then compares the rectangles the child prints. init selects Thai, so cases run
 * in Thai unless a row picks another language.
 */
#include "fake_controller.h"

#include "text/i18n.h"
#include "ui/main_window.h"
#include "ui/upload_page.h"
#include "ui/window_placement.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QtTest>

#include <optional>

using namespace kestrova;
using namespace kestrova::ui_main;
using kestrova::test::FakeController;

namespace {

// A laptop screen of `size` with a 32-pixel panel along its top.
QRect available_on(QSize size)
{
    // For 1280 x 720 this gives (0, 32, 1280, 688).
    return QRect(0, 32, size.width(), size.height() - 32);
}

// A window as it looks during a watch: projects, a run under way, a long log, figures.
void fill(MainWindow& win)
{
    // The first entry is the placeholder. The second holds a long project label with its slug as
    // data and the bare name under PROJECT_NAME_ROLE, and is made current so the long text takes
    // part in the layout.
    win.cmb_project_slug->addItem(_t(QStringLiteral("select_project")));
    win.cmb_project_slug->addItem(QStringLiteral("Wedding Day 2024 — Grand Ballroom  (128 ") %
                                      _t(QStringLiteral("completed")) % QStringLiteral(")"),
                                  QStringLiteral("wedding-day-2024"));
    win.cmb_project_slug->setItemData(1, QStringLiteral("Wedding Day 2024 — Grand Ballroom"),
                                      UploadPage::PROJECT_NAME_ROLE);
    win.cmb_project_slug->setCurrentIndex(1);
    win.txt_folder->setText(QStringLiteral("/home/somchai/Pictures/ready"));
    win.set_auto_running(true);
    win.set_status(_t(QStringLiteral("watching")), YELLOW);
    win.set_progress(29, 100);
    win.set_current_file(QStringLiteral("IMG_0412.JPG"));
    win.set_pace(12, 40, 3.2 * 1024 * 1024, 65);
    // Forty log lines, so the log box holds more than it can show at once.
    for (int i = 0; i < 40; ++i)
        win.append_log(
            QStringLiteral("[14:%1:07] ").arg(i, 2, 10, QLatin1Char('0')) +
            _tf(QStringLiteral("worker_uploaded"), {QStringLiteral("IMG_%1.JPG").arg(i), QStringLiteral("1.4")}));
    const Config stats = {{"projectCount", 7}, {"totalBytes", 1610612736LL}};
    const Config me = {{"display_name", "Somchai P."},
                       {"username", "somchai.p"},
                       {"level", 3},
                       {"ai_used", 12},
                       {"ai_remaining", 28},
                       {"ai_limit", 40},
                       {"storage_limit_mb", 10240}};
    win.update_dashboard_stats(stats, me);
    // Also fills the system page, this time with a subscription record holding an end date.
    win.update_system_overview(stats, me, Config{{"subscription", {{"end_at", "2026-03-31"}}}}, true);
}

// An X server with one screen of `size`, for as long as it lives (Xvfb, no window manager).
class VirtualScreen
{
public:
    // Searches display numbers from 90 plus the process id modulo 50 up to 199, so parallel runs
    // tend to start at different numbers.
    explicit VirtualScreen(QSize size)
    {
        for (int number = 90 + int(QCoreApplication::applicationPid() % 50); number < 200; ++number) {
            // Skips any number whose socket or lock file already exists.
            if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) ||
                QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                continue;
            display = QStringLiteral(":%1").arg(number);
            _server.start(QStringLiteral("Xvfb"), {display, QStringLiteral("-screen"), QStringLiteral("0"),
                                                   QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                                                   QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            // If Xvfb cannot be started, the search stops with display still set; up() then
            // reports false because the process is not running.
            if (!_server.waitForStarted(5000))
                return;
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
            // Waits up to 10 s for the server's socket and stops early if the process exits. A
            // server that did not come up is killed, and the next number is tried.
            if (QTest::qWaitFor([&] { return QFileInfo::exists(socket) || _server.state() != QProcess::Running; },
                                10000) &&
                _server.state() == QProcess::Running)
                return;
            _server.kill();
            _server.waitForFinished();
        }
        // No number worked, and an empty display makes up() false.
        display.clear();
    }

    ~VirtualScreen()
    {
        // Asks the server to end, and kills it if it is still running after 5 s.
        _server.terminate();
        if (!_server.waitForFinished(5000)) {
            _server.kill();
            _server.waitForFinished();
        }
    }

    bool up() const { return !display.isEmpty() && _server.state() == QProcess::Running; }

    QString display;

private:
    QProcess _server;
};

// `widget`'s area in `ancestor`'s coordinates.
QRect area_in(const QWidget* widget, const QWidget* ancestor)
{
    // Maps the widget's top-left into the ancestor and keeps the widget's own size, so containment
    // can be tested in window or viewport coordinates.
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

} // namespace

class TestFit : public QObject
{
    Q_OBJECT

private slots:
    void init() { LanguageManager::set_language(QStringLiteral("th")); }

    void fittedGeometry_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QRect>("saved"); // a null rect: nothing remembered
        QTest::addColumn<QRect>("expected");
        // The frame estimate adds 8 at the sides and the foot and 36 above.
        QTest::newRow("1280x720: cut to the screen") << QSize(1280, 720) << QRect() << QRect(8, 68, 1264, 644);
        // On 1366 x 768 the preferred 1280 width fits and is centred at (1366 - 1280) / 2 = 43.
        // The height is cut to 736 - 36 - 8 = 692.
        QTest::newRow("1366x768: full width, cut height") << QSize(1366, 768) << QRect() << QRect(43, 68, 1280, 692);
        // On 1920 x 1080 the 1280 x 850 window with its frame is 894 tall in 1048. That gives y =
        // 32 + (1048 - 894) / 2 + 36 = 145 and x = (1920 - 1280) / 2 = 320.
        QTest::newRow("1920x1080: the preferred size, centred")
            << QSize(1920, 1080) << QRect() << QRect(320, 145, 1280, 850);
        QTest::newRow("remembered and fits")
            << QSize(1920, 1080) << QRect(100, 200, 1500, 700) << QRect(100, 200, 1500, 700);
        // A remembered rectangle is kept only if it fits, lies on the screen, keeps its title bar
        // below the panel and is not below the least size; otherwise the fresh placement is used.
        // At y 40, its frame top would be 4, above the panel at 32.
        QTest::newRow("remembered on a larger screen")
            << QSize(1366, 768) << QRect(100, 100, 1800, 1000) << QRect(43, 68, 1280, 692);
        QTest::newRow("remembered off the screen")
            << QSize(1920, 1080) << QRect(2500, 100, 1280, 850) << QRect(320, 145, 1280, 850);
        QTest::newRow("remembered under its title bar")
            << QSize(1366, 768) << QRect(50, 40, 1200, 600) << QRect(43, 68, 1280, 692);
        QTest::newRow("remembered smaller than the least")
            << QSize(1920, 1080) << QRect(100, 100, 600, 400) << QRect(320, 145, 1280, 850);
        // The window keeps 1020 x 560, larger than the 800 x 600 screen, but its frame's top-left
        // sits at the screen's corner just under the panel.
        QTest::newRow("a screen smaller than the least: its title bar stays on it")
            << QSize(800, 600) << QRect() << QRect(8, 68, 1020, 560);
    }

    void fittedGeometry()
    {
        QFETCH(QSize, screen);
        QFETCH(QRect, saved);
        QFETCH(QRect, expected);
        const QRect available = available_on(screen);
        const QRect placed =
            fitted_geometry(saved.isNull() ? std::nullopt : std::optional<QRect>(saved), available, ESTIMATED_FRAME);
        QCOMPARE(placed, expected);
        // Containment is checked only when the screen is wide enough for the least width plus 8
        // pixels of frame on each side.
        if (screen.width() >= MINIMUM_WINDOW_SIZE.width() + 16)
            QVERIFY(available.contains(placed.marginsAdded(ESTIMATED_FRAME)));
    }

    // Every page of a window fitted to the screen: its frame on the screen,
    // nothing cut off at the sides, and on the upload page the status line,
    // the progress and the log in sight together without scrolling.
    void everyPageFitsTheScreen_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QString>("lang");
        for (const QSize screen : {QSize(1280, 720), QSize(1366, 768)}) {
            for (const char* lang : {"th", "en"})
                QTest::addRow("%dx%d %s", screen.width(), screen.height(), lang) << screen << QString::fromLatin1(lang);
        }
    }

    void everyPageFitsTheScreen()
    {
        QFETCH(QSize, screen);
        QFETCH(QString, lang);
        LanguageManager::set_language(lang);
        FakeController ctrl;
        MainWindow win(&ctrl);
        fill(win);
        const QRect available = available_on(screen);
        win.setGeometry(fitted_geometry(std::nullopt, available, ESTIMATED_FRAME));
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        // The window with its estimated frame must lie within the available area.
        QVERIFY(available.contains(win.geometry().marginsAdded(ESTIMATED_FRAME)));

        // The sidebar and the top bar: every control inside the window.
        for (QWidget* control :
             std::initializer_list<QWidget*>{win.btn_logout, win.btn_close, win.btn_th, win.btn_en, win.lbl_user_top})
            QVERIFY2(win.rect().contains(area_in(control, &win)), qPrintable(control->objectName()));
        for (QPushButton* nav : qAsConst(win.nav_btns))
            QVERIFY(win.rect().contains(area_in(nav, &win)));

        // Every stack page is a scroll area that may scroll only vertically. Its content must be
        // no wider than the viewport, and every visible button, line edit, combo box, text edit
        // and label must lie within the viewport's width.
        for (int page = 0; page < win.stack->count(); ++page) {
            win.stack->setCurrentIndex(page);
            QCoreApplication::processEvents();
            auto* area = qobject_cast<QScrollArea*>(win.stack->currentWidget());
            QVERIFY(area);
            QWidget* viewport = area->viewport();
            // The page scrolls up and down only: every control must lie within its width.
            QVERIFY2(area->widget()->width() <= viewport->width(), qPrintable(QString::number(page)));
            const QList<QWidget*> controls = area->widget()->findChildren<QWidget*>();
            for (QWidget* control : controls) {
                if (!control->isVisible() ||
                    !(qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control) ||
                      qobject_cast<QComboBox*>(control) || qobject_cast<QPlainTextEdit*>(control) ||
                      qobject_cast<QLabel*>(control)))
                    continue;
                const QRect rect = area_in(control, viewport);
                QVERIFY2(rect.left() >= 0 && rect.right() < viewport->width(),
                         qPrintable(
                             QStringLiteral("page %1: %2 %3")
                                 .arg(page)
                                 .arg(QString::fromLatin1(control->metaObject()->className()), control->objectName())));
            }
        }

        // Switches pages through the window's own handler. The upload page's status line, progress
        // bar and current file must then lie in its viewport, with at least LOG_MIN_HEIGHT of the
        // log in sight.
        win._switch_page(1, 1);
        QCoreApplication::processEvents();
        UploadPage* upload = win.upload_page();
        const QRect view = upload->viewport()->rect();
        QVERIFY(view.contains(area_in(upload->lbl_status, upload->viewport())));
        QVERIFY(view.contains(area_in(upload->progress, upload->viewport())));
        QVERIFY(view.contains(area_in(upload->lbl_current_file, upload->viewport())));
        const QRect log = area_in(upload->txt_log, upload->viewport()).intersected(view);
        QVERIFY2(log.height() >= UploadPage::LOG_MIN_HEIGHT, qPrintable(QString::number(log.height())));
        // From 1366 x 768 the whole page fits: nothing to scroll to.
        if (screen.height() >= 768)
            QCOMPARE(upload->verticalScrollBar()->maximum(), 0);
    }

    // The real program's placement on real X screens of laptop sizes, where
    // the screen, not a test, sets the room.
    void onVirtualScreens_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QRect>("saved"); // a null rect: nothing remembered
        QTest::addColumn<QRect>("expected");
        // With no window manager the whole screen is available, so the expected rectangles come
        // from fitted_geometry with the full screen and the same frame estimate.
        const QMargins frame = ESTIMATED_FRAME;
        const auto fitted = [frame](QSize screen) {
            return fitted_geometry(std::nullopt, QRect(QPoint(0, 0), screen), frame);
        };
        QTest::newRow("1280x720") << QSize(1280, 720) << QRect() << fitted(QSize(1280, 720));
        QTest::newRow("1366x768") << QSize(1366, 768) << QRect() << fitted(QSize(1366, 768));
        QTest::newRow("1366x768, remembered from a larger screen")
            << QSize(1366, 768) << QRect(60, 60, 1800, 1000) << fitted(QSize(1366, 768));
        QTest::newRow("1920x1080, remembered and fits")
            << QSize(1920, 1080) << QRect(100, 120, 1500, 800) << QRect(100, 120, 1500, 800);
    }

    void onVirtualScreens()
    {
        QFETCH(QSize, screen);
        QFETCH(QRect, saved);
        QFETCH(QRect, expected);
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed (scripts/setup.sh installs it)");
        VirtualScreen x_server(screen);
        QVERIFY2(x_server.up(), "Xvfb did not start");

        // The child is this test executable on the virtual display with the xcb platform. It gets
        // --on-screen and, when a remembered rectangle is given, its x, y, width and height; its
        // error output passes through to this process.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), x_server.display);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{QStringLiteral("--on-screen")};
        if (!saved.isNull())
            args << QString::number(saved.x()) << QString::number(saved.y()) << QString::number(saved.width())
                 << QString::number(saved.height());
        child.start(QCoreApplication::applicationFilePath(), args);
        // Allows the child up to 60 s and requires exit code 0.
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);

        QMap<QString, QRect> seen;
        // Each output line with five space-separated fields is a name and a rectangle, and other
        // lines are ignored. A name the child never printed reads as a null rectangle.
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 5)
                seen.insert(QString::fromLatin1(parts[0]),
                            QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt()));
        }
        QCOMPARE(seen.value(QStringLiteral("screen")), QRect(QPoint(0, 0), screen));
        QCOMPARE(seen.value(QStringLiteral("window")), expected);
        const QRect window = expected;
        // The status line, progress, log, stop and logout controls must each be non-empty and
        // inside the expected window rectangle.
        for (const char* part : {"status", "progress", "log", "stop", "logout"}) {
            const QRect rect = seen.value(QString::fromLatin1(part));
            QVERIFY2(!rect.isEmpty() && window.contains(rect), part);
        }
        QVERIFY(seen.value(QStringLiteral("log")).height() >= UploadPage::LOG_MIN_HEIGHT);
    }
};

// Runs this test class with the given command-line arguments and returns Qt Test's result.
int run_fit_tests(int argc, char** argv)
{
    TestFit tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_fit.moc"
