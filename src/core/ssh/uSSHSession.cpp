#include "core/ssh/uSSHSession.h"

#include "core/base/uBase64.h"
#include "core/base/uClock.h"
#include "core/base/uFileUtil.h"
#include "core/base/uScopeGuard.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/net/uLibSSH2.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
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

// Closes the iconv descriptor of one thread at its end.
class TIconv
{
public:
    TIconv() : FCd(::iconv_open("UTF-8", "WINDOWS-1252")) {}
    ~TIconv()
    {
        if (FCd != reinterpret_cast<iconv_t>(-1))
            ::iconv_close(FCd);
    }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;
    iconv_t Get() const { return FCd; }

private:
    iconv_t FCd;
};

void AppendLatin1(std::string& AOut, unsigned char AByte)
{
    AOut += static_cast<char>(0xC0 | (AByte >> 6));
    AOut += static_cast<char>(0x80 | (AByte & 0x3F));
}

// Windows-1252 to UTF-8. The five bytes that code page leaves undefined become the C1 control characters of
// the same value, as Windows itself decodes them, so no byte is lost.
std::string DecodeWindows1252(std::string_view ABytes)
{
    thread_local TIconv conv;
    std::string out;
    if (conv.Get() == reinterpret_cast<iconv_t>(-1)) {
        for (unsigned char c : ABytes)
            c < 0x80 ? void(out += static_cast<char>(c)) : AppendLatin1(out, c);
        return out;
    }
    ::iconv(conv.Get(), nullptr, nullptr, nullptr, nullptr);
    out.resize(ABytes.size() * 3 + 4);
    char* in = const_cast<char*>(ABytes.data());
    size_t inLeft = ABytes.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    while (inLeft > 0) {
        if (::iconv(conv.Get(), &in, &inLeft, &dst, &dstLeft) != static_cast<size_t>(-1))
            break;
        if (errno != EILSEQ || dstLeft < 2)
            break;
        unsigned char c = static_cast<unsigned char>(*in);
        *dst++ = static_cast<char>(0xC0 | (c >> 6));
        *dst++ = static_cast<char>(0x80 | (c & 0x3F));
        dstLeft -= 2;
        ++in;
        --inLeft;
    }
    out.resize(out.size() - dstLeft);
    return out;
}

// Length of the UTF-8 sequence a lead byte starts, 0 for a byte that cannot start one.
size_t Utf8SequenceLength(unsigned char ALead)
{
    if (ALead < 0x80)
        return 1;
    if (ALead >= 0xF0)
        return 4;
    if (ALead >= 0xE0)
        return 3;
    if (ALead >= 0xC2)
        return 2;
    return 0;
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

// The Base64 body of a PEM block, decoded; lines with a colon (PEM headers) are skipped.
std::string PemBody(const std::string& AText)
{
    std::string body;
    size_t pos = AText.find('\n');
    while (pos != std::string::npos && pos + 1 < AText.size()) {
        size_t next = AText.find('\n', pos + 1);
        std::string line = AText.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
        pos = next;
        if (line.rfind("-----", 0) == 0)
            break;
        if (line.find(':') == std::string::npos)
            body += line;
    }
    return Base64DecodeLenient(body);
}

} // namespace

bool LooksLikeUtf8(std::string_view ABytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(ABytes.data());
    size_t n = ABytes.size();
    size_t i = 0;
    while (i < n) {
        // Plain ASCII is the usual case: step over eight bytes at a time.
        while (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        unsigned char lead = p[i];
        size_t len = Utf8SequenceLength(lead);
        if (len == 0)
            return false;
        if (len == 1) {
            ++i;
            continue;
        }
        if (i + len > n)
            return false;
        uint32_t cp = lead & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000))
            return false;
        i += len;
    }
    return true;
}

std::string RemoteBytesToStr(std::string_view ABytes)
{
    if (ABytes.empty())
        return {};
    if (LooksLikeUtf8(ABytes))
        return std::string(ABytes);
    std::string decoded = DecodeWindows1252(ABytes);
    return decoded.empty() ? std::string(ABytes) : decoded;
}

namespace {

std::string_view WithoutLineEnd(std::string_view ABytes)
{
    while (!ABytes.empty() && (ABytes.back() == '\r' || ABytes.back() == '\n'))
        ABytes.remove_suffix(1);
    return ABytes;
}

} // namespace

std::string LineToStr(std::string_view ABytes)
{
    return RemoteBytesToStr(WithoutLineEnd(ABytes));
}

std::string PartialLineToStr(std::string_view ABytes, TLineView AView)
{
    // A UTF-8 sequence the end cuts off: its lead byte within the last three promises more than arrived.
    for (size_t back = 1; back <= 3 && back <= ABytes.size(); ++back) {
        const auto c = static_cast<unsigned char>(ABytes[ABytes.size() - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        if (c >= 0xC0 && Utf8SequenceLength(c) > back)
            ABytes.remove_suffix(back);
        break;
    }
    if (AView == lvTerminal)
        ABytes = TerminalLine(ABytes);
    return RemoteBytesToStr(ABytes);
}

TLineSplitter::TLineSplitter(TSSHLineSink ASink, size_t AMaxLine) : FSink(std::move(ASink)), FMaxLine(AMaxLine)
{
    if (FMaxLine < 4)
        FMaxLine = 4;
}

TLineSplitter::TLineSplitter(TOutputLines& AOut, size_t AMaxLine, TLineView AView)
    : TLineSplitter(TSSHLineSink(), AMaxLine)
{
    FOut = &AOut;
    FView = AView;
}

void TLineSplitter::Deliver(std::string_view ABytes)
{
    if (!FSink && !FOut)
        return;
    ABytes = WithoutLineEnd(ABytes);
    if (FView == lvTerminal)
        ABytes = TerminalLine(ABytes);
    // Valid UTF-8, nearly all output, is handed on where it lies, without a copy.
    const bool valid = LooksLikeUtf8(ABytes);
    const std::string converted = valid ? std::string() : RemoteBytesToStr(ABytes);
    const std::string_view line = valid ? ABytes : std::string_view(converted);
    if (FOut)
        FOut->Add(line);
    else
        FSink(line);
}

size_t TLineSplitter::TakePlainLines(const char* AData, size_t ALen)
{
    const auto* lastLf = static_cast<const char*>(::memrchr(AData, '\n', ALen));
    if (!lastLf)
        return 0;
    const std::string_view run(AData, static_cast<size_t>(lastLf - AData) + 1);
    // No line of a run this short can need cutting.
    if (run.size() > FMaxLine || run.find('\r') != std::string_view::npos || !LooksLikeUtf8(run))
        return 0;
    FOut->AddLines(run);
    return run.size();
}

void TLineSplitter::FlushLongPending()
{
    while (FPending.size() >= FMaxLine) {
        // Cut before a UTF-8 sequence that the cut would split, so both pieces stay valid UTF-8.
        size_t cut = FMaxLine;
        for (size_t back = 1; back <= 3 && back <= cut; ++back) {
            unsigned char c = static_cast<unsigned char>(FPending[cut - back]);
            if ((c & 0xC0) == 0x80)
                continue;
            if (Utf8SequenceLength(c) > back)
                cut -= back;
            break;
        }
        Deliver(std::string_view(FPending).substr(0, cut));
        FPending.erase(0, cut);
    }
}

void TLineSplitter::Feed(const char* AData, size_t ALen)
{
    // Tried once per block, where no partial line waits: a block that fails goes line by line.
    bool triedPlain = !FOut;
    while (ALen > 0) {
        if (!triedPlain && FPending.empty()) {
            triedPlain = true;
            const size_t taken = TakePlainLines(AData, ALen);
            AData += taken;
            ALen -= taken;
            continue;
        }
        const auto* lf = static_cast<const char*>(std::memchr(AData, '\n', ALen));
        if (!lf) {
            FPending.append(AData, ALen);
            FlushLongPending();
            return;
        }
        size_t len = static_cast<size_t>(lf - AData);
        if (FPending.empty()) {
            // The whole line is in this block: hand it on without copying it into the pending buffer.
            if (len > FMaxLine) {
                FPending.assign(AData, len);
                FlushLongPending();
                Deliver(FPending);
                FPending.clear();
            } else
                Deliver(std::string_view(AData, len));
        } else {
            FPending.append(AData, len);
            FlushLongPending();
            Deliver(FPending);
            FPending.clear();
        }
        AData = lf + 1;
        ALen -= len + 1;
    }
}

void TLineSplitter::Finish()
{
    if (!FPending.empty()) {
        Deliver(FPending);
        FPending.clear();
    }
}

bool KeyFileIsRsa(const std::string& APath)
{
    std::string text, error;
    if (ReadFileBytes(APath, text, error)) {
        if (text.find("-----BEGIN RSA PRIVATE KEY-----") != std::string::npos)
            return true;
        if (text.find("-----BEGIN OPENSSH PRIVATE KEY-----") != std::string::npos) {
            // "openssh-key-v1\0", cipher, kdf, kdf options, key count, then the public key blob, which is
            // never encrypted and starts with the key type.
            std::string body = PemBody(text);
            auto at = body.find("\x00\x00\x00\x07ssh-rsa", 0, 11);
            if (at != std::string::npos)
                return true;
        }
        if (text.find("-----BEGIN PRIVATE KEY-----") != std::string::npos) {
            static const char RsaOid[] = "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01";
            if (PemBody(text).find(std::string(RsaOid, 9)) != std::string::npos)
                return true;
        }
    }
    std::string pub;
    if (ReadFileBytes(APath + ".pub", pub, error) && pub.rfind("ssh-rsa ", 0) == 0)
        return true;
    return false;
}

std::string KeyFileProblem(const std::string& APath, bool AHavePassphrase)
{
    struct stat st
    {
    };
    if (::stat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return StrFormat(SSshKeyIsFolder, APath.c_str());
    std::string text, error;
    // A missing or unreadable file is left to libssh2, which names that cause itself.
    if (!ReadFileBytes(APath, text, error))
        return {};
    const size_t start = text.find_first_not_of(" \t\r\n");
    const size_t end = start == std::string::npos ? start : text.find_first_of("\r\n", start);
    const std::string first = start == std::string::npos ? std::string() : text.substr(start, end - start);
    constexpr std::string_view Begin = "-----BEGIN ";
    constexpr std::string_view End = "PRIVATE KEY-----";
    if (first.size() < Begin.size() + End.size() || first.compare(0, Begin.size(), Begin) != 0 ||
        first.compare(first.size() - End.size(), End.size(), End) != 0)
        return StrFormat(SSshKeyNotPrivate, APath.c_str());
    if (!AHavePassphrase && KeyFileIsEncrypted(APath))
        return StrFormat(SSshKeyNeedsPassphrase, APath.c_str());
    return {};
}

std::string KeyFileModeWarning(const std::string& APath)
{
    struct stat st
    {
    };
    if (::stat(APath.c_str(), &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 077) == 0)
        return {};
    return StrFormat(SSshKeyFileTooOpen, static_cast<unsigned>(st.st_mode & 0777), APath.c_str());
}

bool KeyFileIsEncrypted(const std::string& APath)
{
    std::string text, error;
    if (!ReadFileBytes(APath, text, error))
        return false;
    if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
        text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos)
        return true;
    if (text.find("-----BEGIN OPENSSH PRIVATE KEY-----") != std::string::npos) {
        // "openssh-key-v1\0", then the cipher name as an SSH string: "none" for a key without passphrase.
        const std::string body = PemBody(text);
        const std::string magic("openssh-key-v1\0", 15);
        if (body.compare(0, magic.size(), magic) != 0 || body.size() < magic.size() + 4)
            return false;
        const auto* p = reinterpret_cast<const unsigned char*>(body.data() + magic.size());
        const size_t len = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | size_t{p[3]};
        return body.compare(magic.size() + 4, len, "none") != 0;
    }
    return false;
}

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
                const TSSHPrompt prompt{"", "", StrFormat(SSshAskPassword, AUser.c_str(), FHost.c_str()), false};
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
        AError = SessionError(SSshAuthFailed);
        // libssh2 before 1.11 signs with RSA keys only as SHA-1 "ssh-rsa", which OpenSSH 8.8 and later
        // refuse by default; the bare "Authentication failed" would send the user after the wrong cause.
        if (AAuth == akKey && (rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED || rc == LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED) &&
            !LibSSH2HasRsaSha2(Api()) && KeyFileIsRsa(APrivateKey)) {
            FLastText += " ";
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
            AGrace.Deadline = MonotonicMs() + StopGraceMs;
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

void TSSHSession::FreeChannel(LIBSSH2_CHANNEL* AChannel, TStopGrace& AGrace)
{
    long rc =
        Drive([&]() -> long { return Api().libssh2_channel_free(AChannel); }, DefaultExecTimeoutMs, AGrace, false);
    // A channel libssh2 could not let go of in time leaves the session in the middle of a packet.
    if (rc != 0)
        CutAndClose();
}

void TSSHSession::AbandonChannel(LIBSSH2_CHANNEL* AChannel, TStopGrace& AGrace)
{
    const auto& api = Api();
    // sshd answers the close of a channel only once its command has ended, and a silent command may run on
    // for long. libssh2's close, though, waits only for the next packet of any kind, so a keepalive request,
    // which the server always answers, ends the wait. Whatever still comes for the channel after it is freed
    // libssh2 drops.
    // A library that can (libssh2 1.11) first asks the server to end the command, as Ctrl+C would in a terminal.
    if (api.libssh2_channel_signal_ex)
        Drive([&]() -> long { return LibSSH2SignalChannel(api, AChannel, "TERM"); }, StopGraceMs, AGrace, false);
    bool keepaliveSent = false;
    auto closeStep = [&]() -> long {
        long rc = api.libssh2_channel_close(AChannel);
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
    long rc = Drive(closeStep, StopGraceMs, AGrace, false);
    if (rc == 0)
        FreeChannel(AChannel, AGrace);
    else
        CutAndClose();
}

TKnownHostsResult TSSHSession::CheckKnownHosts(const std::string& AFile)
{
    if (!FSession || !FHandshaken.load())
        return {};
    return KnownHostsLookup(FSession, FHost, FPort, AFile);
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
    TStopGrace grace;
    if (api.libssh2_keepalive_config)
        api.libssh2_keepalive_config(session, 1, 1);
    // The connection is gone or the server no longer answers: no exit status can come any more.
    auto lose = [&](long ARc) {
        FConnectionLost = true;
        Fail(ARc == RcLost ? StrFormat(SSshServerSilent, FKeepaliveCountMax, FKeepaliveIntervalMs / 1000.0)
                           : std::string(SSshConnectionLost),
             AError);
        CutAndClose();
        return -1;
    };

    LIBSSH2_CHANNEL* channel = nullptr;
    long rc = Drive(
        [&]() -> long {
            channel = api.libssh2_channel_open_ex(session, "session", 7, LIBSSH2_CHANNEL_WINDOW_DEFAULT,
                                                  LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0);
            return channel ? 0 : api.libssh2_session_last_errno(session);
        },
        DefaultExecTimeoutMs, grace, false);
    if (!channel) {
        if (grace.Stopped) {
            // An open left half done cannot be taken up again.
            CutAndClose();
            return -1;
        }
        AError = StepError(SSshChannelOpenFailed, rc);
        return -1;
    }
    api.libssh2_channel_handle_extended_data2(channel, LIBSSH2_CHANNEL_EXTENDED_DATA_MERGE);
    rc = Drive(
        [&]() -> long {
            return api.libssh2_channel_process_startup(channel, "exec", 4, ACmd.data(),
                                                       static_cast<unsigned int>(ACmd.size()));
        },
        DefaultExecTimeoutMs, grace, false);
    if (grace.Stopped) {
        AbandonChannel(channel, grace);
        return -1;
    }
    if (rc != 0) {
        AError = StepError(SSshCommandStartFailed, rc);
        FreeChannel(channel, grace);
        return -1;
    }

    auto finishLines = [&]() {
        ASplitter.Finish();
        if (ABlockDone)
            ABlockDone({});
    };
    std::vector<char> buffer(ReadBlockBytes);
    for (;;) {
        long n =
            DriveAlive([&]() -> long { return api.libssh2_channel_read_ex(channel, 0, buffer.data(), buffer.size()); },
                       grace, true);
        if (n == RcStopped) {
            finishLines();
            AbandonChannel(channel, grace);
            return -1;
        }
        if (n > 0) {
            ASplitter.Feed(buffer.data(), static_cast<size_t>(n));
            if (ABlockDone)
                ABlockDone(ASplitter.Pending());
            continue;
        }
        // A channel the server closed ends the output; whether an exit status came is decided below.
        if (n == 0 || n == LIBSSH2_ERROR_CHANNEL_CLOSED)
            break;
        if (n == RcLost || n == LIBSSH2_ERROR_SOCKET_DISCONNECT || n == LIBSSH2_ERROR_SOCKET_RECV ||
            n == LIBSSH2_ERROR_SOCKET_SEND || n == LIBSSH2_ERROR_SOCKET_TIMEOUT || n == LIBSSH2_ERROR_PROTO) {
            finishLines();
            return lose(n);
        }
        AError = StepError(StrFormat(SSshReadFailed, static_cast<int>(n)), n);
        FreeChannel(channel, grace);
        return -1;
    }
    finishLines();

    // Only the last result counts: the server's close of the channel, which it sends after the exit status.
    // libssh2 reports an exit status of 0 when none came, so a connection that ended before the close must
    // not reach it.
    rc = DriveAlive([&]() -> long { return api.libssh2_channel_send_eof(channel); }, grace, false);
    if (rc != RcLost)
        rc = DriveAlive([&]() -> long { return api.libssh2_channel_wait_eof(channel); }, grace, false);
    if (rc != RcLost)
        rc = DriveAlive([&]() -> long { return api.libssh2_channel_close(channel); }, grace, false);
    if (rc != RcLost)
        rc = DriveAlive([&]() -> long { return api.libssh2_channel_wait_closed(channel); }, grace, false);
    if (grace.Stopped) {
        AbandonChannel(channel, grace);
        return -1;
    }
    if (rc != 0)
        return lose(rc);
    FExitCode = api.libssh2_channel_get_exit_status(channel);

    // A command killed by a signal has no exit status, and libssh2 then reports 0: a failure would look
    // like success. The shell's convention, 128 + the signal number, keeps it a failure.
    if (api.libssh2_channel_get_exit_signal) {
        char* signal = nullptr;
        size_t signalLen = 0;
        if (api.libssh2_channel_get_exit_signal(channel, &signal, &signalLen, nullptr, nullptr, nullptr, nullptr) ==
                0 &&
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
    FreeChannel(channel, grace);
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
    const auto& api = Api();
    if (!FSession || !FTunnel || FTunnelFd < 0)
        return Fail(SSshNotAuthenticated, AError);
    LIBSSH2_CHANNEL* channel = FTunnel;
    const int local = FTunnelFd;
    // The bastion side never blocks: one thread serves both directions, and a stop request is seen at once.
    api.libssh2_session_set_blocking(FSession, 0);
    // Blocking again afterwards, so closing the session finishes its work instead of asking to be called again.
    TScopeExit blocking([this]() {
        if (FSession)
            Api().libssh2_session_set_blocking(FSession, 1);
    });
    // Bytes held per direction before the pump stops taking more from that side.
    constexpr size_t Held = 4 * ReadBlockBytes;
    std::vector<char> buffer(ReadBlockBytes);
    std::string toLocal, toRemote;
    bool remoteEnded = false, localEnded = false;
    auto wouldBlock = []() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; };
    for (;;) {
        if (FStopRequested.load())
            return true;
        bool moved = false;
        if (!remoteEnded && toLocal.size() < Held) {
            const long n = api.libssh2_channel_read_ex(channel, 0, buffer.data(), buffer.size());
            if (n > 0) {
                toLocal.append(buffer.data(), static_cast<size_t>(n));
                moved = true;
            } else if (n == 0 || n == LIBSSH2_ERROR_CHANNEL_CLOSED) {
                if (n != 0 || !api.libssh2_channel_eof || api.libssh2_channel_eof(channel) != 0)
                    remoteEnded = true;
            } else if (n != LIBSSH2_ERROR_EAGAIN) {
                AError = SessionError(SJumpTunnelEnded);
                return false;
            }
        }
        if (!toLocal.empty()) {
            const ssize_t sent = ::send(local, toLocal.data(), toLocal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                toLocal.erase(0, static_cast<size_t>(sent));
                moved = true;
            } else if (sent < 0 && !wouldBlock())
                return true; // the session on the local end is gone
        }
        if (remoteEnded && toLocal.empty())
            return true;
        if (!localEnded && toRemote.size() < Held) {
            const ssize_t got = ::recv(local, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got > 0) {
                toRemote.append(buffer.data(), static_cast<size_t>(got));
                moved = true;
            } else if (got == 0 || !wouldBlock())
                localEnded = true;
        }
        if (!toRemote.empty()) {
            const long written = api.libssh2_channel_write_ex(channel, 0, toRemote.data(), toRemote.size());
            if (written > 0) {
                toRemote.erase(0, static_cast<size_t>(written));
                moved = true;
            } else if (written < 0 && written != LIBSSH2_ERROR_EAGAIN) {
                AError = SessionError(SJumpTunnelEnded);
                return false;
            }
        }
        if (localEnded && toRemote.empty())
            return true;
        if (moved)
            continue;
        // With the local side full and nothing to send, the server's bytes wait in the socket: watching them would
        // only spin until the local side drains.
        short remoteEvents = toLocal.size() < Held || !toRemote.empty() ? POLLIN : 0;
        if (api.libssh2_session_block_directions &&
            (api.libssh2_session_block_directions(FSession) & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0)
            remoteEvents |= POLLOUT;
        short localEvents =
            static_cast<short>((!localEnded && toRemote.size() < Held ? POLLIN : 0) | (toLocal.empty() ? 0 : POLLOUT));
        pollfd fds[3] = {{remoteEvents != 0 ? static_cast<int>(FSock.load()) : -1, remoteEvents, 0},
                         {localEvents != 0 ? local : -1, localEvents, 0},
                         {FWakeFd, POLLIN, 0}};
        ::poll(fds, FWakeFd >= 0 ? 3 : 2, 1000);
    }
}
