// How still the window stands while the service answers slowly, as on a venue
// network: the stand-in (its own process on loopback) holds every answer for
// 3 s, and a new user's first minutes are played through while a 1 ms timer on
// the GUI thread notes every gap between its ticks:
//   sign in → dashboard (project list and statistics) → refresh both →
//   the upload page, "Upload Now" of two photos, one already in the project (the duplicate
//   dialog is answered "Skip") → create a project (name, description, LINE
//   question, the confirmation box).
// Dialogs are answered by a timer, as a user would; time spent in an open
// dialog is not a stall.
//   gui_stall_max_ms              longest gap over the whole walk (goal: under 50)
//   gui_stall_p99_ms              99th percentile of the gaps
//   gui_stall_max_ms_<step>       longest gap within each step
//   gui_stall_max_vs_delay_ratio  the longest gap against one service delay side by
//                                 side: 1.0 means the window waited a whole exchange
//   sign_in_window_ms             the first gap: from the start until the sign-in
//                                 window's event loop first turns (building and
//                                 showing that window; no event loop runs before)
//   gui_stall_max_ms_once_up      the longest gap after that one
//   gui_stall_max_ms_idle         longest gap in 2 s of the signed-in window doing
//                                 nothing, after the walk: what the machine's load
//                                 alone costs (not part of the walk's figures)
//   walk_seconds                  wall time of the walk

#include "app/app_controller.h"
#include "app_bench_support.h"
#include "text/i18n.h"
#include "ui/main_window.h"
#include "ui/system_page.h"
#include "ui/upload_page.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <functional>
#include <vector>

using namespace kestrova;
using namespace kestrova::bench;

namespace {

constexpr int DELAY_MS = 3000;

// Answers the dialogs that open, one step each, in order.
class Answers
{
public:
    using Step = std::function<void(QWidget*)>;

    Answers()
    {
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            QWidget* widget = QApplication::activeModalWidget();
            if (!widget || !widget->isVisible() || _steps.empty())
                return;
            Step step = std::move(_steps.front());
            _steps.pop_front();
            step(widget);
        });
        _timer.start();
    }
    void then(Step step) { _steps.push_back(std::move(step)); }
    bool done() const { return _steps.empty(); }

    static Step type(const QString& text)
    {
        return [text](QWidget* widget) {
            if (auto* input = qobject_cast<QInputDialog*>(widget)) {
                input->setTextValue(text);
                input->accept();
            }
        };
    }
    static Step press(QMessageBox::StandardButton which)
    {
        return [which](QWidget* widget) {
            if (auto* box = qobject_cast<QMessageBox*>(widget))
                box->button(which)->click();
        };
    }
    static Step click(const QString& text)
    {
        return [text](QWidget* widget) {
            for (QPushButton* button : widget->findChildren<QPushButton*>()) {
                if (button->text() == text) {
                    button->click();
                    return;
                }
            }
        };
    }

private:
    QTimer _timer;
    std::deque<Step> _steps;
};

} // namespace

int main(int argc, char** argv)
{
    BenchStage stage("bench_app_slow_service", argc, argv, {QStringLiteral("--delay-ms"), QString::number(DELAY_MS)});
    if (!stage.ready())
        return 1;
    const QString& url = stage.url;

    const QString folder = stage.path(QStringLiteral("photos"));
    QDir().mkpath(folder);
    for (const char* name : {"IMG_0001.jpg", "new_shot.jpg"}) {
        QFile file(QDir(folder).filePath(QString::fromLatin1(name)));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(64 * 1024, 'x')) != 64 * 1024)
            return stage.fail("cannot write the photos");
    }

    AppController controller;
    controller.set_service_url(url);
    const auto settled = [&controller] { return controller.replies_outstanding() == 0; };

    struct Step
    {
        const char* name;
        std::vector<double> gaps;
    };
    std::vector<Step> steps;
    StallMeter meter;
    QElapsedTimer walk;
    walk.start();
    const auto measure = [&](const char* name, const std::function<bool()>& act) {
        meter.start();
        const bool ok = act();
        meter.stop();
        steps.push_back({name, meter.gaps()});
        return ok;
    };

    QTimer sign_in;
    sign_in_when_asked(sign_in, controller, url);
    if (!measure("sign_in", [&] { return controller.start_up(); }))
        return stage.fail("the sign-in did not succeed");

    measure("dashboard", [&] {
        run_event_loop_until(settled);
        return true;
    });

    measure("refresh", [&] {
        controller.main_window()->system_page()->btn_system_refresh->click();
        controller.main_window()->upload_page()->btn_refresh->click();
        run_event_loop_until(settled);
        return true;
    });

    QComboBox* combo = controller.main_window()->cmb_project_slug;
    const int wedding = combo->findText(QStringLiteral("Wedding Day 2024"), Qt::MatchStartsWith);
    if (wedding < 0)
        return stage.fail("the demo project with photos is not listed");
    combo->setCurrentIndex(wedding);
    controller.main_window()->txt_folder->setText(folder);
    const bool uploaded = measure("upload_now", [&] {
        Answers answers;
        controller.main_window()->nav_btns[1]->click();
        answers.then(Answers::click(_t(QStringLiteral("skip"))));
        controller.process_once();
        run_event_loop_until([&] { return !controller.run_under_way() && !controller.preparing_run() && settled(); });
        return answers.done();
    });
    if (!uploaded)
        return stage.fail("the duplicate dialog did not come");

    const bool created = measure("create_project", [&] {
        Answers answers;
        answers.then(Answers::type(QStringLiteral("Slow Venue")));
        answers.then(Answers::type(QStringLiteral("Ballroom")));
        answers.then(Answers::press(QMessageBox::No));
        answers.then(Answers::press(QMessageBox::Ok));
        controller.main_window()->upload_page()->btn_new_project->click();
        run_event_loop_until([&] { return answers.done() && settled(); });
        return combo->currentText().startsWith(QStringLiteral("Slow Venue"));
    });
    if (!created)
        return stage.fail("the project was not created and chosen");
    const double seconds = double(walk.elapsed()) / 1000;

    meter.start();
    QElapsedTimer idle;
    idle.start();
    run_event_loop_until([&] { return idle.elapsed() >= 2000; });
    meter.stop();
    const double idle_max = meter.max();

    std::vector<double> all;
    for (const Step& step : steps)
        all.insert(all.end(), step.gaps.begin(), step.gaps.end());
    std::printf("service_delay_ms: %d\n", DELAY_MS);
    std::printf("walk_seconds: %.1f\n", seconds);
    std::printf("gui_stall_max_ms: %.1f\n", max_of(all));
    std::printf("gui_stall_p99_ms: %.2f\n", percentile_of(all, 0.99));
    for (const Step& step : steps)
        std::printf("gui_stall_max_ms_%s: %.1f\n", step.name, max_of(step.gaps));
    std::printf("gui_stall_max_vs_delay_ratio: %.3f\n", max_of(all) / DELAY_MS);
    std::printf("gui_stall_max_ms_idle: %.1f\n", idle_max);
    std::printf("sign_in_window_ms: %.1f\n", all.front());
    std::printf("gui_stall_max_ms_once_up: %.1f\n", max_of(std::vector<double>(all.begin() + 1, all.end())));
    std::fflush(stdout);

    return 0;
}
