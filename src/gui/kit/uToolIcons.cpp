/*
 * Draws the toolbar pictures in code. Each one starts as a 16 x 16 image filled with the key
 * colour; DrawIcon or DrawRunManyIcon paints the shapes without antialiasing; ApplyTransparentKey
 * turns key pixels transparent and makes all others opaque. BuildToolIcons makes one icon per
 * index from 0 to ToolIconCount - 1, so the IC_ constants can index its list directly.
 */
#include "gui/kit/uToolIcons.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygon>

namespace {

const QColor Green(0, 128, 0);
const QColor Red(255, 0, 0);
const QColor Blue(0, 0, 255);
const QColor Black(0, 0, 0);
const QColor White(255, 255, 255);
const QColor Orange(220, 120, 20);

// Covers the pixels L <= x < R, T <= y < B.
void FillRect(QPainter& APainter, int ALeft, int ATop, int ARight, int ABottom, const QColor& AColor)
{
    // FillRect(6, 2, 10, 14) covers a 4 x 12 block: columns 6 to 9 and rows 2 to 13.
    APainter.fillRect(QRect(ALeft, ATop, ARight - ALeft, ABottom - ATop), AColor);
}

// Filled with AFill and outlined with a black pen one pixel wide.
void Polygon(QPainter& APainter, std::initializer_list<QPoint> APoints, const QColor& AFill)
{
    // The outline is drawn by the same drawPolygon call, so each shape gets its edge without a
    // second pass.
    APainter.setPen(QPen(Black, 1));
    APainter.setBrush(AFill);
    APainter.drawPolygon(QPolygon(QList<QPoint>(APoints)));
}

} // namespace

QImage NewBmp()
{
    // RGB32 carries no alpha channel; transparency is added afterwards by ApplyTransparentKey.
    QImage image(ToolIconSize, ToolIconSize, QImage::Format_RGB32);
    image.fill(ToolIconKey);
    return image;
}

QImage DrawIcon(int AIndex)
{
    QImage image = NewBmp();
    QPainter painter(&image);
    // With antialiasing, edge pixels would mix with the key colour, fail the exact key match and
    // stay opaque as tinted fringes; switching it off keeps every pixel either drawn or key.
    painter.setRenderHint(QPainter::Antialiasing, false);
    switch (AIndex) {
    case IC_NEWCONN:
        // A plus sign: a 4-pixel-wide vertical bar and a 4-pixel-high horizontal bar crossing in
        // the middle.
        FillRect(painter, 6, 2, 10, 14, Green);
        FillRect(painter, 2, 6, 14, 10, Green);
        break;
    case IC_CONNECT:
        Polygon(painter, {{2, 7}, {9, 7}, {9, 4}, {14, 8}, {9, 12}, {9, 9}, {2, 9}}, Green);
        break;
    case IC_DISCONNECT:
        // Two lines with a 2-pixel pen form an X from corner to corner.
        painter.setPen(QPen(Red, 2));
        painter.drawLine(3, 3, 12, 12);
        painter.drawLine(12, 3, 3, 12);
        break;
    case IC_NEWCMD:
        // An outline covering columns and rows 2 to 13, like the rectangle (2, 2, 14, 14) with a pen.
        painter.setPen(QPen(Black, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(2, 2, 11, 11));
        FillRect(painter, 6, 4, 9, 12, Blue);
        FillRect(painter, 4, 7, 11, 10, Blue);
        break;
    case IC_RUN:
        Polygon(painter, {{4, 3}, {13, 8}, {4, 13}}, Green);
        break;
    case IC_CLEAR:
        Polygon(painter, {{3, 11}, {9, 3}, {14, 6}, {8, 14}}, Orange);
        Polygon(painter, {{6, 12}, {11, 5}, {13, 6}, {8, 13}}, White);
        break;
    case IC_STOP:
        Polygon(painter, {{3, 3}, {12, 3}, {12, 12}, {3, 12}}, Red);
        break;
    default:
        break;
    }
    return image;
}

QImage ApplyTransparentKey(const QImage& AImage)
{
    QImage result = AImage.convertToFormat(QImage::Format_ARGB32);
    // Only the colour bits are compared, because RGB32 pixels carry 0xFF in the alpha byte: a key
    // pixel 0xFFFF00FF masks to 0x00FF00FF.
    const QRgb key = ToolIconKey.rgb() & RGB_MASK;
    for (int y = 0; y < result.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x)
            line[x] = (line[x] & RGB_MASK) == key ? qRgba(0, 0, 0, 0) : (line[x] | 0xFF000000u);
    }
    return result;
}

std::vector<QIcon> BuildToolIcons()
{
    std::vector<QIcon> icons;
    icons.reserve(ToolIconCount);
    for (int index = 0; index < ToolIconCount; ++index)
        icons.emplace_back(QPixmap::fromImage(ApplyTransparentKey(DrawIcon(index))));
    return icons;
}

QImage DrawRunManyIcon()
{
    QImage image = NewBmp();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Two triangles side by side, columns 1 to 7 and 8 to 14, each shaped like the single Run
    // triangle but narrower.
    Polygon(painter, {{1, 4}, {7, 8}, {1, 12}}, Green);
    Polygon(painter, {{8, 4}, {14, 8}, {8, 12}}, Green);
    return image;
}

QIcon BuildRunManyIcon()
{
    return QIcon(QPixmap::fromImage(ApplyTransparentKey(DrawRunManyIcon())));
}
