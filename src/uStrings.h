// Every text the user can see, one named constant each: S + place + purpose.
#pragma once

// Main window
inline constexpr const char* SAppCaption = "Orvanel - SSH Connection Manager";

// ---- SSH engine (session and job manager texts)

// Network connect
inline constexpr const char* SNetHostEmpty = "The host address is empty";
// One int for %d, so StrFormat(SNetInvalidPort, 70000) gives "Invalid port number: 70000";
// StrFormat hands its arguments straight to snprintf, so each argument must match its
// placeholder's type.
inline constexpr const char* SNetInvalidPort = "Invalid port number: %d";
// The \" escapes print real quotation marks around the host, so a host with spaces still shows
// where it begins and ends.
inline constexpr const char* SNetCannotResolve = "Cannot resolve host \"%s\"";
// Takes a string, an int and a string in that order; a std::string has to be passed through
// c_str(), since %s reads a C string.
inline constexpr const char* SNetCannotConnect = "Cannot connect to %s:%d: %s";
// The same words as SSsh2ErrEagain, though the two are separate constants and can be changed
// apart.
inline constexpr const char* SNetErrWouldBlock = "Operation would block";
inline constexpr const char* SNetErrInProgress = "Connection still in progress";
inline constexpr const char* SNetErrAddrInUse = "Address already in use";
inline constexpr const char* SNetErrAddrNotAvail = "Invalid address";
inline constexpr const char* SNetErrConnReset = "Connection reset by peer";
inline constexpr const char* SNetErrTimedOut = "Connection timed out";
inline constexpr const char* SNetErrConnRefused = "Connection refused (nothing is listening)";
inline constexpr const char* SNetErrHostUnreach = "Target host unreachable";
inline constexpr const char* SNetErrNetDown = "Network subsystem unavailable";
// One int for %d, so a code of 10061 reads "Socket error 10061".
inline constexpr const char* SNetErrOther = "Socket error %d";

// libssh2 loading (%s: the library file name, the path tried, the loader's own message...)
inline constexpr const char* SLibNotFound = "%s was not found next to the program; please reinstall. Searched: %s";
// Three %s across two literals, which the compiler joins into one format, so the arguments run on
// across the line break: file name, missing dependency, location.
inline constexpr const char* SLibDependencyMissing =
    "%s was found in the location below, but one of the libraries it depends on is missing (%s). "
    "Install it and try again: %s";
// No placeholder, so it can be shown as it stands.
inline constexpr const char* SLibLoadFailed = "Failed to load the libssh2 native library.";
// One %s before the message.
inline constexpr const char* SLibWrongArch =
    "%s does not match the architecture of this program (both must be 64-bit).";
// One %s inside the parentheses.
inline constexpr const char* SLibPutBeside = "Put libssh2 next to the program (Linux: %s).";
// Only wraps its one %s in parentheses, so a detail can be tacked onto another text.
inline constexpr const char* SLibLoaderMessage = "(%s)";
// Ends in a colon and a space with no placeholder, so the missing names are appended after it
// rather than formatted in.
inline constexpr const char* SLibMissingExports = "The libssh2 library is missing required exports: ";

// libssh2 error codes
inline constexpr const char* SSsh2ErrNone = "Success";
// The texts from here to SSsh2ErrOther carry no placeholder, so each can be shown without
// StrFormat.
inline constexpr const char* SSsh2ErrSocketNone = "Invalid socket";
// The two literals join into one sentence at compile time.
inline constexpr const char* SSsh2ErrBannerRecv =
    "Cannot receive the SSH version banner (the peer may not be an SSH server)";
inline constexpr const char* SSsh2ErrBannerSend = "Cannot send the SSH version banner";
inline constexpr const char* SSsh2ErrKexFailure = "Key exchange failed (no cipher matches the server)";
inline constexpr const char* SSsh2ErrAlloc = "Memory allocation failed";
inline constexpr const char* SSsh2ErrSocketSend = "Send failed (the connection may be gone)";
inline constexpr const char* SSsh2ErrKeyExchange = "Key exchange failed";
inline constexpr const char* SSsh2ErrTimeout = "Operation timed out";
inline constexpr const char* SSsh2ErrSocketDisconnect = "Socket disconnected";
inline constexpr const char* SSsh2ErrProto = "SSH protocol error";
inline constexpr const char* SSsh2ErrPasswordExpired = "The password has expired and must be changed";
inline constexpr const char* SSsh2ErrFile = "Cannot read the file (the key file is not readable)";
inline constexpr const char* SSsh2ErrMethodNone = "The server offers no usable authentication method";
inline constexpr const char* SSsh2ErrAuthFailed = "Authentication failed (wrong user name, password or key)";
inline constexpr const char* SSsh2ErrChannelOutOfOrder = "Channel in an unexpected state";
inline constexpr const char* SSsh2ErrChannelFailure = "Failed to open the channel";
inline constexpr const char* SSsh2ErrChannelClosed = "Channel closed";
inline constexpr const char* SSsh2ErrSocketTimeout = "Network timeout";
inline constexpr const char* SSsh2ErrRequestDenied = "The server denied the request";
inline constexpr const char* SSsh2ErrMethodNotSupported = "The server does not support the request";
inline constexpr const char* SSsh2ErrInval = "Invalid argument";
// Same wording as SNetErrWouldBlock.
inline constexpr const char* SSsh2ErrEagain = "Operation would block";
inline constexpr const char* SSsh2ErrSocketRecv = "Receive failed (the connection may be gone)";
inline constexpr const char* SSsh2ErrBadSocket = "Socket is not usable";
inline constexpr const char* SSsh2ErrKnownHosts = "Host key verification failed";
inline constexpr const char* SSsh2ErrKeyfileAuth = "Key file authentication failed (the passphrase may be wrong)";
// One int, so a code of -99 reads "libssh2 error code -99".
inline constexpr const char* SSsh2ErrOther = "libssh2 error code %d";

// SSH session
inline constexpr const char* SSshAllocFailed = "Cannot allocate the SSH session object";
inline constexpr const char* SSshHandshakeFailed = "SSH handshake failed";
inline constexpr const char* SSshNotHandshaken = "The SSH handshake has not completed";
inline constexpr const char* SSshUserEmpty = "The user name must not be empty";
inline constexpr const char* SSshNoKeyPath = "No private key file path given";
inline constexpr const char* SSshAuthFailed = "SSH authentication failed";
// Two literals joined into one hint with no placeholder.
inline constexpr const char* SSshRsaHint =
    "The server may refuse SHA-1 RSA signatures (ssh-rsa), the only RSA signatures this libssh2 makes; "
    "use an ed25519 key, or place a newer libssh2 next to the program.";
inline constexpr const char* SSshNotAuthenticated = "Not authenticated yet";
inline constexpr const char* SSshCommandEmpty = "The command is empty";
inline constexpr const char* SSshChannelOpenFailed = "Cannot open the remote session channel";
inline constexpr const char* SSshCommandStartFailed = "Cannot start the remote command";
// One int inside the parentheses.
inline constexpr const char* SSshReadFailed = "Cannot read the command output (%d)";
// %s, so the signal is passed as a text, not as its number.
inline constexpr const char* SSshKilledBySignal = "The remote command was ended by signal %s";
// Three strings: the outer text, the detail and the parenthesised extra.
inline constexpr const char* SSshErrorWithDetail = "%s: %s (%s)";
// The two-argument form, the same as SSshErrorWithDetail but without the parenthesised part.
inline constexpr const char* SSshErrorPlain = "%s: %s";

// SSH job manager
inline constexpr const char* SStatusNotConnected = "Not connected";
inline constexpr const char* SStatusSetHostFirst = "Set the host address first";
// A string and an int, so "h" with 22 reads "Connecting to h:22 ...".
inline constexpr const char* SStatusConnecting = "Connecting to %s:%d ...";
// One %s for the user name.
inline constexpr const char* SStatusAuthenticating = "Authenticating as %s ...";
// Two strings then an int, so "u", "h" and 22 give "u@h:22 connected".
inline constexpr const char* SStatusConnected = "%s@%s:%d connected";
// One %s.
inline constexpr const char* SStatusRunning = "Running: %s";
// A string then an int, so "ls" with 0 gives "ls finished (exit code 0)".
inline constexpr const char* SStatusFinished = "%s finished (exit code %d)";
inline constexpr const char* SStatusDisconnecting = "Disconnecting ...";
inline constexpr const char* SStatusDisconnected = "Disconnected";
inline constexpr const char* SStatusConnectFailed = "Connect failed";
inline constexpr const char* SStatusCommandFailed = "Command failed";
// Two literals joined with no placeholder.
inline constexpr const char* SSshHostKeyUnverifiable =
    "The server's host key could not be verified: no fingerprint could be computed for it";
// Ends in a colon and a space; the detail is appended after it.
inline constexpr const char* SSshInternalError = "Internal error: ";

// ---- Main window: menus, toolbar, buttons, status bar, output lines
// Standard message boxes: fixed captions and buttons whatever the system language.
inline constexpr const char* SMsgDlgConfirmTitle = "Confirmation";
inline constexpr const char* SMsgDlgInfoTitle = "Information";
inline constexpr const char* SMsgDlgWarningTitle = "Warning";
inline constexpr const char* SMsgDlgErrorTitle = "Error";
// The & marks the next letter as the key for the button; SMsgDlgCancel has none.
inline constexpr const char* SMsgDlgYes = "&Yes";
inline constexpr const char* SMsgDlgNo = "&No";
inline constexpr const char* SMsgDlgOK = "&OK";
inline constexpr const char* SMsgDlgCancel = "Cancel";

// Main menu
inline constexpr const char* SMenuFile = "&File";
// Within this menu the marked letters N, C and x differ.
inline constexpr const char* SMiNewConn = "&New Connection";
inline constexpr const char* SMiNewCmd = "New &Command";
inline constexpr const char* SMiExit = "E&xit";
inline constexpr const char* SMenuConn = "&Connection";
// Marked letters C, D, E, l and M differ within this menu.
inline constexpr const char* SMiConnect = "&Connect";
inline constexpr const char* SMiDisconnect = "&Disconnect";
inline constexpr const char* SMiEditConn = "&Edit Connection";
inline constexpr const char* SMiDelConn = "De&lete Connection";
inline constexpr const char* SMiConnManage = "&Manage Connections...";
inline constexpr const char* SMenuCmd = "Co&mmand";
// Only the Run and Load entries of this menu carry a marked letter, R and L.
inline constexpr const char* SMiRun = "&Run Command";
inline constexpr const char* SMiEditCmd = "Edit Command";
inline constexpr const char* SMiDelCmd = "Delete Command";
inline constexpr const char* SMiLoadCmd = "&Load Selected Command";
inline constexpr const char* SMenuView = "&View";
// Marked letters S, W and C differ within this menu.
inline constexpr const char* SMiAutoScroll = "Auto &Scroll";
inline constexpr const char* SMiWordWrap = "&Word Wrap";
inline constexpr const char* SMiClearOut = "&Clear Output";
inline constexpr const char* SMenuTools = "&Tools";
// Marked letters S, B, R and C differ within this menu.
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
// Among the buttons here the marked letters i, N, E, D, R, L, U, S, a, O and G are all different.
inline constexpr const char* SBtnConnManage = "Manage Connect&ions...";
// A whole text; SConnPrefix instead ends in a space and has the name appended.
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
// The \" escapes print real quotes around the button name.
inline constexpr const char* SStatusNoConnection = "No connection configured - press \"New\"";

// ---- Dialogs

// ---- Backup and restore
// Backup and restore from the Tools menu.
inline constexpr const char* SBackupSaveTitle = "Save backup";
inline constexpr const char* SBackupOpenTitle = "Select a backup file";
// Two filters separated by ";;", each a label followed by its glob pattern in parentheses.
inline constexpr const char* SBackupFilter = "Orvanel backup (*.ovl);;All files (*)";
inline constexpr const char* SBackupSaved = "Backup saved.";
// Ends in a space, so the reason is appended after it.
inline constexpr const char* SBackupFailed = "Backup failed: ";
inline constexpr const char* SRestoreReadFailed = "Could not read the selected file.";
inline constexpr const char* SRestoreNotBackup = "That file is not an Orvanel backup.";
inline constexpr const char* SRestoreUnsupported = "Unsupported backup file version.";
inline constexpr const char* SRestoreCorrupt = "The backup file is damaged and cannot be read.";
inline constexpr const char* SRestorePassCaption = "Backup passphrase";
// The two literals join into one prompt.
inline constexpr const char* SRestorePassPrompt =
    "This backup was sealed with another passphrase. Enter that passphrase (empty for the built-in one):";
inline constexpr const char* SRestorePassWrong = "The passphrase is wrong or the backup file is damaged.";
// Ends in a space; the reason is appended after it.
inline constexpr const char* SRestoreSaveFailed =
    "The restored configuration could not be saved, so nothing was changed: ";
// Restore options dialog.
inline constexpr const char* SRestoreCaption = "Restore options";
// Three ints in order: 4, 12 and 2 give "Backup contents: 4 connections, 12 commands, 2 key
// files."
inline constexpr const char* SRestoreContents = "Backup contents: %d connections, %d commands, %d key files.";
inline constexpr const char* SRestoreLblMode = "Import mode";
inline constexpr const char* SRestoreModeReplace = "Replace everything";
inline constexpr const char* SRestoreModeMerge = "Merge into this device";
inline constexpr const char* SRestoreLblConflict = "Duplicate names";
inline constexpr const char* SRestoreSkip = "Skip duplicates";
inline constexpr const char* SRestoreOverwrite = "Overwrite duplicates";
// These carry & while SMsgDlgCancel does not.
inline constexpr const char* SRestoreBtnOK = "&OK";
inline constexpr const char* SRestoreBtnCancel = "&Cancel";
// Five ints in order: connections, skipped connections, commands, skipped commands, key files; 5,
// 1, 9, 0, 2 read "5 connections (1 skipped), 9 commands (0 skipped), 2 key files."
inline constexpr const char* SRestoreComplete =
    "Restore complete: %d connections (%d skipped), %d commands (%d skipped), %d key files.";

// ---- Update
// Errors of the update check and download; "%d" is libcurl's error code.
inline constexpr const char* SUpdErrSession = "InternetOpen failed (%d)";
// Each of these three takes one int.
inline constexpr const char* SUpdErrOpenUrl = "InternetOpenUrl failed (%d)";
inline constexpr const char* SUpdErrRead = "InternetReadFile failed (%d)";
// The texts from here on start in lower case and have no placeholder.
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
// %% prints one literal percent sign, so 42 gives "Downloading... 42%".
inline constexpr const char* SUpdDownloading = "Downloading... %d%%";
inline constexpr const char* SUpdCancelling = "Cancelling...";
inline constexpr const char* SUpdBtnCancel = "&Cancel";
inline constexpr const char* SUpdReady = "Download complete. Starting the installer...";
// The texts ending in ": " here have the reason appended after them.
inline constexpr const char* SUpdLaunchFailed = "Could not start the installer: ";
inline constexpr const char* SUpdLatest = "You are running the latest version.";
inline constexpr const char* SUpdDownloadFailed = "Download failed: ";
inline constexpr const char* SUpdCheckFailed = "Could not check for updates: ";
inline constexpr const char* SUpdCheckTimeout = "the update service did not answer in time";
inline constexpr const char* SUpdErrInternal = "unexpected error";
inline constexpr const char* SUpdErrBadVersion = "the offered version cannot name the installer file";

// ---- OpenSSH integration: agent, keyboard-interactive, known_hosts, ~/.ssh/config
// Agent authentication
inline constexpr const char* SAgentUnavailable =
    "Agent authentication is not available: this libssh2 library has no agent functions";
// No placeholder.
inline constexpr const char* SAgentNotRunning = "No SSH agent is running (SSH_AUTH_SOCK is not set)";
// One %s.
inline constexpr const char* SAgentCannotConnect = "Cannot reach the SSH agent at %s";
inline constexpr const char* SAgentCannotList = "Cannot list the keys held by the SSH agent";
inline constexpr const char* SAgentNoKeys = "The SSH agent holds no keys (add one with ssh-add)";
// The joined literals hold a single %d, so 3 reads "none of the 3 keys held by the SSH agent".
inline constexpr const char* SAgentAllRefused = "SSH authentication failed: the server accepted none of the %d "
                                                "keys held by the SSH agent";
// Keyboard-interactive authentication (%s: the server's question)
inline constexpr const char* SKbdIntUnavailable = "The server only accepts keyboard-interactive logins, which this "
                                                  "libssh2 library does not offer";
// One %s inside the escaped quotes, taking the question.
inline constexpr const char* SKbdIntUnanswered = "SSH authentication failed: the server's question \"%s\" was not "
                                                 "answered";
// known_hosts
inline constexpr const char* SKnownHostsUnavailable =
    "known_hosts cannot be checked: this libssh2 library has no known-hosts functions";
// Two strings; the same format as SSshConfigCannotRead.
inline constexpr const char* SKnownHostsCannotRead = "Cannot read %s: %s";
// ~/.ssh/config (%s: the file, %d: the line number)
inline constexpr const char* SSshConfigCannotRead = "Cannot read %s: %s";
inline constexpr const char* SSshConfigBadPort = "%s line %d: \"%s\" is not a port number; the line is skipped";
// A string and an int.
inline constexpr const char* SSshConfigTooDeep = "%s line %d: Include nested too deeply; skipped";
// A string and an int, the same order as SSshConfigBadPort without its third argument.
inline constexpr const char* SSshConfigBadQuotes = "%s line %d: unbalanced quotes; the line is skipped";
// Import from ~/.ssh/config (window)
inline constexpr const char* SMiConnImport = "&Import from ~/.ssh/config...";
inline constexpr const char* SImportCaption = "Import from ~/.ssh/config";
inline constexpr const char* SImportHeader = "Hosts in ~/.ssh/config";
inline constexpr const char* SImportHint = "Tick the hosts to add as connections:";
// Four strings and one int: two spaces, then "(", string, "@", string, ":", int, ", ", string,
// ")".
inline constexpr const char* SImportRow = "%s  (%s@%s:%d, %s)";
// One %s.
inline constexpr const char* SImportRowKey = "key %s";
inline constexpr const char* SImportRowAgent = "agent";
// One %s.
inline constexpr const char* SImportNoHosts = "No hosts were found in %s.";
// One int.
inline constexpr const char* SImportAdded = "%d connection(s) added.";
// The %s goes after the colon.
inline constexpr const char* SImportSkipped = "Not added, a connection of that name exists already: %s";
inline constexpr const char* SImportWarnings = "Lines left out:";
// Output pane lines about known_hosts (%s: the fingerprint, the known_hosts file)
inline constexpr const char* SOutKnownHostsMatch =
    "# Host key %s is listed for this host in %s: trusted without asking.";
// Two strings in two joined literals: the fingerprint first, then the file.
inline constexpr const char* SOutKnownHostsChanged =
    "# WARNING: host key %s differs from the key %s lists for this host: the key has changed, or someone is "
    "in the middle.";
// Two strings: the fingerprint, then the file.
inline constexpr const char* SOutKnownHostsRevoked = "# WARNING: host key %s is marked as revoked in %s.";
// Input box for keyboard-interactive questions
inline constexpr const char* SPromptCaption = "SSH Login";
