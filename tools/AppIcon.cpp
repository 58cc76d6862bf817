// Draws the application icon and writes the files installed with the program: "orvanel.png" (256 x 256, for
// the desktop's menus) and "Orvanel.ico" (64 x 64, the icon file the program loads from beside itself).
// Usage: orvanel_appicon OUTPUT_FOLDER (run offscreen: QT_QPA_PLATFORM=offscreen).
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// A terminal window: a dark rounded face under a title strip, with a green prompt "> _".
QImage DrawIcon(int ASize)
{
    QImage image(ASize, ASize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(ASize / 256.0, ASize / 256.0);

    QPainterPath face;
    face.addRoundedRect(QRectF(12, 20, 232, 216), 28, 28);
    QLinearGradient shade(0, 20, 0, 236);
    shade.setColorAt(0, QColor(0x24, 0x3B, 0x55));
    shade.setColorAt(1, QColor(0x10, 0x1C, 0x2B));
    p.fillPath(face, shade);
    p.setClipPath(face);
    p.fillRect(QRectF(12, 20, 232, 40), QColor(0x3A, 0x6E, 0xA5));
    p.setClipping(false);
    p.setPen(QPen(QColor(0x0B, 0x13, 0x1D), 6));
    p.drawPath(face);

    const QColor green(0xB6, 0xF5, 0xB6);
    QPen prompt(green, 22, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(prompt);
    p.drawPolyline(QPolygonF({QPointF(58, 104), QPointF(110, 146), QPointF(58, 188)}));
    p.drawLine(QPointF(136, 190), QPointF(196, 190));
    return image;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvanel_appicon OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const bool pngOk = DrawIcon(256).save(folder + QStringLiteral("/orvanel.png"), "PNG");
    QImageWriter ico(folder + QStringLiteral("/Orvanel.ico"), "ico");
    const bool icoOk = ico.write(DrawIcon(64));
    if (!pngOk || !icoOk) {
        std::fprintf(stderr, "cannot write the icon files: %s\n", qPrintable(ico.errorString()));
        return 1;
    }
    return 0;
}
