// A real OpenSSH server for tests and benchmarks: sshd in the foreground on 127.0.0.1 on a free port, with
// host keys and client keys generated for the run, stopped by its process id.
#pragma once

#include "core/config/uAppConfig.h"

#include <string>
#include <sys/types.h>
#include <vector>

// Client keys and the server's host key, generated once per process in a temporary folder.
struct TSshdKeys
{
    std::string Dir;
    std::string HostKey;     // ed25519 host key (private part; ".pub" beside it)
    std::string Ed25519;     // OpenSSH format, no passphrase
    std::string Ed25519Pass; // OpenSSH format, protected by Passphrase
    std::string EcdsaPem;    // ECDSA P-256 in PEM, no passphrase
    std::string Rsa;         // RSA 2048 in PEM, no passphrase
    std::string Passphrase;
    std::string AuthorizedKeys; // all four public keys
};

class TSshdServer
{
public:
    TSshdServer() = default;
    ~TSshdServer();
    TSshdServer(const TSshdServer&) = delete;
    TSshdServer& operator=(const TSshdServer&) = delete;

    // Starts sshd and waits until it answers with its version line. AExtraConfig lines come before the
    // fixture's own settings, so they override them (sshd keeps the first value of a keyword), e.g.
    // "PubkeyAcceptedAlgorithms +ssh-rsa" or "PasswordAuthentication no". False with the reason (and sshd's log)
    // when it cannot: callers skip their tests with that message.
    [[nodiscard]] bool Start(std::string& AError, const std::vector<std::string>& AExtraConfig = {});
    // The host key files for the next Start instead of the ed25519 one (sshd offers every HostKey it is given,
    // so a server with an RSA key only needs this rather than an extra line).
    void SetHostKeys(std::vector<std::string> AKeys) { FHostKeys = std::move(AKeys); }
    // Without it the next Start offers no SFTP subsystem, as some servers do (file transfers then go by SCP).
    void SetSftp(bool AOn) { FSftp = AOn; }
    // Kills the sessions (sshd's child processes and their commands) and the server, and waits for it.
    void Stop();
    // Kills only the processes serving connections, as if the server machine dropped them.
    void KillConnections();
    // Freezes (SIGSTOP) or thaws (SIGCONT) the processes serving connections: a server that stops answering
    // while the kernel still takes its traffic.
    void FreezeConnections(bool AFrozen);
    bool Running() const { return FPid > 0; }

    static constexpr const char* Host = "127.0.0.1";
    int Port() const { return FPort; }
    // The user to log in as: the password test user when running as root, else the current user.
    const std::string& User() const { return FUser; }
    // The test user's password; empty when there is none (not root), so password tests must skip.
    const std::string& Password() const { return FPassword; }
    const TSshdKeys& Keys() const;
    // What `ssh-keygen -l -E sha256` prints for the host key: "SHA256:..." (the fingerprint field alone).
    std::string HostFingerprint() const;
    pid_t Pid() const { return FPid; }
    // What sshd has logged so far (errors only, unless the extra configuration raised LogLevel).
    std::string LogText() const;
    // The OpenSSH client's command line for this server with the test key, up to the destination: no user
    // configuration, no host-key questions, no chatter. Callers add options, then Destination() and a command.
    std::vector<std::string> OpenSshArgs() const;
    std::string Destination() const { return FUser + "@" + Host; }

private:
    bool EnsureUser(std::string& AError);

    pid_t FPid = -1;
    int FPort = 0;
    std::string FUser;
    std::string FPassword;
    std::string FConfigDir;
    std::vector<std::string> FHostKeys;
    bool FSftp = true;
};

// A real ssh-agent on a socket in a temporary folder, stopped by its process id.
class TSshAgent
{
public:
    TSshAgent() = default;
    ~TSshAgent();
    TSshAgent(const TSshAgent&) = delete;
    TSshAgent& operator=(const TSshAgent&) = delete;

    // Starts ssh-agent in the foreground and waits for its socket. False with the reason when it cannot.
    [[nodiscard]] bool Start(std::string& AError);
    void Stop();
    // Adds a private key (without passphrase) with ssh-add; false when ssh-add fails.
    [[nodiscard]] bool Add(const std::string& AKeyFile);
    // The value for SSH_AUTH_SOCK.
    const std::string& Socket() const { return FSocket; }

private:
    pid_t FPid = -1;
    std::string FDir;
    std::string FSocket;
};

// The extra configuration of a server that serves as a jump host: it forwards connections and logs each one it is
// asked for, so a test can see that a session really went through it.
const std::vector<std::string>& JumpHostConfig();
// What a jump host's log (JumpHostConfig) says when it forwarded a connection to AServer.
std::string ForwardedTo(const TSshdServer& AServer);

// Writes to APath an OpenSSH client configuration with the options of OpenSshArgs (the test key, no host-key
// questions, no chatter) and returns APath. Given with -F, ssh hands it on to the ssh it starts for -J / ProxyJump,
// which takes no other options from the command line.
std::string OpenSshJumpConfig(const TSshdServer& AServer, const std::string& APath);

// One server for all the tests of a process, started on first use and stopped at the process end. Null, with
// the reason in AError, when it cannot start: the tests then skip with that message.
TSshdServer* SharedSshd(std::string& AError);

// A second shared server that logs in through PAM and offers keyboard-interactive alone. OpenSSH without PAM
// offers keyboard-interactive too but has no device to ask with, so every attempt would fail; PAM checks the test
// user's system password, which only root can set. Null with the reason when it cannot run.
TSshdServer* SharedKbdIntSshd(std::string& AError);

// "type base64" of a public key file (its comment left out).
std::string PublicKeyFields(const std::string& APubFile);
// The known_hosts line naming AServer ("[127.0.0.1]:port") with the key in APubFile, the server's own host key
// when APubFile is empty.
std::string KnownHostsEntry(const TSshdServer& AServer, const std::string& APubFile = {});

// Points AConn at AServer, logging in as its user with the test ed25519 key; ATrusted puts the server's host key
// in the profile's trusted list.
void UseTestServer(TSSHConnection& AConn, const TSshdServer& AServer, bool ATrusted = true);

// AText in single quotes for /bin/sh.
std::string ShellQuote(const std::string& AText);

// The comment field of the users the fixture makes: a user with the fixture's name but another comment belongs to
// someone else and is left alone.
inline constexpr const char* FixtureUserComment = "Orvanel sshd test fixture";
// Makes sure the user AName exists, made by this fixture, with the password APassword (set every time, under a lock
// shared by all test processes). Needs root. False with the cause when the name belongs to a user the fixture did
// not make, or useradd or chpasswd fail.
[[nodiscard]] bool PrepareFixtureUser(const std::string& AName, const std::string& APassword, std::string& AError,
                                      const std::string& AShell = "/bin/sh");
// Makes sure a fixture user whose login shell is AShell (for example /usr/bin/fish or /bin/tcsh) exists and names it
// in AUser; the shared servers log it in with the test keys like their own user. False with the cause when not root
// or AShell is not installed.
[[nodiscard]] bool FixtureShellUser(const std::string& AShell, std::string& AUser, std::string& AError);

// What is left on a test server of a command: the processes of AUser whose command line holds "sleep N" or "yes N"
// (pgrep's lines, as that user); empty when none is.
std::string LeftOnServer(const std::string& AUser, int ANumber);
// A number for "sleep N" that no other test process's command holds (ACase: 0 to 9, one per command of a test).
int UniqueCommandNumber(int ACase);

// Runs a shell command line and returns its standard output; AStatus gets the exit status.
std::string RunCapture(const std::string& ACommand, int* AStatus = nullptr);
