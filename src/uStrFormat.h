// printf-style formatting into a std::string, for the texts of uStrings that carry %s and %d.
#pragma once

#include <cstdio>
#include <string>

template <typename... TArgs> std::string StrFormat(const char* AFormat, TArgs... AArgs)
{
    int n = std::snprintf(nullptr, 0, AFormat, AArgs...);
    if (n <= 0)
        return {};
    std::string text(static_cast<size_t>(n), '\0');
    std::snprintf(text.data(), text.size() + 1, AFormat, AArgs...);
    return text;
}
