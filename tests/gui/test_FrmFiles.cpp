// Sending and fetching files from the main window against the test sshd: Connection > Send File... and Fetch
// File..., files dropped on the window, the progress bar and Stop, with the output pane's line per file.
#include "MainWindowOutput.h"
#include "SshdFixture.h"
#include "TempFolder.h"
#include "TransferFiles.h"
#include "core/config/uAppConfig.h"
#include "core/ssh/uSSHManager.h"
#include "gui/kit/uUI.h"
#include "gui/main/uFrmMain.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <memory>

class TestFrmFiles : public QObject
{
    Q_OBJECT

private:
    // A window with one trusted profile for the shared test server; skips when the server cannot start.
    std::unique_ptr<TfrmMain> Window();
    // The remote folder the login user may write, and the lines a transfer left in the pane.
    std::unique_ptr<TTempFolder> FDir;
    std::string FRemote;
    TSshdServer* FServer = nullptr;

private Q_SLOTS:
    void init();
    void cleanup();

    void MenuSendsAndFetchesWithALinePerFile();
    void FetchAsksBeforeReplacingALocalFile();
    void DroppedFilesAreSentInOrder();
    void StopMidFileKeepsTheOldFile();
};

void TestFrmFiles::init()
{
    std::string error;
    FServer = SharedSshd(error);
    if (!FServer)
        QSKIP(error.c_str());
    FDir = std::make_unique<TTempFolder>();
    // The temp folder goes to the login user before the remote path is built inside it, so the
    // server side can write under it.
    GiveToLogin(FDir->Path(), *FServer);
    FRemote = LoginFolder(FDir->File("remote"), *FServer);
}

void TestFrmFiles::cleanup()
{
    // Dropping the folder here gives the next test's init a fresh one; FServer is left alone
    // because it is shared.
    FDir.reset();
}

std::unique_ptr<TfrmMain> TestFrmFiles::Window()
{
    auto config = std::make_unique<TAppConfig>();
    config->FileName = FDir->File("pellmar.json");
    TSSHConnection* conn = config->AddConnection();
    conn->Name = "Test server";
    UseTestServer(*conn, *FServer);
    // The window takes the config by move, so the config's only owner afterwards is the window.
    auto frm = std::make_unique<TfrmMain>(std::move(config));
    frm->show();
    return frm;
}

void TestFrmFiles::MenuSendsAndFetchesWithALinePerFile()
{
    auto frm = Window();
    QCOMPARE(frm->MiSendFile->objectName(), Q("MiSendFile"));
    QVERIFY(frm->MiConn->actions().contains(frm->MiFetchFile));
    const std::string local = FDir->File("app.conf");
    // "listen = 80" is 11 characters; with the newline it makes the 12 B the pane line reports.
    WriteAll(local, "listen = 80\n");
    {
        TUIScript script;
        // The script answers dialogs in the order pushed: the file dialog gets the local path,
        // then the prompt gets the remote folder. The trailing slash sends the file under its own
        // name, app.conf.
        script.PushFileName(Q(local));
        script.PushInput(Q(FRemote + "/"));
        frm->MiSendFile->trigger();
        // Not connected yet: the session opens first, then the file goes.
        QTRY_VERIFY_WITH_TIMEOUT(
            CountLines(*frm, Q("# Sent app.conf -> " + FRemote + "/app.conf, 12 B, sha256 ok")) == 1, WaitMs);
        // Zero unanswered means the send used both pushed answers.
        QCOMPARE(script.Unanswered(), 0);
    }
    QCOMPARE(Q(ReadAll(FRemote + "/app.conf")), Q("listen = 80\n"));
    // The progress bar hides once the transfer ends.
    QTRY_VERIFY(!frm->PbTransfer->isVisible());

    const std::string back = FDir->File("back.conf");
    {
        TUIScript script;
        script.PushInput(Q(FRemote + "/app.conf"));
        script.PushFileName(Q(back));
        frm->MiFetchFile->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Fetched app.conf -> " + back + ", 12 B, size checked")) == 1,
                                 WaitMs);
        // The fetch prompt starts with the remote folder the send just used.
        QCOMPARE(script.Inputs().at(0).Start, Q(FRemote + "/"));
    }
    QCOMPARE(Q(ReadAll(back)), Q("listen = 80\n"));
    // The fetched file ends with mode 0600.
    QCOMPARE(ModeOf(back), 0600);
}

void TestFrmFiles::FetchAsksBeforeReplacingALocalFile()
{
    auto frm = Window();
    WriteAll(FRemote + "/data.txt", "server\n");
    GiveToLogin(FRemote + "/data.txt", *FServer);
    const std::string local = FDir->File("data.txt");
    WriteAll(local, "mine\n");
    {
        TUIScript script;
        script.PushInput(Q(FRemote + "/data.txt"));
        script.PushFileName(Q(local));
        // Answering No to the replace question must end the fetch without touching the local file.
        script.PushAnswer(maNo);
        frm->MiFetchFile->trigger();
        QCOMPARE(script.Boxes().size(), size_t(1));
        QCOMPARE(script.Boxes()[0].Text, Q(local + " exists already. Replace it?"));
    }
    // Running the pending events lets a fetch that had wrongly started show up as Busy.
    QTest::qWait(0);
    QVERIFY(!frm->Mgr().Busy());
    QCOMPARE(Q(ReadAll(local)), Q("mine\n"));
    {
        TUIScript script;
        script.PushInput(Q(FRemote + "/data.txt"));
        script.PushFileName(Q(local));
        script.PushAnswer(maYes);
        frm->MiFetchFile->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Fetched data.txt -> " + local)) == 1, WaitMs);
    }
    QCOMPARE(Q(ReadAll(local)), Q("server\n"));
}

void TestFrmFiles::DroppedFilesAreSentInOrder()
{
    auto frm = Window();
    WriteAll(FDir->File("one.txt"), "1\n");
    WriteAll(FDir->File("two words.txt"), "2\n");
    QMimeData mime;
    // The second name holds a space, which must reach the server unchanged.
    mime.setUrls({QUrl::fromLocalFile(Q(FDir->File("one.txt"))), QUrl::fromLocalFile(Q(FDir->File("two words.txt")))});
    TUIScript script;
    script.PushInput(Q(FRemote));
    // As a desktop delivers a drop: the drag enters first, and only a window that took it gets the drop.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frm.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frm.get(), &drop);
    // Waits for both send lines first; their order is checked only afterwards.
    QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Sent ")) == 2, WaitMs);
    const QStringList lines = OutLines(*frm);
    const qsizetype first = lines.indexOf(Q("# Sent one.txt -> " + FRemote + "/one.txt, 2 B, sha256 ok"));
    const qsizetype second = lines.indexOf(Q("# Sent two words.txt -> " + FRemote + "/two words.txt, 2 B, sha256 ok"));
    // On failure the whole pane is printed to show which line is missing or out of order.
    QVERIFY2(first >= 0 && second > first, qPrintable(lines.join(u'\n')));
    QCOMPARE(Q(ReadAll(FRemote + "/two words.txt")), Q("2\n"));
}

void TestFrmFiles::StopMidFileKeepsTheOldFile()
{
    auto frm = Window();
    const std::string target = FRemote + "/big.bin";
    WriteAll(target, "old\n");
    GiveToLogin(target, *FServer);
    // The file is 64u << 20 = 67,108,864 bytes, which the progress bar shows as 64.0 MB. That is
    // large enough that Stop arrives mid-file.
    WriteAll(FDir->File("big.bin"), PatternBytes(64u << 20));
    TUIScript script;
    script.PushFileName(Q(FDir->File("big.bin")));
    script.PushInput(Q(FRemote + "/"));
    frm->MiSendFile->trigger();
    // Stop is pressed only once the bar is visible, so the transfer is already running.
    QTRY_VERIFY_WITH_TIMEOUT(frm->PbTransfer->isVisible(), WaitMs);
    QVERIFY(frm->PbTransfer->format().contains(Q(" of 64.0 MB, ")));
    QVERIFY(frm->BtnStop->isEnabled());
    frm->DoCmdStop();
    QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Stopped sending big.bin -> " + target)) == 1, WaitMs);
    QTRY_VERIFY(!frm->PbTransfer->isVisible());
    QCOMPARE(Q(ReadAll(target)), Q("old\n"));
    // A single name in the remote folder means the stopped send left nothing beside big.bin.
    QCOMPARE(FolderNames(FRemote).size(), size_t(1));
    // Stopping a transfer keeps the session logged in.
    QVERIFY(frm->Mgr().Authenticated());
}

// QTEST_MAIN builds the application and runs each slot. init runs before each test and cleanup
// after it. The moc include is needed because the Q_OBJECT class lives in this .cpp.
QTEST_MAIN(TestFrmFiles)
#include "test_FrmFiles.moc"
