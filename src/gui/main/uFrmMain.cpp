#include "gui/main/uFrmMain.h"

#include "core/backup/uBackup.h"
#include "core/base/uFileUtil.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/base/uVersion.h"
#include "core/config/uSeeds.h"
#include "core/openssh/uKnownHosts.h"
#include "core/ssh/uSSHManager.h"
#include "gui/dialogs/uBackupFlow.h"
#include "gui/dialogs/uFrmAbout.h"
#include "gui/dialogs/uFrmSettings.h"
#include "gui/dialogs/uFrmUpdate.h"
#include "gui/dialogs/uSSHPromptUI.h"
#include "gui/fleet/uFrmFleetRun.h"
#include "gui/history/uFrmHistory.h"
#include "gui/kit/uFrmCommon.h"
#include "gui/kit/uOpenShell.h"
#include "gui/kit/uUI.h"
#include "gui/main/uFindBox.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <utility>

TfrmMain::TfrmMain(std::unique_ptr<TAppConfig> AConfig, QWidget* AParent)
    : QMainWindow(AParent), FConfig(std::move(AConfig))
{
    bool firstRun = false;
    setObjectName(UIName("frmMain"));
    // No right-click menu for hiding the toolbar: the window has one fixed layout.
    setContextMenuPolicy(Qt::NoContextMenu);
    setWindowTitle(UIStr(SAppCaption) + QString::fromStdString(AppVersionTitle()));
    setFont(UIDefaultFont());
    resize(UIPx(DefaultFormWidth), UIPx(DefaultFormHeight));
    setMinimumSize(UIPx(MinFormWidth), UIPx(MinFormHeight));
    if (!FConfig) {
        FConfig = std::make_unique<TAppConfig>();
        FConfig->Load();
        firstRun = SeedFirstRun(*FConfig);
    }
    FMgr = std::make_unique<TSSHManager>();
    // The pane shows only its newest lines, so the lines of a fast command waiting for the next tick need not
    // pile up beyond those.
    FMgr->KeepLastLines = size_t(OutMaxLines);
    // Only read, never written; tests point the manager elsewhere before they connect.
    FMgr->KnownHostsFile = DefaultKnownHostsFile();
    FFlow = std::make_unique<TSessionFlow>(*FConfig, *FMgr, static_cast<TSessionView&>(*this));
    if (!FConfig->FileName.empty()) {
        FHistory = std::make_unique<THistoryWriter>(HistoryFilePath(FConfig->FileName));
        FFlow->SetHistory(FHistory.get());
        // Retention at start, on the writer's thread: a large history never holds the window up.
        if (FConfig->HistoryOn() && FileExists(FHistory->Path()))
            FHistory->SubmitPrune(FConfig->HistoryDays, int64_t(FConfig->HistoryMB) * 1024 * 1024);
    }

    auto* client = new QWidget(this);
    client->setObjectName(UIName("PnlClient"));
    setCentralWidget(client);

    BuildCommandArea();
    BuildToolbar();
    BuildOutput();
    BuildMenu();
    ApplyTabOrder();
    RestoreWindowChrome();

    SetWordWrap(FConfig->WordWrap);
    RefreshConnections();
    RefreshCommands();
    if (firstRun)
        AppendOut(UIStr(SOutFirstRun));
    if (!FConfig->LoadNotice().empty())
        AppendOut(QString::fromStdString(StrFormat(SOutConfigNotice, FConfig->LoadNotice().c_str())));

    FTimer = new QTimer(this);
    FTimer->setObjectName(UIName("FTimer"));
    FTimer->setInterval(TimerIntervalMs);
    connect(FTimer, &QTimer::timeout, this, &TfrmMain::DoTimer);
    FTimer->start();
    UpdateRunEnabled();
    UpdateStopEnabled();
}

TfrmMain::~TfrmMain()
{
    // The controls outlive this body: nothing may reach the manager or the configuration through them.
    FTimer->stop();
    FFlow.reset();
    FMgr.reset();
    FConfig.reset();
}

// ---- Output pane

void TfrmMain::AppendOut(const QString& ALine)
{
    MemOut->AppendLine(ALine);
}

void TfrmMain::AppendOutLines(const TOutputLines& ALines)
{
    MemOut->AppendLines(ALines);
}

bool TfrmMain::AutoScroll() const
{
    return MemOut->AutoScroll();
}

int TfrmMain::OutLineCount() const
{
    return MemOut->LineCount();
}

void TfrmMain::DoClearOut()
{
    MemOut->ClearLines();
}

void TfrmMain::DoSaveOutput()
{
    QString fileName = UIStr(SSaveOutputName);
    if (!UISaveFileName(this, UIStr(SSaveOutputCaption), UIStr(SSaveOutputFilter), fileName))
        return;
    std::string error;
    // Command output may hold what only this user should read.
    if (!WriteFileAtomic(QFile::encodeName(fileName).toStdString(), MemOut->RawText().toStdString() + "\n", 0600,
                         error)) {
        UIShowError(this, UIStr(SSaveOutputFailed).arg(fileName, QString::fromStdString(error)));
        return;
    }
    AppendOut(UIStr(SOutSaved).arg(fileName));
}

void TfrmMain::DoToggleAutoScroll()
{
    MemOut->SetAutoScroll(!MemOut->AutoScroll());
    MiAutoScroll->setChecked(MemOut->AutoScroll());
}

void TfrmMain::SetWordWrap(bool AValue)
{
    FWordWrap = AValue;
    if (MiWordWrap)
        MiWordWrap->setChecked(AValue);
    if (MemOut)
        MemOut->SetWordWrap(AValue);
}

void TfrmMain::DoToggleWordWrap()
{
    SetWordWrap(!FWordWrap);
    FConfig->WordWrap = FWordWrap;
    (void)SaveConfig();
}

void TfrmMain::SetStatus(const QString& AText)
{
    if (FStatusText)
        FStatusText->setText(AText);
}

QString TfrmMain::StatusText() const
{
    return FStatusText ? FStatusText->text() : QString();
}

void TfrmMain::DoExitApp()
{
    close();
}

// ---- Closing

void TfrmMain::closeEvent(QCloseEvent* AEvent)
{
    if (!DoFormClose()) {
        AEvent->ignore();
        return;
    }
    QMainWindow::closeEvent(AEvent);
}

bool TfrmMain::DoFormClose()
{
    if (!FConfig)
        return true;
    // Closing would end a running command silently: the user says so first.
    if (FMgr && FMgr->RunningJob() == jkExec) {
        const TSSHConnection* conn = FFlow ? FFlow->CurrentConn() : nullptr;
        if (UIMessageBox(this, mkConfirmation,
                         QString::fromStdString(StrFormat(SAskStopAndClose, conn ? conn->Name.c_str() : "?")), mbYesNo,
                         maNo) != maYes)
            return false;
        FMgr->Stop();
    }
    const Qt::WindowStates state = windowState();
    if (state & Qt::WindowMinimized) {
        // Nothing to record: the geometry of a minimised window says nothing about where it was.
    } else if (state & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        // The normal-state geometry recorded last stays, so the window comes back there when restored.
        FConfig->WinMaximized = true;
    } else {
        FConfig->WinMaximized = false;
        FConfig->WinLeft = x();
        FConfig->WinTop = y();
        FConfig->WinWidth = width();
        FConfig->WinHeight = height();
    }
    // A settings file that cannot be written keeps the window open until the user chooses: try again (after
    // freeing the disk, say), or close without saving what this session changed.
    for (;;) {
        std::string error;
        if (FConfig->Save(error))
            return true;
        const TMsgAnswer answer =
            UIMessageBox(this, mkError, UIStr(SCloseSaveFailed).arg(QString::fromStdString(error)), mbYesNo, maYes);
        if (answer == maNo)
            return true;
        if (answer != maYes)
            return false;
    }
}

// ---- Session workflow: the controller decides, the window shows

void TfrmMain::SetClock(TClock AClock)
{
    FFlow->SetClock(std::move(AClock));
}

TSSHConnection* TfrmMain::CurrentConn() const
{
    return FFlow->CurrentConn();
}

bool TfrmMain::SaveConfig()
{
    if (!UISaveConfig(this, *FConfig))
        return false;
    // Another program changed the file: the lists show what it holds now. The session workflow is not told from
    // here, since it may be the one saving; it looks profiles up by id after every save.
    if (FConfig->LastSave().Merged) {
        ShowCurrentConnection();
        RefreshCommands();
    }
    return true;
}

void TfrmMain::OutLine(const std::string& ALine)
{
    AppendOut(QString::fromStdString(ALine));
}

void TfrmMain::OutLines(const TOutputLines& ALines)
{
    AppendOutLines(ALines);
}

void TfrmMain::ShowStatus(const std::string& AText)
{
    SetStatus(QString::fromStdString(AText));
}

bool TfrmMain::AskTrust(const std::string& AQuestion, bool AChanged)
{
    const QString question = QString::fromStdString(AQuestion);
    // A changed key is a warning, and Enter answers No.
    if (AChanged)
        return UIMessageBox(this, mkWarning, question, mbYesNo, maNo) == maYes;
    return UIConfirm(this, question);
}

bool TfrmMain::AskPrompt(const TSSHPrompt& APrompt, std::string& AAnswer)
{
    return UIAskSSHPrompt(this, APrompt, AAnswer);
}

bool TfrmMain::AskSecret(const std::string& AQuestion, std::string& AAnswer)
{
    QString answer;
    if (!UIInputQuery(this, UIStr(SPromptCaption), QString::fromStdString(AQuestion), answer, true))
        return false;
    AAnswer = answer.toStdString();
    // The typed text leaves no copy behind in the box's string.
    answer.fill(u'\0');
    return true;
}

void TfrmMain::ShowState(const TSSHJobResult& AState)
{
    UpdateButtons(AState);
}

void TfrmMain::DoTimer()
{
    if (FFlow)
        FFlow->Tick();
}

// Shows why an action the user asked for did not start.
void TfrmMain::ShowRefusal(TFlowRefusal ARefusal)
{
    switch (ARefusal) {
    case frBusy:
        UIShowInfo(this, UIStr(SMsgJobRunning));
        break;
    case frNoConnection:
        UIShowWarning(this, UIStr(SMsgNotConnected));
        break;
    case frEmptyCommand:
        UIShowWarning(this, UIStr(SMsgRunCommandEmpty));
        break;
    case frNone:
        break;
    }
}

void TfrmMain::DoConnect()
{
    const TFlowRefusal refusal = FFlow->Connect();
    if (refusal == frNoConnection)
        UIShowInfo(this, UIStr(SMsgNoConnectionYet));
    else
        ShowRefusal(refusal);
}

void TfrmMain::DoDisconnect()
{
    ShowRefusal(FFlow->Disconnect());
}

void TfrmMain::DoCmdRun()
{
    ShowRefusal(FFlow->Run(TrimControl(MemCmd->toPlainText()).toStdString()));
}

void TfrmMain::DoEditorChange()
{
    UpdateRunEnabled();
}

void TfrmMain::UpdateButtons(const TSSHJobResult& ARes)
{
    const bool idle = !ARes.Busy;
    FIdle = idle;
    for (QWidget* button :
         {static_cast<QWidget*>(BtnCmdNew), static_cast<QWidget*>(BtnCmdEdit), static_cast<QWidget*>(BtnCmdDel),
          static_cast<QWidget*>(BtnLoadSel), static_cast<QWidget*>(BtnUpdateSel), static_cast<QWidget*>(BtnSaveAs),
          static_cast<QWidget*>(BtnClearCmd), static_cast<QWidget*>(BtnConnManage)})
        if (button)
            button->setEnabled(idle);
    auto enable = [](QAction* AAction, bool AValue) {
        if (AAction)
            AAction->setEnabled(AValue);
    };
    enable(MiEditConn, idle);
    enable(MiDelConn, idle);
    enable(TbNewConn, idle);
    enable(MiConnect, idle && !ARes.Authenticated);
    enable(TbConnect, idle && !ARes.Authenticated);
    enable(MiDisconnect, idle && ARes.Connected);
    enable(TbDisconnect, idle && ARes.Connected);
    UpdateRunEnabled();
    UpdateStopEnabled();
}

void TfrmMain::UpdateStopEnabled()
{
    const TSSHJobKind running = FMgr ? FMgr->RunningJob() : jkNone;
    const bool enabled = running == jkOpen || running == jkAuth || running == jkExec || running == jkTransfer;
    if (BtnStop)
        BtnStop->setEnabled(enabled);
    if (MiStop)
        MiStop->setEnabled(enabled);
    if (TbStop)
        TbStop->setEnabled(enabled);
    if (ShStopEsc)
        ShStopEsc->setEnabled(enabled);
}

void TfrmMain::DoCmdStop()
{
    if (FFlow && FFlow->Stop())
        SetStatus(UIStr(SStatusStopping));
}

void TfrmMain::UpdateRunEnabled()
{
    const bool enabled = FIdle && MemCmd && !TrimControl(MemCmd->toPlainText()).isEmpty();
    if (BtnRun)
        BtnRun->setEnabled(enabled);
    if (MiRun)
        MiRun->setEnabled(enabled);
    if (TbRun)
        TbRun->setEnabled(enabled);
}

// ---- Many-servers run

void TfrmMain::DoCmdRunMany()
{
    TfrmFleetRun::Run(this, *FConfig, TrimControl(MemCmd->toPlainText()));
}

// ---- Backup, restore and update: the flows live beside the restore window

void TfrmMain::DoBackup()
{
    const QString line = RunBackup(this, *FConfig);
    if (!line.isEmpty())
        AppendOut(line);
}

void TfrmMain::DoRestore()
{
    QString line;
    const TRestoreOutcome outcome = RunRestore(this, *FConfig, line);
    if (outcome == roNothing)
        return;
    SetWordWrap(FConfig->WordWrap);
    RefreshConnections();
    RefreshCommands();
    if (!line.isEmpty())
        AppendOut(line);
}

void TfrmMain::DoCheckUpdate()
{
    TUpdateOutcome outcome = uoNone;
    TUpdateInfo info;
    std::string installer, error;
    if (TfrmUpdate::Run(this, outcome, info, installer, error, UpdateOptions)) {
        UIShowInfo(this, UIStr(SUpdReady));
        if (LaunchInstaller(installer))
            close();
        else
            UIShowError(this, UIStr(SUpdLaunchFailed) + QFile::decodeName(QByteArray::fromStdString(installer)));
        return;
    }
    switch (outcome) {
    case uoNoUpdate:
        UIShowInfo(this, UIStr(SUpdLatest));
        break;
    case uoError:
        UIShowError(this, UIStr(SUpdDownloadFailed) + QString::fromStdString(error));
        break;
    case uoCheckFailed:
        UIShowError(this, UIStr(SUpdCheckFailed) + QString::fromStdString(error));
        break;
    default: // cancelled: the user knows
        break;
    }
}

void TfrmMain::DoSettings()
{
    bool wrap = FConfig->WordWrap;
    int32_t keepAlive = FConfig->KeepAliveMinutes;
    std::string backupPassphrase = FConfig->BackupPassphrase;
    int32_t historyDays = FConfig->HistoryDays, historyMB = FConfig->HistoryMB;
    std::string terminal = FConfig->TerminalCommand;
    if (!TfrmSettings::Edit(this, wrap, keepAlive, backupPassphrase, historyDays, historyMB, &terminal))
        return;
    FConfig->TerminalCommand = terminal;
    FConfig->HistoryDays = historyDays;
    FConfig->HistoryMB = historyMB;
    FConfig->WordWrap = wrap;
    FConfig->KeepAliveMinutes = keepAlive;
    FConfig->BackupPassphrase = backupPassphrase;
    if (!SaveConfig())
        return;
    // The new idle time-out takes effect at the next tick of the timer.
    SetWordWrap(wrap);
}

void TfrmMain::DoOpenShell()
{
    const TSSHConnection* conn = CurrentConn();
    UIOpenShell(this, *FConfig, conn ? conn->Id : std::string());
    // A host key trusted on the way is in the profile now; the window shows it like any other edit.
    RefreshConnections();
}

void TfrmMain::DoHistory()
{
    THistoryRunAgain again;
    if (!TfrmHistory::Show_(this, *FConfig, again))
        return;
    if (again.Fleet) {
        TfrmFleetRun::RunAgain(this, *FConfig, again.Command, again.ProfileIds);
        return;
    }
    // The run's profile becomes current first; the command waits in the editor for Run. A profile that cannot
    // become current (a command still running) leaves the editor as it was.
    const std::string& id = again.ProfileIds.front();
    DoFindChosen(id, false);
    const TSSHConnection* conn = FConfig->ActiveConnection();
    if (!conn || conn->Id != id)
        return;
    ReplaceEditorText(QString::fromStdString(again.Command));
    FEditorCmdId.clear();
    const QString where = ProfileText(*conn, TFolderIndex(*FConfig));
    SetStatus(QString::fromStdString(StrFormat(SHistRunAgainOn, where.toStdString().c_str())));
    MemCmd->setFocus();
}

void TfrmMain::DoAbout()
{
    TfrmAbout::ShowAbout(this);
}
