/*
 * Builds the text that LIST and NLST send: one CRLF-ended line per visible entry, sorted by name,
 * holding either the bare name or an ls -l style line.
 */
#include "camera/private/listing.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace kestrova::camera {

namespace {

QByteArray long_line(const QFileInfo& info)
{
    // Times are in UTC and month names come from the C locale, so they read the same on every
    // system. The size is right-aligned in 12 columns, and folders show 0.
    const QDateTime when = info.lastModified().toUTC();
    const QLocale c = QLocale::c();
    // Within half a year the time shows, further back the year, as ls does.
    const bool recent = when.daysTo(QDateTime::currentDateTimeUtc()) < 180;
    const QString date = c.toString(when, recent ? QStringLiteral("MMM dd HH:mm") : QStringLiteral("MMM dd  yyyy"));
    const QString line = QStringLiteral("%1 1 camera camera %2 %3 %4\r\n")
                             .arg(info.isDir() ? QStringLiteral("drwxr-xr-x") : QStringLiteral("-rw-r--r--"))
                             .arg(info.isDir() ? 0 : info.size(), 12)
                             .arg(date, info.fileName());
    return line.toUtf8();
}

} // namespace

QByteArray listing(const QString& path, bool names_only)
{
    // A path that is neither a folder nor a file gives empty text.
    const QFileInfo target(path);
    QFileInfoList entries;
    if (target.isDir())
        entries = QDir(path).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    else if (target.isFile())
        entries << target;
    QByteArray out;
    for (const QFileInfo& info : qAsConst(entries)) {
        if (info.fileName().startsWith(QLatin1Char('.')))
            continue;
        out += names_only ? info.fileName().toUtf8() + "\r\n" : long_line(info);
    }
    return out;
}

} // namespace kestrova::camera
