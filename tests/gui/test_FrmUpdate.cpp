// Checking for updates from the main window against the local update service: the dialog, no update, an
// installer downloaded with progress and handed to the desktop, cancelling while checking and while
// downloading, failures of the check and of the download, and the watchdog that bounds only the check.
#include "TempFolder.h"
#include "UpdateServer.h"
#include "core/base/uStrings.h"
#include "core/net/uLibCurl.h"
#include "gui/dialogs/uFrmUpdate.h"
#include "gui/kit/uUI.h"
#include "gui/main/uFrmMain.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>

namespace {

QString Q(const char* AText)
{
    return QString::fromUtf8(AText);
}

QString Q(const std::string& AText)
{
    return QString::fromStdString(AText);
}

// What the update dialog showed while it ran, sampled far more often than it polls.
struct TSeen
{
    QStringList Labels;
    bool Marquee = false;
    bool Percent = false;
    int LastValue = -1;
};

} // namespace

class TestFrmUpdate : public QObject
{
    Q_OBJECT

private:
    TUpdateRunOptions Options(const std::string& AScenario) const;
    std::unique_ptr<TfrmMain> NewWindow(const std::string& AScenario);
    // Runs the menu handler; AAct plays the user while the dialog is open (called every 10 ms until it returns
    // true). Records what the dialog showed.
    void CheckForUpdates(TfrmMain& AFrm, TUIScript& AScript, std::function<bool(TfrmUpdate&)> AAct = {});
    bool Downloaded() const;
    std::vector<std::string> FilesInDir() const;

    std::unique_ptr<TUpdateServer> FServer;
    std::unique_ptr<TTempFolder> FDir;
    std::vector<std::string> FLaunched;
    bool FLaunchAccepted = true;
    TSeen FSeen;

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void DialogLayout();
    void NoNewerVersion();
    void InstallerDownloadedWithProgressThenStarted();
    void InstallerTheDesktopRefusesKeepsTheWindowOpen();
    void CancelWhileChecking_data();
    void CancelWhileChecking();
    void CancelWhileDownloading();
    void FailuresAreNamed_data();
    void FailuresAreNamed();
    void WatchdogEndsASilentCheckButNotADownload();
};

// Points the update run at one scenario of the local service by its base URL, trusts only that
// service's CA file, and puts any downloaded installer into this test's folder, so FilesInDir sees
// what a run left behind.
TUpdateRunOptions TestFrmUpdate::Options(const std::string& AScenario) const
{
    TUpdateRunOptions o;
    o.Service.BaseURL = FServer->HttpsBase(AScenario);
    o.Service.TrustedCAFile = FServer->CAFile();
    o.InstallerDir = FDir->Path();
    return o;
}

// Each window gets a fresh configuration in the test folder. LaunchInstaller is replaced, so no
// installer is ever started: the hook records the path and answers FLaunchAccepted, which lets a
// test play a desktop that refuses.
std::unique_ptr<TfrmMain> TestFrmUpdate::NewWindow(const std::string& AScenario)
{
    auto config = std::make_unique<TAppConfig>();
    config->FileName = FDir->File("pellmar.json");
    auto frm = std::make_unique<TfrmMain>(std::move(config));
    frm->UpdateOptions = Options(AScenario);
    frm->LaunchInstaller = [this](const std::string& APath) {
        FLaunched.push_back(APath);
        return FLaunchAccepted;
    };
    frm->show();
    return frm;
}

void TestFrmUpdate::CheckForUpdates(TfrmMain& AFrm, TUIScript& AScript, std::function<bool(TfrmUpdate&)> AAct)
{
    // The script runs this in place of showing the dialog. The sampler fires on the dialog's own
    // modal loop, so samples are taken only while exec runs. It is a local timer that dies when
    // exec returns, so the lambda captured by reference cannot outlive the dialog.
    AScript.PushDialog([this, AAct](QDialog& ADialog) {
        auto& dialog = static_cast<TfrmUpdate&>(ADialog);
        QTimer sampler;
        bool acting = bool(AAct);
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            const QString text = dialog.FLbl->text();
            // Only a change of text is appended, so a label read five times in a row is stored
            // once, and Labels keeps the order the texts appeared in.
            if (FSeen.Labels.isEmpty() || FSeen.Labels.back() != text)
                FSeen.Labels << text;
            // A maximum of 0 is the moving marquee used while checking. Any other maximum means a
            // percent bar, whose last value is kept.
            if (dialog.FBar->maximum() == 0)
                FSeen.Marquee = true;
            else {
                FSeen.Percent = true;
                FSeen.LastValue = dialog.FBar->value();
            }
            // Once AAct returns true it is not called again, but sampling goes on until the dialog
            // closes.
            if (acting && AAct(dialog))
                acting = false;
        });
        sampler.start(10);
        return dialog.exec();
    });
    // The checks after this call rely on the whole flow being over when it returns: the dialog,
    // any message boxes the script answered, and any launch.
    AFrm.DoCheckUpdate();
}

// True when any recorded request asked for a path under /files/, that is, when the installer was
// requested, whether or not the download finished.
bool TestFrmUpdate::Downloaded() const
{
    for (const auto& r : FServer->Requests())
        if (r["target"].get<std::string>().find("/files/") != std::string::npos)
            return true;
    return false;
}

// Lists the test folder without the configuration file, so a partial installer left by a cancel or
// a failure shows up here.
std::vector<std::string> TestFrmUpdate::FilesInDir() const
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(FDir->Path()))
        if (e.path().filename() != "pellmar.json")
            names.push_back(e.path().filename().string());
    return names;
}

void TestFrmUpdate::initTestCase()
{
    FServer = std::make_unique<TUpdateServer>();
}

void TestFrmUpdate::cleanupTestCase()
{
    FServer.reset();
}

// Every test is skipped with the service's reason if it did not start. Otherwise each test starts
// with no recorded requests, an empty folder, no launches, launches accepted, and nothing sampled.
void TestFrmUpdate::init()
{
    if (!FServer->Running())
        QSKIP(qPrintable(Q("the local update service did not start: " + FServer->Why())));
    FServer->ClearRequests();
    FDir = std::make_unique<TTempFolder>();
    FLaunched.clear();
    FLaunchAccepted = true;
    FSeen = {};
}

void TestFrmUpdate::cleanup()
{
    FDir.reset();
}

void TestFrmUpdate::DialogLayout()
{
    // The dialog is built directly and never executed. Its poll timer is already running from
    // construction, at 150 ms, far slower than the 10 ms sampler.
    TUpdateRunOptions o = Options("stall-5000");
    TfrmUpdate dialog(nullptr, o);
    QCOMPARE(dialog.windowTitle(), Q("Check for Updates"));
    // UIPx scales the design pixels, so the geometry holds at any screen scale.
    QCOMPARE(dialog.size(), QSize(UIPx(440), UIPx(158)));
    QCOMPARE(dialog.LblHeader->text(), Q("Check for Updates"));
    QCOMPARE(dialog.FLbl->text(), Q("Checking for updates..."));
    QCOMPARE(dialog.FLbl->pos(), QPoint(UIPx(16), UIPx(52)));
    QCOMPARE(dialog.FBar->geometry(), QRect(UIPx(16), UIPx(82), UIPx(408), UIPx(20)));
    QCOMPARE(dialog.FBar->maximum(), 0); // moving marquee
    QCOMPARE(dialog.FBtnCancel->text(), Q("&Cancel"));
    QCOMPARE(dialog.FBtnCancel->geometry(), QRect(UIPx(332), UIPx(114), UIPx(92), UIPx(30)));
    QCOMPARE(dialog.FTimer->interval(), 150);
    QVERIFY(dialog.FTimer->isActive());
}

void TestFrmUpdate::NoNewerVersion()
{
    // With no newer version, the only box is the information box, and nothing is requested under
    // /files/.
    auto frm = NewWindow("equal");
    TUIScript script;
    CheckForUpdates(*frm, script);
    QCOMPARE(script.DialogsShown(), 1);
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(script.Boxes()[0].Kind, mkInformation);
    QCOMPARE(script.Boxes()[0].Text, Q("You are running the latest version."));
    QVERIFY(FLaunched.empty());
    QVERIFY(!Downloaded());
    QVERIFY(frm->isVisible());
}

void TestFrmUpdate::InstallerDownloadedWithProgressThenStarted()
{
    auto frm = NewWindow("file-slow-100");
    TUIScript script;
    CheckForUpdates(*frm, script);
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(script.Boxes()[0].Kind, mkInformation);
    QCOMPARE(script.Boxes()[0].Text, Q("Download complete. Starting the installer..."));
    const std::string installer = FDir->File("Orvanel_setup_en_1.2.0.exe");
    QCOMPARE(FLaunched, std::vector<std::string>{installer});
    QVERIFY(FDir->Read("Orvanel_setup_en_1.2.0.exe") == FServer->Installer());
    // The window is hidden once the desktop accepts the installer.
    QVERIFY(!frm->isVisible()); // the program closes for the installer

    // The first label is the checking text under the marquee. Later samples see the percent bar,
    // and at least two distinct Downloading percentages show that progress was redrawn more than
    // once.
    QCOMPARE(FSeen.Labels.first(), Q("Checking for updates..."));
    QVERIFY(FSeen.Marquee);
    QVERIFY(FSeen.Percent);
    QStringList downloading = FSeen.Labels.filter(QRegularExpression(Q("^Downloading\\.\\.\\. \\d+%$")));
    QVERIFY2(downloading.size() >= 2, qPrintable(FSeen.Labels.join(Q(" | "))));
    QVERIFY(FSeen.LastValue >= 0 && FSeen.LastValue <= 100);
}

void TestFrmUpdate::InstallerTheDesktopRefusesKeepsTheWindowOpen()
{
    auto frm = NewWindow("newer");
    // With the launch refused, the download-complete information box comes first and the error is
    // the second box. The window stays visible.
    FLaunchAccepted = false;
    TUIScript script;
    CheckForUpdates(*frm, script);
    const std::string installer = FDir->File("Orvanel_setup_en_1.2.0.exe");
    QCOMPARE(FLaunched, std::vector<std::string>{installer});
    QCOMPARE(script.Boxes().size(), size_t(2));
    QCOMPARE(script.Boxes()[1].Kind, mkError);
    QCOMPARE(script.Boxes()[1].Text, Q("Could not start the installer: " + installer));
    QVERIFY(frm->isVisible());
}

void TestFrmUpdate::CancelWhileChecking_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel button") << "button";
    QTest::newRow("Escape key") << "escape";
    QTest::newRow("closing the window") << "close";
}

void TestFrmUpdate::CancelWhileChecking()
{
    QFETCH(QString, how);
    auto frm = NewWindow("stall-5000");
    TUIScript script;
    TUpdateOutcome outcome = uoNone;
    CheckForUpdates(*frm, script, [&](TfrmUpdate& ADialog) {
        // The test waits until the service has seen the check request, so the cancel lands on a
        // request that is in flight. Outcome is read right after the user's action.
        if (FServer->Requests().empty())
            return false;
        if (how == Q("button"))
            QTest::mouseClick(ADialog.FBtnCancel, Qt::LeftButton);
        else if (how == Q("escape"))
            QTest::keyClick(&ADialog, Qt::Key_Escape);
        else
            ADialog.close();
        outcome = ADialog.Outcome();
        return true;
    });
    QCOMPARE(int(outcome), int(uoCancelled));
    QVERIFY(script.Boxes().empty());
    QVERIFY(FLaunched.empty());
    QVERIFY(!Downloaded());
    // Every way of cancelling ends with no box, no download request, and nothing written to the
    // folder.
    QVERIFY(FilesInDir().empty());
}

void TestFrmUpdate::CancelWhileDownloading()
{
    auto frm = NewWindow("file-slow-300");
    TUIScript script;
    CheckForUpdates(*frm, script, [&](TfrmUpdate& ADialog) {
        // The cancel comes only once the label reads Downloading. The installer was requested, yet
        // the folder ends up empty, so the partial file is not kept.
        if (!ADialog.FLbl->text().startsWith(Q("Downloading")))
            return false;
        QTest::mouseClick(ADialog.FBtnCancel, Qt::LeftButton);
        return true;
    });
    QVERIFY(script.Boxes().empty());
    QVERIFY(FLaunched.empty());
    QVERIFY(Downloaded());
    QVERIFY(FilesInDir().empty());
}

void TestFrmUpdate::FailuresAreNamed_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("message");
    QTest::newRow("download fails") << "badsum"
                                    << "Download failed: installer checksum mismatch";
    QTest::newRow("connection dropped") << "file-drop"
                                        << Q("Download failed: the transfer broke off: " +
                                             CurlReason(CURLE_PARTIAL_FILE));
    QTest::newRow("service reports an error") << "errstr"
                                              << "Could not check for updates: service closed for maintenance";
    QTest::newRow("answer is no object") << "array"
                                         << "Could not check for updates: unexpected response";
    QTest::newRow("service unreachable") << "unreachable"
                                         << Q("Could not check for updates: could not connect to the server: " +
                                              CurlReason(CURLE_COULDNT_CONNECT));
}

void TestFrmUpdate::FailuresAreNamed()
{
    QFETCH(QString, scenario);
    QFETCH(QString, message);
    auto frm = NewWindow(scenario.toStdString());
    // The base URL is moved to a closed port on the loopback address, so the connect itself fails
    // and the curl reason is named in the message.
    if (scenario == Q("unreachable"))
        frm->UpdateOptions.Service.BaseURL = "https://127.0.0.1:" + std::to_string(TUpdateServer::ClosedPort());
    TUIScript script;
    CheckForUpdates(*frm, script);
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(script.Boxes()[0].Kind, mkError);
    QCOMPARE(script.Boxes()[0].Text, message);
    QVERIFY(FLaunched.empty());
    // No failure leaves a file behind or hides the window.
    QVERIFY(FilesInDir().empty());
    QVERIFY(frm->isVisible());
}

// The watchdog gives up a check that gets no answer, and says so; a download that takes longer than the watchdog
// goes on to the end.
void TestFrmUpdate::WatchdogEndsASilentCheckButNotADownload()
{
    {
        // The service stalls for 5000 ms and the watchdog is set to 1000 ms, so the watchdog ends
        // the check first and no download is ever requested.
        auto frm = NewWindow("stall-5000");
        frm->UpdateOptions.WatchdogMs = 1000;
        TUIScript script;
        CheckForUpdates(*frm, script);
        QCOMPARE(script.Boxes().size(), size_t(1));
        QCOMPARE(script.Boxes()[0].Text, Q("Could not check for updates: the update service did not answer in time"));
        QVERIFY(!Downloaded());
    }
    {
        // Six 400 ms gaps make the download last at least 2.4 s, more than twice the 1000 ms
        // watchdog, yet it completes and the installer is launched once.
        auto frm = NewWindow("file-slow-400"); // seven pieces 400 ms apart
        frm->UpdateOptions.WatchdogMs = 1000;
        TUIScript script;
        CheckForUpdates(*frm, script);
        QCOMPARE(script.Boxes().size(), size_t(1));
        QCOMPARE(script.Boxes()[0].Text, Q("Download complete. Starting the installer..."));
        QCOMPARE(FLaunched.size(), size_t(1));
    }
}

QTEST_MAIN(TestFrmUpdate)
#include "test_FrmUpdate.moc"
