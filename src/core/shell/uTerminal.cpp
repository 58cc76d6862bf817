/*
 * Builds the argument list that opens a terminal emulator running a given command, and finds
 * executables on PATH. TerminalCommand takes the first source that yields a terminal: the template
 * setting, then $TERMINAL, then x-terminal-emulator, then KnownTerminals in their order. Both
 * template and $TERMINAL text are split by SplitWords. Lookups go through the injected finder, for
 * which FindOnPath is the real PATH search.
 */
#include "core/shell/uTerminal.h"

#include "core/base/uFileUtil.h"
#include "core/base/uShellWord.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"

#include <cstdlib>
#include <unistd.h>

namespace {

struct TTerminalKind
{
    const char* Program;
    // The words between the program and the command.
    std::vector<std::string> Before;
};

// Looked for in this order when nothing else names a terminal.
const TTerminalKind KnownTerminals[] = {
    {"gnome-terminal", {"--"}}, {"konsole", {"-e"}}, {"xfce4-terminal", {"-x"}},   {"alacritty", {"-e"}}, {"kitty", {}},
    {"xterm", {"-e"}},          {"foot", {}},        {"wezterm", {"start", "--"}},
};

// Splits a command template into words as a shell would: blanks separate, single and double quotes group, a
// backslash outside single quotes takes the next character as it is.
bool SplitWords(const std::string& AText, std::vector<std::string>& AWords, std::string& AError)
{
    AWords.clear();
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < AText.size())
                word += AText[++i];
            else
                word += c;
        } else if (c == '\'' || c == '"') {
            // A quote marks a word as started, so an empty pair such as '' still yields an empty
            // word.
            quote = c;
            inWord = true;
        } else if (c == '\\' && i + 1 < AText.size()) {
            word += AText[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord)
                AWords.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // An unclosed quote fails the whole template, even when the words before it were complete.
    if (quote != 0) {
        AError = StrFormat(STerminalBadTemplate, AText.c_str());
        return false;
    }
    if (inWord)
        AWords.push_back(word);
    return true;
}

// AHead is taken by value, so callers' vectors and brace lists are left untouched.
std::vector<std::string> Join(std::vector<std::string> AHead, const std::vector<std::string>& ATail)
{
    AHead.insert(AHead.end(), ATail.begin(), ATail.end());
    return AHead;
}

} // namespace

std::string FindOnPath(const std::string& AProgram)
{
    if (AProgram.empty())
        return {};
    // A name containing a slash is checked as given, never searched on PATH.
    if (AProgram.find('/') != std::string::npos)
        return ::access(AProgram.c_str(), X_OK) == 0 ? AProgram : std::string();
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // Using <= lets a trailing colon produce a final empty entry; for PATH "/bin:" this checks
    // "/bin/x", then "./x".
    while (start <= rest.size()) {
        size_t end = rest.find(':', start);
        if (end == std::string::npos)
            end = rest.size();
        const std::string dir = rest.substr(start, end - start);
        const std::string candidate = PathJoin(dir.empty() ? "." : dir, AProgram);
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

bool TerminalCommand(const std::string& ATemplate, const std::string& AEnvTerminal, const TFindProgram& AFind,
                     const std::vector<std::string>& ACmd, std::vector<std::string>& AArgv, std::string& AError)
{
    AArgv.clear();
    std::vector<std::string> words;
    if (!SplitWords(ATemplate, words, AError))
        return false;
    if (!words.empty()) {
        bool placed = false;
        for (const auto& word : words) {
            // Only the first "{cmd}" inside a word is replaced, by ACmd as one shell line built by
            // ShellJoin.
            const size_t at = word.find("{cmd}");
            if (word == "{cmd}")
                AArgv.insert(AArgv.end(), ACmd.begin(), ACmd.end());
            else if (at != std::string::npos)
                AArgv.push_back(word.substr(0, at) + ShellJoin(ACmd) + word.substr(at + 5));
            else
                AArgv.push_back(word);
            placed = placed || at != std::string::npos;
        }
        // A template without any "{cmd}" gets ACmd's words appended at the end.
        if (!placed)
            AArgv.insert(AArgv.end(), ACmd.begin(), ACmd.end());
        return true;
    }
    // SplitWords clears words first, so the empty template result does not leak in.
    if (!SplitWords(AEnvTerminal, words, AError))
        return false;
    // Only the first word must be installed; all of $TERMINAL's words are kept, with "-e" after
    // them.
    if (!words.empty() && !AFind(words[0]).empty()) {
        AArgv = Join(Join(words, {"-e"}), ACmd);
        return true;
    }
    if (!AFind("x-terminal-emulator").empty()) {
        AArgv = Join({"x-terminal-emulator", "-e"}, ACmd);
        return true;
    }
    for (const auto& kind : KnownTerminals)
        if (!AFind(kind.Program).empty()) {
            AArgv = Join(Join({kind.Program}, kind.Before), ACmd);
            return true;
        }
    // Still true when nothing was found, with AArgv empty, so callers must check for an empty
    // result.
    return true;
}
