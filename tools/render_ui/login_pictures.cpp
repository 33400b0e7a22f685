/*
 * Builds the login pictures: each drawing function makes its own LoginWindow, or a dialog parented
 * to one, puts it into one state and hands it to snapshot. Because every object lives on the stack
 * of its function, each picture starts from a fresh window. login_pictures pairs the functions
 * with file stems, and without_compositor wraps three of them to draw again with translucency
 * forced off.
 */
#include "render_support.h"

#include "text/i18n.h"
#include "ui/compositing.h"
#include "ui/login_window.h"

#include <QCheckBox>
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

// The window signing in by itself with a kept password, the service not answering yet.
QImage signing_in_by_itself()
{
    LoginWindow window;
    // The callback never calls its AuthDone, so the sign-in started below never finishes and the
    // window stays in its waiting state.
    window.auth_callback = [](const QString&, const QString&, const QString&, LoginWindow::AuthDone) {};
    // Keep signed in is checked before the sign-in starts, so the picture shows the box ticked as
    // a kept sign-in would have it.
    window.chk_keep_signed_in->setChecked(true);
    window.sign_in_by_itself(QStringLiteral("somchai@example.com"), QStringLiteral("kept"));
    return snapshot(&window);
}

// A kept sign-in that found no network, waiting to try again.
QImage kept_sign_in_retrying()
{
    LoginWindow window;
    window.txt_username->setText(QStringLiteral("somchai@example.com"));
    window.chk_keep_signed_in->setChecked(true);
    // The notice is keyed and its text is the translated net_unreachable message, so it follows
    // the current language.
    window.show_notice(QStringLiteral("kept_sign_in_retrying"), _t(QStringLiteral("net_unreachable")));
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
    // The message joins the failure text, a blank line and the network text with QStringBuilder,
    // as one string.
    ModernErrorDialog dialog(_t(QStringLiteral("login_failed_title")),
                             _t(QStringLiteral("login_failed_msg")) % QStringLiteral("\n\n") %
                                 _t(QStringLiteral("net_unreachable")),
                             &parent);
    return snapshot(&dialog);
}

// The same windows on a desktop that composes no translucency.
Picture without_compositor(const QString& name, QImage (*draw)())
{
    // draw is captured by value; the override is set just for this drawing and reset to nullopt
    // afterwards, so later pictures go back to normal detection. A stem of login becomes
    // login_no_compositor.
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
        {QStringLiteral("login_signing_in_by_itself"), signing_in_by_itself},
        {QStringLiteral("login_kept_retrying"), kept_sign_in_retrying},
        {QStringLiteral("login_exit_confirm"), exit_confirmation},
        {QStringLiteral("login_missing_info"), missing_information},
        {QStringLiteral("login_failed"), login_failed},
        without_compositor(QStringLiteral("login"), login_window),
        without_compositor(QStringLiteral("login_exit_confirm"), exit_confirmation),
        without_compositor(QStringLiteral("login_failed"), login_failed),
    };
}

} // namespace kestrova::render
