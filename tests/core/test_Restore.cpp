// Restoring an opened backup: replace and merge with their counters, ids and settings, the key files written to
// the keys folder and the connections pointed at them, and the whole way through a real backup file.
#include "core/backup/uBackup.h"

#include "ConfigSave.h"
#include "TempFolder.h"
#include "core/base/uFileUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template <typename T>
requires requires(const T& ACase)
{
    ACase.Name;
}
void PrintTo(const T& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

constexpr uint32_t TestIterations = MIN_ITERATIONS;
const std::string TestPassphrase = "TEST-PASS-PHRA-SE00-0000-0000-00";

struct TConnSpec
{
    std::string Name;
    std::string Host;
};

struct TCmdSpec
{
    std::string Name;
    std::string Command;
};

void AddConns(TAppConfig& AConfig, const std::vector<TConnSpec>& AConns)
{
    for (const auto& row : AConns) {
        auto* c = AConfig.AddConnection();
        c->Name = row.Name;
        c->Host = row.Host;
        c->User = "ops";
    }
}

void AddCmds(TAppConfig& AConfig, const std::vector<TCmdSpec>& ACmds)
{
    for (const auto& row : ACmds) {
        auto* c = AConfig.AddCommand();
        c->Name = row.Name;
        c->Command = row.Command;
    }
}

// A configuration that never touches the user's real settings file.
std::unique_ptr<TAppConfig> NewConfig(const std::string& AFileName)
{
    auto config = std::make_unique<TAppConfig>();
    config->FileName = AFileName;
    return config;
}

TJson PayloadOf(const TAppConfig& ABackedUp, TJson AKeyFiles = TJson::array())
{
    TJson payload = TJson::object();
    payload["payloadVersion"] = 1;
    payload["config"] = ABackedUp.ToJson();
    payload["keyFiles"] = std::move(AKeyFiles);
    return payload;
}

TJson KeyEntry(const std::string& APath, const std::string& AContent64)
{
    return TJson{{"path", APath}, {"content", AContent64}};
}

std::vector<std::string> ConnsOf(const TAppConfig& AConfig)
{
    std::vector<std::string> out;
    for (int i = 0; i < AConfig.GetConnectionCount(); ++i)
        out.push_back(AConfig.GetConnection(i)->Name + "@" + AConfig.GetConnection(i)->Host);
    return out;
}

std::vector<std::string> CmdsOf(const TAppConfig& AConfig)
{
    std::vector<std::string> out;
    for (int i = 0; i < AConfig.GetCommandCount(); ++i)
        out.push_back(AConfig.GetCommand(i)->Name + "=" + AConfig.GetCommand(i)->Command);
    return out;
}

template <typename TGetId> void ExpectUniqueIds(int ACount, TGetId AGetId)
{
    std::set<std::string> ids;
    for (int i = 0; i < ACount; ++i) {
        std::string id = AGetId(i);
        EXPECT_EQ(id.size(), 36u) << id;
        EXPECT_TRUE(ids.insert(id).second) << "id used twice: " << id;
    }
}

void ExpectUniqueIds(const TAppConfig& AConfig)
{
    ExpectUniqueIds(AConfig.GetConnectionCount(), [&](int i) { return AConfig.GetConnection(i)->Id; });
    ExpectUniqueIds(AConfig.GetCommandCount(), [&](int i) { return AConfig.GetCommand(i)->Id; });
}

unsigned ModeOf(const std::string& APath)
{
    struct stat st
    {
    };
    return ::lstat(APath.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFFu;
}

std::vector<std::string> FilesIn(const std::string& ADir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(ADir, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- replace and merge of connections and commands

struct TApplyCase
{
    const char* Name;
    std::vector<TConnSpec> LocalConns;
    std::vector<TCmdSpec> LocalCmds;
    std::vector<TConnSpec> BackupConns;
    std::vector<TCmdSpec> BackupCmds;
    TBackupMode Mode;
    TNameConflict Conflict;
    TImportSummary Summary;
    std::vector<std::string> Conns;
    std::vector<std::string> Cmds;
};

class BackupApplyCases : public ::testing::TestWithParam<TApplyCase>
{
protected:
    TTempFolder FDir;
};

TEST_P(BackupApplyCases, CountersConnectionsAndCommands)
{
    const TApplyCase& c = GetParam();
    auto local = NewConfig(FDir.File("pellmar.json"));
    AddConns(*local, c.LocalConns);
    AddCmds(*local, c.LocalCmds);
    auto backedUp = NewConfig("");
    AddConns(*backedUp, c.BackupConns);
    AddCmds(*backedUp, c.BackupCmds);

    TImportSummary summary{9, 9, 9, 9, 9, 9, 9};
    ASSERT_TRUE(BackupApply(*local, PayloadOf(*backedUp), c.Mode, c.Conflict, summary));
    EXPECT_EQ(summary, c.Summary) << RestoreResultLine(summary);
    EXPECT_EQ(ConnsOf(*local), c.Conns);
    EXPECT_EQ(CmdsOf(*local), c.Cmds);
    ExpectUniqueIds(*local);
    EXPECT_FALSE(FileExists(FDir.File("keys"))) << "no key files, no keys folder";
}

INSTANTIATE_TEST_SUITE_P(Restore, BackupApplyCases,
                         ::testing::Values(TApplyCase{"MergeSkipOfThisDevicesOwnBackup",
                                                      {{"web", "a"}, {"db", "b"}},
                                                      {{"ls", "ls -l"}, {"df", "df -h"}},
                                                      {{"web", "a"}, {"db", "b"}},
                                                      {{"ls", "ls -l"}, {"df", "df -h"}},
                                                      bmMerge,
                                                      ncSkip,
                                                      {0, 0, 2, 0, 0, 2, 0},
                                                      {"web@a", "db@b"},
                                                      {"ls=ls -l", "df=df -h"}},
                                           TApplyCase{"MergeSkipAddsOnlyNewNames",
                                                      {{"web", "a"}, {"db", "b"}},
                                                      {{"ls", "ls -l"}},
                                                      {{"web", "new"}, {"api", "c"}},
                                                      {{"ls", "ls -la"}, {"up", "uptime"}},
                                                      bmMerge,
                                                      ncSkip,
                                                      {1, 0, 1, 1, 0, 1, 0},
                                                      {"web@a", "db@b", "api@c"},
                                                      {"ls=ls -l", "up=uptime"}},
                                           TApplyCase{"MergeOverwriteReplacesInPlace",
                                                      {{"web", "a"}, {"db", "b"}},
                                                      {{"ls", "ls -l"}},
                                                      {{"web", "new"}, {"api", "c"}},
                                                      {{"ls", "ls -la"}, {"up", "uptime"}},
                                                      bmMerge,
                                                      ncOverwrite,
                                                      {1, 1, 0, 1, 1, 0, 0},
                                                      {"web@new", "db@b", "api@c"},
                                                      {"ls=ls -la", "up=uptime"}},
                                           TApplyCase{"NamesCompareWithLetterCase",
                                                      {{"web", "a"}},
                                                      {{"ls", "ls -l"}},
                                                      {{"web", "b"}, {"Web", "c"}},
                                                      {{"LS", "ls -a"}},
                                                      bmMerge,
                                                      ncSkip,
                                                      {1, 0, 1, 1, 0, 0, 0},
                                                      {"web@a", "Web@c"},
                                                      {"ls=ls -l", "LS=ls -a"}},
                                           TApplyCase{"NameRepeatedInsideTheBackupSkip",
                                                      {},
                                                      {},
                                                      {{"web", "a"}, {"web", "b"}},
                                                      {{"ls", "ls -l"}, {"ls", "ls -a"}},
                                                      bmMerge,
                                                      ncSkip,
                                                      {1, 0, 1, 1, 0, 1, 0},
                                                      {"web@a"},
                                                      {"ls=ls -l"}},
                                           TApplyCase{"NameRepeatedInsideTheBackupOverwrite",
                                                      {},
                                                      {},
                                                      {{"web", "a"}, {"web", "b"}},
                                                      {{"ls", "ls -l"}, {"ls", "ls -a"}},
                                                      bmMerge,
                                                      ncOverwrite,
                                                      {1, 1, 0, 1, 1, 0, 0},
                                                      {"web@b"},
                                                      {"ls=ls -a"}},
                                           TApplyCase{"EmptyNamesAreNeverDuplicates",
                                                      {{"", "a"}},
                                                      {{"", "pwd"}},
                                                      {{"", "a"}, {"", "b"}},
                                                      {{"", "pwd"}},
                                                      bmMerge,
                                                      ncOverwrite,
                                                      {2, 0, 0, 1, 0, 0, 0},
                                                      {"@a", "@a", "@b"},
                                                      {"=pwd", "=pwd"}},
                                           TApplyCase{"ReplaceIgnoresTheDuplicateChoice",
                                                      {{"web", "a"}, {"old", "x"}},
                                                      {{"ls", "ls -l"}, {"x", "y"}},
                                                      {{"web", "b"}, {"web", "c"}},
                                                      {{"ls", "ls -a"}},
                                                      bmReplace,
                                                      ncSkip,
                                                      {2, 0, 0, 1, 0, 0, 0},
                                                      {"web@b", "web@c"},
                                                      {"ls=ls -a"}},
                                           TApplyCase{"ReplaceWithAnEmptyBackupEmptiesTheDevice",
                                                      {{"web", "a"}},
                                                      {{"ls", "ls -l"}},
                                                      {},
                                                      {},
                                                      bmReplace,
                                                      ncOverwrite,
                                                      {0, 0, 0, 0, 0, 0, 0},
                                                      {},
                                                      {}}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(RestoreResultLine, CountsAddedAndReplacedTogether)
{
    EXPECT_EQ(RestoreResultLine({3, 1, 2, 0, 0, 0, 1}),
              "Restore complete: 4 connections (2 skipped), 0 commands (0 skipped), 1 key files.");
    EXPECT_EQ(RestoreResultLine({0, 0, 5, 2, 3, 4, 0}),
              "Restore complete: 0 connections (5 skipped), 5 commands (4 skipped), 0 key files.");
}

// ---- ids and settings

class BackupApplyIds : public ::testing::Test
{
protected:
    TTempFolder FDir;
    std::unique_ptr<TAppConfig> FLocal = NewConfig(FDir.File("pellmar.json"));
    std::unique_ptr<TAppConfig> FBackedUp = NewConfig("");
};

TEST_F(BackupApplyIds, ReplaceTakesTheBackupsSettingsAndKeepsTheDevicesOwn)
{
    AddConns(*FLocal, {{"here", "h"}});
    AddCmds(*FLocal, {{"mine", "id"}});
    FLocal->WinLeft = 11;
    FLocal->WinTop = 12;
    FLocal->WinWidth = 900;
    FLocal->WinHeight = 700;
    FLocal->WinMaximized = true;
    FLocal->CmdListWidth = 240;
    FLocal->CmdAreaHeight = 130;
    FLocal->BackupPassphrase = "device passphrase";
    FLocal->ActiveConnectionId = FLocal->GetConnection(0)->Id;
    FLocal->LastCommandId = FLocal->GetCommand(0)->Id;

    AddConns(*FBackedUp, {{"web", "a"}, {"db", "b"}});
    AddCmds(*FBackedUp, {{"ls", "ls -l"}, {"up", "uptime"}});
    FBackedUp->GetConnection(1)->AddTrust("SHA256:abc");
    FBackedUp->ActiveConnectionId = FBackedUp->GetConnection(1)->Id;
    FBackedUp->LastCommandId = FBackedUp->GetCommand(1)->Id;
    FBackedUp->WordWrap = true;
    FBackedUp->KeepAliveMinutes = 17;
    FBackedUp->Language = "de";
    FBackedUp->WinWidth = 10;
    FBackedUp->CmdListWidth = 1;
    FBackedUp->BackupPassphrase = "other passphrase";

    TImportSummary summary;
    ASSERT_TRUE(BackupApply(*FLocal, PayloadOf(*FBackedUp), bmReplace, ncOverwrite, summary));
    EXPECT_EQ(summary, (TImportSummary{2, 0, 0, 2, 0, 0, 0}));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(FLocal->GetConnection(i)->Id, FBackedUp->GetConnection(i)->Id);
        EXPECT_EQ(FLocal->GetCommand(i)->Id, FBackedUp->GetCommand(i)->Id);
    }
    EXPECT_TRUE(FLocal->GetConnection(1)->Trusts.Contains("SHA256:ABC"));
    ASSERT_NE(FLocal->FindConnection(FLocal->ActiveConnectionId), nullptr);
    EXPECT_EQ(FLocal->FindConnection(FLocal->ActiveConnectionId)->Name, "db");
    ASSERT_NE(FLocal->FindCommand(FLocal->LastCommandId), nullptr) << "the last command must still be found";
    EXPECT_EQ(FLocal->FindCommand(FLocal->LastCommandId)->Name, "up");
    EXPECT_TRUE(FLocal->WordWrap);
    EXPECT_EQ(FLocal->KeepAliveMinutes, 17);
    EXPECT_EQ(FLocal->Language, "de");
    EXPECT_EQ(FLocal->WinLeft, 11);
    EXPECT_EQ(FLocal->WinTop, 12);
    EXPECT_EQ(FLocal->WinWidth, 900);
    EXPECT_EQ(FLocal->WinHeight, 700);
    EXPECT_TRUE(FLocal->WinMaximized);
    EXPECT_EQ(FLocal->CmdListWidth, 240);
    EXPECT_EQ(FLocal->CmdAreaHeight, 130);
    EXPECT_EQ(FLocal->BackupPassphrase, "device passphrase");
    EXPECT_EQ(FLocal->FileName, FDir.File("pellmar.json"));
}

TEST_F(BackupApplyIds, ReplaceGivesFreshIdsOnlyToIdsRepeatedInsideTheBackup)
{
    AddConns(*FBackedUp, {{"web", "a"}, {"db", "b"}});
    AddCmds(*FBackedUp, {{"ls", "ls -l"}, {"up", "uptime"}});
    FBackedUp->GetConnection(1)->Id = FBackedUp->GetConnection(0)->Id;
    FBackedUp->GetCommand(1)->Id = FBackedUp->GetCommand(0)->Id;
    TImportSummary summary;
    ASSERT_TRUE(BackupApply(*FLocal, PayloadOf(*FBackedUp), bmReplace, ncSkip, summary));
    EXPECT_EQ(FLocal->GetConnection(0)->Id, FBackedUp->GetConnection(0)->Id);
    EXPECT_EQ(FLocal->GetCommand(0)->Id, FBackedUp->GetCommand(0)->Id);
    ExpectUniqueIds(*FLocal);
}

TEST_F(BackupApplyIds, MergeKeepsIdsUniqueAndSettingsUntouched)
{
    AddConns(*FLocal, {{"web", "a"}, {"renamed here", "b"}});
    AddCmds(*FLocal, {{"ls", "ls -l"}});
    FLocal->ActiveConnectionId = FLocal->GetConnection(1)->Id;
    FLocal->LastCommandId = FLocal->GetCommand(0)->Id;
    const std::string webId = FLocal->GetConnection(0)->Id;
    const std::string renamedId = FLocal->GetConnection(1)->Id;

    AddConns(*FBackedUp, {{"web", "new"}, {"db", "b"}, {"api", "c"}});
    AddCmds(*FBackedUp, {{"ls", "ls -a"}, {"up", "uptime"}});
    FBackedUp->GetConnection(1)->Id = renamedId; // the same profile, renamed on this device since
    FBackedUp->WordWrap = true;
    FBackedUp->KeepAliveMinutes = 17;
    FBackedUp->Language = "de";
    FBackedUp->ActiveConnectionId = FBackedUp->GetConnection(2)->Id;

    TImportSummary summary;
    ASSERT_TRUE(BackupApply(*FLocal, PayloadOf(*FBackedUp), bmMerge, ncOverwrite, summary));
    EXPECT_EQ(ConnsOf(*FLocal), (std::vector<std::string>{"web@new", "renamed here@b", "db@b", "api@c"}));
    EXPECT_EQ(FLocal->GetConnection(0)->Id, webId) << "an overwritten connection keeps its local id";
    EXPECT_EQ(FLocal->GetConnection(1)->Id, renamedId);
    EXPECT_NE(FLocal->GetConnection(2)->Id, renamedId) << "an added connection must not take a local id";
    EXPECT_EQ(FLocal->GetConnection(3)->Id, FBackedUp->GetConnection(2)->Id) << "an added one keeps its own id";
    EXPECT_EQ(FLocal->GetCommand(0)->Id, FLocal->LastCommandId) << "an overwritten command keeps its id";
    ExpectUniqueIds(*FLocal);
    EXPECT_EQ(FLocal->ActiveConnectionId, renamedId);
    EXPECT_FALSE(FLocal->WordWrap);
    EXPECT_EQ(FLocal->KeepAliveMinutes, DefaultKeepAliveMinutes);
    EXPECT_EQ(FLocal->Language, "");
}

struct TJumpMergeCase
{
    const char* Name;
    TNameConflict Conflict;
};

class BackupApplyJump : public BackupApplyIds, public ::testing::WithParamInterface<TJumpMergeCase>
{
};

// The backup carries each profile's jump host; merged by name, the link follows the profile the name landed on.
TEST_P(BackupApplyJump, JumpHostsFollowTheProfilesTheyMergedInto)
{
    AddConns(*FLocal, {{"bastion", "here"}});
    const std::string localBastion = FLocal->GetConnection(0)->Id;
    AddConns(*FBackedUp, {{"bastion", "there"}, {"db", "b"}, {"inner", "c"}});
    FBackedUp->GetConnection(1)->JumpHostId = FBackedUp->GetConnection(0)->Id;
    FBackedUp->GetConnection(2)->JumpHostId = FBackedUp->GetConnection(1)->Id;
    TImportSummary summary;
    ASSERT_TRUE(BackupApply(*FLocal, PayloadOf(*FBackedUp), bmMerge, GetParam().Conflict, summary));
    ASSERT_EQ(FLocal->GetConnectionCount(), 3);
    EXPECT_EQ(FLocal->GetConnection(0)->Id, localBastion);
    EXPECT_EQ(FLocal->GetConnection(0)->JumpHostId, "");
    EXPECT_EQ(FLocal->GetConnection(1)->JumpHostId, localBastion);
    EXPECT_EQ(FLocal->GetConnection(2)->JumpHostId, FLocal->GetConnection(1)->Id);

    std::unique_ptr<TAppConfig> replaced = NewConfig(FDir.File("other.json"));
    ASSERT_TRUE(BackupApply(*replaced, PayloadOf(*FBackedUp), bmReplace, GetParam().Conflict, summary));
    EXPECT_EQ(replaced->GetConnection(1)->JumpHostId, replaced->GetConnection(0)->Id);
    EXPECT_EQ(replaced->GetConnection(0)->Id, FBackedUp->GetConnection(0)->Id);
}

INSTANTIATE_TEST_SUITE_P(Restore, BackupApplyJump,
                         ::testing::ValuesIn(std::vector<TJumpMergeCase>{{"Overwrite", ncOverwrite}, {"Skip", ncSkip}}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A payload without a "config" object changes nothing and writes nothing, whatever else it holds.
TEST_F(BackupApplyIds, NoConfigObjectChangesNothing)
{
    AddConns(*FLocal, {{"web", "a"}});
    AddCmds(*FLocal, {{"ls", "ls -l"}});
    const std::string before = FLocal->ToJson().dump();
    TJson keyFiles = TJson::array({KeyEntry("/k", "a2V5")});
    for (const TJson& payload :
         {TJson{{"keyFiles", keyFiles}}, TJson{{"config", TJson::array()}, {"keyFiles", keyFiles}},
          TJson{{"config", "text"}, {"keyFiles", keyFiles}}, TJson::array(), TJson()}) {
        SCOPED_TRACE(payload.dump());
        for (TBackupMode mode : {bmReplace, bmMerge}) {
            TImportSummary summary{1, 1, 1, 1, 1, 1, 1};
            EXPECT_FALSE(BackupApply(*FLocal, payload, mode, ncOverwrite, summary));
            EXPECT_EQ(summary, TImportSummary{});
        }
    }
    EXPECT_EQ(FLocal->ToJson().dump(), before);
    EXPECT_FALSE(FileExists(FDir.File("keys")));
}

TEST(BackupApplyFind, ExactNamesOnlyAndNeverEmpty)
{
    auto config = NewConfig("");
    AddConns(*config, {{"", "a"}, {"web", "b"}, {"Web", "c"}, {"web", "d"}});
    AddCmds(*config, {{"", "pwd"}, {"ls", "ls"}, {"LS", "ls"}});
    EXPECT_EQ(FindConnByName(*config, "web"), 1);
    EXPECT_EQ(FindConnByName(*config, "Web"), 2);
    EXPECT_EQ(FindConnByName(*config, "WEB"), -1);
    EXPECT_EQ(FindConnByName(*config, "web "), -1);
    EXPECT_EQ(FindConnByName(*config, ""), -1);
    EXPECT_EQ(FindCmdByName(*config, "ls"), 1);
    EXPECT_EQ(FindCmdByName(*config, "LS"), 2);
    EXPECT_EQ(FindCmdByName(*config, "Ls"), -1);
    EXPECT_EQ(FindCmdByName(*config, ""), -1);
}

// ---- names and folders

TEST(BackupNames, SuggestedNameCarriesTheLocalDate)
{
    struct tm local
    {
    };
    local.tm_year = 2026 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 9;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    EXPECT_EQ(BackupSuggestedName(std::mktime(&local)), "orvanel-2026-03-09.ovl");
    local.tm_mon = 11;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    EXPECT_EQ(BackupSuggestedName(std::mktime(&local)), "orvanel-2026-12-31.ovl");
}

// Sets $TMPDIR for one test and puts the old value back.
class TTempDirOverride
{
public:
    explicit TTempDirOverride(const std::string& ADir)
    {
        const char* old = std::getenv("TMPDIR");
        FHad = old != nullptr;
        if (FHad)
            FOld = old;
        ::setenv("TMPDIR", ADir.c_str(), 1);
    }
    ~TTempDirOverride()
    {
        if (FHad)
            ::setenv("TMPDIR", FOld.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    bool FHad = false;
    std::string FOld;
};

TEST(BackupNames, KeysFolderBesideTheSettingsFileElseInTheTemporaryFolder)
{
    TTempFolder dir;
    auto config = NewConfig("/home/ann/.config/Orvanel/pellmar.json");
    EXPECT_EQ(BackupKeysDir(*config), "/home/ann/.config/Orvanel/keys");
    TTempDirOverride tmp(dir.Path());
    config->FileName.clear();
    EXPECT_EQ(BackupKeysDir(*config), dir.File("orvanel_keys"));
}

// ---- key files

class RestoreKeys : public ::testing::Test
{
protected:
    std::string KeysDir() const { return FDir.File("keys"); }
    std::string Key(const std::string& AName) const { return KeysDir() + "/" + AName; }
    std::string ReadKey(const std::string& AName) const { return FDir.Read("keys/" + AName); }

    // Applies a backup holding connections that use APaths as key files, with AKeyFiles as its entries.
    TImportSummary Apply(const std::vector<std::string>& APaths, const TJson& AKeyFiles, TBackupMode AMode = bmMerge)
    {
        auto backedUp = NewConfig("");
        for (size_t i = 0; i < APaths.size(); ++i) {
            auto* c = backedUp->AddConnection();
            c->Name = "conn" + std::to_string(i);
            c->Auth = akKey;
            c->PrivateKey = APaths[i];
        }
        TImportSummary summary;
        EXPECT_TRUE(BackupApply(*FLocal, PayloadOf(*backedUp, AKeyFiles), AMode, ncSkip, summary));
        return summary;
    }

    std::string KeyOf(const std::string& AName) const
    {
        int i = FindConnByName(*FLocal, AName);
        return i < 0 ? "<no connection " + AName + ">" : FLocal->GetConnection(i)->PrivateKey;
    }

    TTempFolder FDir;
    std::unique_ptr<TAppConfig> FLocal = NewConfig(FDir.File("pellmar.json"));
};

TEST_F(RestoreKeys, EntriesWithoutPathOrContentAreLeftOutAndUseUpTheirPosition)
{
    TJson keyFiles = TJson::array({
        KeyEntry("/home/ann/.ssh/k0", "emVybw=="),                                   // "zero"
        TJson{{"path", "/home/ann/.ssh/k1"}}, KeyEntry("/home/ann/.ssh/k2", "dHdv"), // "two"
    });
    TImportSummary summary = Apply({"/home/ann/.ssh/k0", "/home/ann/.ssh/k1", "/home/ann/.ssh/k2"}, keyFiles);
    EXPECT_EQ(summary.KeyFilesRestored, 2);
    EXPECT_EQ(FilesIn(KeysDir()), (std::vector<std::string>{"key_0.key", "key_2.key"}));
    EXPECT_EQ(ReadKey("key_0.key"), "zero");
    EXPECT_EQ(ReadKey("key_2.key"), "two");
    EXPECT_EQ(KeyOf("conn0"), Key("key_0.key"));
    EXPECT_EQ(KeyOf("conn1"), "/home/ann/.ssh/k1") << "a key not restored keeps its path";
    EXPECT_EQ(KeyOf("conn2"), Key("key_2.key"));
}

TEST_F(RestoreKeys, MalformedEntriesAreSkippedQuietly)
{
    TJson keyFiles = TJson::array({
        "not an object", TJson{{"path", ""}, {"content", "YQ=="}}, TJson{{"path", 5}, {"content", "YQ=="}},
        TJson{{"path", "/k"}, {"content", TJson::array()}}, TJson{{"content", "YQ=="}},
        KeyEntry("/k", "aGVs\r\nbG8g\n d29y*bGQ="), // line breaks and stray characters are ignored
    });
    TImportSummary summary = Apply({"/k"}, keyFiles);
    EXPECT_EQ(summary.KeyFilesRestored, 1);
    EXPECT_EQ(FilesIn(KeysDir()), (std::vector<std::string>{"key_5.key"}));
    EXPECT_EQ(ReadKey("key_5.key"), "hello world");
    EXPECT_EQ(KeyOf("conn0"), Key("key_5.key"));
}

TEST_F(RestoreKeys, OwnerOnlyFilesInAnOwnerOnlyFolder)
{
    ASSERT_TRUE(MakeDirs(KeysDir(), 0755));
    ASSERT_EQ(::chmod(KeysDir().c_str(), 0755), 0);
    Apply({"/k"}, TJson::array({KeyEntry("/k", "c2VjcmV0")}));
    EXPECT_EQ(ModeOf(KeysDir()), 0700u);
    EXPECT_EQ(ModeOf(Key("key_0.key")), 0600u);
}

// A later restore must not overwrite a key that connections of an earlier one still use.
TEST_F(RestoreKeys, KeysOfAnEarlierRestoreAreNeverOverwritten)
{
    Apply({"/old/a", "/old/b"}, TJson::array({KeyEntry("/old/a", "b2xkIGE="), KeyEntry("/old/b", "b2xkIGI=")}));
    ASSERT_EQ(KeyOf("conn0"), Key("key_0.key"));
    ASSERT_EQ(KeyOf("conn1"), Key("key_1.key"));
    FDir.Write("keys/key_0_1.key", "someone else's");

    auto backedUp = NewConfig("");
    for (const char* name : {"new0", "new1", "new2"}) {
        auto* c = backedUp->AddConnection();
        c->Name = name;
        c->PrivateKey = std::string("/new/") + name;
    }
    TJson keyFiles = TJson::array(
        {KeyEntry("/new/new0", "bmV3IDA="), KeyEntry("/new/new1", "bmV3IDE="), KeyEntry("/new/new2", "bmV3IDI=")});
    TImportSummary summary;
    ASSERT_TRUE(BackupApply(*FLocal, PayloadOf(*backedUp, keyFiles), bmMerge, ncSkip, summary));
    EXPECT_EQ(summary.KeyFilesRestored, 3);
    EXPECT_EQ(ReadKey("key_0.key"), "old a");
    EXPECT_EQ(ReadKey("key_1.key"), "old b");
    EXPECT_EQ(ReadKey("key_0_1.key"), "someone else's");
    EXPECT_EQ(KeyOf("new0"), Key("key_0_2.key"));
    EXPECT_EQ(KeyOf("new1"), Key("key_1_1.key"));
    EXPECT_EQ(KeyOf("new2"), Key("key_2.key"));
    EXPECT_EQ(ReadKey("key_0_2.key"), "new 0");
    EXPECT_EQ(ReadKey("key_1_1.key"), "new 1");
    EXPECT_EQ(ReadKey("key_2.key"), "new 2");
    EXPECT_EQ(KeyOf("conn0"), Key("key_0.key"));
}

TEST_F(RestoreKeys, RestoringTheSameBackupAgainReusesTheCopies)
{
    TJson keyFiles = TJson::array({KeyEntry("/k/a", "a2V5IGE="), KeyEntry("/k/b", "a2V5IGI=")});
    Apply({"/k/a", "/k/b"}, keyFiles, bmReplace);
    ASSERT_EQ(::chmod(Key("key_0.key").c_str(), 0644), 0);
    TImportSummary summary = Apply({"/k/a", "/k/b"}, keyFiles, bmReplace);
    EXPECT_EQ(summary.KeyFilesRestored, 2);
    EXPECT_EQ(FilesIn(KeysDir()), (std::vector<std::string>{"key_0.key", "key_1.key"}));
    EXPECT_EQ(KeyOf("conn0"), Key("key_0.key"));
    EXPECT_EQ(KeyOf("conn1"), Key("key_1.key"));
    EXPECT_EQ(ModeOf(Key("key_0.key")), 0600u);
}

// Every connection naming a restored key is pointed at the copy, local ones kept by a merge included; paths
// differing in letter case name other files.
TEST_F(RestoreKeys, ConnectionsArePointedAtTheCopiesByExactPath)
{
    auto* local = FLocal->AddConnection();
    local->Name = "conn0";
    local->PrivateKey = "/home/ann/.ssh/id";
    auto* other = FLocal->AddConnection();
    other->Name = "upper";
    other->PrivateKey = "/home/ann/.ssh/ID";
    auto* password = FLocal->AddConnection();
    password->Name = "password";
    password->Auth = akPassword;
    password->PrivateKey = "/home/ann/.ssh/id";

    TImportSummary summary = Apply({"/home/ann/.ssh/id"}, TJson::array({KeyEntry("/home/ann/.ssh/id", "aWQ=")}));
    EXPECT_EQ(summary, (TImportSummary{0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(KeyOf("conn0"), Key("key_0.key"));
    EXPECT_EQ(KeyOf("upper"), "/home/ann/.ssh/ID");
    EXPECT_EQ(KeyOf("password"), Key("key_0.key"));
}

TEST_F(RestoreKeys, WithoutSettingsFileTheyGoToTheTemporaryFolder)
{
    TTempDirOverride tmp(FDir.Path());
    FLocal->FileName.clear();
    Apply({"/k"}, TJson::array({KeyEntry("/k", "a2V5")}));
    EXPECT_EQ(KeyOf("conn0"), FDir.File("orvanel_keys/key_0.key"));
    EXPECT_EQ(FDir.Read("orvanel_keys/key_0.key"), "key");
    EXPECT_EQ(ModeOf(FDir.File("orvanel_keys")), 0700u);
}

// A keys folder that cannot be made, or is a link to somewhere else, gets nothing: the connections keep their
// key paths and the rest of the restore goes on.
TEST_F(RestoreKeys, NoUsableKeysFolderRestoresNoKeyButTheConfiguration)
{
    TTempFolder elsewhere;
    struct TPlace
    {
        const char* Name;
        std::function<void()> Prepare;
    };
    const std::vector<TPlace> places = {
        {"settings folder is a file",
         [&] {
             FDir.Write("file", "");
             FLocal->FileName = FDir.File("file/pellmar.json");
         }},
        {"keys folder is a link",
         [&] {
             FLocal->FileName = FDir.File("pellmar.json");
             ASSERT_EQ(::symlink(elsewhere.Path().c_str(), KeysDir().c_str()), 0);
         }},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.Name);
        FLocal->ClearConnections();
        place.Prepare();
        TImportSummary summary = Apply({"/k"}, TJson::array({KeyEntry("/k", "a2V5")}));
        EXPECT_EQ(summary, (TImportSummary{1, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(KeyOf("conn0"), "/k");
    }
    EXPECT_TRUE(FilesIn(elsewhere.Path()).empty());
}

// ---- through a real backup file

TEST(RestoreRoundTrip, SealedConfigurationWithKeyFilesComesBackInAnotherFolder)
{
    TTempFolder from, to;
    std::string binaryKey;
    for (int i = 0; i < 3000; ++i)
        binaryKey += static_cast<char>(i * 37 + 11);
    from.Write("id_ed25519", binaryKey);
    from.Write("id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\nrsa\n-----END OPENSSH PRIVATE KEY-----\n");

    auto source = NewConfig(from.File("pellmar.json"));
    auto* web = source->AddConnection();
    web->Name = "web";
    web->Host = "web.example.org";
    web->Port = 2222;
    web->User = "deploy";
    web->Auth = akKey;
    web->PrivateKey = from.File("id_ed25519");
    web->Passphrase = "key pass";
    web->SavePassphrase = true;
    web->AddTrust("SHA256:0123456789abcdefghijklmnopqrstuvwxyzABCDEFG");
    auto* db = source->AddConnection();
    db->Name = "db";
    db->Host = "10.0.0.5";
    db->User = "root";
    db->Auth = akKey;
    db->PrivateKey = from.File("id_rsa");
    auto* pw = source->AddConnection();
    pw->Name = "pw";
    pw->Host = "pw.example.org";
    pw->User = "ann";
    pw->Password = "s3cret";
    pw->SavePassword = true;
    AddCmds(*source, {{"disk", "df -h"}, {"load", "uptime"}});
    source->ActiveConnectionId = db->Id;
    source->LastCommandId = source->GetCommand(1)->Id;
    source->WordWrap = true;
    source->KeepAliveMinutes = 12;
    source->Language = "de";

    std::string error;
    ASSERT_TRUE(WriteAllBytes(from.File("orvanel-2026-03-09.ovl"),
                              BackupSealWith(*source, TestPassphrase, TestIterations), error))
        << error;
    std::string fileText;
    ASSERT_TRUE(ReadFileBytes(from.File("orvanel-2026-03-09.ovl"), fileText, error)) << error;
    TBackupCounts counts;
    TJson payload = BackupOpenWith(TBytes(fileText.begin(), fileText.end()), counts, TestPassphrase);
    EXPECT_EQ(counts.Connections, 3);
    EXPECT_EQ(counts.Commands, 2);
    EXPECT_EQ(counts.KeyFiles, 2);

    auto target = NewConfig(to.File("pellmar.json"));
    AddConns(*target, {{"replaced", "x"}});
    TImportSummary summary;
    ASSERT_TRUE(BackupApply(*target, payload, bmReplace, ncSkip, summary));
    EXPECT_EQ(summary, (TImportSummary{3, 0, 0, 2, 0, 0, 2}));
    ASSERT_EQ(SaveError(*target), "");

    auto reread = NewConfig(to.File("pellmar.json"));
    reread->Load();
    ASSERT_EQ(reread->GetConnectionCount(), 3);
    ASSERT_EQ(reread->GetCommandCount(), 2);
    const std::vector<std::string> keyCopies = {to.File("keys/key_0.key"), to.File("keys/key_1.key"), ""};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        TSSHConnection expected;
        expected.Assign(source->GetConnection(i));
        if (!keyCopies[static_cast<size_t>(i)].empty())
            expected.PrivateKey = keyCopies[static_cast<size_t>(i)];
        EXPECT_EQ(reread->GetConnection(i)->ToJson(), expected.ToJson());
    }
    EXPECT_EQ(to.Read("keys/key_0.key"), binaryKey);
    EXPECT_EQ(to.Read("keys/key_1.key"), from.Read("id_rsa"));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(reread->GetCommand(i)->ToJson(), source->GetCommand(i)->ToJson());
    }
    EXPECT_EQ(reread->ActiveConnectionId, db->Id);
    EXPECT_EQ(reread->FindCommand(reread->LastCommandId)->Name, "load");
    EXPECT_TRUE(reread->WordWrap);
    EXPECT_EQ(reread->KeepAliveMinutes, 12);
    EXPECT_EQ(reread->Language, "de");
}

} // namespace
