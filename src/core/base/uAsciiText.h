// Letter case for protocol words, host names and filters: ASCII only, the same in every locale.
#pragma once

#include <string>

// ASCII letters A to Z in lower case, every other character unchanged (UTF-8 bytes pass through).
std::string AsciiLower(std::string AText);
