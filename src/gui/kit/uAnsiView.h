// Command output with its terminal colours in a text view: the SGR colours and bold of each line as character
// formats, every other escape sequence left out.
#pragma once

#include "core/base/uAnsiText.h"

#include <string>
#include <string_view>
#include <vector>

class QPlainTextEdit;
class QTextCursor;

// Inserts ALine (UTF-8, no line feed) at ACursor in the styles its SGR sequences give, starting from AStyle,
// which gets the style at the line's end.
void UIInsertAnsiLine(QTextCursor& ACursor, std::string_view ALine, TSgrStyle& AStyle);
// Replaces AView's text with ALines, coloured.
void UISetAnsiLines(QPlainTextEdit* AView, const std::vector<std::string>& ALines);
