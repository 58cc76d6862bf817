/*
 * Keeps command output as chunks of line text plus the offset of each line's line feed, so lines
 * are added, moved and dropped a chunk at a time. Tail picks the chunk new text goes to, reusing a
 * spare chunk before allocating one; Add and AddLines append text and record line ends there.
 * JoinedLast and ToStrings read the lines back through those offsets. Append moves another
 * collection's chunks over whole, while Clear, DropOldest and TakeSpares hand let-go chunks to
 * Retire, which keeps their buffers as spares up to SpareBytesMax.
 */
#include "core/ssh/uOutputLines.h"

#include <cstring>
#include <iterator>
#include <utility>

namespace {

// A chunk takes lines until its text reaches this size, so offsets fit 32 bits and no chunk grows into a
// large reallocation.
constexpr size_t ChunkBytes = 256 * 1024;
// Room a new chunk starts with: a read block of short lines without growing.
constexpr size_t ChunkStartBytes = 40 * 1024;
constexpr size_t ChunkStartLines = 4096;
// Spare buffers kept for reuse: about what a fast stream brings between two looks of a reader polling every few
// milliseconds; a slower reader lets the rest go.
constexpr size_t SpareBytesMax = 1024 * 1024;

} // namespace

// Example: "50%\r100%\r\r" loses its two trailing carriage returns, becoming "50%\r100%"; the last
// carriage return left is at 3, so "100%" is returned.
std::string_view TerminalLine(std::string_view ALine)
{
    while (!ALine.empty() && ALine.back() == '\r')
        ALine.remove_suffix(1);
    const size_t cr = ALine.rfind('\r');
    return cr == std::string_view::npos ? ALine : ALine.substr(cr + 1);
}

TOutputLines::TChunk& TOutputLines::Tail()
{
    // Fullness is checked before text is added, so a chunk just under ChunkBytes still takes the
    // next line whole and can end up past ChunkBytes by that line.
    if (FChunks.empty() || FChunks.back().Text.size() >= ChunkBytes) {
        if (!FSpares.empty()) {
            // A spare keeps the capacity it had, so the spare total falls by what its buffers
            // hold.
            FSpareBytes -= BufferBytes(FSpares.back());
            FChunks.push_back(std::move(FSpares.back()));
            FSpares.pop_back();
        } else {
            TChunk& fresh = FChunks.emplace_back();
            fresh.Text.reserve(ChunkStartBytes);
            fresh.Ends.reserve(ChunkStartLines);
        }
    }
    return FChunks.back();
}

size_t TOutputLines::BufferBytes(const TChunk& AChunk)
{
    // Capacity rather than size, since that is the memory a cleared spare goes on holding.
    return AChunk.Text.capacity() + AChunk.Ends.capacity() * sizeof(uint32_t);
}

void TOutputLines::Retire(TChunk& AChunk)
{
    const size_t bytes = BufferBytes(AChunk);
    // A chunk over the cap is left where it lies; every caller then clears or erases the vector it
    // sits in, which frees its buffers.
    if (FSpareBytes + bytes > SpareBytesMax)
        return;
    AChunk.Text.clear();
    AChunk.Ends.clear();
    FSpares.push_back(std::move(AChunk));
    FSpareBytes += bytes;
}

void TOutputLines::TakeSpares(TOutputLines& AOther)
{
    // Each of AOther's spares goes through Retire, so this side's cap still holds; those refused
    // are freed when AOther's list is cleared.
    for (TChunk& chunk : AOther.FSpares)
        Retire(chunk);
    AOther.FSpares.clear();
    AOther.FSpareBytes = 0;
}

void TOutputLines::Add(std::string_view ALine)
{
    TChunk& chunk = Tail();
    chunk.Text.append(ALine);
    // The offset pushed is where the line feed goes: into an empty chunk, "ab" gives Text "ab\n"
    // and an end of 2.
    chunk.Ends.push_back(static_cast<uint32_t>(chunk.Text.size()));
    chunk.Text.push_back('\n');
    ++FCount;
}

void TOutputLines::AddLines(std::string_view ALines)
{
    if (ALines.empty())
        return;
    TChunk& chunk = Tail();
    // Offsets found in ALines are shifted by the text the chunk held before.
    const size_t base = chunk.Text.size();
    chunk.Text.append(ALines);
    const char* start = ALines.data();
    const char* end = start + ALines.size();
    for (const char* at = start; at < end;) {
        const auto* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        if (!lf) {
            // Not a whole line after all: it gets the line feed it lacks.
            chunk.Ends.push_back(static_cast<uint32_t>(chunk.Text.size()));
            chunk.Text.push_back('\n');
            ++FCount;
            break;
        }
        // Example: a chunk holding "ab\n" (base 3) given "cd\nef\n" records ends 3+2=5 and 3+5=8.
        chunk.Ends.push_back(static_cast<uint32_t>(base + static_cast<size_t>(lf - start)));
        ++FCount;
        at = lf + 1;
    }
}

std::string TOutputLines::JoinedLast(size_t AMax) const
{
    std::string text;
    if (AMax == 0 || FCount == 0)
        return text;
    // Walk back to the chunk holding the first line wanted.
    size_t chunk = FChunks.size();
    // Asking for more lines than exist gives them all.
    size_t wanted = AMax < FCount ? AMax : FCount;
    size_t skip = 0;
    while (chunk > 0) {
        --chunk;
        const size_t lines = FChunks[chunk].Ends.size();
        // Example: chunks of 10 and 4 lines with AMax 6: the last chunk gives 4, wanted becomes 2,
        // the first has 10, so skip is 8.
        if (lines >= wanted) {
            skip = lines - wanted;
            break;
        }
        wanted -= lines;
    }
    for (size_t i = chunk; i < FChunks.size(); ++i) {
        const TChunk& c = FChunks[i];
        // The first line wanted starts just after the line feed ending line skip; in a chunk with
        // ends {2,5,8} and skip 1 that is offset 3.
        const size_t start = (i == chunk && skip > 0) ? c.Ends[skip - 1] + 1 : 0;
        text.append(c.Text, start, std::string::npos);
    }
    // Every kept line ends in a line feed; only the last one is dropped.
    if (!text.empty())
        text.pop_back();
    return text;
}

void TOutputLines::SetPartial(std::string AText)
{
    FPartial = std::move(AText);
    FHasPartial = true;
}

void TOutputLines::Append(TOutputLines& AOther)
{
    // Dropped counts and the partial line pass over even when AOther holds no lines.
    FDropped += std::exchange(AOther.FDropped, 0);
    if (AOther.FHasPartial) {
        SetPartial(std::move(AOther.FPartial));
        AOther.FPartial.clear();
        AOther.FHasPartial = false;
    }
    if (AOther.FCount == 0)
        return;
    // With no chunks here, the vectors are swapped and no chunk is moved at all; AOther gets back
    // the empty vector.
    if (FChunks.empty())
        FChunks.swap(AOther.FChunks);
    else {
        FChunks.insert(FChunks.end(), std::make_move_iterator(AOther.FChunks.begin()),
                       std::make_move_iterator(AOther.FChunks.end()));
        // Leaving AOther with no chunks makes its next Tail start a fresh one.
        AOther.FChunks.clear();
    }
    FCount += AOther.FCount;
    AOther.FCount = 0;
}

void TOutputLines::Clear()
{
    for (TChunk& chunk : FChunks)
        Retire(chunk);
    FChunks.clear();
    FCount = 0;
    FPartial.clear();
    FHasPartial = false;
    FDropped = 0;
}

void TOutputLines::DropOldest(size_t AKeep)
{
    size_t drop = 0;
    size_t count = FCount;
    // The last chunk is always kept. Example: chunks of 100, 100 and 50 lines with AKeep 120:
    // dropping the first leaves 150, which is 120 or more; dropping the second too would leave 50,
    // so one chunk goes.
    while (drop + 1 < FChunks.size() && count - FChunks[drop].Ends.size() >= AKeep) {
        count -= FChunks[drop].Ends.size();
        ++drop;
    }
    if (drop == 0)
        return;
    for (size_t i = 0; i < drop; ++i)
        Retire(FChunks[i]);
    FChunks.erase(FChunks.begin(), FChunks.begin() + static_cast<std::ptrdiff_t>(drop));
    // The lines in the dropped chunks.
    FDropped += FCount - count;
    FCount = count;
}

std::vector<std::string> TOutputLines::ToStrings() const
{
    std::vector<std::string> lines;
    lines.reserve(FCount);
    for (const TChunk& c : FChunks) {
        size_t start = 0;
        for (uint32_t end : c.Ends) {
            // Each line runs from start up to its line feed; the next one starts one past it.
            lines.emplace_back(c.Text, start, end - start);
            start = end + 1;
        }
    }
    return lines;
}
