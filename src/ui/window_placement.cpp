#include "ui/window_placement.h"

#include <algorithm>

namespace kestrova::ui_main {

QRect fitted_geometry(const std::optional<QRect>& saved, const QRect& available, const QMargins& frame)
{
    if (saved && saved->isValid() && available.contains(saved->marginsAdded(frame)) &&
        saved->width() >= MINIMUM_WINDOW_SIZE.width() && saved->height() >= MINIMUM_WINDOW_SIZE.height())
        return *saved;

    const QSize room = available.marginsRemoved(frame).size();
    const QSize size(std::max(MINIMUM_WINDOW_SIZE.width(), std::min(PREFERRED_WINDOW_SIZE.width(), room.width())),
                     std::max(MINIMUM_WINDOW_SIZE.height(), std::min(PREFERRED_WINDOW_SIZE.height(), room.height())));
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(available.marginsRemoved(frame).center());
    // A screen smaller than the minimum: the frame's top left stays on it, so the title bar can be reached.
    placed.moveLeft(std::max(placed.left(), available.left() + frame.left()));
    placed.moveTop(std::max(placed.top(), available.top() + frame.top()));
    return placed;
}

} // namespace kestrova::ui_main
