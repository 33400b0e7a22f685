// Log view figures: appending the worker's lines must cost the same at line
// 50,000 as at line 1 (the log is never trimmed), and the window must stay
// responsive while lines pour in. Prints "name: value" lines.
//
// The lines arrive as the worker's queued signals would: a burst of them per
// event-loop turn, each turn followed by whatever layout and painting the
// window then does. A plain QTextEdit, the other candidate for the view,
// runs the same feed side by side for comparison.

#include "ui/main_window.h"
#include "ui/upload_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <vector>

#include <time.h>

using namespace kestrova;

namespace {

constexpr int LINES = 50000;
constexpr int WINDOW = 1000;       // first and last lines compared
constexpr int LINES_PER_TURN = 50; // lines delivered per event-loop turn
constexpr int PROBE_MS = 2;        // interval of the responsiveness probe

// CPU time of this thread: unlike the wall clock it does not count the time
// the machine gives to other processes.
double thread_cpu_us()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

QString worker_line(int i)
{
    // Thai text and an emoji, as the worker writes them.
    return QStringLiteral("[14:%1:%2] ✅ อัพโหลดสำเร็จ: IMG_%3.JPG (1.4 วิ)")
        .arg((i / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(i % 60, 2, 10, QLatin1Char('0'))
        .arg(i, 5, 10, QLatin1Char('0'));
}

struct Run
{
    std::vector<double> append_us;     // per line, wall clock
    std::vector<double> append_cpu_us; // per line, CPU time of the GUI thread
    std::vector<double> between_ms;    // event-loop work between two bursts
    std::vector<double> stalls_ms;     // probe lateness beyond its interval
    double total_s = 0;
};

double mean(const std::vector<double>& values, size_t from, size_t count)
{
    return std::accumulate(values.begin() + from, values.begin() + from + count, 0.0) / double(count);
}

// Feeds `lines` lines through `append` in bursts from the event loop while a
// probe timer measures how late the loop answers.
Run feed(const std::function<void(const QString&)>& append, int lines)
{
    Run run;
    run.append_us.reserve(lines);
    run.append_cpu_us.reserve(lines);
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();

    qint64 last_probe = clock.nsecsElapsed();
    QTimer probe;
    probe.setInterval(PROBE_MS);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        run.stalls_ms.push_back(std::max(0.0, (now - last_probe) / 1e6 - PROBE_MS));
        last_probe = now;
    });

    int next = 0;
    qint64 burst_end = -1;
    QTimer burst;
    burst.setInterval(0);
    QObject::connect(&burst, &QTimer::timeout, [&] {
        if (burst_end >= 0)
            run.between_ms.push_back((clock.nsecsElapsed() - burst_end) / 1e6);
        for (int i = 0; i < LINES_PER_TURN && next < lines; ++i, ++next) {
            const QString line = worker_line(next);
            const double cpu_start = thread_cpu_us();
            QElapsedTimer one;
            one.start();
            append(line);
            run.append_us.push_back(one.nsecsElapsed() / 1e3);
            run.append_cpu_us.push_back(thread_cpu_us() - cpu_start);
        }
        burst_end = clock.nsecsElapsed();
        if (next >= lines) {
            burst.stop();
            // One more turn so the last burst is laid out and painted too.
            QTimer::singleShot(0, &loop, [&] {
                run.between_ms.push_back((clock.nsecsElapsed() - burst_end) / 1e6);
                loop.quit();
            });
        }
    });

    probe.start();
    burst.start();
    loop.exec();
    run.total_s = clock.nsecsElapsed() / 1e9;
    return run;
}

void report(const char* name, Run run)
{
    const size_t n = run.append_us.size();
    const double first = mean(run.append_us, 0, WINDOW);
    const double last = mean(run.append_us, n - WINDOW, WINDOW);
    const double cpu_first = mean(run.append_cpu_us, 0, WINDOW);
    const double cpu_last = mean(run.append_cpu_us, n - WINDOW, WINDOW);
    const size_t turns = WINDOW / LINES_PER_TURN;
    const double turn_first = mean(run.between_ms, 0, turns);
    const double turn_last = mean(run.between_ms, run.between_ms.size() - turns, turns);
    std::sort(run.stalls_ms.begin(), run.stalls_ms.end());
    std::printf("%s_lines: %zu\n", name, n);
    std::printf("%s_append_us_per_line_first_%d: %.2f\n", name, WINDOW, first);
    std::printf("%s_append_us_per_line_last_%d: %.2f\n", name, WINDOW, last);
    std::printf("%s_append_last_to_first_ratio: %.2f\n", name, last / first);
    std::printf("%s_append_cpu_us_per_line_first_%d: %.2f\n", name, WINDOW, cpu_first);
    std::printf("%s_append_cpu_us_per_line_last_%d: %.2f\n", name, WINDOW, cpu_last);
    std::printf("%s_append_cpu_last_to_first_ratio: %.2f\n", name, cpu_last / cpu_first);
    std::printf("%s_layout_paint_ms_per_turn_first_%d_lines: %.3f\n", name, WINDOW, turn_first);
    std::printf("%s_layout_paint_ms_per_turn_last_%d_lines: %.3f\n", name, WINDOW, turn_last);
    std::printf("%s_layout_paint_last_to_first_ratio: %.2f\n", name, turn_last / turn_first);
    std::printf("%s_event_loop_stall_ms_p99: %.2f\n", name, run.stalls_ms[run.stalls_ms.size() * 99 / 100]);
    std::printf("%s_event_loop_stall_ms_longest: %.2f\n", name, run.stalls_ms.back());
    std::printf("%s_total_s: %.2f\n", name, run.total_s);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    // The main window on its upload page, tall enough that the log view is
    // on screen and painted.
    MainWindow win(nullptr);
    win.resize(1280, 1200);
    win._switch_page(1, 1);
    win.show();
    QApplication::processEvents();
    // Fonts, glyph caches and the fallback lookups for Thai and emoji fill on
    // first use; a throwaway view takes that cost so that the comparison of
    // the first and last lines shows only what the log's length adds.
    {
        QPlainTextEdit warm_up;
        warm_up.setStyleSheet(win.upload_page()->txt_log->styleSheet());
        warm_up.setFont(win.upload_page()->txt_log->font());
        warm_up.resize(win.upload_page()->txt_log->size());
        warm_up.show();
        feed([&warm_up](const QString& line) { warm_up.appendPlainText(line); }, 2 * WINDOW);
    }
    std::printf("log_lines_per_event_loop_turn: %d\n", LINES_PER_TURN);
    report("log_view", feed([&win](const QString& line) { win.append_log(line); }, LINES));
    std::printf("log_view_append_last_to_first_ratio_goal: 2\n");
    std::printf("log_view_blocks_kept: %d\n", win.upload_page()->txt_log->document()->blockCount());

    // The same feed into a rich-text view of the log view's size and look.
    QPlainTextEdit* view = win.upload_page()->txt_log;
    QTextEdit rich;
    rich.setReadOnly(true);
    rich.document()->setUndoRedoEnabled(false);
    rich.setStyleSheet(view->styleSheet());
    rich.setFont(view->font());
    rich.resize(view->size());
    rich.show();
    QApplication::processEvents();
    report("rich_text_view", feed(
                                 [&rich](const QString& line) {
                                     rich.append(line);
                                     rich.verticalScrollBar()->setValue(rich.verticalScrollBar()->maximum());
                                 },
                                 LINES));
    return 0;
}
