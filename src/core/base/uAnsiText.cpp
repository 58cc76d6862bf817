#include "core/base/uAnsiText.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char Esc = '\x1b';
constexpr char Bel = '\x07';

// One escape sequence starting at AText[AAt] (an ESC byte): where it ends, and whether it is an SGR sequence
// (then AParams gets its parameters). A sequence cut off by the end of the text ends there.
size_t EscapeEnd(std::string_view AText, size_t AAt, bool& ASgr, std::string_view& AParams)
{
    ASgr = false;
    size_t i = AAt + 1;
    if (i >= AText.size())
        return i;
    const char kind = AText[i++];
    if (kind == '[') {
        // CSI: parameter bytes, intermediate bytes, one final byte.
        const size_t params = i;
        while (i < AText.size() && AText[i] >= 0x30 && AText[i] <= 0x3F)
            ++i;
        const size_t paramsEnd = i;
        while (i < AText.size() && AText[i] >= 0x20 && AText[i] <= 0x2F)
            ++i;
        if (i >= AText.size())
            return i;
        const char final = AText[i++];
        if (final == 'm' && paramsEnd == i - 1) {
            AParams = AText.substr(params, paramsEnd - params);
            ASgr = AParams.find_first_not_of("0123456789;:") == std::string_view::npos;
        }
        return i;
    }
    if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
        // A string (a window title, a device control string) up to BEL or ESC backslash.
        for (; i < AText.size(); ++i) {
            if (AText[i] == Bel)
                return i + 1;
            if (AText[i] == Esc && i + 1 < AText.size() && AText[i + 1] == '\\')
                return i + 2;
        }
        return i;
    }
    // ESC, intermediate bytes, a final byte ("ESC ( B", "ESC =", "ESC 7").
    --i;
    while (i < AText.size() && AText[i] >= 0x20 && AText[i] <= 0x2F)
        ++i;
    return i < AText.size() ? i + 1 : i;
}

// The numbers of an SGR parameter list; an empty one counts as 0. Sub-parameters ("38:5:196") are read as
// parameters of their own, as most terminals do.
std::vector<int> SgrNumbers(std::string_view AParams)
{
    std::vector<int> numbers(1, 0);
    for (char c : AParams) {
        if (c == ';' || c == ':')
            numbers.push_back(0);
        else
            numbers.back() = std::min(numbers.back() * 10 + (c - '0'), 100000);
    }
    return numbers;
}

// The nearest colour of the 6x6x6 cube for a 24-bit colour.
int16_t CubeIndex(int ARed, int AGreen, int ABlue)
{
    auto level = [](int AValue) { return AValue < 48 ? 0 : AValue < 115 ? 1 : (std::min(AValue, 255) - 35) / 40; };
    return static_cast<int16_t>(16 + 36 * level(ARed) + 6 * level(AGreen) + level(ABlue));
}

void ApplySgr(std::string_view AParams, TSgrStyle& AStyle)
{
    const std::vector<int> n = SgrNumbers(AParams);
    for (size_t i = 0; i < n.size(); ++i) {
        const int p = n[i];
        if (p == 0)
            AStyle = TSgrStyle();
        else if (p == 1)
            AStyle.Bold = true;
        else if (p == 22)
            AStyle.Bold = false;
        else if (p >= 30 && p <= 37)
            AStyle.Fg = static_cast<int16_t>(p - 30);
        else if (p >= 90 && p <= 97)
            AStyle.Fg = static_cast<int16_t>(p - 90 + 8);
        else if (p == 39)
            AStyle.Fg = -1;
        else if (p >= 40 && p <= 47)
            AStyle.Bg = static_cast<int16_t>(p - 40);
        else if (p >= 100 && p <= 107)
            AStyle.Bg = static_cast<int16_t>(p - 100 + 8);
        else if (p == 49)
            AStyle.Bg = -1;
        else if (p == 38 || p == 48) {
            int16_t& colour = p == 38 ? AStyle.Fg : AStyle.Bg;
            if (i + 2 < n.size() && n[i + 1] == 5) {
                if (n[i + 2] <= 255)
                    colour = static_cast<int16_t>(n[i + 2]);
                i += 2;
            } else if (i + 4 < n.size() && n[i + 1] == 2) {
                colour = CubeIndex(n[i + 2], n[i + 3], n[i + 4]);
                i += 4;
            } else
                break; // a colour this reader does not know: the rest of the list cannot be read reliably
        }
    }
}

// Calls AText(piece) for each piece between escape sequences and ASgr(params) for each SGR sequence; other
// sequences and BEL bytes are skipped.
template <typename TText, typename TSgr> void ForEachPart(std::string_view AText, TText&& AOnText, TSgr&& AOnSgr)
{
    size_t start = 0;
    for (size_t i = 0; i < AText.size();) {
        const char c = AText[i];
        if (c != Esc && c != Bel) {
            ++i;
            continue;
        }
        if (i > start)
            AOnText(AText.substr(start, i - start));
        if (c == Bel)
            ++i;
        else {
            bool sgr = false;
            std::string_view params;
            const size_t end = EscapeEnd(AText, i, sgr, params);
            if (sgr)
                AOnSgr(AText.substr(i, end - i), params);
            i = end;
        }
        start = i;
    }
    if (start < AText.size())
        AOnText(AText.substr(start));
}

} // namespace

bool HasEscape(std::string_view AText)
{
    return std::memchr(AText.data(), Esc, AText.size()) != nullptr;
}

std::vector<TStyledPiece> ParseAnsi(std::string_view ALine, TSgrStyle& AStyle)
{
    std::vector<TStyledPiece> pieces;
    ForEachPart(
        ALine,
        [&](std::string_view AText) {
            if (!pieces.empty() && pieces.back().Style == AStyle)
                pieces.back().Text.append(AText);
            else
                pieces.push_back({std::string(AText), AStyle});
        },
        [&](std::string_view, std::string_view AParams) { ApplySgr(AParams, AStyle); });
    return pieces;
}

std::string StripAnsi(std::string_view AText)
{
    std::string out;
    ForEachPart(
        AText, [&](std::string_view APiece) { out.append(APiece); }, [](std::string_view, std::string_view) {});
    return out;
}

std::string KeepSgrOnly(std::string_view AText)
{
    std::string out;
    ForEachPart(
        AText, [&](std::string_view APiece) { out.append(APiece); },
        [&](std::string_view ASequence, std::string_view) { out.append(ASequence); });
    return out;
}

uint32_t AnsiColourRgb(int AIndex)
{
    static constexpr uint32_t Basic[16] = {0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd,
                                           0x00cdcd, 0xe5e5e5, 0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00,
                                           0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff};
    if (AIndex < 0 || AIndex > 255)
        return 0;
    if (AIndex < 16)
        return Basic[AIndex];
    if (AIndex >= 232) {
        const uint32_t grey = 8 + 10 * static_cast<uint32_t>(AIndex - 232);
        return grey << 16 | grey << 8 | grey;
    }
    const int cube = AIndex - 16;
    auto level = [](int AStep) { return static_cast<uint32_t>(AStep == 0 ? 0 : 55 + 40 * AStep); };
    return level(cube / 36) << 16 | level(cube / 6 % 6) << 8 | level(cube % 6);
}

std::string SgrSequence(const TSgrStyle& AStyle)
{
    if (AStyle.Plain())
        return {};
    std::string out = "\x1b[";
    auto add = [&](const std::string& APart) { out += (out.size() > 2 ? ";" : "") + APart; };
    if (AStyle.Bold)
        add("1");
    if (AStyle.Fg >= 0)
        add("38;5;" + std::to_string(AStyle.Fg));
    if (AStyle.Bg >= 0)
        add("48;5;" + std::to_string(AStyle.Bg));
    return out + "m";
}
