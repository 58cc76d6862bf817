// Every text the user can see, one named constant each: S + place + purpose.
#pragma once

// Main window
inline constexpr const char* SAppCaption = "Orvanel - SSH Connection Manager";

// ---- SSH engine (session and job manager texts)

// ---- Main window: menus, toolbar, buttons, status bar, output lines

// ---- Dialogs

// ---- Backup and restore
// Backup and restore from the Tools menu.
inline constexpr const char* SBackupSaveTitle = "Save backup";
inline constexpr const char* SBackupOpenTitle = "Select a backup file";
inline constexpr const char* SBackupFilter = "Orvanel backup (*.ovl);;All files (*)";
inline constexpr const char* SBackupSaved = "Backup saved.";
inline constexpr const char* SBackupFailed = "Backup failed: ";
inline constexpr const char* SRestoreReadFailed = "Could not read the selected file.";
inline constexpr const char* SRestoreNotBackup = "That file is not an Orvanel backup.";
inline constexpr const char* SRestoreUnsupported = "Unsupported backup file version.";
inline constexpr const char* SRestoreCorrupt = "The backup file is damaged and cannot be read.";
inline constexpr const char* SRestorePassCaption = "Backup passphrase";
inline constexpr const char* SRestorePassPrompt =
    "This backup was sealed with another passphrase. Enter that passphrase (empty for the built-in one):";
inline constexpr const char* SRestorePassWrong = "The passphrase is wrong or the backup file is damaged.";
inline constexpr const char* SRestoreSaveFailed =
    "The restored configuration could not be saved, so nothing was changed: ";
// Restore options dialog.
inline constexpr const char* SRestoreCaption = "Restore options";
inline constexpr const char* SRestoreContents = "Backup contents: %d connections, %d commands, %d key files.";
inline constexpr const char* SRestoreLblMode = "Import mode";
inline constexpr const char* SRestoreModeReplace = "Replace everything";
inline constexpr const char* SRestoreModeMerge = "Merge into this device";
inline constexpr const char* SRestoreLblConflict = "Duplicate names";
inline constexpr const char* SRestoreSkip = "Skip duplicates";
inline constexpr const char* SRestoreOverwrite = "Overwrite duplicates";
inline constexpr const char* SRestoreBtnOK = "&OK";
inline constexpr const char* SRestoreBtnCancel = "&Cancel";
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
// Update dialog and the menu handler's boxes.
inline constexpr const char* SUpdCaption = "Check for Updates";
inline constexpr const char* SUpdChecking = "Checking for updates...";
inline constexpr const char* SUpdDownloading = "Downloading... %d%%";
inline constexpr const char* SUpdCancelling = "Cancelling...";
inline constexpr const char* SUpdBtnCancel = "&Cancel";
inline constexpr const char* SUpdReady = "Download complete. Starting the installer...";
inline constexpr const char* SUpdLaunchFailed = "Could not start the installer: ";
inline constexpr const char* SUpdLatest = "You are running the latest version.";
inline constexpr const char* SUpdDownloadFailed = "Download failed: ";
inline constexpr const char* SUpdCheckFailed = "Could not check for updates: ";
inline constexpr const char* SUpdCheckTimeout = "the update service did not answer in time";
inline constexpr const char* SUpdErrInternal = "unexpected error";
inline constexpr const char* SUpdErrBadVersion = "the offered version cannot name the installer file";
