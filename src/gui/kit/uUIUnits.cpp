#include "gui/kit/uUIUnits.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <climits>
#include <cmath>

int UIPxAt(int32_t AValue, double ADpi)
{
    float scaled = static_cast<float>(ADpi) / 96.0f * static_cast<float>(AValue);
    if (scaled < 1.0f)
        scaled = 1.0f;
    if (scaled >= static_cast<float>(INT_MAX))
        return INT_MAX;
    // nearbyint in the default rounding mode sends an exact half to the even neighbour.
    return static_cast<int>(std::nearbyint(scaled));
}

int UIPx(int32_t AValue)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return UIPxAt(AValue, screen ? screen->logicalDotsPerInch() : 96.0);
}

QString UIDefaultFontName()
{
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QFont UIDefaultFont()
{
    QFont font(UIDefaultFontName());
    // Names the font the installer brings for the full-width colon of the command list: found in the list,
    // it spares the first paint the search through every installed font for one that has the character.
    font.setFamilies({UIDefaultFontName(), QStringLiteral("WenQuanYi Micro Hei")});
    font.setPointSize(10);
    return font;
}

QFont UIFixedFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(10);
    return font;
}

QRect UIDesktopRect()
{
    QRect desktop;
    for (const QScreen* screen : QGuiApplication::screens())
        desktop = desktop.united(screen->geometry());
    return desktop;
}
