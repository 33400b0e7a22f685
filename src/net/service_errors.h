#pragma once

#include <QString>

#include <exception>

namespace kestrova {

// What the user reads of an exchange with the service that failed with `e`
// before any answer: a service that could not be reached (refused, not
// resolved, TLS refused, connect time-out) always reads as "conn_refused"; any
// other failure as the text `other_key` with the first `detail_chars`
// characters of its description in place of "%".
QString service_failure_text(const std::exception& e, const QString& other_key, int detail_chars);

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
