// Which folders photos are taken from (the chosen folder, with its subfolders
// when the user says so), what is said of photos left out in subfolders, and
// the names photos go under on the service.

#include "app/app_controller.h"

#include "app/controller_support.h"
#include "store/settings.h"
#include "text/i18n.h"
#include "ui/main_window.h"
#include "ui/upload_page.h"
#include "watch/watcher.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QTimer>

namespace kestrova {

namespace {

// A folder copied in takes a moment to fill: its photos are counted this long
// after the end of the quiet time.
constexpr int SUBFOLDER_COUNT_DELAY_MS = 1000;

} // namespace

FolderScope AppController::_folder_scope() const
{
    FolderScope scope;
    scope.subfolders = _win->upload_page()->chk_include_subfolders->isChecked();
    // Copies this program makes (the size limiter's) are never photos to send.
    scope.skipped = QStringList{APP_BASE()};
    return scope;
}

void AppController::_say_subfolders_left_out(int count)
{
    if (count <= 0 || _subfolders_said)
        return;
    _subfolders_said = true;
    _append_log(_t(QStringLiteral("subfolders_left_out"), QString::number(count)));
    _log_info(QStringLiteral("subfolder_photos_left_out"), {{QStringLiteral("photos"), count}});
}

void AppController::_check_new_subfolder(const QString& folder)
{
    if (!_watch || _subfolders_said)
        return;
    // Bound to the watch: it does not count once watching has ended.
    QTimer::singleShot(int(debounce_seconds(_cfg) * 1000) + SUBFOLDER_COUNT_DELAY_MS, _watch, [this, folder] {
        if (_subfolders_said)
            return;
        FolderScope everything;
        everything.subfolders = true;
        everything.skipped = QStringList{APP_BASE()};
        try {
            _say_subfolders_left_out(scan_folder(folder, watch_extensions(_cfg), everything).files.size());
        } catch (const std::exception&) {
            // Gone again, or unreadable: nothing to say.
        }
    });
}

QHash<QString, QString> AppController::_names_to_send_as(const QStringList& paths)
{
    QHash<QString, QString> names;
    for (const QString& path : paths) {
        const QString name = _names.name_for(path);
        if (name != QFileInfo(path).fileName())
            names.insert(path, name);
    }
    return names;
}

Config AppController::_with_send_names(Config run_cfg, const QStringList& paths)
{
    Config send_as = Config::object();
    const QHash<QString, QString> names = _names_to_send_as(paths);
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        send_as[it.key().toStdString()] = it.value().toStdString();
    if (!send_as.empty())
        run_cfg[config_name(ConfigKey::SendAs)] = send_as;
    return run_cfg;
}

} // namespace kestrova
