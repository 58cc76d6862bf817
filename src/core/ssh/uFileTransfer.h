// Sending a file to a server and fetching one back over a logged-in session: SFTP (SCP when the server has no
// SFTP subsystem), atomic on both sides; a sent file is verified by size and SHA-256, a fetched one by size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class TSSHSession;
struct _LIBSSH2_SFTP;

// libssh2 1.10 sends SFTP writes in packets of 30000 bytes and reads ahead up to four times the caller's buffer: a
// buffer of about 1 MiB in whole packets keeps the pipe full both ways.
inline constexpr size_t SftpPacketBytes = 30000;
inline constexpr size_t TransferBufferBytes = 35 * SftpPacketBytes;
// What a send keeps unacknowledged at most. More only waits in the server's buffers: OpenSSH's sshd, which copies
// what it holds for the SFTP server on every packet, slows down from the first one, and the more so the more servers
// share its processors.
inline constexpr size_t SendWindowBytes = 16 * SftpPacketBytes;
// A temporary file of ours in the target folder that has not changed for this long belongs to a transfer whose
// connection was lost: the next transfer to that folder removes it.
inline constexpr int32_t DefaultStaleTempAgeS = 120;
// How long one step may wait for the server before the connection counts as gone.
inline constexpr int32_t DefaultTransferStepTimeoutMs = 60000;
// After a stop the step in progress has this long to finish, and the temporary file this long to be removed;
// past it the connection is cut.
inline constexpr int32_t TransferStopGraceMs = 3000;
// The mode of a fetched file unless asked otherwise.
inline constexpr int32_t DefaultFetchMode = 0600;

// Why a transfer failed, so callers count and decide without reading the text.
enum TTransferFailure : int32_t
{
    tfNone = 0,
    tfLocal = 1,       // the local file cannot be read or written
    tfNoFolder = 2,    // the remote folder (put) or file (get) does not exist
    tfPermission = 3,  // the server refused access
    tfDiskFull = 4,    // the remote (put) or local (get) disk is full
    tfNotRegular = 5,  // the target or the source is a folder or a special file
    tfExists = 6,      // the local file exists and overwriting was not allowed
    tfMismatch = 7,    // the copy's size or SHA-256 differs from the original's
    tfConnection = 8,  // the connection was lost or the server stopped answering; the session is closed
    tfStopped = 9,     // a stop request ended it
    tfRemote = 10,     // any other refusal of the server
    tfUnsupported = 11 // no SFTP in the library, or neither SFTP nor SCP on the server
};

// How the copy was checked.
enum TTransferCheck : int32_t
{
    tcNone = 0,
    tcSha256 = 1,   // sha256sum on the server
    tcReadBack = 2, // the copy was read back and hashed here
    tcSize = 3,     // only its size was checked (a fetched file, or a server that cannot hash)
    tcSame = 4,     // skipped: the server's file had the same size and SHA-256 already
};

// The words of a check as the output pane and orvanel-run show them ("sha256 ok").
const char* TransferCheckText(TTransferCheck ACheck);

// Bytes done and the total, called from the transferring thread after each acknowledged block.
using TTransferProgress = std::function<void(uint64_t ADone, uint64_t ATotal)>;

struct TPutRequest
{
    std::string Local;
    // The full remote path of the file (relative paths start in the login's home folder, as do paths "~/...").
    std::string Remote;
    // The remote file's mode; -1: the local file's.
    int32_t Mode = -1;
    // A remote file of the same size and SHA-256 is left as it is and reported as tcSame.
    bool SkipSame = false;
};

struct TGetRequest
{
    std::string Remote;
    // The full local path of the file to write.
    std::string Local;
    int32_t Mode = DefaultFetchMode;
    bool Overwrite = false;
};

struct TTransferResult
{
    bool Ok = false;
    TTransferFailure Failure = tfNone;
    std::string Error;
    uint64_t Bytes = 0;
    // SHA-256 of the file, lower-case hex (empty when it was not read through).
    std::string Sha256;
    TTransferCheck Check = tcNone;
    // Sent or fetched with SCP because the server has no SFTP subsystem.
    bool ViaScp = false;
};

// One SFTP channel over a logged-in session, opened with the first transfer and kept for the next ones. Every call
// blocks and runs on the thread that makes the session's calls; a stop request on the session (RequestStop) ends
// the transfer in progress within TransferStopGraceMs, leaving the old file as it was and no temporary file behind.
class TFileTransfer
{
public:
    explicit TFileTransfer(TSSHSession& ASession);
    // Ends the SFTP channel (Close).
    ~TFileTransfer();
    TFileTransfer(const TFileTransfer&) = delete;
    TFileTransfer& operator=(const TFileTransfer&) = delete;

    // Sends AReq.Local under a temporary name into the target folder, sets its mode, flushes it to disk where the
    // server can, verifies it and renames it over the target (a symbolic link there is replaced, never followed).
    // Readers on the server see the old file or the new one, never a part. False with the cause in AResult.
    [[nodiscard]] bool Put(const TPutRequest& AReq, TTransferResult& AResult,
                           const TTransferProgress& AProgress = nullptr);
    // Fetches AReq.Remote (a regular file) into a temporary file beside AReq.Local, checks its size and renames it
    // to AReq.Local with AReq.Mode; an existing AReq.Local is replaced only with AReq.Overwrite. AResult.Sha256 is
    // the SHA-256 of what arrived. The server is not asked for its own: the connection's message authentication
    // covers the bytes, and hashing the whole file again on the server made a fetch a quarter slower than sftp's.
    [[nodiscard]] bool Get(const TGetRequest& AReq, TTransferResult& AResult,
                           const TTransferProgress& AProgress = nullptr);
    // Ends the SFTP channel; the session stays open. Call before the session is closed.
    void Close();

    // Tests shorten these.
    int32_t StaleTempAgeS = DefaultStaleTempAgeS;
    int32_t StepTimeoutMs = DefaultTransferStepTimeoutMs;
    size_t BufferBytes = TransferBufferBytes;

private:
    // The local half of a fetch.
    struct TLocalTemp;
    bool StartSftp(TTransferResult& AResult, const std::string& APath);
    bool PutSftp(const TPutRequest& AReq, int AFd, uint64_t ASize, int32_t AMode, TTransferResult& AResult,
                 const TTransferProgress& AProgress);
    bool GetSftp(const TGetRequest& AReq, TTransferResult& AResult, const TTransferProgress& AProgress);
    bool PutScp(const TPutRequest& AReq, int AFd, uint64_t ASize, int32_t AMode, TTransferResult& AResult,
                const TTransferProgress& AProgress);
    bool GetScp(const TGetRequest& AReq, TTransferResult& AResult, const TTransferProgress& AProgress);
    // Calls AStep (a libssh2 call in non-blocking mode) until it no longer asks to be called again, waiting for
    // the socket in between; see the source for the values it returns besides libssh2's.
    // AKeepAlive: the server may rightly stay silent for long (it is hashing a large file), so keepalives ask it
    // whether it is still there.
    template <class TFn> long Drive(TFn AStep, bool AAbandonOnStop, bool AKeepAlive = false);
    bool StopSeen();
    // The server's SHA-256 of APath ("" when it has no tool for it or the command failed).
    std::string RemoteSha256(const std::string& APath);
    // RemoteSha256 in two halves: the server hashes APath while the steps between the halves go on. Finish gives ""
    // as RemoteSha256 does.
    void StartRemoteSha256(const std::string& APath);
    std::string FinishRemoteSha256();
    // Runs ACommand exactly as given on a channel of its own (standard error merged with AWithErrors, else left
    // out; standard input ended at once unless AKeepInput); Tell sends it AText (and with AEnd the end of its
    // input), false when it cannot; Finish waits for its end and gives its exit status (-1 when it did not end)
    // and output, giving up at a stop unless told to see it through; Drop abandons it. One at a time.
    void StartRemoteCommand(const std::string& ACommand, bool AWithErrors, bool AKeepInput = false);
    bool TellRemoteCommand(const std::string& AText, bool AEnd);
    int32_t FinishRemoteCommand(std::string& AOutput, bool AAbandonOnStop = true);
    void DropRemoteCommand();
    // Sends a keepalive unless a packet is half written (libssh2 cannot queue one behind it).
    void SendKeepalive();
    // Renames ATemp over ATarget on the server, atomically where the server lets us. ATargetExists: ATarget was
    // there before the transfer.
    bool PlaceRemote(const std::string& ATemp, const std::string& ATarget, bool ATargetExists, std::string& AError);
    // Removes the temporary files in ADir older than StaleTempAgeS, AOwnName (ours, open now) aside.
    void RemoveStaleTemps(const std::string& ADir, const std::string& AOwnName);
    bool RemoteUnlink(const std::string& APath);
    // Fills AResult from a failed libssh2 call (ARc) of AWhat on APath; closes the session on a lost connection.
    bool FailStep(long ARc, const char* AWhat, const std::string& APath, TTransferResult& AResult);
    // The connection went after the server was asked to put the copy at ATarget: says that it may have.
    bool FailPlacing(const std::string& ATarget, TTransferResult& AResult);
    bool Lost(long ARc) const;
    // The connection is gone: frees libssh2's SFTP state and closes the session.
    void DropLostSftp();
    void SetBlocking(bool AOn);
    unsigned long SftpStatus() const;

    TSSHSession& FSession;
    _LIBSSH2_SFTP* FSftp = nullptr;
    // The remote file open now, if any.
    struct _LIBSSH2_SFTP_HANDLE* FHandle = nullptr;
    // The channel of a command of ours while it runs on the server, and its output so far.
    struct _LIBSSH2_CHANNEL* FCommand = nullptr;
    std::string FCommandOutput;
    // The libssh2 session FSftp belongs to: a session closed and opened again has none.
    void* FSftpOwner = nullptr;
    // The server refused the SFTP subsystem: transfers go through SCP.
    bool FNoSftp = false;
    bool FStopped = false;
    int64_t FGraceEnd = 0;
};

// A byte count as people read it: "812 B", "12.4 KB", "3.1 MB", "1.2 GB".
std::string ByteSizeText(uint64_t ABytes);
// The line one file gives: "Sent app.conf -> /etc/app/app.conf, 12.4 KB, sha256 ok", or a failure with its cause;
// with ADigest the SHA-256 follows in parentheses.
std::string TransferLine(bool APut, const std::string& ALocal, const std::string& ARemote,
                         const TTransferResult& AResult, bool ADigest);
// The progress of a transfer as the window shows it: "12.4 MB of 256.0 MB, 85.3 MB/s, 3 s left".
std::string TransferProgressText(uint64_t ADone, uint64_t ATotal, int64_t AElapsedMs);

// The parts of a remote path: the folder ("." for a bare name) and the file name.
std::string RemoteDirName(const std::string& APath);
std::string RemoteBaseName(const std::string& APath);
// True when AName is a temporary file name this program gives a file while sending it.
bool IsTransferTempName(const std::string& AName);
