#include "core/ssh/uSSHSession.h"

#include "core/base/uClock.h"
#include "core/base/uFileUtil.h"
#include "core/base/uScopeGuard.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/net/uLibSSH2.h"
#include "core/ssh/uCommandWrap.h"
#include "core/ssh/uKeyFile.h"
#include "core/ssh/uSSHTunnel.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const TLibSSH2Api& Api()
{
    return LibSSH2().Api();
}

// libssh2 reads through this: in large blocks through the session's receive buffer, and so the socket
// acknowledges at once. Without quick acknowledgements the server's delayed acknowledgement holds back the
// first channel by about 40 ms, and Linux clears the quick-ack mode again after a while, so it is re-armed
// after every receive.
LIBSSH2_RECV_FUNC(RecvBufferedQuickAck)
{
    auto* io = static_cast<TSSHSessionIo*>(*abstract);
    bool refilled = false;
    ssize_t rc = io->Recv.Read(socket, buffer, length, flags, refilled);
    if (refilled && rc > 0) {
        ++io->Arrivals;
        int one = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    }
    return rc;
}

// libssh2 writes through this, as its own send does, counting what went out.
LIBSSH2_SEND_FUNC(SendCounted)
{
    ssize_t rc;
    do
        rc = ::send(socket, buffer, length, flags);
    while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return -errno;
    static_cast<TSSHSessionIo*>(*abstract)->BytesSent += static_cast<uint64_t>(rc);
    return rc;
}

LIBSSH2_ALLOC_FUNC(PoolAlloc)
{
    return static_cast<TSSHSessionIo*>(*abstract)->Packets.Alloc(count);
}

LIBSSH2_FREE_FUNC(PoolFree)
{
    static_cast<TSSHSessionIo*>(*abstract)->Packets.Free(ptr);
}

LIBSSH2_REALLOC_FUNC(PoolRealloc)
{
    return static_cast<TSSHSessionIo*>(*abstract)->Packets.Realloc(ptr, count);
}

int SignalNumber(const std::string& AName)
{
    static const struct
    {
        const char* Name;
        int Number;
    } Signals[] = {
        {"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"ILL", SIGILL},   {"TRAP", SIGTRAP},
        {"ABRT", SIGABRT}, {"BUS", SIGBUS},   {"FPE", SIGFPE},   {"KILL", SIGKILL}, {"USR1", SIGUSR1},
        {"SEGV", SIGSEGV}, {"USR2", SIGUSR2}, {"PIPE", SIGPIPE}, {"ALRM", SIGALRM}, {"TERM", SIGTERM},
        {"XCPU", SIGXCPU}, {"XFSZ", SIGXFSZ}, {"SYS", SIGSYS},
    };
    std::string name = AName.rfind("SIG", 0) == 0 ? AName.substr(3) : AName;
    for (const auto& s : Signals)
        if (name == s.Name)
            return s.Number;
    return 0;
}

} // namespace

TSSHSession::TSSHSession() : FWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TSSHSession::~TSSHSession()
{
    Close();
    if (FWakeFd >= 0)
        ::close(FWakeFd);
}

void TSSHSession::RequestStop()
{
    if (FStopRequested.exchange(true))
        return;
    if (FWakeFd >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(FWakeFd, &one, sizeof one);
    }
    std::lock_guard<std::mutex> guard(FSockLock);
    // Without a wake descriptor nothing but a shutdown reaches a waiting call, wherever it waits.
    if ((FCutOnStop || FWakeFd < 0) && NetSocketValid(FSock.load()))
        ::shutdown(static_cast<int>(FSock.load()), SHUT_RDWR);
}

void TSSHSession::ResetStop()
{
    FStopRequested = false;
    if (FWakeFd >= 0) {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t got = ::read(FWakeFd, &count, sizeof count);
    }
}

void TSSHSession::SetCutOnStop(bool AOn)
{
    std::lock_guard<std::mutex> guard(FSockLock);
    FCutOnStop = AOn;
}

void TSSHSession::CutSocket()
{
    std::lock_guard<std::mutex> guard(FSockLock);
    if (NetSocketValid(FSock.load()))
        ::shutdown(static_cast<int>(FSock.load()), SHUT_RDWR);
}

void TSSHSession::CutAndClose()
{
    // Blocking again, so freeing the session finishes its work instead of asking to be called again; with the
    // socket shut down every send and receive fails at once.
    if (FSession)
        Api().libssh2_session_set_blocking(FSession, 1);
    CutSocket();
    Close();
}

bool TSSHSession::Fail(const std::string& AText, std::string& AError)
{
    FLastText = AText;
    AError = AText;
    return false;
}

std::string TSSHSession::SessionError(const std::string& AWhat)
{
    int code = 0;
    std::string detail;
    if (FSession) {
        char* message = nullptr;
        int len = 0;
        code = Api().libssh2_session_last_error(FSession, &message, &len, 1);
        if (message) {
            if (len > 0)
                detail.assign(message, static_cast<size_t>(len));
            Api().libssh2_free(FSession, message);
        }
    }
    if (!detail.empty())
        FLastText = StrFormat(SSshErrorWithDetail, AWhat.c_str(), SSH2ErrorText(code).c_str(), detail.c_str());
    else
        FLastText = StrFormat(SSshErrorPlain, AWhat.c_str(), SSH2ErrorText(code).c_str());
    return FLastText;
}

void TSSHSession::SetTimeout(int32_t AMs)
{
    if (FSession && Api().libssh2_session_set_timeout)
        Api().libssh2_session_set_timeout(FSession, AMs);
}

void TSSHSession::Teardown()
{
    if (FTunnelFd >= 0) {
        ::close(FTunnelFd);
        FTunnelFd = -1;
    }
    if (FSession) {
        // Freed with the session; a channel whose peer is gone cannot be closed politely anyway.
        FTunnel = nullptr;
        if (FHandshaken.load())
            Api().libssh2_session_disconnect_ex(FSession, SSH_DISCONNECT_BY_APPLICATION, "bye", "");
        Api().libssh2_session_free(FSession);
        FSession = nullptr;
        FIo.Packets.ReleaseIdle();
    }
    {
        std::lock_guard<std::mutex> guard(FSockLock);
        TSocket sock = FSock.exchange(InvalidSocket);
        NetClose(sock);
    }
    FHandshaken = false;
    FAuthenticated = false;
}

void TSSHSession::Close()
{
    Teardown();
    FFingerprint.clear();
    FFingerprintSha1.clear();
    FBanner.clear();
}

void TSSHSession::Interrupt()
{
    // Under the socket lock: Exec closes the session itself when the connection is lost, and a shutdown must
    // never reach a descriptor number that was closed and handed out again meanwhile.
    CutSocket();
}

bool TSSHSession::PrepareOpen(const std::string& AHost, int32_t APort, int32_t ATimeoutMs, std::string& AError)
{
    AError.clear();
    FLastText.clear();
    std::string loadError;
    if (!LoadLibSSH2(loadError))
        return Fail(loadError, AError);
    Teardown();
    FFingerprint.clear();
    FFingerprintSha1.clear();
    FBanner.clear();
    FHost = AHost;
    FPort = APort;
    FTimeoutMs = ATimeoutMs > 0 ? ATimeoutMs : DefaultConnectTimeoutMs;
    return true;
}

bool TSSHSession::Open(const std::string& AHost, int32_t APort, int32_t ATimeoutMs, std::string& AError)
{
    if (!PrepareOpen(AHost, APort, ATimeoutMs, AError))
        return false;
    SetCutOnStop(true);
    TScopeExit cutOff([this]() { SetCutOnStop(false); });
    std::string netError;
    TSocket sock = NetConnect(AHost, APort, FTimeoutMs, netError, FWakeFd);
    if (!NetSocketValid(sock))
        return Fail(netError, AError);
    return Handshake(sock, true, AError);
}

bool TSSHSession::OpenOn(TSocket ASock, const std::string& AHost, int32_t APort, int32_t ATimeoutMs,
                         std::string& AError)
{
    if (!PrepareOpen(AHost, APort, ATimeoutMs, AError)) {
        NetClose(ASock);
        return false;
    }
    SetCutOnStop(true);
    TScopeExit cutOff([this]() { SetCutOnStop(false); });
    return Handshake(ASock, false, AError);
}

bool TSSHSession::Handshake(TSocket ASock, bool ADirect, std::string& AError)
{
    const TSocket sock = ASock;
    {
        std::lock_guard<std::mutex> guard(FSockLock);
        FSock = sock;
    }
    // A stop that came while the socket was not yet stored found nothing to shut down.
    if (FStopRequested.load()) {
        Fail(StrFormat(SNetConnectStopped, FHost.c_str(), FPort), AError);
        Close();
        return false;
    }
    int one = 1;
    // libssh2 writes each packet on its own; without this, Nagle's algorithm holds back the next request
    // until the server acknowledges the previous one.
    ::setsockopt(static_cast<int>(sock), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    FIo.Recv.Reset();
    FSession = Api().libssh2_session_init_ex(&PoolAlloc, &PoolFree, &PoolRealloc, &FIo);
    if (!FSession) {
        Fail(SSshAllocFailed, AError);
        Close();
        return false;
    }
    if (Api().libssh2_session_callback_set) {
        Api().libssh2_session_callback_set(FSession, LIBSSH2_CALLBACK_RECV,
                                           reinterpret_cast<void*>(&RecvBufferedQuickAck));
        Api().libssh2_session_callback_set(FSession, LIBSSH2_CALLBACK_SEND, reinterpret_cast<void*>(&SendCounted));
    }
    Api().libssh2_session_set_blocking(FSession, 1);
    SetTimeout(FTimeoutMs);

    if (int rc = Api().libssh2_session_handshake(FSession, static_cast<libssh2_socket_t>(sock)); rc != 0) {
        AError = SessionError(SSshHandshakeFailed);
        // "No cipher matches" would send the user after the wrong cause when the server's only host key is RSA.
        // Asked directly, so only for a server the program reaches itself.
        if (ADirect && rc == LIBSSH2_ERROR_KEX_FAILURE && !LibSSH2HasRsaSha2(Api())) {
            const std::string algorithms = ServerHostKeyAlgorithms(FHost, FPort, FTimeoutMs);
            if (OnlySha2RsaHostKeys(algorithms))
                Fail(StrFormat(SSshRsaHostKeyOnly, algorithms.c_str()), AError);
        }
        Close();
        return false;
    }

    if (const char* sha1 = Api().libssh2_hostkey_hash(FSession, LIBSSH2_HOSTKEY_HASH_SHA1))
        FFingerprintSha1 = HashFingerprint(sha1, 20, "SHA1");
    if (const char* hash = Api().libssh2_hostkey_hash(FSession, LIBSSH2_HOSTKEY_HASH_SHA256))
        FFingerprint = HashFingerprint(hash, 32, "SHA256");
    else
        FFingerprint = FFingerprintSha1;
    const char* banner = Api().libssh2_session_banner_get(FSession);
    FBanner = banner ? banner : "";
    FHandshaken = true;
    return true;
}

bool TSSHSession::Authenticate(const std::string& AUser, TAuthKind AAuth, const std::string& APassword,
                               const std::string& APrivateKey, const std::string& APassphrase, std::string& AError)
{
    AError.clear();
    FLastText.clear();
    FAuthWarning.clear();
    FAuthenticated = false;
    if (!FSession || !FHandshaken.load())
        return Fail(SSshNotHandshaken, AError);
    if (AUser.empty())
        return Fail(SSshUserEmpty, AError);
    SetTimeout(DefaultAuthTimeoutMs);
    SetCutOnStop(true);
    TScopeExit cutOff([this]() { SetCutOnStop(false); });
    if (FStopRequested.load())
        CutSocket();

    const auto userLen = static_cast<unsigned int>(AUser.size());
    int rc;
    if (AAuth == akKey) {
        if (APrivateKey.empty())
            return Fail(SSshNoKeyPath, AError);
        if (std::string problem = KeyFileProblem(APrivateKey, !APassphrase.empty()); !problem.empty())
            return Fail(problem, AError);
        // OpenSSH refuses such a key; the login here goes on, and the user is told why it should not.
        FAuthWarning = KeyFileModeWarning(APrivateKey);
        rc =
            Api().libssh2_userauth_publickey_fromfile_ex(FSession, AUser.c_str(), userLen, nullptr, APrivateKey.c_str(),
                                                         APassphrase.empty() ? nullptr : APassphrase.c_str());
    } else if (AAuth == akAgent) {
        if (!AgentAuthenticate(FSession, AUser, AError))
            return Fail(AError, AError);
        rc = 0;
    } else {
        // Servers that log in through PAM often offer only keyboard-interactive: its password question gets
        // the password, anything else goes to the user.
        bool acceptedNone = false;
        std::string methods = OfferedAuthMethods(FSession, AUser, acceptedNone);
        if (acceptedNone) {
            FAuthenticated = true;
            return true;
        }
        if (!methods.empty() && !OffersMethod(methods, "password") && OffersMethod(methods, "keyboard-interactive")) {
            std::string kbdError;
            rc = KbdIntAuthenticate(FSession, AUser, APassword, FPromptFunc, kbdError);
            if (rc != 0 && !kbdError.empty())
                return Fail(kbdError, AError);
        } else {
            // A profile that keeps no password: the user is asked, as for a server's own password question.
            std::string typed;
            const std::string* password = &APassword;
            if (APassword.empty() && FPromptFunc) {
                const TSSHPrompt prompt{"", "", StrFormat(SSshAskPassword, AUser.c_str(), FHost.c_str(), FPort), false};
                if (!FPromptFunc(prompt, typed))
                    return Fail(SSshPasswordNotGiven, AError);
                password = &typed;
            }
            rc = Api().libssh2_userauth_password_ex(FSession, AUser.c_str(), userLen, password->c_str(),
                                                    static_cast<unsigned int>(password->size()), nullptr);
            std::fill(typed.begin(), typed.end(), '\0');
        }
    }
    if (rc != 0) {
        // libssh2 reads a key file it cannot decrypt as one it cannot read: say what is wrong with it.
        if (AAuth == akKey && rc == LIBSSH2_ERROR_FILE && FileExists(APrivateKey) && KeyFileIsEncrypted(APrivateKey))
            return Fail(
                StrFormat(APassphrase.empty() ? SSshKeyPassphraseMissing : SSshKeyPassphraseWrong, APrivateKey.c_str()),
                AError);
        // The server said no to the login itself: libssh2's texts would only repeat that the authentication
        // failed, so the message says once what was refused.
        const bool refused =
            rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED || (AAuth == akKey && rc == LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED);
        if (refused && AAuth != akKey)
            return Fail(SSshAuthWrongPassword, AError);
        if (refused)
            Fail(StrFormat(SSshAuthKeyRefused, APrivateKey.c_str(), AUser.c_str()), AError);
        else
            AError = SessionError(SSshAuthFailed);
        // libssh2 before 1.11 signs with RSA keys only as SHA-1 "ssh-rsa", which OpenSSH 8.8 and later
        // refuse by default; the bare "Authentication failed" would send the user after the wrong cause.
        if (refused && AAuth == akKey && !LibSSH2HasRsaSha2(Api()) && KeyFileIsRsa(APrivateKey)) {
            FLastText += ". ";
            FLastText += SSshRsaHint;
            AError = FLastText;
        }
        return false;
    }
    FAuthenticated = true;
    return true;
}

std::string TSSHSession::StepError(const std::string& AWhat, long ARc)
{
    if (ARc != LIBSSH2_ERROR_TIMEOUT)
        return SessionError(AWhat);
    // Drive's own time-out: libssh2 itself only saw "would block".
    FLastText =
        StrFormat(SSshErrorWithDetail, AWhat.c_str(), SSH2ErrorText(LIBSSH2_ERROR_TIMEOUT).c_str(), SSshWaitTimedOut);
    return FLastText;
}

void TSSHSession::WaitSocket(int64_t ADeadline, bool AWatchStop)
{
    int64_t remaining = ADeadline - MonotonicMs();
    if (remaining <= 0)
        return;
    const auto& api = Api();
    short events = POLLIN;
    if (api.libssh2_session_block_directions) {
        int directions = api.libssh2_session_block_directions(FSession);
        events = static_cast<short>(((directions & LIBSSH2_SESSION_BLOCK_INBOUND) ? POLLIN : 0) |
                                    ((directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) ? POLLOUT : 0));
        // No direction named: libssh2 has work of its own left, so it is asked again soon.
        if (events == 0) {
            events = POLLIN;
            remaining = std::min<int64_t>(remaining, 10);
        }
    } else {
        // Without the directions a wait for sending could look like one for receiving: look again often.
        remaining = std::min<int64_t>(remaining, 50);
    }
    pollfd fds[2] = {{static_cast<int>(FSock.load()), events, 0}, {FWakeFd, POLLIN, 0}};
    nfds_t count = AWatchStop && FWakeFd >= 0 ? 2 : 1;
    ::poll(fds, count, static_cast<int>(std::min<int64_t>(remaining, 1 << 30)));
}

template <class TStep> long TSSHSession::Drive(TStep AStep, int32_t ATimeoutMs, TStopGrace& AGrace, bool AAbandonOnStop)
{
    int64_t deadline = MonotonicMs() + ATimeoutMs;
    for (;;) {
        if (!AGrace.Stopped && FStopRequested.load()) {
            AGrace.Stopped = true;
            AGrace.Deadline = MonotonicMs() + AGrace.LengthMs;
            if (AAbandonOnStop)
                return RcStopped;
        }
        if (AGrace.Stopped)
            deadline = std::min(deadline, AGrace.Deadline);
        long rc = AStep();
        if (rc != LIBSSH2_ERROR_EAGAIN)
            return rc;
        if (MonotonicMs() >= deadline)
            return LIBSSH2_ERROR_TIMEOUT;
        // Once stopped the wake descriptor stays readable, so it is no longer watched.
        WaitSocket(deadline, !AGrace.Stopped);
    }
}

void TSSHSession::SetKeepalive(int32_t AIntervalMs, int32_t ACountMax)
{
    FKeepaliveIntervalMs = std::max<int32_t>(AIntervalMs, 1);
    FKeepaliveCountMax = std::max<int32_t>(ACountMax, 1);
}

bool TSSHSession::SendKeepalive()
{
    const auto& api = Api();
    // Sent only when no packet is half written: libssh2 cannot queue a second one behind it.
    if (api.libssh2_session_block_directions &&
        (api.libssh2_session_block_directions(FSession) & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0)
        return false;
    const uint64_t before = FIo.BytesSent;
    int secondsToNext = 0;
    api.libssh2_keepalive_send(FSession, &secondsToNext);
    // libssh2 sends at most one keepalive every two seconds; one it held back is not waited for.
    return FIo.BytesSent != before;
}

template <class TStep> long TSSHSession::DriveAlive(TStep AStep, TStopGrace& AGrace, bool AAbandonOnStop)
{
    const auto& api = Api();
    // Without them nothing tells a silent command from a dead server: only the old limit is left.
    if (!api.libssh2_keepalive_config || !api.libssh2_keepalive_send || !api.libssh2_session_callback_set)
        return Drive(AStep, DefaultExecTimeoutMs, AGrace, AAbandonOnStop);
    for (;;) {
        long rc = Drive(AStep, FKeepaliveIntervalMs, AGrace, AAbandonOnStop);
        // A stop has its own deadline; only silence is answered with a keepalive.
        if (rc != LIBSSH2_ERROR_TIMEOUT || AGrace.Stopped)
            return rc;
        // Any bytes from the server, a keepalive's answer or anything else, show it is still there.
        if (FIo.Arrivals != FSeenArrivals) {
            FSeenArrivals = FIo.Arrivals;
            FUnanswered = 0;
        } else if (FKeepalivePending)
            ++FUnanswered;
        if (FUnanswered >= FKeepaliveCountMax)
            return RcLost;
        FKeepalivePending = SendKeepalive();
    }
}

// Owns one channel of the session: whatever way a step ends, the channel is freed (within the stop grace, or the
// connection is cut). A channel of a session that was closed meanwhile went with the session.
class TSSHSession::TChannel
{
public:
    TChannel(TSSHSession& AOwner, TStopGrace& AGrace) : FOwner(AOwner), FGrace(AGrace) {}
    ~TChannel() { Free(); }
    TChannel(const TChannel&) = delete;
    TChannel& operator=(const TChannel&) = delete;
    LIBSSH2_CHANNEL* Get() const { return FChannel; }
    void Set(LIBSSH2_CHANNEL* AChannel) { FChannel = AChannel; }
    void Free()
    {
        LIBSSH2_CHANNEL* channel = std::exchange(FChannel, nullptr);
        if (channel && FOwner.FSession)
            FOwner.FreeChannel(channel, FGrace);
    }

private:
    TSSHSession& FOwner;
    TStopGrace& FGrace;
    LIBSSH2_CHANNEL* FChannel = nullptr;
};

void TSSHSession::FreeChannel(LIBSSH2_CHANNEL* AChannel, TStopGrace& AGrace)
{
    long rc =
        Drive([&]() -> long { return Api().libssh2_channel_free(AChannel); }, DefaultExecTimeoutMs, AGrace, false);
    // A channel libssh2 could not let go of in time leaves the session in the middle of a packet.
    if (rc != 0)
        CutAndClose();
}

void TSSHSession::AbandonChannel(TChannel& AChannel, TStopGrace& AGrace)
{
    const auto& api = Api();
    LIBSSH2_CHANNEL* channel = AChannel.Get();
    if (!channel || !FSession)
        return;
    // sshd answers the close of a channel only once its command has ended, and a silent command may run on
    // for long. libssh2's close, though, waits only for the next packet of any kind, so a keepalive request,
    // which the server always answers, ends the wait. Whatever still comes for the channel after it is freed
    // libssh2 drops.
    bool keepaliveSent = false;
    auto closeStep = [&]() -> long {
        long rc = api.libssh2_channel_close(channel);
        // Sent only when no packet is half written: libssh2 cannot queue a second one behind it.
        if (rc == LIBSSH2_ERROR_EAGAIN && !keepaliveSent && api.libssh2_keepalive_config &&
            api.libssh2_keepalive_send && api.libssh2_session_block_directions &&
            (api.libssh2_session_block_directions(FSession) & LIBSSH2_SESSION_BLOCK_OUTBOUND) == 0) {
            api.libssh2_keepalive_config(FSession, 1, 1);
            int secondsToNext = 0;
            api.libssh2_keepalive_send(FSession, &secondsToNext);
            keepaliveSent = true;
        }
        return rc;
    };
    if (Drive(closeStep, StopGraceMs, AGrace, false) != 0)
        CutAndClose();
    AChannel.Free();
}

bool TSSHSession::EndStoppedCommand(TChannel& AChannel, TWrapReport* AReport, TStopGrace& AGrace)
{
    const auto& api = Api();
    LIBSSH2_CHANNEL* channel = AChannel.Get();
    // A library that can (libssh2 1.11) first asks the server to end the command, as Ctrl+C would in a terminal.
    // sshd signals only the process it started, and servers before OpenSSH 7.9 ignore the request: the wrapper's
    // group is ended all the same.
    if (api.libssh2_channel_signal_ex)
        Drive([&]() -> long { return LibSSH2SignalChannel(api, channel, "TERM"); }, StopGraceMs, AGrace, false);
    if (!AReport)
        return false;
    // The report may still be on its way: output is read on (and dropped) until it comes. Output that ends first
    // ends before the wrapper started the command. A busy server may take a while to start the wrapper's shell
    // after a stop that came right after the command was sent, so the wait has the whole grace.
    std::vector<char> buffer(ReadBlockBytes);
    while (AReport->Waiting()) {
        const long n =
            Drive([&]() -> long { return api.libssh2_channel_read_ex(channel, 0, buffer.data(), buffer.size()); },
                  DefaultExecTimeoutMs, AGrace, false);
        if (n == 0 || n == LIBSSH2_ERROR_CHANNEL_CLOSED)
            return true;
        if (n < 0)
            return false;
        AReport->Feed(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    // However late the report came, ending the group still gets its TERM, the kill grace and the second channel.
    AGrace.Deadline = std::max(AGrace.Deadline, MonotonicMs() + StopGraceMs + FKillGraceMs);
    return AReport->Pgid() > 0 && KillGroup(AReport->Pgid(), AGrace);
}

long TSSHSession::OpenChannel(TChannel& AChannel, int32_t ATimeoutMs, TStopGrace& AGrace)
{
    const auto& api = Api();
    LIBSSH2_SESSION* session = FSession;
    return Drive(
        [&]() -> long {
            AChannel.Set(api.libssh2_channel_open_ex(session, "session", 7, LIBSSH2_CHANNEL_WINDOW_DEFAULT,
                                                     LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0));
            return AChannel.Get() ? 0 : api.libssh2_session_last_errno(session);
        },
        ATimeoutMs, AGrace, false);
}

bool TSSHSession::KillGroup(int64_t APgid, TStopGrace& AGrace)
{
    const auto& api = Api();
    TChannel killer(*this, AGrace);
    long rc = OpenChannel(killer, StopGraceMs, AGrace);
    if (rc != 0)
        return false;
    LIBSSH2_CHANNEL* channel = killer.Get();
    const std::string text = KillGroupText(APgid, FKillGraceMs);
    rc = Drive(
        [&]() -> long {
            return api.libssh2_channel_process_startup(channel, "exec", 4, text.data(),
                                                       static_cast<unsigned int>(text.size()));
        },
        StopGraceMs, AGrace, false);
    if (rc == 0)
        rc = Drive([&]() -> long { return api.libssh2_channel_send_eof(channel); }, StopGraceMs, AGrace, false);
    char sink[256];
    while (rc == 0) {
        const long n = Drive([&]() -> long { return api.libssh2_channel_read_ex(channel, 0, sink, sizeof sink); },
                             FKillGraceMs + StopGraceMs, AGrace, false);
        if (n == 0 || n == LIBSSH2_ERROR_CHANNEL_CLOSED)
            break;
        if (n < 0)
            rc = n;
    }
    if (rc == 0)
        rc = Drive([&]() -> long { return api.libssh2_channel_close(channel); }, StopGraceMs, AGrace, false);
    if (rc == 0)
        rc = Drive([&]() -> long { return api.libssh2_channel_wait_closed(channel); }, StopGraceMs, AGrace, false);
    return rc == 0 && api.libssh2_channel_get_exit_status(channel) == 0;
}

TKnownHostsResult TSSHSession::CheckKnownHosts(const std::string& AFile)
{
    if (!FSession || !FHandshaken.load())
        return {};
    return KnownHostsLookup(FSession, FHost, FPort, AFile);
}

std::string TSSHSession::HostKeyBlob() const
{
    if (!FSession || !FHandshaken.load() || !Api().libssh2_session_hostkey)
        return {};
    size_t len = 0;
    int type = 0;
    const char* key = Api().libssh2_session_hostkey(FSession, &len, &type);
    return key ? std::string(key, len) : std::string();
}

int32_t TSSHSession::Exec(const std::string& ACmd, const TSSHLineSink& ASink, std::string& AError,
                          const TSSHBlockDone& ABlockDone)
{
    TLineSplitter splitter(ASink);
    return RunExec(ACmd, splitter, AError, ABlockDone);
}

int32_t TSSHSession::Exec(const std::string& ACmd, TOutputLines& AOut, std::string& AError,
                          const TSSHBlockDone& ABlockDone, TLineView AView)
{
    TLineSplitter splitter(AOut, MaxLineBytes, AView);
    return RunExec(ACmd, splitter, AError, ABlockDone);
}

int32_t TSSHSession::RunExec(const std::string& ACmd, TLineSplitter& ASplitter, std::string& AError,
                             const TSSHBlockDone& ABlockDone)
{
    AError.clear();
    FLastText.clear();
    FExitCode = -1;
    FStopEndedCommand = true;
    if (!FSession || !FAuthenticated.load()) {
        Fail(SSshNotAuthenticated, AError);
        return -1;
    }
    if (ACmd.empty()) {
        Fail(SSshCommandEmpty, AError);
        return -1;
    }
    if (FStopRequested.load())
        return -1;
    SetTimeout(DefaultExecTimeoutMs);
    FConnectionLost = false;
    FUnanswered = 0;
    FKeepalivePending = false;
    FSeenArrivals = FIo.Arrivals;

    const auto& api = Api();
    LIBSSH2_SESSION* session = FSession;
    // Non-blocking inside, with our own waits that also watch for a stop request: a blocking libssh2 call
    // could only be ended by shutting the socket down, and that would cost the session.
    api.libssh2_session_set_blocking(session, 0);
    TScopeExit blocking([this]() {
        if (FSession)
            Api().libssh2_session_set_blocking(FSession, 1);
    });
    // A long output leaves many packet blocks behind; an idle session keeps none.
    TScopeExit releasePackets([this]() { FIo.Packets.ReleaseIdle(); });
    const bool wrapped = !FRunAsTyped;
    const std::string nonce = wrapped ? NewWrapNonce() : std::string();
    const std::string execText = wrapped ? WrappedExecText(nonce) : ACmd;
    TWrapReport report(nonce);
    TStopGrace grace;
    // A stopped command's group gets its TERM, its grace and its KILL before the channel is closed.
    if (wrapped)
        grace.LengthMs = 2 * StopGraceMs + FKillGraceMs;
    if (api.libssh2_keepalive_config)
        api.libssh2_keepalive_config(session, 1, 1);
    // The connection is gone or the server no longer answers: no exit status can come any more.
    auto lose = [&](long ARc) {
        FConnectionLost = true;
        FStopEndedCommand = false;
        Fail(ARc == RcLost ? StrFormat(SSshServerSilent, FKeepaliveCountMax, FKeepaliveIntervalMs / 1000.0)
                           : std::string(SSshConnectionLost),
             AError);
        CutAndClose();
        return -1;
    };
    auto lostConnection = [](long ARc) {
        return ARc == RcLost || ARc == LIBSSH2_ERROR_SOCKET_DISCONNECT || ARc == LIBSSH2_ERROR_SOCKET_RECV ||
               ARc == LIBSSH2_ERROR_SOCKET_SEND || ARc == LIBSSH2_ERROR_SOCKET_TIMEOUT || ARc == LIBSSH2_ERROR_PROTO;
    };
    auto finishLines = [&]() {
        const std::string_view held = report.Finish();
        ASplitter.Feed(held.data(), held.size());
        ASplitter.Finish();
        if (ABlockDone)
            ABlockDone({});
    };
    // The command was started, or may have been: it is ended on the server where the wrapper lets it be.
    TChannel channel(*this, grace);
    auto stopCommand = [&]() {
        // The report is waited for first: a stop that came before it must not give it up.
        FStopEndedCommand = EndStoppedCommand(channel, wrapped ? &report : nullptr, grace);
        finishLines();
        // Closing gets a grace of its own after the group's end.
        grace.Deadline = std::max(grace.Deadline, MonotonicMs() + StopGraceMs);
        AbandonChannel(channel, grace);
        return -1;
    };

    long rc = OpenChannel(channel, DefaultExecTimeoutMs, grace);
    if (!channel.Get()) {
        if (grace.Stopped) {
            // An open left half done cannot be taken up again; no command was started.
            CutAndClose();
            return -1;
        }
        AError = StepError(SSshChannelOpenFailed, rc);
        return -1;
    }
    LIBSSH2_CHANNEL* ch = channel.Get();
    api.libssh2_channel_handle_extended_data2(ch, LIBSSH2_CHANNEL_EXTENDED_DATA_MERGE);
    rc = Drive(
        [&]() -> long {
            return api.libssh2_channel_process_startup(ch, "exec", 4, execText.data(),
                                                       static_cast<unsigned int>(execText.size()));
        },
        DefaultExecTimeoutMs, grace, false);
    if (grace.Stopped)
        return stopCommand();
    if (rc != 0) {
        AError = StepError(SSshCommandStartFailed, rc);
        return -1;
    }
    // Standard input: the wrapper's carries the command's text, and then it ends, for the command as well, as
    // with "ssh -n": a program that reads it (read, cat, a confirmation prompt) sees its end at once instead of
    // waiting for ever. Nothing waits for an answer, so the output is not held back by a round trip.
    for (size_t sent = 0; wrapped && rc == 0 && sent < ACmd.size();) {
        rc =
            Drive([&]() -> long { return api.libssh2_channel_write_ex(ch, 0, ACmd.data() + sent, ACmd.size() - sent); },
                  DefaultExecTimeoutMs, grace, false);
        if (rc > 0) {
            sent += static_cast<size_t>(rc);
            rc = 0;
        }
    }
    if (rc == 0)
        rc = Drive([&]() -> long { return api.libssh2_channel_send_eof(ch); }, DefaultExecTimeoutMs, grace, false);
    if (grace.Stopped)
        return stopCommand();
    if (lostConnection(rc))
        return lose(rc);
    if (rc != 0) {
        AError = StepError(SSshCommandStartFailed, rc);
        return -1;
    }

    std::vector<char> buffer(ReadBlockBytes);
    for (;;) {
        long n = DriveAlive([&]() -> long { return api.libssh2_channel_read_ex(ch, 0, buffer.data(), buffer.size()); },
                            grace, true);
        if (n == RcStopped)
            return stopCommand();
        if (n > 0) {
            std::string_view bytes(buffer.data(), static_cast<size_t>(n));
            if (wrapped)
                bytes = report.Feed(bytes);
            ASplitter.Feed(bytes.data(), bytes.size());
            if (ABlockDone)
                ABlockDone(ASplitter.Pending());
            continue;
        }
        // A channel the server closed ends the output; whether an exit status came is decided below.
        if (n == 0 || n == LIBSSH2_ERROR_CHANNEL_CLOSED)
            break;
        if (lostConnection(n)) {
            finishLines();
            return lose(n);
        }
        AError = StepError(StrFormat(SSshReadFailed, static_cast<int>(n)), n);
        return -1;
    }
    finishLines();

    // Only the last result counts: the server's close of the channel, which it sends after the exit status.
    // libssh2 reports an exit status of 0 when none came, so a connection that ended before the close must
    // not reach it.
    rc = DriveAlive([&]() -> long { return api.libssh2_channel_wait_eof(ch); }, grace, false);
    if (rc != RcLost)
        rc = DriveAlive([&]() -> long { return api.libssh2_channel_close(ch); }, grace, false);
    if (rc != RcLost)
        rc = DriveAlive([&]() -> long { return api.libssh2_channel_wait_closed(ch); }, grace, false);
    if (grace.Stopped) {
        // The output had ended: the command has too, or is about to.
        AbandonChannel(channel, grace);
        return -1;
    }
    if (rc != 0)
        return lose(rc);
    FExitCode = api.libssh2_channel_get_exit_status(ch);

    // A command killed by a signal has no exit status, and libssh2 then reports 0: a failure would look
    // like success. The shell's convention, 128 + the signal number, keeps it a failure.
    if (api.libssh2_channel_get_exit_signal) {
        char* signal = nullptr;
        size_t signalLen = 0;
        if (api.libssh2_channel_get_exit_signal(ch, &signal, &signalLen, nullptr, nullptr, nullptr, nullptr) == 0 &&
            signal) {
            std::string name(signal, signalLen);
            api.libssh2_free(session, signal);
            if (!name.empty()) {
                int number = SignalNumber(name);
                FExitCode = number > 0 ? 128 + number : 255;
                Fail(StrFormat(SSshKilledBySignal, name.c_str()), AError);
            }
        }
    }
    channel.Free();
    return FExitCode;
}

bool TSSHSession::Forward(const std::string& AHost, int32_t APort, TSocket& ALocal, std::string& AError)
{
    AError.clear();
    FLastText.clear();
    ALocal = InvalidSocket;
    const auto& api = Api();
    if (!FSession || !FAuthenticated.load())
        return Fail(SSshNotAuthenticated, AError);
    if (!api.libssh2_channel_direct_tcpip_ex || !api.libssh2_channel_write_ex)
        return Fail(SSshTunnelUnsupported, AError);
    SetTimeout(FTimeoutMs);
    SetCutOnStop(true);
    TScopeExit cutOff([this]() { SetCutOnStop(false); });
    if (FStopRequested.load())
        CutSocket();
    api.libssh2_session_set_blocking(FSession, 1);
    // The originator is only informative; OpenSSH's client sends the loopback address as well.
    LIBSSH2_CHANNEL* channel = api.libssh2_channel_direct_tcpip_ex(FSession, AHost.c_str(), APort, "127.0.0.1", 22);
    if (!channel) {
        AError = SessionError(SSshTunnelFailed);
        return false;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        Fail(StrFormat(SSshErrorPlain, SSshTunnelFailed, NetLastErrorText().c_str()), AError);
        api.libssh2_channel_free(channel);
        return false;
    }
    ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    FTunnel = channel;
    FTunnelFd = pair[0];
    ALocal = pair[1];
    return true;
}

void TSSHSession::EndTunnel()
{
    if (FTunnelFd >= 0)
        ::shutdown(FTunnelFd, SHUT_RDWR);
}

bool TSSHSession::Pump(std::string& AError)
{
    AError.clear();
    if (!FSession || !FTunnel || FTunnelFd < 0)
        return Fail(SSshNotAuthenticated, AError);
    // The bastion side never blocks: one thread serves both directions, and a stop request is seen at once.
    Api().libssh2_session_set_blocking(FSession, 0);
    // Blocking again afterwards, so closing the session finishes its work instead of asking to be called again.
    TScopeExit blocking([this]() {
        if (FSession)
            Api().libssh2_session_set_blocking(FSession, 1);
    });
    if (PumpTunnel(FSession, FTunnel, FTunnelFd, static_cast<int>(FSock.load()), FWakeFd, FStopRequested))
        return true;
    AError = SessionError(SJumpTunnelEnded);
    return false;
}
