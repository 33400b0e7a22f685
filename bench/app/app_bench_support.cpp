/*
 * Shared set-up for the program-level benchmarks. BenchStage points HOME at a temporary folder,
 * builds the QApplication, then launches the service process and reads its URL from the service's
 * output. StallMeter records the gaps between ticks of a 1 ms timer in milliseconds, so any work
 * that holds the GUI thread shows up as one long gap; max_of and percentile_of summarise those
 * gaps. run_event_loop_until runs a nested event loop until a condition holds, and the sign-in and
 * project helpers use it to wait for asynchronous answers.
 */
#include "app_bench_support.h"

#include "ui/login_window.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

namespace kestrova::bench {

void use_home(const QTemporaryDir& home)
{
    // Settings and files written under HOME land in the temporary folder; QT_QPA_PLATFORM is set
    // only when empty, so a caller can still choose another platform.
    qputenv("HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

BenchStage::BenchStage(const char* bench_name, int& argc, char** argv, const QStringList& service_args)
    : name(bench_name)
{
    // Must come before the QApplication, because Qt reads the platform variable when the
    // application is built.
    use_home(home);
    _app = std::make_unique<QApplication>(argc, argv);
    // An empty URL means the process exited, or printed no address within 15 s.
    url = start_service(_service, path(QStringLiteral("service")), service_args);
    if (url.isEmpty())
        fail("the stand-in service did not start");
}

BenchStage::~BenchStage()
{
    _service.terminate();
    // Waits up to 5 s for the service to exit after being asked to end.
    _service.waitForFinished(5000);
}

int BenchStage::fail(const char* what) const
{
    std::fprintf(stderr, "%s: %s\n", name, what);
    return 1;
}

StallMeter::StallMeter()
{
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(1);
    // Each tick stores the time since the previous tick; work that holds the thread for 40 ms
    // leaves one gap of about 40.
    QObject::connect(&_timer, &QTimer::timeout, [this] {
        const qint64 now = _clock.nsecsElapsed();
        _gaps.push_back(double(now - _last) / 1e6);
        _last = now;
    });
}

void StallMeter::start()
{
    _gaps.clear();
    _clock.start();
    // Zero makes the first gap count from start(), including any time before the loop first turns.
    _last = 0;
    _timer.start();
}

void StallMeter::stop()
{
    // Work that held the thread from the last tick until now (what the program
    // did after its last turn of the loop) is a gap too.
    _gaps.push_back(double(_clock.nsecsElapsed() - _last) / 1e6);
    _timer.stop();
}

double StallMeter::max() const
{
    return max_of(_gaps);
}

double StallMeter::percentile(double p) const
{
    return percentile_of(_gaps, p);
}

double max_of(const std::vector<double>& gaps)
{
    return gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
}

double percentile_of(std::vector<double> gaps, double p)
{
    if (gaps.empty())
        return 0;
    std::sort(gaps.begin(), gaps.end());
    // Takes the sorted element at floor(p × n), clamped to the last: with 200 gaps and p = 0.99
    // that is index 198. The vector is a copy, so sorting it leaves the caller's gaps in their
    // recorded order.
    return gaps[std::min(gaps.size() - 1, size_t(p * double(gaps.size())))];
}

void run_event_loop_until(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer check;
    check.setInterval(20);
    // The condition is checked only on this 20 ms tick, so a wait can end up to 20 ms after it
    // first holds.
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    check.start();
    loop.exec();
}

QString start_service(QProcess& service, const QString& data_dir, const QStringList& extra)
{
    service.setProcessChannelMode(QProcess::SeparateChannels);
    // The port actually used is learned only from the address the service prints.
    service.start(QStringLiteral(KESTROVA_DEVSERVICE_EXE),
                  QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), data_dir} +
                      extra);
    QString url;
    QElapsedTimer started;
    started.start();
    QByteArray banner;
    while (url.isEmpty() && started.elapsed() < 15000 && service.state() != QProcess::NotRunning) {
        service.waitForReadyRead(200);
        // Output accumulates across reads, because the address may arrive split over more than one
        // read.
        banner += service.readAllStandardOutput();
        const auto match =
            QRegularExpression(QStringLiteral("(https?://127\\.0\\.0\\.1:\\d+)")).match(QString::fromUtf8(banner));
        if (match.hasMatch())
            url = match.captured(1);
    }
    return url;
}

void sign_in_when_asked(QTimer& timer, AppController& controller, const QString& url)
{
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&timer, &controller, url] {
        auto* window = qobject_cast<LoginWindow*>(QApplication::activeModalWidget());
        if (!window)
            return;
        // Stopped first, so the window is answered only once.
        timer.stop();
        window->auth_callback = [&controller, url](const QString& u, const QString& p, const QString&,
                                                   LoginWindow::AuthDone done) {
            controller.perform_auth_in_background(u, p, url, std::move(done));
        };
        window->txt_username->setText(QStringLiteral("demo"));
        window->txt_password->setText(QStringLiteral("demo"));
        window->btn_login->click();
    });
    timer.start();
}

bool start_signed_in(AppController& controller, const QString& url)
{
    controller.set_service_url(url);
    // The timer only has to live while start_up runs; it answers the sign-in window during that
    // time.
    QTimer answer;
    sign_in_when_asked(answer, controller, url);
    return controller.start_up();
}

bool open_upload_page(AppController& controller, const QString& url)
{
    if (!start_signed_in(controller, url))
        return false;
    // Start-up replies are awaited before the page switch.
    run_event_loop_until([&] { return controller.replies_outstanding() == 0; });
    controller.main_window()->_switch_page(1, 1);
    return true;
}

std::optional<CreatedProject> create_project_and_wait(AppController& controller, const QString& name)
{
    std::optional<CreatedProject> created;
    bool answered = false;
    controller.create_project(name, QString(), false, [&](std::optional<CreatedProject> made) {
        created = made;
        answered = true;
    });
    // The callback writes locals by reference, so the function must not return before answered is
    // set.
    run_event_loop_until([&] { return answered; });
    return created;
}

bool write_finished_photo(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // The chain stops at the first step that fails; the file time is set last, a minute back.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush() &&
           file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
}

Config BenchController::build_run_cfg()
{
    Config run_cfg = AppController::build_run_cfg();
    // Only the pause key is replaced; with pause_override at 0, runs have no wait between batches.
    if (pause_override)
        run_cfg["wait_between_batches"] = *pause_override;
    return run_cfg;
}

} // namespace kestrova::bench
