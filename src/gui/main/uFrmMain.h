// The main window: menu, toolbar, command area (connection header, filter, command list, editor, button bars),
// output pane and status bar, their layout and splitters, and the command list and output pane behaviour.
#pragma once

#include "core/config/uAppConfig.h"
#include "core/ssh/uOutputLines.h"
#include "gui/dialogs/uFrmUpdate.h"
#include "gui/kit/uLayout.h"

#include <QIcon>
#include <QMainWindow>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QCloseEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTimer;
class QToolBar;
class TDockSplitter;
class TSSHManager;
struct TSSHJobResult;
struct TSSHPrompt;
enum TKnownHostsMatch : int32_t;

// Layout constants of the main window, logical pixels at 96 DPI (the shared ones are in uLayout.h).

// Narrower than the others, so the editor's buttons still fit under it at the default window width.
inline constexpr int BtnStopW = 72;
inline constexpr int CmdListWidth = 300;
inline constexpr int CmdAreaDefaultHeight = 344;
inline constexpr int SplitterThick = 6;
inline constexpr int CmdListMinWidth = 160;
inline constexpr int CmdAreaMinHeight = 240;
inline constexpr int OutMinHeight = 160;
inline constexpr int MinFormWidth = 720;
inline constexpr int MinFormHeight = 560;
inline constexpr int DefaultFormWidth = 900;
inline constexpr int DefaultFormHeight = 640;
// Pixels of a saved window that must overlap the desktop on each side for it to be restored there.
inline constexpr int DesktopOverlap = 40;

// Most lines the output pane keeps; older ones leave from the top.
inline constexpr int OutMaxLines = 3000;

// True when a saved window geometry is large enough and overlaps ADesktop by more than DesktopOverlap pixels on
// every side (sums computed in 64 bits, so no saved value can overflow them).
bool IsSavedGeometryUsable(const TAppConfig& AConfig, const QRect& ADesktop, int AMinWidth, int AMinHeight);

// First-run seeding of the configuration in memory; none of these saves.
// Appends the seven seed commands, each with a fresh Id.
void SeedCommands(TAppConfig& AConfig);
// True exactly when the command list is the older three-command seed set, in any order, and nothing else.
bool IsLegacySeedSet(const TAppConfig& AConfig);
// Deletes every command (from the last) and seeds the current set.
void ReplaceSeeds(TAppConfig& AConfig);
// Appends the two demonstration connections and makes the first connection of the list the active one.
void SeedDemoConnections(TAppConfig& AConfig);

class TfrmMain : public QMainWindow
{
public:
    // The clock of the idle disconnect: monotonic, so a change of the system time neither closes a session nor
    // keeps one open. Tests put their own in its place.
    using TClock = std::function<std::chrono::steady_clock::time_point()>;

    // Takes AConfig as the window's configuration as it is; without one, creates it, loads the settings file and
    // seeds commands and demonstration connections as at every start of the program.
    explicit TfrmMain(std::unique_ptr<TAppConfig> AConfig = nullptr, QWidget* AParent = nullptr);
    ~TfrmMain() override;

    TAppConfig& Config() const { return *FConfig; }
    bool AutoScroll() const { return FAutoScroll; }
    bool WordWrap() const { return FWordWrap; }
    bool ChromeReady() const { return FChromeReady; }
    // The command each row of LstCmd stands for, in row order.
    const std::vector<TCommandItem*>& CommandRows() const { return FCmdRows; }
    TSSHManager& Mgr() const { return *FMgr; }
    // Replaces the clock; the idle time starts anew from the new clock's present.
    void SetClock(TClock AClock);

    // ---- Lists and output pane
    TCommandItem* CurrentCmd() const;
    void RefreshConnections();
    void RefreshCommands();
    // Adds a line (a text with line breaks becomes several lines), keeps the last OutMaxLines, follows the end.
    void AppendOut(const QString& ALine);
    // Adds a batch of UTF-8 lines as one edit: one trim, one scroll, however long the batch.
    void AppendOutLines(const TOutputLines& ALines);
    void ScrollOutToEnd();
    void TrimOut();
    int OutLineCount() const;
    void SetWordWrap(bool AValue);
    void SetStatus(const QString& AText);
    QString StatusText() const;

    // ---- Layout
    void ClampSplitSizes();
    void RestoreWindowChrome();

    // ---- Handlers
    void DoFilterChange();
    void DoClearOut();
    void DoToggleAutoScroll();
    void DoToggleWordWrap();
    void DoFormResize();
    void DoSplitterMoved(QObject* ASender);
    void DoExitApp();
    // Session workflow: the poll loop, Connect, Disconnect, Run and the editor's change handler.
    // The active connection, else the first one; null when there is none.
    TSSHConnection* CurrentConn() const;
    void UpdateButtons(const TSSHJobResult& ARes);
    void UpdateRunEnabled();
    // Asks whether to trust the host key the open job stopped at; Yes saves it and authenticates. AKnown is what
    // known_hosts said: a changed key is asked about as one, a revoked key is refused without a question.
    void HandleTrust(const std::string& AFingerprint, TKnownHostsMatch AKnown);
    // Saves the key known_hosts vouched for in AConn's trusted list, saying so in the output pane.
    void TrustKnownHostsKey(TSSHConnection& AConn, const std::string& AFingerprint);
    // Asks the user the server's keyboard-interactive question and hands the answer to the waiting job.
    void AnswerServerQuestion(const TSSHPrompt& APrompt);
    // Records the window geometry and saves the configuration; the close handler.
    void DoFormClose();
    void DoTimer();
    void DoConnect();
    void DoDisconnect();
    void DoCmdRun();
    // Opens the window that runs the editor's command on several servers at once.
    void DoCmdRunMany();
    // Stops the running command, or the connect that Run or Connect started; the menu entry, the button, the
    // toolbar and Escape in the editor or the output pane.
    void DoCmdStop();
    // Stop is enabled exactly while a job runs that can be stopped (not a disconnect).
    void UpdateStopEnabled();
    void DoEditorChange();
    // Actions on connections, commands and settings.
    void DoConnNew();
    void DoConnEdit();
    void DoConnDel();
    void DoConnManage();
    void DoConnImport();
    // Up, Down and Enter in the filter edit; true when the key was used.
    bool DoFilterKeyDown(QKeyEvent* AEvent);
    void DoCmdNew();
    void DoCmdEdit();
    void DoCmdDel();
    void DoCmdLoadSel();
    void DoCmdUpdateSel();
    void DoCmdSaveAs();
    void DoCmdClearEditor();
    void DoSettings();
    void DoAbout();
    // Backup, restore and update.
    void DoBackup();
    void DoRestore();
    void DoCheckUpdate();
    // Where the update check asks and where the installer goes; tests point it at a local service.
    TUpdateRunOptions UpdateOptions;
    // Starts the downloaded installer; true when the desktop took it. Tests record the path instead.
    std::function<bool(const std::string& APath)> LaunchInstaller = OpenWithDesktop;

    // ---- Controls, each with its member name as object name
    QMenuBar* MainMenu = nullptr;
    QMenu* MiFile = nullptr;
    QMenu* MiConn = nullptr;
    QAction* MiConnect = nullptr;
    QAction* MiDisconnect = nullptr;
    QAction* MiEditConn = nullptr;
    QAction* MiDelConn = nullptr;
    QAction* MiConnManage = nullptr;
    QAction* MiConnImport = nullptr;
    QMenu* MiCmd = nullptr;
    QAction* MiRun = nullptr;
    QAction* MiRunMany = nullptr;
    QAction* MiStop = nullptr;
    QAction* MiLoadCmd = nullptr;
    QAction* MiEditCmd = nullptr;
    QAction* MiDelCmd = nullptr;
    QAction* MiCmdNew = nullptr;
    QMenu* MiView = nullptr;
    QAction* MiAutoScroll = nullptr;
    QAction* MiWordWrap = nullptr;
    QAction* MiClearOut = nullptr;
    QMenu* MiTools = nullptr;
    QAction* MiSettings = nullptr;
    QAction* MiBackup = nullptr;
    QAction* MiRestore = nullptr;
    QAction* MiCheckUpdate = nullptr;
    QMenu* MiHelp = nullptr;
    QAction* MiAbout = nullptr;
    std::vector<QIcon> FIList;
    QToolBar* Toolbar = nullptr;
    QAction* TbNewConn = nullptr;
    QAction* TbConnect = nullptr;
    QAction* TbDisconnect = nullptr;
    QAction* TbNewCmd = nullptr;
    QAction* TbRun = nullptr;
    QAction* TbRunMany = nullptr;
    QAction* TbStop = nullptr;
    QAction* TbClear = nullptr;
    QWidget* PnlCmd = nullptr;
    QWidget* PnlCmdHeader = nullptr;
    QPushButton* BtnConnManage = nullptr;
    QLabel* LblCurConn = nullptr;
    QWidget* PnlFilter = nullptr;
    QLabel* LblFilter = nullptr;
    QLineEdit* EdFilter = nullptr;
    QWidget* PnlCmdList = nullptr;
    QListWidget* LstCmd = nullptr;
    QWidget* PnlCmdEdit = nullptr;
    QLabel* LblCmdTip = nullptr;
    QPlainTextEdit* MemCmd = nullptr;
    QWidget* PnlCmdBar = nullptr;
    QWidget* PnlCmdListBar = nullptr;
    QPushButton* BtnCmdNew = nullptr;
    QPushButton* BtnCmdEdit = nullptr;
    QPushButton* BtnCmdDel = nullptr;
    QWidget* PnlCmdEditBar = nullptr;
    QPushButton* BtnRun = nullptr;
    QPushButton* BtnStop = nullptr;
    QPushButton* BtnLoadSel = nullptr;
    QPushButton* BtnUpdateSel = nullptr;
    QPushButton* BtnSaveAs = nullptr;
    QPushButton* BtnClearCmd = nullptr;
    QWidget* PnlOut = nullptr;
    QWidget* PnlOutHdr = nullptr;
    QLabel* LblOutHdr = nullptr;
    QPushButton* BtnClearOut = nullptr;
    QPlainTextEdit* MemOut = nullptr;
    QStatusBar* StatusBar = nullptr;
    TDockSplitter* SplitterOut = nullptr;
    TDockSplitter* SplitterCmd = nullptr;

protected:
    void resizeEvent(QResizeEvent* AEvent) override;
    void closeEvent(QCloseEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void BuildCommandArea();
    void BuildToolbar();
    void BuildOutput();
    void BuildMenu();
    void ApplyTabOrder();
    // Inserts AText (lines separated by '\n') after the last line as one edit.
    void InsertOutText(QString AText);
    void PlaceClearOutButton();

    std::unique_ptr<TAppConfig> FConfig;
    // Declared after FConfig so it goes first: a running job is abandoned before the configuration is freed.
    std::unique_ptr<TSSHManager> FMgr;
    QTimer* FTimer = nullptr;
    std::string FConnectingId;
    bool FUpdating = false;
    bool FAutoScroll = true;
    bool FWordWrap = false;
    bool FIdle = true;
    std::string FPendingCmd;
    // True while the keyboard-interactive input box is up: its event loop runs this window's timer too.
    bool FAskingPrompt = false;
    TClock FClock;
    std::chrono::steady_clock::time_point FLastActivity;
    // "# Connecting ..." and the open job for AConn; APendingCmd runs once the session has authenticated.
    void StartConnecting(TSSHConnection& AConn, const std::string& APendingCmd);
    void AppendEcho(const std::string& ACmd);
    bool FClamping = false;
    bool FChromeReady = false;
    // False while the output pane holds no line at all (an empty pane and one empty line look the same).
    bool FOutHasLines = false;
    std::vector<TCommandItem*> FCmdRows;
    // The status bar's one text panel.
    QLabel* FStatusText = nullptr;
};
