/*
 * Formats in two vsnprintf passes: one measures, one writes.
 */
#include "core/base/uStrFormat.h"

#include <cstdarg>
#include <cstdio>

std::string StrFormat(const char* AFormat, ...)
{
    va_list args;
    va_start(args, AFormat);
    va_list again;
    // Measuring consumes args, so writing needs this copy.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, AFormat, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<size_t>(n));
        // Size + 1 leaves room for vsnprintf's terminator.
        std::vsnprintf(text.data(), text.size() + 1, AFormat, again);
    }
    va_end(again);
    return text;
}
