#pragma once

#include <QString>

#include <exception>

namespace kestrova {

// The catalogue key of what a photographer reads of an exchange with the
// service that failed with `e` before any usable answer, in plain words: the
// service could not be reached (refused, not resolved, TLS refused, connect
// time-out: "net_unreachable"), it stopped answering or the connection broke
// off ("net_interrupted"), its answer could not be read ("net_unreadable"),
// anything else ("net_failed"). The failure's own description (e.what(), the
// connection library's words) is for the activity log only.
//
// A worker on another thread says it in its run's language:
//     LanguageManager::text_in(language, QLatin1String(plain_failure_key(e)), {})
const char* plain_failure_key(const std::exception& e);

// plain_failure_key's text in the current language.
QString service_failure_text(const std::exception& e);

// Which exchange a refusal came from: a 401 at sign-in refuses the
// credentials, anywhere else the session.
enum class ServiceExchange { SignIn, Other };

// The refusals of the service that the program knows (wrong credentials, an
// expired session, a used-up quota), recognised by status and by the service's
// own words, as the catalogue key of the text that says so in the user's
// language; null for any other answer, which is shown as the service gave it.
// `text` is the service's own text (its "error" member or the start of its
// body); the callers keep it in the log.
const char* known_service_failure(int status, const QString& text, ServiceExchange exchange);

} // namespace kestrova
