// Every text the user can see, one named constant each: S + place + purpose.
#pragma once

// Main window
inline constexpr const char* SAppCaption = "Orvanel - SSH Connection Manager";

// ---- The settings file
inline constexpr const char* SConfigCannotRead = "Cannot read %s: %s";
inline constexpr const char* SConfigCannotKeepAside = "Cannot keep the unreadable settings file %s as %s: %s";
// What loading the settings had to tell, as the output pane shows it.
inline constexpr const char* SOutConfigNotice = "# %s";
inline constexpr const char* SConfigNotUtf8 =
    "The settings file %s holds bytes that are not UTF-8: they are shown as \"\xEF\xBF\xBD\", and the file as it "
    "was is kept as %s when the settings are next saved.";
inline constexpr const char* SConfigBadSecret =
    "The settings file %s holds a saved password that cannot be read: it is kept in the file as it is, and the "
    "password is asked for when it is needed.";
// (%s: the settings file; %s: the folders, comma-separated)
inline constexpr const char* SConfigFolderBroken =
    "The settings file %s holds folders that link in a loop or to a missing folder (%s): their profiles are shown "
    "at the top level, and nothing is removed.";

// ---- SSH engine (session and job manager texts)

// Network connect
inline constexpr const char* SNetHostEmpty = "The host address is empty";
inline constexpr const char* SNetInvalidPort = "Invalid port number: %d";
inline constexpr const char* SNetCannotResolve = "Cannot resolve host \"%s\"";
inline constexpr const char* SNetCannotConnect = "Cannot connect to %s:%d: %s";
inline constexpr const char* SNetErrWouldBlock = "Operation would block";
inline constexpr const char* SNetErrInProgress = "Connection still in progress";
inline constexpr const char* SNetErrAddrInUse = "Address already in use";
inline constexpr const char* SNetErrAddrNotAvail = "Invalid address";
inline constexpr const char* SNetErrConnReset = "Connection reset by peer";
inline constexpr const char* SNetErrTimedOut = "Connection timed out";
inline constexpr const char* SNetErrConnRefused = "Connection refused (nothing is listening)";
inline constexpr const char* SNetErrHostUnreach = "Target host unreachable";
inline constexpr const char* SNetErrNetDown = "Network subsystem unavailable";
inline constexpr const char* SNetErrOther = "Socket error %d";

// libssh2 loading (%s: the library file name, the path tried, the loader's own message...)
inline constexpr const char* SLibNotFound = "%s was not found next to the program; please reinstall. Searched: %s";
inline constexpr const char* SLibDependencyMissing =
    "%s was found in the location below, but one of the libraries it depends on is missing (%s). "
    "Install it and try again: %s";
inline constexpr const char* SLibLoadFailed = "Failed to load the libssh2 native library.";
inline constexpr const char* SLibWrongArch =
    "%s does not match the architecture of this program (both must be 64-bit).";
inline constexpr const char* SLibPutBeside = "Put libssh2 next to the program (Linux: %s).";
inline constexpr const char* SLibLoaderMessage = "(%s)";
inline constexpr const char* SLibMissingExports = "The libssh2 library is missing required exports: ";
inline constexpr const char* SLibInitFailed = "libssh2_init failed (%d).";

// libssh2 error codes
inline constexpr const char* SSsh2ErrNone = "Success";
inline constexpr const char* SSsh2ErrSocketNone = "Invalid socket";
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
inline constexpr const char* SSsh2ErrEagain = "Operation would block";
inline constexpr const char* SSsh2ErrSocketRecv = "Receive failed (the connection may be gone)";
inline constexpr const char* SSsh2ErrBadSocket = "Socket is not usable";
inline constexpr const char* SSsh2ErrKnownHosts = "Host key verification failed";
inline constexpr const char* SSsh2ErrKeyfileAuth = "Key file authentication failed (the passphrase may be wrong)";
inline constexpr const char* SSsh2ErrOther = "libssh2 error code %d";

// SSH session
inline constexpr const char* SSshAllocFailed = "Cannot allocate the SSH session object";
inline constexpr const char* SSshHandshakeFailed = "SSH handshake failed";
inline constexpr const char* SSshNotHandshaken = "The SSH handshake has not completed";
inline constexpr const char* SSshUserEmpty = "The user name must not be empty";
inline constexpr const char* SSshNoKeyPath = "No private key file path given";
// A key file found unusable before libssh2 reads it (%s: the path).
inline constexpr const char* SSshKeyIsFolder = "SSH authentication failed: %s is a folder";
inline constexpr const char* SSshKeyNotPrivate = "SSH authentication failed: %s is not a private key file";
inline constexpr const char* SSshKeyNeedsPassphrase = "SSH authentication failed: %s: the key needs its passphrase";
inline constexpr const char* SSshAuthFailed = "SSH authentication failed";
// The server refused the login itself: a password (or the answer to its password question), or a key (%s: the key
// file, %s: the user).
inline constexpr const char* SSshAuthWrongPassword = "SSH authentication failed: wrong user name or password";
inline constexpr const char* SSshAuthKeyRefused =
    "SSH authentication failed: the server did not accept the key %s for user %s";
inline constexpr const char* SSshRsaHint =
    "The server may refuse SHA-1 RSA signatures (ssh-rsa), the only RSA signatures this libssh2 makes; "
    "use an ed25519 key, or place a newer libssh2 next to the program.";
// (%s: the key file)
inline constexpr const char* SSshKeyPassphraseWrong =
    "SSH authentication failed: the passphrase for the key file %s is wrong";
inline constexpr const char* SSshKeyPassphraseMissing =
    "SSH authentication failed: the key file %s is protected by a passphrase, and none was given";
// (%s: the server's host key algorithms)
inline constexpr const char* SSshRsaHostKeyOnly =
    "SSH handshake failed: the server offers only ssh-rsa host keys (%s), which this libssh2 cannot use. Place "
    "libssh2 1.11 or newer next to the program, or give the server an ed25519 host key (HostKey in sshd_config).";
inline constexpr const char* SSshNotAuthenticated = "Not authenticated yet";
inline constexpr const char* SSshCommandEmpty = "The command is empty";
inline constexpr const char* SSshChannelOpenFailed = "Cannot open the remote session channel";
inline constexpr const char* SSshCommandStartFailed = "Cannot start the remote command";
inline constexpr const char* SSshReadFailed = "Cannot read the command output (%d)";
inline constexpr const char* SSshKilledBySignal = "The remote command was ended by signal %s";
inline constexpr const char* SSshKeyFileTooOpen =
    "WARNING: UNPROTECTED PRIVATE KEY FILE! Permissions %04o for '%s' are too open. Private key files should "
    "not be accessible by others (chmod 600); the key is used anyway.";
inline constexpr const char* SSshConnectionLost =
    "Connection lost: the connection ended before the server reported how the command ended";
inline constexpr const char* SSshServerSilent =
    "Connection lost: the server did not answer %d keepalive requests sent %g s apart";
inline constexpr const char* SSshErrorWithDetail = "%s: %s (%s)";
inline constexpr const char* SSshErrorPlain = "%s: %s";

// SSH job manager
inline constexpr const char* SStatusNotConnected = "Not connected";
inline constexpr const char* SStatusSetHostFirst = "Set the host address first";
inline constexpr const char* SStatusConnecting = "Connecting to %s:%d ...";
inline constexpr const char* SStatusAuthenticating = "Authenticating as %s ...";
inline constexpr const char* SStatusConnected = "%s@%s:%d connected";
inline constexpr const char* SStatusRunning = "Running: %s";
inline constexpr const char* SStatusFinished = "%s finished (exit code %d)";
inline constexpr const char* SStatusDisconnecting = "Disconnecting ...";
inline constexpr const char* SStatusDisconnected = "Disconnected";
inline constexpr const char* SStatusConnectFailed = "Connect failed";
inline constexpr const char* SStatusCommandFailed = "Command failed";
inline constexpr const char* SStatusConnectionLost = "Connection lost";
inline constexpr const char* SStatusSending = "Sending %s ...";
// The output pane's line of a file transfer, and how the history names one
inline constexpr const char* SOutTransfer = "# %s";
inline constexpr const char* SOutTransferNotStarted = "# The transfer could not start";
inline constexpr const char* SHistPut = "put %s -> %s";
inline constexpr const char* SHistGet = "get %s -> %s";
inline constexpr const char* SStatusFetching = "Fetching %s ...";
inline constexpr const char* SStatusTransferDone = "Transfer done";
inline constexpr const char* SStatusTransferFailed = "Transfer failed";
inline constexpr const char* SStatusTransferStopped = "Transfer stopped";
inline constexpr const char* SSshHostKeyUnverifiable =
    "The server's host key could not be verified: no fingerprint could be computed for it";
inline constexpr const char* SSshInternalError = "Internal error: ";

// ---- File transfers (SFTP, SCP when the server has no SFTP)
inline constexpr const char* SXferNoSftpLib = "The loaded libssh2 has no SFTP functions";
inline constexpr const char* SXferScpSendFailed = "The server has no SFTP subsystem, and sending by SCP failed: %s";
inline constexpr const char* SXferScpFetchFailed = "The server has no SFTP subsystem, and fetching by SCP failed: %s";
inline constexpr const char* SXferScpStatus = "the server's scp ended with exit status %d";
inline constexpr const char* SXferSftpStartFailed = "Cannot start SFTP on the server: %s";
inline constexpr const char* SXferLocalCannotRead = "Cannot read %s: %s";
inline constexpr const char* SXferLocalNotRegular = "%s is not a regular file";
inline constexpr const char* SXferLocalCannotWrite = "Cannot write %s: %s";
inline constexpr const char* SXferLocalDiskFull = "The local disk is full: cannot write %s";
inline constexpr const char* SXferLocalExists = "%s exists already (allow overwriting to replace it)";
inline constexpr const char* SXferLocalIsFolder = "%s is a folder";
inline constexpr const char* SXferNoRemoteFolder = "No such remote folder: %s";
inline constexpr const char* SXferNoRemoteFile = "No such remote file: %s";
inline constexpr const char* SXferPermission = "Permission denied: %s";
inline constexpr const char* SXferRemoteDiskFull = "The remote disk is full: cannot write %s";
inline constexpr const char* SXferRemoteIsFolder = "The remote target is a folder: %s";
inline constexpr const char* SXferRemoteNotRegular = "Not a regular file: %s";
// (%s: what failed, the path, the server's reason)
inline constexpr const char* SXferRemoteFailed = "%s failed for %s: %s";
inline constexpr const char* SXferStepOpen = "Opening";
inline constexpr const char* SXferStepWrite = "Writing";
inline constexpr const char* SXferStepRead = "Reading";
inline constexpr const char* SXferStepClose = "Closing";
inline constexpr const char* SXferStepMode = "Setting the mode";
inline constexpr const char* SXferStepRename = "Putting the new file in place";
inline constexpr const char* SXferShaMismatch =
    "Verification failed for %s: the server's copy has SHA-256 %s, the local file %s";
inline constexpr const char* SXferSizeMismatch = "Verification failed for %s: %llu bytes on the server, %llu sent";
inline constexpr const char* SXferConnectionLost = "Connection lost while transferring %s";
// The rename had been asked for when the connection went: the server may or may not have carried it out.
inline constexpr const char* SXferLostWhilePlacing =
    "Connection lost while putting %s in place: the new file may or may not have replaced the old one";
inline constexpr const char* SXferServerSilent = "The server did not answer for %g s while transferring %s";
inline constexpr const char* SXferNameEmpty = "The remote path names no file: %s";
// How the copy was checked, after its size in the output pane's line.
inline constexpr const char* SXferCheckSha256 = "sha256 ok";
inline constexpr const char* SXferCheckReadBack = "sha256 ok (read back)";
inline constexpr const char* SXferCheckSize = "size checked";
inline constexpr const char* SXferCheckSame = "same, not sent";
// One line per file in the output pane and orvanel-run (%s: the file's name, where it went, its size, the check, the
// SHA-256 in hex)
inline constexpr const char* SXferLineSent = "Sent %s -> %s, %s, %s";
inline constexpr const char* SXferLineFetched = "Fetched %s -> %s, %s, %s";
inline constexpr const char* SXferLineFetchedUnchecked =
    "Fetched %s -> %s, %s, not checked (the server did not tell its size)";
inline constexpr const char* SXferLineSame = "Same %s at %s, %s, not sent";
inline constexpr const char* SXferLineDigest = " (%s)";
// (%s: bytes done, of the total, per second; then the seconds left)
inline constexpr const char* SXferProgress = "%s of %s, %s/s";
inline constexpr const char* SXferProgressLeft = ", %lld s left";
inline constexpr const char* SXferLineSendFailed = "Not sent %s -> %s: %s";
inline constexpr const char* SXferLineFetchFailed = "Not fetched %s -> %s: %s";
inline constexpr const char* SXferLineSendStopped = "Stopped sending %s -> %s";
inline constexpr const char* SXferLineFetchStopped = "Stopped fetching %s -> %s";
inline constexpr const char* SXferSizeBytes = "%u B";
inline constexpr const char* SXferSizeKB = "%.1f KB";
inline constexpr const char* SXferSizeMB = "%.1f MB";
inline constexpr const char* SXferSizeGB = "%.1f GB";
inline constexpr const char* SFleetNoTransfers = "No file to send or fetch";
inline constexpr const char* SFleetBadTransfer =
    "A transfer needs a local and a remote path (a remote file to fetch): \"%s\" \"%s\"";
inline constexpr const char* SFleetTransferStopped = "Stopped";
// SFTP status codes as the server reports them
inline constexpr const char* SSftpEof = "End of file";
inline constexpr const char* SSftpNoSuchFile = "No such file or folder";
inline constexpr const char* SSftpPermission = "Permission denied";
inline constexpr const char* SSftpFailure = "Failure";
inline constexpr const char* SSftpBadMessage = "Bad message";
inline constexpr const char* SSftpUnsupported = "Operation not supported by the server";
inline constexpr const char* SSftpNoSpace = "No space left on the file system";
inline constexpr const char* SSftpQuota = "Disk quota exceeded";
inline constexpr const char* SSftpExists = "The file exists already";
inline constexpr const char* SSftpNotEmpty = "The folder is not empty";
inline constexpr const char* SSftpNotFolder = "Not a folder";
inline constexpr const char* SSftpIsFolder = "Is a folder";
inline constexpr const char* SSftpOther = "SFTP status %lu";

// ---- Stopping a running command
inline constexpr const char* SNetConnectStopped = "Connecting to %s:%d was stopped";
inline constexpr const char* SSshWaitTimedOut = "Timed out waiting on socket";
inline constexpr const char* SStatusStopping = "Stopping ...";
inline constexpr const char* SStatusCommandStopped = "Command stopped";
// A stop that could not reach the command on the server (run exactly as typed, or the server did not let it).
inline constexpr const char* SStatusCommandMayRun = "Stopped here: the command may still be running on the server";
inline constexpr const char* SStatusConnectCancelled = "Connection cancelled";
inline constexpr const char* SMiStop = "Sto&p";
inline constexpr const char* SBtnStop = "Sto&p";
inline constexpr const char* STbStop = "Stop";
inline constexpr const char* SOutCommandStopped = "# Command stopped.";
inline constexpr const char* SOutCommandMayRun = "# Stopped here: the command may still be running on the server.";
inline constexpr const char* SOutConnectCancelled = "# Connection cancelled.";
inline constexpr const char* SAskStopAndClose = "A command is running on %s: stop it and close?";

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
// Closing while the settings file cannot be written: Yes tries again, No closes without saving.
inline constexpr const char* SCloseSaveFailed =
    "The settings could not be saved:\n%1\n\nTry again? No closes Orvanel without saving this session's changes.";
inline constexpr const char* SMiSaveOutput = "Save &Output...";
inline constexpr const char* SSaveOutputCaption = "Save Output";
inline constexpr const char* SSaveOutputFilter = "Text files (*.txt);;All files (*)";
inline constexpr const char* SSaveOutputName = "output.txt";
inline constexpr const char* SOutSaved = "# Output saved to %1";
inline constexpr const char* SSaveOutputFailed = "Cannot save the output to %1: %2";
// The output pane's first line once older lines have left it; %1: how many.
inline constexpr const char* SOutLinesDropped = "# Earlier lines no longer shown: %1 (the pane keeps the last 3000)";
inline constexpr const char* SMenuConn = "&Connection";
inline constexpr const char* SMiConnect = "&Connect";
inline constexpr const char* SMiDisconnect = "&Disconnect";
inline constexpr const char* SMiEditConn = "&Edit Connection";
inline constexpr const char* SMiDelConn = "De&lete Connection";
inline constexpr const char* SMiConnManage = "&Manage Connections...";
// The find box over the main window (Ctrl+K): type to find a server among the profiles.
inline constexpr const char* SMiFindConn = "&Find Server...";
inline constexpr const char* SFindConnHint = "Find a server: name, host, user, folder, tag:WORD, folder:PATH";
// Under the box (%1: how many profiles match, %2: how many there are).
inline constexpr const char* SFindConnCount = "%1 of %2 servers - Enter makes it current, Ctrl+Enter connects";
inline constexpr const char* SFindConnNone = "No server matches";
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
inline constexpr const char* SLblFilter = "Filter (&G):";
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
inline constexpr const char* SBtnRunTip = "Run the command (Ctrl+Enter, F5)";
inline constexpr const char* SBtnStopTip = "Stop the running command (Esc)";
inline constexpr const char* SLblOutHdr = "Output";
inline constexpr const char* SBtnClearOut = "Clear &Output";

// Status bar
inline constexpr const char* SStatusReady = "Ready";
inline constexpr const char* SStatusNoConnection = "No connection configured - press \"New\"";

// ---- Session workflow: output lines, questions and refusals of Connect, Disconnect and Run
inline constexpr const char* SOutConnecting = "# Connecting %s@%s:%d ...";
// The same for a profile in a folder (%s last: its path, "Prod/Web/web1").
inline constexpr const char* SOutConnectingProfile = "# Connecting %s@%s:%d (%s) ...";
// A password the profile does not keep, asked for by the session (%s: user, host, %d: port).
inline constexpr const char* SSshAskPassword = "Password for %s@%s (port %d): ";
inline constexpr const char* SSshPasswordNotGiven = "SSH authentication failed: no password was given";
// A secret the profile does not keep, asked for when logging in.
inline constexpr const char* SAskPassphrase = "Passphrase for the key %s (%s):";
inline constexpr const char* SOutLoginCancelled = "# Login cancelled.";
// Connect or Run on a demonstration profile (%s: its name).
inline constexpr const char* SOutExampleProfile =
    "# \"%s\" is an example profile: its address reaches no server. Edit it (Connection > Edit Connection) or "
    "add your own server (File > New Connection).";
inline constexpr const char* SStatusExampleProfile = "Example profile: edit it or add a connection";
// The first start: how to begin.
inline constexpr const char* SOutFirstRun =
    "# Welcome to Orvanel. To begin, add your server with File > New Connection, or edit one of the two example "
    "profiles; then pick a command on the left and press Run.";
inline constexpr const char* SOutProfileDeleted = "# Connection profile deleted, connection cancelled.";
inline constexpr const char* SOutHostKeyTrusted = "# Host key trusted, authenticating as %s ...";
inline constexpr const char* SOutAuthNotStarted = "# Could not start authentication (another job is running).";
inline constexpr const char* SOutConnectFailed = "# Connection failed: ";
inline constexpr const char* SOutAuthSucceeded = "# Authentication succeeded, session ready.";
inline constexpr const char* SOutServerBanner = "# Server banner: ";
inline constexpr const char* SOutExecNotStarted = "# Could not start the command job.";
// The session's own text already says that the login failed and why.
inline constexpr const char* SOutAuthFailed = "# %s";
inline constexpr const char* SOutCommandFailed = "# Command failed: ";
inline constexpr const char* SOutCommandFinished = "# Command finished, exit code %d";
inline constexpr const char* SOutAuthWarning = "# %s";
inline constexpr const char* SOutConnectionLost = "# %s. The session is closed; Run connects again.";
inline constexpr const char* SOutSessionClosed = "# Session closed.";
inline constexpr const char* SOutTrustedHostKey = "# Trusted host key: ";
inline constexpr const char* SOutHostKeyRejected = "# Host key rejected, connection cancelled.";
inline constexpr const char* SOutOpenNotStarted = "# Could not start the connection job.";
inline constexpr const char* SOutNoSessionToClose = "# No session to close.";
// The command echoed before it runs: the local time "hh:mm:ss" and the command.
inline constexpr const char* SOutEcho = "--- [%s] $ %s";
inline constexpr const char* SStatusAuthFailed = "Authentication failed";
inline constexpr const char* SStatusDone = "Done (exit code %d)";
// First-time host key: the server (SAskTrustHost or, on the way through jump hosts, SAskTrustHop), line break,
// fingerprint, line break, line break, SAskTrustDeclineNote and a line break before the question.
inline constexpr const char* SAskTrust = "SSH fingerprint of %s:%s%s%s%s%sTrust it and continue?";
inline constexpr const char* SAskTrustDeclineNote = "Declining cancels this connection.";
// The profile trusts other keys and the server shows a new one: the server as in SAskTrust, the fingerprint.
inline constexpr const char* SAskTrustChanged =
    "WARNING: the host key of %s has CHANGED since the last connection.\n\n"
    "This can mean that someone is intercepting the connection (an attack), or that the server's key was "
    "replaced.\n\nNew fingerprint:\n%s\n\n"
    "Trust the new key and continue only if you know why it changed. Declining cancels this connection.";
// The server a host-key question is about, reached directly (host, port).
inline constexpr const char* SAskTrustHost = "host %s:%d";
// One profile of a chain of jump hosts: a jump host or the server they lead to (its name, host, port).
inline constexpr const char* SAskTrustJumpHost = "jump host %s (%s:%d)";
inline constexpr const char* SAskTrustTarget = "host %s (%s:%d)";
// After either of them when it is reached through another jump host (the server, the jump host's name).
inline constexpr const char* SAskTrustVia = "%s via %s";
// The key just trusted for one profile, offered to the other profiles of the same server that trust no key yet:
// host, port, their names one per line.
inline constexpr const char* SAskTrustOthers =
    "These profiles connect to the same server %s:%d and trust no host key yet:\n%s\n\n"
    "Trust this key for them too?";
inline constexpr const char* SOutTrustedForOthers = "# Host key trusted for these profiles too: %s";
inline constexpr const char* SMsgNoConnectionYet = "Press \"New\" to configure an SSH connection first.";
inline constexpr const char* SMsgJobRunning = "A job is running, please wait.";
inline constexpr const char* SMsgRunCommandEmpty = "The command is empty, nothing to save.";
inline constexpr const char* SMsgNotConnected = "Not connected to the server - press \"Connect\" first.";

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
// Proposed for a new profile, wherever it is made: %1 is the number of profiles after adding it. The host is a
// documentation address (TEST-NET-1) that reaches nobody, so a profile left as proposed sends no password anywhere
// and is named an example the moment it is used.
inline constexpr const char* SConnNewName = "New connection %1";
inline constexpr const char* SConnNewHost = "192.0.2.1";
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
inline constexpr const char* SSettingsBackupHint = "Seals and opens backups; when empty, Backup asks for one.";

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
// Update while another command than the editor's is selected: the command the editor was loaded from.
inline constexpr const char* SCmdUpdateLoaded = "The editor holds the command \"%1\". Update \"%1\" with its text?";
inline constexpr const char* SCmdSaveAsCaption = "Save As";
inline constexpr const char* SCmdSaveAsPrompt = "Command name:";
inline constexpr const char* SOutCmdSavedAs = "# Saved as command: %1";

// ---- Backup and restore
// Backup and restore from the Tools menu.
inline constexpr const char* SBackupSaveTitle = "Save backup";
inline constexpr const char* SBackupOpenTitle = "Select a backup file";
inline constexpr const char* SBackupFilter = "Orvanel backup (*.ovl);;All files (*)";
inline constexpr const char* SBackupSaved = "Backup saved.";
inline constexpr const char* SBackupFailed = "Backup failed: ";
// The passphrase question before a backup, when the settings hold none.
inline constexpr const char* SBackupPassCaption = "Backup passphrase";
inline constexpr const char* SBackupPassPrompt =
    "The backup holds every saved password and private key. Choose the passphrase it is sealed with: the "
    "backup opens only with it.";
inline constexpr const char* SBackupPassLabel = "&Passphrase:";
inline constexpr const char* SBackupPassRepeat = "&Repeat:";
inline constexpr const char* SBackupPassRemember = "Re&member it in the settings for later backups";
inline constexpr const char* SBackupPassEmpty = "Enter a passphrase.";
inline constexpr const char* SBackupPassMismatch = "The two passphrases differ.";
inline constexpr const char* SBackupPassBuiltIn = "Every copy of the program knows this passphrase: choose another.";
inline constexpr const char* SRestoreReadFailed = "Could not read the selected file.";
inline constexpr const char* SRestoreNotBackup = "That file is not an Orvanel backup.";
inline constexpr const char* SRestoreUnsupported = "Unsupported backup file version.";
inline constexpr const char* SRestoreCorrupt = "The backup file is damaged and cannot be read.";
inline constexpr const char* SRestorePassCaption = "Backup passphrase";
// The backup opens neither with the built-in passphrase nor with the one in the settings, when there is one.
inline constexpr const char* SRestorePassPrompt = "This backup is protected by a passphrase. Enter the passphrase it "
                                                  "was made with:";
inline constexpr const char* SRestorePassPromptOther =
    "This backup was made with a passphrase other than the one in the settings. Enter the passphrase it was made "
    "with:";
// Before the question again, after a wrong or empty answer.
inline constexpr const char* SRestorePassWrong = "That passphrase does not open this backup.";
inline constexpr const char* SRestorePassEmpty = "No passphrase was entered.";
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
// Errors of the update check and download: what failed, then libcurl's reason ("%s").
inline constexpr const char* SUpdErrSession = "cannot prepare the transfer: %s";
inline constexpr const char* SUpdErrResolve = "could not resolve the host name: %s";
inline constexpr const char* SUpdErrConnect = "could not connect to the server: %s";
inline constexpr const char* SUpdErrTls = "the secure connection (TLS) failed: %s";
inline constexpr const char* SUpdErrOpenTimeout = "the server did not answer in time: %s";
inline constexpr const char* SUpdErrNoAnswer = "the server closed the connection without answering: %s";
inline constexpr const char* SUpdErrProtocol = "the address uses a protocol that is not allowed: %s";
inline constexpr const char* SUpdErrRedirects = "too many redirections: %s";
inline constexpr const char* SUpdErrOpenUrl = "could not open the address: %s";
inline constexpr const char* SUpdErrRead = "the transfer broke off: %s";
inline constexpr const char* SUpdErrReadStalled = "the server stopped sending: %s";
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
// libcurl loading (%s: the library file, then the loader's own message or the absent entry points).
inline constexpr const char* SCurlLoadFailed = "Cannot load %s: %s";
inline constexpr const char* SCurlMissingEntries = "Cannot load %s: it lacks %s (libcurl 7.85 or newer is needed)";
inline constexpr const char* SCurlInitFailed = "Cannot start %s: curl_global_init failed (%d)";

// ---- Running one command on many servers (fleet runner, placeholders, orvanel-run)
inline constexpr const char* SPlhUnknown =
    "Unknown placeholder {%s} in the command (known: {host}, {port}, {user}, {name})";
inline constexpr const char* SPlhUnclosed =
    "Unclosed \"{\" at position %d in the command (write \"{{\" for a literal brace)";
inline constexpr const char* SPlhSingleClose =
    "Single \"}\" at position %d in the command (write \"}}\" for a literal brace)";
inline constexpr const char* SFleetAlreadyRunning = "A run on several servers is still going";
inline constexpr const char* SFleetNoHosts = "No server was chosen";
inline constexpr const char* SFleetBadParallel = "The number of servers at once must be between 1 and %d, not %d";
inline constexpr const char* SFleetNoHostAddress = "The profile \"%s\" has no host address";
inline constexpr const char* SFleetHostKeyChanged =
    "Host key changed: the server now presents %s, which is not the key trusted for this profile";
inline constexpr const char* SFleetTrustRefused = "The host key %s was not trusted";
inline constexpr const char* SFleetTimeLimit = "Time limit of %g s reached";
inline constexpr const char* SFleetPasswordNotSaved =
    "The password of this profile is not saved, and it cannot be asked for here";
inline constexpr const char* SFleetPassphraseNotSaved =
    "The passphrase of this profile's key is not saved, and it cannot be asked for here";

// The window's own command line: it takes these two options, and the toolkit's (-platform NAME, ...).
inline constexpr const char* SAppUsage =
    "Usage: orvanel [--help | --version]\n"
    "Opens the Orvanel window: your SSH connection profiles, saved commands and their output. One window runs\n"
    "per user: starting the program again brings the running window to the front.\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the version and exit\n"
    "The settings are kept in $XDG_CONFIG_HOME/Orvanel/pellmar.json (usually ~/.config/Orvanel). orvanel-run\n"
    "runs a command on many servers from a terminal. See orvanel(1) and orvanel-run(1).\n";
// What --version prints: the program's name and version.
inline constexpr const char* SVersionLine = "%s %s\n";

// orvanel-run, the command-line companion
inline constexpr const char* SRunUsage =
    "Usage: orvanel-run [--hosts PATTERN[,PATTERN...]] [--group PATH]... [--tag WORD]...\n"
    "                   (--command NAME | --exec TEXT) [--parallel N]\n"
    "                   [--timeout SECONDS] [--jump NAME] [--json] [--trust-new] [--fail-fast] [--no-history]\n"
    "                   [--color=WHEN]\n"
    "       orvanel-run [--hosts ...] [--group ...] [--tag ...] (--put LOCAL REMOTE | --get REMOTE LOCALDIR)...\n"
    "                   [--mode OCTAL] [--skip-same] [--overwrite] [--parallel N] [--timeout SECONDS] [--json] ...\n"
    "       orvanel-run --list [--hosts PATTERN[,PATTERN...]] [--group PATH]... [--tag WORD]... [--json | --tsv]\n"
    "       orvanel-run --history [--host PATTERN] [--grep TEXT] [--failed] [--since DAYS] [--json]\n"
    "       orvanel-run --show ID [--json]\n"
    "       orvanel-run --ssh NAME [--trust-new] [--no-history] [-- COMMAND...]\n"
    "       orvanel-run --ssh-command NAME [-- COMMAND...]\n"
    "       orvanel-run --help | --version\n"
    "Runs one command on every saved connection profile whose name matches a pattern (shell wildcards, letter\n"
    "case ignored; all profiles without --hosts), at most N at once (default 8). The command may use {host},\n"
    "{port}, {user} and {name}; {{ and }} are literal braces.\n"
    "  --group PATH  the profiles in folder PATH (\"prod/web\", letter case ignored) or a folder under it;\n"
    "                repeated: in any of them\n"
    "  --tag WORD    the profiles tagged WORD (their own tag or a folder's); repeated: all of them\n"
    "                --hosts, --group and --tag together: a profile must match each kind given\n"
    "  --timeout S   per-host time limit in seconds\n"
    "  --jump NAME   reach every host through the profile NAME (else each profile's own jump host)\n"
    "  --json        JSON lines instead of text\n"
    "  --trust-new   trust and keep unknown host keys (a changed key always fails)\n"
    "  --fail-fast   start no further host after the first failure\n"
    "  --no-history  keep this run out of the run history\n"
    "--put LOCAL REMOTE sends a file to every host instead of running a command (several --put are sent in order):\n"
    "REMOTE may use the placeholders too, and a REMOTE ending in / keeps the local name. Each file goes under a\n"
    "temporary name, is checked by size and SHA-256 and then renamed over the old one. --get REMOTE LOCALDIR fetches\n"
    "a file from every host into LOCALDIR/<profile name>/<file name>.\n"
    "  --mode OCTAL  mode of the files sent (default: the local file's) or fetched (default: 600)\n"
    "  --skip-same   leave a host's file alone when its size and SHA-256 are those of the local file\n"
    "  --overwrite   let --get replace a local file that exists already\n"
    "  --color=WHEN  the output's colours: auto (only to a terminal, the default), always or never\n"
    "  --tsv         with --list: one line per item for scripts, tab-separated: kind (profile, command), name,\n"
    "                details; a tab, newline or backslash in a field is written \\t, \\n or \\\\\n"
    "  -h, --help    print this help and exit\n"
    "  --version     print the version and exit\n"
    "--history lists the runs kept in the history, newest first: --host matches the host or profile name (part of\n"
    "it, or shell wildcards), --grep finds words in the command or output, --failed keeps failed runs, --since\n"
    "the last DAYS days. --show prints the output of the run numbered ID.\n"
    "--ssh opens an interactive OpenSSH session to the profile NAME (a name, or FOLDER/NAME for a profile in a\n"
    "folder) in this terminal (with COMMAND: runs it there\n"
    "with a terminal), with the profile's address, user, key and jump hosts and the host keys Orvanel trusts;\n"
    "--ssh-command prints that ssh command line instead of running it.\n"
    "Exit status: 0 when every host ran the command with exit code 0 (or took or gave every file), 1 otherwise, 2 for\n"
    "a usage or settings error, 130 when interrupted, 141 when the output was closed.\n";
inline constexpr const char* SRunUnknownOption = "Unknown option: %s";
inline constexpr const char* SRunMissingValue = "The option %s needs a value";
inline constexpr const char* SRunNoValueWanted = "The option %s takes no value";
inline constexpr const char* SRunBadValue = "Invalid value for %s: \"%s\"";
inline constexpr const char* SRunBadParallel = "Invalid value for --parallel: \"%s\" (a whole number from 1 to %d)";
inline constexpr const char* SRunBadTimeout =
    "Invalid value for --timeout: \"%s\" (seconds, more than 0, at most 86400)";
inline constexpr const char* SRunBadColor = "Invalid value for --color: \"%s\" (auto, always or never)";
inline constexpr const char* SRunHistoryOption = "The option %s goes with --history";
inline constexpr const char* SRunHistoryOrShow = "Give only one of --history and --show ID";
inline constexpr const char* SRunHistorySkipped = "History skipped: %s";
inline constexpr const char* SRunOneCommand = "Give exactly one of --command NAME and --exec TEXT";
inline constexpr const char* SRunCommandOrFiles = "Give either a command (--command, --exec) or files (--put, --get)";
inline constexpr const char* SRunTwoValues = "The option %s needs two values";
inline constexpr const char* SRunBadMode = "Invalid value for --mode: \"%s\" (an octal mode such as 644)";
inline constexpr const char* SRunTransferOption = "--mode, --skip-same and --overwrite go with --put or --get";
inline constexpr const char* SRunFileOk = "ok";
inline constexpr const char* SRunFileSame = "same";
inline constexpr const char* SRunNoSettings = "No settings file at %s: save a connection profile in Orvanel first";
inline constexpr const char* SRunNoProfiles = "The settings file %s holds no connection profiles";
inline constexpr const char* SRunNoMatch = "No connection profile matches \"%s\" (see --list)";
inline constexpr const char* SRunNoGroup = "No connection profile is in the folder \"%s\" (see --list)";
inline constexpr const char* SRunNoTag = "No connection profile has the tag \"%s\" (see --list)";
inline constexpr const char* SRunNoneOfAll = "No connection profile matches all of --hosts, --group and --tag together";
// (%s: the profile's folder path, "Prod/Web")
inline constexpr const char* SRunListFolder = "folder: %s";
// (%s: the tags, comma-separated)
inline constexpr const char* SRunListTags = "tags: %s";
inline constexpr const char* SRunNoCommand = "No saved command is named \"%s\" (see --list)";
inline constexpr const char* SRunTsvWithoutList = "The option --tsv goes with --list";
inline constexpr const char* SRunJsonOrTsv = "Give only one of --json and --tsv";
inline constexpr const char* SRunListProfiles = "Connection profiles:";
inline constexpr const char* SRunListCommands = "Saved commands:";
inline constexpr const char* SRunProfileGone = "the profile is no longer in the settings file";
inline constexpr const char* SRunTrusted = "%s: trusted the new host key %s";
inline constexpr const char* SRunTrustNotSaved = "%s: cannot keep the host key: %s";
inline constexpr const char* SRunUnknownKey = "%s: unknown host key %s (run with --trust-new to trust it)";
inline constexpr const char* SRunColHost = "HOST";
inline constexpr const char* SRunColResult = "RESULT";
inline constexpr const char* SRunColExit = "EXIT";
inline constexpr const char* SRunColTime = "TIME";
inline constexpr const char* SRunColError = "ERROR";
inline constexpr const char* SRunResultOk = "ok";
inline constexpr const char* SRunResultNonZero = "non-zero";
inline constexpr const char* SRunResultFailed = "failed";
inline constexpr const char* SRunResultKeyChanged = "key changed";
inline constexpr const char* SRunResultStopped = "stopped";
inline constexpr const char* SRunResultMayRun = "the command may still be running on the server";
inline constexpr const char* SRunTotals = "%d hosts: %d ok, %d non-zero, %d failed, %d stopped in %s";
inline constexpr const char* SRunGroups = "Identical output:";
inline constexpr const char* SRunGroup = "%d: %s";

// The window that runs one command on several servers (menu, toolbar, controls, summary, questions, export)
inline constexpr const char* SMiRunMany = "Run on &Several Servers...";
inline constexpr const char* STbRunMany = "Run on Several Servers";
inline constexpr const char* SFleetCaption = "Run on Several Servers";
inline constexpr const char* SFleetLblConns = "&Servers:";
inline constexpr const char* SFleetConnFilterHint = "Filter: name, host, user, folder, tag:WORD, folder:PATH";
inline constexpr const char* SFleetBtnSelAll = "&All";
inline constexpr const char* SFleetBtnSelNone = "N&one";
inline constexpr const char* SFleetLblCommand = "&Command:";
inline constexpr const char* SFleetLblParallel = "At o&nce:";
// The window's second mode: one file sent to every chosen server
inline constexpr const char* SFleetModeCommand = "Run co&mmand";
inline constexpr const char* SFleetModeFile = "Send f&ile";
inline constexpr const char* SFleetLblLocalFile = "Local file:";
inline constexpr const char* SFleetBtnBrowse = "&Browse...";
inline constexpr const char* SFleetLblRemotePath = "Remote pat&h:";
inline constexpr const char* SFleetRemotePathHint = "/etc/app/{name}.conf, or a folder ending in /";
inline constexpr const char* SFleetLblMode = "Mo&de:";
inline constexpr const char* SFleetModeHint = "the local file's";
inline constexpr const char* SFleetChkOwnerOnly = "O&wner only (no access for group and others)";
inline constexpr const char* SFleetSendCaption = "File to Send";
inline constexpr const char* SFleetNoLocalFile = "Choose the local file to send";
inline constexpr const char* SFleetNoRemotePath = "Enter the remote path to send the file to";
inline constexpr const char* SFleetBadMode = "Invalid mode: \"%s\" (an octal mode such as 644)";
inline constexpr const char* SFleetLblTimeLimit = "&Time limit per server (s):";
inline constexpr const char* SFleetNoLimit = "none";
inline constexpr const char* SFleetChkStopFirst = "Stop at the first &failure";
inline constexpr const char* SFleetBtnRun = "&Run";
inline constexpr const char* SFleetBtnStop = "Sto&p";
inline constexpr const char* SFleetAskStopAndClose = "A command is running on %d servers: stop it and close?";
inline constexpr const char* SFleetBtnClose = "C&lose";
inline constexpr const char* SFleetChkFailuresOnly = "Only fail&ures";
inline constexpr const char* SFleetChkGroup = "&Group by output";
inline constexpr const char* SFleetBtnExport = "&Export...";
inline constexpr const char* SFleetLblHostOut = "Output of the selected server";
inline constexpr const char* SFleetColServer = "Server";
inline constexpr const char* SFleetColFolder = "Folder";
inline constexpr const char* SFleetColState = "State";
inline constexpr const char* SFleetColExit = "Exit code";
inline constexpr const char* SFleetColTime = "Time";
inline constexpr const char* SFleetColLines = "Lines";
inline constexpr const char* SFleetColMessage = "Message";
inline constexpr const char* SFleetColGroup = "Servers";
inline constexpr const char* SFleetColOutput = "Output";
inline constexpr const char* SFleetTime = "%.1f s";
inline constexpr const char* SFleetStateQueued = "queued";
inline constexpr const char* SFleetStateConnecting = "connecting";
inline constexpr const char* SFleetStateNeedsTrust = "awaiting trust";
inline constexpr const char* SFleetStateRunning = "running";
inline constexpr const char* SFleetStateDone = "done";
inline constexpr const char* SFleetStateFailed = "failed";
inline constexpr const char* SFleetStateStopped = "stopped";
inline constexpr const char* SFleetStateMayRun = "the command may still be running on the server";
inline constexpr const char* SFleetSumOne = "1 server: ";
inline constexpr const char* SFleetSumMany = "%d servers: ";
inline constexpr const char* SFleetSumSucceeded = "%d succeeded";
inline constexpr const char* SFleetSumFailed = "%d failed (exit %s)";
inline constexpr const char* SFleetSumLoginFailed = "%d failed to log in";
inline constexpr const char* SFleetSumUnreachable = "%d unreachable";
inline constexpr const char* SFleetSumHostKey = "%d with an untrusted host key";
inline constexpr const char* SFleetSumTimedOut = "%d timed out";
inline constexpr const char* SFleetSumError = "%d with an error";
inline constexpr const char* SFleetSumStopped = "%d stopped";
inline constexpr const char* SFleetSumRunning = "%d running";
inline constexpr const char* SFleetSumQueued = "%d queued";
inline constexpr const char* SFleetSumNeedsTrust = "%d awaiting trust";
inline constexpr const char* SFleetGroupCount = "%d servers";
inline constexpr const char* SFleetGroupOne = "1 server";
inline constexpr const char* SFleetNoOutput = "(no output)";
inline constexpr const char* SFleetNotFinished = "(not finished yet)";
inline constexpr const char* SFleetHostOutFailed = "# Failed: %s";
inline constexpr const char* SFleetTrustCaption = "New host keys";
inline constexpr const char* SFleetTrustText =
    "These servers present a host key that is not trusted yet. Trust a key only when you know it is the "
    "server's own.";
inline constexpr const char* SFleetColFingerprint = "Fingerprint";
inline constexpr const char* SFleetBtnTrustAll = "&Trust all new keys";
inline constexpr const char* SFleetBtnReview = "&Review one by one";
inline constexpr const char* SFleetBtnSkip = "&Skip them";
inline constexpr const char* SFleetTrustOne = "Trust the host key of %s (%s)?\n\nFingerprint: %s";
inline constexpr const char* SFleetPwCaption = "Passwords";
inline constexpr const char* SFleetPwText =
    "The password or key passphrase of these servers is not saved. Type it for this run (it is not saved), or skip "
    "them.";
inline constexpr const char* SFleetPwPassphraseRow = "%s, key passphrase";
inline constexpr const char* SFleetPwOk = "&Run";
inline constexpr const char* SFleetPwSkip = "&Skip them";
inline constexpr const char* SFleetExportCaption = "Export Results";
inline constexpr const char* SFleetExportFailuresCaption = "Export Results of the Failures Shown";
inline constexpr const char* SFleetExportFilter = "CSV files (*.csv);;JSON files (*.json)";
inline constexpr const char* SFleetExportName = "fleet-results.csv";
inline constexpr const char* SFleetExportFailed = "Cannot export the results: %s";
inline constexpr const char* SFleetTrustNotSaved = "Cannot keep the trusted host keys: %s";
// ---- OpenSSH integration: agent, keyboard-interactive, known_hosts, ~/.ssh/config
// Agent authentication
// The third item of the connection dialog's Auth list.
inline constexpr const char* SAuthAgent = "Agent";
inline constexpr const char* SAgentUnavailable =
    "Agent authentication is not available: this libssh2 library has no agent functions";
inline constexpr const char* SAgentNotRunning = "No SSH agent is running (SSH_AUTH_SOCK is not set)";
inline constexpr const char* SAgentCannotConnect = "Cannot reach the SSH agent at %s";
inline constexpr const char* SAgentCannotList = "Cannot list the keys held by the SSH agent";
inline constexpr const char* SAgentNoKeys = "The SSH agent holds no keys (add one with ssh-add)";
inline constexpr const char* SAgentAllRefused = "SSH authentication failed: the server accepted none of the %d "
                                                "keys held by the SSH agent";
// Keyboard-interactive authentication (%s: the server's question)
inline constexpr const char* SKbdIntUnavailable = "The server only accepts keyboard-interactive logins, which this "
                                                  "libssh2 library does not offer";
inline constexpr const char* SKbdIntUnanswered = "SSH authentication failed: the server's question \"%s\" was not "
                                                 "answered";
// known_hosts
inline constexpr const char* SKnownHostsUnavailable =
    "known_hosts cannot be checked: this libssh2 library does not give the server's host key";
inline constexpr const char* SKnownHostsCannotRead = "Cannot read %s: %s";
// ~/.ssh/config (%s: the file, %d: the line number)
inline constexpr const char* SSshConfigCannotRead = "Cannot read %s: %s";
inline constexpr const char* SSshConfigBadPort = "%s line %d: \"%s\" is not a port number; the line is skipped";
inline constexpr const char* SSshConfigTooDeep = "%s line %d: Include nested too deeply; skipped";
inline constexpr const char* SSshConfigIncludeSkipped =
    "%s line %d: Include of %s skipped (not a regular file, or the included files grow too large)";
inline constexpr const char* SSshConfigBadQuotes = "%s line %d: unbalanced quotes; the line is skipped";
inline constexpr const char* SSshConfigMatchExec = "%s line %d: Match exec would run a command; the block is skipped";
inline constexpr const char* SSshConfigMatchUnknown =
    "%s line %d: Match criterion \"%s\" is not supported; the block is skipped";
// Import from ~/.ssh/config (window)
inline constexpr const char* SMiConnImport = "&Import from ~/.ssh/config...";
inline constexpr const char* SMiSendFile = "Se&nd File...";
inline constexpr const char* SMiFetchFile = "Fe&tch File...";
inline constexpr const char* SDlgSendFileCaption = "Send File";
inline constexpr const char* SDlgFetchFileCaption = "Fetch File";
inline constexpr const char* SDlgAllFiles = "All files (*)";
inline constexpr const char* SDlgRemotePathPrompt =
    "Remote path (a folder ending in / keeps the file's name; ~/ is the home folder):";
inline constexpr const char* SDlgRemoteFilePrompt = "Remote file to fetch:";
inline constexpr const char* SDlgReplaceLocal = "%s exists already. Replace it?";
inline constexpr const char* SImportCaption = "Import from ~/.ssh/config";
inline constexpr const char* SImportHeader = "Hosts in ~/.ssh/config";
inline constexpr const char* SImportHint = "Tick the hosts to add as connections:";
inline constexpr const char* SImportRow = "%s  (%s@%s:%d, %s)";
inline constexpr const char* SImportRowKey = "key %s";
inline constexpr const char* SImportRowAgent = "agent";
// (%s: ProxyJump or ProxyCommand, its value)
inline constexpr const char* SImportRowProxy = "  [through %s %s: the profile would connect directly]";
// (%s: the ProxyJump value)
inline constexpr const char* SImportRowJump = "  [through ProxyJump %s: imported as its jump host]";
inline constexpr const char* SImportRowOtherKeys = "  [other keys: %s]";
inline constexpr const char* SImportNoHosts = "No hosts were found in %s.";
inline constexpr const char* SImportAdded = "%d connection(s) added.";
inline constexpr const char* SImportSkipped = "Not added, a connection of that name exists already: %s";
inline constexpr const char* SImportWarnings = "Lines left out:";
// Output pane lines about known_hosts (%s: the fingerprint, the known_hosts file)
inline constexpr const char* SOutKnownHostsMatch =
    "# Host key %s is listed for this host in %s: trusted without asking.";
inline constexpr const char* SOutKnownHostsChanged =
    "# WARNING: host key %s differs from the key %s lists for this host: the key has changed, or someone is "
    "in the middle.";
inline constexpr const char* SOutKnownHostsRevoked = "# WARNING: host key %s is marked as revoked in %s.";
// Input box for keyboard-interactive questions
inline constexpr const char* SPromptCaption = "SSH Login";

// ---- Folders
// (%s: the path as typed)
inline constexpr const char* SProfilePathNotFound = "No connection profile is named \"%s\" (see --list)";
// (%s: the path as typed; %s: the full paths of the profiles it names, comma-separated)
inline constexpr const char* SProfilePathAmbiguous = "\"%s\" names several profiles: %s; give the folder path";
// The connection manager's folder tree
inline constexpr const char* SConnMgrFilterHint = "Filter: name, host, user, folder, tag:WORD, folder:PATH";
inline constexpr const char* SConnMgrNewFolder = "New &Folder";
inline constexpr const char* SConnMgrBulkEdit = "&Bulk Edit...";
inline constexpr const char* SConnMgrUndo = "U&ndo Bulk Edit";
inline constexpr const char* SMiRenameFolder = "&Rename Folder...";
inline constexpr const char* SMiFolderProps = "Folder &Properties...";
inline constexpr const char* SMiMoveTo = "&Move to Folder...";
inline constexpr const char* SFolderNewCaption = "New Folder";
inline constexpr const char* SFolderRenameCaption = "Rename Folder";
inline constexpr const char* SFolderNamePrompt = "Folder name:";
inline constexpr const char* SFolderNewName = "New folder";
inline constexpr const char* SFolderErrName = "Please enter a folder name.";
// (%1: the folder's name; %2: the path of the folder above it)
inline constexpr const char* SFolderDelConfirm = "Delete folder \"%1\"? Its connections and folders move up to \"%2\".";
// (%1: the folder's name)
inline constexpr const char* SFolderDelConfirmTop =
    "Delete folder \"%1\"? Its connections and folders move up to the top level.";
// (%1: the folder's name)
inline constexpr const char* SFolderIntoItself = "The folder \"%1\" cannot move into itself or a folder below it.";
inline constexpr const char* SFolderTopLevel = "(top level)";
inline constexpr const char* SMoveToCaption = "Move to Folder";
inline constexpr const char* SMoveToPrompt = "Move to:";
inline constexpr const char* SConnMgrSelectSome = "Select connections or a folder first.";
// Connection dialog: the folder, the tags, and where an inherited value comes from (%1: the folder path)
inline constexpr const char* SConnDlgFolder = "Folder:";
inline constexpr const char* SConnDlgTags = "Tags:";
inline constexpr const char* SConnDlgTagsHint = "comma-separated, e.g. web, prod";
inline constexpr const char* SConnDlgFrom = "from %1";
// Folder properties
inline constexpr const char* SGroupDlgCaption = "Folder Properties";
inline constexpr const char* SGroupDlgHeader = "Defaults for the connections in this folder";
inline constexpr const char* SGroupDlgNotSet = "not set";
inline constexpr const char* SGroupErrPort = "The port must be empty or between 1 and 65535.";
// Bulk edit
inline constexpr const char* SBulkCaption = "Bulk Edit";
inline constexpr const char* SBulkKeep = "Keep";
inline constexpr const char* SBulkSet = "Set to";
inline constexpr const char* SBulkClear = "Clear (use the folder's)";
inline constexpr const char* SBulkMove = "Move to";
inline constexpr const char* SBulkAddTags = "Add tags:";
inline constexpr const char* SBulkRemoveTags = "Remove tags:";
// (%1: how many change; %2: how many are selected)
inline constexpr const char* SBulkPreview = "%1 of %2 selected connections change.";
inline constexpr const char* SBulkHostKeys = "Host keys are never changed here: each connection keeps its own.";
inline constexpr const char* SBulkNothing = "Nothing changes: the selected connections have these values already.";
inline constexpr const char* SBulkNoJumpHost = "The chosen jump host no longer exists.";
inline constexpr const char* SBulkNoFolder = "The chosen folder no longer exists.";

// ---- Jump hosts
// (%s: the profile, the chain that comes back to a profile it passed, "A -> B -> A")
inline constexpr const char* SJumpLoop = "The jump hosts of %s form a loop: %s";
// (%s: the profile whose jump host was deleted)
inline constexpr const char* SJumpHostMissing = "The jump host of %s no longer exists";
// (%s: the jump host's name; %s:%d: the address it was asked to reach; %s: why)
inline constexpr const char* SJumpCannotConnect = "Cannot connect via %s (%s:%d): %s";
// (%s: the jump host's name; %s: why, the session's text that says the login failed)
inline constexpr const char* SJumpAuthFailed = "Jump host %s: %s";
// (%s: the jump host's name; %s: why its connection ended)
inline constexpr const char* SJumpConnectionLost = "Connection lost via %s: %s";
inline constexpr const char* SSshTunnelFailed = "Cannot open a forwarded connection";
inline constexpr const char* SSshTunnelUnsupported = "The loaded libssh2 cannot forward connections";
// Many servers and orvanel-run ask nobody: a jump host's key must be trusted already (its name, the fingerprint).
inline constexpr const char* SJumpHostKeyNotTrusted =
    "The host key of jump host %s is not trusted (%s): connect to it once from the main window to trust it";
// orvanel-run --jump names no profile (the name given).
// Names the run in SJumpHostMissing when the jump host given for the whole run is gone.
inline constexpr const char* SFleetRunName = "this run";
inline constexpr const char* SJumpNoSuchProfile = "No connection profile is named \"%s\" (--jump)";
inline constexpr const char* SJumpTunnelEnded = "the jump host's connection ended";
// Output pane: the next hop is reached through the last one (user, host, port, the jump host's name).
inline constexpr const char* SOutConnectingVia = "# Connecting %s@%s:%d via %s ...";
// The same for a profile in a folder (%s: its path, then the jump host).
inline constexpr const char* SOutConnectingViaProfile = "# Connecting %s@%s:%d (%s) via %s ...";
// Output pane: a jump host logged in (its name) and one that did not (its name, why).
inline constexpr const char* SOutJumpReady = "# Logged in to jump host %s.";
inline constexpr const char* SOutJumpAuthFailed = "# Jump host %s: %s";
inline constexpr const char* SConnJumpHost = "Jump host:";
inline constexpr const char* SConnJumpNone = "(none)";
inline constexpr const char* SConnRunAsTyped = "Run commands exactly as &typed";
inline constexpr const char* SConnRunAsTypedTip =
    "For servers whose login shell is not a shell, or that force a command: Stop then cannot end a command on the "
    "server";

// ---- Run history
inline constexpr const char* SHistCannotOpen = "Cannot open the history file %s: %s";
inline constexpr const char* SHistCannotWrite = "Cannot write the history file %s: %s";
inline constexpr const char* SHistCannotRead = "Cannot read the history file %s: %s";
inline constexpr const char* SHistTooNew =
    "The history file %s was written by a newer version of Orvanel (schema %d); it is left as it is";
inline constexpr const char* SHistNoRun = "There is no run number %lld in the history";
// Output pane lines (%s: the cause)
inline constexpr const char* SOutHistorySkipped = "# History skipped: %s";
// After a run's output that was cut (%d: the cap in MB, %lld: the lines the command wrote in all)
inline constexpr const char* SHistOutputCut = "# Output cut at %d MB: the command wrote %lld lines in all";
// The History window
inline constexpr const char* SMiHistory = "&History...";
inline constexpr const char* SHistCaption = "Run History";
inline constexpr const char* SHistLblHost = "&Host:";
inline constexpr const char* SHistLblCommand = "&Command:";
inline constexpr const char* SHistLblText = "&Output has:";
inline constexpr const char* SHistTextHint = "words in the command or output";
inline constexpr const char* SHistChkFailed = "&Failed only";
inline constexpr const char* SHistColTime = "Time";
inline constexpr const char* SHistColHost = "Host";
inline constexpr const char* SHistColCommand = "Command";
inline constexpr const char* SHistColExit = "Exit";
inline constexpr const char* SHistColDuration = "Duration";
inline constexpr const char* SHistNoExitCell = "-";
inline constexpr const char* SHistDuration = "%.1f s";
inline constexpr const char* SHistBtnCompare = "Co&mpare";
inline constexpr const char* SHistBtnRunAgain = "&Run again";
inline constexpr const char* SHistBtnOpenFleet = "Open &table";
inline constexpr const char* SHistBtnClear = "C&lear history";
inline constexpr const char* SHistBtnClose = "Clos&e";
inline constexpr const char* SHistAskClear = "Delete every run kept in the history? This cannot be undone.";
inline constexpr const char* SHistEmpty = "No runs have been kept yet.";
inline constexpr const char* SHistCount = "%d runs";
inline constexpr const char* SHistCountLimited = "The newest %d runs: narrow the filter to see older ones";
inline constexpr const char* SHistCompareNeedsTwo = "Select two runs to compare.";
// (%lld: the older and the newer run's numbers)
inline constexpr const char* SHistCompareHeader = "# Run %lld (-) against run %lld (+)";
// Run again and Open Shell (%s: the profile as the run kept it, its user, host, then the port)
inline constexpr const char* SHistRunAgainGone =
    "The profile \"%s\" (%s@%s:%d) this run was on no longer exists, so it cannot be run there again.";
inline constexpr const char* SHistShellGone =
    "The profile \"%s\" (%s@%s:%d) this run was on no longer exists, so no shell is opened.";
inline constexpr const char* SHistRunAgainAllGone =
    "None of the profiles this run was on exists any more, so it cannot be run on them again.";
// (%s: the profiles that are gone, separated by commas)
inline constexpr const char* SHistRunAgainSomeGone =
    "These profiles of the run no longer exist: %s. Run it again on the others?";
// The main window's status line once Run again has chosen a run's profile (%s: the profile)
inline constexpr const char* SHistRunAgainOn = "Run again on %s: Run starts the command there";
// The settings dialog's history row
inline constexpr const char* SSettingsHistory = "Keep &history:";
inline constexpr const char* SSettingsHistoryDays = " days";
inline constexpr const char* SSettingsHistoryMB = " MB";
inline constexpr const char* SSettingsHistoryHint = "0 in either turns the run history off.";
// Failure texts kept for runs that ended without an exit code
inline constexpr const char* SHistStopped = "stopped";
// A stop that could not end the command on the server (a profile that runs commands as typed)
inline constexpr const char* SHistStoppedMayRun = "stopped; the command may still be running on the server";
inline constexpr const char* SHistOutFailed = "# Failed: %s";
inline constexpr const char* SRunShowFailed = "The run failed: %s";
inline constexpr const char* SHistNoExit = "no exit code";

// Opening a shell: an interactive OpenSSH session in the user's terminal (orvanel-run --ssh, Connection > Open Shell)
inline constexpr const char* SShellNoHost = "The profile \"%s\" has no host address";
inline constexpr const char* SShellOptions =
    "--ssh and --ssh-command take one profile name, then optionally -- and a command; with them only --trust-new "
    "and --no-history may be given";
inline constexpr const char* SShellNeedsCommand = "Give a command after --";
// (hop name, host, port, cause)
inline constexpr const char* SShellCannotCheck = "Cannot check the host key of %s (%s:%d): %s";
// (hop name, fingerprint)
inline constexpr const char* SShellKeyChanged =
    "%s: host key changed: the server now presents %s, which is not the key trusted for this profile; ssh was "
    "not started";
inline constexpr const char* SShellUnknownKey =
    "%s: unknown host key %s (run with --trust-new to trust it, or connect once from the window); ssh was not started";
inline constexpr const char* SShellNoKey = "%s: the server's host key cannot be read";
// (jump host name) a hop before the last must log in here to reach the next one's host key
inline constexpr const char* SShellHopSecret =
    "The jump host %s keeps no password or key passphrase: save it in its profile, so its next hop's host key can "
    "be checked";
inline constexpr const char* SShellTempDir = "Cannot make a private temporary folder in %s: %s";
inline constexpr const char* SShellCannotStart = "Cannot start %s: %s";
inline constexpr const char* SShellAskpass = "Cannot prepare the password channel for ssh: %s";
// The run history's command for a session: no typed text is ever kept.
inline constexpr const char* SShellHistoryCommand = "(shell)";
inline constexpr const char* SShellHistoryCommandWith = "(shell) %s";
// The main window
inline constexpr const char* SMiOpenShell = "Open &Shell";
inline constexpr const char* SShellNoProfileChosen = "Choose a connection profile first.";
// (the orvanel-run command)
inline constexpr const char* SShellNoTerminal =
    "No terminal program was found: set one in Tools > Settings (Terminal), or set $TERMINAL.\n\nCopy the command "
    "that opens the shell, to run it in a terminal of your own?\n\n%s";
inline constexpr const char* SShellCannotStartTerminal = "Cannot start the terminal (%s): %s";
inline constexpr const char* SShellCheckingKeys = "# Checking the host keys of %s for a shell ...";
inline constexpr const char* SShellOpened = "# Opened a shell to %s in %s";
inline constexpr const char* SShellAskTrust =
    "The host %s presents a key Orvanel does not trust yet:\n%s\n\nTrust it and open the shell?";
// The settings dialog's terminal row
inline constexpr const char* SSettingsTerminal = "&Terminal:";
inline constexpr const char* SSettingsTerminalHint =
    "For Open Shell: a command with {cmd} where the session goes (\"xterm -e {cmd}\"); empty: $TERMINAL, then the "
    "system's terminal.";
// (the setting) an unclosed quote in the terminal setting
inline constexpr const char* STerminalBadTemplate = "The terminal setting has an unclosed quote: %s";
