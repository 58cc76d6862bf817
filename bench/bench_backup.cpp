// Sealing and opening a backup of a large configuration against the bare key derivation they are built on:
// `openssl kdf ... PBKDF2` at the same iteration count, run in the same rounds, alternating, medians compared.
// Also prints the in-process PBKDF2 for reference.
#include "core/backup/uBackup.h"

#include "BenchFigures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// The process environment, handed unchanged to the spawned openssl.
extern char** environ;

namespace {

// A passphrase of the built-in one's length, so the built-in one never appears on a command line.
const std::string BenchPassphrase = "BNCH-MARK-PASS-PHRA-SE00-0000-00";
// Sixteen ASCII bytes; openssl takes the "salt:" text as raw bytes, and OpensslAgrees feeds the
// same characters to PBKDF2_HMAC_SHA256, so both sides derive from identical input.
const std::string BenchSalt = "0123456789abcdef";

// Shared by the timed run and the agreement check, so the two never drift apart; "-keylen 32"
// matches the 32-byte length passed to PBKDF2_HMAC_SHA256.
std::vector<std::string> KdfArgs()
{
    return {"openssl", "kdf",
            "-keylen", "32",
            "-kdfopt", "digest:SHA256",
            "-kdfopt", "pass:" + BenchPassphrase,
            "-kdfopt", "salt:" + BenchSalt,
            "-kdfopt", "iter:" + std::to_string(ITERATIONS),
            "PBKDF2"};
}

// Runs `openssl kdf` with its output discarded; false when it cannot be started or fails.
bool RunOpensslKdf()
{
    std::vector<std::string> args = KdfArgs();
    // The pointers point into args' strings, so args must stay alive until posix_spawnp returns;
    // the trailing nullptr ends the list as posix_spawnp requires.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 1 goes to /dev/null: printing the key costs no terminal output inside the
    // timing, while openssl's errors on stderr still show.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp searches PATH for "openssl" and returns an error number rather than setting
    // errno; nonzero means no child exists to wait for.
    int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    // Blocks until this very child ends, so the timing in main covers its whole run.
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    // Only a normal exit with status 0 counts; a child killed by a signal gives false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The peer must derive the same key as the program, or the comparison means nothing.
bool OpensslAgrees()
{
    // The arguments are joined with plain spaces for popen's shell, so this holds only while no
    // argument contains a space or a shell metacharacter.
    std::string cmd;
    for (const auto& a : KdfArgs())
        cmd += a + " ";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe)
        return false;
    // A 32-byte key in openssl's form is 95 characters (64 hex digits and 31 colons), well within
    // one 256-byte line.
    char line[256] = {};
    bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    TBytes key = PBKDF2_HMAC_SHA256(TBytes(BenchPassphrase.begin(), BenchPassphrase.end()),
                                    TBytes(BenchSalt.begin(), BenchSalt.end()), ITERATIONS, 32);
    // Builds the expected text in openssl's format: uppercase two-digit hex joined by colons with
    // none in front, so bytes 0x0A, 0xFF give "0A:FF"; buf holds ":FF" and its terminator.
    std::string hex;
    char buf[4];
    for (size_t i = 0; i < key.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? ":%02X" : "%02X", key[i]);
        hex += buf;
    }
    // A prefix test, so the newline after openssl's key does not matter; no output at all, or a
    // different key, gives false.
    return read && std::string(line).rfind(hex, 0) == 0;
}

// Ten 4096-byte key files, 100 profiles of which every tenth uses a key file, and 50 commands; the
// round check in main expects exactly these 100 profiles and 10 key files back.
void Fill(TAppConfig& AConfig, const std::string& ADir)
{
    std::vector<std::string> keys;
    for (int k = 0; k < 10; ++k) {
        std::string path = ADir + "/id_key_" + std::to_string(k);
        std::string content(4096, '\0');
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>((i * 131 + k * 17) & 0xFF);
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before the profiles refer to it.
        std::ofstream(path, std::ios::binary) << content;
        keys.push_back(path);
    }
    for (int i = 0; i < 100; ++i) {
        auto* c = AConfig.AddConnection();
        c->Name = "Server " + std::to_string(i);
        c->Host = "host" + std::to_string(i) + ".example.org";
        c->User = "admin";
        c->AddTrust("SHA256:Rk9vYmFyYmF6cXV4eHl6enlYWVpaWVhCQVJGT09CQVo" + std::to_string(i % 7));
        if (i % 10 == 0) {
            c->Auth = akKey;
            // i runs 0, 10, …, 90 here, so i / 10 gives 0 to 9: each key file is used by exactly
            // one profile.
            c->PrivateKey = keys[static_cast<size_t>(i / 10)];
        } else {
            c->Password = "secret" + std::to_string(i);
            c->SavePassword = true;
        }
    }
    for (int i = 0; i < 50; ++i)
        AConfig.AddCommand()->Command = "systemctl status service" + std::to_string(i);
    AConfig.BackupPassphrase = BenchPassphrase;
}

double TimeMs(const std::function<void()>& AFn)
{
    auto start = std::chrono::steady_clock::now();
    AFn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Unlike BenchMedian, an even count averages the two middle values, so {1, 2, 3, 10} gives 2.5; it
// needs at least one value, which rounds ≥ 1 ensures.
double Median(std::vector<double> AValues)
{
    std::sort(AValues.begin(), AValues.end());
    size_t n = AValues.size();
    return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number and max raises that to 1; the default 11 is odd,
    // so the median is one actual round.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    // mkdtemp rewrites the X's in place, which is why the template is a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/orvanel-bench-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    TAppConfig config;
    Fill(config, dir);

    // Checked before any timing; a failure still removes the temporary key files.
    if (!OpensslAgrees()) {
        std::fprintf(stderr, "openssl kdf is missing or derives another key; no comparison\n");
        std::filesystem::remove_all(dir);
        return 1;
    }

    // Sealed once before the loop so the first open has a backup to read; each round's seal then
    // replaces it, so open always reads the newest bytes.
    TBytes file = BackupSeal(config, BenchPassphrase);
    std::vector<double> seal, open, kdf, local;
    bool ok = true;
    // One round runs each contender once, so drifts in machine load touch all of them alike.
    for (int r = 0; r < rounds && ok; ++r) {
        seal.push_back(TimeMs([&] { file = BackupSeal(config, BenchPassphrase); }));
        open.push_back(TimeMs([&] {
            TBackupCounts counts;
            TJson payload = BackupOpen(file, counts, config);
            // ok only ever goes from true to false, and the loop condition stops after the first
            // round in which anything failed.
            ok = ok && counts.Connections == 100 && counts.KeyFiles == 10;
        }));
        kdf.push_back(TimeMs([&] { ok = ok && RunOpensslKdf(); }));
        local.push_back(TimeMs([&] {
            (void)PBKDF2_HMAC_SHA256(TBytes(BenchPassphrase.begin(), BenchPassphrase.end()),
                                     TBytes(BenchSalt.begin(), BenchSalt.end()), ITERATIONS, 32);
        }));
    }
    std::filesystem::remove_all(dir);
    if (!ok) {
        std::fprintf(stderr, "a round failed: the backup did not open back or openssl kdf failed\n");
        return 1;
    }

    std::printf("%d rounds, backup of %zu bytes\n", rounds, file.size());
    PrintFigure("backup_seal", Median(seal), "ms", 1);
    PrintFigure("backup_open", Median(open), "ms", 1);
    PrintFigure("openssl_kdf_pbkdf2_120k", Median(kdf), "ms", 1);
    PrintFigure("pbkdf2_120k_in_process", Median(local), "ms", 1);
    // A ratio against the openssl median: a 130 ms seal against a 120 ms kdf prints "1.08 x".
    PrintFigure("backup_seal_vs_pbkdf2", Median(seal) / Median(kdf), "x", 2);
    PrintFigure("backup_open_vs_pbkdf2", Median(open) / Median(kdf), "x", 2);
    return 0;
}
