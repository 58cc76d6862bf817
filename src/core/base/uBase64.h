// Base64 decoding for texts read from files (key files, PEM blocks).
#pragma once

#include <string>

// Base64 (standard alphabet) to bytes, skipping every character outside the alphabet, so line breaks, spaces
// and padding do not matter. A final lone character carries no whole byte and is dropped.
std::string Base64DecodeLenient(const std::string& AText);
