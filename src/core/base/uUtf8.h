// UTF-8 as this program accepts it: the one validator the settings reader and the session share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length of the valid UTF-8 sequence starting at AText[AAt] that is not ASCII, or 0 when the bytes there are
// not one (a stray byte, an overlong form, a surrogate, a truncated sequence).
size_t Utf8SequenceLength(const unsigned char* AText, size_t AAt, size_t ALength);

// The length of the UTF-8 sequence a lead byte starts, 0 for a byte that cannot start one; for finding where a
// sequence cut by the end of a block began.
size_t Utf8LeadLength(unsigned char ALead);

// Whether all of AText is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view AText);

// AText with every byte that is not part of valid UTF-8 replaced by U+FFFD; AChanged tells whether there was one.
std::string ReplaceInvalidUtf8(std::string_view AText, bool& AChanged);
