#include "net/service_errors.h"

#include "net/http.h"
#include "text/i18n.h"

#include <QRegularExpression>

namespace kestrova {

namespace {

bool says(const QString& text, const char* pattern)
{
    return QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::CaseInsensitiveOption)
        .match(text)
        .hasMatch();
}

} // namespace

const char* plain_failure_key(const std::exception& e)
{
    if (const auto* failure = dynamic_cast<const http::HttpError*>(&e))
        return failure->kind() == http::FailureKind::CouldNotConnect ? "net_unreachable" : "net_interrupted";
    if (dynamic_cast<const http::InvalidJson*>(&e))
        return "net_unreadable";
    return "net_failed";
}

QString service_failure_text(const std::exception& e)
{
    return _t(QString::fromLatin1(plain_failure_key(e)));
}

const char* known_service_failure(int status, const QString& text, ServiceExchange exchange)
{
    if (status < 400)
        return nullptr;
    // Services word a quota refusal in many ways, under several statuses; the word itself is what they share.
    if (status == 402 || status == 507 || says(text, "quota"))
        return "svc_quota_exceeded";
    if (exchange == ServiceExchange::SignIn && (status == 401 || status == 403) &&
        says(text, "invalid (username|user name|credentials|password)|wrong (username|user name|password)|"
                   "incorrect (username|user name|password)"))
        return "svc_wrong_credentials";
    // Any other refusal of the credentials (a suspended account, say) is shown as the service words it.
    if (exchange == ServiceExchange::Other && status == 401 &&
        (text.trimmed().isEmpty() || says(text, "expired|session|authentication required|unauthori[sz]ed|sign ?in")))
        return "svc_session_expired";
    return nullptr;
}

} // namespace kestrova
