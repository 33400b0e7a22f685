// Folders the camera moves through and makes, and what it may ask of a file.

#include "camera/private/ftp_path.h"
#include "camera/private/ftp_server.h"
#include "camera/private/ftp_session.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace kestrova::camera {

// Resolves the argument against the current folder. When resolve gives nothing, the 553 reply has
// already been sent, so callers only return on an empty result and never reply a second time.
std::optional<QString> Session::clean_path(const QString& argument)
{
    const std::optional<QString> clean = resolve(_cwd, argument);
    if (!clean)
        reply(553, QStringLiteral("Name not allowed"));
    return clean;
}

// The lookup order matters. A part kept from a cut transfer of this connection comes first, then a
// file this connection stored, then the path under the server root. SIZE on a half-received name
// therefore reports the bytes of the part.
QString Session::file_for(const QString& clean) const
{
    if (const auto part = _cut_parts.constFind(clean); part != _cut_parts.constEnd())
        return *part;
    if (const auto kept = _stored.constFind(clean); kept != _stored.constEnd())
        return *kept;
    return on_disk(_server.root(), clean);
}

void Session::on_pwd()
{
    reply(257, quoted(_cwd) + QStringLiteral(" is the current folder"));
}

void Session::on_cwd(const QString& argument)
{
    // An empty argument keeps the current folder, so a bare CWD still checks that the folder
    // exists and lies inside the root before replying 250.
    const std::optional<QString> clean = argument.isEmpty() ? std::optional<QString>(_cwd) : clean_path(argument);
    if (!clean)
        return;
    const QString path = on_disk(_server.root(), *clean);
    // The disk path must be a directory and must pass stays_inside for the server root. _cwd only
    // changes once both hold.
    if (!QFileInfo(path).isDir() || !stays_inside(_server.root(), path)) {
        reply(550, QStringLiteral("No such folder"));
        return;
    }
    _cwd = *clean;
    reply(250, QStringLiteral("Folder is now ") + quoted(_cwd));
}

void Session::on_mkd(const QString& argument)
{
    const std::optional<QString> clean = clean_path(argument);
    if (!clean)
        return;
    const QString parent = on_disk(_server.root(), parent_of(*clean));
    const QString path = on_disk(_server.root(), *clean);
    // The checks apply to the parent, not the new folder: it must exist and lie inside the root.
    // "/" itself is refused outright.
    if (*clean == QLatin1String("/") || !QFileInfo(parent).isDir() || !stays_inside(_server.root(), parent)) {
        reply(550, QStringLiteral("Cannot make that folder"));
        return;
    }
    if (QFileInfo::exists(path)) {
        reply(550, QStringLiteral("Already there"));
        return;
    }
    // mkdir only makes the last name, one level, inside the parent checked above.
    if (!QDir(parent).mkdir(name_of(*clean))) {
        reply(550, QStringLiteral("Cannot make that folder"));
        return;
    }
    reply(257, quoted(*clean) + QStringLiteral(" made"));
}

void Session::on_size(const QString& argument)
{
    const std::optional<QString> clean = clean_path(argument);
    if (!clean)
        return;
    const QString path = file_for(*clean);
    const QFileInfo info(path);
    if (!info.isFile() || !stays_inside(_server.root(), path)) {
        reply(550, QStringLiteral("No such file"));
        return;
    }
    // For a name with a kept part, this is how far that part got.
    reply(213, QString::number(info.size()));
}

void Session::on_mdtm(const QString& argument)
{
    const std::optional<QString> clean = clean_path(argument);
    if (!clean)
        return;
    const QString path = file_for(*clean);
    const QFileInfo info(path);
    if (!info.isFile() || !stays_inside(_server.root(), path)) {
        reply(550, QStringLiteral("No such file"));
        return;
    }
    // The time is sent in UTC as 14 digits, with no fraction of a second.
    reply(213, info.lastModified().toUTC().toString(QStringLiteral("yyyyMMddHHmmss")));
}

} // namespace kestrova::camera
