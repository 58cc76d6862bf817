#include "core/ssh/uFileTransfer.h"

#include "core/base/uClock.h"
#include "core/base/uFileUtil.h"
#include "core/base/uScopeGuard.h"
#include "core/base/uShellWord.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/crypto/uSha256Stream.h"
#include "core/crypto/uTrailingHash.h"
#include "core/net/uLibSSH2.h"
#include "core/ssh/uSSHSession.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const TLibSSH2Api& Api()
{
    return LibSSH2().Api();
}

// Drive's results besides libssh2's own: a stop request ended the wait, or the server said nothing for too long.
constexpr long RcStopped = -200000;
constexpr long RcSilent = -200001;

constexpr const char* TempMark = ".orvanel-";
constexpr const char* TempTail = ".tmp";
constexpr size_t TempHexDigits = 8;
// A long name is cut in the temporary name, so that name stays within the 255 bytes file systems allow.
constexpr size_t TempNameKeep = 100;

std::string RandomHex()
{
    std::random_device device;
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(device()));
    return text;
}

std::string TempNameFor(const std::string& AName, const char* ATail = TempTail)
{
    return "." + AName.substr(0, TempNameKeep) + TempMark + RandomHex() + ATail;
}

std::string JoinRemote(const std::string& ADir, const std::string& AName)
{
    if (ADir == ".")
        return AName;
    return ADir.back() == '/' ? ADir + AName : ADir + "/" + AName;
}

// sftp-server starts relative paths in the login's home folder, where "~/" would lead too.
std::string NormalRemote(const std::string& APath)
{
    if (APath.rfind("~/", 0) == 0)
        return APath.substr(2);
    return APath;
}

const char* SftpStatusText(unsigned long ACode)
{
    switch (ACode) {
    case LIBSSH2_FX_EOF:
        return SSftpEof;
    case LIBSSH2_FX_NO_SUCH_FILE:
    case LIBSSH2_FX_NO_SUCH_PATH:
        return SSftpNoSuchFile;
    case LIBSSH2_FX_PERMISSION_DENIED:
    case LIBSSH2_FX_WRITE_PROTECT:
        return SSftpPermission;
    case LIBSSH2_FX_FAILURE:
        return SSftpFailure;
    case LIBSSH2_FX_BAD_MESSAGE:
        return SSftpBadMessage;
    case LIBSSH2_FX_OP_UNSUPPORTED:
        return SSftpUnsupported;
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
        return SSftpNoSpace;
    case LIBSSH2_FX_QUOTA_EXCEEDED:
        return SSftpQuota;
    case LIBSSH2_FX_FILE_ALREADY_EXISTS:
        return SSftpExists;
    case LIBSSH2_FX_DIR_NOT_EMPTY:
        return SSftpNotEmpty;
    case LIBSSH2_FX_NOT_A_DIRECTORY:
        return SSftpNotFolder;
    default:
        return nullptr;
    }
}

bool Fail(TTransferResult& AResult, TTransferFailure AFailure, const std::string& AText)
{
    AResult.Ok = false;
    AResult.Failure = AFailure;
    AResult.Error = AText;
    return false;
}

bool IsHexDigest(const std::string& AText)
{
    return AText.size() == 64 && AText.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The server's command for the SHA-256 of APath. OpenSSL's hashing uses the processor's SHA instructions and is several
// times faster than coreutils' sha256sum, which is the fallback. The file comes on standard input, so no name can be
// taken for an option and both print the digest first.
std::string RemoteSha256Command(const std::string& APath)
{
    return "openssl dgst -sha256 -r < " + ShellWord(APath) + " || sha256sum < " + ShellWord(APath);
}

// Calls AOnLine with each line of AOutput, without its line feed.
template <class TFn> void ForEachLine(const std::string& AOutput, TFn AOnLine)
{
    size_t at = 0;
    while (at < AOutput.size()) {
        size_t end = AOutput.find('\n', at);
        if (end == std::string::npos)
            end = AOutput.size();
        AOnLine(AOutput.substr(at, end - at));
        at = end + 1;
    }
}

// The digest a line starts with after APrefix, followed by a space or nothing ("" when it has none).
std::string DigestAfter(const std::string& ALine, const std::string& APrefix)
{
    if (ALine.compare(0, APrefix.size(), APrefix) != 0)
        return {};
    const std::string rest = ALine.substr(APrefix.size());
    return IsHexDigest(rest.substr(0, 64)) && (rest.size() == 64 || rest[64] == ' ') ? rest.substr(0, 64)
                                                                                     : std::string();
}

// The digest in the output of RemoteSha256Command: the last line that starts with one ("" when none does).
std::string DigestInOutput(const std::string& AOutput)
{
    std::string digest;
    ForEachLine(AOutput, [&](const std::string& ALine) {
        if (std::string found = DigestAfter(ALine, ""); !found.empty())
            digest = found;
    });
    return digest;
}

// The command that finishes a send on the server: started before the file goes out, so neither its channel nor its
// shell is waited for afterwards. A first line tells it the temporary file is complete, and it hashes it; a second,
// sent once the file's mode is set and it is flushed, carries the local digest: when the two agree it renames the
// file over the target with the server's own rename(2) and says "placed". Its own lines start with a word the client
// never sends, so a server that runs something else in its place (one that echoes its input, say) is never taken
// for one that hashed or renamed anything.
std::string FinisherCommand(const std::string& ATemp, const std::string& ATarget)
{
    return "exec /bin/sh -c 'read x || exit 1; "
           "h=$(openssl dgst -sha256 -r < \"$1\" 2>/dev/null || sha256sum < \"$1\" 2>/dev/null); "
           "echo \"sum $h\"; read want || exit 1; h=${h%% *}; "
           "[ -n \"$h\" ] && [ \"$h\" = \"$want\" ] || exit 1; "
           "mv -fT -- \"$1\" \"$2\" && echo placed' orvanel-finish " +
           ShellWord(ATemp) + " " + ShellWord(ATarget);
}

// What the finisher said: the server's digest ("" when it had no tool for it) and whether it placed the file.
struct TFinisherReport
{
    std::string Digest;
    bool Placed = false;
};

TFinisherReport ReadFinisherOutput(const std::string& AOutput)
{
    TFinisherReport report;
    ForEachLine(AOutput, [&](const std::string& ALine) {
        if (std::string found = DigestAfter(ALine, "sum "); !found.empty())
            report.Digest = found;
        else if (ALine == "placed")
            report.Placed = true;
    });
    return report;
}

// Writes all of ALen bytes to AFd; false with errno set when it cannot.
bool WriteAll(int AFd, const char* AData, size_t ALen)
{
    while (ALen > 0) {
        ssize_t n = ::write(AFd, AData, ALen);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        AData += n;
        ALen -= static_cast<size_t>(n);
    }
    return true;
}

// Renames ATemp to ATarget without replacing a file that appeared there meanwhile.
int RenameNoReplace(const std::string& ATemp, const std::string& ATarget)
{
#ifdef SYS_renameat2
    constexpr unsigned NoReplace = 1; // RENAME_NOREPLACE
    if (::syscall(SYS_renameat2, AT_FDCWD, ATemp.c_str(), AT_FDCWD, ATarget.c_str(), NoReplace) == 0)
        return 0;
    if (errno != ENOSYS && errno != EINVAL)
        return -1;
#endif
    // A file system without it: a hard link fails on an existing name as well.
    if (::link(ATemp.c_str(), ATarget.c_str()) != 0)
        return -1;
    ::unlink(ATemp.c_str());
    return 0;
}

std::string LocalDirName(const std::string& APath)
{
    const size_t slash = APath.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : APath.substr(0, slash);
}

} // namespace

const char* TransferCheckText(TTransferCheck ACheck)
{
    switch (ACheck) {
    case tcSha256:
        return SXferCheckSha256;
    case tcReadBack:
        return SXferCheckReadBack;
    case tcSize:
        return SXferCheckSize;
    case tcSame:
        return SXferCheckSame;
    case tcNone:
        break;
    }
    return "";
}

std::string ByteSizeText(uint64_t ABytes)
{
    if (ABytes < 1000)
        return StrFormat(SXferSizeBytes, static_cast<unsigned>(ABytes));
    const double kb = static_cast<double>(ABytes) / 1024.0;
    if (kb < 1000)
        return StrFormat(SXferSizeKB, kb);
    if (kb / 1024.0 < 1000)
        return StrFormat(SXferSizeMB, kb / 1024.0);
    return StrFormat(SXferSizeGB, kb / 1024.0 / 1024.0);
}

std::string TransferLine(bool APut, const std::string& ALocal, const std::string& ARemote,
                         const TTransferResult& AResult, bool ADigest)
{
    const std::string& from = APut ? ALocal : ARemote;
    const std::string& to = APut ? ARemote : ALocal;
    const std::string name = from.substr(from.find_last_of('/') + 1);
    const std::string size = ByteSizeText(AResult.Bytes);
    std::string line;
    if (AResult.Ok && AResult.Check == tcSame)
        line = StrFormat(SXferLineSame, name.c_str(), to.c_str(), size.c_str());
    else if (AResult.Ok && AResult.Check == tcNone && !APut)
        line = StrFormat(SXferLineFetchedUnchecked, name.c_str(), to.c_str(), size.c_str());
    else if (AResult.Ok)
        line = StrFormat(APut ? SXferLineSent : SXferLineFetched, name.c_str(), to.c_str(), size.c_str(),
                         TransferCheckText(AResult.Check));
    else if (AResult.Failure == tfStopped)
        return StrFormat(APut ? SXferLineSendStopped : SXferLineFetchStopped, name.c_str(), to.c_str());
    else
        return StrFormat(APut ? SXferLineSendFailed : SXferLineFetchFailed, name.c_str(), to.c_str(),
                         AResult.Error.c_str());
    if (ADigest && !AResult.Sha256.empty())
        line += StrFormat(SXferLineDigest, AResult.Sha256.c_str());
    return line;
}

std::string TransferProgressText(uint64_t ADone, uint64_t ATotal, int64_t AElapsedMs)
{
    const double seconds = static_cast<double>(std::max<int64_t>(AElapsedMs, 1)) / 1000.0;
    const double rate = static_cast<double>(ADone) / seconds;
    std::string text = StrFormat(SXferProgress, ByteSizeText(ADone).c_str(), ByteSizeText(ATotal).c_str(),
                                 ByteSizeText(static_cast<uint64_t>(rate)).c_str());
    // A rate measured over less than a second says little about the time left.
    if (AElapsedMs >= 1000 && rate > 0 && ATotal > ADone)
        text += StrFormat(SXferProgressLeft, static_cast<long long>((ATotal - ADone) / rate + 0.5));
    return text;
}

std::string RemoteDirName(const std::string& APath)
{
    const size_t slash = APath.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : APath.substr(0, slash);
}

std::string RemoteBaseName(const std::string& APath)
{
    const size_t slash = APath.find_last_of('/');
    return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

bool IsTransferTempName(const std::string& AName)
{
    const size_t mark = std::strlen(TempMark), tail = std::strlen(TempTail);
    if (AName.size() < 1 + mark + TempHexDigits + tail || AName[0] != '.')
        return false;
    if (AName.compare(AName.size() - tail, tail, TempTail) != 0)
        return false;
    const size_t hexAt = AName.size() - tail - TempHexDigits;
    if (AName.compare(hexAt - mark, mark, TempMark) != 0)
        return false;
    return AName.substr(hexAt, TempHexDigits).find_first_not_of("0123456789abcdef") == std::string::npos;
}

TFileTransfer::TFileTransfer(TSSHSession& ASession) : FSession(ASession) {}

TFileTransfer::~TFileTransfer()
{
    Close();
}

void TFileTransfer::SetBlocking(bool AOn)
{
    if (FSession.RawSession())
        Api().libssh2_session_set_blocking(FSession.RawSession(), AOn ? 1 : 0);
}

unsigned long TFileTransfer::SftpStatus() const
{
    return FSftp ? Api().libssh2_sftp_last_error(FSftp) : 0;
}

bool TFileTransfer::StopSeen()
{
    if (!FStopped && FSession.StopRequested()) {
        FStopped = true;
        FGraceEnd = MonotonicMs() + TransferStopGraceMs;
    }
    return FStopped;
}

template <class TFn> long TFileTransfer::Drive(TFn AStep, bool AAbandonOnStop, bool AKeepAlive)
{
    const auto& api = Api();
    LIBSSH2_SESSION* session = FSession.RawSession();
    int64_t deadline = MonotonicMs() + StepTimeoutMs;
    // Several keepalives go unanswered before the silence counts.
    const int64_t keepaliveMs = std::max<int64_t>(StepTimeoutMs / 4, 1);
    for (;;) {
        if (StopSeen() && AAbandonOnStop)
            return RcStopped;
        if (!FSession.RawSession())
            return LIBSSH2_ERROR_SOCKET_DISCONNECT;
        const long rc = AStep();
        if (rc != LIBSSH2_ERROR_EAGAIN)
            return rc;
        const int64_t now = MonotonicMs();
        const int64_t end = FStopped ? std::min(deadline, FGraceEnd) : deadline;
        if (now >= end)
            return RcSilent;
        short events = POLLIN;
        int64_t wait = end - now;
        if (api.libssh2_session_block_directions) {
            const int directions = api.libssh2_session_block_directions(session);
            events = static_cast<short>(((directions & LIBSSH2_SESSION_BLOCK_INBOUND) ? POLLIN : 0) |
                                        ((directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) ? POLLOUT : 0));
            if (events == 0) {
                events = POLLIN;
                wait = std::min<int64_t>(wait, 10);
            }
        } else
            wait = std::min<int64_t>(wait, 50);
        if (AKeepAlive)
            wait = std::min(wait, keepaliveMs);
        // Once stopped the stop descriptor stays readable, so it is no longer watched.
        pollfd fds[2] = {{FSession.RawSocket(), events, 0}, {FSession.StopFd(), POLLIN, 0}};
        const nfds_t count = !FStopped && FSession.StopFd() >= 0 ? 2 : 1;
        const int ready = ::poll(fds, count, static_cast<int>(std::min<int64_t>(wait, 1 << 30)));
        if (ready > 0 && fds[0].revents != 0)
            deadline = MonotonicMs() + StepTimeoutMs; // the server is there: silence counts from now
        else if (ready == 0 && AKeepAlive)
            SendKeepalive(); // its answer is the sign of life the deadline waits for
    }
}

void TFileTransfer::SendKeepalive()
{
    const auto& api = Api();
    LIBSSH2_SESSION* session = FSession.RawSession();
    if (!session || !api.libssh2_keepalive_config || !api.libssh2_keepalive_send ||
        !api.libssh2_session_block_directions ||
        (api.libssh2_session_block_directions(session) & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0)
        return;
    // With a reply wanted, so the server answers; libssh2 holds back one sent within a second of the last.
    api.libssh2_keepalive_config(session, 1, 1);
    int secondsToNext = 0;
    api.libssh2_keepalive_send(session, &secondsToNext);
}

bool TFileTransfer::Lost(long ARc) const
{
    return ARc == RcSilent || ARc == LIBSSH2_ERROR_SOCKET_SEND || ARc == LIBSSH2_ERROR_SOCKET_DISCONNECT ||
           ARc == LIBSSH2_ERROR_SOCKET_RECV || ARc == LIBSSH2_ERROR_SOCKET_TIMEOUT || ARc == LIBSSH2_ERROR_TIMEOUT ||
           ARc == LIBSSH2_ERROR_PROTO || ARc == LIBSSH2_ERROR_BAD_SOCKET || ARc == LIBSSH2_ERROR_SOCKET_NONE ||
           ARc == LIBSSH2_ERROR_CHANNEL_CLOSED || ARc == LIBSSH2_ERROR_CHANNEL_EOF_SENT;
}

bool TFileTransfer::FailStep(long ARc, const char* AWhat, const std::string& APath, TTransferResult& AResult)
{
    if (ARc == RcStopped)
        return Fail(AResult, tfStopped, "");
    if (Lost(ARc) || !FSession.RawSession()) {
        DropLostSftp();
        if (FStopped)
            return Fail(AResult, tfStopped, "");
        if (ARc == RcSilent)
            return Fail(AResult, tfConnection, StrFormat(SXferServerSilent, StepTimeoutMs / 1000.0, APath.c_str()));
        return Fail(AResult, tfConnection, StrFormat(SXferConnectionLost, APath.c_str()));
    }
    if (ARc != LIBSSH2_ERROR_SFTP_PROTOCOL)
        return Fail(AResult, tfRemote, StrFormat(SXferRemoteFailed, AWhat, APath.c_str(), SSH2ErrorText(ARc).c_str()));
    const unsigned long status = SftpStatus();
    switch (status) {
    case LIBSSH2_FX_PERMISSION_DENIED:
    case LIBSSH2_FX_WRITE_PROTECT:
        return Fail(AResult, tfPermission, StrFormat(SXferPermission, APath.c_str()));
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
    case LIBSSH2_FX_QUOTA_EXCEEDED:
        return Fail(AResult, tfDiskFull, StrFormat(SXferRemoteDiskFull, APath.c_str()));
    default:
        break;
    }
    const char* text = SftpStatusText(status);
    const std::string reason = text ? std::string(text) : StrFormat(SSftpOther, status);
    return Fail(AResult, tfRemote, StrFormat(SXferRemoteFailed, AWhat, APath.c_str(), reason.c_str()));
}

bool TFileTransfer::FailPlacing(const std::string& ATarget, TTransferResult& AResult)
{
    DropLostSftp();
    return Fail(AResult, tfConnection, StrFormat(SXferLostWhilePlacing, ATarget.c_str()));
}

void TFileTransfer::DropLostSftp()
{
    const auto& api = Api();
    // Over a socket shut down every libssh2 call fails at once, and these still free what they hold.
    if (FSftp && FSession.RawSession() == FSftpOwner && FSession.RawSession()) {
        FSession.Interrupt();
        SetBlocking(true);
        if (FHandle)
            api.libssh2_sftp_close_handle(FHandle);
        api.libssh2_sftp_shutdown(FSftp);
    }
    FHandle = nullptr;
    // The session's end frees its channels.
    FCommand = nullptr;
    FSftp = nullptr;
    FSftpOwner = nullptr;
    FSession.CutOff();
}

void TFileTransfer::Close()
{
    if (!FSftp)
        return;
    LIBSSH2_SFTP* sftp = FSftp;
    FSftp = nullptr;
    // A session closed meanwhile freed the channel underneath.
    if (FSession.RawSession() != FSftpOwner || !FSession.RawSession())
        return;
    FSftpOwner = nullptr;
    SetBlocking(false);
    const long rc = Drive([&]() -> long { return Api().libssh2_sftp_shutdown(sftp); }, false);
    SetBlocking(true);
    if (rc != 0 && Lost(rc))
        FSession.CutOff();
}

bool TFileTransfer::StartSftp(TTransferResult& AResult, const std::string& APath)
{
    const auto& api = Api();
    LIBSSH2_SESSION* session = FSession.RawSession();
    if (!session || !FSession.Authenticated())
        return Fail(AResult, tfConnection, SSshNotAuthenticated);
    if (FSftp && FSftpOwner == session)
        return true;
    FSftp = nullptr;
    if (FNoSftp && FSftpOwner == session)
        return true;
    FNoSftp = false;
    if (!api.libssh2_sftp_init || !api.libssh2_sftp_open_ex || !api.libssh2_sftp_write || !api.libssh2_sftp_read)
        return Fail(AResult, tfUnsupported, SXferNoSftpLib);
    LIBSSH2_SFTP* sftp = nullptr;
    const long rc = Drive(
        [&]() -> long {
            sftp = api.libssh2_sftp_init(session);
            return sftp ? 0 : api.libssh2_session_last_errno(session);
        },
        true);
    if (sftp) {
        FSftp = sftp;
        FSftpOwner = session;
        return true;
    }
    // sshd refuses the subsystem request of a server without "Subsystem sftp": plain files still go by SCP.
    if (rc == LIBSSH2_ERROR_CHANNEL_FAILURE) {
        if (!api.libssh2_scp_send64 || !api.libssh2_scp_recv2 || !api.libssh2_channel_write_ex)
            return Fail(AResult, tfUnsupported, StrFormat(SXferSftpStartFailed, SSH2ErrorText(rc).c_str()));
        FNoSftp = true;
        FSftpOwner = session;
        return true;
    }
    if (rc == RcStopped || Lost(rc))
        return FailStep(rc, SXferStepOpen, APath, AResult);
    return Fail(AResult, tfRemote, StrFormat(SXferSftpStartFailed, SSH2ErrorText(rc).c_str()));
}

std::string TFileTransfer::RemoteSha256(const std::string& APath)
{
    StartRemoteSha256(APath);
    return FinishRemoteSha256();
}

void TFileTransfer::StartRemoteSha256(const std::string& APath)
{
    // A shell that does not know openssl says so on standard error, which is not wanted with the digest.
    StartRemoteCommand(RemoteSha256Command(APath), false);
}

std::string TFileTransfer::FinishRemoteSha256()
{
    std::string output;
    return FinishRemoteCommand(output) == 0 ? DigestInOutput(output) : std::string();
}

void TFileTransfer::StartRemoteCommand(const std::string& ACommand, bool AWithErrors, bool AKeepInput)
{
    const auto& api = Api();
    LIBSSH2_SESSION* session = FSession.RawSession();
    DropRemoteCommand();
    FCommandOutput.clear();
    if (!session)
        return;
    LIBSSH2_CHANNEL* channel = nullptr;
    long rc = Drive(
        [&]() -> long {
            channel = api.libssh2_channel_open_ex(session, "session", 7, LIBSSH2_CHANNEL_WINDOW_DEFAULT,
                                                  LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0);
            return channel ? 0 : api.libssh2_session_last_errno(session);
        },
        false);
    if (!channel) {
        if (Lost(rc))
            DropLostSftp();
        return;
    }
    FCommand = channel;
    api.libssh2_channel_handle_extended_data2(channel, AWithErrors ? LIBSSH2_CHANNEL_EXTENDED_DATA_MERGE
                                                                   : LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
    rc = Drive(
        [&]() -> long {
            return api.libssh2_channel_process_startup(channel, "exec", 4, ACommand.data(),
                                                       static_cast<unsigned>(ACommand.size()));
        },
        false);
    // Its standard input ends at once, so a program the server runs in its place does not wait on it.
    if (rc == 0 && !AKeepInput)
        rc = Drive([&]() -> long { return api.libssh2_channel_send_eof(channel); }, false);
    if (rc != 0) {
        if (Lost(rc))
            DropLostSftp();
        DropRemoteCommand();
    }
}

bool TFileTransfer::TellRemoteCommand(const std::string& AText, bool AEnd)
{
    const auto& api = Api();
    LIBSSH2_CHANNEL* channel = FCommand;
    if (!channel)
        return false;
    long rc = 0;
    for (size_t sent = 0; rc == 0 && sent < AText.size();) {
        rc = Drive(
            [&]() -> long {
                return api.libssh2_channel_write_ex(channel, 0, AText.data() + sent, AText.size() - sent);
            },
            false);
        if (rc > 0) {
            sent += static_cast<size_t>(rc);
            rc = 0;
        }
    }
    if (rc == 0 && AEnd)
        rc = Drive([&]() -> long { return api.libssh2_channel_send_eof(channel); }, false);
    if (rc != 0) {
        if (Lost(rc))
            DropLostSftp();
        DropRemoteCommand();
        return false;
    }
    return true;
}

int32_t TFileTransfer::FinishRemoteCommand(std::string& AOutput, bool AAbandonOnStop)
{
    const auto& api = Api();
    LIBSSH2_CHANNEL* channel = FCommand;
    AOutput.clear();
    if (!channel)
        return -1;
    char block[512];
    long rc;
    for (;;) {
        rc = Drive([&]() -> long { return api.libssh2_channel_read_ex(channel, 0, block, sizeof block); },
                   AAbandonOnStop, true);
        // The channel's end without an end of its output: whatever it said is all there is.
        if (rc == LIBSSH2_ERROR_CHANNEL_CLOSED)
            rc = 0;
        if (rc <= 0)
            break;
        // A few lines are wanted: a server that says more is not listened to for ever.
        if (FCommandOutput.size() < sizeof block * 8)
            FCommandOutput.append(block, static_cast<size_t>(rc));
    }
    // The exit status comes before the channel's end.
    if (rc == 0)
        rc = Drive([&]() -> long { return api.libssh2_channel_wait_closed(channel); }, AAbandonOnStop, true);
    const int32_t status = rc == 0 ? api.libssh2_channel_get_exit_status(channel) : -1;
    if (Lost(rc)) {
        DropLostSftp();
        return -1;
    }
    DropRemoteCommand();
    AOutput = FCommandOutput;
    return status;
}

void TFileTransfer::DropRemoteCommand()
{
    LIBSSH2_CHANNEL* channel = std::exchange(FCommand, nullptr);
    if (!channel || !FSession.RawSession())
        return;
    const long rc = Drive([&]() -> long { return Api().libssh2_channel_free(channel); }, false);
    // A channel libssh2 could not let go of leaves the session in the middle of a packet.
    if (rc != 0)
        DropLostSftp();
}

bool TFileTransfer::RemoteUnlink(const std::string& APath)
{
    if (!FSftp)
        return false;
    const long rc = Drive(
        [&]() -> long {
            return Api().libssh2_sftp_unlink_ex(FSftp, APath.data(), static_cast<unsigned>(APath.size()));
        },
        false);
    if (rc != 0 && Lost(rc))
        DropLostSftp();
    return rc == 0;
}

void TFileTransfer::RemoveStaleTemps(const std::string& ADir, const std::string& AOwnName)
{
    const auto& api = Api();
    if (!api.libssh2_sftp_readdir_ex)
        return;
    LIBSSH2_SESSION* session = FSession.RawSession();
    LIBSSH2_SFTP_HANDLE* dir = nullptr;
    Drive(
        [&]() -> long {
            dir = api.libssh2_sftp_open_ex(FSftp, ADir.data(), static_cast<unsigned>(ADir.size()), 0, 0,
                                           LIBSSH2_SFTP_OPENDIR);
            return dir ? 0 : api.libssh2_session_last_errno(session);
        },
        false);
    if (!dir)
        return;
    // Ages count by the server's clock, which our own temporary file, just made, shows in the same listing.
    std::vector<std::pair<std::string, uint64_t>> temps;
    uint64_t serverNow = 0;
    char name[512];
    for (;;) {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        const long n = Drive(
            [&]() -> long { return api.libssh2_sftp_readdir_ex(dir, name, sizeof name, nullptr, 0, &attrs); }, false);
        if (n <= 0)
            break;
        const std::string entry(name, static_cast<size_t>(n));
        if (!(attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) || !IsTransferTempName(entry))
            continue;
        if (entry == AOwnName)
            serverNow = attrs.mtime;
        else if (!(attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) || LIBSSH2_SFTP_S_ISREG(attrs.permissions))
            temps.emplace_back(entry, attrs.mtime);
    }
    Drive([&]() -> long { return api.libssh2_sftp_close_handle(dir); }, false);
    if (serverNow == 0)
        return;
    for (const auto& [entry, mtime] : temps)
        if (mtime + static_cast<uint64_t>(StaleTempAgeS) <= serverNow && !RemoteUnlink(JoinRemote(ADir, entry)) &&
            !FSftp)
            return;
}

bool TFileTransfer::PlaceRemote(const std::string& ATemp, const std::string& ATarget, bool ATargetExists,
                                std::string& AError)
{
    const auto& api = Api();
    auto rename = [&](const std::string& AFrom, const std::string& ATo) {
        return Drive(
            [&]() -> long {
                return api.libssh2_sftp_rename_ex(FSftp, AFrom.data(), static_cast<unsigned>(AFrom.size()), ATo.data(),
                                                  static_cast<unsigned>(ATo.size()), 0);
            },
            false);
    };
    auto status = [&](long ARc) {
        if (ARc == LIBSSH2_ERROR_SFTP_PROTOCOL) {
            const char* text = SftpStatusText(SftpStatus());
            return std::string(text ? text : SSftpFailure);
        }
        return SSH2ErrorText(ARc);
    };
    // SFTP's own rename never replaces a file: for a target that did not exist it is the one step needed (one that
    // appeared meanwhile makes it fail, and the steps below replace it).
    if (!ATargetExists && rename(ATemp, ATarget) == 0)
        return true;
    if (!FSftp) {
        AError = SSH2ErrorText(LIBSSH2_ERROR_SOCKET_DISCONNECT);
        return false;
    }
    // posix-rename@openssh.com replaces the target in one step (libssh2 1.11.1 and newer can ask for it).
    if (api.libssh2_sftp_posix_rename_ex) {
        const long rc = Drive(
            [&]() -> long {
                return api.libssh2_sftp_posix_rename_ex(FSftp, ATemp.data(), ATemp.size(), ATarget.data(),
                                                        ATarget.size());
            },
            false);
        if (rc == 0)
            return true;
        if (Lost(rc) || rc != LIBSSH2_ERROR_SFTP_PROTOCOL || SftpStatus() != LIBSSH2_FX_OP_UNSUPPORTED) {
            AError = status(rc);
            return false;
        }
    }
    // The server's own rename(2), which is as atomic, where it lets us run a command. -T: a target that is a link
    // to a folder is replaced, not entered.
    // Only its word counts: a server that runs something else in its place may well end with a status of 0.
    std::string said;
    StartRemoteCommand("mv -fT -- " + ShellWord(ATemp) + " " + ShellWord(ATarget) + " && echo placed", true);
    if (FinishRemoteCommand(said) == 0 && ReadFinisherOutput(said).Placed)
        return true;
    if (!FSession.RawSession() || StopSeen()) {
        AError = SSH2ErrorText(LIBSSH2_ERROR_SOCKET_DISCONNECT);
        return false;
    }
    // SFTP alone cannot replace a file on OpenSSH's server: the old one steps aside under a temporary name, the
    // new one takes its place, and only then is the old one removed (or put back when the new one cannot go).
    long rc = rename(ATemp, ATarget);
    if (rc == 0)
        return true;
    if (Lost(rc)) {
        AError = status(rc);
        return false;
    }
    const std::string aside = JoinRemote(RemoteDirName(ATarget), TempNameFor(RemoteBaseName(ATarget), ".old"));
    rc = rename(ATarget, aside);
    if (rc != 0) {
        AError = status(rc);
        return false;
    }
    rc = rename(ATemp, ATarget);
    if (rc != 0) {
        AError = status(rc);
        if (!Lost(rc))
            (void)rename(aside, ATarget);
        return false;
    }
    RemoteUnlink(aside);
    return true;
}

bool TFileTransfer::Put(const TPutRequest& AReq, TTransferResult& AResult, const TTransferProgress& AProgress)
{
    AResult = TTransferResult();
    FStopped = false;
    const std::string remote = NormalRemote(AReq.Remote);
    if (RemoteBaseName(remote).empty() || RemoteBaseName(remote) == "." || RemoteBaseName(remote) == "..")
        return Fail(AResult, tfNotRegular, StrFormat(SXferNameEmpty, AReq.Remote.c_str()));
    const int fd = ::open(AReq.Local.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail(AResult, tfLocal, StrFormat(SXferLocalCannotRead, AReq.Local.c_str(), std::strerror(errno)));
    TScopeExit closeFd([fd]() { ::close(fd); });
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        return Fail(AResult, tfLocal, StrFormat(SXferLocalCannotRead, AReq.Local.c_str(), std::strerror(errno)));
    if (!S_ISREG(st.st_mode))
        return Fail(AResult, tfLocal, StrFormat(SXferLocalNotRegular, AReq.Local.c_str()));
    const int32_t mode = AReq.Mode >= 0 ? (AReq.Mode & 07777) : static_cast<int32_t>(st.st_mode & 07777);
    const uint64_t size = static_cast<uint64_t>(st.st_size);

    SetBlocking(false);
    TScopeExit blocking([this]() { SetBlocking(true); });
    if (!StartSftp(AResult, remote))
        return false;
    TPutRequest req = AReq;
    req.Remote = remote;
    if (FNoSftp) {
        AResult.ViaScp = true;
        return PutScp(req, fd, size, mode, AResult, AProgress);
    }
    return PutSftp(req, fd, size, mode, AResult, AProgress);
}

bool TFileTransfer::PutSftp(const TPutRequest& AReq, int AFd, uint64_t ASize, int32_t AMode, TTransferResult& AResult,
                            const TTransferProgress& AProgress)
{
    const auto& api = Api();
    LIBSSH2_SESSION* session = FSession.RawSession();
    const std::string& remote = AReq.Remote;
    const std::string dir = RemoteDirName(remote);
    const std::string name = RemoteBaseName(remote);

    // What is at the target now, the link itself where there is one: a link is replaced, never followed.
    LIBSSH2_SFTP_ATTRIBUTES target{};
    long rc = Drive(
        [&]() -> long {
            return api.libssh2_sftp_stat_ex(FSftp, remote.data(), static_cast<unsigned>(remote.size()),
                                            LIBSSH2_SFTP_LSTAT, &target);
        },
        true);
    const bool exists = rc == 0;
    if (rc != 0 && !(rc == LIBSSH2_ERROR_SFTP_PROTOCOL && SftpStatus() == LIBSSH2_FX_NO_SUCH_FILE)) {
        // A folder that does not exist is named as such when the temporary file cannot be made in it.
        if (!(rc == LIBSSH2_ERROR_SFTP_PROTOCOL && SftpStatus() == LIBSSH2_FX_PERMISSION_DENIED))
            return FailStep(rc, SXferStepOpen, remote, AResult);
    }
    if (exists && (target.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)) {
        if (LIBSSH2_SFTP_S_ISDIR(target.permissions))
            return Fail(AResult, tfNotRegular, StrFormat(SXferRemoteIsFolder, remote.c_str()));
        if (!LIBSSH2_SFTP_S_ISREG(target.permissions) && !LIBSSH2_SFTP_S_ISLNK(target.permissions))
            return Fail(AResult, tfNotRegular, StrFormat(SXferRemoteNotRegular, remote.c_str()));
    }

    if (AReq.SkipSame && exists && LIBSSH2_SFTP_S_ISREG(target.permissions) && target.filesize == ASize) {
        // Both sides hash their file at the same time.
        StartRemoteSha256(remote);
        TSha256Stream hash;
        std::vector<char> block(256 * 1024);
        for (;;) {
            const ssize_t n = ::read(AFd, block.data(), block.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                const std::string why = std::strerror(errno);
                DropRemoteCommand();
                return Fail(AResult, tfLocal, StrFormat(SXferLocalCannotRead, AReq.Local.c_str(), why.c_str()));
            }
            if (n == 0)
                break;
            hash.Update(std::string_view(block.data(), static_cast<size_t>(n)));
        }
        ::lseek(AFd, 0, SEEK_SET);
        const std::string local = hash.HexDigest();
        if (StopSeen()) {
            DropRemoteCommand();
            return Fail(AResult, tfStopped, "");
        }
        const std::string theirs = FinishRemoteSha256();
        if (!local.empty() && theirs == local) {
            AResult.Ok = true;
            AResult.Bytes = ASize;
            AResult.Sha256 = local;
            AResult.Check = tcSame;
            return true;
        }
        if (!FSession.RawSession())
            return FailStep(LIBSSH2_ERROR_SOCKET_DISCONNECT, SXferStepOpen, remote, AResult);
    }

    // Private until complete: a secret is never readable by others while it is being written.
    const std::string tempName = TempNameFor(name);
    const std::string temp = JoinRemote(dir, tempName);
    LIBSSH2_SFTP_HANDLE*& handle = FHandle;
    handle = nullptr;
    rc = Drive(
        [&]() -> long {
            handle = api.libssh2_sftp_open_ex(FSftp, temp.data(), static_cast<unsigned>(temp.size()),
                                              LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL,
                                              LIBSSH2_SFTP_S_IRUSR | LIBSSH2_SFTP_S_IWUSR, LIBSSH2_SFTP_OPENFILE);
            return handle ? 0 : api.libssh2_session_last_errno(session);
        },
        true);
    if (!handle) {
        if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL) {
            const unsigned long status = SftpStatus();
            if (status == LIBSSH2_FX_NO_SUCH_FILE || status == LIBSSH2_FX_NO_SUCH_PATH ||
                status == LIBSSH2_FX_NOT_A_DIRECTORY)
                return Fail(AResult, tfNoFolder, StrFormat(SXferNoRemoteFolder, dir.c_str()));
            if (status == LIBSSH2_FX_PERMISSION_DENIED)
                return Fail(AResult, tfPermission, StrFormat(SXferPermission, dir.c_str()));
        }
        return FailStep(rc, SXferStepOpen, remote, AResult);
    }
    // From here on a failure closes the handle and removes the temporary file, unless the connection is gone.
    auto discard = [&]() {
        DropRemoteCommand();
        if (handle && FSftp)
            Drive([&]() -> long { return api.libssh2_sftp_close_handle(handle); }, false);
        handle = nullptr;
        if (FSftp)
            RemoteUnlink(temp);
    };
    auto failStep = [&](long ARc, const char* AWhat, const std::string& APath) {
        // The cause is read before anything else is sent, which would replace the server's last status.
        TTransferResult failed;
        FailStep(ARc, AWhat, APath, failed);
        discard();
        AResult = failed;
        return false;
    };

    RemoveStaleTemps(dir, tempName);
    if (!FSftp)
        return FailStep(LIBSSH2_ERROR_SOCKET_DISCONNECT, SXferStepWrite, remote, AResult);
    StartRemoteCommand(FinisherCommand(temp, remote), false, true);
    if (!FSftp)
        return FailStep(LIBSSH2_ERROR_SOCKET_DISCONNECT, SXferStepWrite, remote, AResult);

    // libssh2 returns from a write once some of it is acknowledged; the rest stays sent and must be passed again
    // at the start of the next call, with new bytes behind it up to a window. The buffer holds two windows, so the
    // file is read and the rest moved to the front once per window instead of after every acknowledgement.
    TSha256Stream hash;
    const size_t window = std::max<size_t>(std::min(BufferBytes, SendWindowBytes), SftpPacketBytes);
    std::vector<char> buffer(2 * window);
    size_t head = 0, tail = 0;
    bool eof = false;
    uint64_t done = 0;
    for (;;) {
        if (!eof && tail - head < window) {
            if (tail + window > buffer.size()) {
                std::memmove(buffer.data(), buffer.data() + head, tail - head);
                tail -= head;
                head = 0;
            }
            while (tail < buffer.size() && !eof) {
                const ssize_t n = ::read(AFd, buffer.data() + tail, buffer.size() - tail);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    const std::string why = std::strerror(errno);
                    discard();
                    return Fail(AResult, tfLocal, StrFormat(SXferLocalCannotRead, AReq.Local.c_str(), why.c_str()));
                }
                if (n == 0)
                    eof = true;
                else {
                    hash.Update(std::string_view(buffer.data() + tail, static_cast<size_t>(n)));
                    tail += static_cast<size_t>(n);
                }
            }
        }
        if (head == tail)
            break;
        if (StopSeen()) {
            discard();
            return Fail(AResult, tfStopped, "");
        }
        const size_t pass = std::min(tail - head, window);
        rc = Drive([&]() -> long { return api.libssh2_sftp_write(handle, buffer.data() + head, pass); }, false);
        if (rc < 0) {
            // OpenSSH's server reports a full disk as a plain failure: the free space tells.
            if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL && SftpStatus() == LIBSSH2_FX_FAILURE && api.libssh2_sftp_fstatvfs) {
                LIBSSH2_SFTP_STATVFS vfs{};
                if (Drive([&]() -> long { return api.libssh2_sftp_fstatvfs(handle, &vfs); }, false) == 0 &&
                    vfs.f_bavail * vfs.f_frsize < ASize - done + SftpPacketBytes) {
                    discard();
                    return Fail(AResult, tfDiskFull, StrFormat(SXferRemoteDiskFull, remote.c_str()));
                }
            }
            return failStep(rc, SXferStepWrite, remote);
        }
        head += static_cast<size_t>(rc);
        done += static_cast<uint64_t>(rc);
        if (AProgress)
            AProgress(done, ASize);
    }
    AResult.Sha256 = hash.HexDigest();
    AResult.Bytes = done;

    if (StopSeen()) {
        discard();
        return Fail(AResult, tfStopped, "");
    }
    // The file is complete. The server hashes it while its mode is set and it goes onto the server's disk (where the
    // server offers fsync@openssh.com): the two take about as long, and one waits on the processor, the other on
    // the disk.
    TellRemoteCommand("\n", false);
    if (!FSession.RawSession())
        return FailStep(LIBSSH2_ERROR_SOCKET_DISCONNECT, SXferStepClose, remote, AResult);
    LIBSSH2_SFTP_ATTRIBUTES modeAttrs{};
    modeAttrs.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
    modeAttrs.permissions = static_cast<unsigned long>(AMode);
    rc = Drive([&]() -> long { return api.libssh2_sftp_fstat_ex(handle, &modeAttrs, LIBSSH2_SFTP_SETSTAT); }, false);
    if (rc != 0)
        return failStep(rc, SXferStepMode, remote);
    if (api.libssh2_sftp_fsync) {
        rc = Drive([&]() -> long { return api.libssh2_sftp_fsync(handle); }, false, true);
        if (rc != 0 && !(rc == LIBSSH2_ERROR_SFTP_PROTOCOL && SftpStatus() == LIBSSH2_FX_OP_UNSUPPORTED))
            return failStep(rc, SXferStepWrite, remote);
    }
    rc = Drive([&]() -> long { return api.libssh2_sftp_close_handle(handle); }, false);
    handle = nullptr;
    if (rc != 0)
        return failStep(rc, SXferStepClose, remote);

    // Checked before it replaces anything: a copy that differs never takes the target's place. The finisher is told
    // the local digest only now that the copy is complete on the server's disk, and renames it only when its own
    // agrees; once told, it is seen through even after a stop, so that what is reported is what happened. The size
    // is asked for only without a digest, which covers it.
    if (StopSeen()) {
        discard();
        return Fail(AResult, tfStopped, "");
    }
    TFinisherReport finisher;
    const bool told = TellRemoteCommand(AResult.Sha256 + "\n", true);
    if (told) {
        std::string said;
        FinishRemoteCommand(said, false);
        finisher = ReadFinisherOutput(said);
    }
    if (finisher.Placed && finisher.Digest == AResult.Sha256) {
        AResult.Check = tcSha256;
        AResult.Ok = true;
        return true;
    }
    // Once told, the finisher may have renamed the copy before the connection went: neither outcome is claimed.
    if (told && !FSession.RawSession())
        return FailPlacing(remote, AResult);
    std::string theirs = finisher.Digest;
    if (theirs.empty() && FSession.RawSession() && !StopSeen()) {
        LIBSSH2_SFTP_ATTRIBUTES sent{};
        rc = Drive(
            [&]() -> long {
                return api.libssh2_sftp_stat_ex(FSftp, temp.data(), static_cast<unsigned>(temp.size()),
                                                LIBSSH2_SFTP_LSTAT, &sent);
            },
            false);
        if (rc != 0)
            return failStep(rc, SXferStepClose, remote);
        if ((sent.flags & LIBSSH2_SFTP_ATTR_SIZE) && sent.filesize != done) {
            discard();
            return Fail(AResult, tfMismatch,
                        StrFormat(SXferSizeMismatch, remote.c_str(), static_cast<unsigned long long>(sent.filesize),
                                  static_cast<unsigned long long>(done)));
        }
    }
    AResult.Check = tcSha256;
    if (theirs.empty() && FSession.RawSession() && !StopSeen()) {
        // No sha256sum there: the copy is read back and hashed here.
        TTransferResult readBack;
        TSha256Stream back;
        LIBSSH2_SFTP_HANDLE*& reader = FHandle;
        Drive(
            [&]() -> long {
                reader = api.libssh2_sftp_open_ex(FSftp, temp.data(), static_cast<unsigned>(temp.size()),
                                                  LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE);
                return reader ? 0 : api.libssh2_session_last_errno(session);
            },
            false);
        bool complete = reader != nullptr;
        while (reader) {
            const long n =
                Drive([&]() -> long { return api.libssh2_sftp_read(reader, buffer.data(), buffer.size()); }, true);
            if (n > 0) {
                back.Update(std::string_view(buffer.data(), static_cast<size_t>(n)));
                continue;
            }
            complete = n == 0;
            if (n != RcStopped && !Lost(n))
                Drive([&]() -> long { return api.libssh2_sftp_close_handle(reader); }, false);
            else if (Lost(n))
                return failStep(n, SXferStepRead, remote);
            reader = nullptr;
        }
        if (complete) {
            theirs = back.HexDigest();
            AResult.Check = tcReadBack;
        } else
            AResult.Check = tcSize;
    }
    if (!FSession.RawSession())
        return FailStep(LIBSSH2_ERROR_SOCKET_DISCONNECT, SXferStepClose, remote, AResult);
    if (StopSeen()) {
        discard();
        return Fail(AResult, tfStopped, "");
    }
    if (AResult.Check != tcSize && theirs != AResult.Sha256) {
        const std::string ours = AResult.Sha256;
        discard();
        return Fail(AResult, tfMismatch, StrFormat(SXferShaMismatch, remote.c_str(), theirs.c_str(), ours.c_str()));
    }

    std::string why;
    if (!PlaceRemote(temp, remote, exists, why)) {
        if (!FSession.RawSession())
            return FailPlacing(remote, AResult);
        if (FStopped)
            return FailStep(LIBSSH2_ERROR_SOCKET_DISCONNECT, SXferStepRename, remote, AResult);
        discard();
        return Fail(AResult, tfRemote, StrFormat(SXferRemoteFailed, SXferStepRename, remote.c_str(), why.c_str()));
    }
    AResult.Ok = true;
    return true;
}

bool TFileTransfer::Get(const TGetRequest& AReq, TTransferResult& AResult, const TTransferProgress& AProgress)
{
    AResult = TTransferResult();
    FStopped = false;
    struct stat st
    {
    };
    if (::lstat(AReq.Local.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return Fail(AResult, tfLocal, StrFormat(SXferLocalIsFolder, AReq.Local.c_str()));
        if (!AReq.Overwrite)
            return Fail(AResult, tfExists, StrFormat(SXferLocalExists, AReq.Local.c_str()));
    }
    TGetRequest req = AReq;
    req.Remote = NormalRemote(AReq.Remote);
    SetBlocking(false);
    TScopeExit blocking([this]() { SetBlocking(true); });
    if (!StartSftp(AResult, req.Remote))
        return false;
    if (FNoSftp) {
        AResult.ViaScp = true;
        return GetScp(req, AResult, AProgress);
    }
    return GetSftp(req, AResult, AProgress);
}

// The local half of a fetch: a private temporary file beside the target, renamed over it when complete.
struct TFileTransfer::TLocalTemp
{
    std::string Target;
    std::string Temp;
    int Fd = -1;
    bool Overwrite = false;

    ~TLocalTemp() { Discard(); }
    bool Open(const std::string& ATarget, bool AOverwrite, TTransferResult& AResult)
    {
        Target = ATarget;
        Overwrite = AOverwrite;
        std::string name = ATarget.substr(ATarget.find_last_of('/') + 1);
        std::string path = PathJoin(LocalDirName(ATarget), "." + name.substr(0, TempNameKeep) + TempMark + "XXXXXX");
        Fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (Fd < 0)
            return Fail(AResult, tfLocal, StrFormat(SXferLocalCannotWrite, ATarget.c_str(), std::strerror(errno)));
        Temp = path;
        return true;
    }
    bool Write(const char* AData, size_t ALen, TTransferResult& AResult)
    {
        if (WriteAll(Fd, AData, ALen)) {
            return true;
        }
        return Fail(AResult, errno == ENOSPC || errno == EDQUOT ? tfDiskFull : tfLocal,
                    errno == ENOSPC || errno == EDQUOT
                        ? StrFormat(SXferLocalDiskFull, Target.c_str())
                        : StrFormat(SXferLocalCannotWrite, Target.c_str(), std::strerror(errno)));
    }
    bool Finish(int32_t AMode, TTransferResult& AResult)
    {
        // Not forced to disk, as sftp, scp and rsync do not: a copy of a file the server still has is not worth
        // the wait, and readers see it whole or not at all whatever the disk holds.
        if (::fchmod(Fd, static_cast<mode_t>(AMode & 07777)) != 0 || ::close(Fd) != 0) {
            const int err = errno;
            Fd = -1;
            return Fail(AResult, err == ENOSPC || err == EDQUOT ? tfDiskFull : tfLocal,
                        StrFormat(SXferLocalCannotWrite, Target.c_str(), std::strerror(err)));
        }
        Fd = -1;
        const int rc = Overwrite ? ::rename(Temp.c_str(), Target.c_str()) : RenameNoReplace(Temp, Target);
        if (rc != 0) {
            if (errno == EEXIST)
                return Fail(AResult, tfExists, StrFormat(SXferLocalExists, Target.c_str()));
            return Fail(AResult, tfLocal, StrFormat(SXferLocalCannotWrite, Target.c_str(), std::strerror(errno)));
        }
        Temp.clear();
        return true;
    }
    void Discard()
    {
        if (Fd >= 0)
            ::close(Fd);
        Fd = -1;
        if (!Temp.empty())
            ::unlink(Temp.c_str());
        Temp.clear();
    }
};

namespace {

// Writes the blocks of a fetched file on a thread of its own, so that the thread driving the connection only
// receives: on two processors the two halves of a fetch run side by side. One block waits at most.
class TWriteBehind
{
public:
    using TWrite = std::function<bool(const char* AData, size_t ALen)>;
    explicit TWriteBehind(TWrite AWrite) : FWrite(std::move(AWrite)), FThread([this] { Run(); }) {}
    ~TWriteBehind()
    {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FQuit = true;
        }
        FChanged.notify_all();
        FThread.join();
    }
    TWriteBehind(const TWriteBehind&) = delete;
    TWriteBehind& operator=(const TWriteBehind&) = delete;

    // Hands over the first ALen bytes of ABlock, which comes back as a free block of the same size; waits while the
    // block before is still being written. False once a write failed.
    bool Put(std::vector<char>& ABlock, size_t ALen)
    {
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait(lock, [this] { return !FBusy; });
        if (FFailed)
            return false;
        FBlock.resize(ABlock.size());
        FBlock.swap(ABlock);
        FLength = ALen;
        FBusy = true;
        lock.unlock();
        FChanged.notify_all();
        return true;
    }
    // Waits until everything handed over is written; false when a write failed.
    bool Finish()
    {
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait(lock, [this] { return !FBusy; });
        return !FFailed;
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            FChanged.wait(lock, [this] { return FBusy || FQuit; });
            if (!FBusy)
                return;
            lock.unlock();
            const bool ok = FWrite(FBlock.data(), FLength);
            lock.lock();
            FFailed = FFailed || !ok;
            FBusy = false;
            FChanged.notify_all();
        }
    }

    TWrite FWrite;
    std::mutex FLock;
    std::condition_variable FChanged;
    // The block being written, FLength bytes of it.
    std::vector<char> FBlock;
    size_t FLength = 0;
    bool FBusy = false;
    bool FFailed = false;
    bool FQuit = false;
    // Last: it starts once the rest is in place.
    std::thread FThread;
};

} // namespace

bool TFileTransfer::GetSftp(const TGetRequest& AReq, TTransferResult& AResult, const TTransferProgress& AProgress)
{
    const auto& api = Api();
    LIBSSH2_SESSION* session = FSession.RawSession();
    const std::string& remote = AReq.Remote;
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    long rc = Drive(
        [&]() -> long {
            return api.libssh2_sftp_stat_ex(FSftp, remote.data(), static_cast<unsigned>(remote.size()),
                                            LIBSSH2_SFTP_STAT, &attrs);
        },
        true);
    if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL &&
        (SftpStatus() == LIBSSH2_FX_NO_SUCH_FILE || SftpStatus() == LIBSSH2_FX_NO_SUCH_PATH))
        return Fail(AResult, tfNoFolder, StrFormat(SXferNoRemoteFile, remote.c_str()));
    if (rc != 0)
        return FailStep(rc, SXferStepOpen, remote, AResult);
    if ((attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && !LIBSSH2_SFTP_S_ISREG(attrs.permissions))
        return Fail(AResult, tfNotRegular, StrFormat(SXferRemoteNotRegular, remote.c_str()));
    const uint64_t size = (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) ? attrs.filesize : 0;

    LIBSSH2_SFTP_HANDLE*& handle = FHandle;
    handle = nullptr;
    rc = Drive(
        [&]() -> long {
            handle = api.libssh2_sftp_open_ex(FSftp, remote.data(), static_cast<unsigned>(remote.size()),
                                              LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE);
            return handle ? 0 : api.libssh2_session_last_errno(session);
        },
        true);
    if (!handle)
        return FailStep(rc, SXferStepOpen, remote, AResult);
    auto closeHandle = [&]() {
        if (handle && FSftp)
            Drive([&]() -> long { return api.libssh2_sftp_close_handle(handle); }, false);
        handle = nullptr;
    };
    TLocalTemp local;
    if (!local.Open(AReq.Local, AReq.Overwrite, AResult)) {
        closeHandle();
        return false;
    }
    // The copy is hashed as it is written, from the file, in the time the processor has to spare.
    TTrailingHash hash(local.Fd);
    uint64_t written = 0;
    TTransferResult writeFailure;
    TWriteBehind sink([&](const char* AData, size_t ALen) {
        if (!local.Write(AData, ALen, writeFailure))
            return false;
        written += ALen;
        hash.Written(written);
        return true;
    });
    // libssh2 hands over what has come, often a single packet, and reads ahead four times the room it is given. The
    // buffer holds two windows and is written out once less than a window is free: each read still has a window's
    // room, and the file is written in large pieces.
    const size_t window = std::max<size_t>(BufferBytes, SftpPacketBytes);
    std::vector<char> buffer(2 * window);
    size_t held = 0;
    uint64_t done = 0;
    auto writeHeld = [&]() {
        if (!sink.Put(buffer, held)) {
            AResult = writeFailure;
            return false;
        }
        done += held;
        held = 0;
        if (AProgress)
            AProgress(done, std::max(size, done));
        return true;
    };
    for (;;) {
        if (StopSeen()) {
            closeHandle();
            return Fail(AResult, tfStopped, "");
        }
        const long n = Drive(
            [&]() -> long { return api.libssh2_sftp_read(handle, buffer.data() + held, buffer.size() - held); }, false);
        if (n == 0)
            break;
        if (n < 0) {
            TTransferResult failed;
            FailStep(n, SXferStepRead, remote, failed);
            closeHandle();
            AResult = failed;
            return false;
        }
        held += static_cast<size_t>(n);
        if (buffer.size() - held < window && !writeHeld()) {
            closeHandle();
            return false;
        }
    }
    if ((held > 0 && !writeHeld()) || !sink.Finish()) {
        AResult = writeFailure;
        closeHandle();
        return false;
    }
    if (handle && FSftp)
        Drive([&]() -> long { return api.libssh2_sftp_close_handle(handle); }, false);
    handle = nullptr;
    if (!FSftp)
        return FailStep(LIBSSH2_ERROR_SOCKET_DISCONNECT, SXferStepRead, remote, AResult);
    AResult.Bytes = done;
    if ((attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) && done != size)
        return Fail(AResult, tfMismatch,
                    StrFormat(SXferSizeMismatch, remote.c_str(), static_cast<unsigned long long>(size),
                              static_cast<unsigned long long>(done)));
    AResult.Sha256 = hash.Finish(done);
    // A server that does not tell the size leaves nothing to check it against.
    AResult.Check = (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) ? tcSize : tcNone;
    if (!local.Finish(AReq.Mode, AResult))
        return false;
    AResult.Ok = true;
    return true;
}

bool TFileTransfer::PutScp(const TPutRequest& AReq, int AFd, uint64_t ASize, int32_t AMode, TTransferResult& AResult,
                           const TTransferProgress& AProgress)
{
    const auto& api = Api();
    LIBSSH2_SESSION* session = FSession.RawSession();
    const std::string& remote = AReq.Remote;
    const std::string temp = JoinRemote(RemoteDirName(remote), TempNameFor(RemoteBaseName(remote)));
    auto sessionText = [&]() {
        char* message = nullptr;
        int len = 0;
        api.libssh2_session_last_error(session, &message, &len, 0);
        return message && len > 0 ? std::string(message, static_cast<size_t>(len)) : std::string();
    };
    auto removeTemp = [&]() {
        std::string error;
        if (FSession.RawSession())
            (void)FSession.Exec("rm -f -- " + ShellWord(temp), TSSHLineSink(), error);
        SetBlocking(false);
    };
    LIBSSH2_CHANNEL* channel = nullptr;
    long rc = Drive(
        [&]() -> long {
            // libssh2 quotes the path for the server's shell itself.
            channel =
                api.libssh2_scp_send64(session, temp.c_str(), AMode & 0777, static_cast<libssh2_int64_t>(ASize), 0, 0);
            return channel ? 0 : api.libssh2_session_last_errno(session);
        },
        true);
    if (!channel) {
        if (rc == RcStopped || Lost(rc))
            return FailStep(rc, SXferStepOpen, remote, AResult);
        return Fail(AResult, tfRemote,
                    StrFormat(SXferScpSendFailed, (SSH2ErrorText(rc) + " " + sessionText()).c_str()));
    }
    auto freeChannel = [&]() {
        if (channel && FSession.RawSession())
            Drive([&]() -> long { return api.libssh2_channel_free(channel); }, false);
        channel = nullptr;
    };
    TSha256Stream hash;
    std::vector<char> buffer(std::max<size_t>(BufferBytes, SftpPacketBytes));
    uint64_t done = 0;
    while (done < ASize) {
        ssize_t got = ::read(AFd, buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), ASize - done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            const std::string why = got == 0 ? std::string("the file became shorter") : std::strerror(errno);
            freeChannel();
            removeTemp();
            return Fail(AResult, tfLocal, StrFormat(SXferLocalCannotRead, AReq.Local.c_str(), why.c_str()));
        }
        hash.Update(std::string_view(buffer.data(), static_cast<size_t>(got)));
        size_t at = 0;
        while (at < static_cast<size_t>(got)) {
            if (StopSeen()) {
                freeChannel();
                removeTemp();
                return Fail(AResult, tfStopped, "");
            }
            rc = Drive(
                [&]() -> long {
                    return api.libssh2_channel_write_ex(channel, 0, buffer.data() + at, static_cast<size_t>(got) - at);
                },
                false);
            if (rc < 0) {
                TTransferResult failed;
                FailStep(rc, SXferStepWrite, remote, failed);
                freeChannel();
                removeTemp();
                AResult = failed;
                return false;
            }
            at += static_cast<size_t>(rc);
            done += static_cast<uint64_t>(rc);
            if (AProgress)
                AProgress(done, ASize);
        }
    }
    // The protocol's end of a file is a zero byte, which the server's scp answers and then waits for the end.
    rc = Drive([&]() -> long { return api.libssh2_channel_write_ex(channel, 0, "", 1); }, false);
    if (rc < 0)
        return FailStep(rc, SXferStepClose, remote, AResult);
    // The server's scp has written the whole file once it ends, and says by its exit status whether it could.
    for (auto step : {api.libssh2_channel_send_eof, api.libssh2_channel_wait_eof, api.libssh2_channel_wait_closed}) {
        rc = Drive([&]() -> long { return step(channel); }, false);
        if (rc != 0 && Lost(rc))
            return FailStep(rc, SXferStepClose, remote, AResult);
    }
    const int scpStatus = api.libssh2_channel_get_exit_status(channel);
    freeChannel();
    AResult.Sha256 = hash.HexDigest();
    AResult.Bytes = done;
    if (scpStatus != 0) {
        removeTemp();
        return Fail(AResult, tfRemote, StrFormat(SXferScpSendFailed, StrFormat(SXferScpStatus, scpStatus).c_str()));
    }
    std::string theirs = RemoteSha256(temp);
    AResult.Check = tcSha256;
    if (theirs.empty() && FSession.RawSession()) {
        // No sha256sum there: its size, as the server's wc counts it.
        std::string count, error;
        const int32_t code = FSession.Exec(
            "wc -c < " + ShellWord(temp), [&](std::string_view ALine) { count.assign(ALine); }, error);
        SetBlocking(false);
        count.erase(0, count.find_first_not_of(' '));
        if (code != 0 || count != std::to_string(done)) {
            removeTemp();
            return Fail(AResult, tfMismatch,
                        StrFormat(SXferSizeMismatch, remote.c_str(),
                                  static_cast<unsigned long long>(std::strtoull(count.c_str(), nullptr, 10)),
                                  static_cast<unsigned long long>(done)));
        }
        theirs = AResult.Sha256;
        AResult.Check = tcSize;
    }
    if (!FSession.RawSession())
        return FailStep(LIBSSH2_ERROR_SOCKET_DISCONNECT, SXferStepClose, remote, AResult);
    if (theirs != AResult.Sha256) {
        removeTemp();
        return Fail(AResult, tfMismatch,
                    StrFormat(SXferShaMismatch, remote.c_str(), theirs.c_str(), AResult.Sha256.c_str()));
    }
    std::string error, said;
    const int32_t code = FSession.Exec(
        "mv -fT -- " + ShellWord(temp) + " " + ShellWord(remote), [&](std::string_view ALine) { said.assign(ALine); },
        error);
    SetBlocking(false);
    if (code != 0) {
        removeTemp();
        return Fail(
            AResult, tfRemote,
            StrFormat(SXferRemoteFailed, SXferStepRename, remote.c_str(), (said.empty() ? error : said).c_str()));
    }
    AResult.Ok = true;
    return true;
}

bool TFileTransfer::GetScp(const TGetRequest& AReq, TTransferResult& AResult, const TTransferProgress& AProgress)
{
    const auto& api = Api();
    LIBSSH2_SESSION* session = FSession.RawSession();
    const std::string& remote = AReq.Remote;
    libssh2_struct_stat info{};
    LIBSSH2_CHANNEL* channel = nullptr;
    long rc = Drive(
        [&]() -> long {
            channel = api.libssh2_scp_recv2(session, remote.c_str(), &info);
            return channel ? 0 : api.libssh2_session_last_errno(session);
        },
        true);
    if (!channel) {
        if (rc == RcStopped || Lost(rc))
            return FailStep(rc, SXferStepOpen, remote, AResult);
        char* message = nullptr;
        int len = 0;
        api.libssh2_session_last_error(session, &message, &len, 0);
        const std::string detail = message && len > 0 ? std::string(message, static_cast<size_t>(len)) : "";
        return Fail(AResult, tfRemote, StrFormat(SXferScpFetchFailed, (SSH2ErrorText(rc) + " " + detail).c_str()));
    }
    auto freeChannel = [&]() {
        if (channel && FSession.RawSession())
            Drive([&]() -> long { return api.libssh2_channel_free(channel); }, false);
        channel = nullptr;
    };
    TLocalTemp local;
    if (!local.Open(AReq.Local, AReq.Overwrite, AResult)) {
        freeChannel();
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    TSha256Stream hash;
    std::vector<char> buffer(std::max<size_t>(BufferBytes, SftpPacketBytes));
    uint64_t done = 0;
    while (done < size) {
        if (StopSeen()) {
            freeChannel();
            return Fail(AResult, tfStopped, "");
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - done));
        const long n =
            Drive([&]() -> long { return api.libssh2_channel_read_ex(channel, 0, buffer.data(), want); }, false);
        if (n <= 0) {
            TTransferResult failed;
            FailStep(n == 0 ? LIBSSH2_ERROR_CHANNEL_CLOSED : n, SXferStepRead, remote, failed);
            freeChannel();
            AResult = failed;
            return false;
        }
        if (!local.Write(buffer.data(), static_cast<size_t>(n), AResult)) {
            freeChannel();
            return false;
        }
        hash.Update(std::string_view(buffer.data(), static_cast<size_t>(n)));
        done += static_cast<uint64_t>(n);
        if (AProgress)
            AProgress(done, size);
    }
    freeChannel();
    AResult.Sha256 = hash.HexDigest();
    AResult.Bytes = done;
    AResult.Check = tcSize;
    if (!local.Finish(AReq.Mode, AResult))
        return false;
    AResult.Ok = true;
    return true;
}
