#pragma once

// What the benchmarks of the whole program watching a folder share: ending on a
// failure, waiting in the event loop, the signed-in controller, and the files
// seen stored in a project's folder on the stand-in.

#include "app/app_controller.h"
#include "watch/observer.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrova::bench {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d);

// How fail() ends this benchmark: its message starts with `bench_name`, and
// `clean_up`, when given, runs first so that nothing is left behind.
void on_failure(const char* bench_name, std::function<void()> clean_up = {});
// Ends the benchmark with `what` on stderr.
[[noreturn]] void fail(const QString& what);

// Runs the event loop until `done`; fails after `timeout_s` seconds, naming `what`.
void wait_for(const std::function<bool()>& done, double timeout_s, const char* what);

// Until no run is under way, being prepared or waiting for its turn.
void wait_idle(const AppController& c);

// The watcher's quiet time of the signed-in session.
double quiet_time(const AppController& c);

// Signs `c` in to the stand-in at `url` and waits for its start-up requests.
void sign_in(AppController& c, const QString& url);

struct Project
{
    QString slug;
    QString dir; // on the stand-in
};

// A new project named `name`, and its folder in the stand-in's `service_dir`.
Project new_project(AppController& c, const QString& service_dir, const QString& name);

// When each file appeared in a project's folder on the stand-in, and what
// `meter` (when given) read at that moment.
class StoredFiles : public FileSystemEventHandler
{
public:
    explicit StoredFiles(std::function<long long()> meter = {});
    void on_created(const FileSystemEvent& event) override;
    void on_modified(const FileSystemEvent&) override {}

    int count() const;
    std::optional<Clock::time_point> at(const QString& name) const;
    long long meter_at(const QString& name) const;
    std::pair<Clock::time_point, Clock::time_point> first_and_last() const;

private:
    const std::function<long long()> _meter;
    mutable std::mutex _mutex;
    QHash<QString, Clock::time_point> _at;
    QHash<QString, long long> _meter_at;
};

// A fresh project, a fresh folder for it under `home`, and the files stored in
// the project seen as they come. Ends by stopping watching, waiting for the runs
// and removing what it left on both sides.
class Phase
{
public:
    Phase(AppController& c, const QString& service_dir, const QString& home, const QString& project_name,
          std::function<long long()> meter = {});
    ~Phase();

    // Watches the folder, with the upload page's photo size set to `size` when given.
    void watch(const QString& size = QString());

    QString slug, project_dir, folder;
    std::shared_ptr<StoredFiles> stored;

private:
    AppController& _c;
    std::unique_ptr<Observer> _observer;
};

} // namespace kestrova::bench
