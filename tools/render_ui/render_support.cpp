/*
 * Turns a window into an image: snapshot shows it, lets pending events lay it out, grabs it, and
 * paints a translucent or masked window onto a dark gradient backdrop.
 */
#include "render_support.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

namespace kestrova::render {

namespace {

// Border on each side, so a 400 x 300 grab becomes 448 x 348.
constexpr int kBackdropMargin = 24;

} // namespace

QImage snapshot(QWidget* window)
{
    window->show();
    QApplication::processEvents();
    const QImage painted = window->grab().toImage();
    const bool shaped = !window->mask().isEmpty();
    if (!window->testAttribute(Qt::WA_TranslucentBackground) && !shaped)
        return painted;

    QImage composed(painted.size() + QSize(2 * kBackdropMargin, 2 * kBackdropMargin), QImage::Format_ARGB32);
    QPainter painter(&composed);
    QLinearGradient desktop(0, 0, 0, composed.height());
    desktop.setColorAt(0, QColor(0x4b, 0x55, 0x63));
    desktop.setColorAt(1, QColor(0x1f, 0x29, 0x37));
    painter.fillRect(composed.rect(), desktop);
    // A shaped window shows only what its shape holds.
    if (shaped)
        painter.setClipRegion(window->mask().translated(kBackdropMargin, kBackdropMargin));
    painter.drawImage(kBackdropMargin, kBackdropMargin, painted);
    return composed;
}

} // namespace kestrova::render
