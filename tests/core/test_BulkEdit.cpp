// Changing many profiles at once and undoing it, and the folder helpers the profile tree uses: tags as typed,
// the folders to choose from, where a folder may move, what a folder holds, and what New proposes in a folder.
#include "core/base/uStrings.h"
#include "core/config/uAppConfig.h"
#include "core/config/uBulkEdit.h"
#include "core/profile/uFolderEdit.h"
#include "core/profile/uFolders.h"

#include "ConfigFolder.h"
#include "ConfigSave.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Prod > Web; Lab at the top. web1 and web2 in Web, db1 in Prod, lab1 in Lab, Bastion at the top.
class BulkEdit : public ConfigTest
{
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        FConfig.FileName = SettingsFile();
        FProd = Folder("Prod", "");
        FWeb = Folder("Web", FProd->Id);
        FLab = Folder("Lab", "");
        Profile("Bastion", "", {});
        Profile("web1", FWeb->Id, {"web"});
        Profile("web2", FWeb->Id, {"Web", "blue"});
        Profile("db1", FProd->Id, {});
        Profile("lab1", FLab->Id, {"lab"});
    }
    TGroup* Folder(const char* AName, const std::string& AParent)
    {
        TGroup* g = FConfig.AddGroup();
        g->Name = AName;
        g->ParentId = AParent;
        return g;
    }
    void Profile(const char* AName, const std::string& AGroup, std::vector<std::string> ATags)
    {
        TSSHConnection* c = FConfig.AddConnection();
        c->Name = AName;
        c->Host = std::string(AName) + ".example.org";
        c->User = "own";
        c->Port = 2022;
        c->GroupId = AGroup;
        c->Tags = std::move(ATags);
        c->AddTrust("SHA256:" + std::string(AName));
    }
    TSSHConnection* Named(const char* AName) const
    {
        for (int i = 0; i < FConfig.GetConnectionCount(); ++i)
            if (FConfig.GetConnection(i)->Name == AName)
                return FConfig.GetConnection(i);
        return nullptr;
    }
    std::vector<std::string> Ids(std::initializer_list<const char*> ANames) const
    {
        std::vector<std::string> ids;
        for (const char* name : ANames)
            ids.push_back(Named(name)->Id);
        return ids;
    }
    TAppConfig FConfig;
    TGroup* FProd = nullptr;
    TGroup* FWeb = nullptr;
    TGroup* FLab = nullptr;
};

struct TBulkCase
{
    const char* Name;
    std::function<void(TBulkChange&, BulkEdit&)> Make;
    int Changed;                                      // of web1, web2, db1
    std::function<void(const TSSHConnection&)> Check; // on web2 afterwards
};

class BulkChanges : public BulkEdit, public ::testing::WithParamInterface<TBulkCase>
{
public:
    TGroup* Lab() const { return FLab; }
    std::string BastionId() const { return Named("Bastion")->Id; }
};

const TBulkCase GBulkCases[] = {
    {"SetUser", [](TBulkChange& C, BulkEdit&) { C.User = baSet, C.UserValue = "deploy"; }, 3,
     [](const TSSHConnection& A) { EXPECT_EQ(A.User, "deploy"); }},
    {"ClearUser", [](TBulkChange& C, BulkEdit&) { C.User = baClear; }, 3,
     [](const TSSHConnection& A) { EXPECT_EQ(A.User, ""); }},
    {"SetPortTheyHaveAlready", [](TBulkChange& C, BulkEdit&) { C.Port = baSet, C.PortValue = 2022; }, 0,
     [](const TSSHConnection& A) { EXPECT_EQ(A.Port, 2022); }},
    {"ClearPort", [](TBulkChange& C, BulkEdit&) { C.Port = baClear; }, 3,
     [](const TSSHConnection& A) { EXPECT_EQ(A.Port, 0); }},
    {"SetKeyFile", [](TBulkChange& C, BulkEdit&) { C.PrivateKey = baSet, C.PrivateKeyValue = "/k/id"; }, 3,
     [](const TSSHConnection& A) { EXPECT_EQ(A.PrivateKey, "/k/id"); }},
    {"SetJumpHost",
     [](TBulkChange& C, BulkEdit& T) {
         C.JumpHost = baSet, C.JumpHostValue = static_cast<BulkChanges&>(T).BastionId();
     },
     3, [](const TSSHConnection& A) { EXPECT_FALSE(A.JumpHostId.empty()); }},
    {"MoveToFolder",
     [](TBulkChange& C, BulkEdit& T) { C.Folder = baSet, C.GroupValue = static_cast<BulkChanges&>(T).Lab()->Id; }, 3,
     [](const TSSHConnection&) {}},
    {"MoveToTopLevel", [](TBulkChange& C, BulkEdit&) { C.Folder = baClear; }, 3,
     [](const TSSHConnection& A) { EXPECT_EQ(A.GroupId, ""); }},
    // web1 has "web", web2 "Web": letter case ignored, so only db1 gains it; web2 keeps its own spelling.
    {"AddTagIgnoresCase", [](TBulkChange& C, BulkEdit&) { C.AddTags = {"WEB"}; }, 1,
     [](const TSSHConnection& A) {
         EXPECT_EQ(A.Tags, (std::vector<std::string>{"Web", "blue"}));
     }},
    {"RemoveTagIgnoresCase", [](TBulkChange& C, BulkEdit&) { C.RemoveTags = {"wEb"}; }, 2,
     [](const TSSHConnection& A) { EXPECT_EQ(A.Tags, (std::vector<std::string>{"blue"})); }},
    {"RemoveThenAdd", [](TBulkChange& C, BulkEdit&) { C.RemoveTags = {"blue"}, C.AddTags = {"green"}; }, 3,
     [](const TSSHConnection& A) {
         EXPECT_EQ(A.Tags, (std::vector<std::string>{"Web", "green"}));
     }},
    {"NothingChosen", [](TBulkChange&, BulkEdit&) {}, 0, [](const TSSHConnection& A) { EXPECT_EQ(A.User, "own"); }},
};

TEST_P(BulkChanges, CountsAppliesOnceAndUndoes)
{
    const TBulkCase& row = GetParam();
    TBulkChange change;
    row.Make(change, *this);
    // web2 listed twice, and an id of no profile: neither counts twice nor fails.
    std::vector<std::string> ids = Ids({"web1", "web2", "db1", "web2"});
    ids.push_back("no-such-id");
    const std::string before = FConfig.ToText();
    EXPECT_EQ(BulkChangeCount(FConfig, ids, change), row.Changed);
    TBulkUndo undo;
    std::string error;
    ASSERT_TRUE(ApplyBulkChange(FConfig, ids, change, undo, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(undo.Items.size(), size_t(row.Changed));
    row.Check(*Named("web2"));
    // Nobody outside the selection changed, and no host key was touched.
    EXPECT_EQ(Named("lab1")->User, "own");
    EXPECT_EQ(Named("Bastion")->Tags, std::vector<std::string>());
    EXPECT_EQ(Named("web2")->Trusts.Count(), size_t(1));
    EXPECT_EQ(UndoBulkChange(FConfig, undo), row.Changed);
    EXPECT_EQ(FConfig.ToText(), before);
}

INSTANTIATE_TEST_SUITE_P(Fields, BulkChanges, ::testing::ValuesIn(GBulkCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

struct TRefusedCase
{
    const char* Name;
    std::function<void(TBulkChange&, BulkEdit&)> Make;
    std::string Error;
};

class BulkRefused : public BulkEdit, public ::testing::WithParamInterface<TRefusedCase>
{
public:
    std::string Web1Id() const { return Named("web1")->Id; }
};

const TRefusedCase GRefusedCases[] = {
    {"EmptyUser", [](TBulkChange& C, BulkEdit&) { C.User = baSet; }, SConnErrUser},
    {"PortZero", [](TBulkChange& C, BulkEdit&) { C.Port = baSet, C.PortValue = 0; }, SConnErrPort},
    {"PortTooHigh", [](TBulkChange& C, BulkEdit&) { C.Port = baSet, C.PortValue = 65536; }, SConnErrPort},
    {"EmptyKeyFile", [](TBulkChange& C, BulkEdit&) { C.PrivateKey = baSet; }, SConnErrKeyPath},
    {"MissingJumpHost", [](TBulkChange& C, BulkEdit&) { C.JumpHost = baSet, C.JumpHostValue = "gone"; },
     SBulkNoJumpHost},
    {"MissingFolder", [](TBulkChange& C, BulkEdit&) { C.Folder = baSet, C.GroupValue = "gone"; }, SBulkNoFolder},
    // web1 as the jump host of web1 and web2: web1 would reach itself.
    {"JumpLoop",
     [](TBulkChange& C, BulkEdit& T) {
         C.User = baSet, C.UserValue = "x";
         C.JumpHost = baSet, C.JumpHostValue = static_cast<BulkRefused&>(T).Web1Id();
     },
     "The jump hosts of web1 form a loop: web1 -> web1"},
};

TEST_P(BulkRefused, ChangesNothing)
{
    TBulkChange change;
    GetParam().Make(change, *this);
    const std::string before = FConfig.ToText();
    TBulkUndo undo;
    std::string error;
    EXPECT_FALSE(ApplyBulkChange(FConfig, Ids({"web1", "web2"}), change, undo, error));
    EXPECT_EQ(error, GetParam().Error);
    EXPECT_TRUE(undo.Empty());
    EXPECT_EQ(FConfig.ToText(), before);
}

INSTANTIATE_TEST_SUITE_P(Values, BulkRefused, ::testing::ValuesIn(GRefusedCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The undo survives a save and later edits: it restores the fields it changed, leaves the others (edited since or
// not), and skips a profile deleted since; a folder deleted since sends its profile to the top level.
TEST_F(BulkEdit, UndoAfterSaveAndDeletions)
{
    TBulkChange change;
    change.User = baSet;
    change.UserValue = "deploy";
    change.Folder = baSet;
    change.GroupValue = FLab->Id;
    TBulkUndo undo;
    std::string error;
    ASSERT_TRUE(ApplyBulkChange(FConfig, Ids({"web1", "db1", "lab1"}), change, undo, error)) << error;
    ASSERT_TRUE(FConfig.Save(error)) << error;
    EXPECT_EQ(undo.Items.size(), size_t(3));
    Named("web1")->Host = "moved.example.org";
    Named("web1")->Port = 2200;
    Named("web1")->Tags = {"edited"};
    FConfig.DeleteConnection(FConfig.IndexOfConnection(Named("lab1")->Id));
    FConfig.DeleteGroup(FConfig.IndexOfGroup(FProd->Id));
    EXPECT_EQ(UndoBulkChange(FConfig, undo), 2);
    EXPECT_EQ(Named("web1")->User, "own");
    EXPECT_EQ(Named("web1")->Host, "moved.example.org");
    EXPECT_EQ(Named("web1")->Port, 2200);
    EXPECT_EQ(Named("web1")->Tags, std::vector<std::string>{"edited"});
    EXPECT_EQ(Named("web1")->GroupId, FWeb->Id);
    EXPECT_EQ(Named("db1")->User, "own");
    EXPECT_EQ(Named("db1")->GroupId, "");
}

struct TTagsCase
{
    const char* Name;
    const char* Typed;
    std::vector<std::string> Tags;
    const char* Joined;
};

class SplitTagsTable : public ::testing::TestWithParam<TTagsCase>
{
};

TEST_P(SplitTagsTable, KeepsWhatWasTyped)
{
    EXPECT_EQ(SplitTags(GetParam().Typed), GetParam().Tags);
    EXPECT_EQ(JoinTags(GetParam().Tags), GetParam().Joined);
}

const TTagsCase GTagsCases[] = {
    {"Empty", "", {}, ""},
    {"OneWord", "web", {"web"}, "web"},
    {"BlanksTrimmedCaseKept", " Web ,\tPROD ", {"Web", "PROD"}, "Web, PROD"},
    {"EmptyPiecesDropped", ",,a,, ,b,", {"a", "b"}, "a, b"},
    {"RepeatKeptOnceAsFirstTyped", "db, DB, Db", {"db"}, "db"},
    {"InnerBlankKept", "rack 4, eu west", {"rack 4", "eu west"}, "rack 4, eu west"},
    {"NotAscii", "Zürich, ZÜRICH", {"Zürich", "ZÜRICH"}, "Zürich, ZÜRICH"},
};

INSTANTIATE_TEST_SUITE_P(Typed, SplitTagsTable, ::testing::ValuesIn(GTagsCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(BulkEdit, FolderChoicesWithinAndProfilesUnder)
{
    TGroup* loopA = Folder("LoopA", "");
    TGroup* loopB = Folder("LoopB", loopA->Id);
    loopA->ParentId = loopB->Id;
    const std::vector<TFolderChoice> choices = FolderChoices(FConfig);
    std::vector<std::string> paths;
    for (const TFolderChoice& choice : choices)
        paths.push_back(choice.Path);
    // Ordered by path, letter case ignored; the folders of the loop are no choice.
    EXPECT_EQ(paths, (std::vector<std::string>{"Lab", "Prod", "Prod/Web"}));
    EXPECT_EQ(choices[2].Id, FWeb->Id);

    const std::tuple<TGroup*, TGroup*, bool> within[] = {
        {FWeb, FProd, true},  {FProd, FProd, true}, {FProd, FWeb, false},
        {FLab, FProd, false}, {loopA, loopB, true}, {loopA, FProd, false},
    };
    for (const auto& [folder, ancestor, expected] : within)
        EXPECT_EQ(FolderIsWithin(FConfig, folder->Id, ancestor->Id), expected)
            << folder->Name << " in " << ancestor->Name;
    EXPECT_FALSE(FolderIsWithin(FConfig, FWeb->Id, ""));

    EXPECT_EQ(ProfilesUnder(FConfig, FProd->Id), Ids({"web1", "web2", "db1"}));
    EXPECT_EQ(ProfilesUnder(FConfig, FWeb->Id), Ids({"web1", "web2"}));
    EXPECT_EQ(ProfilesUnder(FConfig, loopA->Id), std::vector<std::string>());
}

// New in a folder: the folder's port is taken (no own port) where any folder above gives one, else the SSH port;
// a folder that does not exist puts the profile at the top level.
TEST_F(BulkEdit, ProposedProfileTakesTheFoldersPort)
{
    FProd->Port = 2200;
    struct TCase
    {
        const char* Name;
        std::string GroupId;
        std::string Folder;
        int32_t Port;
        int32_t EffectivePort;
    };
    const TCase cases[] = {
        {"top level", "", "", DefaultSSHPort, DefaultSSHPort},
        {"folder without a port", FLab->Id, FLab->Id, DefaultSSHPort, DefaultSSHPort},
        {"folder that gives one", FProd->Id, FProd->Id, 0, 2200},
        {"its parent gives one", FWeb->Id, FWeb->Id, 0, 2200},
        {"no such folder", "gone", "", DefaultSSHPort, DefaultSSHPort},
    };
    const int before = FConfig.GetConnectionCount();
    for (const TCase& c : cases) {
        const TSSHConnection conn = ProposedProfile(FConfig, c.GroupId);
        EXPECT_EQ(conn.GroupId, c.Folder) << c.Name;
        EXPECT_EQ(conn.Port, c.Port) << c.Name;
        EXPECT_EQ(Effective(conn, FConfig).Port, c.EffectivePort) << c.Name;
        EXPECT_EQ(conn.Host, SConnNewHost) << c.Name;
        EXPECT_EQ(conn.Name, "") << c.Name;
        EXPECT_EQ(FConfig.FindConnection(conn.Id), nullptr) << c.Name;
    }
    EXPECT_EQ(FConfig.GetConnectionCount(), before);
}

} // namespace
