// The main window's output pane when the connection is lost under a running command (a server process killed
// mid-output or while the command is silent, the server stopped), for progress lines that return the carriage,
// for a line shown before its end arrives, for colours, and for the count of lines that left, against a real
// sshd.
#include "ConnectionLoss.h"
#include "MainWindowOutput.h"
#include "SshdFixture.h"
#include "TempFolder.h"
#include "core/config/uAppConfig.h"
#include "core/ssh/uSSHManager.h"
#include "gui/kit/uUI.h"
#include "gui/main/uFrmMain.h"

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <fstream>
#include <iterator>
#include <memory>
#include <sys/stat.h>

namespace {

std::string ReadWhole(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

QString LastOutLine(const TfrmMain& AFrm)
{
    return OutLines(AFrm).last();
}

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

    // A prompt and a progress bar show while the command waits, updated in place, and become their lines.
    void PartialLineShowsBeforeItsEnd()
    {
        std::string error;
        TSshdServer* server = SharedSshd(error);
        if (!server)
            QSKIP(error.c_str());
        auto frm = Window(*server);
        Run(*frm, "printf 'Continue? [y/N] '; sleep 3; printf 'n\\n\\r10%%'; sleep 3; printf '\\r20%%\\n'");
        QTRY_COMPARE_WITH_TIMEOUT(LastOutLine(*frm), Q("Continue? [y/N] "), WaitMs);
        QVERIFY(frm->BtnStop->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(LastOutLine(*frm), Q("10%"), WaitMs);
        QCOMPARE(CountLines(*frm, Q("Continue? [y/N] n")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Command finished, exit code 0")) == 1, WaitMs);
        const QStringList lines = OutLines(*frm);
        QCOMPARE(lines.mid(lines.size() - 3),
                 (QStringList{Q("Continue? [y/N] n"), Q("20%"), Q("# Command finished, exit code 0")}));
        QCOMPARE(CountLines(*frm, Q("10%")), 0);
    }

    // "Earlier lines no longer shown" counts every line that left, those the window never got included.
    void DroppedLinesAreCountedTrue_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("ten thousand") << 10000;
        QTest::newRow("a hundred thousand") << 100000;
    }

    void DroppedLinesAreCountedTrue()
    {
        QFETCH(int, count);
        std::string error;
        TSshdServer* server = SharedSshd(error);
        if (!server)
            QSKIP(error.c_str());
        auto frm = Window(*server);
        Run(*frm, "true");
        QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Command finished, exit code 0")) == 1, WaitMs);
        frm->DoClearOut();
        Run(*frm, "seq 1 " + std::to_string(count));
        QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Command finished, exit code 0")) == 1, WaitMs);
        // The command's line, its output and the line that it finished: the pane keeps the last 3000 of them.
        const int dropped = 1 + count + 1 - 3000;
        QCOMPARE(frm->MemOut->DroppedCount(), dropped);
        QCOMPARE(OutLines(*frm).first(),
                 Q("# Earlier lines no longer shown: %1 (the pane keeps the last 3000)").arg(dropped));
        QCOMPARE(OutLines(*frm).at(1), QString::number(dropped));
    }

    // Colours and bold show; other escape sequences do not; Save Output keeps the bytes as they came.
    void ColoursShowAndSaveOutputKeepsTheCodes()
    {
        std::string error;
        TSshdServer* server = SharedSshd(error);
        if (!server)
            QSKIP(error.c_str());
        auto frm = Window(*server);
        Run(*frm, "printf '\\033[31mred\\033[0m \\033[1;38;5;208mbold\\033[0m\\033[2K plain\\n'");
        QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Command finished, exit code 0")) == 1, WaitMs);
        const QStringList lines = OutLines(*frm);
        QCOMPARE(lines.at(lines.size() - 2), Q("red bold plain"));
        const QTextBlock block = frm->MemOut->document()->findBlockByNumber(static_cast<int>(lines.size()) - 2);
        auto formatAt = [&](int AColumn) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment piece = it.fragment();
                if (AColumn >= piece.position() - block.position() &&
                    AColumn < piece.position() - block.position() + piece.length())
                    return piece.charFormat();
            }
            return QTextCharFormat();
        };
        QCOMPARE(formatAt(0).foreground().color(), QColor(0xcd, 0x00, 0x00));
        QCOMPARE(formatAt(4).foreground().color(), QColor(0xff, 0x87, 0x00));
        QCOMPARE(formatAt(4).fontWeight(), int(QFont::Bold));
        QVERIFY(!formatAt(9).hasProperty(QTextFormat::ForegroundBrush));
        QVERIFY(!formatAt(9).hasProperty(QTextFormat::FontWeight));
        // The program's own line after it is in the pane's colour.
        const QTextBlock last = frm->MemOut->document()->lastBlock();
        QVERIFY(!last.begin().fragment().charFormat().hasProperty(QTextFormat::ForegroundBrush));

        const QString path = QString::fromStdString(FDir->File("saved.txt"));
        TUIScript script;
        script.PushFileName(path);
        frm->MiSaveOutput->trigger();
        QVERIFY(ReadWhole(path.toStdString()).find("\x1b[31mred\x1b[0m \x1b[1;38;5;208mbold\x1b[0m\x1b[2K plain\n") !=
                std::string::npos);
    }
};

QTEST_MAIN(TestConnLoss)
#include "test_ConnLoss.moc"
