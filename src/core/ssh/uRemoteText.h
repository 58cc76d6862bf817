// Command output as text: the bytes a server sends, UTF-8 or a legacy code page, turned into UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Output bytes as UTF-8: valid UTF-8 unchanged, anything else decoded as Windows-1252.
std::string RemoteBytesToStr(std::string_view ABytes);
// ABytes without its trailing CR and LF bytes.
std::string_view WithoutLineEnd(std::string_view ABytes);
// One output line: trailing CR and LF bytes removed, then RemoteBytesToStr.
std::string LineToStr(std::string_view ABytes);
