#include "core/ssh/uFileTransfer.h"

#include "core/base/uClock.h"
#include "core/base/uFileUtil.h"
#include "core/base/uScopeGuard.h"
#include "core/base/uShellWord.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/crypto/uSha256Stream.h"
#include "core/net/uLibSSH2.h"
#include "core/ssh/uSSHSession.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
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

template <class TFn> long TFileTransfer::Drive(TFn AStep, bool AAbandonOnStop)
{
    const auto& api = Api();
    LIBSSH2_SESSION* session = FSession.RawSession();
    int64_t deadline = MonotonicMs() + StepTimeoutMs;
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
        // Once stopped the stop descriptor stays readable, so it is no longer watched.
        pollfd fds[2] = {{FSession.RawSocket(), events, 0}, {FSession.StopFd(), POLLIN, 0}};
        const nfds_t count = !FStopped && FSession.StopFd() >= 0 ? 2 : 1;
        if (::poll(fds, count, static_cast<int>(std::min<int64_t>(wait, 1 << 30))) > 0 && fds[0].revents != 0)
            deadline = MonotonicMs() + StepTimeoutMs; // the server is there: silence counts from now
    }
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
    std::string first, error;
    bool any = false;
    const int32_t code = FSession.Exec(
        "sha256sum -- " + ShellWord(APath),
        [&](std::string_view ALine) {
            if (!any)
                first.assign(ALine);
            any = true;
        },
        error);
    SetBlocking(false);
    // GNU sha256sum marks a name it had to escape (a line feed in it) with a backslash before the digest.
    if (!first.empty() && first[0] == '\\')
        first.erase(0, 1);
    std::string digest = first.substr(0, 64);
    return code == 0 && IsHexDigest(digest) ? digest : std::string();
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

void TFileTransfer::RemoveStaleTemps(const std::string& ADir, const std::string& AOwnName, uint64_t AServerNow)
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
    std::vector<std::string> stale;
    char name[512];
    for (;;) {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        const long n = Drive(
            [&]() -> long { return api.libssh2_sftp_readdir_ex(dir, name, sizeof name, nullptr, 0, &attrs); }, false);
        if (n <= 0)
            break;
        const std::string entry(name, static_cast<size_t>(n));
        if (entry == AOwnName || !IsTransferTempName(entry))
            continue;
        if ((attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && !LIBSSH2_SFTP_S_ISREG(attrs.permissions))
            continue;
        if ((attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) &&
            attrs.mtime + static_cast<uint64_t>(StaleTempAgeS) <= AServerNow)
            stale.push_back(entry);
    }
    Drive([&]() -> long { return api.libssh2_sftp_close_handle(dir); }, false);
    for (const auto& entry : stale)
        if (!RemoteUnlink(JoinRemote(ADir, entry)) && !FSftp)
            return;
}

bool TFileTransfer::PlaceRemote(const std::string& ATemp, const std::string& ATarget, std::string& AError)
{
    const auto& api = Api();
    auto status = [&](long ARc) {
        if (ARc == LIBSSH2_ERROR_SFTP_PROTOCOL) {
            const char* text = SftpStatusText(SftpStatus());
            return std::string(text ? text : SSftpFailure);
        }
        return SSH2ErrorText(ARc);
    };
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
    std::string error;
    std::string said;
    const int32_t code = FSession.Exec(
        "mv -fT -- " + ShellWord(ATemp) + " " + ShellWord(ATarget), [&](std::string_view ALine) { said.assign(ALine); },
        error);
    SetBlocking(false);
    if (code == 0)
        return true;
    if (!FSession.RawSession() || StopSeen()) {
        AError = error;
        return false;
    }
    // SFTP alone cannot replace a file on OpenSSH's server: the old one steps aside under a temporary name, the
    // new one takes its place, and only then is the old one removed (or put back when the new one cannot go).
    auto rename = [&](const std::string& AFrom, const std::string& ATo) {
        return Drive(
            [&]() -> long {
                return api.libssh2_sftp_rename_ex(FSftp, AFrom.data(), static_cast<unsigned>(AFrom.size()), ATo.data(),
                                                  static_cast<unsigned>(ATo.size()), 0);
            },
            false);
    };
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
        TSha256Stream hash;
        std::vector<char> block(256 * 1024);
        for (;;) {
            const ssize_t n = ::read(AFd, block.data(), block.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return Fail(AResult, tfLocal,
                            StrFormat(SXferLocalCannotRead, AReq.Local.c_str(), std::strerror(errno)));
            if (n == 0)
                break;
            hash.Update(std::string_view(block.data(), static_cast<size_t>(n)));
        }
        ::lseek(AFd, 0, SEEK_SET);
        const std::string local = hash.HexDigest();
        if (StopSeen())
            return Fail(AResult, tfStopped, "");
        if (!local.empty() && RemoteSha256(remote) == local) {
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

    LIBSSH2_SFTP_ATTRIBUTES own{};
    if (Drive([&]() -> long { return api.libssh2_sftp_fstat_ex(handle, &own, LIBSSH2_SFTP_STAT); }, false) == 0 &&
        (own.flags & LIBSSH2_SFTP_ATTR_ACMODTIME))
        RemoveStaleTemps(dir, tempName, own.mtime);
    if (!FSftp)
        return FailStep(LIBSSH2_ERROR_SOCKET_DISCONNECT, SXferStepWrite, remote, AResult);

    // libssh2 returns from a write once some of it is acknowledged; the rest stays sent and must be passed again
    // at the start of the next call, behind which the buffer is filled up anew.
    TSha256Stream hash;
    std::vector<char> buffer(std::max<size_t>(BufferBytes, SftpPacketBytes));
    size_t head = 0, tail = 0;
    bool eof = false;
    uint64_t done = 0;
    for (;;) {
        if (!eof && tail - head < buffer.size()) {
            if (head > 0) {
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
        rc = Drive([&]() -> long { return api.libssh2_sftp_write(handle, buffer.data() + head, tail - head); }, false);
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
    // The file is complete: its mode, then onto the server's disk where the server offers fsync@openssh.com.
    LIBSSH2_SFTP_ATTRIBUTES modeAttrs{};
    modeAttrs.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
    modeAttrs.permissions = static_cast<unsigned long>(AMode);
    rc = Drive([&]() -> long { return api.libssh2_sftp_fstat_ex(handle, &modeAttrs, LIBSSH2_SFTP_SETSTAT); }, false);
    if (rc != 0)
        return failStep(rc, SXferStepMode, remote);
    if (api.libssh2_sftp_fsync) {
        rc = Drive([&]() -> long { return api.libssh2_sftp_fsync(handle); }, false);
        if (rc != 0 && !(rc == LIBSSH2_ERROR_SFTP_PROTOCOL && SftpStatus() == LIBSSH2_FX_OP_UNSUPPORTED))
            return failStep(rc, SXferStepWrite, remote);
    }
    rc = Drive([&]() -> long { return api.libssh2_sftp_close_handle(handle); }, false);
    handle = nullptr;
    if (rc != 0)
        return failStep(rc, SXferStepClose, remote);

    // Checked before it replaces anything: a copy that differs never takes the target's place.
    LIBSSH2_SFTP_ATTRIBUTES sent{};
    rc = Drive(
        [&]() -> long {
            return api.libssh2_sftp_stat_ex(FSftp, temp.data(), static_cast<unsigned>(temp.size()), LIBSSH2_SFTP_LSTAT,
                                            &sent);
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
    std::string theirs = RemoteSha256(temp);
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
    if (!PlaceRemote(temp, remote, why)) {
        if (!FSession.RawSession() || FStopped)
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
        if (WriteAll(Fd, AData, ALen))
            return true;
        return Fail(AResult, errno == ENOSPC || errno == EDQUOT ? tfDiskFull : tfLocal,
                    errno == ENOSPC || errno == EDQUOT
                        ? StrFormat(SXferLocalDiskFull, Target.c_str())
                        : StrFormat(SXferLocalCannotWrite, Target.c_str(), std::strerror(errno)));
    }
    bool Finish(int32_t AMode, TTransferResult& AResult)
    {
        if (::fchmod(Fd, static_cast<mode_t>(AMode & 07777)) != 0 || ::fsync(Fd) != 0 || ::close(Fd) != 0) {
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
    TSha256Stream hash;
    std::vector<char> buffer(std::max<size_t>(BufferBytes, SftpPacketBytes));
    uint64_t done = 0;
    for (;;) {
        if (StopSeen()) {
            closeHandle();
            return Fail(AResult, tfStopped, "");
        }
        const long n =
            Drive([&]() -> long { return api.libssh2_sftp_read(handle, buffer.data(), buffer.size()); }, false);
        if (n == 0)
            break;
        if (n < 0) {
            TTransferResult failed;
            FailStep(n, SXferStepRead, remote, failed);
            closeHandle();
            AResult = failed;
            return false;
        }
        if (!local.Write(buffer.data(), static_cast<size_t>(n), AResult)) {
            closeHandle();
            return false;
        }
        hash.Update(std::string_view(buffer.data(), static_cast<size_t>(n)));
        done += static_cast<uint64_t>(n);
        if (AProgress)
            AProgress(done, std::max(size, done));
    }
    closeHandle();
    if (!FSftp)
        return FailStep(LIBSSH2_ERROR_SOCKET_DISCONNECT, SXferStepRead, remote, AResult);
    AResult.Sha256 = hash.HexDigest();
    AResult.Bytes = done;
    if ((attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) && done != size)
        return Fail(AResult, tfMismatch,
                    StrFormat(SXferSizeMismatch, remote.c_str(), static_cast<unsigned long long>(size),
                              static_cast<unsigned long long>(done)));
    const std::string theirs = RemoteSha256(remote);
    if (!FSession.RawSession())
        return FailStep(LIBSSH2_ERROR_SOCKET_DISCONNECT, SXferStepRead, remote, AResult);
    if (StopSeen())
        return Fail(AResult, tfStopped, "");
    AResult.Check = theirs.empty() ? tcSize : tcSha256;
    if (!theirs.empty() && theirs != AResult.Sha256)
        return Fail(AResult, tfMismatch,
                    StrFormat(SXferShaMismatch, remote.c_str(), theirs.c_str(), AResult.Sha256.c_str()));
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
    const std::string theirs = RemoteSha256(remote);
    if (!FSession.RawSession())
        return FailStep(LIBSSH2_ERROR_SOCKET_DISCONNECT, SXferStepRead, remote, AResult);
    AResult.Check = theirs.empty() ? tcSize : tcSha256;
    if (!theirs.empty() && theirs != AResult.Sha256)
        return Fail(AResult, tfMismatch,
                    StrFormat(SXferShaMismatch, remote.c_str(), theirs.c_str(), AResult.Sha256.c_str()));
    if (!local.Finish(AReq.Mode, AResult))
        return false;
    AResult.Ok = true;
    return true;
}
