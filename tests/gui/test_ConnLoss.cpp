// The main window's output pane when the connection is lost under a running command (a server process killed
// mid-output or while the command is silent, the server stopped), and for progress lines that return the
// carriage, against a real sshd.
#include "ConnectionLoss.h"
#include "MainWindowOutput.h"
#include "SshdFixture.h"
#include "TempFolder.h"
#include "core/config/uAppConfig.h"
#include "core/ssh/uSSHManager.h"
#include "gui/main/uFrmMain.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <memory>
#include <sys/stat.h>

namespace {

std::string ReadAll(const std::string& APath)
{
    std::ifstream in(APath);
    std::string text;
    std::getline(in, text);
    return text;
}

} // namespace

class TestConnLoss : public QObject
{
    Q_OBJECT

private:
    // A window with one trusted key profile for AServer, its settings in this test's folder.
    std::unique_ptr<TfrmMain> Window(const TSshdServer& AServer)
    {
        auto config = std::make_unique<TAppConfig>();
        config->FileName = FDir->File("pellmar.json");
        TSSHConnection* conn = config->AddConnection();
        conn->Name = "Test server";
        UseTestServer(*conn, AServer);
        auto frm = std::make_unique<TfrmMain>(std::move(config));
        frm->Mgr().KnownHostsFile = FDir->File("known_hosts");
        frm->show();
        return frm;
    }

    void Run(TfrmMain& AFrm, const std::string& ACmd)
    {
        AFrm.MemCmd->setPlainText(Q(ACmd));
        QTest::mouseClick(AFrm.BtnRun, Qt::LeftButton);
    }

    std::unique_ptr<TTempFolder> FDir;

private Q_SLOTS:
    void init() { FDir = std::make_unique<TTempFolder>(); }
    void cleanup() { FDir.reset(); }

    void LostConnectionIsSaidInItsOwnLine_data()
    {
        QTest::addColumn<int>("row");
        for (size_t i = 0; i < ConnectionLossCases().size(); ++i)
            QTest::newRow(ConnectionLossCases()[i].Name) << static_cast<int>(i);
    }

    void LostConnectionIsSaidInItsOwnLine()
    {
        QFETCH(int, row);
        const TConnectionLossCase& c = ConnectionLossCases()[static_cast<size_t>(row)];
        TSshdServer server;
        std::string error;
        if (!server.Start(error))
            QSKIP(error.c_str());
        auto frm = Window(server);
        // The pane keeps only its newest lines, so the serving process's id also goes to a file the server's
        // user can write.
        ::chmod(FDir->Path().c_str(), 0777);
        const std::string pidFile = FDir->File("pid");
        Run(*frm, "echo $PPID > '" + pidFile + "'; " + c.Command);
        QTRY_VERIFY_WITH_TIMEOUT(!ReadAll(pidFile).empty() && frm->Mgr().RunningJob() == jkExec, WaitMs);
        CauseConnectionLoss(server, c, ReadAll(pidFile));

        const QString lost = Q(std::string("# ") + ConnectionLostText + ". The session is closed; Run connects again.");
        QTRY_COMPARE_WITH_TIMEOUT(OutLines(*frm).last(), lost, WaitMs);
        QCOMPARE(CountLines(*frm, Q("# Command finished")), qsizetype(0));
        QCOMPARE(frm->StatusText(), Q("Connection lost"));
        QVERIFY(!frm->Mgr().Authenticated());
        // The status bar keeps saying so on the following ticks.
        QTest::qWait(400);
        QCOMPARE(frm->StatusText(), Q("Connection lost"));
        if (c.StopServer)
            return;

        // The next Run connects anew and runs.
        Run(*frm, "echo again");
        QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Command finished, exit code 0")) == 1, WaitMs);
        const QStringList lines = OutLines(*frm);
        const qsizetype lostAt = lines.indexOf(lost);
        QVERIFY(lostAt >= 0);
        QVERIFY2(lines[lostAt + 1].startsWith(Q("# Connecting ")), qPrintable(lines[lostAt + 1]));
        QCOMPARE(lines[lines.size() - 2], Q("again"));
    }

    void ProgressLineIsOneLine()
    {
        std::string error;
        TSshdServer* server = SharedSshd(error);
        if (!server)
            QSKIP(error.c_str());
        auto frm = Window(*server);
        Run(*frm, "printf 'fetch\\r\\n 10%%\\r 60%%\\r100%%\\n'");
        QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Command finished, exit code 0")) == 1, WaitMs);
        const QStringList lines = OutLines(*frm);
        QCOMPARE(lines.mid(lines.size() - 3),
                 (QStringList{Q("fetch"), Q("100%"), Q("# Command finished, exit code 0")}));
        QVERIFY2(!frm->MemOut->toPlainText().contains(u'\r'), "no carriage return reaches the pane");
    }
};

QTEST_MAIN(TestConnLoss)
#include "test_ConnLoss.moc"
