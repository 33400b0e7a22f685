#pragma once

#include "ui/main_window_controller.h"

#include <QStringList>

namespace kestrova::test {

// Records every operation the window calls, in order.
class FakeController : public MainWindowController
{
public:
    QString name = QStringLiteral("somchai");
    // Operation names in call order, for comparison by the tests.
    QStringList calls;
    // What stays_running_when_closed answers.
    bool stays_running = false;

    QString current_username() const override { return name; }
    void quit() override { calls << QStringLiteral("quit"); }
    bool stays_running_when_closed() override { return stays_running; }
    void logout() override { calls << QStringLiteral("logout"); }
    void fetch_projects_from_web() override { calls << QStringLiteral("fetch_projects_from_web"); }
    void refresh_dashboard_stats() override { calls << QStringLiteral("refresh_dashboard_stats"); }
    void browse_folder() override { calls << QStringLiteral("browse_folder"); }
    void process_once() override { calls << QStringLiteral("process_once"); }
    void start_auto() override { calls << QStringLiteral("start_auto"); }
    void stop_auto() override { calls << QStringLiteral("stop_auto"); }
    void create_project_dialog() override { calls << QStringLiteral("create_project_dialog"); }
    void open_google_drive_sync() override { calls << QStringLiteral("open_google_drive_sync"); }
};

} // namespace kestrova::test
