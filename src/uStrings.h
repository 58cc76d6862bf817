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
