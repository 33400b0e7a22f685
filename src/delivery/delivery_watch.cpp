// Watching the folder: its start with the photos already there, new photos as
// the watcher reports them, its end (Stop, the folder gone, a sign-out), and
// which folders photos are taken from.

#include "delivery/delivery.h"

#include "delivery/unfinished_photos.h"
#include "run/processor.h"
#include "store/settings.h"
#include "text/i18n.h"
#include "watch/watcher.h"

#include <QTimer>

namespace kestrova {

namespace {

// How often watching checks that its observer is still alive; it ends by itself
// when the watched folder is deleted or moved away. The same look also counts
// the photos it still holds (being written, in their quiet time), often enough
// for the window to follow a card being copied in.
constexpr int WATCH_CHECK_INTERVAL_MS = 250;

// A folder copied in takes a moment to fill: its photos are counted this long
// after the end of the quiet time.
constexpr int SUBFOLDER_COUNT_DELAY_MS = 1000;

} // namespace

bool Delivery::start_watch(const QString& folder, QString* why)
{
    _watching = true;
    emit watching_changed(true);
    emit status(_t(QStringLiteral("watching")), Tone::Working);
    emit job_state_changed();

    // The watcher starts before the folder is read, so a photo that arrives
    // while the first run is checked is reported. One that is both read and
    // reported unchanged goes once: the report of a file already taken in the
    // same state is dropped.
    const FolderScope scope = _folder_scope();
    // What this watch sends to the GUI thread is bound to `_watch`: once
    // watching ends (or the sign-in does), what is still on its way goes
    // unhandled. The watcher's threads only carry the pointer; it is looked at
    // on the GUI thread.
    delete _watch;
    _watch = new QObject(_session);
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
        _extensions, _quiet_seconds, scope);
    watcher->on_incomplete = [this, while_watching](const QStringList& paths) {
        while_watching([this, paths] { _say_incomplete(paths); });
    };
    watcher->on_watch_limit = [this, while_watching](const QString& where) {
        while_watching([this, where] {
            // Said once, in words; the look at the whole folder every minute
            // still finds what arrives there.
            _log(_t(QStringLiteral("watch_limit_log"), where));
            emit status(_t(QStringLiteral("watch_limit_status")), Tone::Bad);
            _event(QStringLiteral("watch_limit_reached"), {{QStringLiteral("folder"), where}}, true);
        });
    };
    if (!scope.subfolders) {
        watcher->on_subfolder_left_out = [this, while_watching](const QString& subfolder) {
            while_watching([this, subfolder] { _check_new_subfolder(subfolder); });
        };
    }
    try {
        watcher->start();
    } catch (const std::exception& e) {
        *why = QString::fromUtf8(e.what());
        return false;
    }
    _watcher = std::move(watcher);
    if (!_watch_check_timer) {
        _watch_check_timer = new QTimer(this);
        _watch_check_timer->setInterval(WATCH_CHECK_INTERVAL_MS);
        connect(_watch_check_timer, &QTimer::timeout, this, &Delivery::_check_watcher_alive);
    }
    _watch_check_timer->start();
    _watch_report.open();
    if (!_rescan_timer) {
        _rescan_timer = new QTimer(this);
        connect(_rescan_timer, &QTimer::timeout, this, &Delivery::_rescan);
    }
    _rescan_timer->start(_timing.rescan_ms);
    _event(QStringLiteral("auto_started"), {{QStringLiteral("folder"), folder}});

    _names.reset(_project_key(_sources.choices().project_slug), folder);
    _subfolders_said = false;
    // A big card takes a while to list: it is read on the files' thread, so
    // the window stays with the user; a stop meanwhile drops what was found.
    delete _scan;
    _scan = new QObject(_watch);
    const QStringList extensions = _extensions;
    const double quiet = _watcher->debounce_seconds;
    _files->send(
        _scan, [folder, extensions, scope, quiet] { return scan_folder_for_sending(folder, extensions, scope, quiet); },
        [this](ServiceReply<FolderScan> reply) {
            delete _scan;
            FolderScan scan;
            try {
                scan = reply.get();
            } catch (const std::exception& e) {
                // The watcher still reports what arrives, and the next look
                // at the whole folder finds what is there.
                emit status(_t(QStringLiteral("folder_unreadable"), QString::fromUtf8(e.what())), Tone::Bad);
                _prime_names();
                return;
            }
            _on_watched_folder_scanned(scan);
        });
    return true;
}

void Delivery::_on_watched_folder_scanned(const FolderScan& scan)
{
    if (!_watching || !_watcher)
        return;
    _say_subfolders_left_out(scan.left_in_subfolders);
    // A photo still being written may still be coming in (a card being copied
    // into the folder): the watcher delivers it once it is finished, whole.
    // The others go at once.
    QStringList settled;
    QStringList recent;
    for (const QString& path : qAsConst(scan.files))
        (scan.unfinished.contains(path) ? recent : settled) << path;
    _watcher->deliver_when_settled(recent);
    if (!settled.isEmpty() || !_pending_files.isEmpty())
        _take(settled);
    else
        _prime_names();
}

void Delivery::_prime_names()
{
    // The project's names are had as the watch starts, so that a photo taken
    // while the service cannot be reached is known to be new.
    const QString slug = _sources.choices().project_slug;
    if (slug.isEmpty())
        return;
    const ServiceAccess access = _sources.access();
    delete _priming;
    _priming = new NameCheck(_service, _files, _names, _photos, _watch);
    connect(_priming, &NameCheck::service_reached, this, [this] { service_reached(true); });
    _priming->start({}, access, slug, _session_id, upload_target(access.server_url, slug, _session_id, QString()),
                    [this](CheckedPhotos) {
                        _priming->deleteLater();
                        _priming = nullptr;
                        emit job_state_changed();
                    });
}

void Delivery::_check_watcher_alive()
{
    if (!_watching || !_watcher)
        return;
    if (_watcher->is_running()) {
        _show_settling(_watcher->pending_count());
        return;
    }
    // The folder was deleted or moved away: nothing more can arrive.
    const QString folder = _watcher->folder;
    stop();
    emit status(_t(QStringLiteral("watch_folder_gone"), folder), Tone::Bad);
    emit folder_gone(folder);
}

void Delivery::_stop_watching()
{
    _watching = false;
    if (_watch_check_timer)
        _watch_check_timer->stop();
    if (_rescan_timer)
        _rescan_timer->stop();
    delete _rescanning;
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
    _paused = false;
    _settling = 0;
    // A folder being read for Upload Now is not sent.
    delete _scan;
    // A check under way does not start its run; questions are not asked.
    if (_preparing) {
        // Deleted at once: nothing of it is handled after this, even within
        // a dialog's loop.
        delete _name_check;
        _set_preparing(false);
    }
    _questions.clear();
    // A stopped job has no summary of its own; the watch as a whole has one.
    _report.close();
    if (_watch_report.is_open()) {
        _watch_report.close();
        _summarise(_watch_report.counts());
    }
    if (_unfinished)
        _unfinished->cancel();
    // Retries belong to watching; what waited stays unsent, as failed.
    _photos.cancel_retries();
    if (_retry_timer)
        _retry_timer->stop();
    _update_service_probe();
    _event(QStringLiteral("auto_stopped"));
    // The buttons go back to idle, after a watch or a one-off job alike.
    emit watching_changed(false);
    emit job_state_changed();
}

void Delivery::_rescan()
{
    if (!_watching || !_watcher || _rescanning)
        return;
    // The folder is read, and each photo's state compared with the state it
    // was taken in, on the files' thread; the photos new or changed since come
    // back. The watcher's own rule still decides when one still being written goes.
    _rescanning = new QObject(_watch);
    _files->send(
        _rescanning,
        [folder = _watcher->folder, extensions = _extensions, scope = _folder_scope(), quiet = _quiet_seconds,
         taken = _photos.taken_versions()] {
            FolderScan scan = scan_folder_for_sending(folder, extensions, scope, quiet);
            FolderScan fresh;
            for (const QString& path : qAsConst(scan.files)) {
                const auto was = taken.constFind(path);
                if (was != taken.cend() && SessionPhotos::version_of(path) == std::optional(*was))
                    continue;
                fresh.files << path;
                if (scan.unfinished.contains(path))
                    fresh.unfinished.insert(path);
            }
            return fresh;
        },
        [this](ServiceReply<FolderScan> reply) {
            delete _rescanning;
            FolderScan fresh;
            try {
                fresh = reply.get();
            } catch (const std::exception&) {
                return; // the folder is being moved or is gone: the watcher tells
            }
            QStringList settled;
            QStringList recent;
            for (const QString& path : qAsConst(fresh.files)) {
                // Photos the watcher holds go by its rule, once.
                (fresh.unfinished.contains(path) ? recent : settled) << path;
            }
            if (!recent.isEmpty())
                _watcher->deliver_when_settled(recent);
            on_photos_found(settled);
        });
}

void Delivery::on_photos_found(const QStringList& files)
{
    if (!_watching)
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
        _take(changed);
}

void Delivery::on_photo_received(const QString& path)
{
    // The receiver knows the transfer ended whole: no quiet time. The watcher
    // reports the same file too, which is then found taken.
    if (_photos.taken_unchanged(path))
        return;
    _take({path});
}

FolderScope Delivery::_folder_scope() const
{
    FolderScope scope;
    scope.subfolders = _sources.choices().include_subfolders;
    // Copies this program makes (the size limiter's) are never photos to send.
    scope.skipped = QStringList{APP_BASE()};
    return scope;
}

void Delivery::_say_subfolders_left_out(int count)
{
    if (count <= 0 || _subfolders_said)
        return;
    _subfolders_said = true;
    _log(_t(QStringLiteral("subfolders_left_out"), QString::number(count)));
    _event(QStringLiteral("subfolder_photos_left_out"), {{QStringLiteral("photos"), count}});
}

void Delivery::_check_new_subfolder(const QString& folder)
{
    if (!_watch || _subfolders_said)
        return;
    // Bound to the watch: it does not count once watching has ended.
    QTimer::singleShot(int(_quiet_seconds * 1000) + SUBFOLDER_COUNT_DELAY_MS, _watch, [this, folder] {
        if (_subfolders_said)
            return;
        FolderScope everything;
        everything.subfolders = true;
        everything.skipped = QStringList{APP_BASE()};
        try {
            _say_subfolders_left_out(scan_folder(folder, _extensions, everything).files.size());
        } catch (const std::exception&) {
            // Gone again, or unreadable: nothing to say.
        }
    });
}

} // namespace kestrova
