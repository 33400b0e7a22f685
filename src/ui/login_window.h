#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrova {

// The frameless sign-in window. It never talks to the service itself: it hands
// the typed credentials to `auth_callback` and shows the outcome.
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

    // Filled by a successful sign-in, which also remembers the user name for
    // the next sign-in window (app_config.json "last_username").
    QString username;
    QString password;
    QString server_url;

    AuthCallback auth_callback;

    QLineEdit* txt_username = nullptr;
    QLineEdit* txt_password = nullptr;
    QLineEdit* txt_server_url = nullptr;
    QPushButton* btn_login = nullptr;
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

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void _on_login_clicked();
    void _on_auth_result(const QString& user, const QString& pw, const QString& url, const AuthResult& result);
    void _switch_lang(const QString& lang);
    void _update_lang_ui();
    void _refresh_strings();
    // The user name of the last sign-in that succeeded, typed in already.
    void _fill_remembered_user();

    std::optional<QPoint> _drag_pos;
    bool _verifying = false;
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
