/*
 * Helpers that let tests drive an AppController against the service returned by service(). They
 * count the requests and upload parts it recorded, answer the sign-in window and other modal
 * dialogs, write photo files, and read the app's manifest database and JSON log. SignInAnswer and
 * ModalScript each install a responder through dialogs::set_responder when built and put back the
 * previous one when destroyed, so they nest like a stack, and an inner one hands dialogs it does
 * not handle to the outer one. AppUnderTest writes its config to disk before it creates its
 * controller.
 */
#include "app_fixture.h"

#include "jpeg_fixture.h"
#include "net/photo_upload.h"
#include "ui/dialogs.h"
#include "ui/login_window.h"
#include "ui/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <sqlite3.h>

#include <atomic>

namespace kestrova::test {

namespace {

// Shared by every unique_slug call; being atomic, concurrent callers still get distinct numbers.
std::atomic<int> g_unique{0};

} // namespace

QString service_url()
{
    return QString::fromStdString(service().base_url());
}

QString unique_slug(const QString& stem)
{
    // For example, stem "project" in process 4312 on the third call gives "project-4312-3"; the
    // process id keeps slugs apart between the test and its child processes.
    return stem + QLatin1Char('-') + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-') +
           QString::number(++g_unique);
}

QString child_program()
{
    // Child processes run this same executable, which start_child launches with "--child" in front
    // of the arguments.
    return QCoreApplication::applicationFilePath();
}

int count_requests(const std::string& path, const std::string& method)
{
    int n = 0;
    for (const auto& request : service().requests()) {
        // An empty method matches requests of any method.
        if (request.path == path && (method.empty() || request.method == method))
            ++n;
    }
    return n;
}

namespace {

// Counts one per part per filename, so a file sent in two requests counts 2; with stored_only,
// requests the service did not mark as stored are skipped.
QMap<QString, int> upload_counts(const QString& slug, bool stored_only)
{
    QMap<QString, int> counts;
    const std::string path = "/api/projects/" + slug.toStdString() + "/upload";
    for (const auto& request : service().requests()) {
        if (request.path != path || (stored_only && !request.stored))
            continue;
        for (const auto& part : request.parts)
            ++counts[QString::fromStdString(part.filename)];
    }
    return counts;
}

} // namespace

QMap<QString, int> sent_counts(const QString& slug)
{
    return upload_counts(slug, false);
}

QMap<QString, int> stored_counts(const QString& slug)
{
    return upload_counts(slug, true);
}

LoginWindow::AuthCallback signing_in_at(AppController& controller, const QString& url)
{
    // The window's third argument is ignored and the captured url is used instead; the controller
    // is captured by reference, so it must outlive the callback.
    return [&controller, url](const QString& u, const QString& p, const QString&, LoginWindow::AuthDone done) {
        controller.perform_auth_in_background(u, p, url, std::move(done));
    };
}

std::function<void(LoginWindow*)> signing_in_as(AppController& controller, const QString& url, const QString& user,
                                                const QString& password)
{
    return [&controller, url, user, password](LoginWindow* window) {
        // Set before the click, so the click signs in through the given url rather than the
        // window's own callback.
        window->auth_callback = signing_in_at(controller, url);
        window->txt_username->setText(user);
        window->txt_password->setText(password);
        window->btn_login->click();
    };
}

bool settle(AppController& controller, int timeout_ms)
{
    // False if replies are still outstanding when the timeout runs out.
    return QTest::qWaitFor([&controller] { return controller.replies_outstanding() == 0; }, timeout_ms);
}

// SignInAnswer

SignInAnswer::SignInAnswer(std::function<void(LoginWindow*)> answer, int timeout_ms)
    : _outer(dialogs::set_responder([this](QDialog* dialog) { _respond(dialog); }))
    , _answer(std::move(answer))
    , _timeout_ms(timeout_ms)
{}

// Signs in with the given credentials at service_url().
SignInAnswer::SignInAnswer(AppController& controller, const QString& user, const QString& password)
    : SignInAnswer(signing_in_as(controller, service_url(), user, password))
{}

SignInAnswer::~SignInAnswer()
{
    // Restores whichever responder was active before this one.
    dialogs::set_responder(std::move(_outer));
}

void SignInAnswer::_respond(QDialog* dialog)
{
    auto* window = qobject_cast<LoginWindow*>(dialog);
    // A dialog that is not a sign-in window, or any sign-in window after the first, goes to the
    // outer responder, or is dismissed when there is none.
    if (!window || _answered) {
        if (_outer)
            _outer(dialog);
        else
            dialog->done(QDialog::Rejected); // not reject(): the sign-in window's asks whether to leave
        return;
    }
    // Only the first sign-in window gets the answer.
    _answered = true;
    // A QPointer, because the window may be deleted while this waits for it to close.
    const QPointer<LoginWindow> open = window;
    _answer(window);
    // If the answer has not closed or hidden the window within the timeout, it is dismissed so the
    // test does not hang.
    if (!QTest::qWaitFor([open] { return !open || !open->isVisible(); }, _timeout_ms) && open) {
        qWarning() << "the sign-in window was still open; dismissed";
        open->done(QDialog::Rejected); // not reject(): that asks whether to leave
    }
}

// ModalScript

ModalScript::ModalScript()
    : _outer(dialogs::set_responder([this](QDialog* dialog) { _answer(dialog); }))
{}

ModalScript::~ModalScript()
{
    dialogs::set_responder(std::move(_outer));
}

ModalScript& ModalScript::then(Step step)
{
    // Steps are used in order, one for each dialog that opens.
    _steps.push_back(std::move(step));
    return *this;
}

void ModalScript::_answer(QDialog* widget)
{
    // A sign-in window is answered by a SignInAnswer in place before this script.
    if (qobject_cast<LoginWindow*>(widget) && _outer) {
        _outer(widget);
        return;
    }
    // What was shown is recorded before any step acts on the dialog.
    SeenDialog seen;
    seen.title = widget->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(widget)) {
        seen.kind = QStringLiteral("box");
        seen.text = box->text();
        // Informative text is appended on its own line.
        if (!box->informativeText().isEmpty())
            seen.text += QLatin1Char('\n') + box->informativeText();
        seen.icon = box->icon();
    } else if (auto* input = qobject_cast<QInputDialog*>(widget)) {
        seen.kind = QStringLiteral("input");
        seen.text = input->labelText();
    } else {
        seen.kind = QStringLiteral("dialog");
    }

    // A dialog with no step left is recorded in unexpected and rejected, so an unplanned dialog
    // cannot block the test.
    if (_steps.empty()) {
        unexpected << seen;
        widget->reject();
        return;
    }
    this->seen << seen;
    // The step is taken off the queue before it runs, so if it opens another dialog, the nested
    // _answer call gets the next step.
    Step step = std::move(_steps.front());
    _steps.pop_front();
    step(widget);
}

ModalScript::Step ModalScript::press(QMessageBox::StandardButton button)
{
    return [button](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        // When the widget is not a message box or lacks that button, the dialog is rejected
        // instead.
        QAbstractButton* target = box ? box->button(button) : nullptr;
        if (target)
            target->click();
        else if (auto* dialog = qobject_cast<QDialog*>(widget))
            dialog->reject();
    };
}

ModalScript::Step ModalScript::ok()
{
    return press(QMessageBox::Ok);
}

ModalScript::Step ModalScript::type(const QString& text)
{
    return [text](QWidget* widget) {
        // Anything other than an input dialog is rejected.
        auto* input = qobject_cast<QInputDialog*>(widget);
        if (!input) {
            qobject_cast<QDialog*>(widget)->reject();
            return;
        }
        input->setTextValue(text);
        input->accept();
    };
}

ModalScript::Step ModalScript::cancel()
{
    return [](QWidget* widget) {
        if (auto* dialog = qobject_cast<QDialog*>(widget))
            dialog->reject();
    };
}

ModalScript::Step ModalScript::click(const QString& text)
{
    return [text](QWidget* widget) {
        // Clicks the first push button whose text matches exactly; if none matches, the dialog is
        // rejected.
        for (QPushButton* button : widget->findChildren<QPushButton*>()) {
            if (button->text() == text) {
                button->click();
                return;
            }
        }
        if (auto* dialog = qobject_cast<QDialog*>(widget))
            dialog->reject();
    };
}

// AppUnderTest

AppUnderTest::AppUnderTest(const Config& cfg)
{
    // Defaults overlaid by cfg: a null value removes the key, and any other value replaces it. For
    // example, {"language": null, "debounce_seconds": 1} saves no language key and a debounce of
    // 1.
    Config stored{{"session_id", "default"}, {"language", "en"}, {"debounce_seconds", 0.3}};
    for (auto it = cfg.begin(); it != cfg.end(); ++it) {
        if (it.value().is_null())
            stored.erase(it.key());
        else
            stored[it.key()] = it.value();
    }
    // Written first, so it is already on disk when the controller is constructed.
    save_config(stored);
    _controller = std::make_unique<AppController>();
    _controller->set_service_url(service_url());
}

AppUnderTest::~AppUnderTest() = default;

bool AppUnderTest::start(const QString& user, const QString& pw, std::function<void(LoginWindow*)> before)
{
    // The SignInAnswer lives through start_up(): it runs the before hook on the sign-in window,
    // then fills in and submits the credentials.
    SignInAnswer sign_in(
        [sign_in_as = signing_in_as(*_controller, service_url(), user, pw), before](LoginWindow* window) {
            if (before)
                before(window);
            sign_in_as(window);
        });
    // Start-up has sent for the project list and the statistics.
    return _controller->start_up() && settle();
}

void AppUnderTest::restart()
{
    // The old controller is destroyed before the new one is made, so two controllers never exist
    // at once.
    _controller.reset();
    _controller = std::make_unique<AppController>();
    _controller->set_service_url(service_url());
}

QString AppUnderTest::use_new_project()
{
    // The new project is owned by the user who is signed in.
    const QString slug = unique_slug(QStringLiteral("project"));
    service().add_project(_controller->current_username().toStdString(), "Project " + slug.toStdString(),
                          slug.toStdString());
    choose_project(slug);
    return slug;
}

void AppUnderTest::choose_project(const QString& slug)
{
    // Refreshes the project list so the new slug is in the combo box; a slug that is not found
    // gives findData -1, which clears the selection.
    _controller->fetch_projects_from_web();
    settle();
    QComboBox* combo = _controller->main_window()->cmb_project_slug;
    combo->setCurrentIndex(combo->findData(slug));
}

void AppUnderTest::seed_project(const QString& slug, const QStringList& names)
{
    // The scratch folder and its file are removed when the function returns.
    QTemporaryDir scratch;
    const QString url = upload_url_for(service_url(), slug, QStringLiteral("default"));
    const http::Headers headers = upload_headers(_controller->app_session_id().value_or(QString()));
    for (const QString& name : names) {
        // One scratch path is overwritten for every name; the uploaded name is passed separately
        // from the path.
        const QString path = scratch.filePath(QStringLiteral("seed"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("already on the service: " + name.toUtf8());
        file.close();
        const http::Response response = upload_photo(url, headers, path, name);
        // Only 200 and 201 count as success; a failure just logs a warning and seeding goes on.
        if (response.status_code != 200 && response.status_code != 201)
            qWarning() << "seeding" << name << "failed:" << response.status_code;
    }
}

QStringList AppUnderTest::project_files(const QString& slug) const
{
    // File names sorted by name; empty when the project folder does not exist.
    return QDir(service().project_dir(slug.toStdString())).entryList(QDir::Files, QDir::Name);
}

QByteArray AppUnderTest::project_file(const QString& slug, const QString& name) const
{
    QFile file(QDir(service().project_dir(slug.toStdString())).filePath(name));
    // Empty when the file cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString AppUnderTest::write_photo(const QString& name, int size, const QString& in_folder)
{
    // With no folder given, the file goes in folder().
    const QString path = QDir(in_folder.isEmpty() ? folder() : in_folder).filePath(name);
    QByteArray bytes(size, Qt::Uninitialized);
    // Seeded from the path's hash, so the same path always gets the same bytes.
    QRandomGenerator generator(qHash(path));
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    // Dated a minute back, as a copy that keeps the capture time: a finished
    // photo, which Start Watch sends at once rather than waiting for it to settle.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != size || !file.flush() ||
        !file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime))
        qWarning() << "cannot write" << path;
    return path;
}

QString AppUnderTest::write_camera_photo(const QString& name, QSize size, int orientation)
{
    QImage image(size, QImage::Format_RGB32);
    // A gradient pattern: for a 200-pixel width, the pixel at x = 100 has red 127.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x * 255 / size.width(), y * 255 / size.height(), (x * y) % 256));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, "jpeg").write(image))
        qWarning() << "cannot encode" << name;
    const QString path = QDir(folder()).filePath(name);
    QFile file(path);
    // The camera EXIF, carrying the given size and orientation, is added to the JPEG as an APP1
    // segment (marker 0xE1).
    const QByteArray bytes = with_segments(jpeg, {{0xE1, camera_exif(size.width(), size.height(), orientation)}});
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() ||
        !file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime))
        qWarning() << "cannot write" << path;
    return path;
}

void AppUnderTest::set_folder(const QString& path)
{
    _controller->main_window()->txt_folder->setText(path);
}

bool AppUnderTest::wait_idle(int timeout_ms)
{
    return QTest::qWaitFor(
        [this] {
            // Idle only when every one of these six conditions holds at the same time.
            return !_controller->run_under_way() && !_controller->one_off_running() && !_controller->preparing_run() &&
                   _controller->photos_waiting_for_run().isEmpty() && _controller->photos_being_written() == 0 &&
                   _controller->photos_waiting_for_answer() == 0;
        },
        timeout_ms);
}

QString AppUnderTest::status_text() const
{
    QString text = _controller->main_window()->lbl_status->text();
    // Strips the two-character bullet prefix ("●" plus a space).
    if (text.startsWith(QStringLiteral("● ")))
        text.remove(0, 2);
    return text;
}

QString AppUnderTest::status_color() const
{
    // The first six-digit hex colour in the label's style sheet; empty when there is none.
    const QRegularExpression colour(QStringLiteral("color:\\s*(#[0-9a-fA-F]{6})"));
    return colour.match(_controller->main_window()->lbl_status->styleSheet()).captured(1);
}

void AppUnderTest::start_child(QProcess& child, const QStringList& args, QProcess::ProcessChannelMode channels) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child uses the test's home folder and the offscreen platform, so it needs no display.
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(channels);
    // Gives the argv layout that run_child expects: program, --child, mode, and so on.
    child.start(child_program(), QStringList{QStringLiteral("--child")} + args);
}

QString AppUnderTest::manifest_status(const QString& path) const
{
    return manifest_row_status(path);
}

QString manifest_row_status(const QString& file_path)
{
    // The manifest for the "default" session under APP_BASE().
    const QString db_path = APP_BASE() + QStringLiteral("/sessions/default/manifest.db");
    QString status;
    sqlite3* db = nullptr;
    // Opened read-only; the busy timeout waits up to 2 s for a writer's lock instead of failing at
    // once.
    if (sqlite3_open_v2(QFile::encodeName(db_path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT status FROM uploads WHERE file_path = ?", -1, &stmt, nullptr) == SQLITE_OK) {
            const QByteArray p = file_path.toUtf8();
            sqlite3_bind_text(stmt, 1, p.constData(), p.size(), SQLITE_TRANSIENT);
            // Status stays empty when the database cannot be opened, the query fails, or no row
            // matches.
            if (sqlite3_step(stmt) == SQLITE_ROW)
                status = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        }
        // Finalizing a null statement and closing a null handle are both harmless in SQLite, so
        // these run on every path.
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return status;
}

QList<Config> AppUnderTest::log_events() const
{
    QList<Config> events;
    QFile file(APP_BASE() + QStringLiteral("/logs/default.log"));
    if (!file.open(QIODevice::ReadOnly))
        return events;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // Only lines starting with '{' are parsed as events; all other lines are skipped.
        if (line.startsWith('{'))
            events << Config::parse(line.toStdString(), nullptr, false);
    }
    return events;
}

int AppUnderTest::count_events(const QString& event) const
{
    int n = 0;
    for (const Config& e : log_events()) {
        // An event without an "event" key counts as "", so it matches no non-empty name.
        if (e.value("event", "") == event.toStdString())
            ++n;
    }
    return n;
}

} // namespace kestrova::test
