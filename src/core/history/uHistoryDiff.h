// Two outputs compared line by line: the lines only the older one has, those only the newer one has, and those
// they share, in order (Myers' algorithm, the fewest changes).
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum TDiffKind
{
    dkSame,
    dkRemoved, // only in the older output
    dkAdded,   // only in the newer output
};

struct TDiffLine
{
    TDiffKind Kind = dkSame;
    std::string Text;
    bool operator==(const TDiffLine&) const = default;
};

// AOld and ANew: lines each ending in a line feed (the last one may lack it).
std::vector<TDiffLine> DiffLines(std::string_view AOld, std::string_view ANew);

// The diff as text: each line behind "- ", "+ " or two blanks.
std::string DiffText(const std::vector<TDiffLine>& ADiff);
