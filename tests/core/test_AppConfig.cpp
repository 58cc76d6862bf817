/*
 * Tests the settings store end to end: saving and loading keep every field, and the file reader
 * and the JSON tree reader apply the same clean-up rules to bad values. Further tests cover
 * jump-host chains, unusable or unreadable files being kept aside or left alone, string escaping,
 * and the plain JSON scanner checked against the library's SAX parser. Most tests use the
 * ConfigTest fixture's FDir folder and its SaveError and SettingsFile helpers. SaveError gives an
 * empty text on success. The settings path comes from process-wide state: GConfigDirOverride and
 * the environment. That path is cached, so ConfigFilePathReset must run after either one changes.
 */
#include "core/base/uFileUtil.h"
#include "core/base/uVersion.h"
#include "core/config/uAppConfig.h"
#include "core/config/uPlainJson.h"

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

// The names in a folder: the settings file, its lock, and nothing a failed write left behind.
std::set<std::string> FolderNames(const std::string& APath)
{
    // Lists only the top level of the folder. A set makes the comparison ignore order, and a
    // leftover temporary file shows up as an extra name.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(APath))
        names.insert(e.path().filename().string());
    return names;
}

TJson Parse(const std::string& AText)
{
    // The library's parse throws on malformed text, so every load case handed to it must be
    // well-formed JSON, even where its values are wrong.
    return TJson::parse(AText);
}

// Every field gets a value other than its default, so a round trip that drops or resets any field
// changes the compared text.
void FillFull(TAppConfig& AConfig)
{
    auto* c = AConfig.AddConnection();
    c->Name = "Build server \xC3\xA9t\xC3\xA9";
    c->Host = "build.example.org";
    c->Port = 2222;
    c->User = "deploy";
    c->Auth = akKey;
    // Quotes and non-ASCII bytes in a saved secret make the encoding and escaping round trip
    // visible.
    c->Password = "p\xC3\xA4ss \"quoted\"";
    c->SavePassword = true;
    c->PrivateKey = "/home/u/.ssh/id_ed25519";
    c->Passphrase = "secret";
    c->SavePassphrase = true;
    // The trusts are added in reverse order. The loaded list starts with SHA256:AAAA, which shows
    // the list is kept sorted.
    c->AddTrust("SHA256:bbbb");
    c->AddTrust("SHA256:AAAA");
    // The second profile has only a host, so the defaults of every other field also pass through
    // save and load.
    auto* d = AConfig.AddConnection();
    d->Host = "10.0.0.1";
    auto* cmd = AConfig.AddCommand();
    cmd->Name = "Multi";
    cmd->Command = "echo one\necho \"two\"\ttab\\";
    AConfig.AddCommand()->Command = "uptime";
    // The second profile is the active one. Resolving the id rather than falling back to the first
    // profile is therefore checked after the load.
    AConfig.ActiveConnectionId = d->Id;
    AConfig.LastCommandId = cmd->Id;
    AConfig.WordWrap = true;
    AConfig.KeepAliveMinutes = 17;
    AConfig.Language = "de";
    AConfig.CmdListWidth = 250;
    AConfig.CmdAreaHeight = 300;
    // A negative left edge is a valid window position and must survive. Only negative sizes are
    // cleared, as the load cases show.
    AConfig.WinLeft = -8;
    AConfig.WinTop = 12;
    AConfig.WinWidth = 1000;
    AConfig.WinHeight = 700;
    AConfig.WinMaximized = true;
    AConfig.BackupPassphrase = "my backup words";
}

TEST_F(ConfigTest, SaveAndLoadRoundTripKeepsEverything)
{
    TAppConfig config;
    FillFull(config);
    ASSERT_EQ(SaveError(config), "");

    TAppConfig loaded;
    loaded.Load();
    // The whole text is compared first. The field checks that follow pin down values whose wrong
    // encoding would still give matching text on both sides.
    EXPECT_EQ(loaded.ToText(), config.ToText());
    ASSERT_EQ(loaded.GetConnectionCount(), 2);
    const auto* c = loaded.GetConnection(0);
    EXPECT_EQ(c->Password, "p\xC3\xA4ss \"quoted\"");
    EXPECT_EQ(c->Passphrase, "secret");
    EXPECT_EQ(c->Auth, akKey);
    ASSERT_EQ(c->Trusts.Count(), 2u);
    EXPECT_EQ(c->Trusts[0], "SHA256:AAAA");
    EXPECT_EQ(loaded.GetCommand(0)->Command, "echo one\necho \"two\"\ttab\\");
    // ActiveConnection resolves ActiveConnectionId, so it must give the same object as index 1,
    // not just an equal one.
    EXPECT_EQ(loaded.ActiveConnection(), loaded.GetConnection(1));
    EXPECT_EQ(loaded.BackupPassphrase, "my backup words");
}

TEST_F(ConfigTest, AgentAuthenticationRoundTrips)
{
    TAppConfig config;
    FillFull(config);
    config.GetConnection(1)->Auth = akAgent;
    ASSERT_EQ(SaveError(config), "");
    // Agent authentication is stored as the number 2, in the file's "key : value," layout.
    EXPECT_NE(FDir.Read("pellmar.json").find("\"auth\" : 2,"), std::string::npos);

    TAppConfig loaded;
    loaded.Load();
    ASSERT_EQ(loaded.GetConnectionCount(), 2);
    EXPECT_EQ(loaded.GetConnection(0)->Auth, akKey);
    EXPECT_EQ(loaded.GetConnection(1)->Auth, akAgent);
    EXPECT_EQ(loaded.ToText(), config.ToText());
    // The tree path, used for backups, must carry the same value as the file path.
    TJson tree = config.ToJson();
    TAppConfig fromTree;
    fromTree.LoadFromJson(&tree);
    EXPECT_EQ(fromTree.GetConnection(1)->Auth, akAgent);
}

// A profile's jump host is kept by id in file and tree alike; a file from before jump hosts loads without one.
TEST_F(ConfigTest, JumpHostRoundTripsAndOldFilesHaveNone)
{
    TAppConfig config;
    FillFull(config);
    // The jump host is referenced by the other profile's id, not by its name or index.
    config.GetConnection(1)->JumpHostId = config.GetConnection(0)->Id;
    ASSERT_EQ(SaveError(config), "");
    TAppConfig loaded;
    loaded.Load();
    EXPECT_EQ(loaded.GetConnection(1)->JumpHostId, config.GetConnection(0)->Id);
    // A profile without a jump host loads with an empty id rather than a generated one.
    EXPECT_EQ(loaded.GetConnection(0)->JumpHostId, "");
    TJson tree = config.ToJson();
    EXPECT_EQ(tree["connections"][1]["jumpHostId"], config.GetConnection(0)->Id);
    TAppConfig fromTree;
    fromTree.LoadFromJson(&tree);
    EXPECT_EQ(fromTree.ToText(), config.ToText());

    TAppConfig old;
    // This text has no jumpHostId member at all, as files from before jump hosts did. LoadFromText
    // still accepts it.
    ASSERT_TRUE(old.LoadFromText(R"({"connections":[{"id":"A","name":"a","host":"h","trusts":[]}]})"));
    EXPECT_EQ(old.GetConnection(0)->JumpHostId, "");
}

// One row per jump-chain scenario: the profiles to build, and the chain or error JumpChain must
// return for profile "t".
struct TChainCase
{
    const char* Name;
    // Each profile's jump host, by name ("" for none, "gone" for a deleted one); the chain of "t" is asked for.
    std::vector<std::pair<std::string, std::string>> Jumps;
    std::vector<std::string> Chain; // outermost first; empty when refused
    // Empty exactly when JumpChain must succeed; the test ties the returned bool to this.
    std::string Error;
};

class ConfigJumpChain : public ::testing::TestWithParam<TChainCase>
{
};

TEST_P(ConfigJumpChain, ChainGoesOutwardsAndRefusesLoops)
{
    TAppConfig config;
    // Each profile's Id and Name are both its key. Jump ids then refer to names, and "gone"
    // matches no profile.
    for (const auto& [name, jump] : GetParam().Jumps) {
        TSSHConnection* conn = config.AddConnection();
        conn->Id = name;
        conn->Name = name;
        conn->Host = name + ".example.org";
        conn->JumpHostId = jump;
    }
    std::vector<const TSSHConnection*> chain;
    std::string error;
    // Every case builds a profile named "t", so FindConnection never returns null here. On refusal
    // the chain must come back empty.
    const bool ok = config.JumpChain(*config.FindConnection("t"), chain, error);
    std::vector<std::string> names;
    for (const TSSHConnection* hop : chain)
        names.push_back(hop->Name);
    EXPECT_EQ(ok, GetParam().Error.empty());
    EXPECT_EQ(names, GetParam().Chain);
    EXPECT_EQ(error, GetParam().Error);
}

// In OneHop, t jumps through b, so the chain is b then t: the target comes last. A loop is
// reported along the path up to the first repeated profile, e.g. t -> b1 -> b2 -> b1. A missing
// jump host names the profile that points at it (b), not the target.
INSTANTIATE_TEST_SUITE_P(
    Jump, ConfigJumpChain,
    ::testing::ValuesIn(std::vector<TChainCase>{
        {"Direct", {{"t", ""}}, {"t"}, ""},
        {"OneHop", {{"t", "b"}, {"b", ""}}, {"b", "t"}, ""},
        {"TwoHops", {{"t", "b2"}, {"b2", "b1"}, {"b1", ""}}, {"b1", "b2", "t"}, ""},
        {"ItsOwnJumpHost", {{"t", "t"}}, {}, "The jump hosts of t form a loop: t -> t"},
        {"LoopBehindTheFirstHop",
         {{"t", "b1"}, {"b1", "b2"}, {"b2", "b1"}},
         {},
         "The jump hosts of t form a loop: t -> b1 -> b2 -> b1"},
        {"DeletedJumpHost", {{"t", "b"}, {"b", "gone"}}, {}, "The jump host of b no longer exists"},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(ConfigTest, SavedTextMatchesGoldenFile)
{
    TAppConfig config;
    auto* c = config.AddConnection();
    // Fixed ids replace the generated ones, so the saved text is the same on every run.
    c->Id = "11111111-2222-4333-8444-555555555555";
    c->Name = "Web";
    c->Host = "web.example.org";
    c->User = "root";
    // The save flag stays off, so this password must not appear in the golden text.
    c->Password = "not saved";
    c->AddTrust("SHA256:abc");
    auto* cmd = config.AddCommand();
    cmd->Id = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
    cmd->Name = "Disk";
    cmd->Command = "df -h";
    config.ActiveConnectionId = c->Id;
    ASSERT_EQ(SaveError(config), "");

    // Binary mode keeps the CRLF line endings of the file format for the byte-for-byte comparison.
    std::ifstream golden(std::string(ORVANEL_TEST_DATA) + "/pellmar-golden.json", std::ios::binary);
    std::string expected((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
    // Guards against a missing data file, which would otherwise reduce the check to comparing with
    // nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(FDir.Read("pellmar.json"), expected);
}

TEST_F(ConfigTest, SavedTextCarriesTheSameObjectAsToJson)
{
    TAppConfig config;
    FillFull(config);
    // A profile with no trusts makes the written text carry an empty list, which must parse back
    // equal to the tree's empty array.
    config.AddConnection(); // no trusts: an empty list
    EXPECT_EQ(TJson::parse(config.ToText()), config.ToJson());
}

TEST_F(ConfigTest, SavedFileIsPrivateAndLeavesNoTemporaryFiles)
{
    TAppConfig config;
    ASSERT_EQ(SaveError(config), "");
    struct stat st
    {
    };
    ASSERT_EQ(::stat(SettingsFile().c_str(), &st), 0);
    // Only the owner may read or write the file, because it can hold saved secrets.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only the file and its lock may remain. A temporary file left by the save would appear as a
    // third name.
    EXPECT_EQ(FolderNames(FDir.Path()), (std::set<std::string>{"pellmar.json", "pellmar.json.lock"}));
}

struct LoadCase
{
    const char* Name;
    const char* Json;
    // Run once on the tree-loaded config and once on the file-loaded one, with the same
    // expectations.
    std::function<void(const TAppConfig&)> Check;
};

// Gives gtest a printable form of the parameter, so failure messages show the case name.
std::ostream& operator<<(std::ostream& AOut, const LoadCase& ACase)
{
    return AOut << ACase.Name;
}

class ConfigLoadCases : public ConfigTest, public ::testing::WithParamInterface<LoadCase>
{
};

// The settings file is read by a streaming reader, a backup's configuration through the JSON tree: both must
// apply the same rules.
TEST_P(ConfigLoadCases, FileAndTreeLoadAlike)
{
    TAppConfig fromTree;
    // The tree route parses with the library first; the file route below reads the same raw text.
    TJson json = Parse(GetParam().Json);
    fromTree.LoadFromJson(&json);
    GetParam().Check(fromTree);

    // The raw text is written as is, so the streaming reader sees exactly the same bytes,
    // duplicates and all.
    FDir.Write("pellmar.json", GetParam().Json);
    TAppConfig fromFile;
    fromFile.Load();
    GetParam().Check(fromFile);
}

// Keep-alive accepts 1 to 30 minutes; 0, 31 or a quoted number give the default 5. Fractions round
// half to even: 2.5 gives 2, and 7.6 gives 8.
const LoadCase LoadCases[] = {
    {"KeepAliveZeroIsDefault", R"({"keepAliveMinutes":0})", [](auto& c) { EXPECT_EQ(c.KeepAliveMinutes, 5); }},
    {"KeepAlive31IsDefault", R"({"keepAliveMinutes":31})", [](auto& c) { EXPECT_EQ(c.KeepAliveMinutes, 5); }},
    {"KeepAlive1Kept", R"({"keepAliveMinutes":1})", [](auto& c) { EXPECT_EQ(c.KeepAliveMinutes, 1); }},
    {"KeepAlive30Kept", R"({"keepAliveMinutes":30})", [](auto& c) { EXPECT_EQ(c.KeepAliveMinutes, 30); }},
    {"KeepAliveFractionRoundsHalfToEven", R"({"keepAliveMinutes":2.5})",
     [](auto& c) { EXPECT_EQ(c.KeepAliveMinutes, 2); }},
    {"KeepAliveFractionRoundsUp", R"({"keepAliveMinutes":7.6})", [](auto& c) { EXPECT_EQ(c.KeepAliveMinutes, 8); }},
    {"KeepAliveStringIsDefault", R"({"keepAliveMinutes":"7"})", [](auto& c) { EXPECT_EQ(c.KeepAliveMinutes, 5); }},
    {"HugeNumberClampsThenCorrects", R"({"keepAliveMinutes":1e300, "cmdListWidth":-1e300})",
     [](auto& c) {
         // 1e300 is first clamped into the integer range, then found above 30, so the default 5
         // applies.
         EXPECT_EQ(c.KeepAliveMinutes, 5);
         // -1e300 is clamped the same way; a negative width then becomes 0.
         EXPECT_EQ(c.CmdListWidth, 0);
     }},
    {"HistoryMissingIsOnByDefault", R"({})",
     [](auto& c) {
         // Without any history members, history is on, with 90 days and 500 MB.
         EXPECT_EQ(c.HistoryDays, 90);
         EXPECT_EQ(c.HistoryMB, 500);
         EXPECT_TRUE(c.HistoryOn());
     }},
    {"HistoryZeroDaysTurnsItOff", R"({"historyDays":0,"historyMB":20})",
     [](auto& c) {
         // Zero days turns history off, while the size is still read and kept.
         EXPECT_EQ(c.HistoryDays, 0);
         EXPECT_EQ(c.HistoryMB, 20);
         EXPECT_FALSE(c.HistoryOn());
     }},
    {"HistoryZeroSizeTurnsItOff", R"({"historyMB":0})", [](auto& c) { EXPECT_FALSE(c.HistoryOn()); }},
    {"HistoryNegativeIsDefault", R"({"historyDays":-1,"historyMB":-5})",
     [](auto& c) {
         // Negative values are not taken as "off" but replaced by the defaults.
         EXPECT_EQ(c.HistoryDays, 90);
         EXPECT_EQ(c.HistoryMB, 500);
     }},
    {"NegativeWidthZeroesBothSizes", R"({"winWidth":-5,"winHeight":700,"cmdListWidth":-1,"cmdAreaHeight":300})",
     [](auto& c) {
         // One negative window size clears both, so the window is never restored with only half a
         // size. The command-list width is cleared alone, and the area height stays.
         EXPECT_EQ(c.WinWidth, 0);
         EXPECT_EQ(c.WinHeight, 0);
         EXPECT_EQ(c.CmdListWidth, 0);
         EXPECT_EQ(c.CmdAreaHeight, 300);
     }},
    {"WrongTypesGiveDefaults", R"({"wordWrap":1,"language":5,"winMaximized":"true","activeConnectionId":7})",
     [](auto& c) {
         // No value is converted to the wanted type: 1 is not true, and 5 is not a language.
         EXPECT_FALSE(c.WordWrap);
         EXPECT_EQ(c.Language, "");
         EXPECT_FALSE(c.WinMaximized);
         EXPECT_EQ(c.ActiveConnectionId, "");
     }},
    // 0 is "not set": the folder's port, else 22, is the one that connects.
    {"PortOutOfRangeOrStringIs22AndZeroIsUnset",
     R"({"connections":[{"port":0},{"port":65536},{"port":"22"},{"port":65535}]})",
     [](auto& c) {
         // The port is kept only within 1 to 65535. Zero stays 0, meaning "not set", while
         // out-of-range or quoted values become 22.
         ASSERT_EQ(c.GetConnectionCount(), 4);
         EXPECT_EQ(c.GetConnection(0)->Port, 0);
         // ConnectParamsOf settles the unset port; with no port set elsewhere it gives 22.
         EXPECT_EQ(ConnectParamsOf(*c.GetConnection(0), &c).Port, 22);
         EXPECT_EQ(c.GetConnection(1)->Port, 22);
         EXPECT_EQ(c.GetConnection(2)->Port, 22);
         EXPECT_EQ(c.GetConnection(3)->Port, 65535);
     }},
    {"UnknownAuthIsPassword", R"({"connections":[{"auth":3},{"auth":1},{"auth":-1},{"auth":2},{"auth":"2"}]})",
     [](auto& c) {
         // Only the numbers 1 and 2 pick key or agent. Any other number, or the text "2", falls
         // back to password.
         ASSERT_EQ(c.GetConnectionCount(), 5);
         EXPECT_EQ(c.GetConnection(0)->Auth, akPassword);
         EXPECT_EQ(c.GetConnection(1)->Auth, akKey);
         EXPECT_EQ(c.GetConnection(2)->Auth, akPassword);
         EXPECT_EQ(c.GetConnection(3)->Auth, akAgent);
         EXPECT_EQ(c.GetConnection(4)->Auth, akPassword);
     }},
    {"MissingOrEmptyIdGetsFreshOne", R"({"connections":[{},{"id":""}],"commands":[{"id":""}]})",
     [](auto& c) {
         // A missing or empty id is replaced by a fresh 36-character id, and each profile gets a
         // different one.
         EXPECT_EQ(c.GetConnection(0)->Id.size(), 36u);
         EXPECT_EQ(c.GetConnection(1)->Id.size(), 36u);
         EXPECT_NE(c.GetConnection(0)->Id, c.GetConnection(1)->Id);
         EXPECT_EQ(c.GetCommand(0)->Id.size(), 36u);
     }},
    {"OddOrEmptyPasswordLoadsEmpty", R"({"connections":[{"password":"ABC","savePassword":true},{"password":""}]})",
     [](auto& c) {
         // A stored password that cannot be decoded loads empty, but its save flag is still
         // honoured.
         EXPECT_EQ(c.GetConnection(0)->Password, "");
         EXPECT_TRUE(c.GetConnection(0)->SavePassword);
         EXPECT_EQ(c.GetConnection(1)->Password, "");
     }},
    {"TrustsCaseDuplicatesNumbersAndJunk",
     R"({"connections":[{"trusts":["SHA256:Abc","sha256:aBC",42,{"x":1},true,"SHA1:zz"]}]})",
     [](auto& c) {
         // Numbers become text, while objects and booleans are dropped. Duplicates that differ
         // only in case keep their first spelling, and the result is sorted: 42, then SHA1:zz,
         // then SHA256:Abc.
         const auto& t = c.GetConnection(0)->Trusts;
         ASSERT_EQ(t.Count(), 3u);
         EXPECT_EQ(t[0], "42");
         EXPECT_EQ(t[1], "SHA1:zz");
         EXPECT_EQ(t[2], "SHA256:Abc");
     }},
    {"NonObjectsInListsAreSkipped",
     R"({"connections":["x",{"name":"a"},3,{"name":"b"}],"commands":[null,{"name":"c"}]})",
     [](auto& c) {
         // List entries that are not objects are skipped, not turned into empty profiles, so the
         // indexes close up.
         ASSERT_EQ(c.GetConnectionCount(), 2);
         EXPECT_EQ(c.GetConnection(0)->Name, "a");
         EXPECT_EQ(c.GetConnection(1)->Name, "b");
         ASSERT_EQ(c.GetCommandCount(), 1);
     }},
    {"NestedValuesInPlaceOfScalarsAreDefaults",
     R"({"keepAliveMinutes":[7],"language":{"a":[1,{"b":2}]},"connections":[{"port":{"p":1},"name":["x"],
         "trusts":["a",["b"],{"c":"d"},"e"],"host":"h"}],"commands":[{"command":{"x":[]},"name":"n"}]})",
     [](auto& c) {
         // A container where a scalar belongs gives that field's default. The sibling members are
         // still read: the host keeps "h", and the trusts keep "a" and "e".
         EXPECT_EQ(c.KeepAliveMinutes, 5);
         EXPECT_EQ(c.Language, "");
         ASSERT_EQ(c.GetConnectionCount(), 1);
         EXPECT_EQ(c.GetConnection(0)->Port, 22);
         EXPECT_EQ(c.GetConnection(0)->Name, "");
         EXPECT_EQ(c.GetConnection(0)->Host, "h");
         EXPECT_EQ(c.GetConnection(0)->Trusts.Count(), 2u);
         ASSERT_EQ(c.GetCommandCount(), 1);
         EXPECT_EQ(c.GetCommand(0)->Command, "");
         EXPECT_EQ(c.GetCommand(0)->Name, "n");
     }},
    {"RepeatedMembersLastOneWins", R"({"language":"a","language":"b","connections":[{}],"connections":[{},{}]})",
     [](auto& c) {
         // A repeated member replaces the earlier one, and lists are replaced rather than
         // appended: two connections, not three.
         EXPECT_EQ(c.Language, "b");
         EXPECT_EQ(c.GetConnectionCount(), 2);
     }},
    {"UnknownMembersAreIgnored", R"({"version":99,"extra":{"connections":[{}]},"connections":[{"x":{"y":1}}]})",
     [](auto& c) { EXPECT_EQ(c.GetConnectionCount(), 1); }},
    {"ListsOfWrongTypeAreEmpty", R"({"connections":{"a":1},"commands":"x"})",
     [](auto& c) {
         // A list member of the wrong type leaves that list empty instead of refusing the whole
         // file.
         EXPECT_EQ(c.GetConnectionCount(), 0);
         EXPECT_EQ(c.GetCommandCount(), 0);
     }},
};

// Test names come from each case's Name, so a failure points at the rule it broke.
INSTANTIATE_TEST_SUITE_P(Values, ConfigLoadCases, ::testing::ValuesIn(LoadCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A file that nests deeper than the settings can: refused as unreadable before it costs anything.
const std::string HundredThousandBracketsText =
    "{\"connections\":[" + std::string(100000, '[') + std::string(100000, ']') + "]}";
// Points into the string above, which is defined earlier in this file, so it is built first and
// lives as long as the program.
const char* const HundredThousandBrackets = HundredThousandBracketsText.c_str();

// Files that carry nothing usable load as an empty configuration with default settings.
class ConfigUnusableFile : public ConfigTest, public ::testing::WithParamInterface<std::pair<const char*, bool>>
{
};

// Load resets the config first: the connection and keep-alive value set beforehand must both be
// gone afterwards.
TEST_P(ConfigUnusableFile, LoadsDefaultsAndKeepsTheFileWhenItHadContent)
{
    const auto& [text, keptAside] = GetParam();
    FDir.Write("pellmar.json", text);
    TAppConfig config;
    config.AddConnection();
    config.KeepAliveMinutes = 9;
    config.Load();
    EXPECT_EQ(config.GetConnectionCount(), 0);
    EXPECT_EQ(config.KeepAliveMinutes, 5);

    // The unusable file is moved aside only on the next save, and only when it had content. An
    // empty file has nothing to keep.
    ASSERT_EQ(SaveError(config), "");
    EXPECT_EQ(FileExists(FDir.File("pellmar.json.broken")), keptAside);
    if (keptAside) {
        EXPECT_EQ(FDir.Read("pellmar.json.broken"), text);
    }
    // After the save, the new file loads back to the same settings that were saved.
    TAppConfig reloaded;
    reloaded.Load();
    EXPECT_EQ(reloaded.ToText(), config.ToText());
}

// The cases cover an empty file, top-level values that are not objects, a cut-off text, trailing
// text after the object, a byte order mark followed by garbage, and nesting deeper than the
// settings can hold. Only the empty file is not kept aside.
INSTANTIATE_TEST_SUITE_P(Texts, ConfigUnusableFile,
                         ::testing::Values(std::make_pair("", false), std::make_pair("[]", true),
                                           std::make_pair("null", true), std::make_pair("42", true),
                                           std::make_pair(R"({"connections":[{"name":"lost)", true),
                                           std::make_pair(R"({"a":1} trailing)", true),
                                           std::make_pair("\xEF\xBB\xBFgarbage", true),
                                           std::make_pair(HundredThousandBrackets, true)),
                         [](const auto& AInfo) { return "Text" + std::to_string(AInfo.index); });

TEST_F(ConfigTest, BrokenFileAsideGetsNumberedNameWhenTaken)
{
    FDir.Write("pellmar.json", "{broken");
    // The .broken name is already taken, so the moved file must go to the first free numbered name
    // and the older file must stay.
    FDir.Write("pellmar.json.broken", "older");
    TAppConfig config;
    config.Load();
    ASSERT_EQ(SaveError(config), "");
    EXPECT_EQ(FDir.Read("pellmar.json.broken"), "older");
    EXPECT_EQ(FDir.Read("pellmar.json.broken.1"), "{broken");
    // Only the first save moves it; later saves just replace the new file.
    ASSERT_EQ(SaveError(config), "");
    // A second save finds nothing left to move aside, so no .2 name appears.
    EXPECT_FALSE(FileExists(FDir.File("pellmar.json.broken.2")));
}

// Runs AWork in a child process as a user who owns none of the test's files and reports what it returned. Root
// passes every permission check, so a test running as root hands the work to uid 65534; any other user keeps
// its own id, for which the permission bits already count.
std::string AsOtherUser(const std::function<std::string()>& AWork)
{
    // The child's answer comes back through the pipe, because its memory is separate from the
    // test's.
    int fds[2];
    if (::pipe(fds) != 0)
        return "<no pipe>";
    pid_t pid = ::fork();
    // The child closes the read end, and the parent closes the write end below. The parent's read
    // then sees end of file as soon as the child exits.
    if (pid == 0) {
        ::close(fds[0]);
        // The group is changed before the user, because after setuid a process that was root can
        // no longer change its group.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        const std::string out = AWork();
        // _exit skips the atexit handlers and stream flushes inherited from the test process. Exit
        // code 3 marks a short write.
        const bool written = ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    // Reads until end of file, since the answer may arrive in several pieces.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Exit code 2 (ids not dropped), 3 (short write) or a crash become a marked text, so the
    // caller's comparison fails and shows the status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<child failed: " + std::to_string(status) + ">";
    return out;
}

// The settings folder, open to the other user so that only the file's own bits decide.
constexpr const char* KeptProfiles = R"({"connections":[{"id":"A","name":"kept"}]})";

// What a run in the settings folder sees: where the file is, what loading said, and what a save answered.
std::string LoadAndSaveThere(const std::string& ADir)
{
    // The override must be set and the cached path reset before the TAppConfig is built, because
    // its FileName is taken from ConfigFilePath. In the child these changes do not reach the test.
    GConfigDirOverride = ADir;
    ConfigFilePathReset();
    TAppConfig config;
    config.Load();
    // The lines are the file name, the load notice, the profile count, and then "saved" or the
    // save error.
    std::string report =
        config.FileName + "\n" + config.LoadNotice() + "\n" + std::to_string(config.GetConnectionCount()) + "\n";
    config.AddConnection()->Name = "new";
    std::string error;
    report += config.Save(error) ? "saved" : error;
    return report;
}

TEST_F(ConfigTest, FileWithoutReadPermissionIsReportedNeverMovedOrReplaced)
{
    FDir.Write("pellmar.json", KeptProfiles);
    // The folder is opened to everyone so that the other user's failure comes from the file's own
    // mode, not the folder's.
    ASSERT_EQ(::chmod(FDir.Path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(SettingsFile().c_str(), 0), 0);
    const std::string file = SettingsFile();
    // Loading reports it cannot read the file and finds no profiles. The save then refuses with
    // the same message, rather than writing an empty list over a file it never read.
    EXPECT_EQ(AsOtherUser([&] { return LoadAndSaveThere(FDir.Path()); }),
              file + "\nCannot read " + file + ": Permission denied\n0\nCannot read " + file + ": Permission denied");
    EXPECT_EQ(FDir.Read("pellmar.json"), KeptProfiles);
    // The file is neither moved aside nor replaced.
    EXPECT_FALSE(FileExists(file + ".broken"));
}

TEST_F(ConfigTest, FileInAReadOnlyFolderIsReadThereAndASaveFailsLeavingIt)
{
    FDir.Write("pellmar.json", KeptProfiles);
    ASSERT_EQ(::chmod(SettingsFile().c_str(), 0644), 0);
    // A readable file in a folder that cannot be written: loading works, but the save cannot
    // create its files there.
    ASSERT_EQ(::chmod(FDir.Path().c_str(), 0555), 0);
    const std::string file = SettingsFile();
    const std::string report = AsOtherUser([&] { return LoadAndSaveThere(FDir.Path()); });
    // Permissions are restored before checking, so a failed expectation does not leave a folder
    // the fixture cannot clean up.
    ASSERT_EQ(::chmod(FDir.Path().c_str(), 0755), 0);
    // The second line is empty: loading gave no notice, and the one profile was read.
    EXPECT_EQ(report, file + "\n\n1\nCannot write " + file + ": Permission denied");
    EXPECT_EQ(FDir.Read("pellmar.json"), KeptProfiles);
}

TEST_F(ConfigTest, FolderInPlaceOfTheFileIsReportedAndLeftAlone)
{
    // A folder cannot be read as a file, even by root.
    std::filesystem::create_directory(SettingsFile());
    // The inner file makes the folder non-empty. The check at the end shows the save neither
    // removed nor replaced it.
    FDir.Write("pellmar.json/inner", "data");
    TAppConfig config;
    config.Load();
    EXPECT_EQ(config.GetConnectionCount(), 0);
    EXPECT_EQ(config.LoadNotice(), "Cannot read " + SettingsFile() + ": Is a directory");
    std::string error;
    EXPECT_FALSE(config.Save(error));
    // Save refuses with the load's read error instead of writing over what it could not read.
    EXPECT_EQ(error, "Cannot read " + SettingsFile() + ": Is a directory");
    EXPECT_EQ(FDir.Read("pellmar.json/inner"), "data");
    EXPECT_FALSE(FileExists(FDir.File("pellmar.json.broken")));
}

TEST_F(ConfigTest, LinkedFileIsReplacedWhereTheLinkPointsAndTheLinkStays)
{
    ASSERT_TRUE(MakeDirs(FDir.File("dotfiles"), 0700));
    FDir.Write("dotfiles/orvanel.json", KeptProfiles);
    // The link is relative, so it resolves from the settings folder to the dotfiles folder.
    ASSERT_EQ(::symlink("dotfiles/orvanel.json", SettingsFile().c_str()), 0);
    // The cached path is reset so that the new config's FileName is computed again. It must still
    // be the link's own path, not its target.
    ConfigFilePathReset();
    TAppConfig config;
    ASSERT_EQ(config.FileName, SettingsFile());
    config.Load();
    ASSERT_EQ(config.GetConnectionCount(), 1);
    config.AddConnection()->Name = "added";
    ASSERT_EQ(SaveError(config), "");
    struct stat st
    {
    };
    // lstat looks at the link itself; stat would follow it to the target.
    ASSERT_EQ(::lstat(SettingsFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(FDir.Read("dotfiles/orvanel.json"), config.ToText());
    // The new text and the lock both land beside the target, and no temporary file is left in its
    // folder.
    EXPECT_EQ(FolderNames(FDir.File("dotfiles")), (std::set<std::string>{"orvanel.json", "orvanel.json.lock"}));
}

// A hand edit in an older editor: valid JSON but for one Latin-1 byte.
TEST_F(ConfigTest, OneByteThatIsNotUtf8IsReadAsReplacementAndTheOriginalKept)
{
    // A single byte in the first profile's name is not valid UTF-8. The rest of the file,
    // including the second profile, must still load.
    const std::string original =
        "{\"connections\":[{\"id\":\"A\",\"name\":\"Caf\xE9\",\"host\":\"h\"},{\"id\":\"B\",\"name\":\"two\"}]}";
    FDir.Write("pellmar.json", original);
    TAppConfig config;
    config.Load();
    ASSERT_EQ(config.GetConnectionCount(), 2);
    EXPECT_EQ(config.GetConnection(0)->Name, "Caf\xEF\xBF\xBD");
    EXPECT_EQ(config.GetConnection(1)->Name, "two");
    EXPECT_EQ(config.LoadNotice(), "The settings file " + SettingsFile() +
                                       " holds bytes that are not UTF-8: they are shown as \"\xEF\xBF\xBD\", and the "
                                       "file as it was is kept as " +
                                       SettingsFile() + ".broken when the settings are next saved.");
    // Loading only warns; the original text is kept aside by the first save.
    EXPECT_FALSE(FileExists(FDir.File("pellmar.json.broken"))) << "nothing is written by loading";
    ASSERT_EQ(SaveError(config), "");
    EXPECT_EQ(FDir.Read("pellmar.json.broken"), original);
    EXPECT_EQ(FDir.Read("pellmar.json"), config.ToText());
    ASSERT_EQ(SaveError(config), "");
    // Once the original has been kept, later saves write no further copies.
    EXPECT_FALSE(FileExists(FDir.File("pellmar.json.broken.1"))) << "kept once";
}

TEST_F(ConfigTest, FailedWriteLeavesOldFileIntact)
{
    TAppConfig config;
    FillFull(config);
    ASSERT_EQ(SaveError(config), "");
    const std::string before = FDir.Read("pellmar.json");

    // 200 commands of 100 characters make the new text far larger than the old file.
    for (int i = 0; i < 200; ++i)
        config.AddCommand()->Command = std::string(100, 'x');
    // A file size limit makes the write fail like a full disk would, whoever runs the test.
    struct rlimit old
    {
    };
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which would end the process. Ignored, the write
    // instead fails with EFBIG, "File too large".
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // The limit is set just above the old file's size: the old file fits, but the new text cannot
    // be written in full.
    small.rlim_cur = before.size() + 10;
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::string error;
    EXPECT_FALSE(config.Save(error));
    EXPECT_EQ(error, "Cannot write " + SettingsFile() + ": File too large");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(FDir.Read("pellmar.json"), before);
    EXPECT_EQ(FolderNames(FDir.Path()), (std::set<std::string>{"pellmar.json", "pellmar.json.lock"}))
        << "the temporary file must be removed";
}

TEST_F(ConfigTest, InvalidUtf8IsWrittenAsReplacementSoTheFileStillLoads)
{
    TAppConfig config;
    // The command holds one stray byte followed by a valid two-byte sequence.
    config.AddCommand()->Command = "caf\xE9 \xC3\xA9";
    ASSERT_EQ(SaveError(config), "");
    TAppConfig loaded;
    loaded.Load();
    ASSERT_EQ(loaded.GetCommandCount(), 1);
    // Only the stray byte becomes the replacement sequence; the valid sequence after it is kept.
    EXPECT_EQ(loaded.GetCommand(0)->Command, "caf\xEF\xBF\xBD \xC3\xA9");
}

// How a string is written in the file, and what a load reads back from that text.
struct TStringCase
{
    const char* Name;
    std::string Value;
    std::string Written;
    std::string ReadBack;
};

class ConfigStringText : public ConfigTest, public ::testing::WithParamInterface<TStringCase>
{
};

TEST_P(ConfigStringText, IsEscapedInTheFileAndReadBack)
{
    const TStringCase& c = GetParam();
    TAppConfig config;
    config.AddCommand()->Command = c.Value;
    ASSERT_EQ(SaveError(config), "");
    const std::string text = FDir.Read("pellmar.json");
    // The match needs the value to be followed directly by the line end, so the whole written
    // value is checked, not just a prefix.
    EXPECT_NE(text.find("\"command\" : " + c.Written + "\r\n"), std::string::npos) << text;
    TAppConfig loaded;
    loaded.Load();
    ASSERT_EQ(loaded.GetCommandCount(), 1);
    EXPECT_EQ(loaded.GetCommand(0)->Command, c.ReadBack);
}

const TStringCase StringCases[] = {
    {"Empty", "", "\"\"", ""},
    {"Plain", "uptime -p", "\"uptime -p\"", "uptime -p"},
    {"QuoteAndBackslash", "echo \"C:\\dir\"", R"("echo \"C:\\dir\"")", "echo \"C:\\dir\""},
    {"NamedControls", "a\bb\fc\nd\re\tf", R"("a\bb\fc\nd\re\tf")", "a\bb\fc\nd\re\tf"},
    {"OtherControls", std::string("\x01x\x1F", 3) + std::string(1, '\0'), R"("\u0001x\u001F\u0000")",
     std::string("\x01x\x1F", 3) + std::string(1, '\0')},
    {"DeleteStaysAsItIs", "a\x7F", "\"a\x7F\"", "a\x7F"},
    {"Utf8StaysAsItIs", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"",
     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"StrayByteBetweenEscapes", "\"\xFF\"", "\"\\\"\xEF\xBF\xBD\\\"\"", "\"\xEF\xBF\xBD\""},
    {"SequenceCutAtTheEnd", "ab\xE2\x82", "\"ab\xEF\xBF\xBD\xEF\xBF\xBD\"", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"OverlongForm", "\xC0\xAFx", "\"\xEF\xBF\xBD\xEF\xBF\xBDx\"", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
};

INSTANTIATE_TEST_SUITE_P(Strings, ConfigStringText, ::testing::ValuesIn(StringCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The events a SAX handler is given, one text each; it refuses the event numbered StopAt (1 the first, 0 none).
struct TEventLog
{
    // One text per event, in the order the parser sends them, so two runs compare as plain lists.
    std::vector<std::string> Events;
    size_t StopAt = 0;

    // Returning false makes the parser stop. With StopAt 0 the size after a push is never 0, so
    // the handler never stops.
    bool Add(std::string AEvent)
    {
        Events.push_back(std::move(AEvent));
        return Events.size() != StopAt;
    }
    bool null() { return Add("null"); }
    bool boolean(bool AValue) { return Add(AValue ? "true" : "false"); }
    bool number_integer(int64_t AValue) { return Add("int " + std::to_string(AValue)); }
    bool number_unsigned(uint64_t AValue) { return Add("uint " + std::to_string(AValue)); }
    // The raw number text is ignored, and std::to_string prints six decimals. The scanner leaves
    // fractions to the library, so its floats are never compared here.
    bool number_float(double AValue, const std::string&) { return Add("float " + std::to_string(AValue)); }
    bool string(std::string& AValue) { return Add("string " + AValue); }
    bool binary(TJson::binary_t&) { return Add("binary"); }
    bool start_object(size_t) { return Add("{"); }
    bool end_object() { return Add("}"); }
    bool start_array(size_t) { return Add("["); }
    bool end_array() { return Add("]"); }
    bool key(std::string& AValue) { return Add("key " + AValue); }
    // A parse error makes both runs stop, keeping the events logged up to that point for
    // comparison.
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

struct TScanCase
{
    const char* Name;
    std::string Text;
    bool Plain; // the scanner takes it itself; otherwise it leaves it to the library
    // The number of the event the handler refuses, passed on to both logs.
    size_t StopAt = 0;
};

class PlainJsonScan : public ::testing::TestWithParam<TScanCase>
{
};

// The library's parser is the oracle: what the scanner takes, it takes with the same events and the same outcome.
TEST_P(PlainJsonScan, GivesTheLibrarysEventsOrLeavesTheText)
{
    const TScanCase& c = GetParam();
    // Each run gets its own log with the same stop point, so the two event lists can be compared
    // directly.
    TEventLog library{{}, c.StopAt};
    const bool libraryOk = TJson::sax_parse(c.Text, &library);
    TEventLog scanned{{}, c.StopAt};
    const TPlainScan scan = TPlainJsonScanner(c.Text).Scan(scanned);
    // For text the scanner leaves to the library, only that answer is checked. Events it may have
    // logged before giving up do not count.
    if (!c.Plain) {
        EXPECT_EQ(scan, psUnsure);
        return;
    }
    ASSERT_NE(scan, psUnsure);
    // When the handler stops early the library reports failure. The scanner must then not report
    // psDone, which keeps the two outcomes in line.
    EXPECT_EQ(scan == psDone, libraryOk);
    EXPECT_EQ(scanned.Events, library.Events);
}

const TScanCase ScanCases[] = {
    {"SettingsLayout",
     "{\r\n  \"version\" : 1,\r\n  \"connections\" : [\r\n    {\r\n      \"id\" : \"A\",\r\n      \"port\" : 22,\r\n"
     "      \"trusts\" : []\r\n    }\r\n  ],\r\n  \"wordWrap\" : false,\r\n  \"x\" : null,\r\n  \"y\" : true\r\n}\r\n",
     true},
    {"HandlerStops", "{\"a\" : [1, 2, 3], \"b\" : {}}", true, 4},
    {"EmptyContainers", "{\"a\":{},\"b\":[],\"c\":[[],{}]}", true},
    {"Escapes", R"({"a":"q\" b\\ s\/ \b\f\n\r\t end"})", true},
    {"Utf8", "{\"caf\xC3\xA9\":\"\xE2\x82\xAC \xF0\x9F\x98\x80\x7F\"}", true},
    {"Integers", "[0,-0,-12,123456789012345678,-123456789012345678]", true},
    {"TopLevelString", " \"s\" ", true},
    {"UnicodeEscape", R"({"a":"\u00e9"})", false},
    {"UnknownEscape", R"(["\x"])", false},
    {"Fraction", "[1.5]", false},
    {"Exponent", "[1e3]", false},
    {"ManyDigits", "[1234567890123456789]", false},
    {"LeadingZero", "[01]", false},
    {"LoneMinus", "[-]", false},
    {"TrailingComma", "[1,]", false},
    {"MissingColon", "{\"a\" 1}", false},
    {"Unclosed", "{\"a\":1", false},
    {"UnclosedString", "[\"a", false},
    {"TextAfter", "{} x", false},
    {"Empty", "", false},
    {"ControlInString", "[\"a\x01\"]", false},
    {"StrayByte", "[\"a\xFF\"]", false},
    {"ByteOrderMark", "\xEF\xBB\xBF{}", false},
    {"CutLiteral", "[tru]", false},
    {"WrongBracket", "[1}", false},
};

INSTANTIATE_TEST_SUITE_P(Texts, PlainJsonScan, ::testing::ValuesIn(ScanCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(ConfigTest, PasswordsAreOnlyWrittenWithTheirSaveFlag)
{
    TAppConfig config;
    auto* c = config.AddConnection();
    c->Password = "pw";
    c->Passphrase = "pp";
    // With the save flags off, both secrets are written as empty strings.
    TJson j = c->ToJson();
    EXPECT_EQ(j["password"], "");
    EXPECT_EQ(j["passphrase"], "");
    c->SavePassword = true;
    j = c->ToJson();
    EXPECT_EQ(j["password"], Obfuscate("pw"));
    // Even when saved, the password never appears as its plain quoted text anywhere in the file.
    EXPECT_EQ(config.ToText().find("\"pw\""), std::string::npos);
}

TEST(Display, ConnectionAndCommandTexts)
{
    TSSHConnection c;
    c.User = "root";
    c.Host = "h";
    c.Port = 2200;
    // Without a name, a profile shows user@host:port. With one, the name comes first, followed by
    // two spaces and the address in parentheses.
    EXPECT_EQ(c.Display(), "root@h:2200");
    c.Name = "Box";
    EXPECT_EQ(c.Display(), "Box  (root@h:2200)");

    TCommandItem cmd;
    cmd.Command = "ls -l";
    EXPECT_EQ(cmd.Display(), "ls -l");
    cmd.Name = "List";
    // A named command shows its name and command joined by a separator sequence, with no spaces
    // added.
    EXPECT_EQ(cmd.Display(), "List\xEF\xBC\x9Als -l");
}

TEST_F(ConfigTest, DeletingActiveConnectionAndLastCommandClearsTheirIds)
{
    TAppConfig config;
    auto* a = config.AddConnection();
    auto* b = config.AddConnection();
    auto* cmd = config.AddCommand();
    config.ActiveConnectionId = b->Id;
    config.LastCommandId = cmd->Id;
    std::string aId = a->Id;

    // Deleting the active profile clears the id, and ActiveConnection then falls back to the first
    // remaining profile.
    config.DeleteConnection(1);
    EXPECT_EQ(config.ActiveConnectionId, "");
    EXPECT_EQ(config.ActiveConnection()->Id, aId);
    config.DeleteConnection(0);
    // With no profiles left, there is nothing to fall back to.
    EXPECT_EQ(config.ActiveConnection(), nullptr);

    config.DeleteCommand(0);
    EXPECT_EQ(config.LastCommandId, "");
    EXPECT_EQ(config.GetCommandCount(), 0);
    // GetCommand checks its index and throws std::out_of_range when it is past the end.
    EXPECT_THROW(config.GetCommand(0), std::out_of_range);
}

TEST_F(ConfigTest, LookupsAreExactAndClonesIndependent)
{
    TAppConfig config;
    auto* c = config.AddConnection();
    c->AddTrust("SHA256:x");
    std::string lower = c->Id;
    for (auto& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(config.IndexOfConnection(c->Id), 0);
    // Id lookup is case-sensitive, and an empty id matches nothing, even where it is compared with
    // generated ids.
    EXPECT_EQ(config.IndexOfConnection(lower), -1);
    EXPECT_EQ(config.IndexOfConnection(""), -1);

    auto clone = c->Clone();
    EXPECT_EQ(clone->Id, c->Id);
    clone->AddTrust("SHA256:y");
    // The clone has its own trust list, so adding to it leaves the original's list alone.
    EXPECT_EQ(c->Trusts.Count(), 1u);
    // Assigning from null leaves the profile unchanged.
    c->Assign(nullptr);
    EXPECT_EQ(c->Trusts.Count(), 1u);
}

TEST(Version, TitleSuffix)
{
    EXPECT_STREQ(APP_VERSION, "1.0.0.14");
    // The title suffix is a space, a "v", and the version text from APP_VERSION.
    EXPECT_EQ(AppVersionTitle(), " v1.0.0.14");
}

// Resolution of the settings folder, with environment variables pointing into a temporary folder.
class ConfigPathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // std::optional tells an unset variable apart from one set to an empty value, so TearDown
        // can restore either state exactly.
        for (const char* name : {"XDG_CONFIG_HOME", "HOME", "TMPDIR"}) {
            const char* v = std::getenv(name);
            FSaved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        // Clears any path cached by earlier tests, so each test resolves it from its own
        // environment.
        ConfigFilePathReset();
    }
    void TearDown() override
    {
        for (const auto& [name, value] : FSaved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        // The override and the cache are cleared after restoring the environment, leaving later
        // tests as they would start.
        GConfigDirOverride.clear();
        ConfigFilePathReset();
    }

    TTempFolder FDir;
    // Each variable's name and its value before the test; nullopt means it was unset.
    std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

TEST_F(ConfigPathTest, OverrideThenXdgThenHome)
{
    ::setenv("XDG_CONFIG_HOME", FDir.File("xdg").c_str(), 1);
    ::setenv("HOME", FDir.File("home").c_str(), 1);
    // The override is checked first, even while XDG_CONFIG_HOME and HOME both point elsewhere.
    GConfigDirOverride = FDir.File("override");
    EXPECT_EQ(ConfigFilePath(), FDir.File("override/pellmar.json"));

    GConfigDirOverride.clear();
    // Cached until reset.
    EXPECT_EQ(ConfigFilePath(), FDir.File("override/pellmar.json"));
    ConfigFilePathReset();
    EXPECT_EQ(ConfigFilePath(), FDir.File("xdg/Orvanel/pellmar.json"));
    // Finding the folder leaves no probe file behind.
    EXPECT_FALSE(FileExists(FDir.File("xdg/Orvanel/.pellmar_probe")));

    ConfigFilePathReset();
    ::unsetenv("XDG_CONFIG_HOME");
    // Without XDG_CONFIG_HOME, the folder is .config under HOME.
    EXPECT_EQ(ConfigFilePath(), FDir.File("home/.config/Orvanel/pellmar.json"));
}

TEST_F(ConfigPathTest, TemporaryFolderIsPerUserAndPrivate)
{
    ::setenv("TMPDIR", FDir.Path().c_str(), 1);
    // The temporary folder sits under TMPDIR and is named by the real user id, so users sharing
    // one TMPDIR get separate folders.
    const std::string own = FDir.File("pellmar-" + std::to_string(::getuid()));
    EXPECT_EQ(ConfigTempDir(), own);
    struct stat st
    {
    };
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    // The folder is created private to its owner.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A loosened folder of ours is tightened again.
    ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
    EXPECT_EQ(ConfigTempDir(), own);
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link or somebody else's folder in that place is refused.
    ASSERT_EQ(::rmdir(own.c_str()), 0);
    ASSERT_EQ(::symlink(FDir.Path().c_str(), own.c_str()), 0);
    EXPECT_EQ(ConfigTempDir(), "");
    ASSERT_EQ(::unlink(own.c_str()), 0);
    // Only root can give a folder to another owner, so this check runs only as root.
    if (::getuid() == 0) {
        ASSERT_EQ(::mkdir(own.c_str(), 0777), 0);
        ASSERT_EQ(::chown(own.c_str(), 4242, 4242), 0);
        EXPECT_EQ(ConfigTempDir(), "");
    }
}

} // namespace
