// New and Edit of a connection profile from the main window and from Manage Connections: the same proposal, the
// same checks, the same stored profile, folder and settings file, and a settings file that cannot be written
// reported the same way with nothing lost.
#include "DialogTest.h"
#include "TempFolder.h"
#include "core/config/uAppConfig.h"
#include "gui/dialogs/uFrmConnManage.h"
#include "gui/kit/uUI.h"
#include "gui/main/uFrmMain.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>
#include <optional>
#include <set>

namespace {

enum TPlace
{
    plMain,
    plManage,
};

// What the user puts in the connection dialog: a field's text, or the item of a list chosen by its text.
using TTyped = std::vector<std::pair<const char*, const char*>>;

// A profile's values as the case expects them afterwards.
struct TWanted
{
    const char* Host;
    int Port;
    const char* User;
    const char* Folder;
    const char* JumpHost;
};

// Where the user starts, what they do in the connection dialog, and what the profile then holds.
struct TFlowCase
{
    const char* Name = "";
    bool New = false;
    // The id of the active profile: the one Edit works on, and whose folder New proposes.
    const char* Active = "p-web";
    // The settings file's folder is replaced by a file while the action runs.
    bool SaveFails = false;
    TTyped Typed = {};
    // Left with OK, else with Cancel.
    bool Confirmed = true;
    // The start of the warning OK gives first, or "" when OK goes through at once; then the fix typed.
    const char* Refused = "";
    TTyped Fix = {};
    // The profile afterwards (the new one for New); none for a cancelled New.
    std::optional<TWanted> Profile = std::nullopt;
};

void Type(QDialog& ADialog, const TTyped& ATyped)
{
    for (const auto& [name, text] : ATyped) {
        if (auto* edit = Child<QLineEdit>(ADialog, name))
            edit->setText(Q(text));
        else if (auto* list = Child<QComboBox>(ADialog, name); list && list->findText(Q(text)) >= 0)
            list->setCurrentIndex(list->findText(Q(text)));
        else
            QFAIL(name);
    }
}

// Plays the user of ACase in the dialog.
int Play(QDialog& ADialog, const TFlowCase& ACase)
{
    Type(ADialog, ACase.Typed);
    if (!ACase.Confirmed)
        return ClickCancel(ADialog);
    if (*ACase.Refused) {
        if (ClickOK(ADialog) != QDialog::Rejected)
            return int(QDialog::Accepted);
        Type(ADialog, ACase.Fix);
    }
    return ClickOK(ADialog);
}

const std::vector<TFlowCase>& FlowCases()
{
    static const std::vector<TFlowCase> cases = {
        {.Name = "New at the top level",
         .New = true,
         .Typed = {{"EdUser", "me"}},
         .Profile = TWanted{"192.0.2.1", 22, "me", "", ""}},
        {.Name = "New in the current profile's folder takes its port and user",
         .New = true,
         .Active = "p-db1",
         .Profile = TWanted{"192.0.2.1", 0, "", "g-prod", ""}},
        {.Name = "New cancelled", .New = true, .Typed = {{"EdUser", "me"}}, .Confirmed = false},
        {.Name = "New, the settings file cannot be written",
         .New = true,
         .SaveFails = true,
         .Typed = {{"EdUser", "me"}, {"EdHost", "fresh.example"}},
         .Profile = TWanted{"fresh.example", 22, "me", "", ""}},
        {.Name = "Edit moves the profile into a folder",
         .Typed = {{"EdHost", " ci.example "}, {"CmbFolder", "Prod"}},
         .Profile = TWanted{"ci.example", 22, "www", "g-prod", ""}},
        {.Name = "Edit refuses a jump host loop, then takes the fix",
         .Active = "p-db1",
         .Typed = {{"CmbJumpHost", "Bastion  (me@bastion.example:22)"}},
         .Refused = "The jump hosts of db1 form a loop: ",
         .Fix = {{"CmbJumpHost", "(none)"}, {"EdUser", "dba"}},
         .Profile = TWanted{"db1.example", 0, "dba", "g-prod", ""}},
        {.Name = "Edit cancelled",
         .Typed = {{"EdHost", "elsewhere.example"}},
         .Confirmed = false,
         .Profile = TWanted{"web.example", 22, "www", "", ""}},
        {.Name = "Edit, the settings file cannot be written",
         .Active = "p-db1",
         .SaveFails = true,
         .Typed = {{"EdHost", "db2.example"}, {"CmbJumpHost", "Web  (www@web.example:22)"}},
         .Profile = TWanted{"db2.example", 0, "", "g-prod", "p-web"}},
    };
    return cases;
}

// Every AFrom in AText replaced by ATo.
std::string ReplaceAll(std::string AText, const std::string& AFrom, const std::string& ATo)
{
    if (AFrom.empty())
        return AText;
    for (size_t at = AText.find(AFrom); at != std::string::npos; at = AText.find(AFrom, at + ATo.size()))
        AText.replace(at, AFrom.size(), ATo);
    return AText;
}

// What one run left behind, with the test's folder put as <dir> and the new profile's id as NEW, so that the runs
// from both places compare.
struct TOutcome
{
    // The dialog's fields as it opened: text and grey hint of name, host, port and user, then folder and jump host.
    QStringList Proposed;
    // Each box shown: its kind, then its text.
    QStringList Boxes;
    // The settings file before the action, the configuration in memory after it, and the file after it.
    std::string Before;
    std::string Config;
    std::string Saved;
    // When the file could not be written: the file once its folder is back, and after a save then.
    std::string Repaired;
    std::string Resaved;
};

} // namespace

class TestProfileFlow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void BothPlacesGiveTheSameResult_data();
    void BothPlacesGiveTheSameResult();

private:
    // Prod (user ops, port 2200) holds db1 (a trusted key); Web and Bastion (jump host db1) at the top; saved in
    // the folder conf of ADir.
    static std::unique_ptr<TAppConfig> NewConfig(const TTempFolder& ADir, const char* AActive);
    // Runs the row's action from APlace in a folder of its own into AOutcome, and checks that the place shows the
    // profile as it is in memory.
    static void Run(const TFlowCase& ACase, TPlace APlace, TOutcome& AOutcome);
};

std::unique_ptr<TAppConfig> TestProfileFlow::NewConfig(const TTempFolder& ADir, const char* AActive)
{
    std::filesystem::create_directory(ADir.File("conf"));
    auto config = std::make_unique<TAppConfig>();
    config->FileName = ADir.File("conf/pellmar.json");
    TGroup* prod = config->AddGroup();
    prod->Id = "g-prod";
    prod->Name = "Prod";
    prod->User = "ops";
    prod->Port = 2200;
    const std::tuple<const char*, const char*, const char*, int, const char*, const char*, const char*> profiles[] = {
        {"p-web", "Web", "web.example", 22, "www", "", ""},
        {"p-db1", "db1", "db1.example", 0, "", "g-prod", ""},
        {"p-bastion", "Bastion", "bastion.example", 22, "me", "", "p-db1"},
    };
    for (const auto& [id, name, host, port, user, folder, jump] : profiles) {
        TSSHConnection* conn = config->AddConnection();
        conn->Id = id;
        conn->Name = name;
        conn->Host = host;
        conn->Port = port;
        conn->User = user;
        conn->GroupId = folder;
        conn->JumpHostId = jump;
    }
    config->FindConnection("p-db1")->AddTrust("SHA256:trustedtrustedtrustedtrustedtrustedtrusted12");
    config->ActiveConnectionId = AActive;
    std::string error;
    (void)config->Save(error);
    return config;
}

void TestProfileFlow::Run(const TFlowCase& ACase, TPlace APlace, TOutcome& AOutcome)
{
    namespace fs = std::filesystem;
    TTempFolder dir;
    std::unique_ptr<TAppConfig> owned = NewConfig(dir, ACase.Active);
    TAppConfig& config = *owned;
    QVERIFY(fs::exists(dir.File("conf/pellmar.json")));
    std::set<std::string> ids;
    for (int i = 0; i < config.GetConnectionCount(); ++i)
        ids.insert(config.GetConnection(i)->Id);

    std::unique_ptr<TfrmMain> frm;
    std::unique_ptr<TfrmConnManage> manage;
    if (APlace == plMain)
        frm = std::make_unique<TfrmMain>(std::move(owned));
    else
        manage = std::make_unique<TfrmConnManage>(nullptr, config);

    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        for (const char* name : {"EdName", "EdHost", "EdPort", "EdUser"}) {
            auto* edit = Child<QLineEdit>(ADialog, name);
            AOutcome.Proposed << edit->text() << edit->placeholderText();
        }
        for (const char* name : {"CmbFolder", "CmbJumpHost"})
            AOutcome.Proposed << Child<QComboBox>(ADialog, name)->currentText();
        return Play(ADialog, ACase);
    });
    const std::string before = dir.Read("conf/pellmar.json");
    if (ACase.SaveFails) {
        fs::rename(dir.File("conf"), dir.File("conf-away"));
        dir.Write("conf", "not a folder");
    }
    if (APlace == plMain)
        (ACase.New ? frm->TbNewConn : frm->MiEditConn)->trigger();
    else
        Child<QPushButton>(*manage, ACase.New ? "BtnNew" : "BtnEdit")->click();
    QCOMPARE(script.DialogsShown(), 1);
    if (ACase.SaveFails) {
        fs::remove(dir.File("conf"));
        fs::rename(dir.File("conf-away"), dir.File("conf"));
    }

    std::string newId;
    for (int i = 0; i < config.GetConnectionCount(); ++i)
        if (!ids.count(config.GetConnection(i)->Id))
            newId = config.GetConnection(i)->Id;
    auto normal = [&](const std::string& AText) {
        return ReplaceAll(ReplaceAll(AText, dir.Path(), "<dir>"), newId, "NEW");
    };
    for (const TAskedBox& box : script.Boxes())
        AOutcome.Boxes << QString::number(box.Kind) << QString::fromStdString(normal(box.Text.toStdString()));
    AOutcome.Before = normal(before);
    AOutcome.Config = normal(config.ToText());
    AOutcome.Saved = normal(dir.Read("conf/pellmar.json"));
    if (ACase.SaveFails) {
        AOutcome.Repaired = AOutcome.Saved;
        std::string error;
        QVERIFY2(config.Save(error), error.c_str());
        AOutcome.Resaved = normal(dir.Read("conf/pellmar.json"));
    }

    // The place shows the profile as it is in memory, also when the file could not be written.
    const TSSHConnection* shown = config.FindConnection(newId.empty() ? std::string(ACase.Active) : newId);
    QVERIFY(shown);
    const QString host = QString::fromStdString(shown->Host);
    if (APlace == plMain) {
        QVERIFY2(frm->LblCurConn->text().contains(host), qPrintable(frm->LblCurConn->text()));
    } else {
        const QList<QTreeWidgetItem*> selected = Child<QTreeWidget>(*manage, "LV")->selectedItems();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected[0]->text(2), host);
    }
}

void TestProfileFlow::BothPlacesGiveTheSameResult_data()
{
    QTest::addColumn<int>("row"); // index into FlowCases()
    for (size_t i = 0; i < FlowCases().size(); ++i)
        QTest::addRow("%s", FlowCases()[i].Name) << int(i);
}

void TestProfileFlow::BothPlacesGiveTheSameResult()
{
    QFETCH(int, row);
    const TFlowCase& c = FlowCases()[size_t(row)];
    TOutcome fromMain, fromManage;
    Run(c, plMain, fromMain);
    if (QTest::currentTestFailed())
        return;
    Run(c, plManage, fromManage);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(fromManage.Proposed, fromMain.Proposed);
    QCOMPARE(fromManage.Boxes, fromMain.Boxes);
    QCOMPARE(fromManage.Before, fromMain.Before);
    QCOMPARE(fromManage.Config, fromMain.Config);
    QCOMPARE(fromManage.Saved, fromMain.Saved);
    QCOMPARE(fromManage.Repaired, fromMain.Repaired);
    QCOMPARE(fromManage.Resaved, fromMain.Resaved);

    // What both did, checked once: the proposal, the profile in memory, the active one, and what reached the file.
    if (c.New)
        QCOMPARE(fromMain.Proposed.mid(0, 4),
                 QStringList({Q("New connection 4"), QString(), Q("192.0.2.1"), QString()}));
    TAppConfig result;
    QVERIFY(result.LoadFromText(fromMain.Config));
    const bool added = c.New && c.Confirmed;
    QCOMPARE(result.GetConnectionCount(), added ? 4 : 3);
    QCOMPARE(result.ActiveConnectionId, std::string(added ? "NEW" : c.Active));
    if (c.Profile) {
        const TSSHConnection* conn = result.FindConnection(c.New ? "NEW" : c.Active);
        QVERIFY(conn);
        QCOMPARE(conn->Host, std::string(c.Profile->Host));
        QCOMPARE(conn->Port, c.Profile->Port);
        QCOMPARE(conn->User, std::string(c.Profile->User));
        QCOMPARE(conn->GroupId, std::string(c.Profile->Folder));
        QCOMPARE(conn->JumpHostId, std::string(c.Profile->JumpHost));
    }
    // The dialog changes no trusted key.
    QCOMPARE(result.FindConnection("p-db1")->Trusts.Count(), size_t(1));

    QStringList boxes;
    if (*c.Refused)
        boxes << QString::number(mkWarning) << Q(c.Refused);
    if (c.SaveFails)
        boxes << QString::number(mkError) << Q("<dir>/conf/pellmar.json");
    QCOMPARE(fromMain.Boxes.size(), boxes.size());
    for (qsizetype i = 0; i < boxes.size(); i += 2) {
        QCOMPARE(fromMain.Boxes[i], boxes[i]);
        QVERIFY2(fromMain.Boxes[i + 1].contains(boxes[i + 1]), qPrintable(fromMain.Boxes[i + 1]));
    }
    if (!c.Confirmed) {
        QCOMPARE(fromMain.Config, fromMain.Before);
        QCOMPARE(fromMain.Saved, fromMain.Before);
    } else if (c.SaveFails) {
        // The file kept what it had; the change waited in memory and the next save wrote it.
        QCOMPARE(fromMain.Repaired, fromMain.Before);
        QVERIFY(fromMain.Config != fromMain.Before);
        QCOMPARE(fromMain.Resaved, fromMain.Config);
    } else {
        QCOMPARE(fromMain.Saved, fromMain.Config);
    }
}

QTEST_MAIN(TestProfileFlow)
#include "test_ProfileFlow.moc"
