// Product constants: names and addresses that identify Orvanel.
#pragma once

inline constexpr const char* APP_TITLE = "Orvanel";
// The programs' file names, as a shell starts them.
inline constexpr const char* APP_PROGRAM_NAME = "orvanel";
inline constexpr const char* RUN_PROGRAM_NAME = "orvanel-run";
// The privacy policy shipped beside the program file.
inline constexpr const char* PRIVACY_FILE_NAME = "privacy-policy-en.md";
inline constexpr const char* CONFIG_FILE_NAME = "pellmar.json";
inline constexpr const char* CONFIG_PROBE_FILE_NAME = ".pellmar_probe";
// Beside the settings file: the lock every writer holds while it reads, merges and replaces the file, and the
// name a file the program cannot read as settings is kept under before it is replaced.
inline constexpr const char* CONFIG_LOCK_SUFFIX = ".lock";
inline constexpr const char* CONFIG_BROKEN_SUFFIX = ".broken";
inline constexpr const char* CONFIG_TEMP_DIR_NAME = "pellmar";
inline constexpr const char* MUTEX_NAME = "Orvanel_SingleInstance_5A17C0DE";
inline constexpr const char* ICON_FILE_NAME = "Orvanel.ico";
// The maker's web site root (also serves the update service): "https://", host, no trailing slash.
inline constexpr const char* WEBSITE_URL = "https://orvanel.example.com";
inline constexpr const char* SUPPORT_EMAIL = "support@orvanel.example.com";
