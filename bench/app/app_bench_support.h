#pragma once

// What the program-level benchmarks share: the stand-in service as a process of
// its own, the signed-in program, and a meter of the GUI thread's stalls.

#include "app/app_controller.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrova::bench {

// Points HOME at `home` and, unless told otherwise, Qt at the offscreen
// platform; before the QApplication is made.
void use_home(const QTemporaryDir& home);

// The opening every program-level benchmark shares: a home folder of its own,
// the application, and the stand-in service running with its data in the
// home's "service" folder (started with `service_args`). The service ends
// with the stage.
class BenchStage
{
public:
    BenchStage(const char* bench_name, int& argc, char** argv, const QStringList& service_args = {});
    ~BenchStage();

    // False (and said on standard error) when the service did not come up.
    bool ready() const { return !url.isEmpty(); }
    QString path(const QString& name) const { return home.filePath(name); }
    // Says what went wrong on standard error, under the benchmark's name; returns 1.
    int fail(const char* what) const;

    const char* const name;
    QTemporaryDir home;
    QString url;

private:
    std::unique_ptr<QApplication> _app;
    QProcess _service;
};

// Notes the gaps between the ticks of a 1 ms timer on the GUI thread.
class StallMeter
{
public:
    StallMeter();
    void start(); // forgets earlier gaps
    void stop();  // the time since the last tick counts as a gap
    double max() const;
    double percentile(double p) const;
    const std::vector<double>& gaps() const { return _gaps; }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    std::vector<double> _gaps;
};

// The longest of `gaps`, and the value below which the fraction `p` of them lie.
double max_of(const std::vector<double>& gaps);
double percentile_of(std::vector<double> gaps, double p);

// Runs the event loop (blocking in it as the program's own loop does) until `done`.
void run_event_loop_until(const std::function<bool()>& done);

// Starts kestrova-devservice with its data in `data_dir` and `extra` arguments;
// returns its base URL, or an empty text when it did not come up.
QString start_service(QProcess& service, const QString& data_dir, const QStringList& extra = {});

// Answers the sign-in window, when it opens, with demo/demo at `url`.
void sign_in_when_asked(QTimer& timer, AppController& controller, const QString& url);

// Points `controller` at the stand-in at `url` and starts it up, signed in as
// demo; false when the sign-in did not succeed. Its start-up requests may
// still be out.
bool start_signed_in(AppController& controller, const QString& url);

// start_signed_in, then waits for the start-up requests and opens the upload page.
bool open_upload_page(AppController& controller, const QString& url);

// Creates a project named `name` and waits for the service's answer; nothing
// when it was not created.
std::optional<CreatedProject> create_project_and_wait(AppController& controller, const QString& name);

// Writes `bytes` to `path` dated a minute back: a photo copied in a while ago,
// finished, which Upload Now sends at once rather than waiting for it to be
// written to the end.
bool write_finished_photo(const QString& path, const QByteArray& bytes);

// Runs with the upload page's pause between batches, or with `pause_override`.
class BenchController : public AppController
{
public:
    std::optional<int> pause_override;
    // The configuration the next run would take.
    Config next_run_cfg() { return build_run_cfg(); }

protected:
    Config build_run_cfg() override;
};

} // namespace kestrova::bench
