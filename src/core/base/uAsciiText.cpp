/*
 * Lower-cases a copy's ASCII letters; every other byte passes through.
 */
#include "core/base/uAsciiText.h"

std::string AsciiLower(std::string AText)
{
    for (char& c : AText)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return AText;
}
