// Ids of saved items and the scrambling of saved secrets.
#pragma once

#include <string>

// A random (version 4) GUID, upper case, 36 characters, without braces.
std::string NewId();

// Reversible scrambling of saved secrets: keeps them out of plain sight, it is not encryption.
std::string Obfuscate(const std::string& S);
// The secret S scrambles. False (AOut empty) when S is not a scrambled value: an odd length or a character that is
// not a hex digit; an empty S is the empty secret.
[[nodiscard]] bool Deobfuscate(const std::string& S, std::string& AOut);
// As above, with an invalid value read as the empty secret.
std::string Deobfuscate(const std::string& S);
