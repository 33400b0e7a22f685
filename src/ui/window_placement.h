#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

#include <optional>

// Where the main window opens on the desktop.
namespace kestrova::ui_main {

// The window's size when nothing is remembered: room for every page at once.
inline constexpr QSize PREFERRED_WINDOW_SIZE(1280, 850);
// Small enough for a 1280 x 720 screen with a panel and a title bar; narrower
// than this the upload page's two columns would cut off their buttons.
inline constexpr QSize MINIMUM_WINDOW_SIZE(1020, 560);
// What the window system's frame adds around the window before it has been
// shown and the real frame is known: a title bar and thin borders.
inline const QMargins ESTIMATED_FRAME(8, 36, 8, 8);

// The window's size and place (its area without the frame) and whether it was maximised.
struct WindowPlacement
{
    QRect geometry;
    bool maximized = false;
};

// The window's area inside `available` (a screen without its panels) with a
// frame of `frame` around it: `saved` when it still fits there whole, else
// the preferred size, cut to what fits and never below the minimum, centred.
QRect fitted_geometry(const std::optional<QRect>& saved, const QRect& available, const QMargins& frame);

} // namespace kestrova::ui_main
