#pragma once

// A run's photos over the venue link, sent as the upload worker sent them
// before (a new connection, and over HTTPS a new TLS session, for every photo)
// and as it sends them now (one connection kept alive), side by side.

#include "net/http.h"

#include <QString>
#include <QStringList>

namespace kestrova::bench {

class ThrottledLink;

// Signs in as demo at `direct_url`, then sends `photos` to the project
// "wedding-day-2024" through `link` both ways and prints, with `label`
// ("http", "https") in their names: the connections the link accepted per
// photo, the seconds for all of them, and kept-alive over before.
void compare_kept_alive_uploads(const std::string& label, const QString& direct_url, ThrottledLink& link,
                                const http::TlsOptions& tls, const QStringList& photos);

} // namespace kestrova::bench
