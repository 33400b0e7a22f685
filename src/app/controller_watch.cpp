// Watching the folder: its start with the photos already there, new photos as
// the watcher reports them, its end (Stop Watch, the folder gone, a sign-out).

#include "app/app_controller.h"

#include "app/controller_support.h"
#include "delivery/unfinished_photos.h"
#include "run/processor.h"
#include "text/i18n.h"
#include "ui/desktop_notifier.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/style.h"
#include "watch/watcher.h"

#include <QTimer>

#include <functional>

namespace kestrova {

using ui_main::RED;
using ui_main::YELLOW;

namespace {

// How often watching checks that its observer is still alive; it ends by itself
// when the watched folder is deleted or moved away. The same look also counts
// the photos it still holds (being written, in their quiet time), often enough
// for the window to follow a card being copied in.
constexpr int WATCH_CHECK_INTERVAL_MS = 250;

} // namespace

void AppController::start_auto()
{
    QString folder;
    if (!_folder_and_project_chosen(folder))
        return;

    try {
        _save_current_cfg();
    } catch (const std::exception& e) {
        // Watching does not need the saved settings; the user learns that they
        // will not be there next time.
        dialogs::warning(_win.get(), _t(QStringLiteral("save_settings")),
                         _t(QStringLiteral("settings_not_saved"), QString::fromUtf8(e.what())));
    }

    _auto_running = true;
    _win->set_auto_running(true);
    _win->set_status(_t(QStringLiteral("watching")), YELLOW);
    emit job_state_changed();

    // The watcher starts before the folder is read, so a photo that arrives
    // while the first run is prepared (its duplicate check, its dialog) is
    // reported. One that is both read and reported unchanged goes once: the
    // report of a file already taken in the same state is dropped.
    const QStringList extensions = watch_extensions(_cfg);
    const FolderScope scope = _folder_scope();
    // What this watch sends to the GUI thread is bound to `_watch`: once
    // watching ends (or the sign-in does), what is still on its way goes
    // unhandled. The watcher's threads only carry the pointer; it is looked at
    // on the GUI thread.
    delete _watch;
    _watch = new QObject(_signed_in);
    const auto while_watching = [this, watch = QPointer<QObject>(_watch)](std::function<void()> step) {
        QMetaObject::invokeMethod(
            this,
            [watch, step = std::move(step)] {
                if (watch)
                    step();
            },
            Qt::QueuedConnection);
    };
    auto watcher = std::make_unique<FolderWatcher>(
        folder,
        [this, while_watching](const QStringList& batch) { while_watching([this, batch] { on_photos_found(batch); }); },
        extensions, debounce_seconds(_cfg), scope);
    watcher->on_incomplete = [this, while_watching](const QStringList& paths) {
        while_watching([this, paths] { _say_incomplete(paths); });
    };
    if (!scope.subfolders) {
        watcher->on_subfolder_left_out = [this, while_watching](const QString& subfolder) {
            while_watching([this, subfolder] { _check_new_subfolder(subfolder); });
        };
    }
    try {
        watcher->start();
    } catch (const std::exception& e) {
        _watch_failed(QString::fromUtf8(e.what()));
        return;
    }
    _watcher = std::move(watcher);
    if (!_watch_check_timer) {
        _watch_check_timer = new QTimer(this);
        _watch_check_timer->setInterval(WATCH_CHECK_INTERVAL_MS);
        connect(_watch_check_timer, &QTimer::timeout, this, &AppController::_check_watcher_alive);
    }
    _watch_check_timer->start();
    _log_info(QStringLiteral("auto_started"), {{QStringLiteral("folder"), folder}});
    _remember_watching(folder);

    FolderScan scan;
    try {
        scan = scan_folder_for_sending(folder, extensions, scope, _watcher->debounce_seconds);
    } catch (const std::exception& e) {
        _watch_failed(QString::fromUtf8(e.what()));
        return;
    }
    const QStringList& files = scan.files;
    _names.reset(_project_key(_win->_get_selected_project_slug()), folder);
    _subfolders_said = false;
    _say_subfolders_left_out(scan.left_in_subfolders);
    // A photo written within the quiet time may still be coming in (a card
    // being copied into the folder): the watcher delivers it once it has
    // settled, whole. The others go at once.
    QStringList settled;
    QStringList recent;
    for (const QString& path : files)
        (scan.unfinished.contains(path) ? recent : settled) << path;
    _watcher->deliver_when_settled(recent);
    if (!settled.isEmpty())
        _start_processor(settled);
    else
        _prime_names();
}

void AppController::_prime_names()
{
    // The project's names are had as the watch starts, so that a photo taken
    // while the service cannot be reached is known to be new.
    const QString slug = _win->_get_selected_project_slug();
    if (slug.isEmpty())
        return;
    delete _priming;
    _priming = new NameCheck(_service, _files, _names, _photos, _watch);
    connect(_priming, &NameCheck::service_reached, this, [this] { _service_reached(true); });
    _priming->start({}, service_access(), slug, _run_session_id(),
                    upload_target(_server_url, slug, _run_session_id(), QString()), [this](CheckedPhotos) {
                        _priming->deleteLater();
                        _priming = nullptr;
                        emit job_state_changed();
                    });
}

void AppController::_watch_failed(const QString& reason)
{
    stop_auto();
    const QString text = _t(QStringLiteral("watch_failed"), reason);
    _win->set_status(text, RED);
    dialogs::warning(_win.get(), _t(QStringLiteral("running_auto")), text);
}

void AppController::_check_watcher_alive()
{
    if (!_auto_running || !_watcher)
        return;
    if (_watcher->is_running()) {
        _show_settling(_watcher->pending_count());
        return;
    }
    // The folder was deleted or moved away: nothing more can arrive.
    const QString folder = _watcher->folder;
    stop_auto();
    _win->set_status(_t(QStringLiteral("watch_folder_gone"), folder), RED);
    _notify(NotificationKind::FolderGone, _t(QStringLiteral("notify_folder_gone_title")),
            _t(QStringLiteral("notify_folder_gone_body"), folder));
}

void AppController::stop_auto()
{
    _stop_watching();
    _forget_watching();
}

void AppController::_stop_watching()
{
    _auto_running = false;
    if (_watch_check_timer)
        _watch_check_timer->stop();
    if (_watcher) {
        _watcher->stop();
        _watcher.reset();
    }
    delete _watch;
    if (run_under_way()) {
        _processor->stop();
        _run_stopped = true;
    }
    _pending_files.clear();
    _settling = 0;
    // A folder being read for Upload Now is not sent.
    delete _scan;
    // A run being prepared (its names checked, its copies made) does not start.
    if (_preparing) {
        // Deleted at once: nothing of it is handled after this, even within
        // a dialog's loop.
        delete _name_check;
        _set_preparing(false);
    }
    // A stopped job has no summary: the stop's status stands.
    _report.close();
    if (_unfinished)
        _unfinished->cancel();
    // Retries belong to watching; what waited stays unsent, as failed.
    _photos.cancel_retries();
    if (_retry_timer)
        _retry_timer->stop();
    _update_service_probe();
    if (_win) {
        _win->set_auto_running(false);
        _win->set_status(_t(QStringLiteral("stopped")), RED);
        _show_counters();
    }
    _log_info(QStringLiteral("auto_stopped"));
    emit job_state_changed();
}

void AppController::on_photos_found(const QStringList& files)
{
    if (!_auto_running)
        return;
    // A file in the state in which it was taken is already queued, sent,
    // waiting for its retry or an answer, or left out by the user: the folder
    // scan at the start. A file written since is new.
    QStringList changed;
    for (const QString& path : files) {
        if (!_photos.taken_unchanged(path))
            changed << path;
    }
    if (!changed.isEmpty())
        _start_processor(changed);
}

} // namespace kestrova
