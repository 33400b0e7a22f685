#pragma once

#include <QPixmap>
#include <QString>

#include <optional>

namespace kestrova {

// Where the logo images are looked for. Two forms exist:
//  - installed (`cmake --install`): the program lives in <prefix>/bin and the
//    images in <prefix>/share/kestrova-upload/assets;
//  - source tree (a run from the build directory): the images live in
//    src/ui/assets beside the interface sources, whose path is compiled in.
// The program counts as installed exactly when
// <directory of the executable>/../share/kestrova-upload/assets is a directory.
struct AssetLayout
{
    bool packaged = false;
    // Packaged form: the package's resource directory, <prefix>/share/kestrova-upload.
    QString resource_dir;
    // Source tree: the directory that holds the interface sources (src/ui),
    // absolute and symlink-resolved; the repository root is two levels above.
    QString module_dir;
};

// The form of the running program, judged from the executable's directory.
AssetLayout detect_asset_layout(const QString& executable_dir);

// The layout every lookup below uses: the detected one, unless a test put
// another in place.
AssetLayout asset_layout();
void set_asset_layout_override(const std::optional<AssetLayout>& layout);

// Full path of `name` in the assets directory; the file need not exist.
QString _asset(const QString& name);

// Path of the logo to show on dark surfaces: the first light logo candidate
// that exists, otherwise _asset("logo.png") whether or not that exists.
QString _logo_asset_for_dark_bg();

// The logo fitted into a size x size square and drawn light (a light logo as
// it is, any other image as a white silhouette); null when it cannot be read.
QPixmap _logo_pixmap_for_dark_bg(int size);

} // namespace kestrova
