/*
 * Provides the frameless sign-in window and the two small cards it opens: the exit question and
 * the error message. A click or `sign_in_by_itself` leads to `_start_sign_in`, which locks the
 * button and hands the credentials to `auth_callback` along with a continuation. That continuation
 * reaches `_on_auth_result` only while the window still exists. On success the window stores the
 * credentials, writes the address and user name to the app config, and accepts. `_by_itself` marks
 * a sign-in the window started itself: if that one fails, the window shows a notice and emits
 * `kept_sign_in_failed` rather than opening an error card. Every way of cancelling passes through
 * the exit question.
 */
#include "ui/login_window.h"

#include "base/build_config.h"
#include "store/config_keys.h"
#include "store/settings.h"
#include "text/i18n.h"
#include "ui/compositing.h"
#include "ui/login_style.h"
#include "ui/style.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace kestrova {

using namespace ui_login;

namespace {

// The effect is a child of the card and replaces any effect the card already had.
void add_shadow(QWidget* card, int blur, int dy, int alpha)
{
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(blur);
    shadow->setOffset(0, dy);
    shadow->setColor(QColor(0, 0, 0, alpha));
    card->setGraphicsEffect(shadow);
}

// A frameless window shows a rounded card. Where the desktop composes, the
// window is transparent around the card and its shadow. Where it does not,
// that transparency would come out as a black square: the window shrinks to
// the card instead and takes its rounded shape, without a shadow.
void stand_on_desktop(QDialog* window, QVBoxLayout* outer, QFrame* card, const QMargins& margins, int radius, int blur,
                      int dy, int alpha)
{
    // Where the desktop composites, the margins leave transparent room around the card for its
    // shadow.
    if (translucent_windows_shown()) {
        window->setAttribute(Qt::WA_TranslucentBackground);
        outer->setContentsMargins(margins);
        add_shadow(card, blur, dy, alpha);
        return;
    }
    outer->setContentsMargins(0, 0, 0, 0);
    // This shrinks the current size, so it must run after the window is given its size: the
    // 460×720 sign-in window with margins of 40, 54, 40 and 40 becomes 380×626.
    window->setFixedSize(window->size().shrunkBy(margins));
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(window->size())), radius, radius);
    // The mask clips the window's corners to the same radius as the card.
    window->setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

// Both dialogs draw the same card.
QFrame* dialog_card()
{
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("dialog_bg"));
    card->setStyleSheet(QStringLiteral("QFrame#dialog_bg { background: ") % CARD_BG %
                        QStringLiteral("; border-radius: 12px; border: 1px solid ") % BORDER % QStringLiteral("; }"));
    return card;
}

const QMargins DIALOG_MARGINS(14, 14, 14, 14);

QString lang_button_style(bool active)
{
    // Active and inactive buttons share these rules; only the active one gets the accent fill and
    // rounded corners.
    const QString common = QStringLiteral("font-size: 10px; font-weight: 800; padding: 4px; border: none;");
    if (active)
        return QStringLiteral("QPushButton { background: ") % ACCENT %
               QStringLiteral("; color: white; border-radius: 6px; ") % common % QStringLiteral(" }");
    return QStringLiteral("QPushButton { background: transparent; color: ") % TEXT_DIM % QStringLiteral("; ") % common %
           QStringLiteral(" }");
}

} // namespace

// ---------------------------------------------------------------------------
// LoginWindow

LoginWindow::LoginWindow(QWidget* parent)
    : QDialog(parent)
{
    // With no title bar, the mouse handlers below are what let the user drag the window.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    // Tall enough for the "keep me signed in" line and a notice of three lines under the button.
    setFixedSize(460, 720);
    apply_global_style(this);

    auto* outer = new QVBoxLayout(this);

    wrapper = new QFrame;
    wrapper->setObjectName(QStringLiteral("app_bg"));
    wrapper->setStyleSheet(QStringLiteral("QFrame#app_bg { background: ") % CARD_BG %
                           QStringLiteral("; border-radius: 20px; border: 1px solid ") % BORDER %
                           QStringLiteral("; }"));
    // Called after `setFixedSize` because the path without compositing shrinks that size.
    stand_on_desktop(this, outer, wrapper, QMargins(40, 54, 40, 40), 20, 40, 15, 150);
    outer->addWidget(wrapper);

    auto* card = new QVBoxLayout(wrapper);
    card->setContentsMargins(40, 32, 40, 32);
    card->setSpacing(12);

    lbl_logo = new QLabel;
    lbl_logo->setFixedSize(190, 154);
    lbl_logo->setMinimumHeight(146);
    lbl_logo->setAlignment(Qt::AlignCenter);
    // If no logo can be loaded, a camera emoji takes its place.
    const QPixmap logo = _logo_pixmap_for_dark_bg(130);
    if (logo.isNull()) {
        lbl_logo->setText(QStringLiteral("📸"));
        lbl_logo->setStyleSheet(QStringLiteral("background: transparent; font-size: 40px;"));
    } else {
        lbl_logo->setStyleSheet(QStringLiteral("background: transparent;"));
        // The logo is scaled to fit 148×148, keeping its aspect ratio, inside the 190×154 label.
        lbl_logo->setPixmap(logo.scaled(148, 148, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    auto* logo_row = new QHBoxLayout;
    logo_row->addStretch();
    logo_row->addWidget(lbl_logo);
    logo_row->addStretch();
    card->addLayout(logo_row);

    card->addSpacing(32);

    // Never shown and never read: the address is fixed when the program is built.
    txt_server_url = new QLineEdit(QString::fromUtf8(SERVER_URL));
    txt_server_url->hide();
    card->addWidget(txt_server_url);

    txt_username = new QLineEdit;
    card->addWidget(txt_username);

    txt_password = new QLineEdit;
    txt_password->setEchoMode(QLineEdit::Password);
    card->addWidget(txt_password);

    chk_keep_signed_in = ui_main::_check_box();
    // The colour rule is added to the check box's own sheet, not put in its place.
    chk_keep_signed_in->setStyleSheet(chk_keep_signed_in->styleSheet() +
                                      QStringLiteral("\nQCheckBox { color: ") % TEXT_DIM % QStringLiteral("; }"));
    card->addWidget(chk_keep_signed_in);

    card->addSpacing(12);

    btn_login = new QPushButton;
    btn_login->setObjectName(QStringLiteral("btn_login"));
    btn_login->setCursor(Qt::PointingHandCursor);
    connect(btn_login, &QPushButton::clicked, this, &LoginWindow::_on_login_clicked);
    card->addWidget(btn_login);

    lbl_notice = new QLabel;
    lbl_notice->setWordWrap(true);
    lbl_notice->setAlignment(Qt::AlignCenter);
    lbl_notice->setStyleSheet(QStringLiteral("color: ") % TEXT_DIM %
                              QStringLiteral("; font-size: 12px; background: transparent; border: none;"));
    // Stays hidden until `show_notice` is given a non-empty key.
    lbl_notice->hide();
    card->addWidget(lbl_notice);

    card->addStretch();

    auto* pill = new QFrame;
    pill->setObjectName(QStringLiteral("lang_pill"));
    pill->setStyleSheet(QStringLiteral("QFrame#lang_pill { background: ") % BG_INPUT %
                        QStringLiteral("; border-radius: 10px; border: 1px solid rgba(255,255,255,0.06); }"));
    auto* pill_layout = new QHBoxLayout(pill);
    pill_layout->setContentsMargins(5, 5, 5, 5);
    btn_th = new QPushButton(QStringLiteral("TH"));
    btn_en = new QPushButton(QStringLiteral("EN"));
    for (QPushButton* button : {btn_th, btn_en}) {
        button->setFixedWidth(44);
        button->setCursor(Qt::PointingHandCursor);
        pill_layout->addWidget(button);
    }
    connect(btn_th, &QPushButton::clicked, this, [this] { _switch_lang(QStringLiteral("th")); });
    connect(btn_en, &QPushButton::clicked, this, [this] { _switch_lang(QStringLiteral("en")); });
    auto* lang_row = new QHBoxLayout;
    lang_row->addStretch();
    lang_row->addWidget(pill);
    lang_row->addStretch();
    card->addLayout(lang_row);

    card->addSpacing(10);

    btn_close = new QPushButton;
    btn_close->setObjectName(QStringLiteral("btn_close"));
    btn_close->setFlat(true);
    btn_close->setCursor(Qt::PointingHandCursor);
    connect(btn_close, &QPushButton::clicked, this, &LoginWindow::reject);
    card->addWidget(btn_close);

    // The language buttons get their styles and every widget its text before the fonts are
    // applied; `apply_font_family` only reaches widgets that already exist, so it comes after all
    // of them are built. Filling in the remembered user comes last because it can move focus.
    _update_lang_ui();
    _refresh_strings();
    apply_font_family(this);
    _fill_remembered_user();
}

void LoginWindow::_fill_remembered_user()
{
    // A value that is not a string, or an empty one, leaves the field blank and focus where it
    // was.
    const Config last = config_value(load_app_config(), ConfigKey::LastUsername, ConfigScope::Session);
    if (!last.is_string() || last.get<std::string>().empty())
        return;
    txt_username->setText(QString::fromStdString(last.get<std::string>()));
    // Only the password is left to type.
    txt_password->setFocus();
}

void LoginWindow::_on_login_clicked()
{
    // Only the user name is trimmed; the password is used exactly as typed.
    const QString user = txt_username->text().trimmed();
    const QString pw = txt_password->text();

    if (user.isEmpty() || pw.isEmpty()) {
        ModernErrorDialog(_t(QStringLiteral("missing_info")), _t(QStringLiteral("missing_info_msg")), this,
                          QStringLiteral("warning"))
            .exec();
        return;
    }
    // The user's own sign-in replaces one that the window would have tried by itself.
    _by_itself = false;
    show_notice(QString());
    _start_sign_in(user, pw);
}

void LoginWindow::sign_in_by_itself(const QString& user, const QString& pw)
{
    // No automatic sign-in while one is already running, once the user has typed a password, or
    // when "keep me signed in" is unchecked.
    if (_verifying || !txt_password->text().isEmpty() || !chk_keep_signed_in->isChecked())
        return;
    // Not while the window asks the user something of its own (whether to leave).
    for (const QDialog* asking : findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (asking->isVisible())
            return;
    }
    txt_username->setText(user);
    show_notice(QStringLiteral("kept_signing_in"), user);
    _by_itself = true;
    _start_sign_in(user, pw);
}

void LoginWindow::show_notice(const QString& key, const QString& value)
{
    _notice_key = key;
    _notice_value = value;
    // An empty key clears the notice and hides it; a non-empty one is translated with `value`
    // filled in.
    lbl_notice->setText(key.isEmpty() ? QString() : _t(key, value));
    lbl_notice->setVisible(!key.isEmpty());
}

void LoginWindow::_start_sign_in(const QString& user, const QString& pw)
{
    // The address always comes from SERVER_URL, never from the hidden field.
    const QString url = QString::fromUtf8(SERVER_URL);
    _verifying = true;
    btn_login->setEnabled(false);
    btn_login->setText(_t(QStringLiteral("verifying")));
    // With no callback set, the attempt fails at once with an empty message.
    if (!auth_callback) {
        _on_auth_result(user, pw, url, {false, QString()});
        return;
    }
    // The result may come after the window is gone (closed, then discarded).
    auth_callback(user, pw, url, [window = QPointer<LoginWindow>(this), user, pw, url](const AuthResult& result) {
        if (window)
            window->_on_auth_result(user, pw, url, result);
    });
}

void LoginWindow::_on_auth_result(const QString& user, const QString& pw, const QString& url, const AuthResult& result)
{
    // The button is restored before the visibility check, so a window shown again is ready for
    // another attempt.
    _verifying = false;
    btn_login->setEnabled(true);
    btn_login->setText(_t(QStringLiteral("login")));
    // Closed while the sign-in was out: the user has moved on.
    if (!isVisible())
        return;

    if (!result.first) {
        // `exchange` reads the flag and clears it in one step. A failed automatic attempt puts a
        // notice on the form and emits the signal, with no error card.
        if (std::exchange(_by_itself, false)) {
            show_notice(QStringLiteral("kept_sign_in_failed"), result.second);
            txt_password->setFocus();
            emit kept_sign_in_failed(result.second);
            return;
        }
        // A failed manual attempt shows the service's message below the translated text.
        ModernErrorDialog(_t(QStringLiteral("login_failed_title")),
                          _t(QStringLiteral("login_failed_msg")) % QStringLiteral("\n\n") % result.second, this)
            .exec();
        return;
    }

    username = user;
    password = pw;
    server_url = url;
    // Records whether this success was automatic, then clears the flag for the next attempt.
    _signed_in_by_itself = std::exchange(_by_itself, false);
    // The service accepted the credentials; failing to note the address and
    // the user name in app_config.json loses no more than the name filled in
    // next time, so the sign-in stands.
    try {
        Config setting;
        setting[config_name(ConfigKey::ProgramServerUrl)] = url.toStdString();
        setting[config_name(ConfigKey::LastUsername)] = user.toStdString();
        save_app_config(setting);
    } catch (const std::exception& e) {
        qWarning("Could not record the server address in app_config.json: %s", e.what());
    }
    // Accepts even when the config could not be written.
    accept();
}

void LoginWindow::_switch_lang(const QString& lang)
{
    LanguageManager::set_language(lang);
    _update_lang_ui();
    _refresh_strings();
    // Emits the language as the manager reports it after setting, not the value that was asked
    // for.
    emit language_switched(LanguageManager::get_language());
}

void LoginWindow::_update_lang_ui()
{
    // Any language other than "th" highlights EN.
    const bool thai = LanguageManager::get_language() == QLatin1String("th");
    btn_th->setStyleSheet(lang_button_style(thai));
    btn_en->setStyleSheet(lang_button_style(!thai));
}

void LoginWindow::_refresh_strings()
{
    setWindowTitle(_t(QStringLiteral("login")) % QStringLiteral(" — Kestrova"));
    txt_username->setPlaceholderText(_t(QStringLiteral("username_placeholder")));
    txt_password->setPlaceholderText(_t(QStringLiteral("password_placeholder")));
    // A language switch during a sign-in keeps the button reading "verifying".
    btn_login->setText(_t(_verifying ? QStringLiteral("verifying") : QStringLiteral("login")));
    btn_close->setText(_t(QStringLiteral("cancel")));
    chk_keep_signed_in->setText(_t(QStringLiteral("keep_signed_in")));
    // The notice is translated again with its stored value, so it follows the new language.
    if (!_notice_key.isEmpty())
        lbl_notice->setText(_t(_notice_key, _notice_value));
}

void LoginWindow::reject()
{
    // Only Exit, which accepts the question, closes the window; ✕ and Cancel leave it open.
    ModernConfirmDialog confirm(this);
    if (confirm.exec() == QDialog::Accepted)
        QDialog::reject();
}

void LoginWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape goes through the same exit question as the Cancel button.
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

void LoginWindow::mousePressEvent(QMouseEvent* event)
{
    // Stores where the cursor sits relative to the window's corner, so a drag keeps that same
    // offset.
    if (event->button() == Qt::LeftButton)
        _drag_pos = event->globalPos() - pos();
    QDialog::mousePressEvent(event);
}

void LoginWindow::mouseMoveEvent(QMouseEvent* event)
{
    // Moves only while the left button alone is held and a press was recorded.
    if (event->buttons() == Qt::LeftButton && _drag_pos)
        move(event->globalPos() - *_drag_pos);
    QDialog::mouseMoveEvent(event);
}

void LoginWindow::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing any button ends the drag.
    _drag_pos.reset();
    QDialog::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------------------
// ModernConfirmDialog

ModernConfirmDialog::ModernConfirmDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    // Without compositing, `stand_on_desktop` shrinks this by the 14-pixel margins to 312×172.
    setFixedSize(340, 200);
    apply_global_style(this);

    auto* outer = new QVBoxLayout(this);
    QFrame* card = dialog_card();
    stand_on_desktop(this, outer, card, DIALOG_MARGINS, 12, 25, 8, 140);
    outer->addWidget(card);

    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 14, 18, 14);
    layout->setSpacing(8);

    btn_x = new QPushButton(QStringLiteral("✕"));
    btn_x->setFixedSize(28, 28);
    btn_x->setCursor(Qt::PointingHandCursor);
    btn_x->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: ") % TEXT_DIM %
                         QStringLiteral("; font-size: 14px; font-weight: 700; }\n"
                                        "QPushButton:hover { color: #ef4444; background: rgba(239, 68, 68, 0.12);"
                                        " border-radius: 8px; }"));
    // ✕ rejects, the same as Cancel.
    connect(btn_x, &QPushButton::clicked, this, &QDialog::reject);
    auto* top_row = new QHBoxLayout;
    top_row->addStretch();
    top_row->addWidget(btn_x);
    layout->addLayout(top_row);

    lbl_title = new QLabel(_t(QStringLiteral("exit_app")));
    lbl_title->setAlignment(Qt::AlignCenter);
    lbl_title->setStyleSheet(QStringLiteral("color: ") % TEXT %
                             QStringLiteral("; font-size: 15px; font-weight: 700; letter-spacing: 0.4px;"
                                            " background: transparent;"));
    layout->addWidget(lbl_title);

    lbl_message = new QLabel(_t(QStringLiteral("exit_confirm")));
    lbl_message->setAlignment(Qt::AlignCenter);
    lbl_message->setWordWrap(true);
    lbl_message->setStyleSheet(QStringLiteral("color: ") % TEXT_DIM %
                               QStringLiteral("; font-size: 12px; font-weight: 400; background: transparent;"));
    layout->addWidget(lbl_message);

    layout->addSpacing(4);

    btn_cancel = new QPushButton(_t(QStringLiteral("cancel")));
    btn_cancel->setCursor(Qt::PointingHandCursor);
    btn_cancel->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: 1px solid ") % BORDER %
                              QStringLiteral("; border-radius: 6px; padding: 7px 0; color: ") % TEXT_DIM %
                              QStringLiteral("; font-weight: 500; font-size: 13px; }\n"
                                             "QPushButton:hover { background: ") %
                              BG_INPUT % QStringLiteral("; color: ") % TEXT % QStringLiteral("; }"));
    connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);

    btn_exit = new QPushButton(_t(QStringLiteral("exit")));
    btn_exit->setCursor(Qt::PointingHandCursor);
    btn_exit->setStyleSheet(QStringLiteral("QPushButton { background: #ef4444; border: none; border-radius: 6px;"
                                           " padding: 7px 0; color: white; font-weight: 600; font-size: 13px; }\n"
                                           "QPushButton:hover { background: #dc2626; }"));
    // Only Exit accepts, which is the result `LoginWindow::reject` checks for.
    connect(btn_exit, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(btn_cancel, 1);
    buttons->addWidget(btn_exit, 1);
    layout->addLayout(buttons);
    apply_font_family(this);
}

// ---------------------------------------------------------------------------
// ModernErrorDialog

ModernErrorDialog::ModernErrorDialog(const QString& title, const QString& message, QWidget* parent, const QString& mode)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setFixedSize(380, 220);
    // Like the exit question: the card alone, never on a dark square.
    setStyleSheet(QStringLiteral("QDialog { background: transparent; }"));

    auto* outer = new QVBoxLayout(this);
    QFrame* card = dialog_card();
    stand_on_desktop(this, outer, card, DIALOG_MARGINS, 12, 25, 8, 140);
    outer->addWidget(card);

    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(10);

    // "warning" gets the warning sign; any other mode gets the cross.
    const QString prefix = mode == QLatin1String("warning") ? QStringLiteral("⚠️") : QStringLiteral("❌");
    lbl_title = new QLabel(prefix % QLatin1Char(' ') % title);
    lbl_title->setAlignment(Qt::AlignCenter);
    lbl_title->setStyleSheet(QStringLiteral("color: ") % TEXT %
                             QStringLiteral("; font-size: 15px; font-weight: 700; background: transparent;"));
    QPalette title_palette = lbl_title->palette();
    title_palette.setColor(QPalette::WindowText, QColor(255, 255, 255));
    title_palette.setColor(QPalette::Text, QColor(255, 255, 255));
    lbl_title->setPalette(title_palette);
    layout->addWidget(lbl_title);

    lbl_message = new QLabel(message);
    lbl_message->setWordWrap(true);
    lbl_message->setAlignment(Qt::AlignCenter);
    lbl_message->setStyleSheet(QStringLiteral("color: ") % TEXT_DIM %
                               QStringLiteral("; font-size: 13px; font-weight: 500; background: transparent;"));
    QPalette message_palette = lbl_message->palette();
    message_palette.setColor(QPalette::WindowText, QColor(229, 231, 235));
    message_palette.setColor(QPalette::Text, QColor(229, 231, 235));
    lbl_message->setPalette(message_palette);
    // A stretch of 1 gives the message the card's spare height.
    layout->addWidget(lbl_message, 1);

    btn_ok = new QPushButton(_t(QStringLiteral("ok")));
    btn_ok->setCursor(Qt::PointingHandCursor);
    btn_ok->setStyleSheet(QStringLiteral("QPushButton { background: ") % ACCENT %
                          QStringLiteral("; border-radius: 8px; padding: 8px 0; color: white; font-weight: 700;"
                                         " border: none; }\n"
                                         "QPushButton:hover { background: ") %
                          ACCENT_H % QStringLiteral("; }"));
    connect(btn_ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(btn_ok);
    // Applied last, once every label and the button exist.
    apply_font_family(this);
}

} // namespace kestrova
