// The output pane: read-only lines in the fixed font, light green on black, the newest OutMaxLines kept, the
// end followed while auto-scroll is on.
#pragma once

#include <QPlainTextEdit>
#include <QString>

class TOutputLines;

// Most lines the output pane keeps; older ones leave from the top.
inline constexpr int OutMaxLines = 3000;

class TOutputPane : public QPlainTextEdit
{
public:
    explicit TOutputPane(QWidget* AParent);

    // Adds a line (a text with line breaks becomes several lines), keeps the last OutMaxLines, follows the end.
    void AppendLine(const QString& ALine);
    // Adds a batch of UTF-8 lines as one edit: one trim, one scroll, however long the batch.
    void AppendLines(const TOutputLines& ALines);
    // Lines shown; 0 for an empty pane (an empty pane and one empty line look the same).
    int LineCount() const;
    void ClearLines();
    void ScrollToEnd();
    bool AutoScroll() const { return FAutoScroll; }
    void SetAutoScroll(bool AValue) { FAutoScroll = AValue; }
    // Wrapped at the pane's width, or one line a row with a horizontal scroll bar.
    void SetWordWrap(bool AValue);

private:
    // Inserts AText (lines separated by '\n') after the last line as one edit.
    void InsertText(QString AText);
    void Trim();

    bool FAutoScroll = true;
    bool FHasLines = false;
};
