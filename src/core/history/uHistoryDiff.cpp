/*
 * Compares two texts line by line and tags each line as shared, removed or added, in output order.
 * DiffLines first sets aside the lines both texts share at the start and at the end. It then runs
 * a greedy shortest-edit search over the middle, saving each round's frontier, and walks those
 * saved rounds backwards to recover the edits. DiffText renders the result.
 */
#include "core/history/uHistoryDiff.h"

#include <algorithm>

namespace {

// Beyond this many changes the comparison stops looking for the fewest: what is left shows as removed, then added.
constexpr int MaxEdits = 3000;

// A final line feed ends the last line rather than opening an empty one: "a\n\nb\n" gives "a", "",
// "b", and an empty text gives no lines.
std::vector<std::string_view> SplitLines(std::string_view AText)
{
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < AText.size()) {
        size_t end = AText.find('\n', start);
        if (end == std::string_view::npos)
            end = AText.size();
        out.push_back(AText.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

} // namespace

std::vector<TDiffLine> DiffLines(std::string_view AOld, std::string_view ANew)
{
    const std::vector<std::string_view> a = SplitLines(AOld), b = SplitLines(ANew);
    size_t pre = 0;
    while (pre < a.size() && pre < b.size() && a[pre] == b[pre])
        ++pre;
    size_t suf = 0;
    // Capped at what the prefix left, so no line counts twice: old "x\nx\n" against new "x\n"
    // gives pre 1, suf 0 and one removed line.
    while (suf < a.size() - pre && suf < b.size() - pre && a[a.size() - 1 - suf] == b[b.size() - 1 - suf])
        ++suf;
    const int n = static_cast<int>(a.size() - pre - suf), m = static_cast<int>(b.size() - pre - suf);
    auto A = [&](int i) { return a[pre + static_cast<size_t>(i)]; };
    auto B = [&](int i) { return b[pre + static_cast<size_t>(i)]; };

    // Edits of the middle part, newest first while backtracking.
    std::vector<TDiffLine> middle;
    const int maxD = std::min(n + m, MaxEdits);
    // V(k) is the furthest x reached on diagonal k = x - y. The two spare slots let k - 1 and k +
    // 1 be read at the edges.
    std::vector<int> v(static_cast<size_t>(2 * maxD + 3), 0);
    auto V = [&](int k) -> int& { return v[static_cast<size_t>(k + maxD + 1)]; };
    // The values of V for k in -d-1 .. d+1 before round d.
    std::vector<std::vector<int>> trace;
    bool found = false;
    for (int d = 0; d <= maxD && !found; ++d) {
        // Copies k from -d-1 to d+1 (slots maxD-d to maxD+d+2). This is the frontier round d-1
        // left, which backtracking reads to tell which neighbour each step came from.
        trace.emplace_back(v.begin() + (maxD - d), v.begin() + (maxD + d + 3));
        for (int k = -d; k <= d; k += 2) {
            // Steps down from k + 1 (a new line added, x kept) or right from k - 1 (an old line
            // removed, x + 1), whichever reaches further. At d = 0 this reads the zero in V(1).
            int x = (k == -d || (k != d && V(k - 1) < V(k + 1))) ? V(k + 1) : V(k - 1) + 1;
            int y = x - k;
            while (x < n && y < m && A(x) == B(y))
                ++x, ++y;
            V(k) = x;
            if (x >= n && y >= m) {
                found = true;
                break;
            }
        }
    }
    if (found) {
        int x = n, y = m;
        for (int d = static_cast<int>(trace.size()) - 1; d >= 0; --d) {
            const std::vector<int>& t = trace[static_cast<size_t>(d)];
            auto T = [&](int k) { return t[static_cast<size_t>(k + d + 1)]; };
            const int k = x - y;
            const int prevK = (k == -d || (k != d && T(k - 1) < T(k + 1))) ? k + 1 : k - 1;
            const int prevX = T(prevK), prevY = prevX - prevK;
            while (x > prevX && y > prevY) {
                middle.push_back({dkSame, std::string(A(x - 1))});
                --x, --y;
            }
            if (d > 0) {
                // An unchanged x means the step went down, taking a line from the new text.
                if (x == prevX)
                    middle.push_back({dkAdded, std::string(B(y - 1))});
                else
                    middle.push_back({dkRemoved, std::string(A(x - 1))});
            }
            x = prevX, y = prevY;
        }
        std::reverse(middle.begin(), middle.end());
    } else {
        // Past MaxEdits there is no fewest-change answer, so the whole middle shows as replaced.
        for (int i = 0; i < n; ++i)
            middle.push_back({dkRemoved, std::string(A(i))});
        for (int i = 0; i < m; ++i)
            middle.push_back({dkAdded, std::string(B(i))});
    }

    std::vector<TDiffLine> out;
    out.reserve(pre + middle.size() + suf);
    for (size_t i = 0; i < pre; ++i)
        out.push_back({dkSame, std::string(a[i])});
    std::move(middle.begin(), middle.end(), std::back_inserter(out));
    for (size_t i = a.size() - suf; i < a.size(); ++i)
        out.push_back({dkSame, std::string(a[i])});
    return out;
}

std::string DiffText(const std::vector<TDiffLine>& ADiff)
{
    std::string out;
    for (const TDiffLine& line : ADiff) {
        out += line.Kind == dkRemoved ? "- " : line.Kind == dkAdded ? "+ " : "  ";
        out += line.Text;
        out += '\n';
    }
    return out;
}
