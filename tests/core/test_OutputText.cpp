// Command output as text: legacy bytes decoded, lines cut as they arrive, and kept in chunks.
#include "core/base/uUtf8.h"
#include "core/ssh/uLineSplitter.h"
#include "core/ssh/uOutputLines.h"
#include "core/ssh/uRemoteText.h"
#include "core/ssh/uSSHSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// ---- Output text handling

struct TUtf8Case
{
    const char* Name;
    std::string Bytes;
    // Valid is the result IsValidUtf8 must give for Bytes.
    bool Valid;
};

class Utf8Check : public ::testing::TestWithParam<TUtf8Case>
{
};

TEST_P(Utf8Check, AcceptsOnlyWellFormedUtf8)
{
    EXPECT_EQ(IsValidUtf8(GetParam().Bytes), GetParam().Valid);
}

// The ASCII case is longer than eight bytes, and the truncated case puts its broken tail after
// eight plain bytes. That way a bad sequence after a run of plain bytes is still caught. The
// overlong, surrogate and above-maximum cases have well-formed structure but must still fail.
INSTANTIATE_TEST_SUITE_P(Session, Utf8Check,
                         ::testing::ValuesIn(std::vector<TUtf8Case>{
                             {"Empty", "", true},
                             {"Ascii", "plain text, longer than eight bytes", true},
                             {"TwoByte", "caf\xC3\xA9", true},
                             {"ThreeByte", "\xE2\x82\xAC 5", true},
                             {"FourByte", "\xF0\x9F\x98\x80", true},
                             {"LoneLatin1", "\xE9", false},
                             {"OverlongNul", std::string("\xC0\x80", 2), false},
                             {"OverlongThree", "\xE0\x80\xAF", false},
                             {"OverlongFour", "\xF0\x80\x80\xAF", false},
                             {"Surrogate", "\xED\xA0\x80", false},
                             {"AboveMax", "\xF4\x90\x80\x80", false},
                             {"Truncated", "abcdefgh\xE2\x82", false},
                             {"BadContinuation", "\xC3\x28", false},
                             {"LoneContinuation", "\x80", false},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Bytes is one received line, line end included. Text is the UTF-8 that LineToStr must return for
// it.
struct TLineCase
{
    const char* Name;
    std::string Bytes;
    std::string Text;
};

class LineText : public ::testing::TestWithParam<TLineCase>
{
};

TEST_P(LineText, StripsLineEndsAndConvertsLegacyBytes)
{
    EXPECT_EQ(LineToStr(GetParam().Bytes), GetParam().Text);
}

// Every carriage return before the final line feed is stripped, but one inside the line stays. A
// line that is not valid UTF-8 as a whole is converted byte by byte. For example, \x81 becomes
// \xC2\x81 and \x80 becomes three bytes. In the overlong case, even \xC0\x80 is not decoded but
// converted as two separate bytes.
INSTANTIATE_TEST_SUITE_P(Session, LineText,
                         ::testing::ValuesIn(std::vector<TLineCase>{
                             {"Plain", "abc", "abc"},
                             {"TrailingCrs", "z\r\r\n", "z"},
                             {"InnerCrKept", "x\ry", "x\ry"},
                             {"Utf8Unchanged", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
                             {"Windows1252", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
                             {"EuroSign", "\x80", "\xE2\x82\xAC"},
                             {"UndefinedByteKept", "a\x81z", "a\xC2\x81z"},
                             {"OverlongIsLegacy", std::string("\xC0\x80", 2), "\xC3\x80\xE2\x82\xAC"},
                             {"OnlyLineEnds", "\r\n", ""},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Splits the chunks line by line through a sink and again into an output list, which takes runs of plain
// lines whole: both ways must give the same lines.
std::vector<std::string> Split(const std::vector<std::string>& AChunks, size_t AMaxLine = MaxLineBytes)
{
    std::vector<std::string> lines;
    // The first splitter hands each line to a callback. The second writes into a TOutputLines
    // directly, which is the path that takes runs of plain lines whole.
    TLineSplitter splitter([&lines](std::string_view ALine) { lines.emplace_back(ALine); }, AMaxLine);
    TOutputLines collected;
    TLineSplitter collector(collected, AMaxLine);
    for (const auto& chunk : AChunks) {
        splitter.Feed(chunk.data(), chunk.size());
        collector.Feed(chunk.data(), chunk.size());
    }
    splitter.Finish();
    collector.Finish();
    // A mismatch here means the bulk path into the output list cut or converted differently from
    // the line-by-line path.
    EXPECT_EQ(collected.ToStrings(), lines);
    return lines;
}

// The same output is fed whole, one byte per chunk, and with CR and LF split across chunks. The CR
// in "a\r" must wait for the next chunk to learn it ends the line. The final "c" has no line feed
// and only comes out at Finish.
TEST(LineSplitter, CrLfCasesInAnyChunking)
{
    const std::string output = "a\r\nb\n\nc";
    const std::vector<std::string> expected = {"a", "b", "", "c"};
    EXPECT_EQ(Split({output}), expected);
    std::vector<std::string> bytes;
    for (char c : output)
        bytes.emplace_back(1, c);
    EXPECT_EQ(Split(bytes), expected);
    EXPECT_EQ(Split({"a\r", "\nb\n", "\nc"}), expected);
}

TEST(LineSplitter, LegacyLinesAreConvertedAndUtf8PassesUnchanged)
{
    // The \xe9 line is converted and the UTF-8 line passes as it is. In the second call, "d" waits
    // as a partial line and joins "e" to make "de".
    EXPECT_EQ(Split({"caf\xe9\r\n", "caf\xc3\xa9\n"}), (std::vector<std::string>{"caf\xc3\xa9", "caf\xc3\xa9"}));
    // One legacy line among plain ones, and plain lines after a partial one.
    EXPECT_EQ(Split({"a\nb\xe9\nc\n", "d", "e\nf\ng\n"}),
              (std::vector<std::string>{"a", "b\xc3\xa9", "c", "de", "f", "g"}));
}

// Progress output (wget, curl, apt, pv) returns the carriage to write over itself.
struct TTerminalCase
{
    const char* Name;
    std::string Line;
    std::string Shown;
};

class TerminalView : public ::testing::TestWithParam<TTerminalCase>
{
};

TEST_P(TerminalView, KeepsTheTextAfterTheLastCarriageReturn)
{
    EXPECT_EQ(TerminalLine(GetParam().Line), GetParam().Shown);
}

// Only text after the last carriage return survives, but a carriage return at the very end is
// ignored. So "1/3\r2/3\r3/3\r" shows "3/3" while "\r\r" leaves nothing.
INSTANTIATE_TEST_SUITE_P(Session, TerminalView,
                         ::testing::ValuesIn(std::vector<TTerminalCase>{
                             {"NoCarriageReturn", "plain", "plain"},
                             {"Progress", " 10%\r 55%\r100% done", "100% done"},
                             {"CrBeforeTheEnd", "done\r", "done"},
                             {"ProgressEndingInCr", "1/3\r2/3\r3/3\r", "3/3"},
                             {"LeadingCr", "\rtext", "text"},
                             {"OnlyCrs", "\r\r", ""},
                             {"Empty", "", ""},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(LineSplitter, TerminalViewGivesOneLinePerLineFeed)
{
    // " 10%\r" ends one chunk and " 60%\r100%\n" continues in the next, yet the terminal view
    // yields a single "100%". The unfinished "last\rpart" comes out at Finish as "part". The raw
    // view keeps inner carriage returns and strips only the one before the line feed after "get".
    const std::vector<std::string> chunks = {"get\r\n 10%\r", " 60%\r100%\nx\ry\n", "last\rpart"};
    TOutputLines terminal, raw;
    TLineSplitter toTerminal(terminal, MaxLineBytes, lvTerminal);
    TLineSplitter toRaw(raw);
    for (const auto& chunk : chunks) {
        toTerminal.Feed(chunk.data(), chunk.size());
        toRaw.Feed(chunk.data(), chunk.size());
    }
    toTerminal.Finish();
    toRaw.Finish();
    EXPECT_EQ(terminal.ToStrings(), (std::vector<std::string>{"get", "100%", "y", "part"}));
    EXPECT_EQ(raw.ToStrings(), (std::vector<std::string>{"get", " 10%\r 60%\r100%", "x\ry", "last\rpart"}));
}

TEST(OutputLines, JoinsTheNewestLinesAcrossChunks)
{
    TOutputLines lines;
    EXPECT_EQ(lines.JoinedLast(5), "");
    // 100000 numbered lines and an empty one: more than one chunk.
    for (int i = 0; i < 100000; ++i)
        lines.Add(std::to_string(i));
    lines.Add("");
    ASSERT_EQ(lines.Count(), 100001u);
    EXPECT_EQ(lines.JoinedLast(3), "99998\n99999\n");
    EXPECT_EQ(lines.JoinedLast(1), "");
    EXPECT_EQ(lines.JoinedLast(0), "");
    const std::string all = lines.JoinedLast(200000);
    EXPECT_EQ(all.substr(0, 4), "0\n1\n");
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 100000);
    // A cut that falls on every possible line of the first chunks still starts on a line.
    for (size_t n : {size_t(1), size_t(2), size_t(40000), size_t(60000), size_t(99999), size_t(100000)})
        EXPECT_EQ(lines.JoinedLast(n + 1).substr(0, std::to_string(100000 - n).size() + 1),
                  std::to_string(100000 - n) + "\n")
            << n;
}

// Each Append empties its source, and the receiver keeps its own earlier lines ahead of the moved
// ones.
TEST(OutputLines, AppendMovesLinesAndLeavesTheSourceEmpty)
{
    TOutputLines worker, shared, window;
    worker.Add("a");
    worker.Add("b");
    shared.Append(worker);
    EXPECT_TRUE(worker.Empty());
    worker.Add("c");
    shared.Append(worker);
    EXPECT_TRUE(worker.Empty());
    window.Add("earlier");
    window.Append(shared);
    EXPECT_TRUE(shared.Empty());
    EXPECT_EQ(window.ToStrings(), (std::vector<std::string>{"earlier", "a", "b", "c"}));
    EXPECT_EQ(window.JoinedLast(2), "b\nc");
    // Shared is already empty here, so this Append must change nothing.
    window.Append(shared);
    EXPECT_EQ(window.Count(), 4u) << "an empty list adds nothing";
    window.Clear();
    EXPECT_TRUE(window.Empty());
    EXPECT_EQ(window.JoinedLast(3), "");
}

// 50000 lines fill chunks that then pass through DropOldest, Append, Clear and two TakeSpares
// calls back to the writer. The new, shorter lines must read back exactly, with no "old" text left
// in a reused buffer.
TEST(OutputLines, ReusedBuffersHoldNoEarlierLines)
{
    // Buffers go from the reader's cleared list and from dropped chunks back to the writer.
    TOutputLines writer, shared, reader;
    for (int i = 0; i < 50000; ++i)
        writer.Add("old " + std::to_string(i));
    shared.Append(writer);
    shared.DropOldest(10);
    reader.Append(shared);
    reader.Clear();
    shared.TakeSpares(reader);
    writer.TakeSpares(shared);
    for (int i = 0; i < 30000; ++i)
        writer.Add(std::to_string(i));
    // AddLines cuts at each line feed. "x\ny\n" adds two lines, not an empty third, so the count
    // is 30000 + 2.
    writer.AddLines("x\ny\n");
    EXPECT_EQ(writer.Count(), 30002u);
    const std::vector<std::string> lines = writer.ToStrings();
    EXPECT_EQ(lines.front(), "0");
    EXPECT_EQ(lines[29999], "29999");
    EXPECT_EQ(lines.back(), "y");
    EXPECT_EQ(writer.JoinedLast(3), "29999\nx\ny");
}

// Empty chunks feed nothing, and Finish with nothing pending emits no line, unlike the
// unterminated "c" earlier.
TEST(LineSplitter, NoOutputGivesNoLine)
{
    EXPECT_TRUE(Split({}).empty());
    EXPECT_TRUE(Split({"", ""}).empty());
}

// The block size does not line up with MaxLineBytes, so pieces are cut across reads. Four pieces
// of exactly MaxLineBytes come out, then the remaining half, ended by the line feed, then "next".
TEST(LineSplitter, LongLineComesInBoundedPieces)
{
    // 4.5 MiB without a line feed, fed in read-sized blocks: pieces of exactly 1 MiB, then the rest.
    std::string big(4 * MaxLineBytes + MaxLineBytes / 2, 'q');
    std::vector<std::string> chunks;
    for (size_t at = 0; at < big.size(); at += ReadBlockBytes)
        chunks.push_back(big.substr(at, ReadBlockBytes));
    chunks.push_back("\nnext\n");
    auto lines = Split(chunks);
    ASSERT_EQ(lines.size(), 6u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(lines[i].size(), MaxLineBytes);
    EXPECT_EQ(lines[4].size(), MaxLineBytes / 2);
    EXPECT_EQ(lines[5], "next");
}

// Sixteen bytes with an 8-byte limit give two full pieces. The line feed then ends an empty line,
// because the second piece was already emitted when the limit was reached.
TEST(LineSplitter, LongLineWithinOneBlockIsAlsoCut)
{
    auto lines = Split({"0123456789abcdef\n"}, 8);
    EXPECT_EQ(lines, (std::vector<std::string>{"01234567", "89abcdef", ""}));
}

// "ab" plus three two-byte sequences is exactly 8 bytes, so the first piece ends on a whole
// sequence. The remaining two sequences, 4 bytes, come out at Finish.
TEST(LineSplitter, PiecesDoNotCutUtf8Sequences)
{
    // Eight-byte pieces of "ab" + five two-byte characters: the cut moves before the split sequence.
    std::string text = "ab\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    auto lines = Split({text}, 8);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ab\xC3\xA9\xC3\xA9\xC3\xA9");
    EXPECT_EQ(lines[1], "\xC3\xA9\xC3\xA9");
}

} // namespace
