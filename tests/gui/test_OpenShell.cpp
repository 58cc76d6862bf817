// Open Shell from the windows: the host keys checked against the real test sshd first (a new one asked about and
// kept, a changed one refused), the terminal command built from the setting, and the entry in the main window's
// Connection menu and in the profiles table's and the History window's context menus. No terminal is started: the
// launcher records what it would start.
#include "ConfigSave.h"
#include "DialogTest.h"
#include "SshdFixture.h"
#include "TempFolder.h"
#include "core/base/uStrings.h"
#include "core/config/uAppConfig.h"
#include "core/history/uHistory.h"
#include "gui/dialogs/uFrmConnManage.h"
#include "gui/fleet/uFrmFleetRun.h"
#include "gui/history/uFrmHistory.h"
#include "gui/kit/uOpenShell.h"
#include "gui/main/uFrmMain.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeySequence>
#include <QTreeWidget>

#include <cstdlib>
#include <memory>

namespace {

constexpr const char* OtherKey = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
// Runner[0] is also installed as the hooks' runner path. Every recorded argv is expected to end
// with these three elements.
const std::vector<std::string> Runner = {"/opt/orvanel/orvanel-run", "--ssh", "target"};

} // namespace

class TestOpenShell : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void knownKeyStartsTheSettingsTerminal();
    void aProfileInAFolderIsOpenedByItsPath();
    void newKeyIsAskedAboutAndKept();
    void newKeyDeclinedStartsNothing();
    void changedKeyIsRefused();
    void noTerminalOffersTheCommand();
    void everyWindowOffersIt();
    void historyOpensOnlyTheRunsOwnProfile();

private:
    std::unique_ptr<TTempFolder> FDir;
    std::unique_ptr<TAppConfig> FConfig;
    TSSHConnection* FTarget = nullptr;
    TSshdServer* FServer = nullptr;
    std::vector<std::vector<std::string>> FStarted;
    // ShellHooks() is shared across tests, so init saves it here and cleanup puts it back.
    TShellHooks FSavedHooks;
};

// Every test is skipped when no shared sshd is available. The configuration is saved before the
// test, so files read back later start from this state.
void TestOpenShell::init()
{
    std::string error;
    FServer = SharedSshd(error);
    if (!FServer)
        QSKIP(error.c_str());
    FDir = std::make_unique<TTempFolder>();
    FConfig = std::make_unique<TAppConfig>();
    FConfig->FileName = FDir->File("pellmar.json");
    FTarget = FConfig->AddConnection();
    FTarget->Name = "target";
    UseTestServer(*FTarget, *FServer);
    FConfig->ActiveConnectionId = FTarget->Id;
    FConfig->TerminalCommand = "my-term --title 'a shell' -e {cmd}";
    QCOMPARE(SaveError(*FConfig), std::string());
    FSavedHooks = ShellHooks();
    FStarted.clear();
    // Find finds no program for any name, so only the TerminalCommand setting can supply a
    // terminal. TERMINAL is unset, so the caller's environment plays no part.
    ShellHooks().Runner = Runner[0];
    ShellHooks().Find = [](const std::string&) { return std::string(); };
    // Nothing is started: each argv is recorded, and the launch reports success.
    ShellHooks().Launch = [this](const std::vector<std::string>& AArgv, std::string&) {
        FStarted.push_back(AArgv);
        return true;
    };
    ::unsetenv("TERMINAL");
}

void TestOpenShell::cleanup()
{
    ShellHooks() = FSavedHooks;
    FConfig.reset();
    FDir.reset();
}

void TestOpenShell::knownKeyStartsTheSettingsTerminal()
{
    TUIScript script;
    QVERIFY(UIOpenShell(nullptr, *FConfig, FTarget->Id));
    // The single quotes keep "a shell" as one argument. {cmd} becomes the runner's argv as
    // separate elements, not one joined string.
    std::vector<std::string> expected = {"my-term", "--title", "a shell", "-e"};
    expected.insert(expected.end(), Runner.begin(), Runner.end());
    QCOMPARE(FStarted, std::vector<std::vector<std::string>>{expected});
    QCOMPARE(script.Boxes().size(), size_t(0));
}

// Two profiles of one name: the terminal's runner is told the path of the one chosen, never the other's name.
void TestOpenShell::aProfileInAFolderIsOpenedByItsPath()
{
    // A second profile named "target" on another host stays outside any group, while the chosen
    // one moves into Ops, so the runner is told "Ops/target".
    TGroup* ops = FConfig->AddGroup();
    ops->Name = "Ops";
    TSSHConnection* other = FConfig->AddConnection();
    other->Name = "target";
    other->Host = "192.0.2.1";
    FTarget->GroupId = ops->Id;
    TUIScript script;
    QVERIFY(UIOpenShell(nullptr, *FConfig, FTarget->Id));
    QCOMPARE(FStarted.size(), size_t(1));
    QCOMPARE(std::vector<std::string>(FStarted[0].end() - 3, FStarted[0].end()),
             (std::vector<std::string>{Runner[0], "--ssh", "Ops/target"}));
    QCOMPARE(script.Boxes().size(), size_t(0));
}

void TestOpenShell::newKeyIsAskedAboutAndKept()
{
    // With no trusted key, exactly one box asks, and it names the server's fingerprint. After Yes
    // the key is read back from the saved file, which shows it was written and not only kept in
    // memory.
    FTarget->Trusts.Clear();
    TUIScript script;
    script.PushAnswer(maYes);
    QVERIFY(UIOpenShell(nullptr, *FConfig, FTarget->Id));
    QCOMPARE(script.Boxes().size(), size_t(1));
    QVERIFY(script.Boxes()[0].Text.contains(QString::fromStdString(FServer->HostFingerprint())));
    QCOMPARE(FStarted.size(), size_t(1));
    TAppConfig saved;
    QVERIFY(saved.LoadFromText(FDir->Read("pellmar.json")));
    QVERIFY(saved.GetConnection(0)->Trusts.Contains(FServer->HostFingerprint()));
}

void TestOpenShell::newKeyDeclinedStartsNothing()
{
    FTarget->Trusts.Clear();
    TUIScript script;
    script.PushAnswer(maNo);
    // Answering No returns false, starts nothing, and adds no trust.
    QVERIFY(!UIOpenShell(nullptr, *FConfig, FTarget->Id));
    QCOMPARE(script.Boxes().size(), size_t(1));
    QVERIFY(FStarted.empty());
    QCOMPARE(FTarget->Trusts.Count(), size_t(0));
}

void TestOpenShell::changedKeyIsRefused()
{
    FTarget->Trusts.Clear();
    // With only another fingerprint trusted, the server's key counts as changed: one error box, no
    // question, nothing started, and the server's key is not added.
    FTarget->AddTrust(OtherKey);
    TUIScript script;
    QVERIFY(!UIOpenShell(nullptr, *FConfig, FTarget->Id));
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(script.Boxes()[0].Kind, mkError);
    QVERIFY(script.Boxes()[0].Text.contains(QStringLiteral("host key changed")));
    QVERIFY(FStarted.empty());
    QVERIFY(!FTarget->Trusts.Contains(FServer->HostFingerprint()));
}

void TestOpenShell::noTerminalOffersTheCommand()
{
    // With an empty setting and no terminal found, the box offers the command. After Yes, the
    // runner's argv joined by spaces is on the clipboard, and the call returns false because
    // nothing was started.
    FConfig->TerminalCommand.clear();
    QGuiApplication::clipboard()->clear();
    TUIScript script;
    script.PushAnswer(maYes);
    QVERIFY(!UIOpenShell(nullptr, *FConfig, FTarget->Id));
    QVERIFY(FStarted.empty());
    QCOMPARE(script.Boxes().size(), size_t(1));
    QVERIFY(script.Boxes()[0].Text.startsWith(QStringLiteral("No terminal program was found")));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("/opt/orvanel/orvanel-run --ssh target"));
}

void TestOpenShell::everyWindowOffersIt()
{
    std::vector<std::string> expected = {"my-term", "--title", "a shell", "-e"};
    expected.insert(expected.end(), Runner.begin(), Runner.end());
    {
        // The block closes the database before any window opens the same history file.
        THistoryDb db(HistoryFilePath(FConfig->FileName));
        THistoryRun run;
        run.Profile = "target";
        run.Host = TSshdServer::Host;
        run.Command = "uptime";
        // Today: the window prunes runs older than the history keeps.
        run.StartMs = run.EndMs = HistoryNowMs();
        std::string error;
        QVERIFY2(db.Add(run, error), error.c_str());
    }
    {
        // The main window takes the configuration. FConfig is rebuilt from the saved file for the
        // windows that follow, and FileName is assigned after loading.
        TfrmMain main(std::move(FConfig));
        QAction* action = Child<QAction>(main, "MiOpenShell");
        QVERIFY(action);
        QCOMPARE(action->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
        action->trigger();
        QCOMPARE(FStarted.size(), size_t(1));
        FConfig = std::make_unique<TAppConfig>();
        FConfig->LoadFromText(FDir->Read("pellmar.json"));
        FConfig->FileName = FDir->File("pellmar.json");
    }
    {
        TfrmConnManage table(nullptr, *FConfig);
        QAction* action = Child<QAction>(table, "MiOpenShell");
        QVERIFY(action);
        action->trigger();
        QCOMPARE(FStarted.size(), size_t(2));
    }
    {
        TfrmHistory history(nullptr, *FConfig, HistoryFilePath(FConfig->FileName));
        auto* runs = Child<QTreeWidget>(history, "LvRuns");
        QCOMPARE(runs->topLevelItemCount(), 1);
        runs->setCurrentItem(runs->topLevelItem(0));
        Child<QAction>(history, "MiOpenShell")->trigger();
        QCOMPARE(FStarted.size(), size_t(3));
    }
    {
        // The many-servers table: the server of the selected row, after a run on it.
        TfrmFleetRun fleet(nullptr, *FConfig, QStringLiteral("true"));
        // Runs "true" on every profile and waits up to 20 s, so the results table has a row whose
        // server can be opened.
        fleet.CheckConns(fleet.ConnIds());
        fleet.BtnRun->click();
        QTRY_VERIFY_WITH_TIMEOUT(!fleet.Running(), 20000);
        QCOMPARE(fleet.LvResults->topLevelItemCount(), 1);
        fleet.LvResults->setCurrentItem(fleet.LvResults->topLevelItem(0));
        Child<QAction>(fleet, "MiOpenShell")->trigger();
        QCOMPARE(FStarted.size(), size_t(4));
    }
    // Every window built the same argv from the same profile and setting.
    for (const auto& started : FStarted)
        QCOMPARE(started, expected);
}

// A run remembers its profile by id: renamed since, it is still found; a run whose profile was replaced by another of
// the same name on another server opens nothing rather than a shell there.
void TestOpenShell::historyOpensOnlyTheRunsOwnProfile()
{
    {
        // The renamed run carries the target's id under an old name. The replaced run has no id
        // and the name "target" on another host, with a later start, so it is row 0.
        THistoryDb db(HistoryFilePath(FConfig->FileName));
        std::string error;
        THistoryRun renamed;
        renamed.ProfileId = FTarget->Id;
        renamed.Profile = "old name";
        renamed.Host = TSshdServer::Host;
        renamed.User = "ops";
        renamed.Command = "uptime";
        renamed.StartMs = renamed.EndMs = HistoryNowMs() - 1000;
        QVERIFY2(db.Add(renamed, error), error.c_str());
        THistoryRun replaced = renamed;
        replaced.ProfileId.clear();
        replaced.Profile = "target";
        replaced.Host = "192.0.2.9";
        replaced.StartMs = replaced.EndMs = HistoryNowMs();
        QVERIFY2(db.Add(replaced, error), error.c_str());
    }
    TfrmHistory history(nullptr, *FConfig, HistoryFilePath(FConfig->FileName));
    auto* runs = Child<QTreeWidget>(history, "LvRuns");
    QCOMPARE(runs->topLevelItemCount(), 2);
    TUIScript script;
    runs->setCurrentItem(runs->topLevelItem(0));
    Child<QAction>(history, "MiOpenShell")->trigger();
    QVERIFY(FStarted.empty());
    QCOMPARE(script.Boxes().size(), size_t(1));
    // The text uses the run's stored name, user and host. The run set no port, and the text shows
    // 0.
    QCOMPARE(script.Boxes()[0].Text,
             Q("The profile \"target\" (ops@192.0.2.9:0) this run was on no longer exists, so no "
               "shell is opened."));
    runs->setCurrentItem(runs->topLevelItem(1));
    Child<QAction>(history, "MiOpenShell")->trigger();
    QCOMPARE(FStarted.size(), size_t(1));
    // Found by its id, the renamed run opens the profile under its current name, not the "old
    // name" the run recorded.
    QCOMPARE(FStarted[0].back(), std::string("target"));
}

QTEST_MAIN(TestOpenShell)
#include "test_OpenShell.moc"
