// The controller's exchanges with the service that concern the session itself:
// sign-in, the authenticated session of every other operation, heartbeat and
// app sign-out.

#include "app/app_controller.h"

#include "uploader/i18n.h"

#include <algorithm>

namespace kestrova {

namespace {

constexpr int LOGIN_TIMEOUT_S = 5;
constexpr int HEARTBEAT_TIMEOUT_S = 3;
constexpr int APP_LOGOUT_TIMEOUT_S = 1;

QString without_trailing_slashes(QString url)
{
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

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

QString AppController::_api_url(const QString& path) const
{
    return without_trailing_slashes(_server_url) + path;
}

std::pair<bool, QString> AppController::_perform_auth(const QString& username, const QString& password,
                                                      const QString& server_url)
{
    if (!server_url.isEmpty())
        _server_url = without_trailing_slashes(server_url);

    http::Response response;
    try {
        const Config body{
            {"username", username.toStdString()}, {"password", password.toStdString()}, {"device_type", "desktop"}};
        response = http::post_json(_api_url(QStringLiteral("/api/app-login")).toStdString(), body,
                                   {{"ngrok-skip-browser-warning", "1"}}, LOGIN_TIMEOUT_S);
    } catch (const http::HttpError& e) {
        if (e.kind() == http::FailureKind::CouldNotConnect)
            return {false, _t(QStringLiteral("conn_refused"))};
        return {false, _t(QStringLiteral("api_conn_failed")) + QStringLiteral(": ") + QString::fromStdString(e.what())};
    }

    // A proxy's or web server's page says nothing about the credentials, whatever
    // its status: the shape of the body is checked first.
    const QString not_json = _t(QStringLiteral("api_conn_failed_detail"), _t(QStringLiteral("invalid_json_response")));
    Config data;
    try {
        data = response.json();
    } catch (const http::InvalidJson&) {
        return {false, not_json};
    }
    if (!data.is_object())
        return {false, not_json};

    if (response.status_code == 200) {
        const auto session_id = data.find("sessionId");
        if (session_id == data.end() || !session_id->is_string() || !usable_session_id(session_id->get<std::string>()))
            return {false, not_json};
        const auto account_level = data.find("level");
        level = account_level != data.end() && account_level->is_number() ? account_level->get<int>() : 1;
        _app_session_id = QString::fromStdString(session_id->get<std::string>());
        return {true, QStringLiteral("Success")};
    }

    const auto error = data.find("error");
    if (error != data.end() && error->is_string() && !error->get<std::string>().empty())
        return {false, QString::fromStdString(error->get<std::string>())};
    return {false, _t(QStringLiteral("login_failed_msg"))};
}

http::Session AppController::_api_session()
{
    http::Session session;
    session.set_default_header("ngrok-skip-browser-warning", "1");
    if (_app_session_id) {
        session.set_default_header("x-app-session-id", _app_session_id->toStdString());
        return session;
    }
    // Without an app session the web session's cookie authenticates; signing in
    // to the app again would count one more app session on the service.
    session.post_form(_api_url(QStringLiteral("/login")).toStdString(),
                      {{"username", username.toStdString()}, {"password", password.toStdString()}}, LOGIN_TIMEOUT_S);
    return session;
}

void AppController::_send_heartbeat()
{
    if (!_app_session_id)
        return;
    try {
        http::post_json(_api_url(QStringLiteral("/api/app-heartbeat")).toStdString(),
                        Config{{"sessionId", _app_session_id->toStdString()}}, {}, HEARTBEAT_TIMEOUT_S);
    } catch (const std::exception&) {
        // A missed heartbeat is made up by the next one.
    }
}

void AppController::_send_app_logout()
{
    if (!_app_session_id)
        return;
    try {
        http::post_json(_api_url(QStringLiteral("/api/app-logout")).toStdString(),
                        Config{{"sessionId", _app_session_id->toStdString()}}, {}, APP_LOGOUT_TIMEOUT_S);
    } catch (const std::exception&) {
        // The service ends an app session that stops sending heartbeats on its own.
    }
    _app_session_id.reset();
}

} // namespace kestrova
