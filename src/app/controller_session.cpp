// The controller's exchanges with the service that concern the session itself:
// sign-in, the authenticated session of every other operation, heartbeat and
// app sign-out. The wire forms are free functions that any thread may call;
// the controller sends them from the service thread.

#include "app/app_controller.h"

#include "net/service_errors.h"
#include "net/service_url.h"
#include "text/i18n.h"
#include "ui/main_window.h"

#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace kestrova {

namespace {

constexpr int HEARTBEAT_TIMEOUT_S = 3;
constexpr int APP_LOGOUT_TIMEOUT_S = 1;
// How long the end of the process waits for an app sign-out that is still on
// the service thread: one exchange ahead of it at most, then its own time-out.
constexpr int APP_LOGOUT_WAIT_MS = 2500;
// The service's answer to a session it no longer knows.
constexpr long SESSION_REJECTED = 401;

// The id goes out as a header value with every later request: one holding a
// line break or another control character would let the answer add headers
// of its own choosing.
bool usable_session_id(const std::string& id)
{
    return !id.empty() && std::none_of(id.begin(), id.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

} // namespace

// The app sign-in's outcome, read on the service thread. Its message is put
// into words on the GUI thread, in the language of that moment: plain words
// for a photographer, while `detail` (the connection library's or the
// service's own words) goes to the activity log.
struct SignIn
{
    // NetworkPage: a page that is no answer of the service came back with a
    // success status, most often the sign-in page of a venue's own network.
    enum class Outcome { Accepted, CouldNotConnect, TransportFailed, NetworkPage, Unreadable, Refused };

    SignIn(Outcome outcome = Outcome::Unreadable, QString detail = QString(), int level = 1,
           QString session_id = QString(), int status = 0)
        : outcome(outcome)
        , detail(std::move(detail))
        , level(level)
        , session_id(std::move(session_id))
        , status(status)
    {}

    Outcome outcome;
    QString detail; // CouldNotConnect, TransportFailed: the failure; Refused: the service's "error", if any
    int level;
    QString session_id;
    int status; // Refused: the answer's status

    QString message() const
    {
        switch (outcome) {
        case Outcome::Accepted:
            return QStringLiteral("Success");
        case Outcome::CouldNotConnect:
            return _t(QStringLiteral("net_unreachable"));
        case Outcome::TransportFailed:
            return _t(QStringLiteral("net_interrupted"));
        case Outcome::NetworkPage:
            return _t(QStringLiteral("network_page_of_its_own"));
        case Outcome::Unreadable:
            return _t(QStringLiteral("net_unreadable"));
        case Outcome::Refused:
            // A refusal the program knows is said in the user's language, whatever words the service used.
            if (const char* known = known_service_failure(status, detail, ServiceExchange::SignIn))
                return _t(QString::fromLatin1(known));
            return detail.isEmpty() ? _t(QStringLiteral("login_failed_msg")) : detail;
        }
        return QString();
    }
};

namespace {

SignIn app_sign_in(const QString& url, const QString& username, const QString& password)
{
    using Outcome = SignIn::Outcome;
    http::Response response;
    try {
        const Config body{
            {"username", username.toStdString()}, {"password", password.toStdString()}, {"device_type", "desktop"}};
        response = http::post_json(url.toStdString(), body, {{"ngrok-skip-browser-warning", "1"}}, LOGIN_TIMEOUT_S);
    } catch (const http::HttpError& e) {
        return {e.kind() == http::FailureKind::CouldNotConnect ? Outcome::CouldNotConnect : Outcome::TransportFailed,
                QString::fromStdString(e.what())};
    }

    // A proxy's or web server's page says nothing about the credentials, whatever
    // its status: the shape of the body is checked first.
    Config data;
    try {
        data = response.json();
    } catch (const http::InvalidJson&) {
        return {response.status_code < 400 ? Outcome::NetworkPage : Outcome::Unreadable,
                QStringLiteral("HTTP %1, not JSON").arg(response.status_code)};
    }
    if (!data.is_object())
        return {Outcome::Unreadable, QStringLiteral("HTTP %1, not a JSON object").arg(response.status_code)};

    if (response.status_code == 200) {
        const auto session_id = data.find("sessionId");
        if (session_id == data.end() || !session_id->is_string() || !usable_session_id(session_id->get<std::string>()))
            return {Outcome::Unreadable, QStringLiteral("no usable sessionId")};
        const auto account_level = data.find("level");
        const int level = account_level != data.end() && account_level->is_number() ? account_level->get<int>() : 1;
        return {Outcome::Accepted, QString(), level, QString::fromStdString(session_id->get<std::string>())};
    }

    const auto error = data.find("error");
    const QString text =
        error != data.end() && error->is_string() ? QString::fromStdString(error->get<std::string>()) : QString();
    return {Outcome::Refused, text, 1, QString(), int(response.status_code)};
}

enum class Heartbeat { Answered, SessionRejected, Unreached };

Heartbeat post_heartbeat(const QString& url, const QString& session_id)
{
    try {
        const http::Response response = http::post_json(
            url.toStdString(), Config{{"sessionId", session_id.toStdString()}}, {}, HEARTBEAT_TIMEOUT_S);
        return response.status_code == SESSION_REJECTED ? Heartbeat::SessionRejected : Heartbeat::Answered;
    } catch (const std::exception&) {
        // A missed heartbeat is made up by the next one.
        return Heartbeat::Unreached;
    }
}

void post_app_logout(const QString& url, const QString& session_id)
{
    try {
        http::post_json(url.toStdString(), Config{{"sessionId", session_id.toStdString()}}, {}, APP_LOGOUT_TIMEOUT_S);
    } catch (const std::exception&) {
        // The service ends an app session that stops sending heartbeats on its own.
    }
}

} // namespace

QString AppController::service_endpoint(const QString& path) const
{
    return api_url(_server_url, path);
}

ServiceAccess AppController::service_access() const
{
    return {_server_url, _username, _password, _app_session_id};
}

http::Session AppController::api_session() const
{
    return service_access().session();
}

std::pair<bool, QString> AppController::_take_sign_in(const QString& username, const QString& password,
                                                      const SignIn& sign_in)
{
    const bool ok = sign_in.outcome == SignIn::Outcome::Accepted;
    // The network stood in the way (a venue's own sign-in page too), not the service's answer.
    _sign_in_unreachable = sign_in.outcome == SignIn::Outcome::CouldNotConnect ||
                           sign_in.outcome == SignIn::Outcome::TransportFailed ||
                           sign_in.outcome == SignIn::Outcome::NetworkPage;
    // What the service or the connection said in its own words stays on record; before the first
    // sign-in there is no activity log yet.
    if (!ok && !sign_in.detail.isEmpty()) {
        const bool refused = sign_in.outcome == SignIn::Outcome::Refused;
        if (_logger)
            _logger->warn(refused ? QStringLiteral("sign_in_refused") : QStringLiteral("sign_in_failed"),
                          {{QStringLiteral("status"), sign_in.status}, {QStringLiteral("error"), sign_in.detail}});
        else
            std::fprintf(stderr, "Sign-in %s (%d): %s\n", refused ? "refused" : "failed", sign_in.status,
                         qUtf8Printable(sign_in.detail));
    }
    if (ok) {
        _username = username;
        _password = password;
        _level = sign_in.level;
        _app_session_id = sign_in.session_id;
    }
    return {ok, sign_in.message()};
}

std::pair<bool, QString> AppController::perform_auth(const QString& username, const QString& password,
                                                     const QString& server_url)
{
    if (!server_url.isEmpty())
        _server_url = api_url(server_url, QString());
    return _take_sign_in(username, password,
                         app_sign_in(service_endpoint(QStringLiteral("/api/app-login")), username, password));
}

void AppController::perform_auth_in_background(const QString& username, const QString& password,
                                               const QString& server_url,
                                               std::function<void(std::pair<bool, QString>)> done)
{
    if (!server_url.isEmpty())
        _server_url = api_url(server_url, QString());
    _service->send(
        _signed_in,
        [url = service_endpoint(QStringLiteral("/api/app-login")), username, password] {
            return app_sign_in(url, username, password);
        },
        [this, username, password, done](ServiceReply<SignIn> reply) {
            SignIn sign_in;
            try {
                sign_in = reply.get();
            } catch (const std::exception& e) {
                sign_in = {SignIn::Outcome::TransportFailed, QString::fromUtf8(e.what())};
            }
            done(_take_sign_in(username, password, sign_in));
        });
    // The main window takes a while to build. At the first sign-in it is built,
    // hidden, while the service checks the credentials rather than once the
    // answer is in, with no window on the screen. A timer, not a posted call:
    // it runs in a turn of the event loop of its own, after what is due now
    // (painting "Verifying...") has been done.
    if (!_win)
        QTimer::singleShot(1, this, [this] {
            if (_win)
                return;
            _make_main_window(true);
            _prepare_main_window();
        });
}

void AppController::_prepare_main_window()
{
    // One piece a turn, until the answer is in and start-up takes the window over.
    QTimer::singleShot(1, this, [this] {
        if (!_win || _win->isVisible())
            return;
        // Parts made after a language switch are in the new language, the
        // others not: start-up puts them all in one.
        if (_window_language != LanguageManager::get_language())
            _window_language.clear();
        if (_win->prepare_ahead())
            _prepare_main_window();
    });
}

void AppController::send_heartbeat()
{
    // The timer's beat and the probe while photos wait: one at a time.
    if (!_app_session_id || _out.heartbeat)
        return;
    _out.heartbeat = true;
    _service->send(
        _signed_in,
        [url = service_endpoint(QStringLiteral("/api/app-heartbeat")), id = *_app_session_id] {
            return post_heartbeat(url, id);
        },
        [this, id = *_app_session_id](ServiceReply<Heartbeat> reply) {
            _out.heartbeat = false;
            const Heartbeat beat = reply.get();
            // Every later exchange of this session would be refused as well.
            if (beat == Heartbeat::SessionRejected && _app_session_id == id)
                _on_session_rejected();
            else
                _delivery->service_reached(beat == Heartbeat::Answered);
        });
}

void AppController::send_app_logout()
{
    if (!_app_session_id)
        return;
    ++_out.app_logouts;
    _service->send(
        this,
        [url = service_endpoint(QStringLiteral("/api/app-logout")), id = *_app_session_id] {
            post_app_logout(url, id);
            return true;
        },
        [this](ServiceReply<bool>) { --_out.app_logouts; });
    _app_session_id.reset();
}

void AppController::send_app_logout_and_wait()
{
    // A sign-out's app sign-out may still be waiting its turn on the service thread.
    if (_out.app_logouts > 0)
        _service->wait_until_sent(APP_LOGOUT_WAIT_MS);
    if (!_app_session_id)
        return;
    post_app_logout(service_endpoint(QStringLiteral("/api/app-logout")), *_app_session_id);
    _app_session_id.reset();
}

} // namespace kestrova
