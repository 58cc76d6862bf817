#include "core/ssh/uLineSplitter.h"

#include "core/base/uUtf8.h"
#include "core/ssh/uRemoteText.h"

#include <cstring>

TLineSplitter::TLineSplitter(TSSHLineSink ASink, size_t AMaxLine) : FSink(std::move(ASink)), FMaxLine(AMaxLine)
{
    if (FMaxLine < 4)
        FMaxLine = 4;
}

TLineSplitter::TLineSplitter(TOutputLines& AOut, size_t AMaxLine, TLineView AView)
    : TLineSplitter(TSSHLineSink(), AMaxLine)
{
    FOut = &AOut;
    FView = AView;
}

std::string PartialLineToStr(std::string_view ABytes, TLineView AView)
{
    // A UTF-8 sequence the end cuts off: its lead byte within the last three promises more than arrived.
    for (size_t back = 1; back <= 3 && back <= ABytes.size(); ++back) {
        const auto c = static_cast<unsigned char>(ABytes[ABytes.size() - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        if (c >= 0xC0 && Utf8LeadLength(c) > back)
            ABytes.remove_suffix(back);
        break;
    }
    if (AView == lvTerminal)
        ABytes = TerminalLine(ABytes);
    return RemoteBytesToStr(ABytes);
}

void TLineSplitter::Deliver(std::string_view ABytes)
{
    if (!FSink && !FOut)
        return;
    ABytes = WithoutLineEnd(ABytes);
    if (FView == lvTerminal)
        ABytes = TerminalLine(ABytes);
    // Valid UTF-8, nearly all output, is handed on where it lies, without a copy.
    const bool valid = IsValidUtf8(ABytes);
    const std::string converted = valid ? std::string() : RemoteBytesToStr(ABytes);
    const std::string_view line = valid ? ABytes : std::string_view(converted);
    if (FOut)
        FOut->Add(line);
    else
        FSink(line);
}

size_t TLineSplitter::TakePlainLines(const char* AData, size_t ALen)
{
    const auto* lastLf = static_cast<const char*>(::memrchr(AData, '\n', ALen));
    if (!lastLf)
        return 0;
    const std::string_view run(AData, static_cast<size_t>(lastLf - AData) + 1);
    // No line of a run this short can need cutting.
    if (run.size() > FMaxLine || run.find('\r') != std::string_view::npos || !IsValidUtf8(run))
        return 0;
    FOut->AddLines(run);
    return run.size();
}

void TLineSplitter::FlushLongPending()
{
    while (FPending.size() >= FMaxLine) {
        // Cut before a UTF-8 sequence that the cut would split, so both pieces stay valid UTF-8.
        size_t cut = FMaxLine;
        for (size_t back = 1; back <= 3 && back <= cut; ++back) {
            unsigned char c = static_cast<unsigned char>(FPending[cut - back]);
            if ((c & 0xC0) == 0x80)
                continue;
            if (Utf8LeadLength(c) > back)
                cut -= back;
            break;
        }
        Deliver(std::string_view(FPending).substr(0, cut));
        FPending.erase(0, cut);
    }
}

void TLineSplitter::Feed(const char* AData, size_t ALen)
{
    // Tried once per block, where no partial line waits: a block that fails goes line by line.
    bool triedPlain = !FOut;
    while (ALen > 0) {
        if (!triedPlain && FPending.empty()) {
            triedPlain = true;
            const size_t taken = TakePlainLines(AData, ALen);
            AData += taken;
            ALen -= taken;
            continue;
        }
        const auto* lf = static_cast<const char*>(std::memchr(AData, '\n', ALen));
        if (!lf) {
            FPending.append(AData, ALen);
            FlushLongPending();
            return;
        }
        size_t len = static_cast<size_t>(lf - AData);
        if (FPending.empty()) {
            // The whole line is in this block: hand it on without copying it into the pending buffer.
            if (len > FMaxLine) {
                FPending.assign(AData, len);
                FlushLongPending();
                Deliver(FPending);
                FPending.clear();
            } else
                Deliver(std::string_view(AData, len));
        } else {
            FPending.append(AData, len);
            FlushLongPending();
            Deliver(FPending);
            FPending.clear();
        }
        AData = lf + 1;
        ALen -= len + 1;
    }
}

void TLineSplitter::Finish()
{
    if (!FPending.empty()) {
        Deliver(FPending);
        FPending.clear();
    }
}
