// The program's one version number.
#pragma once

#include <string>

inline constexpr const char* APP_VERSION = "1.0.0.14";

// The suffix appended to window titles: " v" and the version. Thread-safe.
std::string AppVersionTitle();
