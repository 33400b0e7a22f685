#include "net/service_access.h"

#include "net/service_url.h"

namespace kestrova {

QString ServiceAccess::url(const QString& path) const
{
    return api_url(server_url, path);
}

http::Session ServiceAccess::session() const
{
    http::Session session;
    session.set_default_header("ngrok-skip-browser-warning", "1");
    if (app_session_id) {
        session.set_default_header("x-app-session-id", app_session_id->toStdString());
        return session;
    }
    // Without an app session the web session's cookie authenticates; signing in
    // to the app again would count one more app session on the service.
    session.post_form(url(QStringLiteral("/login")).toStdString(),
                      {{"username", username.toStdString()}, {"password", password.toStdString()}}, LOGIN_TIMEOUT_S);
    return session;
}

} // namespace kestrova
