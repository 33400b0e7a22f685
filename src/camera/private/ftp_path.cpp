/*
 * Turns a camera's FTP path into a clean absolute path under a virtual "/", maps it onto the
 * receiving folder, and checks that the file found there, links followed, stays inside. resolve()
 * is the gate; the helpers expect its output.
 */
#include "camera/private/ftp_path.h"

#include <QFileInfo>
#include <QStringList>

namespace kestrova::camera {

namespace {

bool acceptable_part(const QString& part)
{
    // The limit counts UTF-8 bytes, so for example 120 two-byte characters (240 bytes) still pass.
    if (part.startsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char(' ')) || part.toUtf8().size() > MAX_NAME_BYTES)
        return false;
    for (const QChar c : part) {
        const ushort code = c.unicode();
        // Refuses C0 controls, DEL and the C1 range 0x80–0x9f.
        if (code < 0x20 || code == 0x7f || (code >= 0x80 && code < 0xa0))
            return false;
        if (QStringLiteral("\\:*?\"<>|").contains(c))
            return false;
    }
    return true;
}

} // namespace

std::optional<QString> resolve(const QString& cwd, const QString& given)
{
    // Checked before splitting so an oversized input costs no work, and again on the result, since
    // joining it with cwd can lengthen it.
    if (given.toUtf8().size() > MAX_PATH_BYTES)
        return std::nullopt;
    // A NUL anywhere (even in a part that "." or ".." would drop) refuses the whole.
    if (given.contains(QChar(0)) || given.contains(QLatin1Char('\\')))
        return std::nullopt;
    QStringList parts;
    if (!given.startsWith(QLatin1Char('/')))
        parts = cwd.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : given.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        // Example: cwd "/a" with given "../../b" drops "a", then the second ".." finds nothing
        // left and the whole path is refused.
        if (part == QLatin1String("..")) {
            if (parts.isEmpty())
                return std::nullopt;
            parts.removeLast();
            continue;
        }
        // The trailing-dot rule applies only to real parts, since "." and ".." were handled above.
        if (!acceptable_part(part) || part.endsWith(QLatin1Char('.')))
            return std::nullopt;
        parts << part;
    }
    if (parts.size() > MAX_DEPTH)
        return std::nullopt;
    const QString clean = QLatin1Char('/') + parts.join(QLatin1Char('/'));
    if (clean.toUtf8().size() > MAX_PATH_BYTES)
        return std::nullopt;
    return clean;
}

QString parent_of(const QString& clean)
{
    const int slash = clean.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : clean.left(slash);
}

QString name_of(const QString& clean)
{
    return clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
}

QString on_disk(const QString& root, const QString& clean)
{
    return clean == QLatin1String("/") ? root : root + clean;
}

bool stays_inside(const QString& root, const QString& path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty())
        return false;
    // The added slash keeps "/data/rootx" from passing as lying below "/data/root".
    return real == root || real.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

QString quoted(const QString& clean)
{
    QString text = clean;
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace kestrova::camera
