#include "gui/main/uOutputPane.h"

#include "core/ssh/uOutputLines.h"
#include "gui/kit/uUI.h"

#include <QPalette>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Line breaks of any convention (CR LF, CR, LF) as '\n'.
QString NormalizeBreaks(QString AText)
{
    AText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    AText.replace(u'\r', u'\n');
    return AText;
}

// Of a text of lines separated by '\n', keeps only the last AMax lines. True when the text fills AMax lines or
// more on its own, so that nothing shown before it can stay.
bool KeepLastLines(QString& AText, int AMax)
{
    int breaks = 0;
    for (qsizetype i = AText.size() - 1; i >= 0; --i)
        if (AText[i] == u'\n' && ++breaks == AMax) {
            AText.remove(0, i + 1);
            return true;
        }
    return breaks + 1 >= AMax;
}

} // namespace

TOutputPane::TOutputPane(QWidget* AParent) : QPlainTextEdit(AParent)
{
    setReadOnly(true);
    // The pane only ever grows at the end: an undo history would keep every line ever shown.
    setUndoRedoEnabled(false);
    setFont(UIFixedFont());
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::black);
    colours.setColor(QPalette::Text, QColor(0xB6, 0xF5, 0xB6));
    setPalette(colours);
}

void TOutputPane::InsertText(QString AText)
{
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    if (KeepLastLines(AText, OutMaxLines)) {
        // Everything shown so far would be trimmed away: replace it rather than append and delete.
        cursor.select(QTextCursor::Document);
        cursor.insertText(AText);
    } else {
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(FHasLines ? u'\n' + AText : AText);
    }
    cursor.endEditBlock();
    FHasLines = true;
}

void TOutputPane::AppendLine(const QString& ALine)
{
    InsertText(NormalizeBreaks(ALine));
    Trim();
    ScrollToEnd();
}

void TOutputPane::AppendLines(const TOutputLines& ALines)
{
    if (ALines.Empty())
        return;
    // Each entry is at least one line, so only the last OutMaxLines entries can still show; they are taken as
    // one piece of text and converted at once.
    const std::string text = ALines.JoinedLast(size_t(OutMaxLines));
    InsertText(NormalizeBreaks(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
    Trim();
    ScrollToEnd();
}

void TOutputPane::Trim()
{
    QTextDocument* doc = document();
    const int excess = doc->blockCount() - OutMaxLines;
    if (excess <= 0)
        return;
    // One deletion of the whole excess, however many lines it holds.
    QTextCursor cursor(doc);
    cursor.setPosition(doc->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

int TOutputPane::LineCount() const
{
    return FHasLines ? document()->blockCount() : 0;
}

void TOutputPane::ScrollToEnd()
{
    if (!FAutoScroll)
        return;
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
    ensureCursorVisible();
    // Making the caret visible may leave a part of the last line below the view; the end means the very end.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TOutputPane::ClearLines()
{
    clear();
    FHasLines = false;
}

void TOutputPane::SetWordWrap(bool AValue)
{
    setLineWrapMode(AValue ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(AValue ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}
