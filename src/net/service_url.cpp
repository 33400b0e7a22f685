/*
 * Builds service addresses. It strips every trailing "/" from the server address, trims a slug of
 * white space and then of "/" at both ends, and percent-encodes the slug as one path segment under
 * the API or web prefix.
 */
#include "net/service_url.h"

#include <QUrl>

namespace kestrova {

QString api_url(const QString& server_url, const QString& path)
{
    QString base = server_url;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + path;
}

QString trim_slug(const QString& raw)
{
    const QString text = raw.trimmed();
    int begin = 0;
    int end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char('/'))
        ++begin;
    // begin only moves past leading slashes, so " /team/ " trims to "/team/", begin becomes 1 and
    // end becomes 5, giving "team".
    while (end > begin && text.at(end - 1) == QLatin1Char('/'))
        --end;
    return text.mid(begin, end - begin);
}

namespace {

QString slug_segment(const QString& slug)
{
    QString segment = QString::fromLatin1(QUrl::toPercentEncoding(slug));
    // toPercentEncoding leaves dots as they are, so "." and ".." are escaped here, with ".."
    // becoming "%2E%2E".
    if (slug == QLatin1String(".") || slug == QLatin1String(".."))
        segment.replace(QLatin1Char('.'), QLatin1String("%2E"));
    return segment;
}

} // namespace

QString project_path(const QString& slug)
{
    return QStringLiteral("/api/projects/") + slug_segment(slug);
}

QString project_web_path(const QString& slug)
{
    return QStringLiteral("/projects/") + slug_segment(slug);
}

} // namespace kestrova
