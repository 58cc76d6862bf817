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
// Buttons every dialog shares
inline constexpr const char* SBtnOK = "&OK";
inline constexpr const char* SBtnCancel = "&Cancel";

// Connection dialog
inline constexpr const char* SConnDlgCaption = "SSH Connection Settings";
inline constexpr const char* SConnDlgHeader = "SSH Connections";
inline constexpr const char* SConnDlgName = "Name:";
inline constexpr const char* SConnDlgHost = "Host:";
inline constexpr const char* SConnDlgPort = "Port:";
inline constexpr const char* SConnDlgUser = "User:";
inline constexpr const char* SConnDlgAuth = "Auth:";
inline constexpr const char* SAuthPassword = "Password";
inline constexpr const char* SAuthKey = "Private key";
inline constexpr const char* SConnDlgPass = "Password:";
inline constexpr const char* SConnDlgSave = "Save";
inline constexpr const char* SConnDlgKeyFile = "Private key:";
inline constexpr const char* SConnDlgBrowse = "&Browse...";
inline constexpr const char* SConnDlgKeyPass = "Key phrase:";
inline constexpr const char* SConnDlgBrowseTitle = "Select private key file";
// Key files on Linux rarely have an extension, so "all files" has to match names without a dot.
inline constexpr const char* SConnDlgBrowseFilter = "All files (*)";
inline constexpr const char* SConnErrName = "Please enter a connection name.";
inline constexpr const char* SConnErrHost = "Please enter the host address.";
inline constexpr const char* SConnErrPort = "The port must be between 1 and 65535.";
inline constexpr const char* SConnErrUser = "Please enter the user name.";
inline constexpr const char* SConnErrKeyPath = "Key authentication needs a private key file path.";
// %1: the key path as typed.
inline constexpr const char* SConnErrKeyMissing = "Private key file does not exist: %1";

// Connection manager
inline constexpr const char* SConnMgrCaption = "Manage Connections";
inline constexpr const char* SConnMgrColName = "Name";
inline constexpr const char* SConnMgrColUser = "User";
inline constexpr const char* SConnMgrColHost = "Host";
inline constexpr const char* SConnMgrColPort = "Port";
inline constexpr const char* SConnMgrColAuth = "Auth";
inline constexpr const char* SConnMgrNew = "&New";
inline constexpr const char* SConnMgrEdit = "&Edit";
inline constexpr const char* SConnMgrDelete = "&Delete";
inline constexpr const char* SConnMgrUse = "&Use Selected";
inline constexpr const char* SConnMgrClose = "&Close";
inline constexpr const char* SConnMgrSelectInList = "Select a connection in the list first.";
// Proposed for a new profile: %1 is the number of profiles after adding it. The host is a documentation address
// (TEST-NET-1) that reaches nobody until the user types a real one.
inline constexpr const char* SConnNewName = "New connection %1";
inline constexpr const char* SConnMgrNewHost = "192.0.2.1";
inline constexpr const char* SConnSelectFirst = "Select a connection first.";
// %1: the profile's display text.
inline constexpr const char* SConnDelConfirm = "Delete connection \"%1\"?";

// Command dialog
inline constexpr const char* SCmdDlgCaption = "Command Settings";
inline constexpr const char* SCmdDlgHeader = "Candidate Command";
inline constexpr const char* SCmdDlgName = "Command name:";
inline constexpr const char* SCmdDlgCmd = "Command:";
inline constexpr const char* SCmdDlgHint = "Example: uname -a  |  df -h  |  systemctl status sshd";
inline constexpr const char* SCmdErrName = "Please enter a command name.";
inline constexpr const char* SCmdErrCmd = "Please enter the command.";

// Settings dialog
inline constexpr const char* SSettingsCaption = "Settings";
inline constexpr const char* SSettingsHeader = "Settings";
inline constexpr const char* SSettingsWrap = "&Word wrap (output)";
inline constexpr const char* SSettingsKeep = "Keep connection for:";
inline constexpr const char* SSettingsMin = "min";
inline constexpr const char* SSettingsKeepHint = "Disconnect automatically after this much idle time (1 ~ 30 minutes).";
inline constexpr const char* SSettingsBackupPass = "Backup passphrase:";
inline constexpr const char* SSettingsBackupHint = "Seals and opens backups; empty uses the built-in one.";

// About and privacy windows
inline constexpr const char* SAboutCaption = "About";
// %1: the version number.
inline constexpr const char* SAboutVersion = "Version %1";
inline constexpr const char* SAboutWebsite = "Website:";
inline constexpr const char* SAboutEmail = "Email:";
inline constexpr const char* SAboutCopyright = "Copyright:";
inline constexpr const char* SAboutCopyrightLine = "\u00A9 2026 The Orvanel developers. All rights reserved.";
inline constexpr const char* SAboutPrivacy = "&Privacy Policy";
inline constexpr const char* SAboutOpenFailed = "Could not open it - nothing on this system handles it.";
inline constexpr const char* SPrivacyCaption = "Privacy Policy";
inline constexpr const char* SPrivacyHeader = "Privacy Policy";
// %1: the policy file, %2: the system's reason.
inline constexpr const char* SPrivacyReadFailed = "Cannot read the privacy policy %1: %2";

// Main window actions on connections and commands
inline constexpr const char* SConnMainNewHost = "127.0.0.1";
// %1: the profile's display text.
inline constexpr const char* SOutConnUpdated = "# Connection updated: %1";
// %1: the number of commands after adding the new one.
inline constexpr const char* SCmdNewName = "New command %1";
inline constexpr const char* SCmdSelectFirst = "Select a command first.";
inline constexpr const char* SCmdSelectInList = "Select a command in the list first.";
// %1: the command's name.
inline constexpr const char* SCmdDelConfirm = "Delete command \"%1\"?";
// No "# " prefix: the line reads as the user's own action, not a program message.
inline constexpr const char* SOutCmdLoaded = "Loaded command: %1";
inline constexpr const char* SCmdEmpty = "The command is empty, nothing to save.";
inline constexpr const char* SOutCmdUpdated = "# Selected command updated.";
inline constexpr const char* SCmdSaveAsCaption = "Save As";
inline constexpr const char* SCmdSaveAsPrompt = "Command name:";
inline constexpr const char* SOutCmdSavedAs = "# Saved as command: %1";

// ---- Backup and restore

// ---- Update
