// Scales the program's logo into the desktop icon theme's sizes.
// Usage: kestrova-icon-scale <source png> <output dir> <icon name> <edge>...
// writes <output dir>/<edge>x<edge>/apps/<icon name>.png for every edge, the
// layout of share/icons/hicolor.
#include <QDir>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>

namespace kestrova::icons {

// The source fitted into an edge x edge square, centred on transparency when
// it is not square. Smooth scaling of premultiplied pixels averages every
// source pixel that a small icon's pixel covers, so the 16 px icon keeps the
// mark's shape instead of sampling it, and no dark fringe appears at the edges.
QImage fitted(const QImage& source, int edge)
{
    const QImage premultiplied = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage scaled = premultiplied.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (scaled.width() == edge && scaled.height() == edge)
        return scaled;
    QImage square(edge, edge, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.drawImage((edge - scaled.width()) / 2, (edge - scaled.height()) / 2, scaled);
    painter.end();
    return square;
}

} // namespace kestrova::icons

int main(int argc, char* argv[])
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <source png> <output dir> <icon name> <edge>...\n", argv[0]);
        return 2;
    }
    const QString source_path = QString::fromLocal8Bit(argv[1]);
    const QDir out(QString::fromLocal8Bit(argv[2]));
    const QString name = QString::fromLocal8Bit(argv[3]);

    const QImage source(source_path);
    if (source.isNull()) {
        std::fprintf(stderr, "cannot read the image %s\n", argv[1]);
        return 1;
    }
    for (int i = 4; i < argc; ++i) {
        char* end = nullptr;
        const long edge = std::strtol(argv[i], &end, 10);
        if (*end != '\0' || edge < 1 || edge > 4096) {
            std::fprintf(stderr, "not an icon edge in pixels: %s\n", argv[i]);
            return 2;
        }
        const QString size = QStringLiteral("%1x%1").arg(edge);
        const QString dir = out.filePath(size + QStringLiteral("/apps"));
        const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!QDir().mkpath(dir) || !kestrova::icons::fitted(source, int(edge)).save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
