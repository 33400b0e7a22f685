#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrova {

// The frameless sign-in window. It never talks to the service itself: it hands
// the typed credentials to `auth_callback` and shows the outcome. With a kept
// password it signs in by itself (sign_in_by_itself), without waiting for a
// click; when that fails it says why and waits for the user as before.
class LoginWindow : public QDialog
{
    Q_OBJECT

public:
    // (accepted, message shown on failure).
    using AuthResult = std::pair<bool, QString>;
    using AuthDone = std::function<void(AuthResult)>;
    // Starts the sign-in with (user name, password, service base URL) and hands
    // its result to `done` on the GUI thread, at once or later; the window stays
    // responsive meanwhile and shows that it is verifying. Never throws.
    using AuthCallback = std::function<void(const QString& user, const QString& pw, const QString& url, AuthDone done)>;

    explicit LoginWindow(QWidget* parent = nullptr);

    // Signs in as `user` with a kept password, as a click would with typed
    // ones; nothing happens while a sign-in is out, once the user has begun to
    // type a password, with "keep me signed in" turned off, or while the window
    // asks whether to leave. A failure shows
    // in the notice line (no message box: nobody may be at the computer) and
    // is reported by kept_sign_in_failed.
    void sign_in_by_itself(const QString& user, const QString& pw);
    // True once a sign-in by itself has been accepted.
    bool signed_in_by_itself() const { return _signed_in_by_itself; }
    // A line under the sign-in button for what the window does by itself: the
    // catalogue text of `key` with `value` in place of its "%"; an empty key hides it.
    void show_notice(const QString& key, const QString& value = QString());

    // Filled by a successful sign-in, which also remembers the user name for
    // the next sign-in window (app_config.json "last_username").
    QString username;
    QString password;
    QString server_url;

    AuthCallback auth_callback;

    QLineEdit* txt_username = nullptr;
    QLineEdit* txt_password = nullptr;
    QLineEdit* txt_server_url = nullptr;
    // "Keep me signed in": off unless the last sign-in kept it on.
    QCheckBox* chk_keep_signed_in = nullptr;
    QPushButton* btn_login = nullptr;
    QLabel* lbl_notice = nullptr;
    QPushButton* btn_th = nullptr;
    QPushButton* btn_en = nullptr;
    QPushButton* btn_close = nullptr;
    QFrame* wrapper = nullptr;
    QLabel* lbl_logo = nullptr;

public slots:
    // Every way of closing without signing in passes the exit confirmation.
    void reject() override;

signals:
    // The user chose a language on the TH/EN switch (the catalogue already speaks it).
    void language_switched(const QString& code);
    // A sign-in by itself was not accepted; `message` says why, in the current language.
    void kept_sign_in_failed(const QString& message);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void _on_login_clicked();
    void _start_sign_in(const QString& user, const QString& pw);
    void _on_auth_result(const QString& user, const QString& pw, const QString& url, const AuthResult& result);
    void _switch_lang(const QString& lang);
    void _update_lang_ui();
    void _refresh_strings();
    // The user name of the last sign-in that succeeded, typed in already.
    void _fill_remembered_user();

    std::optional<QPoint> _drag_pos;
    bool _verifying = false;
    bool _by_itself = false; // the sign-in out is one by itself
    bool _signed_in_by_itself = false;
    // The notice's catalogue key and value, so that a language switch says it again.
    QString _notice_key, _notice_value;
};

// The exit confirmation: exec() gives Accepted for "Exit", Rejected for "✕",
// "Cancel" and Escape.
class ModernConfirmDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ModernConfirmDialog(QWidget* parent = nullptr);

    QPushButton* btn_x = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_exit = nullptr;
    QLabel* lbl_title = nullptr;
    QLabel* lbl_message = nullptr;
};

// The message dialog for a missing field or a refused sign-in. Opaque, unlike
// the other two; ends on OK or Escape.
class ModernErrorDialog : public QDialog
{
    Q_OBJECT

public:
    ModernErrorDialog(const QString& title, const QString& message, QWidget* parent = nullptr,
                      const QString& mode = QStringLiteral("error"));

    QLabel* lbl_title = nullptr;
    QLabel* lbl_message = nullptr;
    QPushButton* btn_ok = nullptr;
};

} // namespace kestrova
