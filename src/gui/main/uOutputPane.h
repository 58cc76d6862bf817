// The output pane: read-only lines in the fixed font, light green on black, the newest OutMaxLines kept, the
// end followed while auto-scroll is on. Command output shows its terminal colours; a line whose end has not come
// yet (a prompt, a progress bar) shows below the others and is updated in place. The program's own lines are
// wrapped at the pane's width even with word wrap off: they are sentences to read, not output to line up.
#pragma once

#include "core/base/uAnsiText.h"

#include <QPlainTextEdit>
#include <QString>

#include <deque>
#include <functional>
#include <string>

class TOutputLines;

// Most lines the output pane keeps; older ones leave from the top.
inline constexpr int OutMaxLines = 3000;

class TOutputPane : public QPlainTextEdit
{
public:
    explicit TOutputPane(QWidget* AParent);

    // Adds one of the program's own lines (a text with line breaks becomes several lines), keeps the last
    // OutMaxLines, follows the end.
    void AppendLine(const QString& ALine);
    // Adds a batch of UTF-8 lines as one edit: one trim, one scroll, however long the batch. The batch's partial
    // line, when it has one, takes the place of the one shown; its lines end the one shown.
    void AppendLines(const TOutputLines& ALines);
    // Lines kept, without the note on how many left at the top and without the partial line; 0 for an empty pane
    // (an empty pane and one empty line look the same).
    int LineCount() const;
    // The text as it came, colour codes included: what Save Output writes.
    QString RawText() const;
    // Lines that have left the pane from the top since it was last cleared.
    int DroppedCount() const { return FDropped; }
    void ClearLines();
    void ScrollToEnd();
    bool AutoScroll() const { return FAutoScroll; }
    void SetAutoScroll(bool AValue) { FAutoScroll = AValue; }
    // Wrapped at the pane's width, or one line a row with a horizontal scroll bar.
    void SetWordWrap(bool AValue);
    // What "Save Output..." in the pane's context menu does.
    std::function<void()> OnSaveOutput;

protected:
    void contextMenuEvent(QContextMenuEvent* AEvent) override;
    // The viewport's size, or the pane shown: the program's own lines are wrapped anew.
    void resizeEvent(QResizeEvent* AEvent) override;
    void showEvent(QShowEvent* AEvent) override;

private:
    // Inserts AText (lines separated by '\n') after the last line as one edit; ASkipped lines of the same batch
    // never reached the pane and count as dropped. AOwn: the program's own lines.
    void InsertText(QString AText, int ASkipped = 0, bool AOwn = false);
    // As InsertText for UTF-8 command output with colour codes.
    void InsertStyled(std::string AText, int ASkipped);
    // The partial line leaves before lines are added and comes back after them, so it is always the last.
    void RemovePartial();
    void ShowPartial();
    void Trim();
    // The first line says how many lines have left; it is not one of the OutMaxLines kept.
    void UpdateDroppedNote(QTextCursor& ACursor, bool ANoteShown);
    // Shows the program's own lines from the AFrom-th kept line on (all of them when the pane's width or wrap mode
    // changed) as they are, or, with word wrap off, broken into rows the pane's width by line separators (which
    // the layout breaks at whatever the wrap mode).
    void WrapOwnLines(size_t AFrom);
    int NoteLines() const { return FDropped > 0 ? 1 : 0; }

    bool FAutoScroll = true;
    bool FHasLines = false;
    int FDropped = 0;
    // The colour the command output so far leaves on.
    TSgrStyle FStyle;
    struct TKeptLine
    {
        // The line as it came when that differs from what the pane shows (colour codes, rows of an own line),
        // else empty.
        std::string Raw;
        bool Own = false;
    };
    std::deque<TKeptLine> FRaw;
    // The width the own lines were last wrapped to; 0 when they show as they are.
    int FWrapWidth = 0;
    bool FWrapping = false;
    // The partial line (UTF-8, may hold colour codes), and whether it is the pane's last block now.
    std::string FPartial;
    bool FPartialShown = false;
};
