// A laptop left at the venue: the program keeps its sign-in (the password in
// the desktop's credential store, never in the clear) so that the next start
// signs in by itself and watching goes on, and it can start when the user logs
// in. Signing out forgets the kept password.

#include "app/app_controller.h"

#include "store/autostart.h"
#include "store/config_keys.h"
#include "store/settings.h"
#include "text/i18n.h"
#include "text/logger.h"
#include "ui/dialogs.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/system_page.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>

namespace kestrova {

namespace {

struct Keeping
{
    bool keep = false;
    QString user;
};

Keeping keeping_in(const Config& app_config)
{
    return {config_bool(app_config, ConfigKey::KeepSignedIn, ConfigScope::Session),
            config_text(app_config, ConfigKey::KeptUsername, ConfigScope::Session)};
}

void save_keeping(const Keeping& keeping)
{
    // The sign-in itself stands either way; only the next start would not know.
    try {
        save_app_config(Config{
            {config_name(ConfigKey::KeepSignedIn), keeping.keep},
            {config_name(ConfigKey::KeptUsername), keeping.keep ? Config(keeping.user.toStdString()) : Config()}});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Could not remember whether to keep the sign-in: %s\n", e.what());
    }
}

} // namespace

void AppController::_offer_kept_sign_in(LoginWindow& window)
{
    const Keeping kept = keeping_in(load_app_config());
    window.chk_keep_signed_in->setChecked(kept.keep);
    if (!kept.keep || kept.user.isEmpty())
        return;
    window.txt_username->setText(kept.user);
    window.show_notice(QStringLiteral("kept_signing_in"), kept.user);
    const QPointer<LoginWindow> open = &window;
    // Out of reach is worth another try: at a restart the network often comes
    // up after the program. A refusal waits for the user.
    connect(&window, &LoginWindow::kept_sign_in_failed, this, [this, open, user = kept.user](const QString& why) {
        if (!_sign_in_unreachable || !open)
            return;
        open->show_notice(QStringLiteral("kept_sign_in_retrying"), why);
        QTimer::singleShot(_intervals.kept_sign_in_retry_ms, open,
                           [this, open, user] { _try_kept_sign_in(open, user); });
    });
    _try_kept_sign_in(open, kept.user);
}

void AppController::_try_kept_sign_in(const QPointer<LoginWindow>& window, const QString& user)
{
    // The credential store may take seconds to answer: not on the GUI thread.
    _files->send(
        _signed_in, [session = _session_id, user] { return load_password(session, user); },
        [window, user](ServiceReply<QString> reply) {
            if (!window)
                return;
            const QString password = reply.get();
            if (password.isEmpty())
                window->show_notice(QStringLiteral("kept_sign_in_failed"), _t(QStringLiteral("kept_password_missing")));
            else
                window->sign_in_by_itself(user, password);
        });
}

void AppController::_keep_signed_in(bool keep, bool password_kept_already)
{
    const Keeping kept = keeping_in(load_app_config());
    // A password kept for another account, or no longer to be kept, is forgotten.
    if (!kept.user.isEmpty() && (!keep || kept.user != _username))
        _files->send([session = _session_id, user = kept.user] { forget_password(session, user); });
    if (keep && !password_kept_already)
        _files->send([session = _session_id, user = _username, password = _password] {
            save_password(session, user, password);
        });
    if (kept.keep != keep || (keep && kept.user != _username) || (!keep && !kept.user.isEmpty())) {
        save_keeping({keep, _username});
        _log_info(keep ? QStringLiteral("sign_in_kept") : QStringLiteral("sign_in_forgotten"),
                  {{QStringLiteral("user"), keep ? _username : kept.user}});
    }
    _show_sign_in_settings();
}

void AppController::_set_start_at_login(bool start)
{
    try {
        set_starts_at_login(start, QCoreApplication::applicationFilePath());
        _log_info(start ? QStringLiteral("start_at_login_on") : QStringLiteral("start_at_login_off"));
    } catch (const std::exception& e) {
        if (_logger)
            _logger->warn(QStringLiteral("start_at_login_failed"),
                          {{QStringLiteral("error"), QString::fromUtf8(e.what())}});
        dialogs::warning(_win.get(), _t(QStringLiteral("settings")), _t(QStringLiteral("start_at_login_failed")));
    }
    _show_sign_in_settings();
}

void AppController::_show_sign_in_settings()
{
    // A window built while the sign-in was out may not have made its settings page yet.
    if (!_win || !_win->system_page())
        return;
    _win->system_page()->show_sign_in_settings(keeping_in(load_app_config()).keep, starts_at_login());
}

} // namespace kestrova
