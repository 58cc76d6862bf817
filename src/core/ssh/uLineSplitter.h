// Command output cut into lines as it arrives.
#pragma once

#include "core/ssh/uOutputLines.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// A "line" without a line feed is handed on in pieces of at most this size, so output memory stays bounded.
inline constexpr size_t MaxLineBytes = 1024 * 1024;

// Receives one line of command output (UTF-8, without its line end), valid only during the call. May be empty:
// lines are then dropped.
using TSSHLineSink = std::function<void(std::string_view ALine)>;

// The start of a line whose end has not arrived, as AView shows it: a UTF-8 sequence cut off by the end of what
// arrived is left out until the rest comes, then RemoteBytesToStr.
std::string PartialLineToStr(std::string_view ABytes, TLineView AView);

// Cuts a byte stream into lines at each line feed in one pass over the bytes, so the work is linear in the
// output size. A line longer than AMaxLine is handed on in pieces of at most AMaxLine bytes, cut before an
// incomplete UTF-8 sequence where there is one, so a long line never holds more than AMaxLine bytes.
class TLineSplitter
{
public:
    explicit TLineSplitter(TSSHLineSink ASink, size_t AMaxLine = MaxLineBytes);
    // Collects the lines into AOut; a run of lines that needs no conversion goes in with one copy.
    explicit TLineSplitter(TOutputLines& AOut, size_t AMaxLine = MaxLineBytes, TLineView AView = lvRaw);
    void Feed(const char* AData, size_t ALen);
    // Hands on what is left after the last line feed, if anything.
    void Finish();
    // The bytes after the last line feed, not yet handed on.
    std::string_view Pending() const { return FPending; }

private:
    void Deliver(std::string_view ABytes);
    void FlushLongPending();
    // Takes the whole lines at the start of the data in one piece when they are UTF-8 without carriage
    // returns and none can be too long; returns the bytes taken (0: the lines go one by one).
    size_t TakePlainLines(const char* AData, size_t ALen);

    TSSHLineSink FSink;
    TOutputLines* FOut = nullptr;
    size_t FMaxLine;
    TLineView FView = lvRaw;
    std::string FPending;
};
