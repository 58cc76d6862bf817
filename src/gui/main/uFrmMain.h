// The main window: menu, toolbar, command area (connection header, filter, command list, editor, button bars),
// output pane and status bar, their layout and splitters, and the command list and output pane behaviour.
#pragma once

#include "core/config/uAppConfig.h"
#include "core/history/uHistory.h"
#include "core/session/uSessionFlow.h"
#include "core/ssh/uOutputLines.h"
#include "gui/dialogs/uFrmUpdate.h"
#include "gui/kit/uLayout.h"
#include "gui/main/uOutputPane.h"

#include <QIcon>
#include <QMainWindow>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QShortcut;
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
class QProgressBar;
class QDragEnterEvent;
class QDropEvent;
class QTimer;
class QToolBar;
class TDockSplitter;
class TFindBox;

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

// True when a saved window geometry is large enough and overlaps ADesktop by more than DesktopOverlap pixels on
// every side (sums computed in 64 bits, so no saved value can overflow them).
bool IsSavedGeometryUsable(const TAppConfig& AConfig, const QRect& ADesktop, int AMinWidth, int AMinHeight);

// The window shows the session workflow's lines, status and questions (TSessionView) and forwards the user's
// actions to it.
class TfrmMain : public QMainWindow, private TSessionView
{
public:
    // The clock of the idle disconnect; tests put their own in its place.
    using TClock = TSessionFlow::TClock;

    // Takes AConfig as the window's configuration as it is; without one, creates it, loads the settings file and
    // seeds commands and demonstration connections as at every start of the program.
    explicit TfrmMain(std::unique_ptr<TAppConfig> AConfig = nullptr, QWidget* AParent = nullptr);
    ~TfrmMain() override;

    TAppConfig& Config() const { return *FConfig; }
    bool AutoScroll() const;
    bool WordWrap() const { return FWordWrap; }
    bool ChromeReady() const { return FChromeReady; }
    // The command each row of LstCmd stands for, in row order.
    // The ids of the commands the list shows, row by row.
    const std::vector<std::string>& CommandRows() const { return FCmdRows; }
    TSSHManager& Mgr() const { return *FMgr; }
    // The writer of the run history; null without a settings file.
    THistoryWriter* History() const { return FHistory.get(); }
    // Replaces the clock; the idle time starts anew from the new clock's present.
    void SetClock(TClock AClock);

    // ---- Lists and output pane
    TCommandItem* CurrentCmd() const;
    void RefreshConnections();
    // The current profile's label alone, without telling the session workflow.
    void ShowCurrentConnection();
    void RefreshCommands();
    // Adds a line (a text with line breaks becomes several lines), keeps the last OutMaxLines, follows the end.
    void AppendOut(const QString& ALine);
    // Adds a batch of UTF-8 lines as one edit: one trim, one scroll, however long the batch.
    void AppendOutLines(const TOutputLines& ALines);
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
    // Writes the output pane's lines to a file the user chooses (readable by the user only).
    void DoSaveOutput();
    void DoToggleAutoScroll();
    void DoToggleWordWrap();
    void DoFormResize();
    void DoSplitterMoved(QObject* ASender);
    void DoExitApp();
    // Session workflow: the poll loop, Connect, Disconnect, Run and the editor's change handler drive the
    // controller. The active connection, else the first one; null when there is none.
    TSSHConnection* CurrentConn() const;
    void UpdateButtons(const TSSHJobResult& ARes);
    void UpdateRunEnabled();
    // Records the window geometry and saves the configuration; the close handler. False while the settings cannot
    // be saved and the user has not chosen to close without saving.
    bool DoFormClose();
    void DoTimer();
    void DoConnect();
    void DoDisconnect();
    // Connection > Open Shell: the current profile in the user's terminal.
    void DoOpenShell();
    void DoCmdRun();
    // Opens the window that runs the editor's command on several servers at once.
    void DoCmdRunMany();
    // Stops the running command, or the connect that Run or Connect started; the menu entry, the button, the
    // toolbar and Escape anywhere in the window.
    void DoCmdStop();
    // Stop is enabled exactly while a job runs that can be stopped (not a disconnect).
    void UpdateStopEnabled();
    void DoEditorChange();
    // Connection > Send File... and Fetch File...: over the current profile's session, one line per file in the
    // output pane; Stop ends a transfer with the old file as it was.
    void DoSendFile();
    void DoFetchFile();
    // Sends local files dropped on the window to a remote folder the user names.
    void SendFiles(const QStringList& AFiles);
    // Actions on connections, commands and settings.
    void DoConnNew();
    void DoConnEdit();
    void DoConnDel();
    void DoConnManage();
    void DoConnImport();
    // Ctrl+K: the find box over the window, which makes the profile chosen in it current (and connects with
    // Ctrl+Enter).
    void DoFindConn();
    void DoFindChosen(const std::string& AId, bool AConnect);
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
    // View > History: the runs kept. Run again makes the run's profile current and puts its command in the editor,
    // or opens a many-servers run's window with its servers ticked.
    void DoHistory();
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
    QAction* MiSaveOutput = nullptr;
    QMenu* MiConn = nullptr;
    QAction* MiConnect = nullptr;
    QAction* MiDisconnect = nullptr;
    QAction* MiOpenShell = nullptr;
    QAction* MiEditConn = nullptr;
    QAction* MiDelConn = nullptr;
    QAction* MiConnManage = nullptr;
    QAction* MiConnImport = nullptr;
    QAction* MiSendFile = nullptr;
    QAction* MiFetchFile = nullptr;
    QAction* MiFindConn = nullptr;
    TFindBox* FindBox = nullptr;
    QMenu* MiCmd = nullptr;
    QAction* MiRun = nullptr;
    QAction* MiRunMany = nullptr;
    QAction* MiStop = nullptr;
    QShortcut* ShStopEsc = nullptr;
    QAction* MiLoadCmd = nullptr;
    QAction* MiEditCmd = nullptr;
    QAction* MiDelCmd = nullptr;
    QAction* MiCmdNew = nullptr;
    QMenu* MiView = nullptr;
    QAction* MiAutoScroll = nullptr;
    QAction* MiWordWrap = nullptr;
    QAction* MiHistory = nullptr;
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
    TOutputPane* MemOut = nullptr;
    QStatusBar* StatusBar = nullptr;
    // The running transfer's bytes, rate and time left; hidden while none runs.
    QProgressBar* PbTransfer = nullptr;
    TDockSplitter* SplitterOut = nullptr;
    TDockSplitter* SplitterCmd = nullptr;

protected:
    void resizeEvent(QResizeEvent* AEvent) override;
    void closeEvent(QCloseEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
    void dragEnterEvent(QDragEnterEvent* AEvent) override;
    void dropEvent(QDropEvent* AEvent) override;

private:
    void BuildCommandArea();
    void BuildToolbar();
    void BuildOutput();
    void BuildMenu();
    void ApplyTabOrder();
    void PlaceClearOutButton();
    // Lays the buttons under the command list and under the editor out in as many rows as their bars' widths
    // need, so no button is ever cut off.
    void PlaceBarButtons();

    std::unique_ptr<TAppConfig> FConfig;
    // Declared after FConfig so it goes first: a running job is abandoned before the configuration is freed.
    std::unique_ptr<TSSHManager> FMgr;
    // Writes the runs to the history; null when there is no settings folder. Declared before the flow that uses it.
    std::unique_ptr<THistoryWriter> FHistory;
    // Declared after the manager it drives, so it goes first.
    std::unique_ptr<TSessionFlow> FFlow;
    QTimer* FTimer = nullptr;
    bool FUpdating = false;
    bool FWordWrap = false;
    bool FIdle = true;
    // The command whose text the editor was loaded with (New, Edit, Load, Save As); Update writes there.
    std::string FEditorCmdId;
    void LoadEditor(const TCommandItem& ACmd);
    // Puts AText in the editor as an edit that can be undone.
    void ReplaceEditorText(const QString& AText);
    // What the session workflow shows through this window.
    void OutLine(const std::string& ALine) override;
    void OutLines(const TOutputLines& ALines) override;
    void ShowStatus(const std::string& AText) override;
    bool AskTrust(const std::string& AQuestion, bool AChanged) override;
    bool AskPrompt(const TSSHPrompt& APrompt, std::string& AAnswer) override;
    bool AskSecret(const std::string& AQuestion, std::string& AAnswer) override;
    // Saves the configuration; a file that cannot be written is reported and false returned.
    bool SaveConfig() override;
    void ShowState(const TSSHJobResult& AState) override;
    void ShowProgress(uint64_t ADone, uint64_t ATotal, const std::string& AText) override;
    // The remote folder the last file went to, offered for the next one.
    QString FLastRemoteFolder = QStringLiteral("~/");
    void ShowRefusal(TFlowRefusal ARefusal);
    bool FClamping = false;
    bool FChromeReady = false;
    // Ids, not pointers: a save may unlist a command another program deleted.
    std::vector<std::string> FCmdRows;
    // The status bar's one text panel.
    QLabel* FStatusText = nullptr;
};
