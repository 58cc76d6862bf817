// Folders and tags: inherited values, the settings file's new members, broken links in a hand-edited file, the
// merge with another writer, a backup's folders on a merge restore, and every way of picking profiles by folder,
// tag and name (the find box's query, orvanel-run's selection, a "folder/name" path).
#include "core/backup/uBackup.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/config/uAppConfig.h"
#include "core/fleet/uFleetCli.h"
#include "core/profile/uFolders.h"

#include "ConfigFolder.h"
#include "ConfigSave.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace {

// Prod (user ops, port 2200, tag prod) > Web (key web.key, jump host Bastion, tag web) > profiles; Lab at the top.
class Folders : public ConfigTest
{
protected:
    // Bastion is added first, so it is connection 0, and Prod is added first among the folders, so
    // it is group 0. The Empty query case relies on that order, and so does the merge test, which
    // reads other.GetGroup(0) and other.GetConnection(0).
    void SetUp() override
    {
        ConfigTest::SetUp();
        FBastion = FConfig.AddConnection();
        FBastion->Name = "Bastion";
        FBastion->Host = "bastion";
        FProd = FConfig.AddGroup();
        FProd->Name = "Prod";
        FProd->User = "ops";
        FProd->Port = 2200;
        FProd->Tags = {"prod"};
        FWeb = FConfig.AddGroup();
        FWeb->Name = "Web";
        FWeb->ParentId = FProd->Id;
        FWeb->PrivateKey = "/keys/web.key";
        FWeb->JumpHostId = FBastion->Id;
        FWeb->Tags = {"Web", "PROD"};
        FLab = FConfig.AddGroup();
        FLab->Name = "Lab";
    }
    // Adds a profile whose host is the name plus ".example.org", so the Host query "db1.example"
    // can match part of it. A null AFolder leaves GroupId empty, which puts the profile at the top
    // level.
    TSSHConnection* Add(const char* AName, TGroup* AFolder, std::vector<std::string> ATags = {})
    {
        TSSHConnection* c = FConfig.AddConnection();
        c->Name = AName;
        c->Host = std::string(AName) + ".example.org";
        // Port 0 means the profile has no port of its own, so the folder chain supplies it. When
        // no folder has one, the PortNoneIs22 case shows the result is 22.
        c->Port = 0;
        c->GroupId = AFolder ? AFolder->Id : "";
        c->Tags = std::move(ATags);
        return c;
    }
    // The fixture's folder and profile pointers all point into this config, which creates them.
    TAppConfig FConfig;
    TSSHConnection* FBastion = nullptr;
    TGroup* FProd = nullptr;
    TGroup* FWeb = nullptr;
    TGroup* FLab = nullptr;
};

// ---- Inheritance: own value, folder, grandfolder, none, for each inherited field.

enum TWhere
{
    // Each value indexes the source array in OwnValueElseNearestFolder. wOwn and wNone both map to
    // an empty source.
    wOwn,
    wFolder,
    wGrandfolder,
    wNone,
};

// Each row covers one inherited field and one place its value comes from, so a single test body
// checks all four fields.
struct InheritCase
{
    const char* Name;
    TWhere Where;
    // The profile's own value is set (wOwn), else the folder's chain decides.
    std::function<void(TSSHConnection&)> Own;
    // Runs before the profile is added and sets values on the folder and its parent. In the
    // Grandfolder rows only AGrand gets a value, so the folder's empty value falls through.
    std::function<void(TGroup& AFolder, TGroup& AGrand)> Folders;
    // Reads the field as a string, so ports and strings compare the same way against Expected.
    std::function<std::string(const TSSHConnection&)> Value;
    // Reads the member of TInheritedFrom that matches the field, which holds the path of the
    // folder the effective value came from.
    std::function<std::string(const TInheritedFrom&)> From;
    std::string Expected;
};

// Lets gtest print a failing case by its Name instead of its bytes.
std::ostream& operator<<(std::ostream& AOut, const InheritCase& ACase)
{
    return AOut << ACase.Name;
}

std::string UserOf(const TSSHConnection& C)
{
    return C.User;
}
std::string PortOf(const TSSHConnection& C)
{
    // to_string makes an unset port read "0", which the check on the unchanged profile accepts.
    return std::to_string(C.Port);
}
std::string KeyOf(const TSSHConnection& C)
{
    return C.PrivateKey;
}
std::string JumpOf(const TSSHConnection& C)
{
    // JumpHostId holds an id, not a name. The cases use ids that name no profile, and the
    // effective value is still that id.
    return C.JumpHostId;
}

// Inside the folder lambdas the comma operator sets both the folder and the grandfolder in one
// statement, so the Folder rows also show that the nearer folder wins over the grandfolder.
const InheritCase InheritCases[] = {
    {"UserOwn", wOwn, [](auto& C) { C.User = "me"; }, [](auto& F, auto& G) { F.User = "f", G.User = "g"; }, UserOf,
     [](const auto& F) { return F.User; }, "me"},
    {"UserFolder", wFolder, nullptr, [](auto& F, auto& G) { F.User = "f", G.User = "g"; }, UserOf,
     [](const auto& F) { return F.User; }, "f"},
    {"UserGrandfolder", wGrandfolder, nullptr, [](auto&, auto& G) { G.User = "g"; }, UserOf,
     [](const auto& F) { return F.User; }, "g"},
    {"UserNone", wNone, nullptr, [](auto&, auto&) {}, UserOf, [](const auto& F) { return F.User; }, ""},
    {"PortOwn", wOwn, [](auto& C) { C.Port = 2022; }, [](auto& F, auto& G) { F.Port = 3, G.Port = 4; }, PortOf,
     [](const auto& F) { return F.Port; }, "2022"},
    {"PortFolder", wFolder, nullptr, [](auto& F, auto& G) { F.Port = 3, G.Port = 4; }, PortOf,
     [](const auto& F) { return F.Port; }, "3"},
    {"PortGrandfolder", wGrandfolder, nullptr, [](auto&, auto& G) { G.Port = 4; }, PortOf,
     [](const auto& F) { return F.Port; }, "4"},
    {"PortNoneIs22", wNone, nullptr, [](auto&, auto&) {}, PortOf, [](const auto& F) { return F.Port; }, "22"},
    {"KeyOwn", wOwn, [](auto& C) { C.PrivateKey = "/k/own"; },
     [](auto& F, auto& G) { F.PrivateKey = "/k/f", G.PrivateKey = "/k/g"; }, KeyOf,
     [](const auto& F) { return F.PrivateKey; }, "/k/own"},
    {"KeyFolder", wFolder, nullptr, [](auto& F, auto& G) { F.PrivateKey = "/k/f", G.PrivateKey = "/k/g"; }, KeyOf,
     [](const auto& F) { return F.PrivateKey; }, "/k/f"},
    {"KeyGrandfolder", wGrandfolder, nullptr, [](auto&, auto& G) { G.PrivateKey = "/k/g"; }, KeyOf,
     [](const auto& F) { return F.PrivateKey; }, "/k/g"},
    {"KeyNone", wNone, nullptr, [](auto&, auto&) {}, KeyOf, [](const auto& F) { return F.PrivateKey; }, ""},
    {"JumpOwn", wOwn, [](auto& C) { C.JumpHostId = "J-own"; },
     [](auto& F, auto& G) { F.JumpHostId = "J-f", G.JumpHostId = "J-g"; }, JumpOf,
     [](const auto& F) { return F.JumpHost; }, "J-own"},
    {"JumpFolder", wFolder, nullptr, [](auto& F, auto& G) { F.JumpHostId = "J-f", G.JumpHostId = "J-g"; }, JumpOf,
     [](const auto& F) { return F.JumpHost; }, "J-f"},
    {"JumpGrandfolder", wGrandfolder, nullptr, [](auto&, auto& G) { G.JumpHostId = "J-g"; }, JumpOf,
     [](const auto& F) { return F.JumpHost; }, "J-g"},
    {"JumpNone", wNone, nullptr, [](auto&, auto&) {}, JumpOf, [](const auto& F) { return F.JumpHost; }, ""},
};

// Has no fixture state; each case builds its own two-level folder tree in a fresh TAppConfig.
class Inherit : public ::testing::TestWithParam<InheritCase>
{
};

TEST_P(Inherit, OwnValueElseNearestFolder)
{
    const InheritCase& c = GetParam();
    TAppConfig config;
    TGroup* grand = config.AddGroup();
    grand->Name = "Grand";
    TGroup* folder = config.AddGroup();
    folder->Name = "Folder";
    folder->ParentId = grand->Id;
    c.Folders(*folder, *grand);
    TSSHConnection* conn = config.AddConnection();
    // Clears the profile's own port so the folder chain decides. The Own step may set it again
    // afterwards.
    conn->Port = 0;
    conn->GroupId = folder->Id;
    if (c.Own)
        c.Own(*conn);

    TInheritedFrom from;
    // Passing &from makes Effective also record which folder supplied each value.
    const TSSHConnection e = Effective(*conn, config, &from);
    EXPECT_EQ(c.Value(e), c.Expected);
    // For example, wFolder gives "Grand/Folder", the full path of the profile's folder, and
    // wGrandfolder gives "Grand". An own value or no value at all gives "".
    const char* source[] = {"", "Grand/Folder", "Grand", ""};
    EXPECT_EQ(c.From(from), source[c.Where]);
    // The profile itself is left as it was, and what connects is the effective value.
    if (!c.Own) {
        // Effective returns a copy, so a profile without its own value still holds "" or "0" after
        // the call.
        EXPECT_TRUE(c.Value(*conn) == "" || c.Value(*conn) == "0") << c.Value(*conn);
    }
    // ConnectParamsOf resolves the same inheritance, so a connection uses the effective user, port
    // and key rather than the profile's empty fields.
    const TConnectParams params = ConnectParamsOf(*conn, &config);
    EXPECT_EQ(params.User, e.User);
    EXPECT_EQ(params.Port, e.Port);
    EXPECT_EQ(params.PrivateKey, e.PrivateKey);
    // The folder index, which lists and the find box read, gives the same values without walking the folders.
    const TFolderIndex index(config);
    const TSSHConnection fromIndex = index.Effective(*conn);
    EXPECT_EQ(c.Value(fromIndex), c.Expected);
    EXPECT_EQ(fromIndex.Tags, e.Tags);
    // UserOf takes a folder id and gives that folder chain's user. It stands in only when the
    // profile has no user of its own.
    EXPECT_EQ(conn->User.empty() ? index.UserOf(conn->GroupId) : conn->User, e.User);
}

// Names each instance after its case, for example Fields/Inherit.UserOwn.
INSTANTIATE_TEST_SUITE_P(Fields, Inherit, ::testing::ValuesIn(InheritCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Worked example: the own tags {"db","web"} come first. Web then adds "Web", dropped as a
// case-insensitive repeat of "web", and "PROD". Prod adds "prod", dropped as a repeat of "PROD".
// The result is {"db","web","PROD"}, with each tag kept in the letter case it was first seen.
TEST_F(Folders, TagsAreTheProfilesOwnThenEachFoldersOutwardsOnce)
{
    TSSHConnection* c = Add("web1", FWeb, {"db", "web"});
    EXPECT_EQ(Effective(*c, FConfig).Tags, (std::vector<std::string>{"db", "web", "PROD"}));
    TSSHConnection* top = Add("top", nullptr, {"solo"});
    EXPECT_EQ(Effective(*top, FConfig).Tags, (std::vector<std::string>{"solo"}));
}

// web1 has no jump host of its own and inherits Web's Bastion. The chain lists the first hop
// before the target, and Bastion has no jump host, so the chain holds exactly two entries.
TEST_F(Folders, JumpHostFromAFolderIsTheFirstHopOfTheChain)
{
    TSSHConnection* c = Add("web1", FWeb);
    std::vector<const TSSHConnection*> chain;
    std::string error;
    ASSERT_TRUE(FConfig.JumpChain(*c, chain, error)) << error;
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], FBastion);
    EXPECT_EQ(chain[1], c);
}

// ---- The settings file

TEST_F(Folders, NewMembersAreWrittenInTheirExactPlaceAndOrder)
{
    TSSHConnection* c = Add("web1", FWeb, {"db"});
    c->JumpHostId = "J";
    const std::string text = FConfig.ToText();
    // In a profile, jumpHostId, groupId and tags are the last three members, in that order, with
    // CRLF line ends and a six-space indent.
    const std::string profileTail = "      \"jumpHostId\" : \"J\",\r\n      \"groupId\" : \"" + FWeb->Id +
                                    "\",\r\n      \"tags\" : [\r\n        \"db\"\r\n      ]\r\n    }";
    EXPECT_NE(text.find(profileTail), std::string::npos) << text;
    // A folder's members come in the order id, name, parentId, user, port, privateKey, jumpHostId,
    // tags. An unset user and port are written as "" and 0 rather than left out.
    const std::string folder = "    {\r\n      \"id\" : \"" + FWeb->Id +
                               "\",\r\n      \"name\" : \"Web\",\r\n      \"parentId\" : \"" + FProd->Id +
                               "\",\r\n      \"user\" : \"\",\r\n      \"port\" : 0,\r\n      \"privateKey\" : "
                               "\"/keys/web.key\",\r\n      \"jumpHostId\" : \"" +
                               FBastion->Id +
                               "\",\r\n      \"tags\" : [\r\n        \"Web\",\r\n        \"PROD\"\r\n"
                               "      ]\r\n    }";
    EXPECT_NE(text.find(folder), std::string::npos) << text;
    // The folders are the last member, after every setting.
    EXPECT_LT(text.find("\"historyMB\""), text.find("\"groups\""));
    // The last eight characters show the file ends with the groups array's bracket, then the outer
    // brace, each followed by CRLF.
    EXPECT_EQ(text.substr(text.size() - 8), "  ]\r\n}\r\n");

    FConfig.FileName = SettingsFile();
    ASSERT_EQ(SaveError(FConfig), "");
    // The fresh config loads without its FileName being set and still reads back the saved text,
    // so SettingsFile() is where Load reads by default.
    TAppConfig reread;
    reread.Load();
    EXPECT_EQ(reread.LoadNotice(), "");
    EXPECT_EQ(reread.ToText(), text);
}

TEST_F(Folders, OldFileLoadsWithNoFoldersAndNoTags)
{
    // A file with version 1, no groups member, no tags and an unrelated winLeft setting must load
    // without a notice.
    FDir.Write("pellmar.json", R"({"version":1,"connections":[{"id":"P1","name":"a","host":"h","port":2022,
        "user":"u","jumpHostId":""}],"commands":[],"winLeft":3})");
    TAppConfig config;
    config.Load();
    EXPECT_EQ(config.LoadNotice(), "");
    ASSERT_EQ(config.GetConnectionCount(), 1);
    EXPECT_EQ(config.GetGroupCount(), 0);
    const TSSHConnection* c = config.GetConnection(0);
    EXPECT_EQ(c->GroupId, "");
    EXPECT_TRUE(c->Tags.empty());
    // With no groupId, the profile's own port and user stand as they are.
    EXPECT_EQ(Effective(*c, config).Port, 2022);
    EXPECT_EQ(Effective(*c, config).User, "u");
}

struct BrokenCase
{
    const char* Name;
    const char* Json;
    const char* Broken; // the names the notice gives
};

std::ostream& operator<<(std::ostream& AOut, const BrokenCase& ACase)
{
    return AOut << ACase.Name;
}

class BrokenFolders : public ConfigTest, public ::testing::WithParamInterface<BrokenCase>
{
};

// The notice names every broken folder in one string. For example, the Loop case gives "A, B" in a
// single notice rather than one notice per folder.
TEST_P(BrokenFolders, AreReportedOnceAndTheirProfilesShowAtTheTopLevel)
{
    FDir.Write("pellmar.json", GetParam().Json);
    TAppConfig config;
    config.Load();
    EXPECT_EQ(config.LoadNotice(), StrFormat(SConfigFolderBroken, config.FileName.c_str(), GetParam().Broken));
    ASSERT_EQ(config.GetConnectionCount(), 1);
    const TSSHConnection* c = config.GetConnection(0);
    EXPECT_EQ(FolderPath(config, c->GroupId), "");
    EXPECT_EQ(TFolderIndex(config).ProfilePath(*c), "p");
    EXPECT_EQ(Effective(*c, config).User, "own") << "a broken folder gives nothing";
    // Nothing is dropped: a save writes the links back as they were.
    config.WinLeft = 1;
    ASSERT_EQ(SaveError(config), "");
    const TJson saved = TJson::parse(FDir.Read("pellmar.json"));
    const TJson original = TJson::parse(GetParam().Json);
    // The groupId is written back unchanged even when it names a missing folder or a folder caught
    // in a loop.
    EXPECT_EQ(saved["connections"][0]["groupId"], original["connections"][0]["groupId"]);
    // In the Loop case both A and B survive the save, even though neither can be placed in the
    // tree.
    EXPECT_EQ(saved["groups"].size(), original["groups"].size());
}

// ParentMissing names only A, the folder whose parent is gone, not the missing id. FolderMissing
// names the id "gone", because no folder exists to name.
INSTANTIATE_TEST_SUITE_P(
    File, BrokenFolders,
    ::testing::Values(BrokenCase{"Loop",
                                 R"({"connections":[{"id":"P","name":"p","host":"h","user":"own","groupId":"A"}],
                       "groups":[{"id":"A","name":"A","parentId":"B","user":"a"},
                                 {"id":"B","name":"B","parentId":"A","user":"b"}]})",
                                 "A, B"},
                      BrokenCase{"ParentMissing",
                                 R"({"connections":[{"id":"P","name":"p","host":"h","user":"own","groupId":"A"}],
                       "groups":[{"id":"A","name":"A","parentId":"gone","user":"a"}]})",
                                 "A"},
                      BrokenCase{"FolderMissing",
                                 R"({"connections":[{"id":"P","name":"p","host":"h","user":"own","groupId":"gone"}],
                       "groups":[]})",
                                 "gone"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A second writer loads the saved file, adds Db under Prod, moves Bastion into Db and saves.
// FConfig then saves over it; its save reports Merged. The result keeps Db as the fourth group,
// keeps Bastion in Prod/Db and adds mine, in Lab, as connection 1.
TEST_F(Folders, MergeKeepsAFolderAnotherWriterAdded)
{
    FConfig.FileName = SettingsFile();
    ASSERT_EQ(SaveError(FConfig), "");
    TAppConfig other;
    other.Load();
    TGroup* db = other.AddGroup();
    db->Name = "Db";
    db->ParentId = other.GetGroup(0)->Id;
    db->Tags = {"sql"};
    other.GetConnection(0)->GroupId = db->Id;
    ASSERT_EQ(SaveError(other), "");

    Add("mine", FLab);
    ASSERT_EQ(SaveError(FConfig), "");
    ASSERT_TRUE(FConfig.LastSave().Merged);
    ASSERT_EQ(FConfig.GetGroupCount(), 4);
    EXPECT_EQ(FolderPath(FConfig, FConfig.GetGroup(3)->Id), "Prod/Db");
    EXPECT_EQ(FolderPath(FConfig, FConfig.GetConnection(0)->GroupId), "Prod/Db");
    EXPECT_EQ(FolderPath(FConfig, FConfig.GetConnection(1)->GroupId), "Lab");
    TAppConfig reread;
    reread.Load();
    // Matching the reread text shows the merged state in memory is exactly what reached the file.
    EXPECT_EQ(reread.ToText(), FConfig.ToText());
}

// Deleting Web reparents its profile and its subfolder to Prod, Web's own parent. The count of 2
// (Bastion and web1) shows no profile is removed.
TEST_F(Folders, DeletingAFolderMovesItsProfilesAndFoldersUpALevel)
{
    TSSHConnection* c = Add("web1", FWeb);
    TGroup* inner = FConfig.AddGroup();
    inner->Name = "Inner";
    inner->ParentId = FWeb->Id;
    const std::string innerId = inner->Id;
    FConfig.DeleteGroup(FConfig.IndexOfGroup(FWeb->Id));
    EXPECT_EQ(FolderPath(FConfig, c->GroupId), "Prod");
    EXPECT_EQ(FolderPath(FConfig, innerId), "Prod/Inner");
    EXPECT_EQ(FConfig.GetConnectionCount(), 2);
}

// ---- Backup and restore

TEST_F(Folders, MergeRestoreJoinsFoldersByPathAndRemapsEveryLink)
{
    Add("web1", FWeb, {"x"});
    const TJson payload = {{"config", FConfig.ToJson()}, {"keyFiles", TJson::array()}};

    // This device already has "Prod" (another id) and a Bastion profile of the same name (another id).
    TAppConfig here;
    here.FileName = SettingsFile();
    TSSHConnection* bastion = here.AddConnection();
    bastion->Name = "Bastion";
    TGroup* prod = here.AddGroup();
    prod->Name = "Prod";
    TImportSummary summary;
    ASSERT_TRUE(BackupApply(here, payload, bmMerge, ncSkip, summary));

    // Folders are joined by path: the backup's Prod becomes this device's Prod, so only Web and
    // Lab are new.
    ASSERT_EQ(here.GetGroupCount(), 3); // Prod (joined), Prod/Web and Lab (added)
    // web1 is found by name because the merge fixes no index for it.
    const TSSHConnection* web1 = nullptr;
    for (int i = 0; i < here.GetConnectionCount(); ++i)
        if (here.GetConnection(i)->Name == "web1")
            web1 = here.GetConnection(i);
    ASSERT_NE(web1, nullptr);
    EXPECT_EQ(FolderPath(here, web1->GroupId), "Prod/Web");
    const TGroup* web = here.FindGroup(web1->GroupId);
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->ParentId, prod->Id);
    EXPECT_EQ(web->JumpHostId, bastion->Id) << "the folder's jump host names this device's profile";
    const TSSHConnection e = Effective(*web1, here);
    // With ncSkip the joined Prod keeps this device's empty user rather than the backup's "ops".
    // Web's own key and jump host still come through.
    EXPECT_EQ(e.User, "") << "the joined Prod keeps this device's defaults with skip";
    EXPECT_EQ(e.PrivateKey, "/keys/web.key");
    EXPECT_EQ(e.JumpHostId, bastion->Id);
}

// Replace drops this device's Old folder and keeps only the backup's Prod, Web and Lab.
TEST_F(Folders, ReplaceRestoreBringsTheFoldersBackAsTheyWere)
{
    Add("web1", FWeb, {"x"});
    const TJson payload = {{"config", FConfig.ToJson()}, {"keyFiles", TJson::array()}};
    TAppConfig here;
    here.FileName = SettingsFile();
    here.AddGroup()->Name = "Old";
    TImportSummary summary;
    ASSERT_TRUE(BackupApply(here, payload, bmReplace, ncSkip, summary));
    ASSERT_EQ(here.GetGroupCount(), 3);
    // Index 1 holds web1 because the backup lists Bastion first.
    const TSSHConnection* web1 = here.GetConnection(1);
    EXPECT_EQ(TFolderIndex(here).ProfilePath(*web1), "Prod/Web/web1");
    EXPECT_EQ(Effective(*web1, here).Port, 2200);
    // web1 has its own "x", then Web's "Web" and "PROD". Prod's "prod" is dropped as a repeat of
    // "PROD".
    EXPECT_EQ(Effective(*web1, here).Tags, (std::vector<std::string>{"x", "Web", "PROD"}));
}

// ---- Picking profiles

struct QueryCase
{
    const char* Name;
    const char* Query;
    std::vector<std::string> Found; // profile paths
};

std::ostream& operator<<(std::ostream& AOut, const QueryCase& ACase)
{
    return AOut << ACase.Name;
}

// Builds on the Folders fixture, so Bastion, Prod, Web and Lab exist before each query.
class FindBox : public Folders, public ::testing::WithParamInterface<QueryCase>
{
};

// The profiles are two web1s in different folders, db1 directly in Prod, and admin at the top
// level with its own user root.
TEST_P(FindBox, FindsByNameHostUserFolderAndTags)
{
    Add("web1", FWeb, {"nginx"});
    Add("db1", FProd, {"postgres"});
    Add("web1", FLab);
    TSSHConnection* admin = Add("admin", nullptr);
    admin->User = "root";
    const TFolderIndex index(FConfig);
    std::vector<std::string> found;
    // FindProfiles returns connection indices in connection order, as the Empty case shows.
    // Printing them as profile paths makes the two web1s tell apart.
    for (int i : FindProfiles(FConfig, index, TProfileQuery(GetParam().Query)))
        found.push_back(index.ProfilePath(*FConfig.GetConnection(i)));
    EXPECT_EQ(found, GetParam().Found);
}

// Words must all match and letter case is ignored, so "WEB1 LAB" finds only Lab/web1. A plain word
// may match part of a tag ("postg"), but tag: needs the whole tag. Both tag: and folder: also look
// at the folder chain. folder: needs whole folder names, takes in subfolders and accepts a
// trailing slash.
INSTANTIATE_TEST_SUITE_P(
    Query, FindBox,
    ::testing::Values(
        QueryCase{"Empty", "", {"Bastion", "Prod/Web/web1", "Prod/db1", "Lab/web1", "admin"}},
        QueryCase{"NameTwoFoldersToldApart", "web1", {"Prod/Web/web1", "Lab/web1"}},
        QueryCase{"LetterCaseIgnored", "WEB1 LAB", {"Lab/web1"}}, QueryCase{"Host", "db1.example", {"Prod/db1"}},
        QueryCase{"InheritedUser", "ops", {"Prod/Web/web1", "Prod/db1"}}, QueryCase{"OwnUser", "root", {"admin"}},
        QueryCase{"FolderPathWord", "prod/web", {"Prod/Web/web1"}}, QueryCase{"TagWord", "postg", {"Prod/db1"}},
        QueryCase{"TagTermExact", "tag:nginx", {"Prod/Web/web1"}}, QueryCase{"TagTermPartIsNoMatch", "tag:ngin", {}},
        QueryCase{"TagTermFromFolder", "tag:Prod", {"Prod/Web/web1", "Prod/db1"}},
        QueryCase{"FolderTermWithSubfolders", "folder:prod", {"Prod/Web/web1", "Prod/db1"}},
        QueryCase{"FolderTermPrefixOfANameIsNoMatch", "folder:pro", {}},
        QueryCase{"FolderTermAndWord", "folder:PROD/web/ web", {"Prod/Web/web1"}}, QueryCase{"NoMatch", "nothing", {}}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Hosts fill args.Patterns, and Groups and Tags fill the matching lists. An empty Error means the
// selection succeeds.
struct SelectCase
{
    const char* Name;
    std::vector<std::string> Hosts, Groups, Tags;
    std::vector<std::string> Found; // profile paths
    const char* Error;
};

std::ostream& operator<<(std::ostream& AOut, const SelectCase& ACase)
{
    return AOut << ACase.Name;
}

class RunTargets : public Folders, public ::testing::WithParamInterface<SelectCase>
{
};

TEST_P(RunTargets, GroupTagAndHostsMustAllMatch)
{
    Add("web1", FWeb, {"nginx"});
    Add("db1", FProd, {"postgres"});
    Add("web1", FLab, {"nginx"});
    TFleetCliArgs args;
    args.Patterns = GetParam().Hosts;
    args.Groups = GetParam().Groups;
    args.Tags = GetParam().Tags;
    std::vector<int> picked;
    std::string error;
    const bool ok = SelectFleetProfiles(FConfig, args, picked, error);
    EXPECT_EQ(error, GetParam().Error);
    // The selection reports success exactly when it leaves the error empty.
    EXPECT_EQ(ok, std::string(GetParam().Error).empty());
    const TFolderIndex index(FConfig);
    std::vector<std::string> found;
    for (int i : picked)
        found.push_back(index.ProfilePath(*FConfig.GetConnection(i)));
    EXPECT_EQ(found, GetParam().Found);
}

// Several groups widen the pick (any may match), while several tags narrow it (all must match). A
// host pattern such as "web*" is a glob. Each error names the group or tag that matched nothing.
// When every filter matches something but no profile matches them all, the error says so instead.
INSTANTIATE_TEST_SUITE_P(
    Select, RunTargets,
    ::testing::Values(
        SelectCase{"GroupWithSubfolders", {}, {"prod"}, {}, {"Prod/Web/web1", "Prod/db1"}, ""},
        SelectCase{"GroupPathCaseIgnored", {}, {"PROD/Web/"}, {}, {"Prod/Web/web1"}, ""},
        SelectCase{"GroupsAreAny", {}, {"prod/web", "lab"}, {}, {"Prod/Web/web1", "Lab/web1"}, ""},
        SelectCase{"TagsAreAll", {}, {}, {"nginx", "prod"}, {"Prod/Web/web1"}, ""},
        SelectCase{"TagFromFolder", {}, {}, {"WEB"}, {"Prod/Web/web1"}, ""},
        SelectCase{"HostsAndGroup", {"web*"}, {"lab"}, {}, {"Lab/web1"}, ""},
        SelectCase{"SameNameTwoFolders", {"web1"}, {}, {}, {"Prod/Web/web1", "Lab/web1"}, ""},
        SelectCase{"GroupNamePrefixIsNoFolder",
                   {},
                   {"pro"},
                   {},
                   {},
                   "No connection profile is in the folder \"pro\" (see --list)"},
        SelectCase{
            "UnknownTag", {}, {}, {"nginx", "mysql"}, {}, "No connection profile has the tag \"mysql\" (see --list)"},
        SelectCase{"EachMatchesButNotTogether",
                   {"db1"},
                   {},
                   {"nginx"},
                   {},
                   "No connection profile matches all of --hosts, --group and --tag together"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

struct PathCase
{
    const char* Name;
    const char* Path;
    const char* Found; // the profile path, or empty
    const char* Error;
};

std::ostream& operator<<(std::ostream& AOut, const PathCase& ACase)
{
    return AOut << ACase.Name;
}

class ProfilePaths : public Folders, public ::testing::WithParamInterface<PathCase>
{
};

// Two profiles share the name web1, in Prod/Web and in Lab, and solo is the only profile with its
// name.
TEST_P(ProfilePaths, FolderSlashNameNamesOneProfile)
{
    Add("web1", FWeb);
    Add("web1", FLab);
    Add("solo", FLab);
    std::string error;
    // Returns the profile, or null with an error that explains the failure.
    const TSSHConnection* c = FindProfileByPath(FConfig, GetParam().Path, error);
    EXPECT_EQ(error, GetParam().Error);
    EXPECT_EQ(c ? TFolderIndex(FConfig).ProfilePath(*c) : std::string(), GetParam().Found);
}

// Paths ignore letter case. A bare name works only when it is unique, and an ambiguous name lists
// every matching path in connection order. "prod/web1" finds nothing because that web1 sits in
// Prod/Web, not directly in Prod.
INSTANTIATE_TEST_SUITE_P(
    Resolve, ProfilePaths,
    ::testing::Values(
        PathCase{"FullPath", "prod/web/WEB1", "Prod/Web/web1", ""}, PathCase{"OtherFolder", "Lab/web1", "Lab/web1", ""},
        PathCase{"TopLevelName", "Bastion", "Bastion", ""}, PathCase{"NameAloneWhenOnlyOne", "solo", "Lab/solo", ""},
        PathCase{"NameAloneTwice", "web1", "",
                 "\"web1\" names several profiles: Prod/Web/web1, Lab/web1; give the folder path"},
        PathCase{"Missing", "prod/web1", "", "No connection profile is named \"prod/web1\" (see --list)"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
