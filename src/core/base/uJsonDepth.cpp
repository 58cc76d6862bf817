/*
 * Counts bracket nesting in one pass, ignoring brackets inside strings. A backslash skips the next
 * byte, so an escaped quote cannot end a string.
 */
#include "core/base/uJsonDepth.h"

#include <algorithm>

size_t JsonNestingDepth(std::string_view AText)
{
    size_t depth = 0;
    size_t deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Example: '[{}]' reaches depth 2.
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}
