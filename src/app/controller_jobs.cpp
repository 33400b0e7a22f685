// Upload job control: the upload page's buttons hand the user's choices to
// delivery, and what delivery says of the photos reaches the window, the
// desktop and the activity log.

#include "app/app_controller.h"

#include "app/controller_support.h"
#include "store/settings.h"
#include "text/i18n.h"
#include "ui/desktop_notifier.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/style.h"
#include "ui/upload_page.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTime>

namespace kestrova {

// Opens the folder chooser at the folder already typed in; a cancelled choice comes back empty and
// leaves the field and the log as they were.
void AppController::browse_folder()
{
    const QString folder =
        dialogs::choose_folder(_win.get(), _t(QStringLiteral("browse")), _win->txt_folder->text().trimmed());
    if (folder.isEmpty())
        return;
    _win->txt_folder->setText(folder);
    _log_info(QStringLiteral("output_folder_set"), {{QStringLiteral("path"), folder}});
}

// Fills folder with the trimmed field text, even when it returns false. Each failed check shows
// its own warning and stops there, so only the first problem is reported.
bool AppController::_folder_and_project_chosen(QString& folder)
{
    folder = _win->txt_folder->text().trimmed();
    if (folder.isEmpty()) {
        dialogs::warning(_win.get(), _t(QStringLiteral("no_folder_selected")), _t(QStringLiteral("no_folder_msg")));
        return false;
    }
    const QFileInfo info(folder);
    if (!info.isDir()) {
        // An existing path that is not a folder, such as a file, gets a different message from a
        // path that does not exist at all.
        dialogs::warning(
            _win.get(), _t(QStringLiteral("folder_not_found_title")),
            _t(info.exists() ? QStringLiteral("not_a_folder_msg") : QStringLiteral("folder_not_found_msg"), folder));
        return false;
    }
    const QString slug = _win->_get_selected_project_slug();
    // A slug equal to the translated select_project text counts as no project, just as an empty
    // one does.
    if (slug.isEmpty() || slug == _t(QStringLiteral("select_project"))) {
        dialogs::warning(_win.get(), _t(QStringLiteral("no_project_selected")), _t(QStringLiteral("no_project_msg")));
        return false;
    }
    return true;
}

void AppController::process_once()
{
    QString folder;
    if (!_folder_and_project_chosen(folder))
        return;
    // The extensions and quiet time are read from the config at every press, before upload_once,
    // so a one-off run always uses the current settings.
    _delivery->set_folder_settings(watch_extensions(_cfg), debounce_seconds(_cfg));
    _delivery->upload_once(folder);
}

void AppController::send_now()
{
    _delivery->send_now();
}

// With no app session, the session field is an empty string. The language is read anew at each
// call.
RunAccess AppController::_run_access() const
{
    return RunAccess{_username, _password, _server_url, _app_session_id.value_or(QString()),
                     LanguageManager::get_language()};
}

// Built fresh at each call from the window's current choices. Delivery asks for it through
// sources.run_config, so each run sees the choices as they are at that moment.
Config AppController::build_run_cfg()
{
    return make_run_config(_win->upload_choices(), _run_access(), transport_for(_server_url));
}

void AppController::_append_log(const QString& msg)
{
    // For example, a message at 14:05:09 becomes "[14:05:09] message".
    _win->append_log(QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                     QStringLiteral("] ") + msg);
}

void AppController::_connect_delivery()
{
    // Delivery pulls the choices, run config and access through these callbacks whenever it needs
    // them, rather than keeping a copy. All of them reach into _win, so the window must outlive
    // delivery's use of them.
    Delivery::Sources sources;
    sources.choices = [this] { return _win->upload_choices(); };
    sources.run_config = [this] { return build_run_cfg(); };
    sources.access = [this] { return service_access(); };
    _delivery = new Delivery(_service, _files, _run_session_id(), std::move(sources), this);

    Delivery* d = _delivery;
    connect(d, &Delivery::status, this,
            [this](const QString& text, Tone tone) { _win->set_status(text, ui_main::tone_colour(tone)); });
    // The Send Now button is shown only when delivery asks for it along with the counters.
    connect(d, &Delivery::counters, this, [this](const QVariantMap& counters, bool send_now) {
        _win->update_counters(counters);
        _win->upload_page()->btn_send_now->setVisible(send_now);
    });
    connect(d, &Delivery::log_line, this, [this](const QString& line) { _win->append_log(line); });
    connect(d, &Delivery::progress, this, [this](int done, int total) { _win->set_progress(done, total); });
    connect(d, &Delivery::current_file, this, [this](const QString& name) { _win->set_current_file(name); });
    connect(d, &Delivery::pace, this, [this](int position, int count, double bytes_per_second, int seconds_left) {
        _win->set_pace(position, count, bytes_per_second, seconds_left);
    });
    // An error is shown on the window and also kept as the tray's last problem, stamped with the
    // time.
    connect(d, &Delivery::error, this, [this](const QString& text) {
        _win->set_error(text);
        _remember_problem(text);
    });
    connect(d, &Delivery::one_off_busy, this, [this](bool busy) {
        // While watching, the buttons follow the watch (through set_auto_running), so a one-off
        // run's busy state must not change them.
        if (_delivery->watching())
            return;
        _win->btn_stop->setEnabled(busy);
        _win->btn_process_once->setEnabled(!busy);
    });
    // Upload Now is disabled while a run is checked; it says why.
    connect(d, &Delivery::checking, this, [this](bool checking) {
        _win->btn_process_once->setToolTip(checking ? _t(QStringLiteral("checking_names")) : QString());
    });
    connect(d, &Delivery::watching_changed, this, [this](bool watching) { _win->set_auto_running(watching); });
    // The folder being watched has gone. The watch is forgotten, the problem is kept for the tray
    // and the user is told on the desktop.
    connect(d, &Delivery::folder_gone, this, [this](const QString& folder) {
        _forget_watching();
        _remember_problem(_t(QStringLiteral("notify_folder_gone_body"), folder));
        _notify(NotificationKind::FolderGone, _t(QStringLiteral("notify_folder_gone_title")),
                _t(QStringLiteral("notify_folder_gone_body"), folder));
    });
    connect(d, &Delivery::question, this, &AppController::_ask_about_duplicates);
    connect(d, &Delivery::event, this, [this](const QString& name, const LogFields& fields, bool warning) {
        // Events are dropped when there is no logger.
        if (!_logger)
            return;
        if (warning)
            _logger->warn(name, fields);
        else
            _logger->info(name, fields);
    });
    connect(d, &Delivery::run_ended, this, &AppController::_notify_run_end);
    // The project list's photo counts include the photos just stored.
    connect(d, &Delivery::photos_stored, this, [this] { _fetch_projects({}, true); });
    connect(d, &Delivery::probe_service, this, &AppController::send_heartbeat);
    connect(d, &Delivery::job_state_changed, this, &AppController::job_state_changed);
}

void AppController::_ask_about_duplicates(const QStringList& names, int timeout_ms)
{
    // The dialog blocks until it is answered or its time runs out. The time taken tells delivery
    // whether nobody answered. For example, with timeout_ms 30000, a return after 30000 ms or more
    // counts as unanswered, even if a button was pressed at the very last moment.
    QElapsedTimer waited;
    waited.start();
    const dialogs::DuplicateDecision decision = dialogs::ask_about_duplicates(_win.get(), names, timeout_ms);
    const bool unanswered = waited.elapsed() >= timeout_ms;
    switch (decision) {
    case dialogs::DuplicateDecision::Skip:
        _delivery->answer(DuplicateAnswer::Skip, unanswered);
        break;
    case dialogs::DuplicateDecision::Overwrite:
        _delivery->answer(DuplicateAnswer::Overwrite, unanswered);
        break;
    case dialogs::DuplicateDecision::Rename:
        _delivery->answer(DuplicateAnswer::Rename, unanswered);
        break;
    }
}

} // namespace kestrova
