/*
 * Turns a failed service exchange into user text: a connect failure gets one fixed catalogue
 * entry, anything else `other_key` with a shortened description.
 */
#include "app/service_failure.h"

#include "uploader/http.h"
#include "uploader/i18n.h"

namespace kestrova {

QString service_failure_text(const std::exception& e, const QString& other_key, int detail_chars)
{
    const auto* failure = dynamic_cast<const http::HttpError*>(&e);
    if (failure && failure->kind() == http::FailureKind::CouldNotConnect)
        return _t(QStringLiteral("conn_refused"));
    return _t(other_key, QString::fromUtf8(e.what()).left(detail_chars));
}

} // namespace kestrova
