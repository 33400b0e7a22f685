#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace kestrova {

// What the tray shows: the controller's upload state of the moment.
struct TrayState
{
    bool watching = false;
    bool sending = false;
    int sent = 0;        // files of the current run that are done (stored or failed)
    int total = 0;       // files of the current run
    int waiting = 0;     // photos waiting for another try after failed transfers
    bool paused = false; // sending paused by the user while watching
    int online = 0;      // photos of the watch (or the upload) the service holds
    QString folder;      // where the photos come from, as the user knows it
    QString project;     // the project they go to
    QString problem;     // the last problem, in words; empty when none
};

// The look at a glance, most pressing first: photos waiting after failures,
// then a run in progress, then watching, then nothing going on.
enum class TrayLook { Idle, Watching, Sending, Waiting };
TrayLook tray_look(const TrayState& state);

// The state in words, one line per fact, in the current language: where
// photos go, what is going on, how many are online and how many wait.
QStringList tray_state_lines(const TrayState& state);

// The tray icon of the signed-in program: its icon and tooltip follow the
// state; its menu shows the last problem and offers Show Window, and while
// watching Pause / Resume Sending, Send Now and Stop Watch, then Open the
// Project and Quit, which it only reports through its signals. It exists whether or not the
// desktop has a tray, and is shown only where there is one.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    void set_state(const TrayState& state);
    const TrayState& state() const { return _state; }
    // Texts again, in the current language.
    void retranslate();

    // Shows the icon when the desktop has a tray; hides it.
    void show();
    void hide();

    QSystemTrayIcon* tray = nullptr;
    QMenu* menu = nullptr;
    QAction* act_status = nullptr;  // the state line at the top of the menu, not clickable
    QAction* act_problem = nullptr; // the last problem, not clickable
    QAction* act_show = nullptr;
    QAction* act_pause = nullptr; // Pause Sending, or Resume Sending while paused
    QAction* act_send_now = nullptr;
    QAction* act_stop = nullptr;
    QAction* act_open_project = nullptr;
    QAction* act_quit = nullptr;

signals:
    void show_requested();
    void pause_requested(bool pause);
    void send_now_requested();
    void stop_watching_requested();
    void open_project_requested();
    void quit_requested();

private:
    QIcon _icon_for(TrayLook look) const;

    TrayState _state;
};

} // namespace kestrova
