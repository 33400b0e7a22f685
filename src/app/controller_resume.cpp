// Watching that outlives the program: what is being watched is kept in the
// session configuration, so that after a quit, a crash or a restart of the
// computer the next sign-in of the same user watches the same folder for the
// same project again and sends what was not sent. Stop Watch, a sign-out and a
// folder that is gone end it.

#include "app/app_controller.h"

#include "store/config_keys.h"
#include "store/settings.h"
#include "text/i18n.h"
#include "text/logger.h"
#include "ui/desktop_notifier.h"
#include "ui/main_window.h"
#include "ui/style.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTime>
#include <QTimer>

#include <cstdio>

namespace kestrova {

namespace {

// The member of the session configuration that holds what is being watched.
const char* const WATCHING_KEY = config_name(ConfigKey::ResumeWatch);

struct Watched
{
    QString folder;
    QString project;
    QString user;
};

QString member(const Config& record, const char* key)
{
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

std::optional<Watched> watched_in(const Config& cfg)
{
    const Config stored = config_object(cfg, ConfigKey::ResumeWatch);
    if (stored.is_null())
        return std::nullopt;
    Watched watched{member(stored, "folder"), member(stored, "project"), member(stored, "user")};
    if (watched.folder.isEmpty() || watched.project.isEmpty())
        return std::nullopt;
    return watched;
}

} // namespace

void AppController::_remember_watching(const QString& folder)
{
    _resume.pending = false;
    if (_resume.timer)
        _resume.timer->stop();
    _cfg[WATCHING_KEY] = Config{{"folder", folder.toStdString()},
                                {"project", _win->_get_selected_project_slug().toStdString()},
                                {"user", _username.toStdString()}};
    _save_watching();
}

void AppController::_forget_watching()
{
    _resume.pending = false;
    if (_resume.timer)
        _resume.timer->stop();
    if (!_cfg.contains(WATCHING_KEY))
        return;
    _cfg.erase(WATCHING_KEY);
    _save_watching();
}

void AppController::_follow_watched_project()
{
    // Runs that start after a change of project go to the new one, and so
    // will those after a restart. The list's placeholder, shown while the list
    // is filled again, is no choice.
    if (!_delivery->watching() || !_cfg.contains(WATCHING_KEY))
        return;
    const QString slug = _win->_get_selected_project_slug();
    if (slug.isEmpty() || slug == _t(QStringLiteral("select_project")))
        return;
    Config& watched = _cfg[WATCHING_KEY];
    if (member(watched, "project") == slug)
        return;
    watched["project"] = slug.toStdString();
    _save_watching();
}

void AppController::_save_watching()
{
    // Watching goes on either way; only the next start would not know of it.
    try {
        save_config(_cfg);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Could not remember what is being watched: %s\n", e.what());
    }
}

void AppController::_fetch_projects_and_resume()
{
    const auto watched = watched_in(_cfg);
    // What another user watched is theirs to take up at their next sign-in.
    _resume.pending = watched && watched->user == _username && !_delivery->watching();
    _resume.waiting = false;
    _fetch_projects([this](bool listed) { _resume_watching(listed); });
}

void AppController::_resume_watching(bool listed)
{
    const auto watched = watched_in(_cfg);
    if (!_resume.pending || !watched || _delivery->watching()) {
        _resume.pending = false;
        return;
    }
    if (!QFileInfo(watched->folder).isDir()) {
        _say_not_resumed(watched->folder, watched->project,
                         _t(QStringLiteral("watch_not_resumed_folder"), watched->folder),
                         QStringLiteral("folder_gone"));
        return;
    }
    if (!listed) {
        // Without the list it is not known whether the project still exists.
        if (!_resume.waiting)
            _append_log(_t(QStringLiteral("watch_resume_waiting"), watched->folder));
        _resume.waiting = true;
        if (!_resume.timer) {
            _resume.timer = new QTimer(this);
            _resume.timer->setSingleShot(true);
            // While the project list cannot be had, whether the project still
            // exists is not known: the list is asked for again.
            _resume.timer->setInterval(_intervals.resume_ms);
            connect(_resume.timer, &QTimer::timeout, this, [this] {
                if (_resume.pending)
                    _fetch_projects([this](bool listed) { _resume_watching(listed); });
            });
        }
        _resume.timer->start();
        return;
    }
    const int project = _win->cmb_project_slug->findData(watched->project);
    if (project < 0) {
        _say_not_resumed(watched->folder, watched->project,
                         _t(QStringLiteral("watch_not_resumed_project"), watched->project),
                         QStringLiteral("project_gone"));
        return;
    }
    _resume.pending = false;

    _win->cmb_project_slug->setCurrentIndex(project);
    _win->txt_folder->setText(watched->folder);
    start_auto();
    if (!_delivery->watching())
        return; // the watcher could not start; start_auto has said why
    // What the program is doing is on the upload page; a page the user went to meanwhile stays.
    if (_win->stack->currentIndex() == 0)
        _win->_switch_page(1, 1);
    _append_log(_t(QStringLiteral("watch_resumed_log"), watched->folder) + QStringLiteral(" → ") + watched->project);
    if (_logger)
        _logger->info(QStringLiteral("auto_resumed"),
                      {{QStringLiteral("folder"), watched->folder}, {QStringLiteral("project"), watched->project}});
    _notify(NotificationKind::WatchResumed, _t(QStringLiteral("notify_watch_resumed_title")),
            _t(QStringLiteral("notify_watch_resumed_body"), watched->folder));
}

void AppController::_say_not_resumed(const QString& folder, const QString& project, const QString& text,
                                     const QString& reason)
{
    _forget_watching();
    _win->set_status(text, ui_main::RED);
    _append_log(text);
    if (_logger)
        _logger->warn(QStringLiteral("auto_not_resumed"), {{QStringLiteral("folder"), folder},
                                                           {QStringLiteral("project"), project},
                                                           {QStringLiteral("reason"), reason}});
    _notify(NotificationKind::WatchNotResumed, _t(QStringLiteral("watch_not_resumed_title")), text);
}

} // namespace kestrova
