// The toolbar's seven 16 x 16 pictures, drawn in code: the program ships no image files.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

#include <vector>

// Index of each picture in the list BuildToolIcons returns.
inline constexpr int IC_NEWCONN = 0;
inline constexpr int IC_CONNECT = 1;
inline constexpr int IC_DISCONNECT = 2;
inline constexpr int IC_NEWCMD = 3;
inline constexpr int IC_RUN = 4;
inline constexpr int IC_CLEAR = 5;
inline constexpr int IC_STOP = 6;
inline constexpr int ToolIconCount = 7;
inline constexpr int ToolIconSize = 16;

// Pixels left in this colour become transparent on the toolbar.
inline const QColor ToolIconKey{255, 0, 255};

// A 16 x 16 picture whose every pixel is the transparent key colour.
QImage NewBmp();
// Picture AIndex drawn on NewBmp (opaque, the key colour where nothing is drawn); outside 0 to 6 nothing is drawn.
QImage DrawIcon(int AIndex);
// AImage with every key-coloured pixel made fully transparent and every other pixel fully opaque.
QImage ApplyTransparentKey(const QImage& AImage);
// The seven pictures in index order, ready for the toolbar.
std::vector<QIcon> BuildToolIcons();

// "Run on Several Servers": two small green triangles, drawn like the six above but kept out of their list.
QImage DrawRunManyIcon();
// DrawRunManyIcon ready for the toolbar.
QIcon BuildRunManyIcon();
