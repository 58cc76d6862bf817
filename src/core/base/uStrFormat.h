// printf-style formatting into a std::string, for the texts of uStrings that carry %s and %d. The compiler checks
// every call's arguments against its format (the texts are constants it can see).
#pragma once

#include <string>

[[gnu::format(printf, 1, 2)]] std::string StrFormat(const char* AFormat, ...);
