#include "ui/compositing.h"

#include <QGuiApplication>
#include <QX11Info>

namespace kestrova {

namespace {

std::optional<bool> override_shown;

} // namespace

bool translucent_windows_shown()
{
    if (override_shown)
        return *override_shown;
    // Wayland always composes; so do the offscreen and other platforms that draw into images.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    return QX11Info::isCompositingManagerRunning();
}

void set_translucency_override(std::optional<bool> shown)
{
    override_shown = shown;
}

} // namespace kestrova
