// Terminal escape sequences in command output. The colours and bold that SGR sequences ("ESC [ ... m") set are
// read into pieces of styled text; every other escape sequence (cursor moves, titles, modes) is dropped, for a
// view that is not a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The look the SGR sequences so far give the text after them. A colour is an index into the 256-colour set
// (0 to 15 the 16 basic ones), -1 the view's own colour.
struct TSgrStyle
{
    int16_t Fg = -1;
    int16_t Bg = -1;
    bool Bold = false;
    bool operator==(const TSgrStyle&) const = default;
    bool Plain() const { return *this == TSgrStyle(); }
};

struct TStyledPiece
{
    std::string Text;
    TSgrStyle Style;
};

// True when AText holds an escape byte, so it may need ParseAnsi or StripAnsi.
bool HasEscape(std::string_view AText);
// ALine (no line feed) as pieces of text with their style; empty pieces are left out. AStyle is the style at
// the start of the line and gets the one at its end, which a terminal carries on to the next line.
std::vector<TStyledPiece> ParseAnsi(std::string_view ALine, TSgrStyle& AStyle);
// AText without any escape sequence.
std::string StripAnsi(std::string_view AText);
// AText with its SGR sequences kept and every other escape sequence removed, for a terminal that shows several
// servers' lines one under another.
std::string KeepSgrOnly(std::string_view AText);
// The SGR sequence that sets AStyle on a terminal whose style is the default; empty for the default.
std::string SgrSequence(const TSgrStyle& AStyle);
// The colour of a 256-colour index as xterm shows it, 0xRRGGBB.
uint32_t AnsiColourRgb(int AIndex);
