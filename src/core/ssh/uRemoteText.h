// Command output as text: the bytes a server sends, UTF-8 or a legacy code page, turned into UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// True when ABytes is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool LooksLikeUtf8(std::string_view ABytes);
// Length of the UTF-8 sequence a lead byte starts, 0 for a byte that cannot start one.
size_t Utf8SequenceLength(unsigned char ALead);
// Output bytes as UTF-8: valid UTF-8 unchanged, anything else decoded as Windows-1252.
std::string RemoteBytesToStr(std::string_view ABytes);
// ABytes without its trailing CR and LF bytes.
std::string_view WithoutLineEnd(std::string_view ABytes);
// One output line: trailing CR and LF bytes removed, then RemoteBytesToStr.
std::string LineToStr(std::string_view ABytes);
