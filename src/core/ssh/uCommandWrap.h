// How a command is run so that Stop can end it on the server: the exec request starts a small POSIX sh
// wrapper instead of the command; the wrapper reads the command's exact text from standard input, names its
// process group on the first line of its output and replaces itself by the user's login shell running the
// text, as sshd would have run it. sshd starts every command without a terminal as the leader of a new session,
// so that group holds the command and everything it starts (unless a program leaves it on purpose, as daemons
// do). Stop opens a second exec channel and signals the group: TERM, then KILL after a grace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The exec request's text that starts the wrapper. It is one line of plain words and one single-quoted
// argument without backslashes, so sh, bash, zsh, fish, csh and tcsh as login shells all read it alike.
// ANonce: the mark the wrapper's report carries, so no output of the command can pass for it.
std::string WrappedExecText(const std::string& ANonce);
// The exec request's text that ends process group APgid: TERM, then KILL once AGraceMs passed with any of
// its processes left. Its exit status is 0 when the group is gone.
std::string KillGroupText(int64_t APgid, int32_t AGraceMs);
// A fresh random mark for WrappedExecText (hex digits).
std::string NewWrapNonce();

// Takes the wrapper's report out of the command's output. The report is the first line the wrapper writes;
// only the output of the login shell's own start files can come before it. Output is held back until the
// report is seen, at most AMaxHeld bytes, so a server where the wrapper cannot run loses nothing.
class TWrapReport
{
public:
    explicit TWrapReport(std::string ANonce, size_t AMaxHeld = 4096);
    // Feeds a block of output; returns the bytes to hand on (all of them once the report is seen or given up
    // on). The view stays valid until the next call.
    std::string_view Feed(std::string_view ABytes);
    // The output ended: returns whatever is still held.
    std::string_view Finish();
    // The process group the report named; 0 while unknown.
    int64_t Pgid() const { return FPgid; }
    // Whether more output may still bring the report.
    bool Waiting() const { return FWaiting; }

private:
    std::string_view Release();

    std::string FMark;
    size_t FMaxHeld;
    std::string FHeld;
    std::string FOut;
    int64_t FPgid = 0;
    bool FWaiting = true;
};
