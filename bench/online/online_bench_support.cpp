#include "online_bench_support.h"

#include "app_bench_support.h"
#include "store/config_keys.h"
#include "ui/choices.h"
#include "ui/main_window.h"
#include "ui/upload_page.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kestrova::bench {

namespace {

std::string g_bench_name = "bench";
std::function<void()> g_clean_up;

} // namespace

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void on_failure(const char* bench_name, std::function<void()> clean_up)
{
    g_bench_name = bench_name;
    g_clean_up = std::move(clean_up);
}

void fail(const QString& what)
{
    std::fprintf(stderr, "%s: %s\n", g_bench_name.c_str(), qPrintable(what));
    std::fflush(stderr);
    if (g_clean_up)
        g_clean_up();
    // std::_Exit runs no destructors or atexit handlers, so the clean-up hook above is the only
    // chance to remove what the benchmark made.
    std::_Exit(1);
}

void wait_for(const std::function<bool()>& done, double timeout_s, const char* what)
{
    QElapsedTimer clock;
    clock.start();
    run_event_loop_until([&] {
        // The timeout is checked before `done`, so a condition that only turns true after the
        // limit still fails.
        if (double(clock.elapsed()) / 1000.0 > timeout_s)
            fail(QStringLiteral("timed out waiting for ") + QString::fromLatin1(what));
        return done();
    });
}

void wait_idle(const AppController& c)
{
    // All three must be clear, because photos still queued or a run being prepared would start
    // another run after the current one ends.
    wait_for([&] { return !c.run_under_way() && !c.preparing_run() && c.photos_waiting_for_run().isEmpty(); }, 3600,
             "the runs to end");
}

double quiet_time(const AppController& c)
{
    return config_number(c.session_config(), ConfigKey::DebounceSeconds, ConfigScope::Session);
}

void sign_in(AppController& c, const QString& url)
{
    if (!start_signed_in(c, url))
        fail(QStringLiteral("the sign-in did not succeed"));
    // Start-up requests still in flight would otherwise overlap the first measurement.
    wait_for([&] { return c.replies_outstanding() == 0; }, 60, "the start-up requests");
}

Project new_project(AppController& c, const QString& service_dir, const QString& name)
{
    const QDir projects(service_dir + QStringLiteral("/projects"));
    // The new project's folder is found as the entry missing from this earlier listing; if several
    // appear, the last one listed wins.
    const QStringList before = projects.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::optional<CreatedProject> created;
    // `answered` tells a reply that carries no project (nullopt) apart from no reply yet.
    bool answered = false;
    c.create_project(name, QString(), false, [&](std::optional<CreatedProject> project) {
        created = project;
        answered = true;
    });
    wait_for([&] { return answered; }, 60, "the project to be created");
    if (!created)
        fail(QStringLiteral("cannot create a project"));
    Project project{created->slug, QString()};
    for (const QString& entry : projects.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (!before.contains(entry))
            project.dir = projects.filePath(entry);
    if (project.dir.isEmpty())
        fail(QStringLiteral("the project's folder on the stand-in was not found"));
    return project;
}

StoredFiles::StoredFiles(std::function<long long()> meter)
    : _meter(std::move(meter))
{}

void StoredFiles::on_created(const FileSystemEvent& event)
{
    const auto now = Clock::now();
    // The clock and the meter are both read before waiting on the lock, so time spent contending
    // for it does not shift either figure.
    const long long reading = _meter ? _meter() : 0;
    std::lock_guard<std::mutex> lock(_mutex);
    const QString name = QFileInfo(event.src_path).fileName();
    // Only the first event per name is kept; a later event for the same name leaves its time and
    // reading unchanged.
    if (!_at.contains(name)) {
        _at.insert(name, now);
        _meter_at.insert(name, reading);
    }
}

int StoredFiles::count() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _at.size();
}

std::optional<Clock::time_point> StoredFiles::at(const QString& name) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _at.constFind(name);
    return found == _at.cend() ? std::nullopt : std::optional<Clock::time_point>(*found);
}

long long StoredFiles::meter_at(const QString& name) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Gives 0 for a name not seen yet.
    return _meter_at.value(name);
}

std::pair<Clock::time_point, Clock::time_point> StoredFiles::first_and_last() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto [first, last] = std::minmax_element(_at.cbegin(), _at.cend());
    return {*first, *last};
}

Phase::Phase(AppController& c, const QString& service_dir, const QString& home, const QString& project_name,
             std::function<long long()> meter)
    : _c(c)
{
    // Stopping and waiting first means no earlier run is still sending while this phase sets up.
    if (c.watching())
        c.stop_auto();
    wait_idle(c);
    const Project project = new_project(c, service_dir, project_name);
    slug = project.slug;
    project_dir = project.dir;

    stored = std::make_shared<StoredFiles>(std::move(meter));
    // The observer is running before the watch folder exists or watching starts, so no stored file
    // can appear unseen.
    _observer = make_observer();
    _observer->schedule(stored, project_dir);
    _observer->start();

    // Named after the slug, so each phase gets its own folder.
    folder = home + QStringLiteral("/watch-") + slug;
    QDir().mkpath(folder);
}

void Phase::watch(const QString& size)
{
    if (!size.isEmpty()) {
        if (!choose_value(_c.main_window()->upload_page()->cmb_size, size))
            fail(QStringLiteral("the upload page offers no size ") + size);
    }
    _c.main_window()->txt_folder->setText(folder);
    _c.start_auto();
    if (!_c.watching())
        fail(QStringLiteral("watching did not start"));
}

Phase::~Phase()
{
    if (_c.watching())
        _c.stop_auto();
    wait_idle(_c);
    _observer->stop();
    _observer->join(std::chrono::seconds(2));
    QDir(folder).removeRecursively();
    for (const QString& name : QDir(project_dir).entryList(QDir::Files))
        QFile::remove(QDir(project_dir).filePath(name));
}

} // namespace kestrova::bench
