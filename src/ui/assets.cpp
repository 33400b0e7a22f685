/*
 * Finds where the program's image files live and hands out their paths and a logo pixmap.
 * asset_layout uses the override set by set_asset_layout_override when there is one; otherwise it
 * runs detect_asset_layout on the executable's directory again on every call. _asset and
 * _logo_asset_for_dark_bg build paths on that layout. _logo_pixmap_for_dark_bg loads the chosen
 * logo and turns it white unless its path marks it as a light logo.
 */
#include "ui/assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>

namespace kestrova {

namespace {

// A function-local static shared by every caller; an empty optional means detection runs.
std::optional<AssetLayout>& layout_override()
{
    static std::optional<AssetLayout> layout;
    return layout;
}

// cleanPath collapses ".." and doubled slashes before the separators go native; "/opt/app/bin"
// joined with "../share/x" gives "/opt/app/share/x".
QString join(const QString& dir, const QString& relative)
{
    return QDir::toNativeSeparators(QDir::cleanPath(dir + QLatin1Char('/') + relative));
}

// Candidates are tried in list order; when none exists the fallback comes back unchecked.
QString first_existing(const QStringList& candidates, const QString& fallback)
{
    for (const QString& path : candidates) {
        if (QFileInfo::exists(path))
            return path;
    }
    return fallback;
}

} // namespace

AssetLayout detect_asset_layout(const QString& executable_dir)
{
    AssetLayout layout;
    if (!executable_dir.isEmpty()) {
        const QString resource_dir =
            QDir::cleanPath(QDir(executable_dir).absoluteFilePath(QStringLiteral("../share/kestrova-upload")));
        // Only the assets subdirectory decides; a resource directory without it counts as a
        // source-tree run.
        if (QFileInfo(resource_dir + QStringLiteral("/assets")).isDir()) {
            layout.packaged = true;
            layout.resource_dir = resource_dir;
            return layout;
        }
    }
    // canonicalFilePath is empty for a path that does not exist, so the plain absolute path is
    // kept then.
    const QFileInfo module(QStringLiteral(KESTROVA_UI_MODULE_DIR));
    const QString resolved = module.canonicalFilePath();
    layout.module_dir = resolved.isEmpty() ? module.absoluteFilePath() : resolved;
    return layout;
}

AssetLayout asset_layout()
{
    if (layout_override())
        return *layout_override();
    // Before the application object exists there is no executable directory
    // to judge by; the source tree is the only sensible answer then.
    const QString exe_dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return detect_asset_layout(exe_dir);
}

void set_asset_layout_override(const std::optional<AssetLayout>& layout)
{
    layout_override() = layout;
}

QString _asset(const QString& name)
{
    const AssetLayout layout = asset_layout();
    const QString base = layout.packaged ? layout.resource_dir : layout.module_dir;
    return join(base, QStringLiteral("assets/") + name);
}

QString _logo_asset_for_dark_bg()
{
    const AssetLayout layout = asset_layout();
    QStringList candidates;
    if (layout.packaged) {
        candidates << join(layout.resource_dir, QStringLiteral("assets/whitelogo-zel.png"))
                   << join(layout.resource_dir, QStringLiteral("assets/whitelogo.png"));
    } else {
        const QString root = layout.module_dir + QStringLiteral("/../..");
        candidates << join(root, QStringLiteral("logo/whitelogo-zel.png"))
                   << join(root, QStringLiteral("logo/whitelogo.png"))
                   << join(root, QStringLiteral("picture/whitelogo.png"))
                   << join(layout.module_dir, QStringLiteral("assets/whitelogo-zel.png"))
                   << join(layout.module_dir, QStringLiteral("assets/whitelogo.png"));
    }
    // With no light logo found, the ordinary logo's path is returned, and the pixmap function
    // whitens it.
    return first_existing(candidates, _asset(QStringLiteral("logo.png")));
}

QPixmap _logo_pixmap_for_dark_bg(int size)
{
    const QString path = _logo_asset_for_dark_bg();
    const QPixmap source(path);
    if (source.isNull())
        return QPixmap();

    // KeepAspectRatio fits the image inside the square: 400x200 at size 100 becomes 100x50.
    const QPixmap scaled = source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QString normalised = path;
    // Slashes are unified so the test sees one form; it is case-insensitive and looks at the whole
    // path, directories included.
    normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (normalised.toLower().contains(QLatin1String("whitelogo")))
        return scaled;

    // Any other logo becomes a white silhouette that keeps its alpha channel,
    // so a full-colour mark still reads on the dark surfaces.
    QPixmap white(scaled.size());
    white.fill(Qt::transparent);
    QPainter painter(&white);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawPixmap(0, 0, scaled);
    // SourceIn paints white only where the copied logo left alpha, so each pixel keeps its
    // coverage.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(white.rect(), QColor(255, 255, 255));
    painter.end();
    return white;
}

} // namespace kestrova
