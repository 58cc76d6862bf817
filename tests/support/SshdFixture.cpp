/*
 * Runs a real OpenSSH server and ssh-agent as child processes for tests, with helpers that build
 * shell command lines and look at processes. Client and host keys are made once per process by a
 * function-local TKeyStore and shared by every TSshdServer through Keys(). Start needs sshd, the
 * keys and a login user from EnsureUser. It then writes a config into its own temporary folder,
 * spawns sshd with its output going to a log, and polls until the port answers with an SSH banner.
 * KillConnections and Stop find sshd's sessions by walking /proc, SharedSshd and SharedKbdIntSshd
 * start their servers once per process, and most shell work goes through RunCapture with arguments
 * wrapped by ShellQuote.
 */
#include "SshdFixture.h"

#include "core/base/uStrFormat.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// posix_spawn is handed this so sshd and ssh-agent inherit the test process's environment.
extern char** environ;

namespace {

// A name only this fixture uses, marked as its own in the comment field.
constexpr const char* TestUser = "orvanel-fixture";
// Used for the root-run fixture user and for every user made by FixtureShellUser.
constexpr const char* TestPassword = "Orv-test-pw-7";
constexpr const char* SshdPath = "/usr/sbin/sshd";
// OpenSSH's SFTP server, which the package openssh-sftp-server puts here.
constexpr const char* SftpServerPath = "/usr/lib/openssh/sftp-server";

// Keys are costly to make (RSA above all), so each process makes them once and removes them at its end.
class TKeyStore
{
public:
    // When mkdtemp fails, K.Dir stays empty and no key is made; Start treats an empty Dir, or an
    // unreadable RSA file (the last one generated), as ssh-keygen being unavailable.
    TKeyStore()
    {
        char tmpl[] = "/tmp/orvanel-sshd-keys-XXXXXX";
        if (!::mkdtemp(tmpl))
            return;
        K.Dir = tmpl;
        K.HostKey = K.Dir + "/host_ed25519";
        K.Ed25519 = K.Dir + "/id_ed25519";
        K.Ed25519Pass = K.Dir + "/id_ed25519_pass";
        K.EcdsaPem = K.Dir + "/id_ecdsa_pem";
        K.Rsa = K.Dir + "/id_rsa";
        K.Passphrase = "correct horse";
        K.AuthorizedKeys = K.Dir + "/authorized_keys";
        auto gen = [](const std::string& AArgs, const std::string& APath, const std::string& APass) {
            // An empty APass is quoted as '', so -N still gets an argument, which ssh-keygen takes
            // as no passphrase; stdin from /dev/null keeps it from ever waiting for an answer.
            RunCapture("ssh-keygen -q " + AArgs + " -N " + ShellQuote(APass) + " -C orvanel-test -f " +
                       ShellQuote(APath) + " </dev/null >/dev/null 2>&1");
        };
        gen("-t ed25519", K.HostKey, "");
        gen("-t ed25519", K.Ed25519, "");
        gen("-t ed25519", K.Ed25519Pass, K.Passphrase);
        gen("-t ecdsa -b 256 -m PEM", K.EcdsaPem, "");
        gen("-t rsa -b 2048 -m PEM", K.Rsa, "");
        // Start points AuthorizedKeysFile at this single file for every user, so any of the four
        // client keys logs in as whichever user the server runs for.
        RunCapture("cat " + ShellQuote(K.Ed25519 + ".pub") + " " + ShellQuote(K.Ed25519Pass + ".pub") + " " +
                   ShellQuote(K.EcdsaPem + ".pub") + " " + ShellQuote(K.Rsa + ".pub") + " > " +
                   ShellQuote(K.AuthorizedKeys));
        // The login user (not root) must be able to read the key files sshd hands to it.
        ::chmod(K.Dir.c_str(), 0755);
        ::chmod(K.AuthorizedKeys.c_str(), 0644);
    }
    // Runs at process exit as a static; the error_code overload keeps a failed removal from
    // throwing out of a destructor.
    ~TKeyStore()
    {
        std::error_code ec;
        if (!K.Dir.empty())
            std::filesystem::remove_all(K.Dir, ec);
    }
    TSshdKeys K;
};

// Function-local static: the keys are made on the first call only and removed when the process
// ends.
TKeyStore& KeyStore()
{
    static TKeyStore store;
    return store;
}

// Binding port 0 on loopback makes the kernel choose an unused port, which getsockname reads back;
// 0 when either call fails. The socket is closed before sshd binds, so another process can take
// the port in between, which is why Start retries.
int FreePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// True once something on the port answers with an SSH version line.
bool AnswersSsh(int APort)
{
    // A refused connection, no data within 2000 ms, or fewer than 4 bytes from a single recv all
    // give false, and Start simply polls again.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(APort));
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        pollfd pfd{fd, POLLIN, 0};
        char buf[8] = {};
        if (::poll(&pfd, 1, 2000) > 0 && ::recv(fd, buf, 4, 0) == 4)
            ok = std::memcmp(buf, "SSH-", 4) == 0;
    }
    ::close(fd);
    return ok;
}

// Process ids of every descendant of APid, children before their own children.
std::vector<pid_t> Descendants(pid_t APid)
{
    // Builds a parent-to-child map from every /proc/<pid>/stat. Entries such as "self" are not
    // numbers, so atoi gives 0 and they are skipped.
    std::multimap<pid_t, pid_t> children;
    if (DIR* dir = ::opendir("/proc")) {
        while (dirent* e = ::readdir(dir)) {
            pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid <= 0)
                continue;
            std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
            std::string line;
            std::getline(stat, line);
            // The command name in parentheses may itself hold spaces or ')', so parsing starts
            // after the last ')', where the state and parent pid follow.
            auto close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            char state = 0;
            int ppid = 0;
            if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2)
                children.emplace(static_cast<pid_t>(ppid), pid);
        }
        ::closedir(dir);
    }
    std::vector<pid_t> out;
    std::vector<pid_t> todo{APid};
    // Depth-first with a stack: each pid is output when its parent is popped, so a child always
    // comes before its own children. Example: 100 has children 101 and 102, and 101 has 103,
    // giving 101, 102, 103. Processes forked after the /proc scan are missed.
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        auto range = children.equal_range(p);
        for (auto it = range.first; it != range.second; ++it) {
            out.push_back(it->second);
            todo.push_back(it->second);
        }
    }
    return out;
}

// Starts AArgs[0] with no input and its output and errors in ALog. posix_spawn's error number, 0 on success.
int SpawnLogged(std::vector<std::string> AArgs, const std::string& ALog, pid_t& APid)
{
    // Child fd 0 reads /dev/null, fd 1 is ALog truncated with mode 0600, and fd 2 duplicates fd 1.
    // posix_spawn does no PATH search, so AArgs[0] must be a full path. AArgs is taken by value so
    // data() yields the mutable char* that argv needs.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, ALog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (auto& a : AArgs)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&APid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

} // namespace

// Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string ShellQuote(const std::string& AText)
{
    std::string out = "'";
    for (char c : AText)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string LeftOnServer(const std::string& AUser, int ANumber)
{
    // pgrep -f matches the pattern as an extended regex against whole command lines, e.g. '[s]leep
    // 7012345|[y]es 7012345'; output is empty when nothing matches.
    const std::string n = std::to_string(ANumber);
    // The brackets keep the pattern from matching the shell that runs pgrep.
    return RunCapture("pgrep -a -u " + ShellQuote(AUser) + " -f '[s]leep " + n + "|[y]es " + n + "' 2>/dev/null");
}

int UniqueCommandNumber(int ACase)
{
    // Example: pid 123456 gives 123456 % 100000 = 23456, so case 3 becomes 7000000 + 234560 + 3 =
    // 7234563. The last digit holds ACase, so the cases of one process never share a number.
    return 7000000 + static_cast<int>(::getpid() % 100000) * 10 + ACase;
}

// popen runs the line through /bin/sh and only stdout is read, until EOF; stderr appears only when
// the command redirects it. AStatus is -1 when popen fails or the command ends by a signal.
std::string RunCapture(const std::string& ACommand, int* AStatus)
{
    std::string out;
    FILE* pipe = ::popen(ACommand.c_str(), "r");
    if (!pipe) {
        if (AStatus)
            *AStatus = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    int status = ::pclose(pipe);
    if (AStatus)
        *AStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Stop comes first so sshd no longer writes into the folder that is then removed along with its
// config and log.
TSshdServer::~TSshdServer()
{
    Stop();
    std::error_code ec;
    if (!FConfigDir.empty())
        std::filesystem::remove_all(FConfigDir, ec);
}

const TSshdKeys& TSshdServer::Keys() const
{
    return KeyStore().K;
}

std::vector<std::string> TSshdServer::OpenSshArgs() const
{
    // -F /dev/null keeps any user ssh configuration out, and IdentitiesOnly keeps agent keys from
    // being offered instead of the test key.
    return {"ssh",
            "-F",
            "/dev/null",
            "-p",
            std::to_string(FPort),
            "-i",
            Keys().Ed25519,
            "-o",
            "IdentitiesOnly=yes",
            "-o",
            "StrictHostKeyChecking=no",
            "-o",
            "UserKnownHostsFile=/dev/null",
            "-o",
            "BatchMode=yes",
            "-o",
            "LogLevel=ERROR"};
}

std::string OpenSshJumpConfig(const TSshdServer& AServer, const std::string& APath)
{
    std::ofstream out(APath);
    // These are the same options that OpenSshArgs passes on the command line, written in
    // ssh_config syntax.
    out << "Host *\n  IdentityFile " << AServer.Keys().Ed25519
        << "\n  IdentitiesOnly yes\n  StrictHostKeyChecking no\n  UserKnownHostsFile /dev/null\n  BatchMode yes\n"
        << "  LogLevel ERROR\n";
    return APath;
}

std::string TSshdServer::HostFingerprint() const
{
    // Takes the second space-separated field: in "256 SHA256:abc comment (ED25519)" start is 3 and
    // end the space after the fingerprint. Output with fewer than two spaces, such as from a
    // failed ssh-keygen, yields an empty string.
    std::string line = RunCapture("ssh-keygen -l -E sha256 -f " + ShellQuote(Keys().HostKey + ".pub"));
    // "256 SHA256:xxxx comment (ED25519)"
    auto start = line.find(' ');
    auto end = line.find(' ', start + 1);
    if (start == std::string::npos || end == std::string::npos)
        return {};
    return line.substr(start + 1, end - start - 1);
}

// The lock is held by flock and released by close; if the lock file cannot be opened, the steps
// run without it. Each failure sets pw to null, so the later steps are skipped and the result is
// false.
bool PrepareFixtureUser(const std::string& AName, const std::string& APassword, std::string& AError,
                        const std::string& AShell)
{
    // Several test processes may start at once: the user is checked, made and given its password under a lock.
    int lock = ::open("/tmp/orvanel-sshd-user.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock >= 0)
        ::flock(lock, LOCK_EX);
    int status = 0;
    const passwd* pw = ::getpwnam(AName.c_str());
    if (!pw) {
        RunCapture("useradd -m -s " + ShellQuote(AShell) + " -c " + ShellQuote(FixtureUserComment) + " " +
                       ShellQuote(AName) + " 2>&1",
                   &status);
        pw = status == 0 ? ::getpwnam(AName.c_str()) : nullptr;
        if (!pw)
            AError = "cannot create the test user " + AName + " with useradd";
    } else if (std::string(pw->pw_gecos ? pw->pw_gecos : "") != FixtureUserComment) {
        // Someone else's user: its password is not ours to change.
        AError = "the user " + AName + " exists on this machine but was not made by the test fixture";
        pw = nullptr;
    }
    // The login shell too, in case the user was made by an older fixture.
    if (pw && AShell != (pw->pw_shell ? pw->pw_shell : "")) {
        RunCapture("usermod -s " + ShellQuote(AShell) + " " + ShellQuote(AName) + " 2>&1", &status);
        if (status != 0) {
            AError = "cannot give the test user " + AName + " the login shell " + AShell + " with usermod";
            pw = nullptr;
        }
    }
    // Set every time: a password changed since the user was made would fail every password test.
    if (pw) {
        // chpasswd reads "name:password" lines from stdin.
        RunCapture("echo " + ShellQuote(AName + ":" + APassword) + " | chpasswd 2>&1", &status);
        if (status != 0) {
            AError = "cannot set the password of the test user " + AName + " with chpasswd";
            pw = nullptr;
        }
    }
    if (lock >= 0)
        ::close(lock);
    return pw != nullptr;
}

// The user name is the fixture prefix plus the shell's last path component, so /usr/bin/fish gives
// a name ending in "-fish".
bool FixtureShellUser(const std::string& AShell, std::string& AUser, std::string& AError)
{
    if (::geteuid() != 0) {
        AError = "only root can make a test user with the login shell " + AShell;
        return false;
    }
    if (::access(AShell.c_str(), X_OK) != 0) {
        AError = AShell + " is not installed (scripts/install-deps installs it)";
        return false;
    }
    const size_t slash = AShell.rfind('/');
    AUser = "orvanel-" + AShell.substr(slash == std::string::npos ? 0 : slash + 1);
    return PrepareFixtureUser(AUser, TestPassword, AError, AShell);
}

// When not root, the result is false only if the current uid has no passwd entry; the password
// stays empty so password tests can tell that they must skip.
bool TSshdServer::EnsureUser(std::string& AError)
{
    if (::geteuid() != 0) {
        // sshd run by an ordinary user can only log that user in, and only with keys.
        const passwd* pw = ::getpwuid(::geteuid());
        FUser = pw ? pw->pw_name : "";
        FPassword.clear();
        return !FUser.empty();
    }
    if (!PrepareFixtureUser(TestUser, TestPassword, AError))
        return false;
    FUser = TestUser;
    FPassword = TestPassword;
    return true;
}

// Stop first lets one object be restarted; the config folder is made once and reused by later
// starts.
bool TSshdServer::Start(std::string& AError, const std::vector<std::string>& AExtraConfig)
{
    Stop();
    AError.clear();
    if (::access(SshdPath, X_OK) != 0) {
        AError = std::string(SshdPath) + " is not installed (package openssh-server)";
        return false;
    }
    const TSshdKeys& keys = Keys();
    if (keys.Dir.empty() || ::access(keys.Rsa.c_str(), R_OK) != 0) {
        AError = "cannot generate the test keys with ssh-keygen (package openssh-client)";
        return false;
    }
    if (!EnsureUser(AError))
        return false;
    // sshd insists on its privilege separation folder, which lives on a tmpfs and is gone after a boot.
    ::mkdir("/run/sshd", 0755);

    if (FConfigDir.empty()) {
        char tmpl[] = "/tmp/orvanel-sshd-XXXXXX";
        if (!::mkdtemp(tmpl)) {
            AError = "cannot create a temporary folder";
            return false;
        }
        FConfigDir = tmpl;
    }
    std::string config = FConfigDir + "/sshd_config";
    std::string log = FConfigDir + "/sshd.log";

    // Each attempt takes a new port and rewrites the whole config. The extra lines are written
    // first because sshd keeps the first value it reads for a keyword.
    for (int attempt = 0; attempt < 5; ++attempt) {
        FPort = FreePort();
        {
            std::ofstream out(config);
            for (const auto& line : AExtraConfig)
                out << line << "\n";
            // Without SetHostKeys only the generated ed25519 host key is offered.
            for (const auto& key : FHostKeys.empty() ? std::vector<std::string>{keys.HostKey} : FHostKeys)
                out << "HostKey " << key << "\n";
            // PidFile none is enough since -D keeps sshd as this process's child. StrictModes no
            // lets sshd use key files under /tmp owned by the test process, and MaxStartups and
            // MaxSessions are raised for tests that open many connections at once.
            out << "Port " << FPort << "\n"
                << "ListenAddress 127.0.0.1\n"
                << "PidFile none\n"
                << "UsePAM no\n"
                << "StrictModes no\n"
                << "AuthorizedKeysFile " << keys.AuthorizedKeys << "\n"
                << "PubkeyAuthentication yes\n"
                << "PasswordAuthentication yes\n"
                << "KbdInteractiveAuthentication no\n"
                << "PermitRootLogin yes\n"
                << "PrintMotd no\n"
                << "PrintLastLog no\n"
                << "MaxStartups 200\n"
                << "MaxSessions 100\n"
                << "LogLevel ERROR\n";
            if (FSftp)
                out << "Subsystem sftp " << SftpServerPath << "\n";
        }

        pid_t pid = -1;
        // -D keeps sshd in the foreground so pid is sshd itself, and -e sends its log to stderr,
        // which goes to the log file.
        int rc = SpawnLogged({SshdPath, "-D", "-e", "-f", config}, log, pid);
        if (rc != 0) {
            AError = std::string("cannot start sshd: ") + std::strerror(rc);
            return false;
        }
        FPid = pid;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // sshd has exited, for example because it could not bind the port, so this attempt
            // gives up early and a fresh port is tried.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                FPid = -1;
                break;
            }
            if (AnswersSsh(FPort))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Stop();
        // Another process may have taken the port between our probe and sshd's bind: try another one.
    }
    // SpawnLogged truncates the log on each attempt, so this is the last attempt's output only.
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    AError = "sshd did not start: " + text;
    return false;
}

std::string TSshdServer::LogText() const
{
    std::ifstream in(FConfigDir + "/sshd.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::vector<std::string>& JumpHostConfig()
{
    // DEBUG1 makes sshd log each forwarding request, whose text ForwardedTo reproduces.
    static const std::vector<std::string> lines{"AllowTcpForwarding yes", "LogLevel DEBUG1"};
    return lines;
}

std::string ForwardedTo(const TSshdServer& AServer)
{
    return StrFormat("target %s port %d", TSshdServer::Host, AServer.Port());
}

// sshd itself keeps running and accepting new connections; only the processes found by the
// snapshot are killed.
void TSshdServer::KillConnections()
{
    if (FPid <= 0)
        return;
    for (pid_t pid : Descendants(FPid))
        ::kill(pid, SIGKILL);
}

void TSshdServer::FreezeConnections(bool AFrozen)
{
    if (FPid <= 0)
        return;
    for (pid_t pid : Descendants(FPid))
        ::kill(pid, AFrozen ? SIGSTOP : SIGCONT);
}

// The descendants must be found while sshd is alive: once it dies, its children are reparented and
// no longer appear under FPid. waitpid reaps sshd so no zombie is left.
void TSshdServer::Stop()
{
    if (FPid <= 0)
        return;
    KillConnections();
    ::kill(FPid, SIGKILL);
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FPid = -1;
}

TSshAgent::~TSshAgent()
{
    Stop();
    std::error_code ec;
    if (!FDir.empty())
        std::filesystem::remove_all(FDir, ec);
}

// Any old socket is removed first, so the stat loop cannot mistake a leftover socket from an
// earlier run for the new agent's.
bool TSshAgent::Start(std::string& AError)
{
    Stop();
    constexpr const char* AgentPath = "/usr/bin/ssh-agent";
    if (::access(AgentPath, X_OK) != 0) {
        AError = std::string(AgentPath) + " is not installed (package openssh-client)";
        return false;
    }
    if (FDir.empty()) {
        char tmpl[] = "/tmp/orvanel-agent-XXXXXX";
        if (!::mkdtemp(tmpl)) {
            AError = "cannot create a temporary folder";
            return false;
        }
        FDir = tmpl;
    }
    FSocket = FDir + "/agent.sock";
    ::unlink(FSocket.c_str());
    pid_t pid = -1;
    // -D keeps ssh-agent in the foreground as this process's child, and -a sets the socket path.
    int rc = SpawnLogged({AgentPath, "-D", "-a", FSocket}, "/dev/null", pid);
    if (rc != 0) {
        AError = std::string("cannot start ssh-agent: ") + std::strerror(rc);
        return false;
    }
    FPid = pid;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        struct stat st
        {
        };
        if (::stat(FSocket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return true;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            FPid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    AError = "ssh-agent did not create its socket";
    return false;
}

// Reaps the agent after SIGTERM so Start can run again on the same object.
void TSshAgent::Stop()
{
    if (FPid <= 0)
        return;
    ::kill(FPid, SIGTERM);
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FPid = -1;
}

bool TSshAgent::Add(const std::string& AKeyFile)
{
    int status = -1;
    // The SSH_AUTH_SOCK prefix sets the variable for ssh-add only, and stdin from /dev/null means
    // a key that needs a passphrase fails instead of waiting.
    RunCapture("SSH_AUTH_SOCK=" + ShellQuote(FSocket) + " ssh-add " + ShellQuote(AKeyFile) +
                   " </dev/null >/dev/null 2>&1",
               &status);
    return status == 0;
}

// Start is tried on the first call only; its error is kept, so every later call returns the same
// null and message without retrying.
TSshdServer* SharedSshd(std::string& AError)
{
    static TSshdServer server;
    static std::string startError;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (!server.Start(startError))
            startError = "cannot start the test sshd: " + startError;
    }
    AError = startError;
    return startError.empty() ? &server : nullptr;
}

// SharedSshd runs first so that, as root, the test user and its password exist before PAM needs
// them. The extra lines come before the fixture defaults and therefore override them.
TSshdServer* SharedKbdIntSshd(std::string& AError)
{
    static TSshdServer server;
    static std::string startError;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::string error;
        if (!SharedSshd(error))
            startError = error;
        else if (SharedSshd(error)->Password().empty())
            startError = "keyboard-interactive logins need the test user's password, which only root can set";
        else if (!server.Start(error, {"UsePAM yes", "KbdInteractiveAuthentication yes", "PasswordAuthentication no",
                                       "PubkeyAuthentication no"}))
            startError = "cannot start sshd with PAM: " + error;
    }
    AError = startError;
    return startError.empty() ? &server : nullptr;
}

std::string PublicKeyFields(const std::string& APubFile)
{
    // Reads the first two whitespace-separated fields of the file and drops the comment that
    // follows them.
    std::ifstream in(APubFile);
    std::string type, key;
    in >> type >> key;
    return type + " " + key;
}

std::string KnownHostsEntry(const TSshdServer& AServer, const std::string& APubFile)
{
    return "[" + std::string(TSshdServer::Host) + "]:" + std::to_string(AServer.Port()) + " " +
           PublicKeyFields(APubFile.empty() ? AServer.Keys().HostKey + ".pub" : APubFile);
}

// With ATrusted the host fingerprint comes from HostFingerprint, so the profile trusts the same
// key the server offers.
void UseTestServer(TSSHConnection& AConn, const TSshdServer& AServer, bool ATrusted)
{
    AConn.Host = TSshdServer::Host;
    AConn.Port = AServer.Port();
    AConn.User = AServer.User();
    AConn.Auth = akKey;
    AConn.PrivateKey = AServer.Keys().Ed25519;
    if (ATrusted)
        AConn.AddTrust(AServer.HostFingerprint());
}
