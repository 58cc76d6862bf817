#include "core/shell/uAskpass.h"

#include "core/base/uScopeGuard.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The longest prompt taken: keyboard-interactive questions are short, and a caller cannot make the server hold more.
constexpr uint32_t MaxPromptBytes = 4096;
// How long the server waits for a connected askpass program to send its prompt.
constexpr int PromptWaitMs = 2000;
constexpr char ReplySecret = 'Y';
constexpr char ReplyAskYourself = 'N';

void Wipe(std::string& AText)
{
    if (!AText.empty())
        ::explicit_bzero(AText.data(), AText.size());
    AText.clear();
}

bool WriteAll(int AFd, const char* AData, size_t ALen)
{
    while (ALen > 0) {
        const ssize_t n = ::write(AFd, AData, ALen);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        AData += n;
        ALen -= static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly ALen bytes, waiting at most ATimeoutMs for each piece.
bool ReadAll(int AFd, char* AData, size_t ALen, int ATimeoutMs)
{
    while (ALen > 0) {
        pollfd p{AFd, POLLIN, 0};
        const int ready = ::poll(&p, 1, ATimeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = ::read(AFd, AData, ALen);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        AData += n;
        ALen -= static_cast<size_t>(n);
    }
    return true;
}

bool FillAddress(const std::string& APath, sockaddr_un& AAddr)
{
    std::memset(&AAddr, 0, sizeof AAddr);
    AAddr.sun_family = AF_UNIX;
    if (APath.empty() || APath.size() >= sizeof AAddr.sun_path)
        return false;
    std::memcpy(AAddr.sun_path, APath.c_str(), APath.size());
    return true;
}

// The server's answer for APrompt: true with the secret, false when the terminal must be asked.
bool AskServer(const std::string& APrompt, const std::string& ASocketPath, std::string& ASecret)
{
    sockaddr_un addr{};
    if (APrompt.size() > MaxPromptBytes || !FillAddress(ASocketPath, addr))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    TScopeExit closeFd([fd] { ::close(fd); });
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return false;
    const uint32_t len = static_cast<uint32_t>(APrompt.size());
    const unsigned char header[4] = {static_cast<unsigned char>(len >> 24), static_cast<unsigned char>(len >> 16),
                                     static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)};
    if (!WriteAll(fd, reinterpret_cast<const char*>(header), 4) || !WriteAll(fd, APrompt.data(), APrompt.size()))
        return false;
    char reply = 0;
    if (!ReadAll(fd, &reply, 1, PromptWaitMs) || reply != ReplySecret)
        return false;
    char buf[256];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        ASecret.append(buf, static_cast<size_t>(n));
    }
    ::explicit_bzero(buf, sizeof buf);
    return true;
}

// Asks in the controlling terminal, as ssh itself would: the prompt, the answer without echo (with echo for a
// confirmation), a line feed after it. False when there is no terminal or the user ends the input.
bool AskTerminal(const std::string& APrompt, bool AEcho, std::string& AAnswer)
{
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return false;
    TScopeExit closeTty([tty] { ::close(tty); });
    termios saved{};
    const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
    if (isTerminal && !AEcho) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    // What the user typed after the answer stays for the session.
    TScopeExit restore([&] {
        if (isTerminal && !AEcho)
            ::tcsetattr(tty, TCSANOW, &saved);
    });
    if (!WriteAll(tty, APrompt.data(), APrompt.size()))
        return false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(tty, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (c == '\n' || c == '\r')
            return true;
        AAnswer += c;
    }
}

} // namespace

TAskpassServer::~TAskpassServer()
{
    if (FFd >= 0)
        ::close(FFd);
    if (!FPath.empty())
        ::unlink(FPath.c_str());
    for (auto& answer : FAnswers)
        Wipe(answer.Secret);
}

bool TAskpassServer::Listen(const std::string& APath, std::string& AError)
{
    sockaddr_un addr{};
    if (!FillAddress(APath, addr)) {
        AError = StrFormat(SShellAskpass, APath.c_str());
        return false;
    }
    FFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (FFd < 0) {
        AError = StrFormat(SShellAskpass, std::strerror(errno));
        return false;
    }
    // The socket is made with no permission for group and others from the start, not narrowed afterwards.
    const mode_t oldMask = ::umask(0177);
    const bool bound = ::bind(FFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    const int bindErrno = errno;
    ::umask(oldMask);
    if (!bound || ::listen(FFd, 8) != 0) {
        AError = StrFormat(SShellAskpass, std::strerror(bound ? errno : bindErrno));
        ::close(FFd);
        FFd = -1;
        return false;
    }
    FPath = APath;
    return true;
}

void TAskpassServer::Expect(const std::string& APrompt, const std::string& ASecret)
{
    FAnswers.push_back({APrompt, ASecret});
}

void TAskpassServer::AnswerOne()
{
    const int fd = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    TScopeExit closeFd([fd] { ::close(fd); });
    ucred peer{};
    socklen_t peerLen = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLen) != 0 || peer.uid != ::geteuid())
        return;
    // The accepted socket inherits no blocking mode from the listening one on Linux; the reads wait with poll.
    unsigned char header[4];
    if (!ReadAll(fd, reinterpret_cast<char*>(header), 4, PromptWaitMs))
        return;
    const uint32_t len =
        (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) | uint32_t(header[3]);
    if (len > MaxPromptBytes)
        return;
    std::string prompt(len, '\0');
    if (!ReadAll(fd, prompt.data(), len, PromptWaitMs))
        return;
    for (auto it = FAnswers.begin(); it != FAnswers.end(); ++it) {
        if (it->Prompt != prompt)
            continue;
        std::string reply = std::string(1, ReplySecret) + it->Secret;
        WriteAll(fd, reply.data(), reply.size());
        Wipe(reply);
        Wipe(it->Secret);
        FAnswers.erase(it);
        return;
    }
    const char reply = ReplyAskYourself;
    WriteAll(fd, &reply, 1);
}

int AskpassMain(const std::string& APrompt, const std::string& ASocketPath)
{
    // ssh sets SSH_ASKPASS_PROMPT to "confirm" for a yes/no question and to "none" for a notice that needs no answer.
    const char* kind = std::getenv("SSH_ASKPASS_PROMPT");
    const std::string promptKind = kind ? kind : "";
    std::string answer;
    TScopeExit wipe([&answer] { Wipe(answer); });
    if (promptKind == "none") {
        const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (tty >= 0) {
            const std::string line = APrompt + "\n";
            WriteAll(tty, line.data(), line.size());
            ::close(tty);
        }
        return 0;
    }
    if (promptKind != "confirm" && AskServer(APrompt, ASocketPath, answer)) {
        answer += "\n";
        return WriteAll(STDOUT_FILENO, answer.data(), answer.size()) ? 0 : 1;
    }
    if (!AskTerminal(APrompt, promptKind == "confirm", answer))
        return 1;
    answer += "\n";
    return WriteAll(STDOUT_FILENO, answer.data(), answer.size()) ? 0 : 1;
}
