// Draws the program's logos: logo.png (full colour, also the application
// icon) and whitelogo.png (light, for the dark surfaces of both windows).
// Usage: kestrova-logo-gen <output directory> [edge in pixels, default 512]
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QtMath>

#include <cstdio>

namespace kestrova::logo {

// Everything is drawn on a 512-unit canvas and scaled to the requested edge.
constexpr qreal kCanvas = 512.0;

QPainterPath stroke(const QPainterPath& centre_line, qreal width, Qt::PenCapStyle cap)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(centre_line);
}

// An arrow head whose tip is at `tip`, pointing along the unit vector `dir`.
QPainterPath arrow_head(QPointF tip, QPointF dir, qreal length, qreal half_width)
{
    const QPointF normal(-dir.y(), dir.x());
    const QPointF base = tip - dir * length;
    QPainterPath head;
    head.moveTo(tip);
    head.lineTo(base + normal * half_width);
    head.lineTo(base - normal * half_width);
    head.closeSubpath();
    return head;
}

QPainterPath line(QPointF from, QPointF to)
{
    QPainterPath path;
    path.moveTo(from);
    path.lineTo(to);
    return path;
}

// The mark: a bold, round-ended "K" whose upper arm is an upload arrow; the
// chevron stands free of the stem. Centred on the 512-unit canvas.
QPainterPath mark()
{
    const qreal weight = 60;
    const QPointF up_right(M_SQRT1_2, -M_SQRT1_2);
    const QPointF down_right(M_SQRT1_2, M_SQRT1_2);
    const QPointF apex(226, 256); // leaves a clear gap to the stem at x = 150
    const qreal arm_length = 212;
    const qreal leg_length = 172;
    const qreal head_length = 116;
    const QPointF tip = apex + up_right * arm_length;

    QPainterPath result = stroke(line(QPointF(150, 132), QPointF(150, 380)), weight, Qt::RoundCap);
    QPainterPath chevron;
    chevron.moveTo(tip - up_right * (head_length - 8));
    chevron.lineTo(apex);
    chevron.lineTo(apex + down_right * leg_length);
    result = result.united(stroke(chevron, weight, Qt::RoundCap));
    result = result.united(arrow_head(tip, up_right, head_length, 80));
    result = result.simplified();

    // Centre the mark's bounds on the canvas.
    const QRectF bounds = result.boundingRect();
    return result.translated(QPointF(256, 256) - bounds.center());
}

QPainterPath tile()
{
    QPainterPath path;
    path.addRoundedRect(QRectF(24, 24, 464, 464), 116, 116);
    return path;
}

QImage blank(int edge)
{
    QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void begin(QPainter& painter, int edge)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(edge / kCanvas, edge / kCanvas);
}

// A blue-to-violet tile with the mark cut out of it, so the image also works
// as a silhouette.
QImage full_colour(int edge)
{
    QImage image = blank(edge);
    QPainter painter(&image);
    begin(painter, edge);

    QLinearGradient fill(QPointF(24, 24), QPointF(488, 488));
    fill.setColorAt(0.0, QColor(0x60, 0xa5, 0xfa));
    fill.setColorAt(0.55, QColor(0x3b, 0x82, 0xf6));
    fill.setColorAt(1.0, QColor(0x6d, 0x28, 0xd9));
    painter.fillPath(tile().subtracted(mark()), fill);
    return image;
}

// The mark alone in white, enlarged to fill the image: it is shown as small
// as 36 pixels in the sidebar.
QImage light(int edge)
{
    QImage image = blank(edge);
    QPainter painter(&image);
    begin(painter, edge);
    QTransform enlarge;
    enlarge.translate(256, 256);
    enlarge.scale(1.45, 1.45);
    enlarge.translate(-256, -256);
    painter.fillPath(enlarge.map(mark()), QColor(255, 255, 255));
    return image;
}

} // namespace kestrova::logo

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output directory> [edge]\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const int edge = argc > 2 ? std::atoi(argv[2]) : 512;
    if (edge < 16) {
        std::fprintf(stderr, "edge must be at least 16 pixels\n");
        return 2;
    }
    QDir().mkpath(out);
    const bool ok = kestrova::logo::full_colour(edge).save(QDir(out).filePath(QStringLiteral("logo.png"))) &&
                    kestrova::logo::light(edge).save(QDir(out).filePath(QStringLiteral("whitelogo.png")));
    if (!ok) {
        std::fprintf(stderr, "could not write the images into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
