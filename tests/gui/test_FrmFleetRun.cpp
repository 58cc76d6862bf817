// The window that runs one command on several servers, against a real sshd listening on several ports: mixed
// outcomes, the summary, the failure filter, one server's output, grouping, export, the question about new host
// keys, Stop and unsaved passwords; and how the main window opens it.
#include "Accelerators.h"
#include "FolderTree.h"
#include "LocalPort.h"
#include "SshdFixture.h"
#include "TempFolder.h"
#include "WholeControls.h"
#include "core/config/uAppConfig.h"
#include "core/history/uHistory.h"
#include "gui/fleet/uFrmFleetPasswords.h"
#include "gui/fleet/uFrmFleetRun.h"
#include "gui/fleet/uFrmFleetTrust.h"
#include "gui/history/uFrmHistory.h"
#include "gui/kit/uToolIcons.h"
#include "gui/kit/uUI.h"
#include "gui/main/uFrmMain.h"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <fstream>
#include <sstream>

namespace {

// Both overloads turn literals and std::strings into QStrings; the char* overload reads UTF-8.
QString Q(const char* AText)
{
    return QString::fromUtf8(AText);
}

QString Q(const std::string& AText)
{
    return QString::fromStdString(AText);
}

std::string ReadAll(const std::string& APath)
{
    // A file that cannot be opened gives an empty string. TrustSkipFailsThemAndKeepsNothing relies
    // on this to show that no settings file was written.
    std::ifstream in(APath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads only the top-level rows, never the servers under a group or folder row. With AVisibleOnly
// set, rows a filter hides are left out.
QStringList Column(const QTreeWidget* AList, int AColumn, bool AVisibleOnly = false)
{
    QStringList texts;
    for (int i = 0; i < AList->topLevelItemCount(); ++i)
        if (!AVisibleOnly || !AList->topLevelItem(i)->isHidden())
            texts << AList->topLevelItem(i)->text(AColumn);
    return texts;
}

// How long, in milliseconds, RunToEnd and the waits below allow a run before failing instead of
// hanging.
constexpr int RunTimeoutMs = 30000;

// Every run the history holds, in the order of their profiles' names.
bool StoredRuns(THistoryDb& ADb, std::vector<THistoryRun>& ARuns, std::string& AError)
{
    if (!ADb.Find({}, ARuns, AError))
        return false;
    // Sorting by profile name fixes which server is runs[0] and runs[1], whatever order Find
    // returns them in.
    std::sort(ARuns.begin(), ARuns.end(), [](const auto& A, const auto& B) { return A.Profile < B.Profile; });
    return true;
}
// The run's table names each server's folder in this column (shown second).
constexpr int ColFolder = 6;

// Texts of AItem's children.
QStringList Children(const QTreeWidgetItem* AItem)
{
    QStringList texts;
    for (int i = 0; i < AItem->childCount(); ++i)
        texts << AItem->child(i)->text(0);
    return texts;
}

// Shown means neither the row nor a folder above it is hidden.
bool IsShown(const QTreeWidgetItem* AItem)
{
    for (; AItem; AItem = AItem->parent())
        if (AItem->isHidden())
            return false;
    return true;
}

// Each row of the results table as "server|state|exit|lines|message" (the time left out: it is measured anew).
QStringList TableRows(const QTreeWidget* AList)
{
    QStringList rows;
    for (int i = 0; i < AList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = AList->topLevelItem(i);
        rows << QStringList{item->text(0), item->text(1), item->text(2), item->text(4), item->text(5)}.join(u'|');
    }
    return rows;
}

// Each group as "count|exit|output" (a "*" before it when shown in bold), then its servers, one line each.
QStringList GroupRows(const QTreeWidget* AGroups)
{
    QStringList rows;
    for (int i = 0; i < AGroups->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* group = AGroups->topLevelItem(i);
        // Only the group's first column is checked for bold; the star then shows which groups the
        // window picked out.
        rows << QString(group->font(0).bold() ? QStringLiteral("*") : QString()) +
                    QStringList{group->text(0), group->text(1), group->text(2)}.join(u'|');
        for (int k = 0; k < group->childCount(); ++k)
            rows << QStringLiteral("  ") + group->child(k)->text(0);
    }
    return rows;
}

// Prod (tag live) > Web (user ops) with web1 and web2, Prod > Db with db1, Lab with another web1 (tag test), an
// empty folder, and solo at the top level; every host 10.0.0.N.
struct TFleetFolders
{
    std::unique_ptr<TAppConfig> Config = std::make_unique<TAppConfig>();
    std::string Web1, Web2, Db1, LabWeb1, Solo;

    TFleetFolders()
    {
        // AddFolder takes the name, then the parent's id (empty for the top level), then the user
        // and the tags the folder gives to everything under it.
        TGroup* prod = AddFolder(*Config, "Prod", "", "", {"live"});
        TGroup* web = AddFolder(*Config, "Web", prod->Id, "ops");
        TGroup* db = AddFolder(*Config, "Db", prod->Id);
        TGroup* lab = AddFolder(*Config, "Lab", "");
        AddFolder(*Config, "Empty", "");
        int n = 0;
        auto add = [&](const char* AName, const TGroup* AFolder, const char* AUser, std::vector<std::string> ATags) {
            TSSHConnection* c = Config->AddConnection();
            c->Name = AName;
            c->Host = "10.0.0." + std::to_string(++n);
            c->User = AUser;
            // A null folder leaves GroupId empty, which puts the profile at the top level of the
            // tree.
            c->GroupId = AFolder ? AFolder->Id : std::string();
            c->Tags = std::move(ATags);
            return c->Id;
        };
        Web1 = add("web1", web, "", {});
        Web2 = add("web2", web, "", {});
        Db1 = add("db1", db, "root", {});
        // The tag is "Test" with a capital letter, so the "tag:test" filter case shows that tag
        // matching ignores case.
        LabWeb1 = add("web1", lab, "u", {"Test"});
        Solo = add("solo", nullptr, "u", {});
    }
};

} // namespace

class TestFrmFleetRun : public QObject
{
    Q_OBJECT

private:
    // A key profile on the APortIndex-th port of the test server; trusted unless ATrusted is false.
    TSSHConnection* AddProfile(TAppConfig& AConfig, const std::string& AName, size_t APortIndex, bool ATrusted = true);
    // Settings kept in memory until something saves them. The file name decides where the trusted
    // keys and the history are written.
    std::unique_ptr<TAppConfig> NewConfig();
    // The window with every profile of AConfig checked.
    std::unique_ptr<TfrmFleetRun> NewWindow(TAppConfig& AConfig, const char* ACommand);
    // Runs the command and waits for the end. Running() must be true right after the click, so a
    // run that is refused fails here at once instead of timing out.
    void RunToEnd(TfrmFleetRun& AFrm);

    // One sshd for the whole test case, started in initTestCase and stopped in cleanupTestCase.
    std::unique_ptr<TSshdServer> FServer;
    // After a successful start this holds the server's own port first, then the three extra ones.
    // AddProfile picks from it by index.
    std::vector<int> FPorts;
    // Empty when the server started; otherwise the reason every server test skips with.
    QString FSkip;
    // A new folder for each test, so the settings file and the history beside it always start
    // empty.
    std::unique_ptr<TTempFolder> FDir;

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void RunManyIconIsTwoGreenTriangles();
    void MainWindowOpensItWithTheEditorText();
    void FilterAndSelectAllActOnShownServers();
    void RefusesBeforeAnythingRuns();
    void ServersShowAsTheFolderTree();
    void FolderTicksEverythingUnderIt();
    void FilterTermsOfTheFindBox();
    void EveryControlIsWholeAtEverySize_data();
    void EveryControlIsWholeAtEverySize();

    void MixedOutcomesFilterOutputGroupsAndExport();
    void TrustAllKeepsNewKeysAndLeavesTheChangedOneOut();
    void TrustSkipFailsThemAndKeepsNothing();
    void TrustHoldsForTheRunWhenTheSettingsCannotBeSaved();
    void TrustReviewAsksEachServer();
    void StopEndsEveryServer();
    void LiveOutputInColourAndClosingAsksFirst();
    void UnsavedPasswordIsAskedOnceOrSkipped();
    void FailedServersAreCountedGroupedAndExplained();
    void UnsavedPassphraseIsAskedAndNotKept();
    void OptionsReachTheRun();
    void SixtyFourServersStreaming();
    void RunIsKeptInTheHistory();
    void ReopenedRunShowsTheLiveSummaryAndGroups();
    void FolderRunNamesEachServersFolder();
};

void TestFrmFleetRun::initTestCase()
{
    // The extra ports are chosen before the start and passed as extra Port lines. Profiles on
    // different ports then count as different servers of one sshd.
    FServer = std::make_unique<TSshdServer>();
    std::vector<std::string> extra;
    for (int i = 0; i < 3; ++i) {
        // Each probe supplies a free local port number, which is handed to sshd below.
        TLocalPort probe(false);
        FPorts.push_back(probe.Port());
    }
    for (int port : FPorts)
        extra.push_back("Port " + std::to_string(port));
    std::string error;
    // On failure the error goes into FSkip, so every test against the server skips with the
    // reason.
    if (!FServer->Start(error, extra))
        FSkip = Q("cannot start the test sshd: " + error);
    else
        FPorts.insert(FPorts.begin(), FServer->Port());
}

void TestFrmFleetRun::cleanupTestCase()
{
    FServer.reset();
}

void TestFrmFleetRun::init()
{
    // Each test gets its own folder, which keeps one test's history out of another's.
    FDir = std::make_unique<TTempFolder>();
}

void TestFrmFleetRun::cleanup()
{
    FDir.reset();
}

std::unique_ptr<TAppConfig> TestFrmFleetRun::NewConfig()
{
    auto config = std::make_unique<TAppConfig>();
    config->FileName = FDir->File("pellmar.json");
    return config;
}

TSSHConnection* TestFrmFleetRun::AddProfile(TAppConfig& AConfig, const std::string& AName, size_t APortIndex,
                                            bool ATrusted)
{
    TSSHConnection* c = AConfig.AddConnection();
    c->Name = AName;
    c->Host = TSshdServer::Host;
    // The index wraps around modulo the number of ports: with four ports, 64 profiles cycle
    // through them, 16 on each.
    c->Port = FPorts.empty() ? 22 : FPorts.at(APortIndex % FPorts.size());
    c->User = FServer->User();
    c->Auth = akKey;
    // Key login with the server's Ed25519 key. Tests that need a password or a passphrase change
    // Auth or PrivateKey afterwards.
    c->PrivateKey = FServer->Keys().Ed25519;
    if (ATrusted)
        c->AddTrust(FServer->HostFingerprint());
    return c;
}

std::unique_ptr<TfrmFleetRun> TestFrmFleetRun::NewWindow(TAppConfig& AConfig, const char* ACommand)
{
    auto frm = std::make_unique<TfrmFleetRun>(nullptr, AConfig, Q(ACommand));
    // Ticks every profile in ConnIds order, the order the results table lists them in.
    frm->CheckConns(frm->ConnIds());
    return frm;
}

void TestFrmFleetRun::RunToEnd(TfrmFleetRun& AFrm)
{
    AFrm.BtnRun->click();
    QVERIFY(AFrm.Running());
    QTRY_VERIFY_WITH_TIMEOUT(!AFrm.Running(), RunTimeoutMs);
}

// ---- Without a server

void TestFrmFleetRun::RunManyIconIsTwoGreenTriangles()
{
    // The raw 16x16 drawing uses 255,0,255 as the key colour for its background. BuildRunManyIcon
    // turns that background transparent, as the alpha check at (0,0) shows.
    const QImage image = DrawRunManyIcon();
    QCOMPARE(image.size(), QSize(16, 16));
    const QColor green(0, 128, 0);
    const QColor key(255, 0, 255);
    // Two points inside the triangles are green. The gap between them and both side edges are key
    // colour, and (1,4) is black.
    QCOMPARE(QColor(image.pixel(3, 8)), green);
    QCOMPARE(QColor(image.pixel(10, 8)), green);
    QCOMPARE(QColor(image.pixel(5, 5)), key);
    QCOMPARE(QColor(image.pixel(0, 8)), key);
    QCOMPARE(QColor(image.pixel(15, 8)), key);
    QCOMPARE(QColor(image.pixel(1, 4)), QColor(0, 0, 0));
    const QImage shown = BuildRunManyIcon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(qAlpha(shown.pixel(0, 0)), 0);
    QCOMPARE(shown.pixel(10, 8), qRgba(0, 128, 0, 255));
    // It comes on its own: the toolbar's image list (with Stop's square) stays as it is.
    QCOMPARE(BuildToolIcons().size(), size_t(7));
}

void TestFrmFleetRun::MainWindowOpensItWithTheEditorText()
{
    auto config = NewConfig();
    TSSHConnection* conn = config->AddConnection();
    conn->Name = "alpha";
    conn->Host = "127.0.0.1";
    conn->User = "u";
    // The main window takes over the settings, so config must not be used after this line.
    TfrmMain frm(std::move(config));

    const QList<QAction*> menu = frm.MiCmd->actions();
    QVERIFY(menu.indexOf(frm.MiRunMany) > menu.indexOf(frm.MiRun)); // after Run and its Stop
    QCOMPARE(frm.MiRunMany->text(), Q("Run on &Several Servers..."));
    QCOMPARE(frm.MiRunMany->objectName(), Q("MiRunMany"));
    const QList<QAction*> tools = frm.Toolbar->actions();
    QVERIFY(tools.indexOf(frm.TbRunMany) > tools.indexOf(frm.TbRun));
    QCOMPARE(frm.TbRunMany->objectName(), Q("TbRunMany"));
    QCOMPARE(frm.TbRunMany->toolTip(), Q("Run on Several Servers"));
    QVERIFY(!frm.TbRunMany->icon().isNull());

    // Leading spaces and the final line end are dropped on the way to the dialog, which must show
    // just "uptime".
    frm.MemCmd->setPlainText(Q("  uptime\n"));
    TUIScript script;
    QString command;
    QStringList servers;
    QString caption;
    // Stands in for showing the dialog: it reads the caption, the command and the listed servers,
    // then rejects, so nothing runs.
    auto look = [&](QDialog& ADialog) {
        auto* fleet = dynamic_cast<TfrmFleetRun*>(&ADialog);
        if (!fleet)
            return int(QDialog::Rejected);
        caption = fleet->windowTitle();
        command = fleet->MemCommand->toPlainText();
        for (int i = 0; i < fleet->LstConns->topLevelItemCount(); ++i)
            servers << fleet->LstConns->topLevelItem(i)->text(0);
        return int(QDialog::Rejected);
    };
    script.PushDialog(look);
    frm.MiRunMany->trigger();
    QCOMPARE(script.DialogsShown(), 1);
    QCOMPARE(caption, Q("Run on Several Servers"));
    QCOMPARE(command, Q("uptime"));
    // A server row reads "name  (user@host:port)", with port 22 when the profile sets none.
    QCOMPARE(servers, QStringList{Q("alpha  (u@127.0.0.1:22)")});

    // Queued again for the toolbar button, which must open the same dialog; the count of dialogs
    // shown goes up to two.
    script.PushDialog(look);
    frm.TbRunMany->trigger();
    QCOMPARE(script.DialogsShown(), 2);
}

void TestFrmFleetRun::EveryControlIsWholeAtEverySize_data()
{
    // A zero in either column means that side uses the window's own minimum.
    QTest::addColumn<int>("width"); // logical pixels; 0 for the window's minimum
    QTest::addColumn<int>("height");
    QTest::newRow("minimum") << 0 << 0;
    QTest::newRow("minimum width, tall") << 0 << 900;
    QTest::newRow("default") << 1040 << 700;
    QTest::newRow("1600x1000") << 1600 << 1000;
}

// However the window is sized, every control lies whole inside its panel and the window, none overlaps another,
// and the table has room for rows.
void TestFrmFleetRun::EveryControlIsWholeAtEverySize()
{
    QFETCH(int, width);
    QFETCH(int, height);
    auto config = NewConfig();
    TfrmFleetRun frm(nullptr, *config, Q("true"));
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    // UIPx scales the logical pixels of the data row for the current screen; a zero keeps the
    // window's minimum on that side.
    const QSize size(width == 0 ? frm.minimumWidth() : UIPx(width), height == 0 ? frm.minimumHeight() : UIPx(height));
    frm.resize(size);
    // The window system may apply the resize later, so this waits until the size has actually
    // changed.
    QTRY_COMPARE(frm.size(), size);
    QApplication::processEvents();
    // FirstControlNotWhole gives an empty string when every control fits; otherwise it describes
    // the first one that does not, and that text becomes the failure message.
    const QString cut = FirstControlNotWhole(frm);
    QVERIFY2(cut.isEmpty(), qPrintable(cut));
    QVERIFY2(VisibleRows(*frm.LvResults) >= 3, qPrintable(QString::number(VisibleRows(*frm.LvResults))));
    QVERIFY(frm.ChkStopFirst->isVisible());
}

void TestFrmFleetRun::FilterAndSelectAllActOnShownServers()
{
    auto config = NewConfig();
    for (const char* name : {"web-1", "web-2", "db-1"}) {
        TSSHConnection* c = config->AddConnection();
        c->Name = name;
        c->Host = "127.0.0.1";
        c->User = "u";
    }
    TfrmFleetRun frm(nullptr, *config, Q("true"));
    // Defaults before any run: 8 servers at a time, within a range of 1 to 64, no time limit, Stop
    // on first failure off, and Stop disabled.
    QCOMPARE(frm.EdParallel->value(), 8);
    QCOMPARE(frm.EdParallel->minimum(), 1);
    QCOMPARE(frm.EdParallel->maximum(), 64);
    QCOMPARE(frm.EdTimeLimit->text(), Q("none"));
    QVERIFY(!frm.ChkStopFirst->isChecked());
    QVERIFY(!frm.BtnStop->isEnabled());

    // The filter ignores case: "WEB" shows web-1 and web-2 and hides db-1.
    frm.EdConnFilter->setText(Q("WEB"));
    QVERIFY(!frm.LstConns->topLevelItem(0)->isHidden());
    QVERIFY(!frm.LstConns->topLevelItem(1)->isHidden());
    QVERIFY(frm.LstConns->topLevelItem(2)->isHidden());
    // All ticks only the rows that are shown, so db-1 stays unticked once the filter is cleared.
    frm.BtnSelAll->click();
    frm.EdConnFilter->clear();
    QVERIFY(!frm.LstConns->topLevelItem(2)->isHidden());
    QCOMPARE(frm.LstConns->topLevelItem(0)->checkState(0), Qt::Checked);
    QCOMPARE(frm.LstConns->topLevelItem(1)->checkState(0), Qt::Checked);
    QCOMPARE(frm.LstConns->topLevelItem(2)->checkState(0), Qt::Unchecked);
    // "-2" shows only web-2. None unticks it and leaves web-1 ticked.
    frm.EdConnFilter->setText(Q("-2"));
    frm.BtnSelNone->click();
    frm.EdConnFilter->clear();
    QCOMPARE(frm.LstConns->topLevelItem(0)->checkState(0), Qt::Checked);
    QCOMPARE(frm.LstConns->topLevelItem(1)->checkState(0), Qt::Unchecked);
}

void TestFrmFleetRun::ServersShowAsTheFolderTree()
{
    TFleetFolders f;
    TfrmFleetRun frm(nullptr, *f.Config, Q("true"));
    // At the top level the folders come first, then the servers outside any folder. The Empty
    // folder, which holds no server, is not listed.
    QCOMPARE(Column(frm.LstConns, 0), (QStringList{Q("Prod"), Q("Lab"), Q("solo  (u@10.0.0.5:22)")}));
    const QTreeWidgetItem* prod = frm.LstConns->topLevelItem(0);
    QCOMPARE(Children(prod), (QStringList{Q("Web"), Q("Db")}));
    // A server shows the user it connects as: the folder's where it sets none.
    QCOMPARE(Children(prod->child(0)), (QStringList{Q("web1  (ops@10.0.0.1:22)"), Q("web2  (ops@10.0.0.2:22)")}));
    QCOMPARE(Children(prod->child(1)), QStringList{Q("db1  (root@10.0.0.3:22)")});
    QCOMPARE(Children(frm.LstConns->topLevelItem(1)), QStringList{Q("web1  (u@10.0.0.4:22)")});
    // Tree order is the order a run lists its servers in.
    QCOMPARE(frm.ConnIds(), (std::vector<std::string>{f.Web1, f.Web2, f.Db1, f.LabWeb1, f.Solo}));
}

void TestFrmFleetRun::FolderTicksEverythingUnderIt()
{
    TFleetFolders f;
    TfrmFleetRun frm(nullptr, *f.Config, Q("true"));
    QTreeWidgetItem* prod = frm.LstConns->topLevelItem(0);
    QTreeWidgetItem* web = prod->child(0);
    // The ids of the ticked servers, read in tree order.
    auto checked = [&] {
        std::vector<std::string> ids;
        for (const std::string& id : frm.ConnIds())
            if (frm.ConnItem(id)->checkState(0) == Qt::Checked)
                ids.push_back(id);
        return ids;
    };
    // Ticking Prod ticks web1, web2 and db1 under it. Lab's web1 and solo stay as they were.
    prod->setCheckState(0, Qt::Checked);
    QCOMPARE(checked(), (std::vector<std::string>{f.Web1, f.Web2, f.Db1}));
    // With one of Web's servers unticked, Web and Prod both become partly ticked, while Db, whose
    // only server is still ticked, stays fully ticked.
    frm.ConnItem(f.Web2)->setCheckState(0, Qt::Unchecked);
    QCOMPARE(web->checkState(0), Qt::PartiallyChecked);
    QCOMPARE(prod->checkState(0), Qt::PartiallyChecked);
    QCOMPARE(prod->child(1)->checkState(0), Qt::Checked);
    // Unticking the Web row unticks both of its servers, which leaves only db1.
    web->setCheckState(0, Qt::Unchecked);
    QCOMPARE(checked(), std::vector<std::string>{f.Db1});
    // Ticking both web servers again makes Web full, and with Db already full, Prod becomes fully
    // ticked as well.
    frm.ConnItem(f.Web1)->setCheckState(0, Qt::Checked);
    frm.ConnItem(f.Web2)->setCheckState(0, Qt::Checked);
    QCOMPARE(prod->checkState(0), Qt::Checked);

    // The run takes the ticked servers in tree order, whatever ticked them: with none at all it refuses.
    prod->setCheckState(0, Qt::Unchecked);
    TUIScript script;
    frm.BtnRun->click();
    QVERIFY(!frm.Running());
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(script.Boxes()[0].Text, Q("No server was chosen"));
}

void TestFrmFleetRun::FilterTermsOfTheFindBox()
{
    TFleetFolders f;
    // Shown lists the server ids left visible, in tree order; Folders lists the folder rows left
    // visible. A folder stays only when something under it matches. Terms separated by a space
    // must all match, so "web folder:lab" leaves only Lab's web1.
    struct
    {
        const char* Name;
        const char* Filter;
        std::vector<std::string> Shown;
        QStringList Folders;
    } cases[] = {
        {"nothing typed", "", {f.Web1, f.Web2, f.Db1, f.LabWeb1, f.Solo}, {Q("Prod"), Q("Web"), Q("Db"), Q("Lab")}},
        {"a name in two folders", "WEB1", {f.Web1, f.LabWeb1}, {Q("Prod"), Q("Web"), Q("Lab")}},
        {"a folder's name", "db", {f.Db1}, {Q("Prod"), Q("Db")}},
        {"the user a folder gives", "ops", {f.Web1, f.Web2}, {Q("Prod"), Q("Web")}},
        {"a folder's tag", "tag:LIVE", {f.Web1, f.Web2, f.Db1}, {Q("Prod"), Q("Web"), Q("Db")}},
        {"a profile's tag, any case", "tag:test", {f.LabWeb1}, {Q("Lab")}},
        {"a folder and all under it", "folder:prod/web", {f.Web1, f.Web2}, {Q("Prod"), Q("Web")}},
        {"terms together", "web folder:lab", {f.LabWeb1}, {Q("Lab")}},
        {"no match", "tag:nowhere", {}, {}},
    };
    TfrmFleetRun frm(nullptr, *f.Config, Q("true"));
    for (const auto& k : cases) {
        frm.EdConnFilter->setText(Q(k.Filter));
        std::vector<std::string> shown;
        // IsShown walks up through the parents, so a server counts as hidden when its folder row
        // is hidden.
        for (const std::string& id : frm.ConnIds())
            if (IsShown(frm.ConnItem(id)))
                shown.push_back(id);
        QVERIFY2(shown == k.Shown, k.Name);
        QStringList folders;
        for (QTreeWidgetItemIterator it(frm.LstConns); *it; ++it)
            if ((*it)->childCount() > 0 && IsShown(*it))
                folders << (*it)->text(0);
        QVERIFY2(folders == k.Folders, k.Name);
    }

    // All and None tick and untick only what the filter shows, folders' rows following.
    frm.EdConnFilter->setText(Q("web1"));
    frm.BtnSelAll->click();
    frm.EdConnFilter->setText(Q("folder:prod"));
    frm.BtnSelNone->click();
    frm.EdConnFilter->clear();
    QCOMPARE(frm.ConnItem(f.LabWeb1)->checkState(0), Qt::Checked);
    for (const std::string& id : {f.Web1, f.Web2, f.Db1, f.Solo})
        QCOMPARE(frm.ConnItem(id)->checkState(0), Qt::Unchecked);
    QCOMPARE(frm.LstConns->topLevelItem(1)->checkState(0), Qt::Checked);
}

void TestFrmFleetRun::RefusesBeforeAnythingRuns()
{
    auto config = NewConfig();
    TSSHConnection* c = config->AddConnection();
    c->Name = "a";
    c->Host = "127.0.0.1";
    c->User = "u";
    struct
    {
        const char* Command;
        bool Checked;
        const char* Message;
    } cases[] = {
        {"true", false, "No server was chosen"},
        {"  \n ", true, "The command is empty"},
        {"echo {hostname}", true,
         "Unknown placeholder {hostname} in the command (known: {host}, {port}, {user}, {name})"},
    };
    for (const auto& k : cases) {
        // The command reaches the window through its constructor, so every case needs a new
        // window.
        TfrmFleetRun frm(nullptr, *config, Q(k.Command));
        if (k.Checked)
            frm.CheckConns(frm.ConnIds());
        TUIScript script;
        frm.BtnRun->click();
        QVERIFY(!frm.Running());
        QCOMPARE(script.Boxes().size(), size_t(1));
        QCOMPARE(script.Boxes()[0].Kind, mkWarning);
        QCOMPARE(script.Boxes()[0].Text, Q(k.Message));
        QCOMPARE(frm.LvResults->topLevelItemCount(), 0);
    }
}

// ---- Against the test server

void TestFrmFleetRun::MixedOutcomesFilterOutputGroupsAndExport()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    auto config = NewConfig();
    // Three servers on the test server's ports, and a fourth pointed at a port where nothing is
    // listening.
    AddProfile(*config, "ok-a", 0);
    AddProfile(*config, "ok-b", 1);
    AddProfile(*config, "odd", 2);
    TLocalPort closed(false);
    AddProfile(*config, "closed", 3)->Port = closed.Port();
    // Every server prints "same". For "odd", the test fails, so it also prints "different" and
    // exits with 2.
    auto frm = NewWindow(*config, "echo same; test {name} != odd || (echo different; exit 2)");
    RunToEnd(*frm);

    QCOMPARE(Column(frm->LvResults, 0), (QStringList{Q("ok-a"), Q("ok-b"), Q("odd"), Q("closed")}));
    QCOMPARE(Column(frm->LvResults, 1), (QStringList{Q("done"), Q("done"), Q("done"), Q("failed")}));
    QCOMPARE(Column(frm->LvResults, 2), (QStringList{Q("0"), Q("0"), Q("2"), QString()}));
    // The lines column counts the output lines: one for each ok server, two for odd, none for the
    // server that could not be reached.
    QCOMPARE(Column(frm->LvResults, 4), (QStringList{Q("1"), Q("1"), Q("2"), Q("0")}));
    QCOMPARE(frm->LvResults->topLevelItem(3)->text(5),
             Q("Cannot connect to 127.0.0.1:" + std::to_string(closed.Port()) +
               ": Connection refused (nothing is listening)"));
    // Only the unit is checked, since the time itself changes from run to run.
    QVERIFY(frm->LvResults->topLevelItem(0)->text(3).endsWith(Q(" s")));
    QCOMPARE(frm->LblSummary->text(), Q("4 servers: 2 succeeded, 1 failed (exit 2), 1 unreachable"));
    QVERIFY(frm->BtnRun->isEnabled());
    QVERIFY(!frm->BtnStop->isEnabled());

    // One server's output below the table.
    frm->LvResults->setCurrentItem(frm->LvResults->topLevelItem(2));
    // Several lines of output are shown joined by line ends, with no final empty line.
    QCOMPARE(frm->MemHostOut->toPlainText(), Q("same\ndifferent"));
    frm->LvResults->setCurrentItem(frm->LvResults->topLevelItem(0));
    QCOMPARE(frm->MemHostOut->toPlainText(), Q("same"));

    // Only failures; the output of a server it hides goes with it.
    frm->ChkFailuresOnly->setChecked(true);
    QCOMPARE(Column(frm->LvResults, 0, true), (QStringList{Q("odd"), Q("closed")}));
    QCOMPARE(frm->MemHostOut->toPlainText(), QString());
    {
        // Export writes what is shown, and its question says so.
        TUIScript script;
        const std::string failuresPath = FDir->File("failures.csv");
        script.PushFileName(Q(failuresPath));
        frm->BtnExport->click();
        QCOMPARE(script.Files().size(), size_t(1));
        QCOMPARE(script.Files()[0].Caption, Q("Export Results of the Failures Shown"));
        // The CSV rows end in CRLF, so splitting gives the header, the two failures, and an empty
        // string after the last line end.
        const QStringList rows = Q(ReadAll(failuresPath)).split(Q("\r\n"));
        QCOMPARE(rows.size(), 4);
        QVERIFY(rows[1].startsWith(Q("odd,")));
        QVERIFY(rows[2].startsWith(Q("closed,")));
    }
    frm->ChkFailuresOnly->setChecked(false);
    QCOMPARE(Column(frm->LvResults, 0, true).size(), 4);

    // Grouped by output: the two alike first, the odd one out on its own, in bold; then the server that failed.
    frm->ChkGroup->setChecked(true);
    QCOMPARE(frm->PgResults->currentWidget(), frm->LvGroups);
    QCOMPARE(frm->LvGroups->topLevelItemCount(), 3);
    const QTreeWidgetItem* big = frm->LvGroups->topLevelItem(0);
    const QTreeWidgetItem* odd = frm->LvGroups->topLevelItem(1);
    QCOMPARE(big->text(0), Q("2 servers"));
    QCOMPARE(big->text(1), Q("0"));
    QCOMPARE(big->text(2), Q("same"));
    QCOMPARE(big->childCount(), 2);
    QCOMPARE(big->child(0)->text(0), Q("ok-a"));
    QCOMPARE(big->child(1)->text(0), Q("ok-b"));
    QVERIFY(!big->font(0).bold());
    QCOMPARE(odd->text(0), Q("1 server"));
    QCOMPARE(odd->text(1), Q("2"));
    QCOMPARE(odd->text(2), Q("same | different"));
    QCOMPARE(odd->child(0)->text(0), Q("odd"));
    QVERIFY(odd->font(0).bold());
    QCOMPARE(frm->LvGroups->topLevelItem(2)->text(2), frm->LvResults->topLevelItem(3)->text(5));
    QCOMPARE(frm->LvGroups->topLevelItem(2)->child(0)->text(0), Q("closed"));
    // Selecting a group shows the output its servers share.
    frm->LvGroups->setCurrentItem(frm->LvGroups->topLevelItem(1));
    QCOMPARE(frm->MemHostOut->toPlainText(), Q("same\ndifferent"));
    frm->LvGroups->setCurrentItem(big->child(1));
    QCOMPARE(frm->MemHostOut->toPlainText(), Q("same"));
    frm->ChkGroup->setChecked(false);
    QCOMPARE(frm->PgResults->currentWidget(), frm->LvResults);

    // Export as CSV and as JSON.
    TUIScript script;
    const std::string csvPath = FDir->File("results.csv");
    const std::string jsonPath = FDir->File("results.JSON");
    // Three answers for three clicks: a CSV name, a JSON name written in upper case, and a cancel.
    // The cancel writes nothing and raises no message box.
    script.PushFileName(Q(csvPath));
    script.PushFileName(Q(jsonPath));
    script.PushFileName(std::nullopt);
    frm->BtnExport->click();
    frm->BtnExport->click();
    frm->BtnExport->click();
    QCOMPARE(script.Files().size(), size_t(3));
    QVERIFY(script.Files()[0].Save);
    // The first question offers fleet-results.csv; the file name's extension decides the format,
    // even as .JSON in upper case.
    QCOMPARE(script.Files()[0].Proposed, Q("fleet-results.csv"));
    QCOMPARE(script.Files()[0].Filter, Q("CSV files (*.csv);;JSON files (*.json)"));
    QCOMPARE(script.Boxes().size(), size_t(0));

    QStringList csv = Q(ReadAll(csvPath)).split(Q("\r\n"));
    // Header, four servers and the empty string after the final CRLF.
    QCOMPARE(csv.size(), 6);
    QCOMPARE(csv[0], Q("server,address,state,exit_code,seconds,lines,error"));
    QCOMPARE(csv[5], QString());
    const QString user = Q(FServer->User());
    // Drops field 4, the seconds, which change from run to run, so the rest can be compared
    // exactly.
    auto withoutSeconds = [](const QString& ALine) {
        QStringList fields = ALine.split(u',');
        fields.removeAt(4);
        return fields.join(u',');
    };
    QCOMPARE(withoutSeconds(csv[1]),
             Q("ok-a,") + user + Q("@127.0.0.1:") + QString::number(FPorts[0]) + Q(",done,0,1,"));
    QCOMPARE(withoutSeconds(csv[3]),
             Q("odd,") + user + Q("@127.0.0.1:") + QString::number(FPorts[2]) + Q(",done,2,2,"));
    // A failed server has an empty exit code and its error in the last field.
    QCOMPARE(withoutSeconds(csv[4]), Q("closed,") + user + Q("@127.0.0.1:") + QString::number(closed.Port()) +
                                         Q(",failed,,0,Cannot connect to 127.0.0.1:") + QString::number(closed.Port()) +
                                         Q(": Connection refused (nothing is listening)"));

    const auto json = nlohmann::json::parse(ReadAll(jsonPath));
    // The JSON keeps the command with {name} unexpanded, and each server's output as an array of
    // lines.
    QCOMPARE(Q(json["command"].get<std::string>()), Q("echo same; test {name} != odd || (echo different; exit 2)"));
    QCOMPARE(Q(json["summary"].get<std::string>()), Q("4 servers: 2 succeeded, 1 failed (exit 2), 1 unreachable"));
    const nlohmann::json& hosts = json["hosts"];
    QCOMPARE(int(hosts.size()), 4);
    QCOMPARE(Q(hosts[2]["server"].get<std::string>()), Q("odd"));
    QCOMPARE(hosts[2]["exit_code"].get<int>(), 2);
    QVERIFY(hosts[2]["output"] == nlohmann::json({"same", "different"}));
    QCOMPARE(Q(hosts[2]["fingerprint"].get<std::string>()), Q(FServer->HostFingerprint()));
    // A server that never ran has a null exit code and an empty output array.
    QVERIFY(hosts[3]["exit_code"].is_null());
    QCOMPARE(Q(hosts[3]["state"].get<std::string>()), Q("failed"));
    QVERIFY(hosts[3]["output"] == nlohmann::json::array());
}

void TestFrmFleetRun::TrustAllKeepsNewKeysAndLeavesTheChangedOneOut()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    auto config = NewConfig();
    TSSHConnection* fresh1 = AddProfile(*config, "fresh-1", 0, false);
    TSSHConnection* fresh2 = AddProfile(*config, "fresh-2", 1, false);
    TSSHConnection* changed = AddProfile(*config, "changed", 2, false);
    // The profile trusts a made-up fingerprint of 43 A's, so the real key of the server counts as
    // changed, not as new.
    const std::string oldKey = "SHA256:" + std::string(43, 'A');
    changed->AddTrust(oldKey);
    AddProfile(*config, "known", 3);
    auto frm = NewWindow(*config, "echo {name}");

    TUIScript script;
    QStringList servers, fingerprints;
    script.PushDialog([&](QDialog& ADialog) {
        // The question lists only the two profiles with no trusted key; the changed one is never
        // offered.
        auto* question = dynamic_cast<TfrmFleetTrust*>(&ADialog);
        if (!question)
            return int(QDialog::Rejected);
        servers = Column(question->LvKeys, 0);
        fingerprints = Column(question->LvKeys, 1);
        question->BtnTrustAll->click();
        return question->result();
    });
    RunToEnd(*frm);

    QCOMPARE(script.DialogsShown(), 1);
    QCOMPARE(servers, (QStringList{Q(fresh1->Display()), Q(fresh2->Display())}));
    QCOMPARE(fingerprints, QStringList(2, Q(FServer->HostFingerprint())));
    // Snapshot hosts are in profile order: fresh-1, fresh-2, changed, known.
    const auto& hosts = frm->Snapshot().Hosts;
    QCOMPARE(hosts[0].State, fsDone);
    QCOMPARE(hosts[1].State, fsDone);
    QCOMPARE(hosts[3].State, fsDone);
    QCOMPARE(hosts[2].State, fsFailed);
    QCOMPARE(Q(hosts[2].Error), Q("Host key changed: the server now presents " + FServer->HostFingerprint() +
                                  ", which is not the key trusted for this profile"));
    QCOMPARE(frm->LblSummary->text(), Q("4 servers: 3 succeeded, 1 with an untrusted host key"));

    // Kept in the profiles and in the settings file; the changed key's profile is as it was.
    QVERIFY(fresh1->Trusts.Contains(FServer->HostFingerprint()));
    QVERIFY(fresh2->Trusts.Contains(FServer->HostFingerprint()));
    QCOMPARE(changed->Trusts.Count(), size_t(1));
    QVERIFY(changed->Trusts.Contains(oldKey));
    // A second config loaded from the file shows that the new trust was saved, not just kept in
    // memory.
    TAppConfig saved;
    saved.FileName = config->FileName;
    saved.Load();
    QVERIFY(saved.FindConnection(fresh1->Id)->Trusts.Contains(FServer->HostFingerprint()));
    QVERIFY(saved.FindConnection(fresh2->Id)->Trusts.Contains(FServer->HostFingerprint()));
    QVERIFY(!saved.FindConnection(changed->Id)->Trusts.Contains(FServer->HostFingerprint()));
}

void TestFrmFleetRun::TrustSkipFailsThemAndKeepsNothing()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    auto config = NewConfig();
    TSSHConnection* fresh1 = AddProfile(*config, "fresh-1", 0, false);
    TSSHConnection* fresh2 = AddProfile(*config, "fresh-2", 1, false);
    AddProfile(*config, "known", 2);
    auto frm = NewWindow(*config, "true");

    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        auto* question = dynamic_cast<TfrmFleetTrust*>(&ADialog);
        // Any other dialog is accepted; only the trust question gets Skip.
        if (!question)
            return int(QDialog::Accepted);
        question->BtnSkip->click();
        return question->result();
    });
    RunToEnd(*frm);

    QCOMPARE(script.DialogsShown(), 1);
    const auto& hosts = frm->Snapshot().Hosts;
    for (int i : {0, 1}) {
        QCOMPARE(hosts[i].State, fsFailed);
        QCOMPARE(Q(hosts[i].Error), Q("The host key " + FServer->HostFingerprint() + " was not trusted"));
    }
    QCOMPARE(hosts[2].State, fsDone);
    QCOMPARE(fresh1->Trusts.Count(), size_t(0));
    QCOMPARE(fresh2->Trusts.Count(), size_t(0));
    // Nothing was trusted, so nothing was written, and ReadAll of the missing file gives an empty
    // string.
    QVERIFY2(ReadAll(config->FileName).empty(), "nothing to save");
}

void TestFrmFleetRun::TrustHoldsForTheRunWhenTheSettingsCannotBeSaved()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    auto config = NewConfig();
    // A folder that is a file: not even root can write there.
    FDir->Write("not-a-folder", "x");
    // The settings path runs through a file, so both saving the trusted keys and opening the
    // history fail.
    config->FileName = FDir->File("not-a-folder/pellmar.json");
    AddProfile(*config, "fresh-1", 0, false);
    AddProfile(*config, "fresh-2", 1, false);
    auto frm = NewWindow(*config, "true");

    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        auto* question = dynamic_cast<TfrmFleetTrust*>(&ADialog);
        if (!question)
            return int(QDialog::Rejected);
        question->BtnTrustAll->click();
        return question->result();
    });
    RunToEnd(*frm);

    // Saving fails with one error box. The keys still hold for this run, so both servers succeed.
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(script.Boxes()[0].Kind, mkError);
    QVERIFY2(script.Boxes()[0].Text.startsWith(Q("Cannot keep the trusted host keys: ")),
             qPrintable(script.Boxes()[0].Text));
    // The history beside the settings cannot be kept either: the run went on, and the summary says so.
    QCOMPARE(frm->LblSummary->text(), Q("2 servers: 2 succeeded\nHistory skipped: Cannot open the history file " +
                                        FDir->File("not-a-folder/history.sqlite") + ": Not a directory"));
}

void TestFrmFleetRun::TrustReviewAsksEachServer()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    auto config = NewConfig();
    TSSHConnection* yes = AddProfile(*config, "say-yes", 0, false);
    TSSHConnection* no = AddProfile(*config, "say-no", 1, false);
    auto frm = NewWindow(*config, "true");

    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        auto* question = dynamic_cast<TfrmFleetTrust*>(&ADialog);
        if (!question)
            return int(QDialog::Rejected);
        question->BtnReview->click();
        return question->result();
    });
    // Review asks one Yes/No question per server, in order, so Yes goes to say-yes and No to
    // say-no; each question defaults to No.
    script.PushAnswer(maYes);
    script.PushAnswer(maNo);
    RunToEnd(*frm);

    QCOMPARE(script.Boxes().size(), size_t(2));
    const std::string address = FServer->User() + "@127.0.0.1:";
    QCOMPARE(script.Boxes()[0].Kind, mkConfirmation);
    QCOMPARE(script.Boxes()[0].Buttons, mbYesNo);
    QCOMPARE(script.Boxes()[0].Default, maNo);
    QCOMPARE(script.Boxes()[0].Text, Q("Trust the host key of say-yes (" + address + std::to_string(yes->Port) +
                                       ")?\n\nFingerprint: " + FServer->HostFingerprint()));
    QVERIFY(script.Boxes()[1].Text.startsWith(Q("Trust the host key of say-no (")));
    QCOMPARE(frm->Snapshot().Hosts[0].State, fsDone);
    QCOMPARE(frm->Snapshot().Hosts[1].State, fsFailed);
    QVERIFY(yes->Trusts.Contains(FServer->HostFingerprint()));
    QCOMPARE(no->Trusts.Count(), size_t(0));
}

void TestFrmFleetRun::StopEndsEveryServer()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    auto config = NewConfig();
    for (size_t i = 0; i < 4; ++i)
        AddProfile(*config, "sleeper-" + std::to_string(i), i);
    auto frm = NewWindow(*config, "echo started; sleep 30");
    // With two at a time, two servers run and two wait in the queue.
    frm->EdParallel->setValue(2);
    frm->BtnRun->click();
    QVERIFY(frm->Running());
    QVERIFY(frm->BtnStop->isEnabled());
    QVERIFY(!frm->BtnRun->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(frm->LblSummary->text(), Q("4 servers: 2 running, 2 queued"), RunTimeoutMs);
    // The running ones show their first line while the command goes on.
    QTRY_COMPARE_WITH_TIMEOUT(Column(frm->LvResults, 4).count(Q("1")), 2, RunTimeoutMs);
    // Grouped by output during the run, the servers not finished are listed too.
    frm->ChkGroup->setChecked(true);
    QCOMPARE(frm->LvGroups->topLevelItemCount(), 1);
    QCOMPARE(frm->LvGroups->topLevelItem(0)->text(2), Q("(not finished yet)"));
    QCOMPARE(frm->LvGroups->topLevelItem(0)->childCount(), 4);
    frm->ChkGroup->setChecked(false);

    frm->BtnStop->click();
    // Five seconds is far less than the 30-second sleep, so the run ended because of Stop, not
    // because the command finished.
    QTRY_VERIFY_WITH_TIMEOUT(!frm->Running(), 5000);
    QCOMPARE(Column(frm->LvResults, 1), QStringList(4, Q("stopped")));
    // The two queued servers, which never started, also count as stopped.
    QCOMPARE(frm->LblSummary->text(), Q("4 servers: 4 stopped"));
    QVERIFY(frm->BtnRun->isEnabled());
    QVERIFY(!frm->BtnStop->isEnabled());
    // Stopped servers are not failures.
    frm->ChkFailuresOnly->setChecked(true);
    QCOMPARE(Column(frm->LvResults, 0, true).size(), 0);
}

// One server's output while it runs: a prompt without its line end shows under the lines before it, those in
// their colours; Escape during the run asks before it stops every server and closes.
void TestFrmFleetRun::LiveOutputInColourAndClosingAsksFirst()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    auto config = NewConfig();
    AddProfile(*config, "one", 0);
    AddProfile(*config, "two", 1);
    // Green "ok", a colour reset and an erase-line code, a line end, then "Continue? " with no
    // line end, while sleep keeps the run going.
    auto frm = NewWindow(*config, "printf '\\033[32mok\\033[0m\\033[2K\\nContinue? '; sleep 30");
    QCOMPARE(SharedAccelerators(frm.get()), QString());
    // Shown so that Escape reaches the window and isVisible can tell whether it closed.
    frm->show();
    frm->BtnRun->click();
    frm->LvResults->setCurrentItem(frm->LvResults->topLevelItem(0));
    QTRY_COMPARE_WITH_TIMEOUT(frm->MemHostOut->toPlainText(), Q("ok\nContinue? "), RunTimeoutMs);
    const QTextCharFormat format = frm->MemHostOut->document()->firstBlock().begin().fragment().charFormat();
    // \033[32m is the ANSI green, which the pane draws as 0x00cd00 on the first fragment, "ok".
    QCOMPARE(format.foreground().color(), QColor(0x00, 0xcd, 0x00));

    TUIScript script;
    // No leaves the run going and the window open; Yes below stops every server and hides the
    // window.
    script.PushAnswer(maNo);
    QTest::keyClick(frm.get(), Qt::Key_Escape);
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(script.Boxes()[0].Text, Q("A command is running on 2 servers: stop it and close?"));
    QVERIFY(frm->Running());
    QVERIFY(frm->isVisible());
    script.PushAnswer(maYes);
    QTest::keyClick(frm.get(), Qt::Key_Escape);
    QVERIFY(!frm->Running());
    QVERIFY(!frm->isVisible());
}

void TestFrmFleetRun::UnsavedPasswordIsAskedOnceOrSkipped()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    auto config = NewConfig();
    AddProfile(*config, "key", 0);
    TSSHConnection* pw1 = AddProfile(*config, "pw-1", 1);
    TSSHConnection* pw2 = AddProfile(*config, "pw-2", 2);
    // Two password profiles with unsaved passwords, so the run must ask for both.
    for (TSSHConnection* c : {pw1, pw2}) {
        c->Auth = akPassword;
        c->SavePassword = false;
    }

    // Skipped: those servers fail with the runner's message, the others run.
    {
        auto frm = NewWindow(*config, "true");
        TUIScript script;
        QStringList asked;
        script.PushDialog([&](QDialog& ADialog) {
            auto* dlg = dynamic_cast<TfrmFleetPasswords*>(&ADialog);
            if (!dlg)
                return int(QDialog::Accepted);
            // Only the labels tied to an entry field are counted, which leaves the one server text
            // per field.
            for (QLabel* label : dlg->findChildren<QLabel*>())
                if (label->buddy())
                    asked << label->text();
            dlg->BtnSkip->click();
            return dlg->result();
        });
        RunToEnd(*frm);
        QCOMPARE(script.DialogsShown(), 1);
        QCOMPARE(asked, (QStringList{Q(pw1->Display()), Q(pw2->Display())}));
        const auto& hosts = frm->Snapshot().Hosts;
        QCOMPARE(hosts[0].State, fsDone);
        for (int i : {1, 2}) {
            QCOMPARE(hosts[i].State, fsFailed);
            QCOMPARE(Q(hosts[i].Error),
                     Q("The password of this profile is not saved, and it cannot be asked for here"));
        }
    }

    // The second half needs a user that can log in with a password.
    if (FServer->Password().empty())
        QSKIP("password login needs the test user (tests run as root)");
    // Typed: the one with the right password runs, the wrong one fails to log in; nothing is saved.
    auto frm = NewWindow(*config, "echo {name}");
    TUIScript script;
    bool focusOnFirst = false;
    script.PushDialog([&](QDialog& ADialog) {
        auto* dlg = dynamic_cast<TfrmFleetPasswords*>(&ADialog);
        if (!dlg || dlg->EdPasswords.size() != 2)
            return int(QDialog::Rejected);
        // Read before anything is typed: the focus must start on the first field.
        focusOnFirst = dlg->focusWidget() == dlg->EdPasswords[0];
        dlg->EdPasswords[0]->setText(Q(FServer->Password()));
        dlg->EdPasswords[1]->setText(Q("not the password"));
        dlg->BtnOk->click();
        return dlg->result();
    });
    RunToEnd(*frm);
    QVERIFY2(focusOnFirst, "the dialog opens with the focus on the first password");
    const auto& hosts = frm->Snapshot().Hosts;
    QCOMPARE(hosts[1].State, fsDone);
    QCOMPARE(hosts[1].ExitCode, 0);
    QCOMPARE(hosts[2].State, fsFailed);
    QVERIFY2(hosts[2].Error.rfind("SSH authentication failed", 0) == 0, hosts[2].Error.c_str());
    // What was typed is not stored in the profile, and the settings file does not contain the
    // password.
    QVERIFY(pw1->Password.empty());
    QVERIFY(ReadAll(config->FileName).find(FServer->Password()) == std::string::npos);
}

void TestFrmFleetRun::FailedServersAreCountedGroupedAndExplained()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    auto config = NewConfig();
    AddProfile(*config, "ok", 0);
    AddProfile(*config, "odd", 1);
    // The server's own host key is no key it lets this user in with.
    AddProfile(*config, "refused", 2)->PrivateKey = FServer->Keys().HostKey;
    for (const char* name : {"pw-1", "pw-2"}) {
        TSSHConnection* c = AddProfile(*config, name, 3);
        c->Auth = akPassword;
        c->SavePassword = false;
    }
    TLocalPort closed(false);
    // The closed port replaces the one AddProfile chose, so index 0 does not matter here.
    AddProfile(*config, "closed", 0)->Port = closed.Port();
    auto frm = NewWindow(*config, "echo same; test {name} != odd || exit 2");
    TUIScript script;
    script.PushDialog([](QDialog& ADialog) {
        auto* dlg = dynamic_cast<TfrmFleetPasswords*>(&ADialog);
        if (!dlg)
            return int(QDialog::Accepted);
        dlg->BtnSkip->click();
        return dlg->result();
    });
    RunToEnd(*frm);
    QCOMPARE(script.DialogsShown(), 1);
    QCOMPARE(Column(frm->LvResults, 1),
             (QStringList{Q("done"), Q("done"), Q("failed"), Q("failed"), Q("failed"), Q("failed")}));
    QCOMPARE(frm->LblSummary->text(),
             Q("6 servers: 1 succeeded, 1 failed (exit 2), 3 failed to log in, 1 unreachable"));

    // A failed row shows its whole error below the table.
    const QString refusedError = frm->LvResults->topLevelItem(2)->text(5);
    QVERIFY2(refusedError.startsWith(Q("SSH authentication failed")), qPrintable(refusedError));
    frm->LvResults->setCurrentItem(frm->LvResults->topLevelItem(5));
    // A failed server's pane shows "# Failed: " and its whole error.
    QCOMPARE(frm->MemHostOut->toPlainText(),
             Q("# Failed: Cannot connect to 127.0.0.1:" + std::to_string(closed.Port()) +
               ": Connection refused (nothing is listening)"));
    frm->LvResults->setCurrentItem(frm->LvResults->topLevelItem(1));
    QCOMPARE(frm->MemHostOut->toPlainText(), Q("same"));

    // Grouped: the outputs, then the failed servers by their error, the two skipped passwords together.
    frm->ChkGroup->setChecked(true);
    const QString unsaved = Q("The password of this profile is not saved, and it cannot be asked for here");
    // Output groups come first, exit 0 and then exit 2. Then come the failures grouped by error:
    // the two skipped passwords, then the refused key, then the closed port.
    QCOMPARE(Column(frm->LvGroups, 0),
             (QStringList{Q("1 server"), Q("1 server"), Q("2 servers"), Q("1 server"), Q("1 server")}));
    QCOMPARE(Column(frm->LvGroups, 1), (QStringList{Q("0"), Q("2"), QString(), QString(), QString()}));
    QCOMPARE(frm->LvGroups->topLevelItem(2)->text(2), unsaved);
    QCOMPARE(frm->LvGroups->topLevelItem(3)->text(2), refusedError);
    QCOMPARE(frm->LvGroups->topLevelItem(2)->child(0)->text(0), Q("pw-1"));
    QCOMPARE(frm->LvGroups->topLevelItem(2)->child(1)->text(0), Q("pw-2"));
    frm->LvGroups->setCurrentItem(frm->LvGroups->topLevelItem(2)->child(1));
    QCOMPARE(frm->MemHostOut->toPlainText(), Q("# Failed: ") + unsaved);

    // Only failures, in the grouped view too: the group that succeeded goes.
    frm->ChkFailuresOnly->setChecked(true);
    // Failures only removes the exit 0 group, which leaves four.
    QCOMPARE(Column(frm->LvGroups, 1), (QStringList{Q("2"), QString(), QString(), QString()}));
    frm->ChkFailuresOnly->setChecked(false);
    QCOMPARE(frm->LvGroups->topLevelItemCount(), 5);
}

void TestFrmFleetRun::UnsavedPassphraseIsAskedAndNotKept()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    auto config = NewConfig();
    AddProfile(*config, "plain key", 0);
    TSSHConnection* locked = AddProfile(*config, "locked", 1);
    locked->PrivateKey = FServer->Keys().Ed25519Pass;
    TSSHConnection* kept = AddProfile(*config, "kept", 2);
    kept->PrivateKey = FServer->Keys().Ed25519Pass;
    kept->Passphrase = FServer->Keys().Passphrase;
    kept->SavePassphrase = true;
    TSSHConnection* pw = AddProfile(*config, "pw", 3);
    pw->Auth = akPassword;
    pw->SavePassword = false;
    std::string error;
    // Saved first, so the file contents before the run can be compared with the file afterwards.
    QVERIFY2(config->Save(error), error.c_str());
    const std::string before = ReadAll(config->FileName);

    auto frm = NewWindow(*config, "echo {name}");
    TUIScript script;
    QStringList asked;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    script.PushDialog([&](QDialog& ADialog) {
        auto* dlg = dynamic_cast<TfrmFleetPasswords*>(&ADialog);
        if (!dlg)
            return int(QDialog::Rejected);
        for (QLabel* label : dlg->findChildren<QLabel*>())
            if (label->buddy())
                asked << label->text();
        // One field for locked's passphrase and one for pw. Only the first is filled, so pw is
        // left empty.
        if (dlg->EdPasswords.size() != 2)
            return int(QDialog::Rejected);
        echo = dlg->EdPasswords[0]->echoMode();
        dlg->EdPasswords[0]->setText(Q(FServer->Keys().Passphrase));
        dlg->BtnOk->click();
        return dlg->result();
    });
    RunToEnd(*frm);
    QCOMPARE(script.DialogsShown(), 1);
    // Only the encrypted key without a saved passphrase is asked for, beside the unsaved password.
    QCOMPARE(asked, (QStringList{Q(locked->Display() + ", key passphrase"), Q(pw->Display())}));
    QCOMPARE(echo, QLineEdit::Password);
    const auto& hosts = frm->Snapshot().Hosts;
    QCOMPARE(hosts[0].State, fsDone);
    QCOMPARE(hosts[1].State, fsDone);
    // locked logged in with the typed passphrase and echoed its own name.
    QCOMPARE(frm->Runner().HostOutput(1), std::vector<std::string>{"locked"});
    QCOMPARE(hosts[2].State, fsDone);
    // Left empty: that server fails as a skipped one.
    QCOMPARE(hosts[3].State, fsFailed);
    QCOMPARE(Q(hosts[3].Error), Q("The password of this profile is not saved, and it cannot be asked for here"));
    // What was typed stays out of the profile and the settings file.
    QVERIFY(locked->Passphrase.empty());
    QCOMPARE(ReadAll(config->FileName), before);
}

void TestFrmFleetRun::OptionsReachTheRun()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    auto config = NewConfig();
    AddProfile(*config, "slow", 0);
    AddProfile(*config, "fast-1", 1);
    AddProfile(*config, "fast-2", 2);
    // Only slow sleeps; the fast servers just print "fast".
    auto frm = NewWindow(*config, "test {name} != slow || sleep 20; echo fast");
    // One at a time with Stop on first failure: slow runs first and reaches the limit, and the two
    // servers still queued are stopped, never run.
    frm->EdParallel->setValue(1);
    // Long enough for the handshake of a loaded machine: the limit is meant to end the command, not the login.
    frm->EdTimeLimit->setValue(3);
    frm->ChkStopFirst->setChecked(true);
    RunToEnd(*frm);
    QCOMPARE(Column(frm->LvResults, 1), (QStringList{Q("failed"), Q("stopped"), Q("stopped")}));
    QCOMPARE(frm->LvResults->topLevelItem(0)->text(5), Q("Time limit of 3 s reached"));
    QCOMPARE(frm->Runner().PeakActive(), 1);
}

// Each server's run is kept, tied to the one many-servers run, with the command as that server got it.
void TestFrmFleetRun::RunIsKeptInTheHistory()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    auto config = NewConfig();
    AddProfile(*config, "h1", 0);
    AddProfile(*config, "h2", 1);
    // h1's test succeeds. For h2, "test h2 = h1" fails, so h2's run exits with 1.
    auto frm = NewWindow(*config, "echo I am {name}; test {name} = h1");
    RunToEnd(*frm);
    // Closing the window writes what is still queued.
    frm.reset();
    THistoryDb db(HistoryFilePath(config->FileName));
    std::vector<THistoryRun> runs;
    std::string error;
    QVERIFY2(StoredRuns(db, runs, error), error.c_str());
    QCOMPARE(runs.size(), size_t(2));
    QCOMPARE(runs[0].Command, std::string("echo I am h1; test h1 = h1"));
    QCOMPARE(runs[1].ExitCode, 1);
    // Both records carry the same non-zero FleetId, which ties them to the one run on several
    // servers.
    QVERIFY(runs[0].FleetId != 0 && runs[0].FleetId == runs[1].FleetId);
    THistoryRun full;
    QVERIFY2(db.Get(runs[1].Id, full, error), error.c_str());
    QCOMPARE(full.Output, std::string("I am h2\n"));
}

// A run with every kind of outcome, opened again from the History window: its table, summary and groups read as the
// live window showed them when it ended.
void TestFrmFleetRun::ReopenedRunShowsTheLiveSummaryAndGroups()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    auto config = NewConfig();
    AddProfile(*config, "ok-a", 0);
    AddProfile(*config, "ok-b", 1);
    AddProfile(*config, "odd", 2);
    // The server's own host key is no key it lets this user in with.
    AddProfile(*config, "refused", 3)->PrivateKey = FServer->Keys().HostKey;
    TLocalPort closed(false);
    AddProfile(*config, "closed", 0)->Port = closed.Port();
    AddProfile(*config, "sleeper", 1);
    // Every server prints "same"; sleeper then sleeps 60 seconds, and odd also prints "different"
    // and exits 2.
    auto frm = NewWindow(
        *config, "echo same; test {name} != sleeper || sleep 60; test {name} != odd || (echo different; exit 2)");
    frm->BtnRun->click();
    // Every server but the sleeper ends on its own; Stop ends that one.
    QTRY_COMPARE_WITH_TIMEOUT(
        frm->LblSummary->text(),
        Q("6 servers: 2 succeeded, 1 failed (exit 2), 1 failed to log in, 1 unreachable, 1 running"), RunTimeoutMs);
    frm->BtnStop->click();
    QTRY_VERIFY_WITH_TIMEOUT(!frm->Running(), RunTimeoutMs);
    const QString summary = frm->LblSummary->text();
    QCOMPARE(summary, Q("6 servers: 2 succeeded, 1 failed (exit 2), 1 failed to log in, 1 unreachable, 1 stopped"));
    const QStringList table = TableRows(frm->LvResults);
    frm->ChkGroup->setChecked(true);
    const QStringList groups = GroupRows(frm->LvGroups);
    // The first six rows: the two ok servers, odd in bold with exit 2, then the refused server's
    // group in bold, whose text is its error. Nine rows in all.
    QCOMPARE(groups.mid(0, 6),
             (QStringList{Q("2 servers|0|same"), Q("  ok-a"), Q("  ok-b"), Q("*1 server|2|same | different"),
                          Q("  odd"), Q("*1 server||") + frm->LvResults->topLevelItem(3)->text(5)}));
    QCOMPARE(groups.size(), 9);
    // Closing the window writes the run.
    frm.reset();

    TfrmHistory history(nullptr, *config, HistoryFilePath(config->FileName));
    history.LvRuns->topLevelItem(0)->setSelected(true);
    QVERIFY(history.BtnOpenFleet->isEnabled());
    TUIScript script;
    QString storedSummary;
    QStringList storedTable, storedGroups;
    bool groupable = false;
    // Stands in for showing the reopened run: it reads the summary, the table and the groups, then
    // rejects.
    script.PushDialog([&](QDialog& ADialog) {
        auto* fleet = dynamic_cast<TfrmFleetRun*>(&ADialog);
        if (!fleet)
            return int(QDialog::Rejected);
        storedSummary = fleet->LblSummary->text();
        storedTable = TableRows(fleet->LvResults);
        groupable = fleet->ChkGroup->isEnabled();
        fleet->ChkGroup->setChecked(true);
        storedGroups = GroupRows(fleet->LvGroups);
        return int(QDialog::Rejected);
    });
    history.BtnOpenFleet->click();
    QCOMPARE(script.DialogsShown(), 1);
    QCOMPARE(storedSummary, summary);
    QCOMPARE(storedTable, table);
    QVERIFY(groupable);
    // All three must match what the live window showed when the run ended.
    QCOMPARE(storedGroups, groups);
}

// User and port come from the folders; the table, the export and the history name each server by its folder.
void TestFrmFleetRun::FolderRunNamesEachServersFolder()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    auto config = NewConfig();
    // Prod gives the user and the second port; web1 clears both, so it takes them from its
    // folders.
    TGroup* prod = AddFolder(*config, "Prod", "", FServer->User());
    prod->Port = FPorts.at(1);
    TGroup* web = AddFolder(*config, "Web", prod->Id);
    TSSHConnection* inFolder = AddProfile(*config, "web1", 0);
    inFolder->User.clear();
    inFolder->Port = 0;
    inFolder->GroupId = web->Id;
    AddProfile(*config, "top", 2);
    auto frm = NewWindow(*config, "echo {user} {port}");
    RunToEnd(*frm);
    QCOMPARE(frm->LblSummary->text(), Q("2 servers: 2 succeeded"));
    QCOMPARE(Column(frm->LvResults, 0), (QStringList{Q("web1"), Q("top")}));
    // The folder column shows the folder path; it is empty for a server at the top level.
    QCOMPARE(Column(frm->LvResults, ColFolder), (QStringList{Q("Prod/Web"), QString()}));
    QCOMPARE(frm->LvResults->header()->visualIndex(ColFolder), 1);
    frm->LvResults->setCurrentItem(frm->LvResults->topLevelItem(0));
    // {user} and {port} expand to the values taken from the folder.
    QCOMPARE(frm->MemHostOut->toPlainText(), Q(FServer->User() + " " + std::to_string(FPorts.at(1))));

    TUIScript script;
    const std::string csvPath = FDir->File("results.csv");
    script.PushFileName(Q(csvPath));
    frm->BtnExport->click();
    const QStringList rows = Q(ReadAll(csvPath)).split(Q("\r\n"));
    QCOMPARE(rows.size(), 4);
    // In the CSV, the server field is the folder path followed by the profile name.
    QVERIFY2(rows[1].startsWith(Q("Prod/Web/web1," + FServer->User() + "@127.0.0.1:" + std::to_string(FPorts.at(1)))),
             qPrintable(rows[1]));
    QVERIFY2(rows[2].startsWith(Q("top,")), qPrintable(rows[2]));

    frm.reset();
    THistoryDb db(HistoryFilePath(config->FileName));
    std::vector<THistoryRun> runs;
    std::string error;
    QVERIFY2(StoredRuns(db, runs, error), error.c_str());
    QCOMPARE(runs.size(), size_t(2));
    // Runs sort by profile: "Prod/Web/web1" comes before "top" because "P" sorts before "t".
    QCOMPARE(runs[0].Profile, std::string("Prod/Web/web1"));
    QCOMPARE(runs[1].Profile, std::string("top"));

    // Shown again from the history: the record's path finds the profile, ticked in its folder.
    THistoryFleet fleet;
    std::vector<THistoryRun> stored;
    QVERIFY2(db.GetFleet(runs[0].FleetId, fleet, stored, error), error.c_str());
    TfrmFleetRun again(nullptr, *config, QString());
    again.LoadStored(fleet, stored);
    QCOMPARE(Column(again.LvResults, 0), (QStringList{Q("web1"), Q("top")}));
    QCOMPARE(Column(again.LvResults, ColFolder), (QStringList{Q("Prod/Web"), QString()}));
    // LoadStored finds the profile from the stored path and ticks it, and the Prod row above it
    // shows as ticked too.
    QCOMPARE(again.ConnItem(inFolder->Id)->checkState(0), Qt::Checked);
    QCOMPARE(again.LstConns->topLevelItem(0)->checkState(0), Qt::Checked);
}

// Every server at once, each streaming its output in several bursts while one of them is shown.
void TestFrmFleetRun::SixtyFourServersStreaming()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    auto config = NewConfig();
    // 64 profiles spread over the ports by AddProfile's modulo.
    for (size_t i = 0; i < 64; ++i)
        AddProfile(*config, "host-" + std::to_string(i), i);
    auto frm = NewWindow(*config, "for part in 1 2 3; do seq 1000; sleep 0.2; done");
    // 64 at a time starts every server at once.
    frm->EdParallel->setValue(64);
    frm->BtnRun->click();
    // Selected while the run goes on, so server 5's output is shown as it streams in.
    frm->LvResults->setCurrentItem(frm->LvResults->topLevelItem(5));
    QTRY_VERIFY_WITH_TIMEOUT(!frm->Running(), 60000);

    QCOMPARE(frm->LblSummary->text(), Q("64 servers: 64 succeeded"));
    // Three bursts of seq 1000 make 3000 lines per server.
    QCOMPARE(Column(frm->LvResults, 4), QStringList(64, Q("3000")));
    const QStringList shown = frm->MemHostOut->toPlainText().split(u'\n');
    // Exactly 3000 lines, from 1 to the last burst's 1000, with no empty line after the last.
    QCOMPARE(shown.size(), 3000);
    QCOMPARE(shown.first(), Q("1"));
    QCOMPARE(shown.last(), Q("1000"));
    frm->ChkGroup->setChecked(true);
    QCOMPARE(frm->LvGroups->topLevelItemCount(), 1);
    QCOMPARE(frm->LvGroups->topLevelItem(0)->text(0), Q("64 servers"));
    QCOMPARE(frm->LvGroups->topLevelItem(0)->childCount(), 64);
}

QTEST_MAIN(TestFrmFleetRun)
#include "test_FrmFleetRun.moc"
