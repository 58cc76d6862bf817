// Sending and fetching files over a real session to the test sshd (with OpenSSH's sftp-server): every kind of file
// there and back byte for byte, every way a transfer fails with the old file intact and nothing left behind, the
// server's hashing tools, SCP for a server without SFTP, and a transfer through a jump host.
#include "core/base/uFileUtil.h"
#include "core/ssh/uFileTransfer.h"
#include "core/ssh/uSSHJump.h"
#include "core/ssh/uSSHManager.h"
#include "core/ssh/uSSHSession.h"

#include "SshdFixture.h"
#include "TempFolder.h"
#include "TransferFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// Opens a session to the test server and logs in with the server's Ed25519 key and no passphrase;
// the && skips authentication when the connection fails, and either step leaves its reason in
// AError.
bool LogIn(TSSHSession& ASession, const TSshdServer& AServer, std::string& AError)
{
    return ASession.Open(TSshdServer::Host, AServer.Port(), 10000, AError) &&
           ASession.Authenticate(AServer.User(), akKey, "", AServer.Keys().Ed25519, "", AError);
}

// Names in AFolder that a transfer leaves only while it runs.
std::vector<std::string> Leftovers(const std::string& AFolder)
{
    std::vector<std::string> left;
    // Matches the marker anywhere in the name, so besides the hidden .tmp names that
    // IsTransferTempName accepts it also counts the .old form that it rejects, which a replace
    // that steps the old file aside would leave.
    for (const auto& name : FolderNames(AFolder))
        if (name.find(".orvanel-") != std::string::npos)
            left.push_back(name);
    return left;
}

std::string Sha256Of(const std::string& APath)
{
    // sha256sum prints the 64 hex digits and then the file name; keeping the first 64 characters
    // gives the digest alone, in the form the transfer results are compared in.
    const std::string line = RunCapture("sha256sum " + ShellQuote(APath));
    return line.substr(0, 64);
}

// Each test gets a fresh temp folder holding a "remote" folder owned by the server's login and a
// "local" folder, plus a logged-in session. The server runs on this machine, so the remote paths
// are ordinary local paths that the test reads and writes directly.
class FileTransferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        FServer = SharedSshd(error);
        // With no server to test against, the whole test is skipped, not failed.
        if (!FServer)
            GTEST_SKIP() << error;
        // The temp folder is handed to the login first, so the server's user can reach the remote
        // folder created inside it.
        GiveToLogin(FDir.Path(), *FServer);
        FRemote = LoginFolder(FDir.File("remote"), *FServer);
        FLocal = FDir.File("local");
        ::mkdir(FLocal.c_str(), 0700);
        // Logged in last, once both folders exist.
        ASSERT_TRUE(LogIn(FSession, *FServer, error)) << error;
    }

    // Set from SharedSshd; it stays null only when SetUp skipped.
    TSshdServer* FServer = nullptr;
    TTempFolder FDir;
    std::string FRemote;
    std::string FLocal;
    TSSHSession FSession;
};

// One round-trip case: the content size, the remote name, the mode asked for when sending, and the
// mode the remote file must end with.
struct TFileCase
{
    const char* Name;
    std::string FileName;
    size_t Size;
    int32_t Mode; // -1: the local file's (0644)
    int ExpectMode;
};

// Lets GoogleTest show the case by its Name in the output instead of dumping the struct's bytes.
void PrintTo(const TFileCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class FileRoundTrip : public FileTransferTest, public ::testing::WithParamInterface<TFileCase>
{
};

// Sends a generated file, checks the server's copy and its hash against sha256sum, and fetches it
// back under the same name. It then checks the bytes, the hash and the mode, and that no temporary
// names remain on either side.
TEST_P(FileRoundTrip, SentAndFetchedBackByteForByte)
{
    const TFileCase& c = GetParam();
    const std::string data = PatternBytes(c.Size);
    const std::string local = FLocal + "/source";
    WriteAll(local, data);
    ::chmod(local.c_str(), 0644);
    const std::string remote = FRemote + "/" + c.FileName;
    TFileTransfer transfer(FSession);
    uint64_t lastDone = 0;
    TTransferResult sent;
    // The trailing false is the skip-same flag, as the skip-same test below shows. The callback
    // must see the file's full size as the total and a done count that grows on every report; a
    // repeated count fails EXPECT_GT.
    ASSERT_TRUE(transfer.Put({local, remote, c.Mode, false}, sent, [&](uint64_t ADone, uint64_t ATotal) {
        EXPECT_EQ(ATotal, c.Size);
        EXPECT_GT(ADone, lastDone);
        lastDone = ADone;
    })) << sent.Error;
    EXPECT_EQ(sent.Bytes, c.Size);
    EXPECT_EQ(sent.Check, tcSha256);
    // An SFTP server answers here, so SCP must not have been chosen.
    EXPECT_FALSE(sent.ViaScp);
    // OpenSSH's own tools are the oracle: the server's file and its hash.
    EXPECT_EQ(sent.Sha256, Sha256Of(local));
    // EXPECT_TRUE instead of EXPECT_EQ, so that a mismatch does not print both contents, which
    // reach 64 MiB.
    EXPECT_TRUE(ReadAll(remote) == data);
    EXPECT_EQ(ModeOf(remote), c.ExpectMode);

    // Fetched under the remote name, so that spaces, quotes, a newline and non-ASCII bytes are
    // exercised in local names too.
    const std::string back = FLocal + "/" + c.FileName;
    TTransferResult fetched;
    // Overwrite is off, which works because the path for the copy coming back does not exist yet.
    ASSERT_TRUE(transfer.Get({remote, back, DefaultFetchMode, false}, fetched)) << fetched.Error;
    EXPECT_TRUE(ReadAll(back) == data);
    EXPECT_EQ(fetched.Sha256, sent.Sha256);
    // A fetch is checked by its size; its Sha256 is the hash of what arrived, and it must equal
    // the one reported on sending.
    EXPECT_EQ(fetched.Check, tcSize);
    // DefaultFetchMode gives 0600 even when the remote file is 0755, as in the Mode0755 case.
    EXPECT_EQ(ModeOf(back), 0600);
    EXPECT_EQ(Leftovers(FRemote), std::vector<std::string>());
    EXPECT_EQ(Leftovers(FLocal), std::vector<std::string>());
}

// Sizes of 30000 and 30001 bytes put the file at, and one byte past, what the case names call one
// packet, so the last piece holds a single byte; 64u << 20 is 67108864 bytes. The name cases test
// the quoting of spaces, quotes, a newline and non-ASCII bytes, and the final lambda names each
// test after its Name.
INSTANTIATE_TEST_SUITE_P(Files, FileRoundTrip,
                         ::testing::ValuesIn(std::vector<TFileCase>{
                             {"Empty", "empty", 0, -1, 0644},
                             {"OneByte", "one", 1, -1, 0644},
                             {"OnePacket", "packet", 30000, -1, 0644},
                             {"OnePacketAndAByte", "packet1", 30001, -1, 0644},
                             {"SixtyFourMB", "big.bin", 64u << 20, -1, 0644},
                             {"NameWithSpaces", "app config file.conf", 4000, -1, 0644},
                             {"NameWithQuotes", "it's \"quoted\".txt", 4000, -1, 0644},
                             {"NameWithNewline", "two\nlines", 4000, -1, 0644},
                             {"NameNotAscii", "\xc3\xa9t\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac.txt", 4000, -1, 0644},
                             {"Mode0755", "script.sh", 3000, 0755, 0755},
                             {"Mode0600", "secret.key", 3000, 0600, 0600},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Each way of setting up a send that must fail, plus the link case, which must succeed.
enum TFailHow
{
    fhMissingFolder,
    fhNoPermission,
    fhTargetIsFolder,
    fhSymlinkAtTarget,
    fhDiskFull,
    fhConnectionKilled,
    fhStopped,
};

// The expected outcome of one failure case; an empty Error means no message is expected.
struct TFailCase
{
    const char* Name;
    TFailHow How;
    bool Ok; // the transfer succeeds (a link at the target is replaced)
    TTransferFailure Failure;
    // The exact error, before the folder or file it names.
    const char* Error;
};

void PrintTo(const TFailCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class FileTransferFailure : public FileTransferTest, public ::testing::WithParamInterface<TFailCase>
{
};

// Sets up the named obstacle, sends 24 MiB (2 MiB for the full disk), and checks the result and
// the message. It also checks that the old file is untouched and that no temporary names remain in
// the folder used.
TEST_P(FileTransferFailure, OldFileIntactNothingLeftBehind)
{
    const TFailCase& c = GetParam();
    const std::string oldData = "old contents\n";
    // At 24 MiB (25165824 bytes), most of the transfer still lies after the 4 MiB point where the
    // callback acts.
    const std::string newData = PatternBytes(c.How == fhDiskFull ? (2u << 20) : (24u << 20), 11);
    const std::string local = FLocal + "/new.bin";
    WriteAll(local, newData);
    std::string folder = FRemote;
    std::string target = FRemote + "/app.conf";
    // named is what the expected error message ends with: the target file, or its folder when the
    // folder is what fails.
    std::string named = target;
    TSmallDisk disk;
    std::string error;
    // Only these three cases move the target; the rest keep it at FRemote/app.conf.
    switch (c.How) {
    case fhMissingFolder:
        folder = FRemote + "/missing";
        target = folder + "/app.conf";
        named = folder;
        break;
    case fhNoPermission:
        // Created owned by the login; it is made read-only further down, once the old file is
        // inside.
        folder = LoginFolder(FRemote + "/locked", *FServer);
        target = folder + "/app.conf";
        named = folder;
        break;
    case fhDiskFull:
        // Where the small disk cannot be mounted, the case is skipped.
        if (!disk.Mount(FRemote + "/small", *FServer, 512, error))
            GTEST_SKIP() << error;
        folder = FRemote + "/small";
        target = folder + "/app.conf";
        named = target;
        break;
    default:
        break;
    }
    // The file the transfer must not harm: at the target, or what a link there points to.
    std::string keep = target;
    // The target is a folder, so the file to keep sits inside it.
    if (c.How == fhTargetIsFolder) {
        LoginFolder(target, *FServer);
        keep = target + "/inside";
    } else if (c.How == fhSymlinkAtTarget)
        keep = FRemote + "/elsewhere.conf";
    // A missing folder has nothing to keep, so no old file is written.
    if (c.How != fhMissingFolder) {
        WriteAll(keep, oldData);
        GiveToLogin(keep, *FServer);
    }
    if (c.How == fhSymlinkAtTarget) {
        // The link at the target points at keep; the send must replace the link itself and leave
        // keep's contents alone.
        ASSERT_EQ(::symlink(keep.c_str(), target.c_str()), 0);
    }
    // Made read-only only after keep was written into it, so the login cannot create its temporary
    // file there.
    if (c.How == fhNoPermission)
        ::chmod(folder.c_str(), 0555);

    TFileTransfer transfer(FSession);
    // With a stale age of 0, a leftover temporary name counts as stale at once; the
    // killed-connection case relies on this when the next send has to clear it.
    transfer.StaleTempAgeS = 0;
    bool acted = false;
    TTransferResult result;
    // Acts once, on the first report at or past 4 MiB (4194304 bytes): it kills the server's
    // connections or requests a stop, so the failure lands mid-transfer.
    const bool ok = transfer.Put({local, target, -1, false}, result, [&](uint64_t ADone, uint64_t) {
        if (acted || ADone < (4u << 20))
            return;
        acted = true;
        if (c.How == fhConnectionKilled)
            FServer->KillConnections();
        if (c.How == fhStopped)
            FSession.RequestStop();
    });
    EXPECT_EQ(ok, c.Ok);
    EXPECT_EQ(result.Failure, c.Failure);
    // For MissingFolder this is "No such remote folder: " + FRemote + "/missing"; an empty Error
    // means no message at all.
    EXPECT_EQ(result.Error, c.Error[0] ? c.Error + named : std::string());
    // The link was replaced by a regular file holding the new data, and lstat confirms that no
    // link remains at the target.
    if (c.How == fhSymlinkAtTarget) {
        EXPECT_TRUE(ReadAll(target) == newData);
        struct stat st
        {
        };
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
    if (c.How != fhMissingFolder) {
        EXPECT_EQ(ReadAll(keep), oldData);
    }

    if (c.How == fhConnectionKilled) {
        // The server's end was gone before it could remove anything: the next transfer to the folder does.
        EXPECT_FALSE(FSession.Authenticated());
        // A fresh session, since the old one is no longer authenticated; its transfer also uses a
        // stale age of 0, and the final Leftovers check covers what it cleared.
        TSSHSession again;
        ASSERT_TRUE(LogIn(again, *FServer, error)) << error;
        TFileTransfer next(again);
        next.StaleTempAgeS = 0;
        WriteAll(FLocal + "/small.txt", "x");
        TTransferResult other;
        ASSERT_TRUE(next.Put({FLocal + "/small.txt", folder + "/other.txt", -1, false}, other)) << other.Error;
    }
    if (c.How == fhStopped) {
        // The session stays usable after a stop.
        FSession.ResetStop();
        TTransferResult after;
        // The same TFileTransfer and session complete the send once ResetStop has cleared the stop
        // request.
        ASSERT_TRUE(transfer.Put({local, target, -1, false}, after)) << after.Error;
        EXPECT_TRUE(ReadAll(target) == newData);
    }
    // Checked in the folder the case actually used.
    EXPECT_EQ(Leftovers(folder), std::vector<std::string>());
}

// Only the link case succeeds; Stopped expects no message, and every other message is completed
// with named.
INSTANTIATE_TEST_SUITE_P(
    Failures, FileTransferFailure,
    ::testing::ValuesIn(std::vector<TFailCase>{
        {"MissingFolder", fhMissingFolder, false, tfNoFolder, "No such remote folder: "},
        {"NoPermission", fhNoPermission, false, tfPermission, "Permission denied: "},
        {"TargetIsFolder", fhTargetIsFolder, false, tfNotRegular, "The remote target is a folder: "},
        {"SymlinkAtTargetReplacedNotFollowed", fhSymlinkAtTarget, true, tfNone, ""},
        {"DiskFull", fhDiskFull, false, tfDiskFull, "The remote disk is full: cannot write "},
        {"ConnectionKilled", fhConnectionKilled, false, tfConnection, "Connection lost while transferring "},
        {"Stopped", fhStopped, false, tfStopped, ""},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The first send writes the file. The second, with skip-same true, finds size and hash equal and
// writes nothing, shown by the unchanged inode, since a replace makes a new file.
TEST_F(FileTransferTest, SkipSameSendsNothingWhenSizeAndHashAgree)
{
    const std::string local = FLocal + "/app.conf";
    const std::string remote = FRemote + "/app.conf";
    WriteAll(local, "setting = 1\n");
    TFileTransfer transfer(FSession);
    TTransferResult result;
    ASSERT_TRUE(transfer.Put({local, remote, -1, true}, result)) << result.Error;
    EXPECT_EQ(result.Check, tcSha256);
    struct stat before
    {
    };
    ASSERT_EQ(::stat(remote.c_str(), &before), 0);

    ASSERT_TRUE(transfer.Put({local, remote, -1, true}, result)) << result.Error;
    EXPECT_EQ(result.Check, tcSame);
    struct stat after
    {
    };
    ASSERT_EQ(::stat(remote.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";

    // Same size, other bytes: sent.
    WriteAll(local, "setting = 2\n");
    // "setting = 1\n" and "setting = 2\n" are both 12 bytes, so only the hash can tell them apart.
    ASSERT_TRUE(transfer.Put({local, remote, -1, true}, result)) << result.Error;
    EXPECT_EQ(result.Check, tcSha256);
    EXPECT_EQ(ReadAll(remote), "setting = 2\n");
}

// A fetch refuses an existing local file unless overwrite is true; with it, the file is replaced
// and takes the mode asked for.
TEST_F(FileTransferTest, FetchNeverOverwritesUnlessAllowed)
{
    const std::string remote = FRemote + "/data.txt";
    WriteAll(remote, "server copy\n");
    GiveToLogin(remote, *FServer);
    const std::string local = FLocal + "/data.txt";
    WriteAll(local, "local copy\n");
    TFileTransfer transfer(FSession);
    TTransferResult result;
    // Overwrite is false while a local file is present.
    EXPECT_FALSE(transfer.Get({remote, local, DefaultFetchMode, false}, result));
    EXPECT_EQ(result.Failure, tfExists);
    EXPECT_EQ(result.Error, local + " exists already (allow overwriting to replace it)");
    EXPECT_EQ(ReadAll(local), "local copy\n");

    // The 0640 here replaces DefaultFetchMode and is applied to the replacing file.
    ASSERT_TRUE(transfer.Get({remote, local, 0640, true}, result)) << result.Error;
    EXPECT_EQ(ReadAll(local), "server copy\n");
    EXPECT_EQ(ModeOf(local), 0640);

    // A missing remote file is reported as tfNoFolder, the same failure kind as a missing folder,
    // but with its own message.
    EXPECT_FALSE(transfer.Get({FRemote + "/nothing", FLocal + "/nothing", DefaultFetchMode, false}, result));
    EXPECT_EQ(result.Failure, tfNoFolder);
    EXPECT_EQ(result.Error, "No such remote file: " + FRemote + "/nothing");
    // Fetching a folder is refused as not a regular file.
    EXPECT_FALSE(transfer.Get({FRemote, FLocal + "/folder", DefaultFetchMode, false}, result));
    EXPECT_EQ(result.Failure, tfNotRegular);
    EXPECT_EQ(result.Error, "Not a regular file: " + FRemote);
    EXPECT_EQ(Leftovers(FLocal), std::vector<std::string>());
}

// A fetch that fills the local disk says so, and the local file it would have replaced stays as it was.
TEST_F(FileTransferTest, FetchIntoAFullLocalDiskKeepsTheOldFile)
{
    TSmallDisk disk;
    std::string error;
    // Skipped where the small disk cannot be mounted.
    if (!disk.Mount(FLocal + "/small", *FServer, 512, error))
        GTEST_SKIP() << error;
    const std::string remote = FRemote + "/big.bin";
    WriteAll(remote, PatternBytes(8u << 20));
    GiveToLogin(remote, *FServer);
    const std::string local = FLocal + "/small/big.bin";
    WriteAll(local, "local copy\n");
    TFileTransfer transfer(FSession);
    TTransferResult result;
    // Overwrite is on, so the failure comes from the disk filling and not from the existing file.
    EXPECT_FALSE(transfer.Get({remote, local, DefaultFetchMode, true}, result));
    EXPECT_EQ(result.Failure, tfDiskFull);
    EXPECT_EQ(result.Error, "The local disk is full: cannot write " + local);
    EXPECT_EQ(ReadAll(local), "local copy\n");
    // The old file is the only name left in the small folder, so no partial temporary file stayed
    // behind.
    EXPECT_EQ(FolderNames(FLocal + "/small"), std::vector<std::string>{"big.bin"});
    // A local disk failure leaves the session usable.
    EXPECT_TRUE(FSession.Authenticated());
}

TEST_F(FileTransferTest, StopMidFetchLeavesNoLocalFile)
{
    const std::string remote = FRemote + "/big.bin";
    WriteAll(remote, PatternBytes(16u << 20));
    GiveToLogin(remote, *FServer);
    TFileTransfer transfer(FSession);
    TTransferResult result;
    EXPECT_FALSE(
        transfer.Get({remote, FLocal + "/big.bin", DefaultFetchMode, false}, result, [&](uint64_t ADone, uint64_t) {
            // The stop is requested on reports past 2 MiB (2097152 bytes) of the 16 MiB file, and
            // may be requested again on later reports before the fetch ends.
            if (ADone > (2u << 20))
                FSession.RequestStop();
        }));
    EXPECT_EQ(result.Failure, tfStopped);
    // Nothing is left in the local folder, neither the target nor a temporary file.
    EXPECT_EQ(FolderNames(FLocal), std::vector<std::string>());
    EXPECT_TRUE(FSession.Authenticated());
}

struct TNoToolsCase
{
    const char* Name;
    const char* ServerConfig;
};

void PrintTo(const TNoToolsCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

// No shared fixture here: each case starts its own server with the case's extra configuration
// line.
class FileTransferNoTools : public ::testing::TestWithParam<TNoToolsCase>
{
};

// A server that hashes and renames nothing for us: the copy is read back to be checked, and the old file steps
// aside while the new one takes its place. One that runs something else in place of our commands and ends with a
// status of 0 is not taken at its word.
TEST_P(FileTransferNoTools, ReadBackAndReplaceWithoutShellTools)
{
    TSshdServer server;
    std::string error;
    // The case's configuration line is passed to Start; a server that cannot start skips the case.
    if (!server.Start(error, {GetParam().ServerConfig}))
        GTEST_SKIP() << error;
    TTempFolder dir;
    GiveToLogin(dir.Path(), server);
    const std::string remote = LoginFolder(dir.File("remote"), server);
    const std::string target = remote + "/app.conf";
    WriteAll(target, "old\n");
    GiveToLogin(target, server);
    WriteAll(dir.File("new"), PatternBytes(100000));
    TSSHSession session;
    ASSERT_TRUE(LogIn(session, server, error)) << error;
    TFileTransfer transfer(session);
    TTransferResult result;
    // Mode 0640 and the overwrite of an existing file mean that both the replace and the mode
    // change have to work without server tools.
    ASSERT_TRUE(transfer.Put({dir.File("new"), target, 0640, false}, result)) << result.Error;
    // With no hash tool answering, the copy sent is read back to check it.
    EXPECT_EQ(result.Check, tcReadBack);
    EXPECT_TRUE(ReadAll(target) == ReadAll(dir.File("new"))) << "the target was replaced";
    EXPECT_EQ(ModeOf(target), 0640);
    EXPECT_EQ(Leftovers(remote), std::vector<std::string>());
}

// The first case leaves no command findable on PATH. The second passes sftp-server requests
// through and answers any other command with cat, which exits 0 without doing what was asked.
INSTANTIATE_TEST_SUITE_P(
    Servers, FileTransferNoTools,
    ::testing::ValuesIn(std::vector<TNoToolsCase>{
        {"NoToolsOnThePath", "SetEnv PATH=/nonexistent"},
        {"EchoesInsteadOfRunning",
         "ForceCommand case \"$SSH_ORIGINAL_COMMAND\" in *sftp-server*) exec $SSH_ORIGINAL_COMMAND ;; "
         "*) exec cat ;; esac"},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A tool on the test server's PATH: a link to the real program of that name, or a script standing in for it.
struct TServerTool
{
    std::string Name;
    std::string Script; // empty: the real program
};

// A test server whose PATH holds only the given tools, and a folder of the login's with "old\n" at app.conf.
struct TToolServer
{
    // Holds the tools folder, the remote folder and the test's local files.
    TTempFolder Dir;
    TSshdServer Server;
    // A folder owned by the login.
    std::string Remote;
    // Remote + "/app.conf", holding "old\n" once Start returns.
    std::string Target;

    // Empty when the server is ready, else why the test cannot run here.
    std::string Start(const std::vector<TServerTool>& ATools)
    {
        // Inside Dir, which is handed to the login below so the server can reach the tools.
        const std::string tools = Dir.File("tools");
        ::mkdir(tools.c_str(), 0755);
        for (const TServerTool& tool : ATools) {
            const std::string path = tools + "/" + tool.Name;
            if (tool.Script.empty()) {
                // command -v prints the program's path with a trailing newline, which is cut off
                // before linking; a tool that is not installed here makes the test skip, naming
                // the tool.
                const std::string real = RunCapture("command -v " + tool.Name);
                if (real.empty())
                    return tool.Name + " is not installed";
                EXPECT_EQ(::symlink(real.substr(0, real.find('\n')).c_str(), path.c_str()), 0);
            } else {
                // A script tool is a /bin/sh script with the case's text as its body.
                WriteAll(path, "#!/bin/sh\n" + tool.Script + "\n");
                ::chmod(path.c_str(), 0755);
            }
        }
        std::string error;
        // The server's PATH is only the tools folder, so commands found by name are just these
        // tools.
        if (!Server.Start(error, {"SetEnv PATH=" + tools}))
            return error;
        GiveToLogin(Dir.Path(), Server);
        Remote = LoginFolder(Dir.File("remote"), Server);
        Target = Remote + "/app.conf";
        WriteAll(Target, "old\n");
        GiveToLogin(Target, Server);
        return {};
    }
};

// The tools for one server, whether the send succeeds, and the check expected when it does.
struct TToolsCase
{
    const char* Name;
    std::vector<TServerTool> Tools;
    bool Ok;
    // How a copy that went through was checked.
    TTransferCheck PutCheck;
};

void PrintTo(const TToolsCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

// 64 hex digits, the length of a SHA-256 digest, that the generated data does not hash to; the
// lying scripts print it.
constexpr const char* WrongDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Servers whose PATH offers only some of the tools a copy is hashed with, real ones or ones that lie: the copy sent
// is checked with whichever answers, and a digest that differs fails it, the old file intact and nothing left
// behind. A fetch never asks the server's tools: it is checked by its size and hashed as it arrives.
class FileTransferServerHash : public ::testing::TestWithParam<TToolsCase>
{
};

// Sends 3 MiB over the existing "old\n", then fetches a copy of the same data from the server.
TEST_P(FileTransferServerHash, CheckedWithTheToolThatAnswers)
{
    const TToolsCase& c = GetParam();
    TToolServer tooled;
    if (const std::string why = tooled.Start(c.Tools); !why.empty())
        GTEST_SKIP() << why;
    TTempFolder& dir = tooled.Dir;
    const TSshdServer& server = tooled.Server;
    const std::string& remote = tooled.Remote;
    const std::string& target = tooled.Target;
    std::string error;
    const std::string data = PatternBytes(3u << 20, 5);
    WriteAll(dir.File("new"), data);
    const std::string local = dir.File("local");
    ::mkdir(local.c_str(), 0700);
    TSSHSession session;
    ASSERT_TRUE(LogIn(session, server, error)) << error;
    TFileTransfer transfer(session);

    TTransferResult sent;
    // Expected to fail exactly in the lying cases; the target then still holds "old\n".
    EXPECT_EQ(transfer.Put({dir.File("new"), target, -1, false}, sent), c.Ok) << sent.Error;
    EXPECT_EQ(ReadAll(target), c.Ok ? data : std::string("old\n"));
    if (!c.Ok) {
        EXPECT_EQ(sent.Failure, tfMismatch);
        // The message gives both digests: the server's claim first, then the sha256sum of the
        // local file.
        EXPECT_EQ(sent.Error, "Verification failed for " + target + ": the server's copy has SHA-256 " + WrongDigest +
                                  ", the local file " + Sha256Of(dir.File("new")));
    } else
        EXPECT_EQ(sent.Check, c.PutCheck);

    WriteAll(remote + "/data.bin", data);
    GiveToLogin(remote + "/data.bin", server);
    TTransferResult fetched;
    // The fetch checks the size only, whatever tools the server has, and still reports the SHA-256
    // of the bytes received.
    EXPECT_TRUE(transfer.Get({remote + "/data.bin", local + "/data.bin", DefaultFetchMode, false}, fetched))
        << fetched.Error;
    EXPECT_EQ(fetched.Check, tcSize);
    EXPECT_EQ(fetched.Sha256, Sha256Of(dir.File("new")));
    EXPECT_TRUE(ReadAll(local + "/data.bin") == data);
    EXPECT_EQ(Leftovers(remote), std::vector<std::string>());
    // A failed check leaves the session logged in.
    EXPECT_TRUE(session.Authenticated());
}

// When openssl fails, sha256sum is asked. An openssl digest that disagrees fails the send even
// with a real sha256sum also on the PATH. The lying scripts print the digest in each tool's own
// output form, and output with no digest in it falls back to reading the copy back.
INSTANTIATE_TEST_SUITE_P(
    Tools, FileTransferServerHash,
    ::testing::ValuesIn(std::vector<TToolsCase>{
        {"OpensslOnly", {{"openssl", ""}}, true, tcSha256},
        {"Sha256sumOnly", {{"sha256sum", ""}}, true, tcSha256},
        {"OpensslFailsSha256sumAnswers",
         {{"openssl", "echo 'no such digest' >&2; exit 1"}, {"sha256sum", ""}},
         true,
         tcSha256},
        {"OpensslLies",
         {{"openssl", std::string("echo '") + WrongDigest + " *stdin'"}, {"sha256sum", ""}},
         false,
         tcNone},
        {"Sha256sumLies", {{"sha256sum", std::string("echo '") + WrongDigest + "  -'"}}, false, tcNone},
        // No digest in what the server says: the copy sent is read back.
        {"OutputWithoutDigest", {{"openssl", "echo 'SHA2-256(stdin)= not a digest'"}}, true, tcReadBack},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The connection goes after the server was told to put the checked copy in place and did, but before it could say
// so: the report claims neither outcome, and the new file is indeed there.
TEST(FileTransferLost, LostWhilePlacingSaysTheFileMayHaveBeenReplaced)
{
    // The mv on the server's PATH runs the real mv, then creates the renamed marker and sleeps 30
    // seconds, so the rename is done but no answer comes back.
    TToolServer tooled;
    const std::string renamed = tooled.Dir.File("renamed");
    if (const std::string why = tooled.Start(
            {{"openssl", ""}, {"mv", "/bin/mv \"$@\" && : > " + ShellQuote(renamed) + " && exec /bin/sleep 30"}});
        !why.empty())
        GTEST_SKIP() << why;
    TSshdServer& server = tooled.Server;
    const std::string& target = tooled.Target;
    const std::string data = PatternBytes(100000, 7);
    WriteAll(tooled.Dir.File("new"), data);
    std::string error;
    TSSHSession session;
    ASSERT_TRUE(LogIn(session, server, error)) << error;
    TFileTransfer transfer(session);
    // Polls every 5 ms, for up to 20 seconds, for the marker, then kills the server's connections;
    // past the deadline it kills them anyway, and the marker assertion below fails.
    std::thread cutter([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!FileExists(renamed) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        server.KillConnections();
    });
    TTransferResult sent;
    // openssl is on the PATH, so the hash check passes and the send reaches the mv.
    EXPECT_FALSE(transfer.Put({tooled.Dir.File("new"), target, -1, false}, sent));
    // Joined before checking, so the marker and the result are read after the kill.
    cutter.join();
    ASSERT_TRUE(FileExists(renamed)) << sent.Error;
    EXPECT_EQ(sent.Failure, tfConnection);
    EXPECT_EQ(sent.Error, "Connection lost while putting " + target +
                              " in place: the new file may or may not have replaced the old one");
    EXPECT_TRUE(ReadAll(target) == data) << "the rename did happen";
}

TEST(FileTransferScp, ServerWithoutSftpGoesByScp)
{
    TSshdServer server;
    // sftp-server is disabled, so only SCP can carry the file.
    server.SetSftp(false);
    std::string error;
    if (!server.Start(error))
        GTEST_SKIP() << error;
    TTempFolder dir;
    GiveToLogin(dir.Path(), server);
    const std::string remote = LoginFolder(dir.File("remote"), server);
    const std::string data = PatternBytes(3u << 20);
    WriteAll(dir.File("new"), data);
    // The remote name holds a quote and a space, which the SCP transfer has to carry intact, and
    // an old file there must be replaced.
    WriteAll(remote + "/it's here.bin", "old");
    GiveToLogin(remote + "/it's here.bin", server);
    TSSHSession session;
    ASSERT_TRUE(LogIn(session, server, error)) << error;
    TFileTransfer transfer(session);
    TTransferResult sent;
    // Mode 0600 is applied over SCP too, and the copy is still checked by SHA-256.
    ASSERT_TRUE(transfer.Put({dir.File("new"), remote + "/it's here.bin", 0600, false}, sent)) << sent.Error;
    EXPECT_TRUE(sent.ViaScp);
    EXPECT_EQ(sent.Check, tcSha256);
    EXPECT_TRUE(ReadAll(remote + "/it's here.bin") == data);
    EXPECT_EQ(ModeOf(remote + "/it's here.bin"), 0600);
    TTransferResult fetched;
    ASSERT_TRUE(transfer.Get({remote + "/it's here.bin", dir.File("back"), DefaultFetchMode, false}, fetched))
        << fetched.Error;
    EXPECT_TRUE(fetched.ViaScp);
    EXPECT_TRUE(ReadAll(dir.File("back")) == data);
    EXPECT_EQ(Leftovers(remote), std::vector<std::string>());
}

TEST(FileTransferJump, ThroughABastion)
{
    // Two servers: the bastion, configured as a jump host, and the target.
    TSshdServer bastion, target;
    std::string error;
    if (!bastion.Start(error, JumpHostConfig()) || !target.Start(error))
        GTEST_SKIP() << error;
    TSSHConnection hop;
    hop.Name = "bastion";
    UseTestServer(hop, bastion);
    TSSHJump jump;
    // A chain of one hop: the bastion profile.
    ASSERT_TRUE(OpenJumpChain({ConnectParamsOf(hop, nullptr)}, 10000, jump, error)) << error;
    TSSHSession session;
    // The session runs over the jump to the target's port.
    ASSERT_TRUE(OpenThrough(jump, session, TSshdServer::Host, target.Port(), 10000, error)) << error;
    ASSERT_TRUE(session.Authenticate(target.User(), akKey, "", target.Keys().Ed25519, "", error)) << error;
    TTempFolder dir;
    GiveToLogin(dir.Path(), target);
    const std::string remote = LoginFolder(dir.File("remote"), target);
    const std::string data = PatternBytes(5u << 20);
    WriteAll(dir.File("new"), data);
    {
        TFileTransfer transfer(session);
        TTransferResult result;
        ASSERT_TRUE(transfer.Put({dir.File("new"), remote + "/via.bin", -1, false}, result)) << result.Error;
        ASSERT_TRUE(transfer.Get({remote + "/via.bin", dir.File("back"), DefaultFetchMode, false}, result))
            << result.Error;
    }
    EXPECT_TRUE(ReadAll(remote + "/via.bin") == data);
    EXPECT_TRUE(ReadAll(dir.File("back")) == data);
    // The bastion's log names the forward to the target, so the traffic did pass through it.
    EXPECT_NE(bastion.LogText().find(ForwardedTo(target)), std::string::npos);
    session.Close();
    jump.Close();
}

// What the output pane and orvanel-run say of a copy depends on how it was checked; a fetch the server gave no size
// for is not claimed to be checked.
TEST(FileTransferLines, SayHowTheCopyWasChecked)
{
    // A result built by hand, since TransferLine needs only its fields.
    TTransferResult result;
    result.Ok = true;
    result.Bytes = 12;
    result.Sha256 = std::string(64, 'a');
    result.Check = tcSize;
    // A first argument of false means a fetch: the line shows the remote base name, the local
    // path, the byte count and "size checked".
    EXPECT_EQ(TransferLine(false, "/home/me/app.conf", "/etc/app.conf", result, false),
              "Fetched app.conf -> /home/me/app.conf, 12 B, size checked");
    result.Check = tcNone;
    // tcNone on a fetch says why it was not checked; a last argument of true appends the SHA-256
    // in parentheses.
    EXPECT_EQ(TransferLine(false, "/home/me/app.conf", "/etc/app.conf", result, true),
              "Fetched app.conf -> /home/me/app.conf, 12 B, not checked (the server did not tell its size) (" +
                  result.Sha256 + ")");
    result.Check = tcSha256;
    // A first argument of true means a send, shown as the source name, an arrow, the remote path,
    // and "sha256 ok".
    EXPECT_EQ(TransferLine(true, "/home/me/app.conf", "/etc/app.conf", result, false),
              "Sent app.conf -> /etc/app.conf, 12 B, sha256 ok");
}

TEST(FileTransferNames, TemporaryNamesAndPathParts)
{
    // A temporary name starts with a dot, has eight hex digits after the marker and ends in .tmp;
    // a missing dot, a non-hex X or a .old ending is refused.
    EXPECT_TRUE(IsTransferTempName(".app.conf.orvanel-0123abcd.tmp"));
    EXPECT_FALSE(IsTransferTempName("app.conf.orvanel-0123abcd.tmp"));
    EXPECT_FALSE(IsTransferTempName(".app.conf.orvanel-0123abcX.tmp"));
    EXPECT_FALSE(IsTransferTempName(".app.conf.orvanel-0123abcd.old"));
    // "/app.conf" gives "/", and a name without a slash gives "."; a path ending in a slash has an
    // empty base name.
    EXPECT_EQ(RemoteDirName("/etc/app.conf"), "/etc");
    EXPECT_EQ(RemoteDirName("/app.conf"), "/");
    EXPECT_EQ(RemoteDirName("app.conf"), ".");
    EXPECT_EQ(RemoteBaseName("/etc/app/"), "");
}

} // namespace
