#pragma once

#include "net/http.h"

#include <QString>

#include <optional>

namespace kestrova {

// Everything an exchange needs to reach the service as the signed-in user,
// copied on the GUI thread so that the service thread can use it.
struct ServiceAccess
{
    QString server_url;
    QString username;
    QString password;
    std::optional<QString> app_session_id;

    // server_url without its trailing "/", then `path`.
    QString url(const QString& path) const;
    // A new HTTP session with the session headers, signed in to the web session
    // when there is no app session id (that request's failure is thrown).
    http::Session session() const;
};

// The time-out of the sign-in requests, in seconds.
inline constexpr int LOGIN_TIMEOUT_S = 5;

} // namespace kestrova
