#include "gui/main/uOutputPane.h"

#include "core/base/uStrings.h"
#include "core/ssh/uOutputLines.h"
#include "gui/kit/uUI.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPalette>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <memory>

namespace {

// Line breaks of any convention (CR LF, CR, LF) as '\n'.
QString NormalizeBreaks(QString AText)
{
    AText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    AText.replace(u'\r', u'\n');
    return AText;
}

// Of a text of lines separated by '\n', keeps only the last AMax lines; ACut gets how many lines it removed. True
// when the text fills AMax lines or more on its own, so that nothing shown before it can stay.
bool KeepLastLines(QString& AText, int AMax, int& ACut)
{
    ACut = 0;
    int breaks = 0;
    qsizetype cutAt = -1;
    for (qsizetype i = AText.size() - 1; i >= 0; --i)
        if (AText[i] == u'\n' && ++breaks >= AMax && cutAt < 0)
            cutAt = i;
    if (cutAt < 0)
        return breaks + 1 >= AMax;
    ACut = breaks + 1 - AMax;
    AText.remove(0, cutAt + 1);
    return true;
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

void TOutputPane::InsertText(QString AText, int ASkipped)
{
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    int cut = 0;
    if (KeepLastLines(AText, OutMaxLines, cut)) {
        // Everything shown so far would be trimmed away: replace it rather than append and delete.
        FDropped += LineCount() + cut + ASkipped;
        cursor.select(QTextCursor::Document);
        cursor.insertText(AText);
        if (FDropped > 0)
            UpdateDroppedNote(cursor, false);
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
    const int skipped = static_cast<int>(ALines.Count() - std::min(ALines.Count(), size_t(OutMaxLines)));
    InsertText(NormalizeBreaks(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))), skipped);
    Trim();
    ScrollToEnd();
}

void TOutputPane::Trim()
{
    QTextDocument* doc = document();
    const int note = NoteLines();
    const int excess = doc->blockCount() - note - OutMaxLines;
    if (excess <= 0)
        return;
    // One deletion of the whole excess, however many lines it holds.
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    cursor.setPosition(doc->findBlockByNumber(note).position());
    cursor.setPosition(doc->findBlockByNumber(note + excess).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    FDropped += excess;
    UpdateDroppedNote(cursor, note > 0);
    cursor.endEditBlock();
}

void TOutputPane::UpdateDroppedNote(QTextCursor& ACursor, bool ANoteShown)
{
    const QString note = UIStr(SOutLinesDropped).arg(FDropped);
    ACursor.setPosition(0);
    if (ANoteShown) {
        ACursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        ACursor.insertText(note);
    } else
        ACursor.insertText(note + u'\n');
}

int TOutputPane::LineCount() const
{
    return FHasLines ? document()->blockCount() - NoteLines() : 0;
}

void TOutputPane::ScrollToEnd()
{
    if (!FAutoScroll)
        return;
    // Following the end is vertical only: the caret goes to the start of the last line, and a long last line
    // does not pull the view sideways.
    const int sideways = horizontalScrollBar()->value();
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::StartOfBlock);
    setTextCursor(cursor);
    ensureCursorVisible();
    horizontalScrollBar()->setValue(sideways);
    // Making the caret visible may leave a part of the last line below the view; the end means the very end.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TOutputPane::ClearLines()
{
    clear();
    FHasLines = false;
    FDropped = 0;
}

void TOutputPane::contextMenuEvent(QContextMenuEvent* AEvent)
{
    std::unique_ptr<QMenu> menu(createStandardContextMenu(AEvent->pos()));
    menu->addSeparator();
    QAction* save = menu->addAction(UIStr(SMiSaveOutput));
    save->setObjectName(UIName("MiSaveOutput"));
    save->setEnabled(static_cast<bool>(OnSaveOutput));
    connect(save, &QAction::triggered, this, [this] { OnSaveOutput(); });
    menu->exec(AEvent->globalPos());
}

void TOutputPane::SetWordWrap(bool AValue)
{
    setLineWrapMode(AValue ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(AValue ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}
