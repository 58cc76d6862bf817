// Texts, DPI scaling and the fonts and screen area every window uses.
#pragma once

#include <QRect>
#include <QString>

#include <cstdint>

class QFont;

// An object name (ASCII), for the widgets tests find by their member name.
inline QString UIName(const char* AName)
{
    return QString::fromLatin1(AName);
}

// UTF-8 (every constant of uStrings) to QString: the one place the windows convert texts.
inline QString UIStr(const char* AText)
{
    return QString::fromUtf8(AText);
}

// Logical pixels at 96 DPI to pixels at ADpi: single precision, at least 1, an exact half to the even neighbour.
int UIPxAt(int32_t AValue, double ADpi);
// Logical pixels to pixels on the primary screen. Qt already scales by the device pixel ratio, so the screen's
// logical DPI here is what is left over: 96 on most screens, the user's font DPI (e.g. 120) where set.
int UIPx(int32_t AValue);

// The window font. Linux has no "Microsoft YaHei UI": the desktop's own sans-serif user-interface font stands in.
QString UIDefaultFontName();
// UIDefaultFontName at 10 points: the font of every window.
QFont UIDefaultFont();
// The editor and output font. Linux has no "Consolas": the desktop's fixed-width font at 10 points stands in.
QFont UIFixedFont();

// The rectangle spanning all screens.
QRect UIDesktopRect();
