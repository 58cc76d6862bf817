// Lines of command output kept in chunks: each chunk holds the UTF-8 text of many lines, each followed by a
// line feed, and where each line ends. A reader fills chunks while output arrives and hands them on without
// copying a byte, so a million short lines cost a few hundred allocations instead of a million strings, and
// a window can take its newest lines as one piece of text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How output lines are handed on: as the server sent them, or as a terminal leaves them on the screen.
enum TLineView
{
    lvRaw,
    lvTerminal,
};

// A line as a terminal leaves it: progress output returns the carriage to write over itself, so only the text
// after the last carriage return stays; carriage returns right before the line end are dropped first.
std::string_view TerminalLine(std::string_view ALine);

class TOutputLines
{
public:
    // ALine holds no line feed.
    void Add(std::string_view ALine);
    // ALines: whole lines, each ending in a line feed, added with one copy.
    void AddLines(std::string_view ALines);
    size_t Count() const { return FCount; }
    bool Empty() const { return FCount == 0; }
    // The text after the last whole line as it now stands (a prompt, a progress bar), empty when there is none.
    // It travels with the lines: Append takes the newer one over.
    void SetPartial(std::string AText);
    // A partial line was set since the last Clear (the lines that came with it have replaced an earlier one).
    bool HasPartial() const { return FHasPartial; }
    const std::string& Partial() const { return FPartial; }
    // Lines DropOldest let go since the last Clear, here or in the lines appended to these.
    size_t Dropped() const { return FDropped; }
    // Lines, a partial line or dropped lines to report.
    bool HasNews() const { return FCount > 0 || FHasPartial || FDropped > 0; }
    // The last AMax lines (all when fewer) joined by line feeds, without one after the last.
    std::string JoinedLast(size_t AMax) const;
    // Moves AOther's lines after these without copying their text, with its partial line and dropped count;
    // AOther ends empty. The next line added to AOther starts a new chunk, so the lines of one read block travel
    // together.
    void Append(TOutputLines& AOther);
    // Keeps the buffers of the chunks let go as spares for new lines, so a steady stream of output reuses
    // memory it has already touched instead of allocating (and faulting in) fresh pages for every block.
    void Clear();
    // Drops the oldest chunks while the lines after them number AKeep or more, so a reader who shows only the
    // newest lines holds a few chunks however much output arrives between two looks. Their buffers become
    // spares.
    void DropOldest(size_t AKeep);
    // Takes over AOther's spare buffers, so the reader of a stream can hand them back to its writer.
    void TakeSpares(TOutputLines& AOther);
    std::vector<std::string> ToStrings() const;
    // Calls AVisit(text, lines) for each block of lines, oldest first: text holds whole lines, each ending in a
    // line feed, without a copy.
    template <typename TVisit> void ForEachBlock(TVisit&& AVisit) const
    {
        for (const auto& chunk : FChunks)
            AVisit(std::string_view(chunk.Text), chunk.Ends.size());
    }

private:
    struct TChunk;
    // The chunk new lines go to: the last one, or a fresh one when the last is full.
    TChunk& Tail();
    struct TChunk
    {
        std::string Text;
        // The offset of each line's line feed in Text.
        std::vector<uint32_t> Ends;
    };
    // Keeps AChunk's buffers as a spare while the spares stay small, else lets them go.
    void Retire(TChunk& AChunk);
    static size_t BufferBytes(const TChunk& AChunk);
    std::vector<TChunk> FChunks;
    size_t FCount = 0;
    std::string FPartial;
    bool FHasPartial = false;
    size_t FDropped = 0;
    std::vector<TChunk> FSpares;
    size_t FSpareBytes = 0;
};
