// Output as it arrives: the start of a line whose end has not come, and the lines a reader with little room
// lets go, counted.
#include "core/ssh/uOutputLines.h"
#include "core/ssh/uSSHSession.h"

#include <gtest/gtest.h>

namespace {

// One case for PartialLineToStr: the bytes of a line whose line feed has not arrived, the view to
// apply, and the text expected on screen.
struct TPartialCase
{
    const char* Name;
    std::string Bytes;
    TLineView View;
    std::string Shown;
};

// gtest finds this overload and names a failing case by its Name instead of printing its raw,
// often non-printable, bytes.
void PrintTo(const TPartialCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class PartialLine : public ::testing::TestWithParam<TPartialCase>
{
};

TEST_P(PartialLine, ShowsWhatHasArrived)
{
    EXPECT_EQ(PartialLineToStr(GetParam().Bytes, GetParam().View), GetParam().Shown);
}

// In the terminal view, a trailing carriage return leaves the previous text ("12%") shown, and a
// lead byte whose sequence is incomplete is held back. So "Gr\xc3\xbc\xc3" shows "Gr\xc3\xbc", and
// a three-byte start of a four-byte sequence leaves just "a". A lone high byte that is not valid
// UTF-8 is converted into a two-byte sequence.
INSTANTIATE_TEST_SUITE_P(Output, PartialLine,
                         ::testing::ValuesIn(std::vector<TPartialCase>{
                             {"Prompt", "Continue? [y/N] ", lvTerminal, "Continue? [y/N] "},
                             {"ProgressAsATerminalShowsIt", "\r12%\r24%", lvTerminal, "24%"},
                             {"ProgressWaitingAfterItsReturn", "\r12%\r", lvTerminal, "12%"},
                             {"ProgressAsSent", "\r12%\r24%", lvRaw, "\r12%\r24%"},
                             {"Utf8SequenceNotYetWhole", "Gr\xc3\xbc\xc3", lvTerminal, "Gr\xc3\xbc"},
                             {"FourByteSequenceNotYetWhole", "a\xf0\x9f\x98", lvTerminal, "a"},
                             {"LegacyBytes", "Gr\xfc\xdf!", lvTerminal, "Gr\xc3\xbc\xc3\x9f!"},
                             {"Nothing", "", lvTerminal, ""},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The worker sets a partial line twice and appends it to shared each time. Each Append moves the
// partial line along and clears it in the source. When a list takes a newer partial line, it
// replaces the older one rather than adding a line.
TEST(Output, PartialLineTravelsWithItsLinesAndTheNewerOneWins)
{
    TOutputLines worker, shared, window;
    worker.Add("one");
    worker.SetPartial("Continue?");
    shared.Append(worker);
    EXPECT_FALSE(worker.HasPartial());
    worker.SetPartial("Continue? [y");
    shared.Append(worker);
    window.Append(shared);
    EXPECT_TRUE(window.HasPartial());
    EXPECT_EQ(window.Partial(), "Continue? [y");
    // The unfinished line is not counted. Only "one" is a line, so the count is 1 even though a
    // partial line is held.
    EXPECT_EQ(window.Count(), 1u);
    // Appending into the window took everything shared had, so shared reports nothing new until
    // more arrives.
    EXPECT_FALSE(shared.HasNews());
    // Nothing new: the window's partial line stays as it is.
    window.Append(shared);
    EXPECT_EQ(window.Partial(), "Continue? [y");
    // Clear resets the news flag along with the lines and the partial line.
    window.Clear();
    EXPECT_FALSE(window.HasNews());
}

// Forty blocks of 5000 lines make 200000 lines in all. Shared drops its oldest lines after each
// block, so the drops grow past the window's view.
TEST(Output, DroppedLinesAreCountedAllTheWay)
{
    TOutputLines worker, shared, window;
    for (int block = 0; block < 40; ++block) {
        for (int i = 0; i < 5000; ++i)
            worker.Add("a line of some length to fill the chunks " + std::to_string(i));
        shared.Append(worker);
        shared.DropOldest(3000);
    }
    // The drop count travels with the lines, so the window learns how many lines it will never
    // see. Dropped plus kept must equal everything the worker added.
    window.Append(shared);
    EXPECT_GT(window.Dropped(), 0u);
    EXPECT_EQ(window.Dropped() + window.Count(), 200000u);
    EXPECT_TRUE(window.HasNews());
    window.Clear();
    EXPECT_EQ(window.Dropped(), 0u);
}

} // namespace
