#include "gui/main/uOutputPane.h"

#include "core/base/uScopeGuard.h"
#include "core/base/uStrings.h"
#include "core/ssh/uOutputLines.h"
#include "gui/kit/uAnsiView.h"
#include "gui/kit/uUI.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPalette>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QtMath>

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
template <typename TText> bool KeepLastLines(TText& AText, int AMax, int& ACut)
{
    ACut = 0;
    int breaks = 0;
    qsizetype cutAt = -1;
    for (qsizetype i = static_cast<qsizetype>(AText.size()) - 1; i >= 0; --i)
        if (AText[i] == u'\n' && ++breaks >= AMax && cutAt < 0)
            cutAt = i;
    if (cutAt < 0)
        return breaks + 1 >= AMax;
    ACut = breaks + 1 - AMax;
    AText.erase(AText.begin(), AText.begin() + cutAt + 1);
    return true;
}

// AText broken into rows no wider than AWidth by line separators, at spaces where it can (the space stays at the
// end of its row), anywhere in a word longer than a row.
QString WrapToWidth(const QString& AText, const QFont& AFont, int AWidth)
{
    QTextLayout layout(AText, AFont);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QString wrapped;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(AWidth);
        if (line.textStart() > 0)
            wrapped += QChar(QChar::LineSeparator);
        wrapped += AText.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return wrapped;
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

void TOutputPane::InsertText(QString AText, int ASkipped, bool AOwn)
{
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    int cut = 0;
    if (KeepLastLines(AText, OutMaxLines, cut)) {
        // Everything shown so far would be trimmed away: replace it rather than append and delete.
        FDropped += LineCount() + cut + ASkipped;
        FRaw.clear();
        cursor.select(QTextCursor::Document);
        cursor.insertText(AText);
        if (FDropped > 0)
            UpdateDroppedNote(cursor, false);
    } else {
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(FHasLines ? u'\n' + AText : AText);
    }
    cursor.endEditBlock();
    if (AOwn)
        for (const QString& line : AText.split(u'\n'))
            FRaw.push_back({line.toStdString(), true});
    else
        FRaw.insert(FRaw.end(), static_cast<size_t>(AText.count(u'\n')) + 1, TKeptLine());
    FHasLines = true;
}

void TOutputPane::InsertStyled(std::string AText, int ASkipped)
{
    std::erase(AText, '\r');
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    int cut = 0;
    const bool replace = KeepLastLines(AText, OutMaxLines, cut);
    if (replace) {
        FDropped += LineCount() + cut + ASkipped;
        FRaw.clear();
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
        cursor.setBlockCharFormat(QTextCharFormat());
    } else {
        cursor.movePosition(QTextCursor::End);
        if (FHasLines)
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    }
    size_t start = 0;
    for (;;) {
        const size_t end = AText.find('\n', start);
        const std::string_view line = std::string_view(AText).substr(start, end - start);
        UIInsertAnsiLine(cursor, line, FStyle);
        FRaw.push_back({HasEscape(line) ? std::string(line) : std::string(), false});
        if (end == std::string::npos)
            break;
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        start = end + 1;
    }
    if (replace && FDropped > 0)
        UpdateDroppedNote(cursor, false);
    cursor.endEditBlock();
    FHasLines = true;
}

void TOutputPane::AppendLine(const QString& ALine)
{
    RemovePartial();
    // The program's own lines are never in the colour a command's output left on, nor is what follows them.
    FStyle = TSgrStyle();
    const QString text = NormalizeBreaks(ALine);
    InsertText(text, 0, true);
    Trim();
    WrapOwnLines(FRaw.size() - std::min(FRaw.size(), static_cast<size_t>(text.count(u'\n')) + 1));
    ShowPartial();
    ScrollToEnd();
}

void TOutputPane::AppendLines(const TOutputLines& ALines)
{
    if (!ALines.HasNews())
        return;
    RemovePartial();
    if (ALines.HasPartial())
        FPartial = ALines.Partial();
    else if (!ALines.Empty())
        FPartial.clear();
    // Lines the job manager let go before they got here count as dropped with those left out of this batch.
    const auto dropped = static_cast<int>(ALines.Dropped());
    if (!ALines.Empty()) {
        // Each entry is at least one line, so only the last OutMaxLines entries can still show; they are taken as
        // one piece of text and converted at once.
        std::string text = ALines.JoinedLast(size_t(OutMaxLines));
        const int skipped = dropped + static_cast<int>(ALines.Count() - std::min(ALines.Count(), size_t(OutMaxLines)));
        if (HasEscape(text) || !FStyle.Plain())
            InsertStyled(std::move(text), skipped);
        else
            InsertText(NormalizeBreaks(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))), skipped);
        Trim();
    } else if (dropped > 0) {
        FDropped += dropped;
        QTextCursor cursor(document());
        cursor.beginEditBlock();
        UpdateDroppedNote(cursor, NoteLines() > 0 && FDropped > dropped);
        cursor.endEditBlock();
    }
    ShowPartial();
    ScrollToEnd();
}

void TOutputPane::RemovePartial()
{
    if (!FPartialShown)
        return;
    FPartialShown = false;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    const QTextBlock last = document()->lastBlock();
    // With lines before it the line break that leads to it goes too.
    cursor.setPosition(FHasLines ? last.position() - 1 : last.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void TOutputPane::ShowPartial()
{
    if (FPartial.empty())
        return;
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    if (FHasLines)
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    // Its colours count once its line is whole.
    TSgrStyle style = FStyle;
    UIInsertAnsiLine(cursor, FPartial, style);
    cursor.endEditBlock();
    FPartialShown = true;
}

QString TOutputPane::RawText() const
{
    QStringList lines;
    QTextBlock block = document()->begin();
    if (FDropped > 0 && block.isValid()) {
        lines << block.text();
        block = block.next();
    }
    for (size_t i = 0; FHasLines && block.isValid() && i < FRaw.size(); ++i, block = block.next())
        lines << (FRaw[i].Raw.empty()
                      ? block.text()
                      : QString::fromUtf8(FRaw[i].Raw.data(), static_cast<qsizetype>(FRaw[i].Raw.size())));
    if (FPartialShown)
        lines << QString::fromUtf8(FPartial.data(), static_cast<qsizetype>(FPartial.size()));
    return lines.join(u'\n');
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
    FRaw.erase(FRaw.begin(), FRaw.begin() + std::min<std::ptrdiff_t>(excess, static_cast<std::ptrdiff_t>(FRaw.size())));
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
    return FHasLines ? document()->blockCount() - NoteLines() - (FPartialShown ? 1 : 0) : 0;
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
    FStyle = TSgrStyle();
    FRaw.clear();
    FPartial.clear();
    FPartialShown = false;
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
    WrapOwnLines(FRaw.size());
}

void TOutputPane::resizeEvent(QResizeEvent* AEvent)
{
    QPlainTextEdit::resizeEvent(AEvent);
    WrapOwnLines(FRaw.size());
}

void TOutputPane::showEvent(QShowEvent* AEvent)
{
    QPlainTextEdit::showEvent(AEvent);
    WrapOwnLines(FRaw.size());
}

void TOutputPane::WrapOwnLines(size_t AFrom)
{
    // Wrapping may show or hide the scroll bar, which resizes the viewport and comes back here: the outer call
    // goes on until the width holds still (a few rounds at most; one more row never takes a bar away).
    if (FWrapping)
        return;
    const auto wrapping = ScopedFlag(FWrapping, true);
    // A pane not shown yet has no width of its own to wrap to: its lines wait as they are until it shows.
    auto rowWidth = [this] {
        if (lineWrapMode() != QPlainTextEdit::NoWrap || !isVisible())
            return 0;
        return std::max(1, viewport()->width() - 2 * qCeil(document()->documentMargin()) - cursorWidth());
    };
    for (int round = 0; round < 3; ++round) {
        const int width = rowWidth();
        // At the same width only the lines from AFrom on are new.
        const size_t from = width == FWrapWidth ? AFrom : 0;
        FWrapWidth = width;
        QTextBlock block = document()->findBlockByNumber(NoteLines() + static_cast<int>(from));
        for (size_t i = from; i < FRaw.size() && block.isValid(); ++i, block = block.next()) {
            if (!FRaw[i].Own)
                continue;
            const QString line = QString::fromStdString(FRaw[i].Raw);
            const QString shown = width > 0 ? WrapToWidth(line, font(), width) : line;
            if (block.text() == shown)
                continue;
            QTextCursor cursor(block);
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            cursor.insertText(shown);
        }
        if (rowWidth() == FWrapWidth)
            return;
        AFrom = FRaw.size();
    }
}
