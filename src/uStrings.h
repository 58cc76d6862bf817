// Every text the user can see, one named constant each: S + place + purpose.
#pragma once

// Main window
inline constexpr const char* SAppCaption = "Orvanel - SSH Connection Manager";

// ---- SSH engine (session and job manager texts)

// ---- Main window: menus, toolbar, buttons, status bar, output lines
// Standard message boxes: fixed captions and buttons whatever the system language.
inline constexpr const char* SMsgDlgConfirmTitle = "Confirmation";
inline constexpr const char* SMsgDlgInfoTitle = "Information";
inline constexpr const char* SMsgDlgWarningTitle = "Warning";
inline constexpr const char* SMsgDlgErrorTitle = "Error";
inline constexpr const char* SMsgDlgYes = "&Yes";
inline constexpr const char* SMsgDlgNo = "&No";
inline constexpr const char* SMsgDlgOK = "&OK";
inline constexpr const char* SMsgDlgCancel = "Cancel";

// Main menu
inline constexpr const char* SMenuFile = "&File";
inline constexpr const char* SMiNewConn = "&New Connection";
inline constexpr const char* SMiNewCmd = "New &Command";
inline constexpr const char* SMiExit = "E&xit";
inline constexpr const char* SMenuConn = "&Connection";
inline constexpr const char* SMiConnect = "&Connect";
inline constexpr const char* SMiDisconnect = "&Disconnect";
inline constexpr const char* SMiEditConn = "&Edit Connection";
inline constexpr const char* SMiDelConn = "De&lete Connection";
inline constexpr const char* SMiConnManage = "&Manage Connections...";
inline constexpr const char* SMenuCmd = "Co&mmand";
inline constexpr const char* SMiRun = "&Run Command";
inline constexpr const char* SMiEditCmd = "Edit Command";
inline constexpr const char* SMiDelCmd = "Delete Command";
inline constexpr const char* SMiLoadCmd = "&Load Selected Command";
inline constexpr const char* SMenuView = "&View";
inline constexpr const char* SMiAutoScroll = "Auto &Scroll";
inline constexpr const char* SMiWordWrap = "&Word Wrap";
inline constexpr const char* SMiClearOut = "&Clear Output";
inline constexpr const char* SMenuTools = "&Tools";
inline constexpr const char* SMiSettings = "&Settings...";
inline constexpr const char* SMiBackup = "&Backup...";
inline constexpr const char* SMiRestore = "&Restore...";
inline constexpr const char* SMiCheckUpdate = "&Check for Updates...";
inline constexpr const char* SMenuHelp = "&Help";
inline constexpr const char* SMiAbout = "&About";

// Toolbar: captions, also shown as tooltips
inline constexpr const char* STbNewConn = "New Connection";
inline constexpr const char* STbConnect = "Connect";
inline constexpr const char* STbDisconnect = "Disconnect";
inline constexpr const char* STbNewCmd = "New Command";
inline constexpr const char* STbRun = "Run";
inline constexpr const char* STbClearOut = "Clear Output";

// Command area and output pane
inline constexpr const char* SLblFilter = "Filter(&G):";
inline constexpr const char* SEdFilterHint = "Filter by name or content";
inline constexpr const char* SBtnConnManage = "Manage Connect&ions...";
inline constexpr const char* SConnNone = "Conn: none";
inline constexpr const char* SConnPrefix = "Conn: ";
inline constexpr const char* SBtnNew = "&New";
inline constexpr const char* SBtnEdit = "&Edit";
inline constexpr const char* SBtnDel = "&Delete";
inline constexpr const char* SBtnRun = "&Run";
inline constexpr const char* SBtnLoad = "&Load";
inline constexpr const char* SBtnUpdate = "&Update";
inline constexpr const char* SBtnSaveAs = "&Save As";
inline constexpr const char* SBtnClearCmd = "Cle&ar";
inline constexpr const char* SLblCmdTip = "Command editor (multi-line, press Run to execute)";
inline constexpr const char* SLblOutHdr = "Output";
inline constexpr const char* SBtnClearOut = "Clear &Output";

// Status bar
inline constexpr const char* SStatusReady = "Ready";
inline constexpr const char* SStatusNoConnection = "No connection configured - press \"New\"";

// ---- Dialogs

// ---- Backup and restore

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
inline constexpr const char* SUpdErrBadVersion = "the offered version cannot name the installer file";
