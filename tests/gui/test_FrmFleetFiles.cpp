// The many-servers window's Send file mode against the test sshd: one file to two servers, named per server,
// with its mode or owner-only access, the results table, each server's line, the history; and the forms it
// refuses before anything runs.
#include "SshdFixture.h"
#include "TempFolder.h"
#include "TransferFiles.h"
#include "core/config/uAppConfig.h"
#include "core/history/uHistory.h"
#include "gui/fleet/uFrmFleetRun.h"
#include "gui/kit/uUI.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <sys/stat.h>

namespace {

// Lets the checks below compare QStrings with QStrings, so a failed QCOMPARE can print both texts.
QString Q(const std::string& AText)
{
    return QString::fromStdString(AText);
}

// How long, in milliseconds, QTRY_VERIFY_WITH_TIMEOUT waits for a run to end. A run that is still
// going after that fails the test instead of hanging it.
constexpr int RunTimeoutMs = 30000;

// Sorted so that a comparison with a fixed list does not depend on the order FolderNames lists the
// entries in.
std::vector<std::string> SortedNames(const std::string& AFolder)
{
    std::vector<std::string> names = FolderNames(AFolder);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

class TestFrmFleetFiles : public QObject
{
    Q_OBJECT

private:
    // Settings with the profiles web1 and web2, both on the shared test server.
    std::unique_ptr<TAppConfig> TwoServers();
    // The window with every profile checked and the Send file mode chosen.
    std::unique_ptr<TfrmFleetRun> FileWindow(TAppConfig& AConfig);

    // A new temporary folder for each test, made in init and dropped in cleanup. Files from one
    // test therefore never show up in another.
    std::unique_ptr<TTempFolder> FDir;
    // Where the tests send files, set up by LoginFolder inside the temporary folder; it stays
    // unset when no server started.
    std::string FRemote;
    // Comes from SharedSshd and is never deleted here. It is null when the server could not start,
    // and the tests that need it then skip.
    TSshdServer* FServer = nullptr;

private Q_SLOTS:
    void init();
    void cleanup();

    void OneFileToTwoServersWithTheirNamesAndModes();
    void StopMidFileKeepsEveryOldFile();
    void RefusesBadFormsBeforeAnythingRuns();
};

void TestFrmFleetFiles::init()
{
    FDir = std::make_unique<TTempFolder>();
    std::string error;
    // A server that cannot start leaves FServer null and init returns early.
    // RefusesBadFormsBeforeAnythingRuns still runs fully without it.
    FServer = SharedSshd(error);
    if (!FServer)
        return;
    // The temporary folder is handed to the server's login before FRemote is set up inside it.
    GiveToLogin(FDir->Path(), *FServer);
    FRemote = LoginFolder(FDir->File("remote"), *FServer);
}

void TestFrmFleetFiles::cleanup()
{
    // Removes everything the test wrote under the folder, including the settings file, FRemote and
    // anything beside them.
    FDir.reset();
}

std::unique_ptr<TAppConfig> TestFrmFleetFiles::TwoServers()
{
    auto config = std::make_unique<TAppConfig>();
    // The settings file lives in the per-test folder; the run's history is found later from this
    // name through HistoryFilePath.
    config->FileName = FDir->File("pellmar.json");
    for (const char* name : {"web1", "web2"}) {
        TSSHConnection* conn = config->AddConnection();
        conn->Name = name;
        // Without a server the profiles still get a host and a user, so the refusal cases have
        // complete profiles to check.
        if (FServer)
            UseTestServer(*conn, *FServer);
        else {
            conn->Host = "127.0.0.1";
            conn->User = "nobody";
        }
    }
    return config;
}

std::unique_ptr<TfrmFleetRun> TestFrmFleetFiles::FileWindow(TAppConfig& AConfig)
{
    // No parent and an empty command. Every profile is ticked through CheckConns, in the order
    // ConnIds gives.
    auto frm = std::make_unique<TfrmFleetRun>(nullptr, AConfig, QString());
    frm->CheckConns(frm->ConnIds());
    // A mouse click near the radio button's left edge, at half its height, instead of setChecked,
    // so the mode changes the way a user's click would change it.
    QTest::mouseClick(frm->RbModeFile, Qt::LeftButton, Qt::NoModifier, QPoint(4, frm->RbModeFile->height() / 2));
    return frm;
}

void TestFrmFleetFiles::OneFileToTwoServersWithTheirNamesAndModes()
{
    if (!FServer)
        QSKIP("cannot start the test sshd");
    auto config = TwoServers();
    auto frm = FileWindow(*config);
    // The click must do two things: check the radio button, and bring the file panel to the front
    // of PgMode.
    QVERIFY(frm->RbModeFile->isChecked());
    QCOMPARE(frm->PgMode->currentWidget(), frm->PnlFile);
    const std::string local = FDir->File("app.conf");
    // "listen = 80\n" is 12 bytes, which the Sent line reports as 12 B. The chmod to 0644 gives
    // the owner-only run below a known starting mode.
    WriteAll(local, "listen = 80\n");
    ::chmod(local.c_str(), 0644);
    {
        // The file is chosen through the Browse button.
        TUIScript script;
        // The answer is queued before the click. Unanswered() being zero afterwards shows that
        // Browse asked for a file name and used this one.
        script.PushFileName(Q(local));
        frm->BtnBrowse->click();
        QCOMPARE(script.Unanswered(), 0);
    }
    QCOMPARE(frm->EdLocalFile->text(), Q(local));
    // {name} is filled in for each server: web1 receives web1.conf and web2 receives web2.conf,
    // both in FRemote.
    frm->EdRemotePath->setText(Q(FRemote + "/{name}.conf"));
    // Read as octal: 640 becomes 0640 (rw-r-----) on each remote file, as checked below.
    frm->EdFileMode->setText(QStringLiteral("640"));
    frm->BtnRun->click();
    // Right after the click the run is already going and the file panel is disabled, so the form
    // cannot change under a running transfer.
    QVERIFY(frm->Running());
    QVERIFY(!frm->PnlFile->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!frm->Running(), RunTimeoutMs);

    for (const char* name : {"web1", "web2"}) {
        const std::string remote = FRemote + "/" + name + ".conf";
        QCOMPARE(Q(ReadAll(remote)), Q("listen = 80\n"));
        QCOMPARE(ModeOf(remote), 0640);
    }
    QCOMPARE(frm->LvResults->topLevelItemCount(), 2);
    // sha256sum prints the 64-hex-digit digest before the file name. The substring keeps only the
    // digest, which each server's line must quote.
    const std::string sha = RunCapture("sha256sum '" + local + "'").substr(0, 64);
    for (int row = 0; row < 2; ++row) {
        const QTreeWidgetItem* item = frm->LvResults->topLevelItem(row);
        const std::string name = row == 0 ? "web1" : "web2";
        // Columns: 0 server, 1 state, 2 exit code, 4 lines, 5 message. Column 3, the time, is left
        // out because it changes from run to run.
        QCOMPARE(item->text(0), Q(name));
        QCOMPARE(item->text(1), QStringLiteral("done"));
        QCOMPARE(item->text(2), QStringLiteral("0"));
        QCOMPARE(item->text(4), QStringLiteral("1"));
        QCOMPARE(item->text(5), QString());
        // Selecting a row fills MemHostOut with that server's single Sent line.
        frm->LvResults->setCurrentItem(frm->LvResults->topLevelItem(row));
        QCOMPARE(frm->MemHostOut->toPlainText(),
                 Q("Sent app.conf -> " + FRemote + "/" + name + ".conf, 12 B, sha256 ok (" + sha + ")"));
    }
    QCOMPARE(frm->LblSummary->text(), QStringLiteral("2 servers: 2 succeeded"));
    QVERIFY(frm->BtnRun->isEnabled() && frm->PnlFile->isEnabled());

    // Owner only, without a mode: the local file's mode less the access of group and others; the old file is
    // replaced.
    WriteAll(local, "listen = 443\n");
    // No mode and Owner only: starting from the local 0644, taking away the group and other bits
    // gives 0600.
    frm->EdFileMode->clear();
    frm->ChkOwnerOnly->setChecked(true);
    frm->BtnRun->click();
    QTRY_VERIFY_WITH_TIMEOUT(!frm->Running(), RunTimeoutMs);
    for (const char* name : {"web1", "web2"}) {
        const std::string remote = FRemote + "/" + name + ".conf";
        QCOMPARE(Q(ReadAll(remote)), Q("listen = 443\n"));
        QCOMPARE(ModeOf(remote), 0600);
    }
    // Only the two named files are left in FRemote, so replacing them left no temporary file
    // behind.
    QCOMPARE(SortedNames(FRemote), (std::vector<std::string>{"web1.conf", "web2.conf"}));

    // Both runs are in the history, each server's with its own path and the file's line with its checksum.
    frm.reset();
    // The window was destroyed first, because closing it writes the runs that are still queued.
    // The database is opened from the path derived from the settings file.
    THistoryDb db(HistoryFilePath(config->FileName));
    std::vector<THistoryRun> runs;
    std::string error;
    QVERIFY2(db.Find({}, runs, error), error.c_str());
    // Two runs on two servers each make four records.
    QCOMPARE(runs.size(), size_t(4));
    // The first web1 record Find returns. Its output must report 13 B, the size of the "listen =
    // 443\n" file from the second run.
    const auto web1 = std::find_if(runs.begin(), runs.end(), [](const THistoryRun& R) { return R.Profile == "web1"; });
    QCOMPARE(Q(web1->Command), Q("put " + local + " -> " + FRemote + "/web1.conf"));
    QVERIFY(web1->HasExit && web1->ExitCode == 0);
    THistoryRun full;
    QVERIFY2(db.Get(web1->Id, full, error), error.c_str());
    // rfind at position 0 succeeds only when the text starts with that prefix, so this is a
    // starts-with check that ignores the digest.
    QVERIFY2(full.Output.rfind("Sent app.conf -> " + FRemote + "/web1.conf, 13 B, sha256 ok (", 0) == 0,
             full.Output.c_str());

    // Shown again from the history, the run is a file to send, not a command to run.
    THistoryFleet fleet;
    std::vector<THistoryRun> fleetRuns;
    QVERIFY2(db.GetFleet(web1->FleetId, fleet, fleetRuns, error), error.c_str());
    TfrmFleetRun stored(nullptr, *config, QString());
    // The window rebuilt from the stored run must be in file mode again, with the template path
    // still containing {name}, not a path expanded for one server.
    stored.LoadStored(fleet, fleetRuns);
    QVERIFY(stored.RbModeFile->isChecked());
    QCOMPARE(stored.EdLocalFile->text(), Q(local));
    QCOMPARE(stored.EdRemotePath->text(), Q(FRemote + "/{name}.conf"));
    QCOMPARE(stored.LvResults->topLevelItemCount(), 2);
}

void TestFrmFleetFiles::StopMidFileKeepsEveryOldFile()
{
    if (!FServer)
        QSKIP("cannot start the test sshd");
    for (const char* name : {"web1", "web2"}) {
        // Each target already holds "old\n" and is handed to the login, like the folder it sits
        // in.
        WriteAll(FRemote + "/" + name + ".bin", "old\n");
        GiveToLogin(FRemote + "/" + name + ".bin", *FServer);
    }
    const std::string local = FDir->File("big.bin");
    // 64u << 20 bytes is 64 MiB, large enough that Stop arrives while bytes are still moving.
    WriteAll(local, PatternBytes(64u << 20));
    auto config = TwoServers();
    auto frm = FileWindow(*config);
    frm->EdLocalFile->setText(Q(local));
    frm->EdRemotePath->setText(Q(FRemote + "/{name}.bin"));
    frm->BtnRun->click();
    // Waits until any server reports BytesDone above zero, so Stop falls in the middle of the file
    // and not before the connection.
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(frm->Snapshot().Hosts.begin(), frm->Snapshot().Hosts.end(),
                                         [](const TFleetHostStatus& H) { return H.BytesDone > 0; }),
                             RunTimeoutMs);
    frm->BtnStop->click();
    QTRY_VERIFY_WITH_TIMEOUT(!frm->Running(), RunTimeoutMs);
    QCOMPARE(frm->LvResults->topLevelItem(0)->text(1), QStringLiteral("stopped"));
    QCOMPARE(frm->LvResults->topLevelItem(1)->text(1), QStringLiteral("stopped"));
    // The run ends only once each server's temporary file is gone.
    QCOMPARE(SortedNames(FRemote), (std::vector<std::string>{"web1.bin", "web2.bin"}));
    // Stopping in the middle leaves each old file with the content it had before.
    for (const char* name : {"web1", "web2"})
        QCOMPARE(Q(ReadAll(FRemote + "/" + name + ".bin")), QStringLiteral("old\n"));
}

void TestFrmFleetFiles::RefusesBadFormsBeforeAnythingRuns()
{
    const std::string local = FDir->File("app.conf");
    WriteAll(local, "x\n");
    // Each case fills the three fields and gives the one warning expected. Local and Message are
    // std::strings because some hold the temporary folder's path. 648 has a digit that is not
    // octal, and octal 17777 is above the largest mode, 7777.
    struct
    {
        const char* Name;
        std::string Local;
        const char* Remote;
        const char* Mode;
        std::string Message;
    } cases[] = {
        {"NoLocalFile", "", "/tmp/x", "", "Choose the local file to send"},
        {"MissingLocalFile", FDir->File("none"), "/tmp/x", "",
         "Cannot read " + FDir->File("none") + ": No such file or directory"},
        {"LocalFolder", FDir->Path(), "/tmp/x", "", FDir->Path() + " is not a regular file"},
        {"NoRemotePath", local, "  ", "", "Enter the remote path to send the file to"},
        {"UnknownPlaceholder", local, "/tmp/{hostname}", "",
         "Unknown placeholder {hostname} in the command (known: {host}, {port}, {user}, {name})"},
        {"ModeNotOctal", local, "/tmp/x", "648", "Invalid mode: \"648\" (an octal mode such as 644)"},
        {"ModeTooLarge", local, "/tmp/x", "17777", "Invalid mode: \"17777\" (an octal mode such as 644)"},
    };
    // The profiles only need to exist. Every case is refused before any connection, so this test
    // needs no server.
    auto config = TwoServers();
    for (const auto& k : cases) {
        // A new window for each case, so no field or result from one case carries into the next.
        auto frm = FileWindow(*config);
        frm->EdLocalFile->setText(Q(k.Local));
        frm->EdRemotePath->setText(QString::fromUtf8(k.Remote));
        frm->EdFileMode->setText(QString::fromUtf8(k.Mode));
        TUIScript script;
        frm->BtnRun->click();
        QVERIFY2(!frm->Running(), k.Name);
        // Exactly one warning box, and an empty results table, show that the form was refused
        // before anything ran.
        QCOMPARE(script.Boxes().size(), size_t(1));
        QCOMPARE(script.Boxes()[0].Kind, mkWarning);
        QCOMPARE(script.Boxes()[0].Text, Q(k.Message));
        QCOMPARE(frm->LvResults->topLevelItemCount(), 0);
    }
}

QTEST_MAIN(TestFrmFleetFiles)
#include "test_FrmFleetFiles.moc"
