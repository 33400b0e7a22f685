#pragma once

#include <QString>

#include <exception>

namespace kestrova {

// What the user reads of an exchange with the service that failed with `e`:
// a service that could not be reached (refused, not resolved, TLS refused,
// connect time-out) always reads as the catalogue's "conn_refused"; any other
// failure as the text `other_key` with the first `detail_chars` characters of
// its description in place of "%".
QString service_failure_text(const std::exception& e, const QString& other_key, int detail_chars);

} // namespace kestrova
