// Start Watch and Stop Watch: the choices are kept, delivery watches the
// folder, and what is being watched is remembered for the next start.

#include "app/app_controller.h"

#include "app/controller_support.h"
#include "text/i18n.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/style.h"

namespace kestrova {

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
    _delivery->set_folder_settings(watch_extensions(_cfg), debounce_seconds(_cfg));
    QString why;
    if (!_delivery->start_watch(folder, &why)) {
        _watch_failed(why);
        return;
    }
    _remember_watching(folder);
}

void AppController::_watch_failed(const QString& reason)
{
    stop_auto();
    const QString text = _t(QStringLiteral("watch_failed"), reason);
    _win->set_status(text, ui_main::RED);
    dialogs::warning(_win.get(), _t(QStringLiteral("running_auto")), text);
}

void AppController::stop_auto()
{
    _delivery->stop();
    _forget_watching();
}

} // namespace kestrova
