// The History window on a real history file: the list newest first, the filter, a run's output, two runs
// compared, Run again (through the main window: the run's profile, or its many servers, chosen again), a
// many-servers run's table reopened and the history cleared.
#include "DialogTest.h"
#include "FolderTree.h"
#include "HistoryRuns.h"
#include "TempFolder.h"
#include "WholeControls.h"
#include "core/config/uAppConfig.h"
#include "core/history/uHistory.h"
#include "gui/fleet/uFrmFleetRun.h"
#include "gui/history/uFrmHistory.h"
#include "gui/kit/uUI.h"
#include "gui/main/uFrmMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <map>
#include <memory>
#include <optional>

namespace {

// One hour in milliseconds, the unit of the history's start times. The runs in init sit whole
// hours apart, and that spacing alone decides the order the list shows them in.
constexpr int64_t Hour = 3600LL * 1000;

// A run of ACommand on the host AProfile.lan, 2.5 s long.
THistoryRun MakeRun(const std::string& AProfile, const std::string& ACommand, const std::string& AOutput,
                    std::optional<int32_t> AExit, int64_t AStartMs)
{
    // Forwards to the shared MakeRun with the host built from the profile name and a fixed 2500 ms
    // duration. A run of "db1" therefore lands on "db1.lan", the same host init gives the "db1"
    // connection, and the duration shows as "2.5 s" in the list.
    return ::MakeRun(AProfile, AProfile + ".lan", ACommand, AOutput, AExit, AStartMs, 2500);
}

// The first column's text of every row, and the host column, in the list's order.
QStringList Hosts(const QTreeWidget* AList)
{
    QStringList out;
    // Only column 1 is read. In this list, column 0 is the start time, 1 the host, 2 the command,
    // 3 the exit code and 4 the duration, as ListsRunsNewestFirst checks.
    for (int i = 0; i < AList->topLevelItemCount(); ++i)
        out << AList->topLevelItem(i)->text(1);
    return out;
}

// Leaves exactly ARows selected. Row numbers are positions in the list as shown, newest first, so
// row 3 is the second "df -h" run, not the third run added.
void SelectRows(QTreeWidget* AList, std::initializer_list<int> ARows)
{
    // Cleared first, so a row left selected by an earlier step cannot turn a single selection into
    // two and enable Compare.
    AList->clearSelection();
    for (int row : ARows)
        AList->topLevelItem(row)->setSelected(true);
}

} // namespace

// Each slot runs against a fresh history built in init. The fields below are rebuilt for every
// slot, so no slot depends on another's changes, such as Clear deleting every run.
class TestFrmHistory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void ListsRunsNewestFirst();
    void FilterNarrowsTheList_data();
    void FilterNarrowsTheList();
    void SelectingARunShowsItsOutput();
    void CompareShowsTheChangedLines();
    void RunAgainHandsTheCommandBack();
    void RunAgainChoosesTheRunsProfile_data();
    void RunAgainChoosesTheRunsProfile();
    void RunAgainOpensTheManyServersWindowWithItsServersTicked();
    void ManyServersRunOpensItsTable();
    void ClearDeletesEverythingAfterAsking();
    void FileThatIsNotADatabaseIsNamedInTheWindow();
    void EveryControlIsWholeAtEverySize_data();
    void EveryControlIsWholeAtEverySize();

private:
    // A settings file of its own beside the history file, for the main window: "current" (active), "web1" at the
    // top level, "web1" in Prod, and "renamed" (once "old-name"). Their ids by those names in FIds.
    std::unique_ptr<TAppConfig> MainConfig();
    // Plays the user in the History window the main window opens next: Run again on the newest run.
    static void PushRunAgain(TUIScript& AScript);

    // Filled only by MainConfig: maps a test key such as "prod web1" to the id that AddConnection
    // gave that profile, so data rows can name profiles before their ids exist.
    std::map<std::string, std::string> FIds;
    // The folder holding both the settings file and the history file beside it.
    std::unique_ptr<TTempFolder> FDir;
    // The settings the History window is opened with. Its connections are the two init adds, so
    // only "db1" and "web1" runs can find a profile.
    std::unique_ptr<TAppConfig> FConfig;
    // History file path derived from FConfig's file name, the place the main window's History also
    // looks.
    std::string FPath;
    // Taken once per slot, so every start time in init is an exact offset from the same instant.
    int64_t FNow = 0;
};

void TestFrmHistory::init()
{
    FDir = std::make_unique<TTempFolder>();
    FConfig = std::make_unique<TAppConfig>();
    FConfig->FileName = FDir->File("pellmar.json");
    // Derived from the settings file name rather than chosen freely. The main window built by
    // MainConfig, which shares that file name, opens the same history.
    FPath = HistoryFilePath(FConfig->FileName);
    FNow = HistoryNowMs();
    THistoryDb db(FPath);
    std::string error;
    // Four single runs, 5 h to 2 h old. Shown newest first, they read web2 (-2 h), db1 (-3 h,
    // "/data 97%"), web1 (-4 h, exit 3) and db1 (-5 h, "/data 91%"). The web2 run has no exit
    // code, which makes it a failed run.
    std::vector<THistoryRun> runs = {
        MakeRun("db1", "df -h", "/ 50%\n/data 91%\n/home 3%\n", 0, FNow - 5 * Hour),
        MakeRun("web1", "systemctl status nginx", "active (running)\n", 3, FNow - 4 * Hour),
        MakeRun("db1", "df -h", "/ 50%\n/data 97%\n/home 3%\n", 0, FNow - 3 * Hour),
        MakeRun("web2", "uptime", "", std::nullopt, FNow - 2 * Hour),
    };
    // A failed Add ends init through QVERIFY, so a slot never runs on a partial history.
    for (auto& run : runs)
        QVERIFY(db.Add(run, error));
    // Run again finds a run's profile by its name and host.
    for (const char* name : {"db1", "web1"}) {
        // Name and host both match the runs' "<name>.lan" hosts. Web2 and the app servers get no
        // connection.
        TSSHConnection* conn = FConfig->AddConnection();
        conn->Name = name;
        conn->Host = std::string(name) + ".lan";
    }
    // A many-servers run 1 h old whose command keeps its "{name}" placeholder. Each host run
    // carries the expanded command.
    THistoryFleet fleet{0, FNow - Hour, "echo {name}"};
    // App2 starts 1 ms after app1, so it is the newest of all six rows. Having no exit code, it
    // shows as "Connection lost" in the fleet table.
    std::vector<THistoryRun> hosts = {MakeRun("app1", "echo app1", "app1\n", 0, FNow - Hour),
                                      MakeRun("app2", "echo app2", "", std::nullopt, FNow - Hour + 1)};
    QVERIFY(db.AddFleet(fleet, hosts, error));
}

void TestFrmHistory::cleanup()
{
    // The configuration goes first, then the folder object holding its file.
    FConfig.reset();
    FDir.reset();
}

void TestFrmHistory::ListsRunsNewestFirst()
{
    TfrmHistory frm(nullptr, *FConfig, FPath);
    QTreeWidget* list = Child<QTreeWidget>(frm, "LvRuns");
    QVERIFY(list);
    // Six rows: the four single runs plus one row per fleet host. Worked order: app2 (-1 h + 1
    // ms), app1 (-1 h), web2, db1, web1, db1.
    QCOMPARE(Hosts(list), QStringList({Q("app2"), Q("app1"), Q("web2"), Q("db1"), Q("web1"), Q("db1")}));
    const QTreeWidgetItem* web1 = list->topLevelItem(4);
    // Row 4 is web1. Column 0 is its start time in local time, to the second.
    QCOMPARE(web1->text(0), QDateTime::fromMSecsSinceEpoch(FNow - 4 * Hour).toString(Q("yyyy-MM-dd HH:mm:ss")));
    QCOMPARE(web1->text(2), Q("systemctl status nginx"));
    QCOMPARE(web1->text(3), Q("3"));
    QCOMPARE(web1->text(4), Q("2.5 s"));
    // Row 2 is web2, whose run kept no exit code. The cell shows "-" and the tooltip gives the
    // reason.
    QCOMPARE(list->topLevelItem(2)->text(3), Q("-"));
    QCOMPARE(list->topLevelItem(2)->toolTip(3), Q("Connection lost"));
    const QLabel* status = Child<QLabel>(frm, "LblStatus");
    // Counts every row: single runs and fleet hosts alike.
    QCOMPARE(status->text(), Q("6 runs"));
    // Wide enough to read, though it was made empty.
    QVERIFY(status->width() >= status->fontMetrics().horizontalAdvance(status->text()));
}

void TestFrmHistory::FilterNarrowsTheList_data()
{
    // Each row fills the host, command and output fields and the failed check box, then lists the
    // hosts expected, newest first.
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QStringList>("hosts");
    // Host matching ignores case: "WEB" finds web1 and web2.
    QTest::newRow("host part") << Q("WEB") << QString() << QString() << false << QStringList({Q("web2"), Q("web1")});
    // "?" stands for one character, so "app?" matches app1 and app2 but not a longer name.
    QTest::newRow("host pattern") << Q("app?") << QString() << QString() << false
                                  << QStringList({Q("app2"), Q("app1")});
    QTest::newRow("command") << QString() << Q("df") << QString() << false << QStringList({Q("db1"), Q("db1")});
    // Searches the output text: only the newer "df -h" run holds "97".
    QTest::newRow("word in output") << QString() << QString() << Q("97") << false << QStringList({Q("db1")});
    // Failed means a nonzero exit (web1, exit 3) or no exit at all (web2, app2). App1 and both db1
    // runs exited 0.
    QTest::newRow("failed only") << QString() << QString() << QString() << true
                                 << QStringList({Q("app2"), Q("web2"), Q("web1")});
    // The filters combine: web hosts, output holding "running" and failed leave only web1.
    QTest::newRow("together") << Q("web") << QString() << Q("running") << true << QStringList({Q("web1")});
    // Each part matches some runs, but none matches both, so the list ends empty.
    QTest::newRow("nothing") << Q("db") << QString() << Q("nginx") << false << QStringList();
}

void TestFrmHistory::FilterNarrowsTheList()
{
    QFETCH(QString, host);
    QFETCH(QString, command);
    QFETCH(QString, text);
    QFETCH(bool, failed);
    QFETCH(QStringList, hosts);
    TfrmHistory frm(nullptr, *FConfig, FPath);
    // Typed as a user types, each key narrowing the list at once.
    QTest::keyClicks(Child<QLineEdit>(frm, "EdHost"), host);
    QTest::keyClicks(Child<QLineEdit>(frm, "EdCommand"), command);
    QTest::keyClicks(Child<QLineEdit>(frm, "EdText"), text);
    // Set after the text fields, so the result checked is the one with every filter applied.
    Child<QCheckBox>(frm, "ChkFailed")->setChecked(failed);
    QCOMPARE(Hosts(Child<QTreeWidget>(frm, "LvRuns")), hosts);
}

void TestFrmHistory::SelectingARunShowsItsOutput()
{
    TfrmHistory frm(nullptr, *FConfig, FPath);
    QTreeWidget* list = Child<QTreeWidget>(frm, "LvRuns");
    // Row 3 is the db1 run from 3 h ago, whose output shows "/data 97%".
    SelectRows(list, {3});
    QCOMPARE(Child<QPlainTextEdit>(frm, "MemOutput")->toPlainText(), Q("/ 50%\n/data 97%\n/home 3%\n"));
    // One single-server run enables Run again. Compare needs two rows, and Open fleet needs a
    // fleet host's row.
    QVERIFY(Child<QPushButton>(frm, "BtnRunAgain")->isEnabled());
    QVERIFY(!Child<QPushButton>(frm, "BtnCompare")->isEnabled());
    QVERIFY(!Child<QPushButton>(frm, "BtnOpenFleet")->isEnabled());
    // With no row selected, the output pane is emptied rather than left showing the last run.
    list->clearSelection();
    QCOMPARE(Child<QPlainTextEdit>(frm, "MemOutput")->toPlainText(), QString());
    // A run that ended without its exit code says why in its output, not only in a tooltip.
    SelectRows(list, {2});
    // Web2's run kept no exit code. Its empty output is replaced by a line giving the reason.
    QCOMPARE(Child<QPlainTextEdit>(frm, "MemOutput")->toPlainText(), Q("# Failed: Connection lost\n"));
}

void TestFrmHistory::CompareShowsTheChangedLines()
{
    TfrmHistory frm(nullptr, *FConfig, FPath);
    QTreeWidget* list = Child<QTreeWidget>(frm, "LvRuns");
    // Rows 3 and 5 are the two "df -h" runs: 3 h old with 97%, and 5 h old with 91%.
    SelectRows(list, {3, 5});
    QPushButton* compare = Child<QPushButton>(frm, "BtnCompare");
    QVERIFY(compare->isEnabled());
    compare->click();
    // The older run is the "-" side. Its run number 1 and the newer run's 3 follow the order init
    // added them. Unchanged lines get two spaces, removed lines "- " and added lines "+ ".
    QCOMPARE(Child<QPlainTextEdit>(frm, "MemOutput")->toPlainText(),
             Q("# Run 1 (-) against run 3 (+)\n  / 50%\n- /data 91%\n+ /data 97%\n  /home 3%\n"));
}

void TestFrmHistory::RunAgainHandsTheCommandBack()
{
    TfrmHistory frm(nullptr, *FConfig, FPath);
    // Row 4 is web1's "systemctl status nginx" run.
    SelectRows(Child<QTreeWidget>(frm, "LvRuns"), {4});
    Child<QPushButton>(frm, "BtnRunAgain")->click();
    // Run again closes the window as accepted, which tells the caller to read RunAgainCommand and
    // RunAgain.
    QCOMPARE(frm.result(), int(QDialog::Accepted));
    QCOMPARE(frm.RunAgainCommand(), std::string("systemctl status nginx"));
    // Web1 is the second connection init added (index 1). It is chosen by the run's name and its
    // "web1.lan" host.
    QCOMPARE(frm.RunAgain().ProfileIds, std::vector<std::string>{FConfig->GetConnection(1)->Id});
    QVERIFY(!frm.RunAgain().Fleet);
}

std::unique_ptr<TAppConfig> TestFrmHistory::MainConfig()
{
    auto config = std::make_unique<TAppConfig>();
    // Same file name as FConfig, so the main window's History opens the history file init wrote.
    config->FileName = FConfig->FileName;
    // Every profile uses user "ops" and the default port, which is why the messages expected below
    // read "ops@<host>:22".
    auto add = [&](const char* AKey, const char* AName, const char* AHost, const std::string& AFolder = {}) {
        TSSHConnection* conn = config->AddConnection();
        conn->Name = AName;
        conn->Host = AHost;
        conn->User = "ops";
        conn->GroupId = AFolder;
        FIds[AKey] = conn->Id;
    };
    add("current", "current", "cur.lan");
    add("web1", "web1", "web1.lan");
    // A second "web1", inside folder Prod and on its own host. Only a run kept as "Prod/web1" on
    // prodweb.lan reaches it.
    add("prod web1", "web1", "prodweb.lan", AddFolder(*config, "Prod", "")->Id);
    // Stands for a profile renamed since a run: the runs name it "old-name" but keep its id.
    add("renamed", "renamed", "old.lan");
    // The profile Run again must leave active whenever it refuses or opens the many-servers
    // window.
    config->ActiveConnectionId = FIds["current"];
    return config;
}

void TestFrmHistory::PushRunAgain(TUIScript& AScript)
{
    // Queued for the next modal dialog. Any other dialog is rejected, so a wrong window fails the
    // checks that follow rather than hanging.
    AScript.PushDialog([](QDialog& ADialog) {
        auto* history = dynamic_cast<TfrmHistory*>(&ADialog);
        if (!history)
            return int(QDialog::Rejected);
        // Row 0 is the newest run, so each caller adds a run at FNow to make it the one Run again
        // acts on.
        history->LvRuns->topLevelItem(0)->setSelected(true);
        history->BtnRunAgain->click();
        // Returned as the dialog's result, so the main window sees Accepted only when Run again
        // went through.
        return history->result();
    });
}

void TestFrmHistory::RunAgainChoosesTheRunsProfile_data()
{
    QTest::addColumn<QString>("profile"); // as the run kept it
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("id");     // the kept profile id: a key of FIds, another id, or none
    QTest::addColumn<QString>("chosen"); // the key of the profile made current; empty when Run again refuses
    // The kept id wins over the kept name: the run says "old-name", yet the profile now called
    // "renamed" is chosen.
    QTest::newRow("by id, renamed since") << Q("old-name") << Q("old.lan") << Q("renamed") << Q("renamed");
    // Even a name that matches another profile is ignored once the id is found.
    QTest::newRow("by id, though its name is another's") << Q("web1") << Q("old.lan") << Q("renamed") << Q("renamed");
    // Without an id, a top-level profile is found by name and host together.
    QTest::newRow("by name, kept without an id") << Q("web1") << Q("web1.lan") << QString() << Q("web1");
    // A folder path in the kept name reaches the profile inside that folder.
    QTest::newRow("by folder path, kept without an id")
        << Q("Prod/web1") << Q("prodweb.lan") << QString() << Q("prod web1");
    // "gone" is no key of FIds, so the run keeps that text as its id. No profile has it, and Run
    // again refuses rather than falling back to the name.
    QTest::newRow("its id is gone") << Q("web1") << Q("web1.lan") << Q("gone") << QString();
    QTest::newRow("its name is gone") << Q("db9") << Q("db9.lan") << QString() << QString();
    // The name exists, but on another host, so it is not taken as the run's profile.
    QTest::newRow("the name is on another host") << Q("web1") << Q("10.9.9.9") << QString() << QString();
}

// Run again makes the run's profile current and says so, or refuses and leaves everything as it was; it never
// hands the command to whichever profile is current.
void TestFrmHistory::RunAgainChoosesTheRunsProfile()
{
    QFETCH(QString, profile);
    QFETCH(QString, host);
    QFETCH(QString, id);
    QFETCH(QString, chosen);
    auto config = MainConfig();
    // Started at FNow, so it is newer than the fleet run init added 1 h earlier, and
    // PushRunAgain's row 0 is this run.
    THistoryRun run = ::MakeRun(profile.toStdString(), host.toStdString(), "uptime", "", 0, FNow);
    // A FIds key becomes that profile's id. An empty or unknown text is kept as it is, giving runs
    // with no id or with an id no profile has.
    run.ProfileId = FIds.count(id.toStdString()) ? FIds[id.toStdString()] : id.toStdString();
    THistoryDb db(FPath);
    std::string error;
    QVERIFY2(db.Add(run, error), error.c_str());
    TfrmMain frm(std::move(config));
    // The window owns the configuration now, so later checks read it through this reference.
    TAppConfig& kept = frm.Config();

    TUIScript script;
    PushRunAgain(script);
    frm.MiHistory->trigger();
    // Only the History window was shown. A refused Run again opens nothing further.
    QCOMPARE(script.DialogsShown(), 1);
    // Refused: one message box naming the profile as kept and its user@host:port. The active
    // profile and the editor stay untouched.
    if (chosen.isEmpty()) {
        QCOMPARE(script.Boxes().size(), size_t(1));
        QCOMPARE(script.Boxes()[0].Text,
                 Q("The profile \"") + profile + Q("\" (ops@") + host +
                     Q(":22) this run was on no longer exists, so it cannot be run there again."));
        QCOMPARE(kept.ActiveConnectionId, FIds["current"]);
        QCOMPARE(frm.MemCmd->toPlainText(), QString());
        return;
    }
    // A profile that was found makes no box appear.
    QCOMPARE(script.Boxes().size(), size_t(0));
    const TSSHConnection* conn = kept.FindConnection(FIds[chosen.toStdString()]);
    QVERIFY(conn);
    QCOMPARE(kept.ActiveConnectionId, conn->Id);
    QCOMPARE(frm.MemCmd->toPlainText(), Q("uptime"));
    // The Prod profile is shown with its folder path and two spaces before the address. Any other
    // profile uses its own Display text.
    const QString where =
        chosen == Q("prod web1") ? Q("Prod/web1  (ops@prodweb.lan:22)") : QString::fromStdString(conn->Display());
    QCOMPARE(frm.StatusText(), Q("Run again on ") + where + Q(": Run starts the command there"));
    QVERIFY2(frm.LblCurConn->text().contains(where), qPrintable(frm.LblCurConn->text()));
}

// On a many-servers run, Run again opens that window with the servers still there ticked and the command as typed;
// a server that is gone is named first, and No runs nothing.
void TestFrmHistory::RunAgainOpensTheManyServersWindowWithItsServersTicked()
{
    // The main window's own settings. The fleet run below is added at FNow, so it is row 0 in
    // History.
    auto config = MainConfig();
    THistoryDb db(FPath);
    std::string error;
    THistoryFleet fleet{0, FNow, "echo {name}"};
    // Three hosts. The first is found only by its kept id, since its name no longer exists. The
    // second has neither id nor a profile of that name. The third is found through its folder
    // path.
    std::vector<THistoryRun> hosts = {::MakeRun("renamed-away", "old.lan", "echo renamed", "renamed\n", 0, FNow),
                                      ::MakeRun("gone", "gone.lan", "echo gone", "gone\n", 0, FNow),
                                      ::MakeRun("Prod/web1", "prodweb.lan", "echo web1", "web1\n", 0, FNow)};
    hosts[0].ProfileId = FIds["renamed"];
    QVERIFY2(db.AddFleet(fleet, hosts, error), error.c_str());
    TfrmMain frm(std::move(config));

    {
        // First pass: the missing profile is named in a question, answered No. Only the History
        // window counts as shown, so the many-servers window never opens.
        TUIScript script;
        script.PushAnswer(maNo);
        PushRunAgain(script);
        frm.MiHistory->trigger();
        QCOMPARE(script.Boxes().size(), size_t(1));
        QCOMPARE(script.Boxes()[0].Text,
                 Q("These profiles of the run no longer exist: gone. Run it again on the others?"));
        QCOMPARE(script.DialogsShown(), 1);
    }
    // Second pass, answering Yes: a second dialog, the many-servers window, is opened and
    // inspected, then rejected so nothing is run.
    TUIScript script;
    PushRunAgain(script);
    script.PushAnswer(maYes);
    QString command;
    std::vector<std::string> ticked;
    script.PushDialog([&](QDialog& ADialog) {
        auto* fleetRun = dynamic_cast<TfrmFleetRun*>(&ADialog);
        if (!fleetRun)
            return int(QDialog::Rejected);
        command = fleetRun->MemCommand->toPlainText();
        // Collects the ids whose tree items are checked, in the window's own order.
        for (const std::string& id : fleetRun->ConnIds())
            if (fleetRun->ConnItem(id)->checkState(0) == Qt::Checked)
                ticked.push_back(id);
        return int(QDialog::Rejected);
    });
    frm.MiHistory->trigger();
    QCOMPARE(script.DialogsShown(), 2);
    // The command as the user typed it, placeholder and all, not any host's expanded command.
    QCOMPARE(command, Q("echo {name}"));
    // In the tree's order: Prod's servers first.
    QCOMPARE(ticked, (std::vector<std::string>{FIds["prod web1"], FIds["renamed"]}));
    // Opening the many-servers window changes neither the active profile nor the main editor.
    QCOMPARE(frm.Config().ActiveConnectionId, FIds["current"]);
    QCOMPARE(frm.MemCmd->toPlainText(), QString());
}

void TestFrmHistory::ManyServersRunOpensItsTable()
{
    TfrmHistory frm(nullptr, *FConfig, FPath);
    // Row 0 is app2, a host of the fleet run, which enables Open fleet.
    SelectRows(Child<QTreeWidget>(frm, "LvRuns"), {0});
    QPushButton* open = Child<QPushButton>(frm, "BtnOpenFleet");
    QVERIFY(open->isEnabled());
    TUIScript script;
    QStringList rows, output;
    QString command, summary;
    script.PushDialog([&](QDialog& ADialog) {
        auto* fleet = dynamic_cast<TfrmFleetRun*>(&ADialog);
        if (!fleet)
            return int(QDialog::Rejected);
        command = fleet->MemCommand->toPlainText();
        for (int i = 0; i < fleet->LvResults->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = fleet->LvResults->topLevelItem(i);
            // Columns 0, 2 and 5 of each result row, joined with "|": name, exit code and failure
            // text. App2 kept no exit code, so its exit is empty and its text says "Connection
            // lost".
            rows << item->text(0) + Q("|") + item->text(2) + Q("|") + item->text(5);
        }
        summary = fleet->LblSummary->text();
        // Selecting app1's row loads that host's output into the pane below the table.
        fleet->LvResults->topLevelItem(0)->setSelected(true);
        output << fleet->MemHostOut->toPlainText();
        return int(QDialog::Rejected);
    });
    open->click();
    QCOMPARE(script.DialogsShown(), 1);
    QCOMPARE(command, Q("echo {name}"));
    QCOMPARE(rows, QStringList({Q("app1|0|"), Q("app2||Connection lost")}));
    QCOMPARE(output, QStringList({Q("app1")}));
    // Only the start is checked: the summary names the number of hosts first.
    QVERIFY2(summary.startsWith(Q("2 servers")), qPrintable(summary));
}

void TestFrmHistory::ClearDeletesEverythingAfterAsking()
{
    TfrmHistory frm(nullptr, *FConfig, FPath);
    TUIScript script;
    // Answers are used in order: the first Clear is declined, the second confirmed.
    script.PushAnswer(maNo);
    script.PushAnswer(maYes);
    Child<QPushButton>(frm, "BtnClear")->click();
    // Declining keeps all six rows.
    QCOMPARE(Child<QTreeWidget>(frm, "LvRuns")->topLevelItemCount(), 6);
    Child<QPushButton>(frm, "BtnClear")->click();
    QCOMPARE(Child<QTreeWidget>(frm, "LvRuns")->topLevelItemCount(), 0);
    QCOMPARE(script.Boxes().size(), size_t(2));
    QCOMPARE(script.Boxes()[0].Text, Q("Delete every run kept in the history? This cannot be undone."));
    // A separate handle on the file shows the deletion was stored, not only removed from the list.
    THistoryDb db(FPath);
    std::string error;
    QVERIFY(db.Open(error));
    QCOMPARE(db.RunCount(), int64_t(0));
}

void TestFrmHistory::FileThatIsNotADatabaseIsNamedInTheWindow()
{
    // 4096 bytes of one repeated letter, which SQLite will not open as a database.
    FDir->Write("garbage.sqlite", std::string(4096, 'g'));
    TfrmHistory frm(nullptr, *FConfig, FDir->File("garbage.sqlite"));
    QCOMPARE(Child<QTreeWidget>(frm, "LvRuns")->topLevelItemCount(), 0);
    const QLabel* status = Child<QLabel>(frm, "LblStatus");
    // The status names the file's full path and the error reported when opening it. The list stays
    // empty rather than the window failing.
    QCOMPARE(status->text(), QString::fromStdString("Cannot open the history file " + FDir->File("garbage.sqlite") +
                                                    ": file is not a database"));
    QVERIFY(status->width() >= status->fontMetrics().horizontalAdvance(status->text()));
}

void TestFrmHistory::EveryControlIsWholeAtEverySize_data()
{
    // Zero selects the window's minimum size. Other sizes go through UIPx, so they scale with the
    // screen like the window's own.
    QTest::addColumn<int>("width"); // logical pixels; 0 for the window's minimum
    QTest::addColumn<int>("height");
    QTest::newRow("minimum") << 0 << 0;
    QTest::newRow("default") << 980 << 660;
    QTest::newRow("1600x1000") << 1600 << 1000;
}

// However the window is sized, every control lies whole inside its panel and the window, none overlaps another,
// the list of runs has room for rows and the status line for its text.
void TestFrmHistory::EveryControlIsWholeAtEverySize()
{
    QFETCH(int, width);
    QFETCH(int, height);
    TfrmHistory frm(nullptr, *FConfig, FPath);
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    // The window is shown before resizing so the layout runs at the real size.
    const QSize size = width == 0 ? frm.minimumSize() : QSize(UIPx(width), UIPx(height));
    frm.resize(size);
    // Retried until the window system applies the size.
    QTRY_COMPARE(frm.size(), size);
    QApplication::processEvents();
    // Returns an empty text when every control is whole. Otherwise it returns a description of the
    // first that is not, printed on failure.
    const QString cut = FirstControlNotWhole(frm);
    QVERIFY2(cut.isEmpty(), qPrintable(cut));
    QVERIFY(frm.ChkFailed->isVisible());
    // At least three rows of the run list stay visible, even at the minimum size.
    QVERIFY2(VisibleRows(*frm.LvRuns) >= 3, qPrintable(QString::number(VisibleRows(*frm.LvRuns))));
    const QLabel* status = Child<QLabel>(frm, "LblStatus");
    // A one-pixel-high strip from the label's origin, as wide as its text, must lie inside the
    // window, so the whole status text is on screen.
    QVERIFY(frm.rect().contains(
        QRect(status->mapTo(&frm, QPoint(0, 0)), QSize(status->fontMetrics().horizontalAdvance(status->text()), 1))));
}

QTEST_MAIN(TestFrmHistory)
#include "test_FrmHistory.moc"
