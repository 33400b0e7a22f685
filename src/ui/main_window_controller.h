#pragma once

#include <QString>

namespace kestrova {

// What the main window needs from the program's controller: the signed-in
// user name and the operations behind its buttons. The window never reaches
// further; the controller drives the window through its view operations.
class MainWindowController
{
public:
    virtual ~MainWindowController() = default;

    // The user name typed at sign-in (already trimmed). Not called
    // "username": the controller keeps that name for its own member.
    virtual QString current_username() const = 0;

    // Sidebar: the Quit button (its "✕"); sign-out button. The window asks
    // confirm_quit() before it calls quit().
    virtual bool confirm_quit() { return true; }
    virtual void quit() = 0;
    virtual void logout() = 0;
    // The window was closed from its title bar or by the desktop: true when the
    // program goes on without it (signed in, it stays in the tray) and the
    // window only hides; false ends the program as Quit does.
    virtual bool stays_running_when_closed() { return false; }

    // The window has switched its texts to another language; what the
    // controller shows elsewhere follows.
    virtual void language_changed() {}

    // Reloads, also run after every language switch.
    virtual void fetch_projects_from_web() = 0;
    virtual void refresh_dashboard_stats() = 0;

    // Upload page buttons.
    virtual void browse_folder() = 0;
    virtual void process_once() = 0;
    virtual void start_auto() = 0;
    virtual void stop_auto() = 0;
    // Photos waiting for their next try go at once.
    virtual void send_now() {}
    virtual void create_project_dialog() = 0;

    // Google Drive page button.
    virtual void open_google_drive_sync() = 0;
};

} // namespace kestrova
