// Base64 for texts read from files (key files, PEM blocks) and written to them (known_hosts lines).
#pragma once

#include <string>

// Base64 (standard alphabet) to bytes, skipping every character outside the alphabet, so line breaks, spaces
// and padding do not matter. A final lone character carries no whole byte and is dropped.
std::string Base64DecodeLenient(const std::string& AText);
// Bytes to Base64 (standard alphabet) with "=" padding, on one line.
std::string Base64Encode(const std::string& ABytes);
