// The program on the desktop around its window: one running copy per user, the
// tray icon while signed in, and notifications for what happens out of sight.

#include "app/app_controller.h"

#include "app/single_instance.h"
#include "net/service_url.h"
#include "store/config_keys.h"
#include "store/settings.h"
#include "text/i18n.h"
#include "ui/assets.h"
#include "ui/desktop_notifier.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"
#include "ui/upload_page.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QSystemTrayIcon>
#include <QTime>
#include <QUrl>

#include <cstdio>

namespace kestrova {

namespace {

// Brings a window out of the task bar and in front of the others.
void restore_and_raise(QWidget* window)
{
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

bool AppController::_claim_single_instance()
{
    _instance = new SingleInstance(APP_BASE(), this);
    if (!_instance->claim()) {
        std::printf("Kestrova Upload is already running.\n");
        _instance->ask_running_to_show();
        return false;
    }
    connect(_instance, &SingleInstance::show_requested, this, &AppController::_on_started_again);
    return true;
}

void AppController::_bring_to_front()
{
    // The main window first, so that a dialog over it comes up with it; out of
    // the tray too.
    if (_win && (_win->isVisible() || _window_in_tray)) {
        _window_in_tray = false;
        restore_and_raise(_win.get());
    }
    // The sign-in window, or any other dialog that waits for an answer.
    if (QWidget* modal = QApplication::activeModalWidget())
        restore_and_raise(modal);
}

void AppController::_on_started_again()
{
    _bring_to_front();
    // Said where it is seen: a window that came up with no word can pass for a
    // start that failed, or for a second copy.
    const QString title = _t(QStringLiteral("already_running_title"));
    const QString body = _t(QStringLiteral("already_running_body"));
    if (_win && _win->isVisible())
        _win->show_notice(title + QStringLiteral(" — ") + body);
    _notify(NotificationKind::AlreadyRunning, title, body);
}

void AppController::_start_desktop()
{
    _notifier = new DesktopNotifier(this);
    const QString logo = _asset(QStringLiteral("logo.png"));
    if (QFileInfo(logo).isFile())
        _notifier->icon = logo;

    _tray = new TrayIcon(this);
    connect(_tray, &TrayIcon::show_requested, this, &AppController::_bring_to_front);
    connect(_tray, &TrayIcon::stop_watching_requested, this, &AppController::stop_auto);
    connect(_tray, &TrayIcon::pause_requested, this, &AppController::pause_sending);
    connect(_tray, &TrayIcon::send_now_requested, this, &AppController::send_now);
    connect(_tray, &TrayIcon::open_project_requested, this, &AppController::open_project);
    // Quit as the window's Quit button does: unsent photos and a watch are asked about first.
    connect(_tray, &TrayIcon::quit_requested, this, [this] {
        if (confirm_quit())
            quit();
    });
    connect(this, &AppController::job_state_changed, this, &AppController::_update_tray);
    _update_tray();
    _tray->show();
}

bool AppController::stays_running_when_closed()
{
    // Before a sign-in, or once signed out, there is nothing to go on with.
    if (!_app_session_id)
        return false;
    _window_in_tray = true;
    const Config app_config = load_app_config();
    if (config_bool(app_config, ConfigKey::TrayNoticeShown, ConfigScope::Session))
        return true;
    // Said once: a window gone with no word can pass for a program that ended.
    // Without a tray on this desktop, a second start is the way back to the window.
    _notify(NotificationKind::ClosedToTray, _t(QStringLiteral("tray_notice_title")),
            _t(QSystemTrayIcon::isSystemTrayAvailable() ? QStringLiteral("tray_notice_body")
                                                        : QStringLiteral("tray_notice_body_no_tray")));
    try {
        save_app_config(Config{{config_name(ConfigKey::TrayNoticeShown), true}});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Could not remember the tray notice: %s\n", e.what());
    }
    return true;
}

TrayState AppController::_tray_state() const
{
    const JobState job = job_state();
    TrayState state;
    state.watching = _delivery->watching();
    state.sending = job.activity == JobState::Sending;
    state.sent = job.done;
    state.total = job.total;
    // Failed photos wait for the user's next Upload Now, the others for their next try.
    state.waiting = job.waiting + job.failed;
    state.paused = job.paused;
    state.problem = _last_problem;
    // Where photos go and how many are there, while they go.
    if (_win && (state.watching || state.sending)) {
        state.online = job.online;
        const UploadChoices choices = _win->upload_choices();
        if (!choices.project_slug.isEmpty()) {
            state.project = _win->upload_page()->project_name();
            state.folder = QDir::toNativeSeparators(choices.folder);
            const QString home = QDir::toNativeSeparators(QDir::homePath());
            if (state.folder.startsWith(home + QDir::separator()))
                state.folder = QLatin1Char('~') + state.folder.mid(home.size());
        }
    }
    return state;
}

void AppController::_remember_problem(const QString& text)
{
    if (text.isEmpty())
        return;
    _last_problem = _t(QStringLiteral("tray_last_problem"), QTime::currentTime().toString(QStringLiteral("HH:mm"))) +
                    QStringLiteral(": ") + text;
    _update_tray();
}

void AppController::pause_sending(bool pause)
{
    _delivery->set_paused(pause);
}

void AppController::open_project()
{
    if (!_win)
        return;
    const QString slug = _win->upload_choices().project_slug;
    if (slug.isEmpty())
        return;
    if (!QDesktopServices::openUrl(QUrl(service_endpoint(project_web_path(slug)))))
        dialogs::warning(_win.get(), _t(QStringLiteral("tray_open_project")),
                         _t(QStringLiteral("open_project_failed")));
}

void AppController::_update_tray()
{
    if (_tray)
        _tray->set_state(_tray_state());
}

void AppController::language_changed()
{
    if (_tray)
        _tray->retranslate();
}

void AppController::_notify(NotificationKind kind, const QString& summary, const QString& body)
{
    if (_notifier)
        _notifier->notify(kind, summary, body);
}

void AppController::_notify_run_end(const RunEnd& end)
{
    // Each kind is one notification, updated in place, so its figures are
    // those of the whole watch: every photo that waits, not this run's.
    if (end.waited_and_stored > 0)
        _notify(NotificationKind::WaitingSent, _t(QStringLiteral("notify_waiting_sent_title")),
                _t(QStringLiteral("notify_waiting_sent_body"),
                   QString::number(std::max(end.waited_and_stored, end.waited_and_stored_in_all))));
    if (end.not_stored == 0)
        return;
    const JobState job = job_state();
    const int count = !_delivery->watching() ? end.not_stored
                      : end.all_go_again     ? job.waiting
                                             : job.waiting + job.failed;
    _notify(NotificationKind::RunFailed, _t(QStringLiteral("notify_run_failed_title")),
            _t(end.all_go_again ? QStringLiteral("notify_run_retry_body") : QStringLiteral("notify_run_failed_body"),
               QString::number(count)));
}

void AppController::_on_session_rejected()
{
    // Only a signed-in window can be signed out (on the screen or in the tray);
    // a sign-in already on its way has its own session coming.
    if (!_win || !(_win->isVisible() || _window_in_tray) || QApplication::activeModalWidget())
        return;
    // The service no longer knows this session: there is nothing to sign out of.
    _app_session_id.reset();
    _notify(NotificationKind::SessionRejected, _t(QStringLiteral("notify_signed_out_title")),
            _t(QStringLiteral("notify_signed_out_body")));
    // No question about unsent photos: staying signed in is no longer possible.
    _sign_out_and_in();
}

} // namespace kestrova
