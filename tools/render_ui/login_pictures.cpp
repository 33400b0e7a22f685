#include "render_support.h"

#include "text/i18n.h"
#include "ui/compositing.h"
#include "ui/login_window.h"

#include <QLineEdit>

namespace kestrova::render {

namespace {

QImage login_window()
{
    LoginWindow window;
    return snapshot(&window);
}

QImage login_window_filled()
{
    LoginWindow window;
    window.txt_username->setText(QStringLiteral("somchai@example.com"));
    window.txt_password->setText(QStringLiteral("secret-password"));
    return snapshot(&window);
}

QImage exit_confirmation()
{
    LoginWindow parent;
    ModernConfirmDialog dialog(&parent);
    return snapshot(&dialog);
}

QImage missing_information()
{
    LoginWindow parent;
    ModernErrorDialog dialog(_t(QStringLiteral("missing_info")), _t(QStringLiteral("missing_info_msg")), &parent,
                             QStringLiteral("warning"));
    return snapshot(&dialog);
}

QImage login_failed()
{
    LoginWindow parent;
    ModernErrorDialog dialog(_t(QStringLiteral("login_failed_title")),
                             _t(QStringLiteral("login_failed_msg")) % QStringLiteral("\n\n") %
                                 _t(QStringLiteral("api_conn_failed")),
                             &parent);
    return snapshot(&dialog);
}

// The same windows on a desktop that composes no translucency.
Picture without_compositor(const QString& name, QImage (*draw)())
{
    return {name + QStringLiteral("_no_compositor"), [draw] {
                set_translucency_override(false);
                QImage image = draw();
                set_translucency_override(std::nullopt);
                return image;
            }};
}

} // namespace

std::vector<Picture> login_pictures()
{
    return {
        {QStringLiteral("login"), login_window},
        {QStringLiteral("login_filled"), login_window_filled},
        {QStringLiteral("login_exit_confirm"), exit_confirmation},
        {QStringLiteral("login_missing_info"), missing_information},
        {QStringLiteral("login_failed"), login_failed},
        without_compositor(QStringLiteral("login"), login_window),
        without_compositor(QStringLiteral("login_exit_confirm"), exit_confirmation),
        without_compositor(QStringLiteral("login_failed"), login_failed),
    };
}

} // namespace kestrova::render
