// The field tables: every row of the profile, command and folder tables goes through every path (read, written, merged,
// backed up) with no code of its own, members a newer version wrote survive a save in their places, and a saved
// secret that cannot be read is kept as the file had it.
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/config/uAppConfig.h"
#include "core/profile/uProfileFields.h"

#include "ConfigFolder.h"
#include "ConfigSave.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

using FieldsTest = ConfigTest;

// A value of the row's kind that no fresh item has.
template <typename T> void SetDistinct(T& AItem, const TFieldDef<T>& ADef)
{
    switch (ADef.Kind) {
    case fkString:
        AItem.*ADef.Str = std::string("value of ") + ADef.Name + " \xE2\x82\xAC";
        break;
    case fkSecret:
        AItem.*ADef.Str = std::string("secret of ") + ADef.Name;
        if (ADef.Bool)
            AItem.*ADef.Bool = true;
        break;
    case fkInt:
        AItem.*ADef.Int = ADef.Default == ADef.Max ? ADef.Default - 1 : ADef.Default + 1;
        break;
    case fkBool:
        AItem.*ADef.Bool = true;
        break;
    case fkAuth:
        AItem.*ADef.Auth = akAgent;
        break;
    case fkTrusts:
        (AItem.*ADef.Trusts).Add("SHA256:kept");
        break;
    case fkStrings:
        (AItem.*ADef.Strings) = {"b", "a"};
        break;
    }
}

template <typename T> TJson Member(const T& AItem, const char* AName)
{
    return FieldsToJson(AItem)[AName];
}

enum TPath
{
    paReadWritten, // saved to the file and loaded again
    paMerged,      // changed here while another program saved another change
    paBackedUp,    // carried in the backup's JSON tree and read back from it
};

enum TTable
{
    taProfile,
    taCommand,
    taFolder,
};

struct TRowCase
{
    TTable Table;
    size_t Row;
    TPath Path;
};

std::string RowName(const TRowCase& ACase)
{
    static const char* const paths[] = {"ReadWritten", "Merged", "BackedUp"};
    static const char* const tables[] = {"profile_", "command_", "folder_"};
    const char* name = ACase.Table == taCommand  ? CommandFields()[ACase.Row].Name
                       : ACase.Table == taFolder ? GroupFields()[ACase.Row].Name
                                                 : ConnectionFields()[ACase.Row].Name;
    return std::string(tables[ACase.Table]) + name + "_" + paths[ACase.Path];
}

std::vector<TRowCase> AllRows()
{
    std::vector<TRowCase> cases;
    for (TPath path : {paReadWritten, paMerged, paBackedUp}) {
        for (size_t i = 0; i < ConnectionFields().size(); ++i)
            cases.push_back({taProfile, i, path});
        for (size_t i = 0; i < CommandFields().size(); ++i)
            cases.push_back({taCommand, i, path});
        for (size_t i = 0; i < GroupFields().size(); ++i)
            cases.push_back({taFolder, i, path});
    }
    return cases;
}

class FieldRows : public FieldsTest, public ::testing::WithParamInterface<TRowCase>
{
protected:
    template <typename T>
    void Check(const TFieldDef<T>& ADef, T* (TAppConfig::*AAdd)(), T* (TAppConfig::*AGet)(int) const)
    {
        const std::string file = FDir.File("pellmar.json");
        TAppConfig mine;
        mine.FileName = file;
        T* item = (mine.*AAdd)();
        item->Name = "item";
        ASSERT_EQ(SaveError(mine), "");
        const T fresh = *item;
        SetDistinct(*item, ADef);
        const TJson expected = Member(*item, ADef.Name);
        ASSERT_NE(expected, Member(fresh, ADef.Name)) << "the test value must differ from a fresh item's";
        ASSERT_FALSE(SameSaved(*item, fresh)) << "the merge must see the change";

        TAppConfig reread;
        reread.FileName = file;
        switch (GetParam().Path) {
        case paReadWritten:
            ASSERT_EQ(SaveError(mine), "");
            reread.Load();
            break;
        case paMerged: {
            TAppConfig other;
            other.FileName = file;
            other.Load();
            other.WinLeft = 42;
            ASSERT_EQ(SaveError(other), "");
            ASSERT_EQ(SaveError(mine), "");
            ASSERT_TRUE(mine.LastSave().Merged);
            reread.Load();
            EXPECT_EQ(reread.WinLeft, 42);
            break;
        }
        case paBackedUp: {
            const TJson tree = mine.ToJson();
            reread.LoadFromJson(&tree);
            break;
        }
        }
        ASSERT_EQ(reread.GetConnectionCount() + reread.GetCommandCount() + reread.GetGroupCount(), 1);
        EXPECT_EQ(Member(*(reread.*AGet)(0), ADef.Name), expected);
    }
};

TEST_P(FieldRows, EveryRowTakesEveryPath)
{
    const TRowCase& c = GetParam();
    if (c.Table == taCommand)
        Check(CommandFields()[c.Row], &TAppConfig::AddCommand, &TAppConfig::GetCommand);
    else if (c.Table == taFolder)
        Check(GroupFields()[c.Row], &TAppConfig::AddGroup, &TAppConfig::GetGroup);
    else
        Check(ConnectionFields()[c.Row], &TAppConfig::AddConnection, &TAppConfig::GetConnection);
}

INSTANTIATE_TEST_SUITE_P(Tables, FieldRows, ::testing::ValuesIn(AllRows()),
                         [](const auto& AInfo) { return RowName(AInfo.param); });

// The golden file with members a newer version adds: a list after the folders at the top level, a colour and
// labels on a profile, a member before a command's id. In the exact layout, so a load and a save must give back
// every byte.
std::string NewerVersionText()
{
    std::ifstream golden(std::string(ORVANEL_TEST_DATA) + "/pellmar-golden.json", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
    auto insertAfter = [&](const std::string& AAt, const std::string& AText) {
        const size_t at = text.find(AAt);
        EXPECT_NE(at, std::string::npos) << AAt;
        text.insert(at + AAt.size(), AText);
    };
    insertAfter("      \"tags\" : []", ",\r\n      \"colour\" : \"G1\",\r\n      \"labels\" : [\r\n"
                                       "        \"web\",\r\n        \"prod\"\r\n      ]");
    insertAfter("  \"commands\" : [\r\n    {\r\n", "      \"pinned\" : true,\r\n");
    insertAfter("\"command\" : \"df -h\"\r\n    }\r\n  ]",
                ",\r\n  \"workspaces\" : [\r\n    {\r\n      \"id\" : \"G1\",\r\n      \"name\" : \"Servers\",\r\n"
                "      \"parentId\" : \"\",\r\n      \"port\" : 2222,\r\n      \"tags\" : []\r\n    }\r\n  ]");
    text.insert(text.size() - 5, ",\r\n  \"fromTheFuture\" : {}");
    return text;
}

TEST_F(FieldsTest, MembersANewerVersionWroteSurviveASaveInPlace)
{
    const std::string text = NewerVersionText();
    FDir.Write("pellmar.json", text);
    TAppConfig config;
    config.Load();
    ASSERT_EQ(config.GetConnectionCount(), 1);
    EXPECT_EQ(config.LoadNotice(), "");
    EXPECT_EQ(config.ToText(), text);
    const TJson tree = TJson::parse(text);
    TAppConfig fromTree;
    fromTree.LoadFromJson(&tree);
    EXPECT_EQ(fromTree.ToText(), text);
    EXPECT_EQ(fromTree.ToJson(), tree);

    // An older program's save (this one's) of a change of its own keeps them; so does a merge with it.
    TAppConfig older;
    older.Load();
    older.GetConnection(0)->Name = "Web, renamed";
    ASSERT_EQ(SaveError(older), "");
    config.WinLeft = 5;
    ASSERT_EQ(SaveError(config), "");
    TAppConfig reread;
    reread.Load();
    const TJson saved = TJson::parse(FDir.Read("pellmar.json"));
    EXPECT_EQ(saved["connections"][0]["name"], "Web, renamed");
    EXPECT_EQ(saved["connections"][0]["labels"], TJson::array({"web", "prod"}));
    EXPECT_EQ(saved["workspaces"], tree["workspaces"]);
    EXPECT_EQ(saved["commands"][0].begin().key(), "pinned");
    EXPECT_EQ(saved["winLeft"], 5);
    EXPECT_EQ(saved["fromTheFuture"], TJson::object());
}

// Each folder's members are placed afresh: a member this version does not know stays after the member it followed,
// in the second folder as in the first, whichever reader loaded the file.
TEST_F(FieldsTest, UnknownMembersOfEveryFolderStayInPlace)
{
    TAppConfig made;
    for (const char* name : {"Prod", "Test"})
        made.AddGroup()->Name = name;
    std::string text = made.ToText();
    for (const std::string name : {"Prod", "Test"}) {
        const std::string at = "\"name\" : \"" + name + "\"";
        const size_t pos = text.find(at);
        ASSERT_NE(pos, std::string::npos) << at;
        text.insert(pos + at.size(), ",\r\n      \"colour\" : \"" + name + "-red\"");
    }
    FDir.Write("pellmar.json", text);
    TAppConfig config;
    config.Load();
    ASSERT_EQ(config.GetGroupCount(), 2);
    EXPECT_EQ(config.ToText(), text);
    const TJson tree = TJson::parse(text);
    TAppConfig fromTree;
    fromTree.LoadFromJson(&tree);
    EXPECT_EQ(fromTree.ToText(), text);
}

// A password whose scrambled form was damaged (a hand edit) is not read as bytes it does not hold.
TEST_F(FieldsTest, DamagedSecretIsKeptAsItWasAndTheLoadSaysSoOnce)
{
    TJson file = {{"connections",
                   {{{"id", "P1"}, {"name", "a"}, {"savePassword", true}, {"password", "1F2Gzz"}},
                    {{"id", "P2"}, {"name", "b"}, {"savePassword", true}, {"password", "xyz1"}}}},
                  {"backupPassphrase", "not hex"}};
    FDir.Write("pellmar.json", file.dump());
    TAppConfig config;
    config.Load();
    EXPECT_EQ(config.LoadNotice(), StrFormat(SConfigBadSecret, config.FileName.c_str()));
    EXPECT_EQ(config.GetConnection(0)->Password, "");
    EXPECT_EQ(config.BackupPassphrase, "");
    config.WinTop = 3;
    ASSERT_EQ(SaveError(config), "");
    const TJson saved = TJson::parse(FDir.Read("pellmar.json"));
    EXPECT_EQ(saved["connections"][0]["password"], "1F2Gzz");
    EXPECT_EQ(saved["connections"][1]["password"], "xyz1");
    EXPECT_EQ(saved["backupPassphrase"], "not hex");
    const std::string savedText = FDir.Read("pellmar.json");
    size_t passwords = 0;
    for (size_t at = savedText.find("\"password\""); at != std::string::npos;
         at = savedText.find("\"password\"", at + 1))
        ++passwords;
    EXPECT_EQ(passwords, 2u) << "no member written twice";

    // A password typed and saved anew replaces the damaged one.
    config.GetConnection(0)->Password = "new";
    ASSERT_EQ(SaveError(config), "");
    TAppConfig reread;
    reread.Load();
    EXPECT_EQ(reread.GetConnection(0)->Password, "new");
    EXPECT_EQ(reread.LoadNotice(), StrFormat(SConfigBadSecret, config.FileName.c_str()))
        << "the other one is still damaged";
}

} // namespace
