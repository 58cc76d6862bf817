// Several programs writing the settings file: the three-way merge a save makes, and what a caller holds across it.
#include "core/base/uFileUtil.h"
#include "core/config/uAppConfig.h"

#include "ConfigFolder.h"
#include "ConfigSave.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
namespace {

// Builds a profile with a fixed host, so the fixture's profiles differ only by id and name.
TJson ProfileJson(const char* AId, const char* AName)
{
    return TJson{{"id", AId}, {"name", AName}, {"host", "h"}};
}

// Two programs load the same file; the second one saves after the first.
class ConfigMerge : public ConfigTest
{
protected:
    // Writes a file with three profiles, one command and two scalar settings, then loads it into
    // both configs. Both load before either saves, so each later save has to merge with whatever
    // the other one wrote in between.
    void SetUp() override
    {
        ConfigTest::SetUp();
        TJson file = {{"connections", {ProfileJson("P1", "one"), ProfileJson("P2", "two"), ProfileJson("P3", "three")}},
                      {"commands", TJson::array({TJson{{"id", "C1"}, {"name", "ls"}, {"command", "ls"}}})},
                      {"winLeft", 10},
                      {"keepAliveMinutes", 7}};
        FDir.Write("pellmar.json", file.dump());
        // Both configs must name the same file before Load; otherwise each would read and write
        // its own file and nothing would be merged.
        FFirst.FileName = FSecond.FileName = SettingsFile();
        FFirst.Load();
        FSecond.Load();
    }
    // Two independent loads of one file, edited and saved in turn to stand for two programs.
    TAppConfig FFirst, FSecond;
};

// The two sides add different items and edit different fields, and the later save has to keep the
// earlier side's additions as well as its own.
TEST_F(ConfigMerge, WhatOthersAddedIsKept)
{
    FFirst.AddConnection()->Name = "first's";
    FFirst.GetConnection(0)->AddTrust("SHA256:first");
    FFirst.AddCommand()->Name = "first's";
    ASSERT_EQ(SaveError(FFirst), "");

    FSecond.AddConnection()->Name = "second's";
    FSecond.GetConnection(1)->AddTrust("SHA256:second");
    FSecond.WinLeft = 99;
    ASSERT_EQ(SaveError(FSecond), "");

    TAppConfig reread;
    reread.Load();
    std::vector<std::string> names;
    for (int i = 0; i < reread.GetConnectionCount(); ++i)
        names.push_back(reread.GetConnection(i)->Name);
    // The expected order is the three profiles from the seed file, then the saver's own addition,
    // then the profile the other program appended to disk.
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "three", "second's", "first's"}));
    EXPECT_TRUE(reread.GetConnection(0)->Trusts.Contains("SHA256:first"));
    EXPECT_TRUE(reread.GetConnection(1)->Trusts.Contains("SHA256:second"));
    EXPECT_EQ(reread.GetCommandCount(), 2);
    EXPECT_EQ(reread.WinLeft, 99);
    EXPECT_EQ(reread.KeepAliveMinutes, 7);
    // The saving program now holds what it wrote.
    EXPECT_EQ(FSecond.ToText(), reread.ToText());
}

// Both sides edit overlapping items. P2 was renamed by both, and the second's name wins. P3 got a
// new host and trust from the first and only session fields from the second, so the first's
// changes survive. P1 was renamed by the first but deleted by the second, and the deletion wins.
// KeepAliveMinutes was set only by the first and stays 9.
TEST_F(ConfigMerge, OwnEditsAndDeletionsWinForTheItemsChanged)
{
    FFirst.GetConnection(0)->Name = "one, renamed by the first";
    FFirst.GetConnection(1)->Name = "two, renamed by the first";
    FFirst.GetConnection(2)->Host = "moved.example.org";
    FFirst.GetConnection(2)->AddTrust("SHA256:first");
    FFirst.KeepAliveMinutes = 9;
    ASSERT_EQ(SaveError(FFirst), "");

    // The pointer is held so the test can check that the merge updates this object in place rather
    // than replacing it.
    TSSHConnection* three = FSecond.GetConnection(2);
    three->Password = "typed for this run"; // not saved: the first's change of this profile still applies
    FSecond.GetConnection(1)->Name = "two, renamed by the second";
    three->Passphrase = "";
    // Deleting index 0 moves P2 to index 0 and P3 to index 1, which is why the checks below use
    // those indices.
    FSecond.DeleteConnection(0);
    FSecond.DeleteCommand(0);
    FSecond.WinLeft = 11;
    ASSERT_EQ(SaveError(FSecond), "");

    TAppConfig reread;
    reread.Load();
    ASSERT_EQ(reread.GetConnectionCount(), 2);
    EXPECT_EQ(reread.GetConnection(0)->Name, "two, renamed by the second");
    EXPECT_EQ(reread.GetConnection(1)->Host, "moved.example.org");
    EXPECT_TRUE(reread.GetConnection(1)->Trusts.Contains("SHA256:first"));
    EXPECT_EQ(reread.GetCommandCount(), 0);
    EXPECT_EQ(reread.WinLeft, 11);
    EXPECT_EQ(reread.KeepAliveMinutes, 9);
    ASSERT_EQ(FSecond.GetConnectionCount(), 2);
    // The held object now carries the host the first program saved, yet it keeps the password
    // typed in this run, which was never written.
    EXPECT_EQ(FSecond.GetConnection(1), three) << "a profile that stays keeps its object";
    EXPECT_EQ(three->Host, "moved.example.org");
    EXPECT_EQ(three->Password, "typed for this run");
}

// A caller holds items across a save while another program deletes them from the file: the save unlists them
// but never frees them, and says which it dropped.
TEST_F(ConfigMerge, ItemsDeletedElsewhereStayReadableAfterTheSaveThatDropsThem)
{
    // Pointers taken before the other program deletes these items from the file; the test reads
    // them again after FFirst's merging save.
    TCommandItem* held = FFirst.GetCommand(0);
    TSSHConnection* heldConn = FFirst.GetConnection(1);
    FSecond.DeleteCommand(0);
    FSecond.DeleteConnection(1);
    ASSERT_EQ(SaveError(FSecond), "");

    // This reads held->Id before FFirst saves. At this point nothing has been merged into FFirst
    // yet.
    FFirst.LastCommandId = held->Id;
    ASSERT_EQ(SaveError(FFirst), "");
    // Still readable after the save: the merge removed C1 and P2 from the lists but kept the
    // objects alive.
    EXPECT_EQ(held->Name, "ls");
    EXPECT_EQ(heldConn->Name, "two");
    EXPECT_EQ(FFirst.GetCommandCount(), 0);
    EXPECT_EQ(FFirst.FindConnection("P2"), nullptr);
    // LastSave reports that disk changes were merged and names the dropped items by id.
    EXPECT_TRUE(FFirst.LastSave().Merged);
    EXPECT_EQ(FFirst.LastSave().RemovedCommands, std::vector<std::string>{"C1"});
    EXPECT_EQ(FFirst.LastSave().RemovedConnections, std::vector<std::string>{"P2"});

    // A save with nothing new on disk merges nothing and reports nothing.
    ASSERT_EQ(SaveError(FFirst), "");
    // The file is exactly as FFirst last wrote it, so this save merges nothing and both removal
    // lists are empty.
    EXPECT_FALSE(FFirst.LastSave().Merged);
    EXPECT_TRUE(FFirst.LastSave().RemovedConnections.empty());
    EXPECT_TRUE(FFirst.LastSave().RemovedCommands.empty());
}

// The main window loads once and saves on every change; orvanel-run --trust-new keeps a key meanwhile.
TEST_F(ConfigMerge, TheWindowsSaveAfterAnotherProgramsTrustKeepsIt)
{
    // A third config trusts a key for P3 and saves. It does this before FFirst saves, and FFirst
    // loaded before that trust existed.
    TAppConfig trustNew;
    trustNew.Load();
    trustNew.GetConnection(2)->AddTrust("SHA256:kept-by-orvanel-run");
    ASSERT_EQ(SaveError(trustNew), "");

    FFirst.WinWidth = 800;
    FFirst.WinHeight = 600;
    ASSERT_EQ(SaveError(FFirst), "");
    TAppConfig reread;
    reread.Load();
    EXPECT_TRUE(reread.GetConnection(2)->Trusts.Contains("SHA256:kept-by-orvanel-run"));
    EXPECT_EQ(reread.WinWidth, 800);
    // The merge also puts the other program's trust into FFirst's in-memory profile, not only into
    // the file.
    EXPECT_TRUE(FFirst.GetConnection(2)->Trusts.Contains("SHA256:kept-by-orvanel-run"));
}

// Writers that each load once and then add a profile with a trusted key and save, again and again.
constexpr int SavesPerWriter = 12;

// Returns 0 if every one of the SavesPerWriter saves succeeds and 1 at the first failure. Each
// round adds a profile with its own trust and also adds a trust to profile 0. That way every
// writer edits one shared item as well as adding new ones.
int AddProfiles(const std::string& AFile, int AWriter)
{
    TAppConfig config;
    config.FileName = AFile;
    config.Load();
    for (int k = 0; k < SavesPerWriter; ++k) {
        TSSHConnection* c = config.AddConnection();
        c->Name = "w" + std::to_string(AWriter) + "-" + std::to_string(k);
        c->AddTrust("SHA256:" + c->Name);
        config.GetConnection(0)->AddTrust("SHA256:first-" + c->Name);
        std::string error;
        if (!config.Save(error))
            return 1;
    }
    return 0;
}

struct TWritersCase
{
    const char* Name;
    int Writers;
    // When true, the writers are forked child processes; when false, they are threads in this
    // process.
    bool Processes;
};

class ConfigWriters : public ConfigTest, public ::testing::WithParamInterface<TWritersCase>
{
};

// With 8 writers there are 96 added profiles, 97 in total counting the seed, and profile 0 must
// end with 96 trusts. Any count below that means a save overwrote another writer's work.
TEST_P(ConfigWriters, EveryProfileAndEveryTrustedKeyIsKept)
{
    const auto& c = GetParam();
    FDir.Write("pellmar.json", R"({"connections":[{"id":"FIRST","name":"first"}]})");
    const std::string file = ConfigFilePath();
    std::vector<int> results(static_cast<size_t>(c.Writers), -1);
    if (c.Processes) {
        std::vector<pid_t> pids;
        for (int w = 0; w < c.Writers; ++w) {
            pid_t pid = ::fork();
            // The child leaves through _exit, so its copy of the parent's exit handlers never
            // runs. Its exit status is AddProfiles' result.
            if (pid == 0)
                ::_exit(AddProfiles(file, w));
            pids.push_back(pid);
        }
        for (size_t w = 0; w < pids.size(); ++w) {
            int status = 0;
            ::waitpid(pids[w], &status, 0);
            // A child that did not exit normally, for example one killed by a signal, records 100.
            // Like any nonzero value, this fails the check below.
            results[w] = WIFEXITED(status) ? WEXITSTATUS(status) : 100;
        }
    } else {
        std::vector<std::thread> threads;
        for (int w = 0; w < c.Writers; ++w)
            threads.emplace_back([&, w] { results[static_cast<size_t>(w)] = AddProfiles(file, w); });
        for (auto& t : threads)
            t.join();
    }
    EXPECT_EQ(results, std::vector<int>(static_cast<size_t>(c.Writers), 0));

    TAppConfig reread;
    reread.Load();
    ASSERT_EQ(reread.GetConnectionCount(), 1 + c.Writers * SavesPerWriter);
    std::set<std::string> names;
    // Starts at 1 to skip the seeded profile, which has no trust of its own name.
    for (int i = 1; i < reread.GetConnectionCount(); ++i) {
        const TSSHConnection* p = reread.GetConnection(i);
        names.insert(p->Name);
        EXPECT_TRUE(p->Trusts.Contains("SHA256:" + p->Name)) << p->Name;
        EXPECT_TRUE(reread.GetConnection(0)->Trusts.Contains("SHA256:first-" + p->Name)) << p->Name;
    }
    // Fewer distinct names than profiles would mean one profile was written twice in place of
    // another.
    EXPECT_EQ(names.size(), static_cast<size_t>(c.Writers * SavesPerWriter));
    EXPECT_EQ(reread.GetConnection(0)->Trusts.Count(), static_cast<size_t>(c.Writers * SavesPerWriter));
}

// The lambda names each instantiation after its case's Name field.
INSTANTIATE_TEST_SUITE_P(Concurrent, ConfigWriters,
                         ::testing::Values(TWritersCase{"TwoThreads", 2, false}, TWritersCase{"EightThreads", 8, false},
                                           TWritersCase{"TwoProcesses", 2, true},
                                           TWritersCase{"EightProcesses", 8, true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
