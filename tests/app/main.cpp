#include "app_fixture.h"
#include "notification_server.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstring>
#include <memory>

int run_startup_tests(int argc, char** argv);
int run_job_tests(int argc, char** argv);
int run_watch_tests(int argc, char** argv);
int run_action_tests(int argc, char** argv);
int run_desktop_tests(int argc, char** argv);
int run_live_tests(int argc, char** argv);
int run_live_delivery_tests(int argc, char** argv);
int run_slow_service_tests(int argc, char** argv);
int run_resume_tests(int argc, char** argv);
int run_stored_tests(int argc, char** argv);
int run_day_tests(int argc, char** argv);
int run_child(int argc, char** argv);

namespace {

std::unique_ptr<kestrova::devservice::DevService> g_service;

} // namespace

kestrova::devservice::DevService& kestrova::test::service()
{
    return *g_service;
}

// One executable for the whole program, one test class per concern. Started
// with "--child" it is instead the program under a test's control in a process
// of its own (app_child.cpp), for what ends the process. Everything runs on a
// private session bus, where the tests' own service takes the notifications.
int main(int argc, char** argv)
{
    kestrova::test::enter_private_session_bus(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return run_child(argc, argv);

    QApplication app(argc, argv);
    QTemporaryDir data;
    kestrova::devservice::Options options;
    options.data_dir = data.filePath(QStringLiteral("service"));
    g_service = std::make_unique<kestrova::devservice::DevService>(options);
    g_service->start();

    // KESTROVA_TEST_CLASS=TestJobs (for example) runs one class alone, so that
    // its functions can be named on the command line.
    const struct
    {
        const char* name;
        int (*run)(int, char**);
    } classes[] = {
        {"TestStartup", run_startup_tests},
        {"TestJobs", run_job_tests},
        {"TestWatch", run_watch_tests},
        {"TestActions", run_action_tests},
        {"TestDesktopApp", run_desktop_tests},
        {"TestLive", run_live_tests},
        {"TestLiveDelivery", run_live_delivery_tests},
        {"TestSlowService", run_slow_service_tests},
        {"TestResume", run_resume_tests},
        {"TestStored", run_stored_tests},
        {"TestDay", run_day_tests},
    };
    const QByteArray only = qgetenv("KESTROVA_TEST_CLASS");
    int failed = 0;
    for (const auto& test_class : classes) {
        if (only.isEmpty() || only == test_class.name)
            failed += test_class.run(argc, argv) != 0;
    }
    g_service.reset();
    return failed;
}
