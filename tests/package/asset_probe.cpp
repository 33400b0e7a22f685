// Prints where the style kit looks for the logos and whether they load, one
// "key=value" line each, for the installation test.
#include "ui/assets.h"

#include <QApplication>
#include <QPixmap>

#include <cstdio>

namespace {

void print(const char* key, const QString& value)
{
    std::printf("%s=%s\n", key, value.toUtf8().constData());
}

void print(const char* key, bool value)
{
    std::printf("%s=%d\n", key, value ? 1 : 0);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const kestrova::AssetLayout layout = kestrova::asset_layout();
    print("packaged", layout.packaged);
    print("resource_dir", layout.resource_dir);
    const QString logo = kestrova::_asset(QStringLiteral("logo.png"));
    print("logo", logo);
    print("logo_loads", !QPixmap(logo).isNull());
    print("dark_logo", kestrova::_logo_asset_for_dark_bg());
    print("dark_logo_loads", !kestrova::_logo_pixmap_for_dark_bg(64).isNull());
    return 0;
}
