#pragma once

// The end-to-end fixture: the stand-in service in-process, a fresh data
// directory per test, the controller signed in through the real sign-in
// window, real photo folders, and a script for the modal dialogs the
// controller opens.

#include "app/app_controller.h"
#include "devservice.h"
#include "store/settings.h"
#include "test_support.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QMessageBox>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

#include "ui/login_window.h"

namespace kestrova::test {

// The one stand-in service of the test executable (started by main).
devservice::DevService& service();
QString service_url();

// A dialog that was open at some point, as the user saw it.
struct SeenDialog
{
    QString kind;  // "box", "input", "dialog"
    QString title; // window title
    QString text;  // box text (with the informative text after a newline), input label, or empty
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers the program's dialogs as they open, one step per dialog, in order. A
// dialog that finds no step left is recorded in `unexpected` and dismissed.
// While it lives, it stands in for the user at every dialog (see ui/dialogs.h).
class ModalScript
{
public:
    using Step = std::function<void(QWidget*)>;

    ModalScript();
    ~ModalScript();
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;
    ModalScript& then(Step step);

    // Ready-made steps.
    static Step press(QMessageBox::StandardButton button);
    static Step ok();
    static Step type(const QString& text);
    static Step cancel();
    // The button of a plain dialog whose text is `text`.
    static Step click(const QString& text);

    QList<SeenDialog> seen;
    QList<SeenDialog> unexpected;
    bool done() const { return _steps.empty(); }

private:
    void _answer(QDialog* widget);

    std::function<void(QDialog*)> _outer; // the responder in place before this one
    std::deque<Step> _steps;
};

// The sign-in window's callback as the controller installs it, with the
// stand-in's address in place of the built-in one.
LoginWindow::AuthCallback signing_in_at(AppController& controller, const QString& url);
// What the user does in the sign-in window: signs in as `user` at `url`.
std::function<void(LoginWindow*)> signing_in_as(AppController& controller, const QString& url,
                                                const QString& user = QStringLiteral("demo"),
                                                const QString& password = QStringLiteral("demo"));

// Answers the next sign-in window the program opens while it lives, in place of
// the user (see ui/dialogs.h): `answer` acts on the window, which is then
// waited for until it closes (an accepted sign-in closes it once the service
// has answered); one still open after `timeout_ms` is dismissed. Every other
// dialog goes to the responder that was in place before.
class SignInAnswer
{
public:
    explicit SignInAnswer(std::function<void(LoginWindow*)> answer, int timeout_ms = 20000);
    // Signs in as `user` at the stand-in.
    SignInAnswer(AppController& controller, const QString& user = QStringLiteral("demo"),
                 const QString& password = QStringLiteral("demo"));
    ~SignInAnswer();
    SignInAnswer(const SignInAnswer&) = delete;
    SignInAnswer& operator=(const SignInAnswer&) = delete;

    bool answered() const { return _answered; }

private:
    void _respond(QDialog* dialog);

    std::function<void(QDialog*)> _outer;
    std::function<void(LoginWindow*)> _answer;
    int _timeout_ms;
    bool _answered = false;
};

// Waits until every exchange the controller sent to the service has come back
// and been handled, and every step that followed from it has been taken.
bool settle(AppController& controller, int timeout_ms = 30000);

// One signed-in program: its own HOME, session configuration, photo folder and
// project on the stand-in.
class AppUnderTest
{
public:
    // `cfg` is laid over a configuration with "language" = "en" and a short
    // quiet time for the watcher; it is written before start-up.
    explicit AppUnderTest(const Config& cfg = Config::object());
    ~AppUnderTest();

    AppController& c() { return *_controller; }
    AppController* operator->() { return _controller.get(); }
    QString home() const { return _home.path(); }

    // Signs in through the sign-in window with the stand-in's address;
    // `before` acts on the window first.
    bool start(const QString& user = QStringLiteral("demo"), const QString& pw = QStringLiteral("demo"),
               std::function<void(LoginWindow*)> before = {});
    // A new program on the same HOME, after the last one ended without a word:
    // no Stop Watch, no sign-out, no quit, as when it crashed or was killed.
    // Call start() to sign in.
    void restart();

    // A fresh project of the demo account, listed and chosen on the upload page.
    QString use_new_project();
    // The project list fetched again and `slug` chosen on the upload page.
    void choose_project(const QString& slug);
    // Puts photos under the project on the service, as if uploaded earlier.
    void seed_project(const QString& slug, const QStringList& names);
    QStringList project_files(const QString& slug) const;
    QByteArray project_file(const QString& slug, const QString& name) const;

    // The photo folder (made at construction) and a file in it with some bytes,
    // dated a minute back: a finished photo, as a copy that keeps its capture time.
    QString folder() const { return _photos.path(); }
    QString write_photo(const QString& name, int size = 4096, const QString& in_folder = QString());
    // The same with a camera's JPEG of `size` pixels: Exif with `orientation`
    // and the capture time 2024:05:18 14:03:27.
    QString write_camera_photo(const QString& name, QSize size, int orientation = 1);
    void set_folder(const QString& path);

    bool settle(int timeout_ms = 30000) { return test::settle(*_controller, timeout_ms); }
    // Waits until no run is being prepared or running, and no photo waits to be
    // written to the end or for an answer.
    bool wait_idle(int timeout_ms = 30000);

    QString status_text() const;  // the status line without its bullet
    QString status_color() const; // the status line's colour
    QString manifest_status(const QString& path) const;

    // Starts the program as a child process on this HOME (see app_child.cpp):
    // `args` are the mode and its arguments.
    void start_child(QProcess& child, const QStringList& args,
                     QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels) const;

    // The structured lines of the activity log: (event, whole JSON object).
    QList<Config> log_events() const;
    int count_events(const QString& event) const;

private:
    TempHome _home;
    QTemporaryDir _photos;
    std::unique_ptr<AppController> _controller;
};

// The number of requests to `path` (method optional) seen by the stand-in.
int count_requests(const std::string& path, const std::string& method = std::string());

// How often each file name went to `slug`: every upload request (`sent`), or
// only those whose photo the stand-in stored (`stored`).
QMap<QString, int> sent_counts(const QString& slug);
QMap<QString, int> stored_counts(const QString& slug);

// The manifest's status of a file ("" when it has no row), read without
// writing anything, so it may run beside a worker.
QString manifest_row_status(const QString& file_path);

// A name no other test uses.
QString unique_slug(const QString& stem);

// The test executable itself, for child processes (see app_child.cpp).
QString child_program();

} // namespace kestrova::test
