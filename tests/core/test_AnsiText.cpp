// Terminal escape sequences in command output: SGR colours and bold read into styled pieces, everything else
// left out; xterm's 256-colour palette as the reference for the colours.
#include "core/base/uAnsiText.h"

#include <gtest/gtest.h>

namespace {

// Builds a style from its parts; -1 stands for the terminal's default colour, as the cases that
// reset with 39 and 49 show.
TSgrStyle Style(int16_t AFg, int16_t ABg = -1, bool ABold = false)
{
    TSgrStyle s;
    s.Fg = AFg;
    s.Bg = ABg;
    s.Bold = ABold;
    return s;
}

// Default-constructed; the DefaultColoursKeepBold case shows it equals Style(-1, -1, false), so
// both colours are default and bold is off.
const TSgrStyle Plain;

// Start is the style in force before the line and End the style expected after it, because
// ParseAnsi updates the style it is given so that it carries over to the next line.
struct TAnsiCase
{
    const char* Name;
    TSgrStyle Start;
    std::string Line;
    std::vector<std::pair<std::string, TSgrStyle>> Pieces;
    TSgrStyle End;
};

// Gtest calls this to print the parameter, so a failure names the case instead of dumping its
// bytes.
void PrintTo(const TAnsiCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class AnsiPieces : public ::testing::TestWithParam<TAnsiCase>
{
};

TEST_P(AnsiPieces, StyleAndTextOfEachPiece)
{
    TSgrStyle style = GetParam().Start;
    // style is copied from Start first, so the check at the end sees only what this line changed.
    const std::vector<TStyledPiece> pieces = ParseAnsi(GetParam().Line, style);
    std::vector<std::pair<std::string, TSgrStyle>> got;
    for (const auto& p : pieces)
        got.emplace_back(p.Text, p.Style);
    // ASSERT rather than EXPECT, so the loop below never indexes past the shorter list.
    ASSERT_EQ(got.size(), GetParam().Pieces.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, GetParam().Pieces[i].first) << i;
        // Compared with == and the fields streamed by hand, so a failure still shows fg, bg and
        // bold.
        EXPECT_TRUE(got[i].second == GetParam().Pieces[i].second)
            << i << ": fg " << got[i].second.Fg << " bg " << got[i].second.Bg << " bold " << got[i].second.Bold;
    }
    EXPECT_TRUE(style == GetParam().End);
}

// The generator turns Name into the test's name, so each Name has to be unique and made of letters
// and digits only. In the worked cases, 92 and 103 land on bright indexes 10 and 11, and 255,0,0
// becomes cube level 5, giving 16+36*5=196. A cut-off sequence is dropped, and an unknown 38 kind
// stops the list, so the 31 after it is ignored.
INSTANTIATE_TEST_SUITE_P(
    Ansi, AnsiPieces,
    ::testing::ValuesIn(std::vector<TAnsiCase>{
        {"PlainText", Plain, "just text", {{"just text", Plain}}, Plain},
        {"RedThenReset", Plain, "\x1b[31mred\x1b[0m plain", {{"red", Style(1)}, {" plain", Plain}}, Plain},
        {"EmptyParametersReset", Plain, "\x1b[32mA\x1b[mB", {{"A", Style(2)}, {"B", Plain}}, Plain},
        {"BoldAndBright", Plain, "\x1b[1;92mok", {{"ok", Style(10, -1, true)}}, Style(10, -1, true)},
        {"BackgroundsBasicAndBright",
         Plain,
         "\x1b[41ma\x1b[103mb",
         {{"a", Style(-1, 1)}, {"b", Style(-1, 11)}},
         Style(-1, 11)},
        {"Colours256", Plain, "\x1b[38;5;196;48;5;21mx", {{"x", Style(196, 21)}}, Style(196, 21)},
        {"Colours256WithColons", Plain, "\x1b[38:5:208mx", {{"x", Style(208)}}, Style(208)},
        {"TrueColourToTheNearestOfTheCube", Plain, "\x1b[38;2;255;0;0mx", {{"x", Style(196)}}, Style(196)},
        {"DefaultColoursKeepBold",
         Plain,
         "\x1b[1;31;44mA\x1b[39;49mB\x1b[22mC",
         {{"A", Style(1, 4, true)}, {"B", Style(-1, -1, true)}, {"C", Plain}},
         Plain},
        {"StyleCarriedFromTheLineBefore", Style(2), "still green", {{"still green", Style(2)}}, Style(2)},
        {"CursorAndEraseDropped", Plain, "a\x1b[2Kb\x1b[1;5Hc\x1b[?25ld", {{"abcd", Plain}}, Plain},
        {"TitleEndingInBellDropped", Plain, "\x1b]0;my title\x07text", {{"text", Plain}}, Plain},
        {"HyperlinkEndingInStDropped", Plain, "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", {{"link", Plain}}, Plain},
        {"CharsetAndKeypadDropped", Plain, "\x1b(Bx\x1b=y", {{"xy", Plain}}, Plain},
        {"BellDropped",
         Plain,
         "a\x07"
         "b",
         {{"ab", Plain}},
         Plain},
        {"CutOffAtTheEnd", Plain, "ab\x1b[3", {{"ab", Plain}}, Plain},
        {"UnknownColourKindStopsTheList", Plain, "\x1b[38;9;1;31mx", {{"x", Plain}}, Plain},
        {"OnlyEscapes", Plain, "\x1b[31m\x1b[0m", {}, Plain},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(Ansi, StripAndKeepSgr)
{
    const std::string line = "\x1b[31mred\x1b[0m \x1b]0;t\x07\x1b[2Kplain";
    // Any ESC byte counts as an escape, so plain text is false.
    EXPECT_TRUE(HasEscape(line));
    EXPECT_FALSE(HasEscape("plain"));
    EXPECT_EQ(StripAnsi(line), "red plain");
    // Only the colour sequences survive; the title and the erase are removed.
    EXPECT_EQ(KeepSgrOnly(line), "\x1b[31mred\x1b[0m plain");
}

TEST(Ansi, SgrSequenceSetsTheStyleAgain)
{
    // A plain style needs no sequence, so the result is empty.
    EXPECT_EQ(SgrSequence(Plain), "");
    // Bold comes first, then 38;5 for fg and 48;5 for bg.
    EXPECT_EQ(SgrSequence(Style(1, 21, true)), "\x1b[1;38;5;1;48;5;21m");
    TSgrStyle back;
    (void)ParseAnsi(SgrSequence(Style(208, 4, true)), back);
    EXPECT_TRUE(back == Style(208, 4, true));
}

// xterm's palette (256colres.pl and its 16 defaults).
TEST(Ansi, PaletteIsXterms)
{
    EXPECT_EQ(AnsiColourRgb(0), 0x000000u);
    EXPECT_EQ(AnsiColourRgb(1), 0xcd0000u);
    EXPECT_EQ(AnsiColourRgb(12), 0x5c5cffu);
    // 16 starts the 6x6x6 cube and 232 the grey ramp. 208 is 16+36*5+6*2, levels 0xff, 0x87 and
    // 0x00. Greys step by 10 from 8, so 255 gives 8+10*23=238=0xee.
    EXPECT_EQ(AnsiColourRgb(16), 0x000000u);
    EXPECT_EQ(AnsiColourRgb(21), 0x0000ffu);
    EXPECT_EQ(AnsiColourRgb(196), 0xff0000u);
    EXPECT_EQ(AnsiColourRgb(208), 0xff8700u);
    EXPECT_EQ(AnsiColourRgb(231), 0xffffffu);
    EXPECT_EQ(AnsiColourRgb(232), 0x080808u);
    EXPECT_EQ(AnsiColourRgb(255), 0xeeeeeeu);
}

} // namespace
