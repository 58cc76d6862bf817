/*
 * Fills the placeholders {host}, {port}, {user} and {name} of a command or remote path from one
 * profile, or only checks a template when there is no profile. All three entry points share one
 * scanner: a command gets each value quoted as a shell word, a path gets it made one safe file
 * name, and "{{" and "}}" stand for literal braces.
 */
#include "core/fleet/uPlaceholders.h"

#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/fleet/uFleetRun.h"

#include <string_view>

namespace {

// One pass over ATemplate; AConn null only checks. Unknown names are reported before anything is filled in.
bool Expand(const std::string& ATemplate, const TSSHConnection* AConn, bool APath, std::string& AOut,
            std::string& AError)
{
    // The result is built in out and moved in only on success, so a failed template leaves AOut
    // empty.
    AOut.clear();
    AError.clear();
    std::string out;
    out.reserve(ATemplate.size());
    for (size_t i = 0; i < ATemplate.size(); ++i) {
        char c = ATemplate[i];
        if (c == '}') {
            if (i + 1 < ATemplate.size() && ATemplate[i + 1] == '}') {
                out += '}';
                ++i;
                continue;
            }
            // Positions are one-based: a lone "}" at index 4 reports position 5.
            AError = StrFormat(SPlhSingleClose, static_cast<int>(i + 1));
            return false;
        }
        if (c != '{') {
            out += c;
            continue;
        }
        if (i + 1 < ATemplate.size() && ATemplate[i + 1] == '{') {
            out += '{';
            ++i;
            continue;
        }
        size_t close = ATemplate.find('}', i + 1);
        size_t nextOpen = ATemplate.find('{', i + 1);
        // A "{" before the closing brace, as in "{ho{st}", counts as unclosed, so names never
        // nest.
        if (close == std::string::npos || (nextOpen != std::string::npos && nextOpen < close)) {
            AError = StrFormat(SPlhUnclosed, static_cast<int>(i + 1));
            return false;
        }
        std::string name = ATemplate.substr(i + 1, close - i - 1);
        std::string value;
        if (name == "host")
            value = AConn ? AConn->Host : "";
        else if (name == "port")
            value = AConn ? std::to_string(AConn->Port) : "";
        else if (name == "user")
            value = AConn ? AConn->User : "";
        else if (name == "name")
            value = AConn ? AConn->Name : "";
        else {
            AError = StrFormat(SPlhUnknown, name.c_str());
            return false;
        }
        // Each value is quoted or made safe on its own; the template's own text is kept as
        // written.
        out += APath ? FileNameSafe(value) : ShellWord(value);
        // The loop's ++i then steps past the closing brace.
        i = close;
    }
    AOut = std::move(out);
    return true;
}

} // namespace

bool CheckPlaceholders(const std::string& ATemplate, std::string& AError)
{
    std::string ignored;
    return Expand(ATemplate, nullptr, false, ignored, AError);
}

bool ExpandPlaceholders(const std::string& ATemplate, const TSSHConnection& AConn, std::string& AOut,
                        std::string& AError)
{
    return Expand(ATemplate, &AConn, false, AOut, AError);
}

bool ExpandPathPlaceholders(const std::string& ATemplate, const TSSHConnection& AConn, std::string& AOut,
                            std::string& AError)
{
    return Expand(ATemplate, &AConn, true, AOut, AError);
}
