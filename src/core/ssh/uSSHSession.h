// One SSH connection driven step by step: open, authenticate, run commands one at a time, close.
// Every call blocks and runs on one thread at a time; the session has no threads and no locks of its own.
#pragma once

#include "core/net/uNet.h"
#include "core/openssh/uKnownHosts.h"
#include "core/openssh/uSSHAuthMethods.h"
#include "core/profile/uProfile.h"
#include "core/ssh/uLineSplitter.h"
#include "core/ssh/uOutputLines.h"
#include "core/ssh/uPacketPool.h"
#include "core/ssh/uRecvBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

struct _LIBSSH2_SESSION;
struct _LIBSSH2_CHANNEL;
class TWrapReport;

inline constexpr int32_t DefaultConnectTimeoutMs = 15000;
inline constexpr int32_t DefaultAuthTimeoutMs = 20000;
inline constexpr int32_t DefaultExecTimeoutMs = 600000;
// Command output is read in blocks of this size.
inline constexpr size_t ReadBlockBytes = 32768;
// After a stop request Exec has this long to close its channel politely; past it the connection is cut.
inline constexpr int32_t StopGraceMs = 700;
// A stopped command's processes on the server get TERM, and KILL when any of them is left after this long.
inline constexpr int32_t DefaultKillGraceMs = 1000;
// While a command is silent Exec asks the server after this long whether it is still there (an SSH keepalive),
// and counts the connection lost when this many such questions in a row got no answer.
inline constexpr int32_t DefaultKeepaliveIntervalMs = 15000;
inline constexpr int32_t DefaultKeepaliveCountMax = 3;

// What libssh2 reaches through a session's abstract pointer: the socket's receive buffer and the memory for
// its packets.
struct TSSHSessionIo
{
    TRecvBuffer Recv;
    TPacketPool Packets;
    // Reads of the socket that brought bytes, and bytes written to it: whether the server said anything, and
    // whether libssh2 really sent a keepalive, can only be seen here.
    uint64_t Arrivals = 0;
    uint64_t BytesSent = 0;
};

// Called after the lines of one block of output were handed to the line sink, and once at the end: a sink
// that collects lines in batches hands them on here, so no line waits for more output. APartial holds the bytes
// after the last line feed as received (a prompt, a progress bar), valid only during the call; empty at the end.
using TSSHBlockDone = std::function<void(std::string_view APartial)>;

class TSSHSession
{
public:
    TSSHSession();
    virtual ~TSSHSession();
    TSSHSession(const TSSHSession&) = delete;
    TSSHSession& operator=(const TSSHSession&) = delete;

    // TCP connect within ATimeoutMs (0 or less: 15000), handshake, fingerprint and banner.
    [[nodiscard]] bool Open(const std::string& AHost, int32_t APort, int32_t ATimeoutMs, std::string& AError);
    // As Open, over a connected socket instead of a TCP connect of its own (a tunnel through a jump host); the
    // session owns ASock from here on, also when it fails. AHost and APort name the server in its messages.
    [[nodiscard]] bool OpenOn(TSocket ASock, const std::string& AHost, int32_t APort, int32_t ATimeoutMs,
                              std::string& AError);
    [[nodiscard]] bool Authenticate(const std::string& AUser, TAuthKind AAuth, const std::string& APassword,
                                    const std::string& APrivateKey, const std::string& APassphrase,
                                    std::string& AError);
    // Runs ACmd on an exec channel, standard error merged into standard output, and hands every line to
    // ASink. Returns the exit status, -1 on failure; a command ended by a signal gives 128 + its number
    // and names the signal in AError. An exit status counts only when the server closed the channel after
    // the command: a connection that ends first, or a server that stops answering the keepalives sent while
    // the command is silent, fails with "Connection lost" (ConnectionLost) and closes the session.
    [[nodiscard]] int32_t Exec(const std::string& ACmd, const TSSHLineSink& ASink, std::string& AError,
                               const TSSHBlockDone& ABlockDone = nullptr);
    // As above, the lines collected into AOut, as sent or (lvTerminal) as a terminal shows them.
    [[nodiscard]] int32_t Exec(const std::string& ACmd, TOutputLines& AOut, std::string& AError,
                               const TSSHBlockDone& ABlockDone = nullptr, TLineView AView = lvRaw);
    void Close();
    // On a logged-in session: asks the server for a TCP connection to AHost:APort (a direct-tcpip channel) and
    // bridges it to a socket pair whose other end goes to ALocal, for the next session's OpenOn. Pump must then
    // run, on a thread of its own; from here on only Pump and Close touch this session.
    [[nodiscard]] bool Forward(const std::string& AHost, int32_t APort, TSocket& ALocal, std::string& AError);
    // Carries bytes both ways between the forwarded channel and the socket pair until the far side or the
    // local end closes (true) or a stop is requested (true), or this session's own connection fails (false,
    // with the cause). The caller then calls EndTunnel.
    [[nodiscard]] bool Pump(std::string& AError);
    // Shuts this side's end of the socket pair down, so the session on the other end sees its connection end.
    void EndTunnel();
    // Shuts the connection down from another thread, so a call blocked on it returns at once; the socket
    // itself stays open until Close. Safe while Exec closes the session itself (a lost connection); the caller
    // makes sure Open does not run at the same time.
    void Interrupt();

    // Asks the call in progress to end as soon as it can; safe from any thread, and a second request does
    // nothing. Exec closes its channel and keeps the session (or, if the server does not answer within
    // StopGraceMs, closes the connection); Open and Authenticate, which wait inside libssh2, are cut off by
    // shutting the socket down, and their caller closes the session afterwards.
    void RequestStop();
    // Forgets an earlier stop request. Called by the owner before each step, while no call runs.
    void ResetStop();
    bool StopRequested() const { return FStopRequested.load(); }
    // Who answers keyboard-interactive questions other than the password (one-time codes); none by default.
    void SetPromptFunc(TSSHPromptFunc AFunc) { FPromptFunc = std::move(AFunc); }
    // A warning the last Authenticate gave while it went on (a key file others may read), or empty.
    const std::string& AuthWarning() const { return FAuthWarning; }
    // Shortens the keepalive interval and count for tests (see DefaultKeepaliveIntervalMs); call between steps.
    void SetKeepalive(int32_t AIntervalMs, int32_t ACountMax);
    // Runs commands exactly as given, without the wrapper that lets Stop end them on the server: for servers whose
    // login shell is no shell, or that force a command of their own. Call between steps.
    void SetRunAsTyped(bool AOn) { FRunAsTyped = AOn; }
    // Shortens the time a stopped command has between TERM and KILL (DefaultKillGraceMs); call between steps.
    void SetKillGrace(int32_t AMs) { FKillGraceMs = std::max<int32_t>(AMs, 0); }
    // After an Exec a stop ended: true when the command is known to have ended on the server, false when it may
    // still be running there (commands run as typed, a server that did not let it be ended, a connection lost).
    bool StopEndedCommand() const { return FStopEndedCommand; }
    // The last Exec failed because the connection ended or the server stopped answering.
    bool ConnectionLost() const { return FConnectionLost; }
    // Looks the open connection's host key up in an OpenSSH known_hosts file; khNotChecked when not open.
    TKnownHostsResult CheckKnownHosts(const std::string& AFile);
    // For units that drive libssh2 themselves over this logged-in session (file transfers), on the thread that
    // makes the session's calls: the libssh2 session (null when closed), its socket, and the descriptor a stop
    // request makes readable (-1 when there is none).
    _LIBSSH2_SESSION* RawSession() const { return FSession; }
    int RawSocket() const { return static_cast<int>(FSock.load()); }
    int StopFd() const { return FWakeFd; }
    // Cuts the connection and closes the session: the way out when the server no longer lets a step finish.
    void CutOff() { CutAndClose(); }
    // The open connection's host key as the server sent it (its type named inside); empty when not open.
    std::string HostKeyBlob() const;

    // Read from any thread: a job manager asks while no job runs, or at any time for a quick look.
    bool Handshaken() const { return FHandshaken.load(); }
    bool Authenticated() const { return FAuthenticated.load(); }
    const std::string& Fingerprint() const { return FFingerprint; }
    // The same host key's SHA-1 fingerprint, which profiles from older versions may hold ("" when unknown).
    const std::string& FingerprintSha1() const { return FFingerprintSha1; }
    const std::string& Banner() const { return FBanner; }
    const std::string& Host() const { return FHost; }
    int32_t Port() const { return FPort; }
    const std::string& LastErrorText() const { return FLastText; }
    int32_t ExitCode() const { return FExitCode; }

private:
    // Open's and OpenOn's common start: libssh2 loaded, the last connection's state gone, the target noted.
    bool PrepareOpen(const std::string& AHost, int32_t APort, int32_t ATimeoutMs, std::string& AError);
    // The handshake, fingerprint and banner on a connected socket (stored into FSock); ADirect: reached by this
    // program's own connect, so it may be asked again directly for a diagnosis.
    bool Handshake(TSocket ASock, bool ADirect, std::string& AError);
    std::string SessionError(const std::string& AWhat);
    // Sets the libssh2 time-out when the library offers it. Every blocking wait of libssh2 is then bounded,
    // and a shutdown of the socket from another thread ends it at once.
    void SetTimeout(int32_t AMs);
    void Teardown();
    bool Fail(const std::string& AText, std::string& AError);
    // Exec's error text for a failed step; a time-out of Drive is named as libssh2 names its own.
    std::string StepError(const std::string& AWhat, long ARc);
    int32_t RunExec(const std::string& ACmd, TLineSplitter& ASplitter, std::string& AError,
                    const TSSHBlockDone& ABlockDone);

    // Drive's result when it gave up a step for a stop request (no libssh2 code has this value).
    static constexpr long RcStopped = -100000;
    // DriveAlive's result when the server stopped answering.
    static constexpr long RcLost = -100001;
    struct TStopGrace
    {
        bool Stopped = false;
        int64_t Deadline = 0;
        // How long a stop has from the moment it is seen.
        int32_t LengthMs = StopGraceMs;
    };
    class TChannel;
    // Calls AStep (a libssh2 call in non-blocking mode) until it no longer asks to be called again, waiting
    // for the socket in between. Ends with LIBSSH2_ERROR_TIMEOUT after ATimeoutMs. The first stop request it
    // notices starts AGrace; from then on the deadline is the grace's end, and with AAbandonOnStop it returns
    // RcStopped at once instead of finishing the step.
    template <class TStep> long Drive(TStep AStep, int32_t ATimeoutMs, TStopGrace& AGrace, bool AAbandonOnStop);
    // Waits until the socket is ready in the direction libssh2 needs, ADeadline passes or (with AWatchStop) a
    // stop is requested.
    void WaitSocket(int64_t ADeadline, bool AWatchStop);
    // Closes and frees the channel of a stopped command within the grace; if the server does not let it,
    // cuts the connection and closes the session.
    void AbandonChannel(TChannel& AChannel, TStopGrace& AGrace);
    // Ends a stopped command on the server: the signal request where libssh2 has it, then (with AReport, the
    // wrapper's) its process group. True when the command is known to be gone.
    bool EndStoppedCommand(TChannel& AChannel, TWrapReport* AReport, TStopGrace& AGrace);
    // Opens a session channel into AChannel; 0 or the libssh2 code.
    long OpenChannel(TChannel& AChannel, int32_t ATimeoutMs, TStopGrace& AGrace);
    // Ends process group APgid on the server from a second channel: TERM, KILL after the kill grace. True when
    // the group is gone.
    bool KillGroup(int64_t APgid, TStopGrace& AGrace);
    // Drive for a step that waits for the server while a command runs: after each keepalive interval of
    // silence it sends a keepalive, and it returns RcLost when KeepaliveCountMax of them in a row went
    // unanswered. Without libssh2's keepalive functions it waits DefaultExecTimeoutMs like Drive.
    template <class TStep> long DriveAlive(TStep AStep, TStopGrace& AGrace, bool AAbandonOnStop);
    // Sends one keepalive; true when its bytes went out.
    bool SendKeepalive();
    // Frees a channel; if that cannot finish in time the connection is cut and the session closed.
    void FreeChannel(_LIBSSH2_CHANNEL* AChannel, TStopGrace& AGrace);
    // Shuts the socket down without closing it, so every wait on it ends at once. Worker or any thread.
    void CutSocket();
    void CutAndClose();
    void SetCutOnStop(bool AOn);

    // Kept in an atomic so another thread can reach the connection (to shut it down) while a call blocks.
    std::atomic<TSocket> FSock{InvalidSocket};
    // Held while the socket is shut down from another thread or closed by the worker, so a stop never shuts
    // down a descriptor number that was closed and handed out again meanwhile.
    std::mutex FSockLock;
    // True (under FSockLock) while Open or Authenticate waits inside libssh2 where only a shutdown reaches.
    bool FCutOnStop = false;
    std::atomic<bool> FStopRequested{false};
    // An eventfd made readable by a stop request: connects and Exec's waits watch it next to the socket.
    int FWakeFd = -1;
    // libssh2 reads the socket and allocates its memory through this (its session's abstract pointer).
    TSSHSessionIo FIo;
    _LIBSSH2_SESSION* FSession = nullptr;
    std::atomic<bool> FHandshaken{false};
    std::atomic<bool> FAuthenticated{false};
    std::string FHost;
    int32_t FPort = DefaultSSHPort;
    int32_t FTimeoutMs = DefaultConnectTimeoutMs;
    std::string FFingerprint;
    std::string FFingerprintSha1;
    std::string FBanner;
    std::string FLastText;
    std::string FAuthWarning;
    int32_t FExitCode = -1;
    bool FConnectionLost = false;
    bool FRunAsTyped = false;
    int32_t FKillGraceMs = DefaultKillGraceMs;
    bool FStopEndedCommand = true;
    int32_t FKeepaliveIntervalMs = DefaultKeepaliveIntervalMs;
    int32_t FKeepaliveCountMax = DefaultKeepaliveCountMax;
    // Keepalives that went out since the server last said anything, and the arrivals count seen then.
    int32_t FUnanswered = 0;
    bool FKeepalivePending = false;
    uint64_t FSeenArrivals = 0;
    TSSHPromptFunc FPromptFunc;
    // The forwarded channel of a jump host and this side's end of its socket pair.
    _LIBSSH2_CHANNEL* FTunnel = nullptr;
    int FTunnelFd = -1;
};
