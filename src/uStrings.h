// Every text the user can see, one named constant each: S + place + purpose.
#pragma once

// Main window
inline constexpr const char* SAppCaption = "Orvanel - SSH Connection Manager";

// ---- SSH engine (session and job manager texts)

// ---- Main window: menus, toolbar, buttons, status bar, output lines

// ---- Dialogs

// ---- Backup and restore
inline constexpr const char* SRestoreComplete =
    "Restore complete: %d connections (%d skipped), %d commands (%d skipped), %d key files.";

// ---- Update
// Errors of the update check and download; "%d" is libcurl's error code.
inline constexpr const char* SUpdErrSession = "InternetOpen failed (%d)";
inline constexpr const char* SUpdErrOpenUrl = "InternetOpenUrl failed (%d)";
inline constexpr const char* SUpdErrRead = "InternetReadFile failed (%d)";
inline constexpr const char* SUpdErrReadTimeout = "read timeout";
inline constexpr const char* SUpdErrDownloadTimeout = "download timeout";
inline constexpr const char* SUpdErrCancelled = "cancelled";
inline constexpr const char* SUpdErrInvalidJson = "invalid JSON response";
inline constexpr const char* SUpdErrUnexpected = "unexpected response";
inline constexpr const char* SUpdErrCheckFailed = "update check failed";
inline constexpr const char* SUpdErrTooLarge = "response too large";
inline constexpr const char* SUpdErrNotHttpsAnswer = "the update answer did not come over HTTPS";
inline constexpr const char* SUpdErrNotHttpsURL = "the installer address is not an https:// address";
inline constexpr const char* SUpdErrNoChecksum = "the update answer has no valid SHA-256 checksum";
inline constexpr const char* SUpdErrChecksum = "installer checksum mismatch";
inline constexpr const char* SUpdErrNoUpdate = "no update to download";
inline constexpr const char* SUpdErrInternal = "unexpected error";
inline constexpr const char* SUpdErrBadVersion = "the offered version cannot name the installer file";
