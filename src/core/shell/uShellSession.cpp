/*
 * Resolves a profile into its chain of hops, checks each hop's host key over its own SSH session,
 * and runs the OpenSSH client against those keys. CheckShellHostKeys opens every hop through the
 * sessions of the hops before it, so a hop's key is checked only after its predecessors are
 * trusted and logged in. It gathers one known_hosts line per hop. RunShell writes the known-hosts
 * text it is given into a fresh private folder and starts ssh with askpass settings when a secret
 * is saved. It then loops, polling the askpass socket and reaping ssh, until ssh exits.
 */
#include "core/shell/uShellSession.h"

#include "core/base/uBase64.h"
#include "core/base/uFileUtil.h"
#include "core/base/uScopeGuard.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/openssh/uKnownHosts.h"
#include "core/profile/uFolders.h"
#include "core/shell/uAskpass.h"
#include "core/ssh/uKeyFile.h"
#include "core/ssh/uSSHJump.h"
#include "core/ssh/uSSHSession.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// How often the wait for ssh looks at its process while no askpass program calls.
constexpr int WaitTickMs = 100;

// The key type named at the start of a host key as the server sends it (an SSH string: length, then text).
std::string KeyTypeOf(const std::string& ABlob)
{
    // Fewer than four bytes cannot hold the length prefix, so no type is found.
    if (ABlob.size() < 4)
        return {};
    const uint32_t len = (uint32_t(uint8_t(ABlob[0])) << 24) | (uint32_t(uint8_t(ABlob[1])) << 16) |
                         (uint32_t(uint8_t(ABlob[2])) << 8) | uint32_t(uint8_t(ABlob[3]));
    // For a blob starting 00 00 00 0B followed by "ssh-ed25519", len is 11 and at least 15 bytes
    // are needed. The cap of 64 turns away lengths no key type name reaches.
    if (len == 0 || len > 64 || ABlob.size() < 4 + size_t(len))
        return {};
    std::string type = ABlob.substr(4, len);
    // A space, control byte or non-ASCII byte rejects the name, so only printable text without
    // spaces enters a known_hosts line.
    for (char c : type)
        if (c <= ' ' || c > '~')
            return {};
    return type;
}

// A hop before the last logs in here to reach the next hop; nobody can be asked for a secret it lacks.
bool HopHasSecret(const TConnectParams& AHop)
{
    if (AHop.Auth == akPassword)
        return !AHop.Password.empty();
    // A key file that is not encrypted needs no passphrase; any other kind of login, such as the
    // agent, counts as having its secret.
    if (AHop.Auth == akKey)
        return !AHop.Passphrase.empty() || !KeyFileIsEncrypted(AHop.PrivateKey);
    return true;
}

// The environment for ssh: this process's, without askpass settings of its own, plus AExtra.
std::vector<std::string> SshEnvironment(const std::vector<std::string>& AExtra)
{
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& extra : AExtra)
            replaced = replaced || entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
        if (!replaced)
            out.push_back(entry);
    }
    out.insert(out.end(), AExtra.begin(), AExtra.end());
    return out;
}

// The pointers point into AList's strings, so AList must outlive the result and stay unchanged.
// The trailing null ends the list as argv and envp require.
std::vector<char*> CStrings(std::vector<std::string>& AList)
{
    std::vector<char*> out;
    for (auto& item : AList)
        out.push_back(item.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

bool ShellChain(const TAppConfig& AConfig, const std::string& AName, std::vector<TConnectParams>& AChain,
                std::vector<std::string>& AIds, std::string& AError)
{
    AChain.clear();
    AIds.clear();
    const TSSHConnection* conn = FindProfileByPath(AConfig, AName, AError);
    if (!conn)
        return false;
    std::vector<const TSSHConnection*> profiles;
    if (!AConfig.JumpChain(*conn, profiles, AError))
        return false;
    for (const TSSHConnection* p : profiles) {
        // A hop without a host fails the whole chain, and AChain and AIds may then hold the hops
        // before it.
        if (p->Host.empty()) {
            AError = StrFormat(SShellNoHost, HopName(*p).c_str());
            return false;
        }
        AChain.push_back(ConnectParamsOf(*p, &AConfig));
        AIds.push_back(p->Id);
    }
    return true;
}

std::string KnownHostsLineFor(const std::string& AHost, int32_t APort, const std::string& AKeyBlob)
{
    const std::string type = KeyTypeOf(AKeyBlob);
    if (type.empty())
        return {};
    return KnownHostsName(AHost, APort) + " " + type + " " + Base64Encode(AKeyBlob);
}

bool CheckShellHostKeys(const std::vector<TConnectParams>& AChain, int32_t ATimeoutMs, const TShellTrustFunc& ATrust,
                        std::string& AKnownHosts, TShellKeyProblem& AProblem, std::string& AError)
{
    AKnownHosts.clear();
    AProblem = {};
    TSSHJump jump;
    for (size_t i = 0; i < AChain.size(); ++i) {
        const TConnectParams& hop = AChain[i];
        const char* name = hop.Name.c_str();
        auto session = std::make_shared<TSSHSession>();
        std::string why;
        if (!OpenThrough(jump, *session, hop.Host, hop.Port, ATimeoutMs, why)) {
            AError = StrFormat(SShellCannotCheck, name, hop.Host.c_str(), hop.Port, why.c_str());
            return false;
        }
        const std::string fingerprint = session->Fingerprint();
        const std::string line = KnownHostsLineFor(hop.Host, hop.Port, session->HostKeyBlob());
        if (fingerprint.empty() || line.empty()) {
            AError = StrFormat(SShellNoKey, name);
            return false;
        }
        // A hop whose profile already trusts some fingerprint never reaches ATrust, because a
        // different key counts as changed. Only a hop with no trusted key at all is offered to
        // ATrust, and acceptance clears AProblem again.
        if (DecideTrust(fingerprint, hop.Trusted, session->FingerprintSha1()) != tdTrusted) {
            AProblem.Hop = static_cast<int>(i);
            AProblem.Fingerprint = fingerprint;
            AProblem.Changed = hop.Trusted.Count() > 0;
            if (AProblem.Changed) {
                AError = StrFormat(SShellKeyChanged, name, fingerprint.c_str());
                return false;
            }
            if (!ATrust || !ATrust(i, fingerprint)) {
                AError = StrFormat(SShellUnknownKey, name, fingerprint.c_str());
                return false;
            }
            AProblem = {};
        }
        AKnownHosts += line + "\n";
        // The last hop is not logged in here; the ssh started later does that.
        if (i + 1 == AChain.size())
            break;
        if (!HopHasSecret(hop)) {
            AError = StrFormat(SShellHopSecret, name);
            return false;
        }
        // The next hop is opened through this session once it is added to the jump, so the login
        // must succeed first.
        if (!session->Authenticate(hop.User, hop.Auth, hop.Password, hop.PrivateKey, hop.Passphrase, why)) {
            AError = StrFormat(SJumpAuthFailed, name, why.c_str());
            return false;
        }
        jump.Add(std::move(session), hop.Name);
    }
    return true;
}

int RunShell(const TShellRequest& ARequest, const std::string& AKnownHosts, const std::atomic<bool>& AInterrupted,
             std::string& AError, const std::function<void(int APid)>& AStarted)
{
    const std::string parent = ARequest.TempParent.empty() ? TempDir() : ARequest.TempParent;
    std::string dirName = PathJoin(parent, "orvanel-ssh-XXXXXX");
    // mkdtemp fills in the XXXXXX in place and creates the folder with mode 0700.
    if (!::mkdtemp(dirName.data())) {
        AError = StrFormat(SShellTempDir, parent.c_str(), std::strerror(errno));
        return -1;
    }
    const std::string dir = dirName;
    // The folder and all it holds are removed on every return from here on, failures included.
    TScopeExit removeDir([&dir] {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    });
    const std::string knownFile = PathJoin(dir, "known_hosts");
    if (!WriteFileAtomic(knownFile, AKnownHosts, 0600, AError))
        return -1;

    // Declared after the folder's guard, so the socket is closed and its secrets wiped before the folder goes.
    TAskpassServer askpass;
    // Only hops with a saved password or passphrase get an expected prompt; any other prompt is
    // left to the terminal.
    for (const auto& hop : ARequest.Chain) {
        if (hop.Auth == akPassword && !hop.Password.empty())
            askpass.Expect(SshPasswordPrompt(hop), hop.Password);
        else if (hop.Auth == akKey && !hop.Passphrase.empty())
            askpass.Expect(SshPassphrasePrompt(hop), hop.Passphrase);
    }
    std::vector<std::string> extraEnv;
    // When nothing is expected, no socket is made and no askpass variables are added.
    if (askpass.Expecting()) {
        if (!askpass.Listen(PathJoin(dir, "askpass.sock"), AError))
            return -1;
        extraEnv = {"SSH_ASKPASS=" + ARequest.AskpassProgram, "SSH_ASKPASS_REQUIRE=force",
                    std::string(AskpassSocketEnv) + "=" + askpass.Path()};
    }

    TShellLaunch launch;
    launch.Program = ARequest.SshProgram;
    launch.KnownHostsFile = knownFile;
    launch.Command = ARequest.Command;
    std::vector<std::string> args = SshCommandLine(ARequest.Chain, launch);
    std::vector<std::string> env = SshEnvironment(extraEnv);
    std::vector<char*> argv = CStrings(args);
    std::vector<char*> envp = CStrings(env);
    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0] and returns its error number instead of setting
    // errno, hence strerror(rc).
    const int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data());
    if (rc != 0) {
        AError = StrFormat(SShellCannotStart, ARequest.SshProgram.c_str(), std::strerror(rc));
        return -1;
    }
    if (AStarted)
        AStarted(static_cast<int>(pid));

    bool termSent = false;
    int status = 0;
    for (;;) {
        // SIGTERM is sent once; the loop goes on until ssh has exited.
        if (AInterrupted.load() && !termSent) {
            termSent = true;
            ::kill(pid, SIGTERM);
        }
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            break;
        pollfd p{askpass.Fd(), POLLIN, 0};
        // Without a socket, poll watches zero descriptors and only sleeps for the tick. With one,
        // an askpass program's connection wakes it early.
        const int ready = ::poll(&p, askpass.Fd() >= 0 ? 1 : 0, WaitTickMs);
        if (ready > 0)
            askpass.AnswerOne();
    }
    // A signal is reported the way shells do: ssh killed by SIGTERM (15) gives 143.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
