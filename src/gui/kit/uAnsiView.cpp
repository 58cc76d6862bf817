/*
 * Puts lines of terminal output into a QPlainTextEdit with their colours: ParseAnsi splits a line
 * into pieces with their TSgrStyle, FormatOf turns a style into a QTextCharFormat, and the style
 * carries from one line to the next through the TSgrStyle passed by reference.
 */
#include "gui/kit/uAnsiView.h"

#include <QColor>
#include <QFont>
#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace {

QString FromUtf8(std::string_view AText)
{
    return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size()));
}

// A colour below 0 means none was set, so the view's own colour shows.
QTextCharFormat FormatOf(const TSgrStyle& AStyle)
{
    QTextCharFormat format;
    if (AStyle.Fg >= 0)
        format.setForeground(QColor::fromRgb(AnsiColourRgb(AStyle.Fg)));
    if (AStyle.Bg >= 0)
        format.setBackground(QColor::fromRgb(AnsiColourRgb(AStyle.Bg)));
    if (AStyle.Bold)
        format.setFontWeight(QFont::Bold);
    return format;
}

} // namespace

void UIInsertAnsiLine(QTextCursor& ACursor, std::string_view ALine, TSgrStyle& AStyle)
{
    // A line with no escapes, in a plain style, is inserted as it is, without being parsed.
    if (!HasEscape(ALine) && AStyle.Plain()) {
        ACursor.insertText(FromUtf8(ALine), QTextCharFormat());
        return;
    }
    for (const TStyledPiece& piece : ParseAnsi(ALine, AStyle))
        ACursor.insertText(FromUtf8(piece.Text), FormatOf(piece.Style));
    // Text typed after this line starts plain, whatever colour the line ended in.
    ACursor.setCharFormat(QTextCharFormat());
}

void UISetAnsiLines(QPlainTextEdit* AView, const std::vector<std::string>& ALines)
{
    AView->clear();
    QTextCursor cursor(AView->document());
    // One edit block makes the whole replacement a single undo step.
    cursor.beginEditBlock();
    TSgrStyle style;
    for (size_t i = 0; i < ALines.size(); ++i) {
        // A new block goes between lines, not after the last, so no empty line ends the text.
        if (i > 0)
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        UIInsertAnsiLine(cursor, ALines[i], style);
    }
    cursor.endEditBlock();
}
