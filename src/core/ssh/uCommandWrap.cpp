#include "core/ssh/uCommandWrap.h"

#include <cstdio>
#include <random>

namespace {

constexpr std::string_view MarkWord = "orvanel-pgid-";

} // namespace

std::string WrappedExecText(const std::string& ANonce)
{
    // "$(cat && echo .)" keeps trailing line feeds of the text, which command substitution would drop; the dot is
    // cut again. A server where cat cannot run (none on the PATH) fails with cat's status rather than running an
    // empty command that would pass for success. The command keeps standard input, already at its end. The login
    // shell runs the text as sshd would have started it: "$SHELL" -c TEXT, with the same process id, so the exit
    // status and a signal that ends it reach sshd unchanged.
    return "exec /bin/sh -c 'echo " + std::string(MarkWord) + ANonce +
           ":$$; c=$(cat && echo .) || exit; c=${c%.}; exec \"${SHELL:-/bin/sh}\" -c \"$c\"'";
}

std::string KillGroupText(int64_t APgid, int32_t AGraceMs)
{
    // Waits in steps of 50 ms (whole seconds where sleep takes no fractions). Processes that are gone but not yet
    // reaped still count, so the loop may go round once more than needed.
    const int steps = AGraceMs <= 0 ? 0 : (AGraceMs + 49) / 50;
    char text[512];
    std::snprintf(text, sizeof text,
                  "exec /bin/sh -c 'g=-%lld; kill -s TERM -- $g 2>/dev/null || exit 0; n=0; "
                  "while kill -s 0 -- $g 2>/dev/null; do if [ $n -ge %d ]; then kill -s KILL -- $g 2>/dev/null; "
                  "exit 0; fi; sleep 0.05 2>/dev/null || sleep 1; n=$((n+1)); done'",
                  static_cast<long long>(APgid), steps);
    return text;
}

std::string NewWrapNonce()
{
    std::random_device device;
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", device(), device());
    return text;
}

TWrapReport::TWrapReport(std::string ANonce, size_t AMaxHeld)
    : FMark(std::string(MarkWord) + ANonce + ":"), FMaxHeld(AMaxHeld)
{
}

std::string_view TWrapReport::Feed(std::string_view ABytes)
{
    if (!FWaiting)
        return ABytes;
    FHeld.append(ABytes);
    const size_t at = FHeld.find(FMark);
    const size_t end = at == std::string::npos ? at : FHeld.find('\n', at);
    if (end != std::string::npos) {
        int64_t pgid = 0;
        bool digits = end > at + FMark.size();
        for (size_t i = at + FMark.size(); i < end && digits; ++i) {
            const char c = FHeld[i];
            digits = c >= '0' && c <= '9' && pgid < (int64_t{1} << 40);
            pgid = pgid * 10 + (c - '0');
        }
        if (digits)
            FPgid = pgid;
        FHeld.erase(at, end + 1 - at);
        return Release();
    }
    return FHeld.size() >= FMaxHeld ? Release() : std::string_view();
}

std::string_view TWrapReport::Finish()
{
    return FWaiting ? Release() : std::string_view();
}

std::string_view TWrapReport::Release()
{
    FWaiting = false;
    FOut.swap(FHeld);
    FHeld.clear();
    FHeld.shrink_to_fit();
    return FOut;
}
