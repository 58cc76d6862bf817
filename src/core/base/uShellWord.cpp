/*
 * Quotes arguments for a POSIX shell; ShellJoin quotes each argument with ShellWord and separates
 * them by spaces.
 */
#include "core/base/uShellWord.h"

#include <string_view>

namespace {

bool PlainWordChar(char AChar)
{
    if ((AChar >= 'a' && AChar <= 'z') || (AChar >= 'A' && AChar <= 'Z') || (AChar >= '0' && AChar <= '9'))
        return true;
    return std::string_view("@%+=:,./_-").find(AChar) != std::string_view::npos;
}

} // namespace

std::string ShellWord(const std::string& AText)
{
    // An empty text is not plain, so it becomes '' and stays one argument.
    bool plain = !AText.empty();
    for (char c : AText)
        plain = plain && PlainWordChar(c);
    if (plain)
        return AText;
    std::string out = "'";
    // A quote closes the quoting, adds \' and reopens: it's becomes 'it'\''s'.
    for (char c : AText)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string ShellJoin(const std::vector<std::string>& AArgs)
{
    std::string out;
    for (const auto& arg : AArgs)
        out += (out.empty() ? "" : " ") + ShellWord(arg);
    return out;
}
