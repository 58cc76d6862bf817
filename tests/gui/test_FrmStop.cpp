// Stopping a running command from the main window against a real sshd: the menu entry, the button, the toolbar
// and Escape; what the output pane and the status bar say; Run right after a stop; stopping a connect that
// Run started; and the controls enabled exactly while something can be stopped.
#include "Accelerators.h"
#include "LocalPort.h"
#include "MainWindowOutput.h"
#include "SshdFixture.h"
#include "TempFolder.h"
#include "core/config/uAppConfig.h"
#include "core/ssh/uSSHManager.h"
#include "gui/kit/uToolIcons.h"
#include "gui/kit/uUI.h"
#include "gui/main/uFrmMain.h"

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

#include <functional>
#include <memory>

namespace {

// The Stop controls agree and are all enabled or all disabled.
bool StopEnabled(const TfrmMain& AFrm)
{
    const bool button = AFrm.BtnStop->isEnabled();
    if (AFrm.MiStop->isEnabled() != button || AFrm.TbStop->isEnabled() != button)
        qWarning("the Stop controls disagree");
    return button && AFrm.MiStop->isEnabled() && AFrm.TbStop->isEnabled();
}

void PressEscape(QWidget* AWidget)
{
    AWidget->setFocus();
    QTest::keyClick(AWidget, Qt::Key_Escape);
}

using TStopWay = std::function<void(TfrmMain&)>;

} // namespace

Q_DECLARE_METATYPE(TStopWay)

class TestFrmStop : public QObject
{
    Q_OBJECT

private:
    // A window over a configuration in this test's folder with one trusted profile for AServer (key login).
    std::unique_ptr<TfrmMain> Window(const TSshdServer& AServer);
    TSSHConnection& Conn(TfrmMain& AFrm) { return *AFrm.Config().GetConnection(0); }
    // Runs ACmd from the editor with Run and waits for its output ("started", or "more" that may have pushed
    // it out of the pane already).
    void RunUntilOutput(TfrmMain& AFrm, const std::string& ACmd);

    std::unique_ptr<TTempFolder> FDir;

private Q_SLOTS:
    void init();
    void cleanup();

    void ControlsTextsAndPlace();
    void EveryWayStopsTheCommand_data();
    void EveryWayStopsTheCommand();
    void NothingRunningNothingStopped();
    void StopWhileRunConnectsDropsTheCommand();
    void StopEndsTheCommandAndItsChildrenOnTheServer();
    void StopThatCostTheSessionReconnectsOnRun();
    void ClosingDuringARunAsksFirst();
    void KeysRunTheEditorsCommand_data();
    void KeysRunTheEditorsCommand();
};

void TestFrmStop::init()
{
    FDir = std::make_unique<TTempFolder>();
}

void TestFrmStop::cleanup()
{
    FDir.reset();
}

std::unique_ptr<TfrmMain> TestFrmStop::Window(const TSshdServer& AServer)
{
    auto config = std::make_unique<TAppConfig>();
    config->FileName = FDir->File("pellmar.json");
    TSSHConnection* conn = config->AddConnection();
    conn->Name = "Test server";
    UseTestServer(*conn, AServer);
    auto frm = std::make_unique<TfrmMain>(std::move(config));
    frm->show();
    return frm;
}

void TestFrmStop::RunUntilOutput(TfrmMain& AFrm, const std::string& ACmd)
{
    const qsizetype before = CountLines(AFrm, Q("started"));
    AFrm.MemCmd->setPlainText(Q(ACmd));
    QVERIFY(AFrm.BtnRun->isEnabled());
    QTest::mouseClick(AFrm.BtnRun, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(CountLines(AFrm, Q("started")) > before || CountLines(AFrm, Q("more")) > 0, WaitMs);
}

void TestFrmStop::ControlsTextsAndPlace()
{
    TTempFolder dir;
    auto config = std::make_unique<TAppConfig>();
    config->FileName = dir.File("pellmar.json");
    TfrmMain frm(std::move(config));
    QCOMPARE(frm.MiStop->text(), Q("Sto&p"));
    QCOMPARE(frm.MiStop->objectName(), Q("MiStop"));
    QCOMPARE(frm.MiCmd->actions().indexOf(frm.MiStop), frm.MiCmd->actions().indexOf(frm.MiRun) + 1);
    QVERIFY(frm.MiStop->shortcut().isEmpty());

    QCOMPARE(frm.BtnStop->text(), Q("Sto&p"));
    // Alt and a letter leads to one place only.
    QCOMPARE(SharedAccelerators(&frm), QString());
    QCOMPARE(frm.BtnStop->toolTip(), Q("Stop the running command (Esc)"));
    QCOMPARE(frm.BtnRun->toolTip(), Q("Run the command (Ctrl+Enter, F5)"));
    QCOMPARE(frm.BtnStop->parentWidget(), frm.BtnRun->parentWidget());
    QCOMPARE(frm.BtnStop->y(), frm.BtnRun->y());
    QCOMPARE(frm.BtnStop->x(), frm.BtnRun->x() + frm.BtnRun->width() + UIPx(Gap));

    QCOMPARE(frm.TbStop->text(), Q("Stop"));
    QCOMPARE(frm.TbStop->toolTip(), Q("Stop"));
    const QList<QAction*> tools = frm.Toolbar->actions();
    QCOMPARE(tools.indexOf(frm.TbStop), tools.indexOf(frm.TbRun) + 1);
    const QImage shown = frm.TbStop->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(shown.pixel(8, 8), DrawIcon(IC_STOP).pixel(8, 8) | 0xFF000000u);

    // Idle, with or without a command in the editor.
    QVERIFY(!StopEnabled(frm));
    frm.MemCmd->setPlainText(Q("uptime"));
    QVERIFY(!StopEnabled(frm));
}

void TestFrmStop::EveryWayStopsTheCommand_data()
{
    QTest::addColumn<TStopWay>("stop");
    QTest::addColumn<QString>("command");
    QTest::newRow("button, silent command")
        << TStopWay([](TfrmMain& F) { QTest::mouseClick(F.BtnStop, Qt::LeftButton); })
        << QStringLiteral("echo started; sleep 600");
    QTest::newRow("menu, streaming command") << TStopWay([](TfrmMain& F) { F.MiStop->trigger(); })
                                             << QStringLiteral("echo started; while :; do echo more; done");
    QTest::newRow("toolbar") << TStopWay([](TfrmMain& F) { F.TbStop->trigger(); })
                             << QStringLiteral("echo started; sleep 600");
    QTest::newRow("Escape in the editor") << TStopWay([](TfrmMain& F) { PressEscape(F.MemCmd); })
                                          << QStringLiteral("echo started; while :; do echo more; done");
    QTest::newRow("Escape in the output pane")
        << TStopWay([](TfrmMain& F) { PressEscape(F.MemOut); }) << QStringLiteral("echo started; sleep 600");
    // After a click on Run the focus is on Stop: Escape stops wherever the focus is in the window.
    QTest::newRow("Escape on Stop") << TStopWay([](TfrmMain& F) { PressEscape(F.BtnStop); })
                                    << QStringLiteral("echo started; sleep 600");
    QTest::newRow("Escape in the command list")
        << TStopWay([](TfrmMain& F) { PressEscape(F.LstCmd); }) << QStringLiteral("echo started; sleep 600");
}

void TestFrmStop::EveryWayStopsTheCommand()
{
    QFETCH(TStopWay, stop);
    QFETCH(QString, command);
    std::string error;
    TSshdServer* server = SharedSshd(error);
    if (!server)
        QSKIP(error.c_str());
    auto frm = Window(*server);
    RunUntilOutput(*frm, command.toStdString());
    QTRY_VERIFY_WITH_TIMEOUT(StopEnabled(*frm), WaitMs);
    QVERIFY(!frm->BtnRun->isEnabled());

    stop(*frm);
    QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Command stopped.")) == 1, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(frm->BtnRun->isEnabled(), WaitMs);
    QStringList lines = OutLines(*frm);
    // The server sent no exit code for a stopped command, so the pane shows none.
    QCOMPARE(lines.last(), Q("# Command stopped."));
    QCOMPARE(CountLines(*frm, Q("# Command finished")), 0);
    QCOMPARE(CountLines(*frm, Q("# Command failed")), 0);
    QTRY_COMPARE_WITH_TIMEOUT(frm->StatusText(), Q("Command stopped"), WaitMs);
    QVERIFY(!StopEnabled(*frm));
    QVERIFY(frm->BtnRun->isEnabled());
    QVERIFY2(frm->Mgr().Authenticated(), "the session stays");

    // Run right after the stop runs on the same session.
    const qsizetype connects = CountLines(*frm, Q("# Connecting"));
    frm->MemCmd->setPlainText(Q("echo after-the-stop"));
    QTest::mouseClick(frm->BtnRun, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Command finished")) == 1, WaitMs);
    lines = OutLines(*frm);
    QCOMPARE(lines.mid(lines.size() - 2), (QStringList{Q("after-the-stop"), Q("# Command finished, exit code 0")}));
    QCOMPARE(CountLines(*frm, Q("# Connecting")), connects);
    QTRY_COMPARE_WITH_TIMEOUT(frm->StatusText(), Q("127.0.0.1 finished (exit code 0)"), WaitMs);
}

void TestFrmStop::NothingRunningNothingStopped()
{
    std::string error;
    TSshdServer* server = SharedSshd(error);
    if (!server)
        QSKIP(error.c_str());
    auto frm = Window(*server);
    frm->MemCmd->setPlainText(Q("echo done"));
    QTest::mouseClick(frm->BtnRun, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Command finished")) == 1, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!StopEnabled(*frm), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(frm->StatusText(), Q("127.0.0.1 finished (exit code 0)"), WaitMs);
    const QString out = frm->MemOut->toPlainText();
    const QString status = frm->StatusText();

    // Escape with nothing to stop changes nothing, nor does the disabled entry.
    PressEscape(frm->MemCmd);
    PressEscape(frm->MemOut);
    frm->MiStop->trigger();
    QTest::qWait(2 * TimerIntervalMs);
    QCOMPARE(frm->MemOut->toPlainText(), out);
    QCOMPARE(frm->StatusText(), status);
    QCOMPARE(frm->MemCmd->toPlainText(), Q("echo done"));
    QVERIFY(frm->Mgr().Authenticated());

    // A disconnect is not stopped: it ends by itself.
    frm->DoDisconnect();
    QVERIFY(!StopEnabled(*frm));
    QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Session closed.")) == 1, WaitMs);
}

void TestFrmStop::StopWhileRunConnectsDropsTheCommand()
{
    std::string error;
    TSshdServer* server = SharedSshd(error);
    if (!server)
        QSKIP(error.c_str());
    auto frm = Window(*server);
    // The server accepts the connection and never says a word: the connect would wait 15 s.
    TLocalPort silent(true);
    Conn(*frm).Port = silent.Port();
    frm->MemCmd->setPlainText(Q("echo pending-ran"));
    QTest::mouseClick(frm->BtnRun, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(StopEnabled(*frm), WaitMs);
    PressEscape(frm->MemCmd);
    QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Command stopped.")) == 1, WaitMs);
    QCOMPARE(OutLines(*frm).last(), Q("# Command stopped."));
    QTRY_COMPARE_WITH_TIMEOUT(frm->StatusText(), Q("Connection cancelled"), WaitMs);
    QVERIFY(!StopEnabled(*frm));
    QVERIFY(!frm->Mgr().Authenticated());

    // The dropped command does not run when a later Connect succeeds.
    Conn(*frm).Port = server->Port();
    frm->DoConnect();
    QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Authentication succeeded")) == 1, WaitMs);
    QTest::qWait(2 * TimerIntervalMs);
    QCOMPARE(CountLines(*frm, Q("--- [")), 0);
    QCOMPARE(CountLines(*frm, Q("pending-ran")), 0);

    // A plain Connect that is stopped says so.
    frm->DoDisconnect();
    QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Session closed.")) == 1, WaitMs);
    Conn(*frm).Port = silent.Port();
    frm->DoConnect();
    QTRY_VERIFY_WITH_TIMEOUT(StopEnabled(*frm), WaitMs);
    frm->MiStop->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(OutLines(*frm).last(), Q("# Connection cancelled."), WaitMs);
}

void TestFrmStop::StopEndsTheCommandAndItsChildrenOnTheServer()
{
    std::string error;
    TSshdServer* server = SharedSshd(error);
    if (!server)
        QSKIP(error.c_str());
    const int number = UniqueCommandNumber(0);
    const std::string sleep = "sleep " + std::to_string(number);
    auto frm = Window(*server);
    RunUntilOutput(*frm, "echo started; sh -c '" + sleep + " & " + sleep + " & wait'");
    QTRY_VERIFY_WITH_TIMEOUT(!LeftOnServer(server->User(), number).empty(), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(StopEnabled(*frm), WaitMs);
    QTest::mouseClick(frm->BtnStop, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Command stopped.")) == 1, WaitMs);
    // "Stopped" is said only once the command and everything it started are gone from the server.
    QCOMPARE(QString::fromStdString(LeftOnServer(server->User(), number)), QString());
}

void TestFrmStop::StopThatCostTheSessionReconnectsOnRun()
{
    TSshdServer server;
    std::string error;
    if (!server.Start(error))
        QSKIP(error.c_str());
    auto frm = Window(server);
    RunUntilOutput(*frm, "echo started; sleep 600");
    // The server stops answering: the channel cannot be closed, so the connection goes.
    server.FreezeConnections(true);
    QTRY_VERIFY_WITH_TIMEOUT(StopEnabled(*frm), WaitMs);
    QTest::mouseClick(frm->BtnStop, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Session closed.")) == 1, WaitMs);
    server.FreezeConnections(false);
    QStringList lines = OutLines(*frm);
    // A server that answers nothing cannot be asked to end the command: the pane says so rather than "stopped".
    QCOMPARE(
        lines.mid(lines.size() - 2),
        (QStringList{Q("# Stopped here: the command may still be running on the server."), Q("# Session closed.")}));
    QCOMPARE(CountLines(*frm, Q("# Command finished")), 0);
    QVERIFY(!frm->Mgr().Authenticated());
    QVERIFY(frm->TbConnect->isEnabled());

    // Run connects first, as Run without a session always does.
    frm->MemCmd->setPlainText(Q("echo reconnected"));
    QTest::mouseClick(frm->BtnRun, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Command finished")) == 1, WaitMs);
    QCOMPARE(CountLines(*frm, Q("# Connecting")), 2);
    lines = OutLines(*frm);
    QCOMPARE(lines.mid(lines.size() - 2), (QStringList{Q("reconnected"), Q("# Command finished, exit code 0")}));
}

void TestFrmStop::ClosingDuringARunAsksFirst()
{
    std::string error;
    TSshdServer* server = SharedSshd(error);
    if (!server)
        QSKIP(error.c_str());
    auto frm = Window(*server);
    RunUntilOutput(*frm, "echo started; sleep 600");
    TUIScript script;
    script.PushAnswer(maNo);
    QVERIFY(!frm->close());
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(script.Boxes()[0].Text, Q("A command is running on Test server: stop it and close?"));
    QVERIFY(frm->isVisible());
    QVERIFY(StopEnabled(*frm));
    script.PushAnswer(maYes);
    QVERIFY(frm->close());
    QVERIFY(!frm->isVisible());
}

void TestFrmStop::KeysRunTheEditorsCommand_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("inEditor"); // else the focus is on the command list
    QTest::newRow("Ctrl+Return in the editor") << int(Qt::Key_Return) << int(Qt::ControlModifier) << true;
    QTest::newRow("Ctrl+Enter (keypad) in the editor")
        << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier) << true;
    QTest::newRow("F5 in the editor") << int(Qt::Key_F5) << int(Qt::NoModifier) << true;
    QTest::newRow("F5 in the command list") << int(Qt::Key_F5) << int(Qt::NoModifier) << false;
}

void TestFrmStop::KeysRunTheEditorsCommand()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, inEditor);
    std::string error;
    TSshdServer* server = SharedSshd(error);
    if (!server)
        QSKIP(error.c_str());
    auto frm = Window(*server);
    QVERIFY(QTest::qWaitForWindowActive(frm.get()));
    frm->MemCmd->setPlainText(Q("echo by-key"));
    QWidget* target = inEditor ? static_cast<QWidget*>(frm->MemCmd) : frm->LstCmd;
    target->setFocus();
    QTest::keyClick(target, static_cast<Qt::Key>(key), static_cast<Qt::KeyboardModifiers>(modifiers));
    QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Command finished")) == 1, WaitMs);
    const QStringList lines = OutLines(*frm);
    QCOMPARE(lines.mid(lines.size() - 2), (QStringList{Q("by-key"), Q("# Command finished, exit code 0")}));
    // The key ran the command; it typed no line break into it.
    QCOMPARE(frm->MemCmd->toPlainText(), Q("echo by-key"));
}

QTEST_MAIN(TestFrmStop)
#include "test_FrmStop.moc"
