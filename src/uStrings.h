// Every text the user can see, one named constant each: S + place + purpose.
#pragma once

// Main window
inline constexpr const char* SAppCaption = "Orvanel - SSH Connection Manager";

// ---- SSH engine (session and job manager texts)

// ---- Main window: menus, toolbar, buttons, status bar, output lines

// ---- Dialogs

// ---- Backup and restore

// ---- Update
