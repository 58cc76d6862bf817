#include "gui/main/uFrmMain.h"

#include "core/backup/uBackup.h"
#include "core/base/uFileUtil.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/base/uVersion.h"
#include "core/openssh/uKnownHosts.h"
#include "core/ssh/uSSHManager.h"
#include "gui/dialogs/uFrmAbout.h"
#include "gui/dialogs/uFrmBackupPass.h"
#include "gui/dialogs/uFrmCmdDlg.h"
#include "gui/dialogs/uFrmConnDlg.h"
#include "gui/dialogs/uFrmConnManage.h"
#include "gui/dialogs/uFrmRestore.h"
#include "gui/dialogs/uFrmSettings.h"
#include "gui/dialogs/uFrmSshImport.h"
#include "gui/dialogs/uFrmUpdate.h"
#include "gui/dialogs/uSSHPromptUI.h"
#include "gui/fleet/uFrmFleetRun.h"
#include "gui/kit/uFrmCommon.h"
#include "gui/kit/uToolIcons.h"
#include "gui/kit/uUI.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// Sets a flag for the lifetime of the guard and gives it back its earlier value, also when an exception leaves.
class TFlagGuard
{
public:
    TFlagGuard(bool& AFlag, bool AValue) : FFlag(AFlag), FOld(AFlag) { FFlag = AValue; }
    ~TFlagGuard() { FFlag = FOld; }
    TFlagGuard(const TFlagGuard&) = delete;
    TFlagGuard& operator=(const TFlagGuard&) = delete;

private:
    bool& FFlag;
    bool FOld;
};

// Line breaks of any convention (CR LF, CR, LF) as '\n'.
QString NormalizeBreaks(QString AText)
{
    AText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    AText.replace(u'\r', u'\n');
    return AText;
}

// Of a text of lines separated by '\n', keeps only the last AMax lines. True when the text fills AMax lines or
// more on its own, so that nothing shown before it can stay.
bool KeepLastLines(QString& AText, int AMax)
{
    int breaks = 0;
    for (qsizetype i = AText.size() - 1; i >= 0; --i)
        if (AText[i] == u'\n' && ++breaks == AMax) {
            AText.remove(0, i + 1);
            return true;
        }
    return breaks + 1 >= AMax;
}

QString Name(const char* AName)
{
    return QString::fromLatin1(AName);
}

} // namespace

bool IsSavedGeometryUsable(const TAppConfig& AConfig, const QRect& ADesktop, int AMinWidth, int AMinHeight)
{
    const int64_t left = AConfig.WinLeft;
    const int64_t top = AConfig.WinTop;
    const int64_t width = AConfig.WinWidth;
    const int64_t height = AConfig.WinHeight;
    const int64_t dx1 = ADesktop.left();
    const int64_t dy1 = ADesktop.top();
    const int64_t dx2 = int64_t(ADesktop.left()) + ADesktop.width();
    const int64_t dy2 = int64_t(ADesktop.top()) + ADesktop.height();
    return width >= AMinWidth && height >= AMinHeight && left + width > dx1 + DesktopOverlap &&
           top + height > dy1 + DesktopOverlap && left < dx2 - DesktopOverlap && top < dy2 - DesktopOverlap;
}

TfrmMain::TfrmMain(std::unique_ptr<TAppConfig> AConfig, QWidget* AParent)
    : QMainWindow(AParent), FConfig(std::move(AConfig))
{
    setObjectName(Name("frmMain"));
    // No right-click menu for hiding the toolbar: the window has one fixed layout.
    setContextMenuPolicy(Qt::NoContextMenu);
    setWindowTitle(UIStr(SAppCaption) + QString::fromStdString(AppVersionTitle()));
    setFont(UIDefaultFont());
    resize(UIPx(DefaultFormWidth), UIPx(DefaultFormHeight));
    setMinimumSize(UIPx(MinFormWidth), UIPx(MinFormHeight));
    FClock = [] { return std::chrono::steady_clock::now(); };
    FLastActivity = FClock();
    if (!FConfig) {
        FConfig = std::make_unique<TAppConfig>();
        FConfig->Load();
        // Seeded in memory only: the settings file gets them with the next save.
        if (FConfig->GetCommandCount() == 0)
            SeedCommands(*FConfig);
        else if (IsLegacySeedSet(*FConfig))
            ReplaceSeeds(*FConfig);
        if (FConfig->GetConnectionCount() == 0)
            SeedDemoConnections(*FConfig);
    }
    FMgr = std::make_unique<TSSHManager>();
    // The pane shows only its newest lines, so the lines of a fast command waiting for the next tick need not
    // pile up beyond those.
    FMgr->KeepLastLines = size_t(OutMaxLines);
    // Only read, never written; tests point the manager elsewhere before they connect.
    FMgr->KnownHostsFile = DefaultKnownHostsFile();

    auto* client = new QWidget(this);
    client->setObjectName(Name("PnlClient"));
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
    if (!FConfig->LoadNotice().empty())
        AppendOut(QString::fromStdString(StrFormat(SOutConfigNotice, FConfig->LoadNotice().c_str())));

    FTimer = new QTimer(this);
    FTimer->setObjectName(Name("FTimer"));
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
    FMgr.reset();
    FConfig.reset();
}

// ---- Building

void TfrmMain::BuildCommandArea()
{
    QWidget* client = centralWidget();

    PnlCmd = new QWidget(client);
    PnlCmd->setObjectName(Name("PnlCmd"));
    PnlCmd->resize(PnlCmd->width(), UIPx(CmdAreaDefaultHeight));
    UIDock(PnlCmd, alTop);

    SplitterOut = new TDockSplitter(client, PnlCmd, alTop, UIPx(CmdAreaMinHeight));
    SplitterOut->setObjectName(Name("SplitterOut"));
    SplitterOut->resize(SplitterOut->width(), UIPx(SplitterThick));
    SplitterOut->SetOnMoved([this] { DoSplitterMoved(SplitterOut); });
    UIDock(SplitterOut, alTop);

    // Header row: the connection manager button and the current connection.
    PnlCmdHeader = UIPanelAlign(PnlCmd, alTop, 40);
    PnlCmdHeader->setObjectName(Name("PnlCmdHeader"));
    BtnConnManage = UIButton(PnlCmdHeader, 8, 6, 150, 30, UIStr(SBtnConnManage), this, &TfrmMain::DoConnManage);
    BtnConnManage->setObjectName(Name("BtnConnManage"));
    LblCurConn = UILabel(PnlCmdHeader, 172, 10, 520, UIStr(SConnNone), true);
    LblCurConn->setObjectName(Name("LblCurConn"));

    // Filter row.
    PnlFilter = UIPanelAlign(PnlCmd, alTop, 32);
    PnlFilter->setObjectName(Name("PnlFilter"));
    LblFilter = UILabel(PnlFilter, 8, 6, 64, UIStr(SLblFilter), false);
    LblFilter->setObjectName(Name("LblFilter"));
    EdFilter = UIEdit(PnlFilter, 8, 2, 320, false);
    EdFilter->setObjectName(Name("EdFilter"));
    EdFilter->move(LblFilter->x() + LblFilter->width() + UIPx(6), EdFilter->y());
    EdFilter->setPlaceholderText(UIStr(SEdFilterHint));
    LblFilter->setBuddy(EdFilter);
    connect(EdFilter, &QLineEdit::textChanged, this, &TfrmMain::DoFilterChange);
    EdFilter->installEventFilter(this);

    // Button bar: list buttons under the list and its splitter, editor buttons under the editor.
    PnlCmdBar = UIPanelAlign(PnlCmd, alBottom, BarHeight);
    PnlCmdBar->setObjectName(Name("PnlCmdBar"));
    PnlCmdListBar = UIPanelAlign(PnlCmdBar, alLeft, 48);
    PnlCmdListBar->setObjectName(Name("PnlCmdListBar"));
    UISetDockSize(PnlCmdListBar, alLeft, UIPx(CmdListWidth) + UIPx(SplitterThick));
    BtnCmdNew = UIButton(PnlCmdListBar, Gap, 8, BtnW, 32, UIStr(SBtnNew), this, &TfrmMain::DoCmdNew);
    BtnCmdNew->setObjectName(Name("BtnCmdNew"));
    BtnCmdEdit = UIButton(PnlCmdListBar, 108, 8, BtnW, 32, UIStr(SBtnEdit), this, &TfrmMain::DoCmdEdit);
    BtnCmdEdit->setObjectName(Name("BtnCmdEdit"));
    BtnCmdDel = UIButton(PnlCmdListBar, 208, 8, BtnW, 32, UIStr(SBtnDel), this, &TfrmMain::DoCmdDel);
    BtnCmdDel->setObjectName(Name("BtnCmdDel"));

    PnlCmdEditBar = UIPanelAlign(PnlCmdBar, alClient, 0);
    PnlCmdEditBar->setObjectName(Name("PnlCmdEditBar"));
    int left = Gap;
    auto editBarButton = [&](const char* AName, const char* ACaption, int AWidth, auto AOnClick) {
        QPushButton* button = UIButton(PnlCmdEditBar, left, 8, AWidth, 32, UIStr(ACaption), this, AOnClick);
        button->setObjectName(Name(AName));
        left += AWidth + Gap;
        return button;
    };
    BtnRun = editBarButton("BtnRun", SBtnRun, 100, &TfrmMain::DoCmdRun);
    BtnStop = editBarButton("BtnStop", SBtnStop, BtnStopW, &TfrmMain::DoCmdStop);
    BtnLoadSel = editBarButton("BtnLoadSel", SBtnLoad, BtnW, &TfrmMain::DoCmdLoadSel);
    BtnUpdateSel = editBarButton("BtnUpdateSel", SBtnUpdate, BtnW, &TfrmMain::DoCmdUpdateSel);
    BtnSaveAs = editBarButton("BtnSaveAs", SBtnSaveAs, BtnW, &TfrmMain::DoCmdSaveAs);
    BtnClearCmd = editBarButton("BtnClearCmd", SBtnClearCmd, BtnW, &TfrmMain::DoCmdClearEditor);

    // The command list, its splitter and the editor.
    PnlCmdList = UIPanelAlign(PnlCmd, alLeft, 0);
    PnlCmdList->setObjectName(Name("PnlCmdList"));
    UISetDockSize(PnlCmdList, alLeft, UIPx(CmdListWidth));
    LstCmd = new QListWidget(PnlCmdList);
    LstCmd->setObjectName(Name("LstCmd"));
    LstCmd->setSelectionMode(QAbstractItemView::SingleSelection);
    LstCmd->setUniformItemSizes(true);
    UIDock(LstCmd, alClient);
    connect(LstCmd, &QListWidget::itemDoubleClicked, this, &TfrmMain::DoCmdLoadSel);

    SplitterCmd = new TDockSplitter(PnlCmd, PnlCmdList, alLeft, UIPx(CmdListMinWidth));
    SplitterCmd->setObjectName(Name("SplitterCmd"));
    SplitterCmd->resize(UIPx(SplitterThick), SplitterCmd->height());
    SplitterCmd->SetOnMoved([this] { DoSplitterMoved(SplitterCmd); });
    UIDock(SplitterCmd, alLeft);

    PnlCmdEdit = UIPanelAlign(PnlCmd, alClient, 0);
    PnlCmdEdit->setObjectName(Name("PnlCmdEdit"));
    LblCmdTip = UILabel(PnlCmdEdit, Margin, 6, 400, UIStr(SLblCmdTip), false);
    LblCmdTip->setObjectName(Name("LblCmdTip"));
    LblCmdTip->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    LblCmdTip->setContentsMargins(UIPx(Margin), 0, 0, 0);
    LblCmdTip->resize(LblCmdTip->width(), UIPx(28));
    UIDock(LblCmdTip, alTop);
    MemCmd = new QPlainTextEdit(PnlCmdEdit);
    MemCmd->setObjectName(Name("MemCmd"));
    MemCmd->setFont(UIFixedFont());
    MemCmd->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    MemCmd->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    MemCmd->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tab moves on to the next control, as in every other edit of the window.
    MemCmd->setTabChangesFocus(true);
    UIDock(MemCmd, alClient);
    connect(MemCmd, &QPlainTextEdit::textChanged, this, &TfrmMain::DoEditorChange);
    MemCmd->installEventFilter(this);
}

void TfrmMain::BuildToolbar()
{
    FIList = BuildToolIcons();
    Toolbar = new QToolBar(this);
    Toolbar->setObjectName(Name("Toolbar"));
    Toolbar->setMovable(false);
    Toolbar->setFloatable(false);
    Toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    Toolbar->setIconSize(QSize(ToolIconSize, ToolIconSize));
    Toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    Toolbar->setFocusPolicy(Qt::NoFocus);
    addToolBar(Qt::TopToolBarArea, Toolbar);

    auto button = [this](const char* AName, const char* ACaption, int AIcon, auto AOnClick) {
        QAction* action = UIToolButton(Toolbar, UIStr(ACaption), this, AOnClick);
        action->setObjectName(Name(AName));
        action->setIcon(FIList[static_cast<size_t>(AIcon)]);
        return action;
    };
    TbNewConn = button("TbNewConn", STbNewConn, IC_NEWCONN, &TfrmMain::DoConnNew);
    TbConnect = button("TbConnect", STbConnect, IC_CONNECT, &TfrmMain::DoConnect);
    TbDisconnect = button("TbDisconnect", STbDisconnect, IC_DISCONNECT, &TfrmMain::DoDisconnect);
    UIToolSep(Toolbar);
    TbNewCmd = button("TbNewCmd", STbNewCmd, IC_NEWCMD, &TfrmMain::DoCmdNew);
    TbRun = button("TbRun", STbRun, IC_RUN, &TfrmMain::DoCmdRun);
    TbStop = button("TbStop", STbStop, IC_STOP, &TfrmMain::DoCmdStop);
    TbRunMany = UIToolButton(Toolbar, UIStr(STbRunMany), this, &TfrmMain::DoCmdRunMany);
    TbRunMany->setObjectName(Name("TbRunMany"));
    TbRunMany->setIcon(BuildRunManyIcon());
    UIToolSep(Toolbar);
    TbClear = button("TbClear", STbClearOut, IC_CLEAR, &TfrmMain::DoClearOut);
}

void TfrmMain::BuildOutput()
{
    PnlOut = new QWidget(centralWidget());
    PnlOut->setObjectName(Name("PnlOut"));
    PnlOut->setAutoFillBackground(true);
    QPalette outPalette = PnlOut->palette();
    outPalette.setColor(QPalette::Window, Qt::black);
    PnlOut->setPalette(outPalette);
    UIDock(PnlOut, alClient);

    PnlOutHdr = UIPanelAlign(PnlOut, alTop, 32);
    PnlOutHdr->setObjectName(Name("PnlOutHdr"));
    PnlOutHdr->setAutoFillBackground(true);
    QPalette hdrPalette = PnlOutHdr->palette();
    hdrPalette.setColor(QPalette::Window, palette().color(QPalette::Button));
    PnlOutHdr->setPalette(hdrPalette);
    LblOutHdr = UIHeader(PnlOutHdr, Margin, 5, 300, UIStr(SLblOutHdr));
    LblOutHdr->setObjectName(Name("LblOutHdr"));
    BtnClearOut = UIButton(PnlOutHdr, 0, 2, 120, 28, UIStr(SBtnClearOut), this, &TfrmMain::DoClearOut);
    BtnClearOut->setObjectName(Name("BtnClearOut"));
    // Kept UIPx(16) from the header's right edge whatever the window's width.
    PnlOutHdr->installEventFilter(this);
    PlaceClearOutButton();

    MemOut = new QPlainTextEdit(PnlOut);
    MemOut->setObjectName(Name("MemOut"));
    MemOut->setReadOnly(true);
    // The pane only ever grows at the end: an undo history would keep every line ever shown.
    MemOut->setUndoRedoEnabled(false);
    MemOut->setFont(UIFixedFont());
    MemOut->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemOut->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    MemOut->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette memPalette = MemOut->palette();
    memPalette.setColor(QPalette::Base, Qt::black);
    memPalette.setColor(QPalette::Text, QColor(0xB6, 0xF5, 0xB6));
    MemOut->setPalette(memPalette);
    UIDock(MemOut, alClient);
    MemOut->installEventFilter(this);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(Name("StatusBar"));
    StatusBar->setFocusPolicy(Qt::NoFocus);
    // The text sits in a label rather than in the bar's temporary message, which hovering any menu item clears.
    FStatusText = new QLabel(StatusBar);
    FStatusText->setObjectName(Name("StatusText"));
    // A long status text is cut off rather than widening the window.
    FStatusText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    StatusBar->addWidget(FStatusText, 1);
    setStatusBar(StatusBar);
    SetStatus(UIStr(SStatusReady));
}

void TfrmMain::BuildMenu()
{
    MainMenu = menuBar();
    MainMenu->setObjectName(Name("MainMenu"));
    auto menu = [this](const char* AName, const char* ACaption) {
        QMenu* result = MainMenu->addMenu(UIStr(ACaption));
        result->setObjectName(Name(AName));
        return result;
    };
    auto item = [this](QMenu* AMenu, const char* AName, const char* ACaption, auto AOnClick) {
        QAction* result = UIMenuItem(AMenu, UIStr(ACaption), this, AOnClick);
        if (AName)
            result->setObjectName(Name(AName));
        return result;
    };

    MiFile = menu("MiFile", SMenuFile);
    item(MiFile, nullptr, SMiNewConn, &TfrmMain::DoConnNew);
    item(MiFile, nullptr, SMiNewCmd, &TfrmMain::DoCmdNew);
    UIMenuSep(MiFile);
    item(MiFile, nullptr, SMiExit, &TfrmMain::DoExitApp);

    MiConn = menu("MiConn", SMenuConn);
    MiConnect = item(MiConn, "MiConnect", SMiConnect, &TfrmMain::DoConnect);
    MiDisconnect = item(MiConn, "MiDisconnect", SMiDisconnect, &TfrmMain::DoDisconnect);
    UIMenuSep(MiConn);
    MiEditConn = item(MiConn, "MiEditConn", SMiEditConn, &TfrmMain::DoConnEdit);
    MiDelConn = item(MiConn, "MiDelConn", SMiDelConn, &TfrmMain::DoConnDel);
    UIMenuSep(MiConn);
    MiConnManage = item(MiConn, "MiConnManage", SMiConnManage, &TfrmMain::DoConnManage);
    MiConnImport = item(MiConn, "MiConnImport", SMiConnImport, &TfrmMain::DoConnImport);

    MiCmd = menu("MiCmd", SMenuCmd);
    MiRun = item(MiCmd, "MiRun", SMiRun, &TfrmMain::DoCmdRun);
    MiStop = item(MiCmd, "MiStop", SMiStop, &TfrmMain::DoCmdStop);
    MiRunMany = item(MiCmd, "MiRunMany", SMiRunMany, &TfrmMain::DoCmdRunMany);
    UIMenuSep(MiCmd);
    MiCmdNew = item(MiCmd, "MiCmdNew", SMiNewCmd, &TfrmMain::DoCmdNew);
    MiEditCmd = item(MiCmd, "MiEditCmd", SMiEditCmd, &TfrmMain::DoCmdEdit);
    MiDelCmd = item(MiCmd, "MiDelCmd", SMiDelCmd, &TfrmMain::DoCmdDel);
    UIMenuSep(MiCmd);
    MiLoadCmd = item(MiCmd, "MiLoadCmd", SMiLoadCmd, &TfrmMain::DoCmdLoadSel);

    MiView = menu("MiView", SMenuView);
    MiAutoScroll = item(MiView, "MiAutoScroll", SMiAutoScroll, &TfrmMain::DoToggleAutoScroll);
    MiAutoScroll->setCheckable(true);
    MiAutoScroll->setChecked(FAutoScroll);
    MiWordWrap = item(MiView, "MiWordWrap", SMiWordWrap, &TfrmMain::DoToggleWordWrap);
    MiWordWrap->setCheckable(true);
    MiWordWrap->setChecked(FWordWrap);
    UIMenuSep(MiView);
    MiClearOut = item(MiView, "MiClearOut", SMiClearOut, &TfrmMain::DoClearOut);

    MiTools = menu("MiTools", SMenuTools);
    MiSettings = item(MiTools, "MiSettings", SMiSettings, &TfrmMain::DoSettings);
    UIMenuSep(MiTools);
    MiBackup = item(MiTools, "MiBackup", SMiBackup, &TfrmMain::DoBackup);
    MiRestore = item(MiTools, "MiRestore", SMiRestore, &TfrmMain::DoRestore);
    UIMenuSep(MiTools);
    MiCheckUpdate = item(MiTools, "MiCheckUpdate", SMiCheckUpdate, &TfrmMain::DoCheckUpdate);

    MiHelp = menu("MiHelp", SMenuHelp);
    MiAbout = item(MiHelp, "MiAbout", SMiAbout, &TfrmMain::DoAbout);
}

void TfrmMain::ApplyTabOrder()
{
    const QList<QWidget*> order = {BtnConnManage, EdFilter,  LstCmd,      MemCmd,     BtnCmdNew,
                                   BtnCmdEdit,    BtnCmdDel, BtnRun,      BtnStop,    BtnLoadSel,
                                   BtnUpdateSel,  BtnSaveAs, BtnClearCmd, BtnClearOut};
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    MemOut->setFocusPolicy(Qt::ClickFocus);
    SplitterOut->setFocusPolicy(Qt::NoFocus);
    SplitterCmd->setFocusPolicy(Qt::NoFocus);
}

// ---- Window geometry and splitters

void TfrmMain::RestoreWindowChrome()
{
    const TAppConfig& cfg = *FConfig;
    if (IsSavedGeometryUsable(cfg, UIDesktopRect(), UIPx(MinFormWidth), UIPx(MinFormHeight))) {
        move(cfg.WinLeft, cfg.WinTop);
        resize(cfg.WinWidth, cfg.WinHeight);
        if (cfg.WinMaximized)
            setWindowState(windowState() | Qt::WindowMaximized);
    } else {
        resize(UIPx(DefaultFormWidth), UIPx(DefaultFormHeight));
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(0, 0), size());
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }

    int listWidth = cfg.CmdListWidth;
    if (listWidth < UIPx(CmdListMinWidth))
        listWidth = UIPx(CmdListWidth);
    int areaHeight = cfg.CmdAreaHeight;
    if (areaHeight < UIPx(CmdAreaMinHeight))
        areaHeight = UIPx(CmdAreaDefaultHeight);
    {
        TFlagGuard clamping(FClamping, true);
        UISetDockSize(PnlCmdList, alLeft, listWidth);
        UISetDockSize(PnlCmdListBar, alLeft, listWidth + UIPx(SplitterThick));
        UISetDockSize(PnlCmd, alTop, areaHeight);
        ClampSplitSizes();
    }
    // The dock layouts fix the vertical order (toolbar, command area, splitter, output) by construction.
    FChromeReady = true;
}

void TfrmMain::ClampSplitSizes()
{
    if (!PnlCmd || !PnlOut || !PnlCmdList || !PnlCmdListBar || !FConfig)
        return;
    TFlagGuard clamping(FClamping, true);
    // The client area below menu and toolbar and above the status bar, laid out for the current window size.
    if (QLayout* frame = layout()) {
        frame->invalidate();
        frame->activate();
    }
    const QSize client = centralWidget()->size();

    int maxHeight = client.height() - UIPx(SplitterThick) - UIPx(OutMinHeight);
    if (maxHeight < UIPx(CmdAreaMinHeight))
        maxHeight = UIPx(CmdAreaMinHeight);
    if (PnlCmd->height() > maxHeight)
        UISetDockSize(PnlCmd, alTop, maxHeight);
    else if (FConfig->CmdAreaHeight > PnlCmd->height() && FConfig->CmdAreaHeight <= maxHeight)
        UISetDockSize(PnlCmd, alTop, FConfig->CmdAreaHeight);

    int maxWidth = client.width() - UIPx(SplitterThick) - UIPx(CmdListMinWidth);
    if (maxWidth < UIPx(CmdListMinWidth))
        maxWidth = UIPx(CmdListMinWidth);
    if (PnlCmdList->width() > maxWidth)
        UISetDockSize(PnlCmdList, alLeft, maxWidth);
    else if (FConfig->CmdListWidth > PnlCmdList->width() && FConfig->CmdListWidth <= maxWidth)
        UISetDockSize(PnlCmdList, alLeft, FConfig->CmdListWidth);

    UISetDockSize(PnlCmdListBar, alLeft, PnlCmdList->width() + UIPx(SplitterThick));
}

void TfrmMain::DoFormResize()
{
    if (!FConfig)
        return;
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen))) {
        FConfig->WinLeft = x();
        FConfig->WinTop = y();
        FConfig->WinWidth = width();
        FConfig->WinHeight = height();
    }
    ClampSplitSizes();
}

void TfrmMain::DoSplitterMoved(QObject* ASender)
{
    if (!FChromeReady || !FConfig || !PnlCmd || !PnlOut)
        return;
    if (ASender == SplitterCmd && PnlCmdList && PnlCmdListBar) {
        UISetDockSize(PnlCmdListBar, alLeft, PnlCmdList->width() + UIPx(SplitterThick));
        if (!FClamping)
            FConfig->CmdListWidth = PnlCmdList->width();
    } else if (ASender == SplitterOut && !FClamping) {
        FConfig->CmdAreaHeight = PnlCmd->height();
    }
}

void TfrmMain::resizeEvent(QResizeEvent* AEvent)
{
    QMainWindow::resizeEvent(AEvent);
    DoFormResize();
}

bool TfrmMain::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched == PnlOutHdr && AEvent->type() == QEvent::Resize)
        PlaceClearOutButton();
    else if (AWatched == EdFilter && AEvent->type() == QEvent::KeyPress)
        return DoFilterKeyDown(static_cast<QKeyEvent*>(AEvent));
    else if ((AWatched == MemCmd || AWatched == MemOut) && AEvent->type() == QEvent::KeyPress &&
             static_cast<QKeyEvent*>(AEvent)->key() == Qt::Key_Escape && BtnStop && BtnStop->isEnabled()) {
        DoCmdStop();
        return true;
    }
    return QMainWindow::eventFilter(AWatched, AEvent);
}

void TfrmMain::PlaceClearOutButton()
{
    BtnClearOut->move(PnlOutHdr->width() - UIPx(16) - BtnClearOut->width(), UIPx(2));
}

// ---- Command list and connection label

TCommandItem* TfrmMain::CurrentCmd() const
{
    const int row = LstCmd->currentRow();
    if (row < 0 || static_cast<size_t>(row) >= FCmdRows.size() || !LstCmd->item(row)->isSelected())
        return nullptr;
    return FCmdRows[static_cast<size_t>(row)];
}

void TfrmMain::RefreshConnections()
{
    const TSSHConnection* conn = FConfig->ActiveConnection();
    if (LblCurConn) {
        LblCurConn->setText(conn ? UIStr(SConnPrefix) + QString::fromStdString(conn->Display()) : UIStr(SConnNone));
        LblCurConn->adjustSize();
    }
    if (FConfig->GetConnectionCount() == 0)
        SetStatus(UIStr(SStatusNoConnection));
}

void TfrmMain::RefreshCommands()
{
    TFlagGuard updating(FUpdating, true);
    const std::string filter = AsciiLower(TrimControl(EdFilter->text()).toStdString());

    LstCmd->setUpdatesEnabled(false);
    LstCmd->clear();
    FCmdRows.clear();
    QStringList rows;
    int selected = -1;
    for (int i = 0; i < FConfig->GetCommandCount(); ++i) {
        TCommandItem* cmd = FConfig->GetCommand(i);
        const bool shown = filter.empty() || AsciiLower(cmd->Name).find(filter) != std::string::npos ||
                           AsciiLower(cmd->Command).find(filter) != std::string::npos;
        if (!shown)
            continue;
        if (cmd->Id == FConfig->LastCommandId)
            selected = static_cast<int>(FCmdRows.size());
        FCmdRows.push_back(cmd);
        rows << QString::fromStdString(cmd->Display());
    }
    LstCmd->addItems(rows);
    if (selected < 0 && !rows.isEmpty())
        selected = 0;
    LstCmd->setCurrentRow(selected);
    if (selected < 0)
        LstCmd->clearSelection();
    LstCmd->setUpdatesEnabled(true);
}

void TfrmMain::DoFilterChange()
{
    if (!FUpdating)
        RefreshCommands();
}

// ---- Output pane

void TfrmMain::InsertOutText(QString AText)
{
    QTextDocument* doc = MemOut->document();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    if (KeepLastLines(AText, OutMaxLines)) {
        // Everything shown so far would be trimmed away: replace it rather than append and delete.
        cursor.select(QTextCursor::Document);
        cursor.insertText(AText);
    } else {
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(FOutHasLines ? u'\n' + AText : AText);
    }
    cursor.endEditBlock();
    FOutHasLines = true;
}

void TfrmMain::AppendOut(const QString& ALine)
{
    InsertOutText(NormalizeBreaks(ALine));
    TrimOut();
    ScrollOutToEnd();
}

void TfrmMain::AppendOutLines(const TOutputLines& ALines)
{
    if (ALines.Empty())
        return;
    // Each entry is at least one line, so only the last OutMaxLines entries can still show; they are taken as
    // one piece of text and converted at once.
    const std::string text = ALines.JoinedLast(size_t(OutMaxLines));
    InsertOutText(NormalizeBreaks(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
    TrimOut();
    ScrollOutToEnd();
}

void TfrmMain::TrimOut()
{
    QTextDocument* doc = MemOut->document();
    const int excess = doc->blockCount() - OutMaxLines;
    if (excess <= 0)
        return;
    // One deletion of the whole excess, however many lines it holds.
    QTextCursor cursor(doc);
    cursor.setPosition(doc->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

int TfrmMain::OutLineCount() const
{
    return FOutHasLines ? MemOut->document()->blockCount() : 0;
}

void TfrmMain::ScrollOutToEnd()
{
    if (!FAutoScroll)
        return;
    QTextCursor cursor = MemOut->textCursor();
    cursor.movePosition(QTextCursor::End);
    MemOut->setTextCursor(cursor);
    MemOut->ensureCursorVisible();
    // Making the caret visible may leave a part of the last line below the view; the end means the very end.
    MemOut->verticalScrollBar()->setValue(MemOut->verticalScrollBar()->maximum());
}

void TfrmMain::DoClearOut()
{
    MemOut->clear();
    FOutHasLines = false;
}

void TfrmMain::DoToggleAutoScroll()
{
    FAutoScroll = !FAutoScroll;
    MiAutoScroll->setChecked(FAutoScroll);
}

void TfrmMain::SetWordWrap(bool AValue)
{
    FWordWrap = AValue;
    if (MiWordWrap)
        MiWordWrap->setChecked(AValue);
    if (MemOut) {
        MemOut->setLineWrapMode(AValue ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        MemOut->setHorizontalScrollBarPolicy(AValue ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    }
}

void TfrmMain::DoToggleWordWrap()
{
    SetWordWrap(!FWordWrap);
    FConfig->WordWrap = FWordWrap;
    (void)UISaveConfig(this, *FConfig);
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

// ---- First-run seeding

namespace {

struct TSeedDef
{
    const char* Name;
    const char* Command;
};

// The command library a new user starts with.
constexpr TSeedDef Seeds[] = {
    {"Hostname", "hostname"},
    {"System Info (Windows)", "ver & echo %USERNAME%@%COMPUTERNAME%"},
    {"Disk Usage (Windows)",
     "powershell -NoProfile -Command \"Get-CimInstance Win32_LogicalDisk | Format-Table -AutoSize\""},
    {"Memory Usage (Windows)", "systeminfo | findstr /C:\"Physical Memory\""},
    {"System Info (Linux)", "uname -a; cat /etc/os-release"},
    {"Disk Usage (Linux)", "df -h"},
    {"Memory Usage (Linux)", "free -h"},
};

// The set earlier versions seeded; found unchanged, it is replaced by Seeds.
constexpr TSeedDef LegacySeeds[] = {
    {"System Info", "uname -a; cat /etc/os-release"},
    {"Disk Usage", "df -h"},
    {"Memory Usage", "free -h"},
};

// Documentation addresses (RFC 5737): examples to edit, never a real machine.
constexpr TSeedDef DemoConnections[] = {
    {"Demo Server A (Linux)", "192.0.2.10"},
    {"Demo Server B (Windows)", "198.51.100.20"},
};

} // namespace

void SeedCommands(TAppConfig& AConfig)
{
    for (const TSeedDef& seed : Seeds) {
        TCommandItem* cmd = AConfig.AddCommand();
        cmd->Name = seed.Name;
        cmd->Command = seed.Command;
    }
}

bool IsLegacySeedSet(const TAppConfig& AConfig)
{
    constexpr size_t count = std::size(LegacySeeds);
    if (AConfig.GetCommandCount() != static_cast<int>(count))
        return false;
    bool matched[count] = {};
    for (int i = 0; i < AConfig.GetCommandCount(); ++i) {
        const TCommandItem* cmd = AConfig.GetCommand(i);
        bool found = false;
        for (size_t row = 0; row < count && !found; ++row)
            if (!matched[row] && cmd->Name == LegacySeeds[row].Name && cmd->Command == LegacySeeds[row].Command)
                matched[row] = found = true;
        if (!found)
            return false;
    }
    return true;
}

void ReplaceSeeds(TAppConfig& AConfig)
{
    while (AConfig.GetCommandCount() > 0)
        AConfig.DeleteCommand(AConfig.GetCommandCount() - 1);
    SeedCommands(AConfig);
}

void SeedDemoConnections(TAppConfig& AConfig)
{
    for (const TSeedDef& demo : DemoConnections) {
        TSSHConnection* conn = AConfig.AddConnection();
        conn->Name = demo.Name;
        conn->Host = demo.Command;
        conn->Port = DefaultSSHPort;
        conn->User = "demo";
        conn->Auth = akPassword;
    }
    if (AConfig.GetConnectionCount() > 0)
        AConfig.ActiveConnectionId = AConfig.GetConnection(0)->Id;
}

// ---- Closing

void TfrmMain::closeEvent(QCloseEvent* AEvent)
{
    DoFormClose();
    QMainWindow::closeEvent(AEvent);
}

void TfrmMain::DoFormClose()
{
    if (!FConfig)
        return;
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
    // A settings file that cannot be written is reported, and the window closes all the same: every change was
    // saved when it was made, so only the geometry is lost, and refusing to close would leave no way out.
    (void)UISaveConfig(this, *FConfig);
}

// ---- Session workflow

void TfrmMain::SetClock(TClock AClock)
{
    FClock = std::move(AClock);
    FLastActivity = FClock();
}

TSSHConnection* TfrmMain::CurrentConn() const
{
    return FConfig->ActiveConnection();
}

void TfrmMain::AppendEcho(const std::string& ACmd)
{
    const std::string time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
    AppendOut(QString::fromStdString(StrFormat(SOutEcho, time.c_str(), ACmd.c_str())));
}

void TfrmMain::DoTimer()
{
    // A tick inside the input box's event loop would ask the waiting question again.
    if (!FMgr || FAskingPrompt)
        return;
    TOutputLines lines;
    const TSSHJobResult res = FMgr->Poll(&lines);
    if (!lines.Empty()) {
        AppendOutLines(lines);
        FLastActivity = FClock();
    }
    if (FMgr->Busy() || res.Completed)
        FLastActivity = FClock();
    if (!res.StatusText.empty())
        SetStatus(QString::fromStdString(res.StatusText));
    if (res.PromptPending)
        AnswerServerQuestion(res.Prompt);

    if (res.Completed) {
        if (res.Stopped && res.Kind != jkExec) {
            // A stopped connect drops the command Run was to run with it.
            AppendOut(UIStr(FPendingCmd.empty() ? SOutConnectCancelled : SOutCommandStopped));
            FPendingCmd.clear();
            FConnectingId.clear();
        } else if (!res.TrustNeeded.empty()) {
            HandleTrust(res.TrustNeeded, res.KnownHosts);
        } else {
            switch (res.Kind) {
            case jkOpen:
                if (res.Ok) {
                    TSSHConnection* conn = FConfig->FindConnection(FConnectingId);
                    if (conn && res.KnownHosts == khMatch) {
                        TrustKnownHostsKey(*conn, res.Fingerprint);
                        // A failed save shows a box with its own event loop.
                        conn = FConfig->FindConnection(FConnectingId);
                    }
                    if (!conn) {
                        AppendOut(UIStr(SOutProfileDeleted));
                        FConnectingId.clear();
                        FMgr->StartClose();
                    } else {
                        AppendOut(QString::fromStdString(StrFormat(SOutHostKeyTrusted, conn->User.c_str())));
                        if (!FMgr->StartAuth(conn))
                            AppendOut(UIStr(SOutAuthNotStarted));
                    }
                } else if (!res.Error.empty()) {
                    AppendOut(UIStr(SOutConnectFailed) + QString::fromStdString(res.Error));
                    SetStatus(UIStr(SStatusConnectFailed));
                }
                break;
            case jkAuth:
                if (res.Ok) {
                    AppendOut(UIStr(SOutAuthSucceeded));
                    if (!res.Banner.empty())
                        AppendOut(UIStr(SOutServerBanner) + QString::fromStdString(res.Banner));
                    if (!FPendingCmd.empty()) {
                        const std::string cmd = std::exchange(FPendingCmd, std::string());
                        AppendEcho(cmd);
                        if (!FMgr->StartExec(cmd))
                            AppendOut(UIStr(SOutExecNotStarted));
                    }
                } else {
                    FPendingCmd.clear();
                    AppendOut(UIStr(SOutAuthFailed) + QString::fromStdString(res.Error));
                    SetStatus(UIStr(SStatusAuthFailed));
                }
                break;
            case jkExec:
                if (res.Stopped)
                    AppendOut(UIStr(SOutCommandStopped));
                if (!res.Error.empty())
                    AppendOut(UIStr(SOutCommandFailed) + QString::fromStdString(res.Error));
                AppendOut(QString::fromStdString(StrFormat(SOutCommandFinished, res.ExitCode)));
                if (res.Stopped) {
                    SetStatus(UIStr(SStatusCommandStopped));
                    // The server did not let the channel go, so the connection was closed with it.
                    if (!res.Connected)
                        AppendOut(UIStr(SOutSessionClosed));
                } else
                    SetStatus(QString::fromStdString(StrFormat(SStatusDone, res.ExitCode)));
                break;
            case jkClose:
                AppendOut(UIStr(SOutSessionClosed));
                break;
            case jkNone:
                break;
            }
        }
    }

    // Idle disconnect, measured from the end of the last job or the last output line.
    if (FMgr->Authenticated() && !FMgr->Busy()) {
        const std::chrono::duration<double, std::ratio<60>> idle = FClock() - FLastActivity;
        if (FConfig->KeepAliveMinutes <= idle.count()) {
            FPendingCmd.clear();
            FConnectingId.clear();
            FMgr->StartClose();
        }
    }
    // The poll's flags describe the session before this tick started a job; a job started now shows as busy.
    TSSHJobResult state = res;
    state.Busy = FMgr->Busy();
    UpdateButtons(state);
}

void TfrmMain::AnswerServerQuestion(const TSSHPrompt& APrompt)
{
    std::string answer;
    bool ok;
    {
        const QScopedValueRollback<bool> asking(FAskingPrompt, true);
        ok = UIAskSSHPrompt(this, APrompt, answer);
    }
    FMgr->AnswerPrompt(ok, answer);
    std::fill(answer.begin(), answer.end(), '\0');
}

void TfrmMain::TrustKnownHostsKey(TSSHConnection& AConn, const std::string& AFingerprint)
{
    AppendOut(QString::fromStdString(KnownHostsOutLine(khMatch, AFingerprint, FMgr->KnownHostsFile)));
    AConn.AddTrust(AFingerprint);
    // A failed save is shown and the login goes on: known_hosts vouches for the key either way, and the next
    // connection simply looks it up again.
    (void)UISaveConfig(this, *FConfig);
}

void TfrmMain::HandleTrust(const std::string& AFingerprint, TKnownHostsMatch AKnown)
{
    TSSHConnection* conn = FConfig->FindConnection(FConnectingId);
    if (!conn) {
        FMgr->StartClose();
        return;
    }
    const std::string knownLine = KnownHostsOutLine(AKnown, AFingerprint, FMgr->KnownHostsFile);
    if (!knownLine.empty())
        AppendOut(QString::fromStdString(knownLine));
    if (AKnown == khRevoked) {
        // A key its owner has revoked is not the user's to trust: no question, the connection ends.
        AppendOut(UIStr(SOutHostKeyRejected));
        FConnectingId.clear();
        FPendingCmd.clear();
        FMgr->StartClose();
        return;
    }
    bool accepted;
    if (conn->Trusts.Count() == 0 && AKnown != khMismatch) {
        const std::string text = StrFormat(SAskTrust, conn->Host.c_str(), conn->Port, "\n", AFingerprint.c_str(), "\n",
                                           "\n", SAskTrustDeclineNote);
        accepted = UIConfirm(this, QString::fromStdString(text));
    } else {
        // The profile or known_hosts knew this server by another key: say so plainly, and make No the answer
        // Enter gives.
        const std::string text = StrFormat(SAskTrustChanged, conn->Host.c_str(), conn->Port, AFingerprint.c_str());
        accepted = UIMessageBox(this, mkWarning, QString::fromStdString(text), mbYesNo, maNo) == maYes;
    }
    // The box runs its own event loop: the profile may have been deleted meanwhile.
    conn = FConfig->FindConnection(FConnectingId);
    if (!accepted || !conn) {
        AppendOut(UIStr(SOutHostKeyRejected));
        FConnectingId.clear();
        FMgr->StartClose();
        return;
    }
    conn->AddTrust(AFingerprint);
    if (!UISaveConfig(this, *FConfig))
        return;
    AppendOut(UIStr(SOutTrustedHostKey) + QString::fromStdString(AFingerprint));
    if (!FMgr->StartAuth(conn))
        AppendOut(UIStr(SOutAuthNotStarted));
}

void TfrmMain::StartConnecting(TSSHConnection& AConn, const std::string& APendingCmd)
{
    FConfig->ActiveConnectionId = AConn.Id;
    if (!UISaveConfig(this, *FConfig))
        return;
    FConnectingId = AConn.Id;
    FPendingCmd = APendingCmd;
    AppendOut(QString::fromStdString(StrFormat(SOutConnecting, AConn.User.c_str(), AConn.Host.c_str(), AConn.Port)));
    if (!FMgr->StartOpen(&AConn)) {
        FPendingCmd.clear();
        AppendOut(UIStr(SOutOpenNotStarted));
    }
}

void TfrmMain::DoConnect()
{
    TSSHConnection* conn = CurrentConn();
    if (!conn) {
        UIShowInfo(this, UIStr(SMsgNoConnectionYet));
        return;
    }
    if (FMgr->Busy()) {
        UIShowInfo(this, UIStr(SMsgJobRunning));
        return;
    }
    StartConnecting(*conn, {});
}

void TfrmMain::DoDisconnect()
{
    if (FMgr->Busy()) {
        UIShowInfo(this, UIStr(SMsgJobRunning));
        return;
    }
    FConnectingId.clear();
    FPendingCmd.clear();
    if (!FMgr->StartClose())
        AppendOut(UIStr(SOutNoSessionToClose));
}

void TfrmMain::DoCmdRun()
{
    const std::string text = TrimControl(MemCmd->toPlainText()).toStdString();
    if (text.empty()) {
        UIShowWarning(this, UIStr(SMsgRunCommandEmpty));
        return;
    }
    if (FMgr->Busy()) {
        UIShowInfo(this, UIStr(SMsgJobRunning));
        return;
    }
    if (FMgr->Authenticated()) {
        AppendEcho(text);
        if (!FMgr->StartExec(text))
            AppendOut(UIStr(SOutExecNotStarted));
        return;
    }
    TSSHConnection* conn = CurrentConn();
    if (!conn) {
        UIShowWarning(this, UIStr(SMsgNotConnected));
        return;
    }
    StartConnecting(*conn, text);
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
    enable(MiConnect, idle && !ARes.Trusted);
    enable(TbConnect, idle && !ARes.Trusted);
    enable(MiDisconnect, idle && ARes.Connected);
    enable(TbDisconnect, idle && ARes.Connected);
    UpdateRunEnabled();
    UpdateStopEnabled();
}

void TfrmMain::UpdateStopEnabled()
{
    const TSSHJobKind running = FMgr ? FMgr->RunningJob() : jkNone;
    const bool enabled = running == jkOpen || running == jkAuth || running == jkExec;
    if (BtnStop)
        BtnStop->setEnabled(enabled);
    if (MiStop)
        MiStop->setEnabled(enabled);
    if (TbStop)
        TbStop->setEnabled(enabled);
}

void TfrmMain::DoCmdStop()
{
    if (FMgr && FMgr->Stop())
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

// ---- Handlers whose behaviour comes with the session workflow, the dialogs and the backup and update windows.
// They are connected already so those pieces only fill them in.

void TfrmMain::DoConnImport()
{
    if (TfrmSshImport::Run(this, *FConfig, UserHomeDir()))
        RefreshConnections();
}

void TfrmMain::DoCmdRunMany()
{
    TfrmFleetRun::Run(this, *FConfig, TrimControl(MemCmd->toPlainText()));
}

// ---- Backup, restore and update

namespace {

QString RestoreErrorText(TBackupErrorKind AKind)
{
    switch (AKind) {
    case beNotBackup:
        return UIStr(SRestoreNotBackup);
    case beUnsupported:
        return UIStr(SRestoreUnsupported);
    default:
        return UIStr(SRestoreCorrupt);
    }
}

// Opens a backup with this device's passphrase and, when it was sealed with another one, once more with the
// passphrase the user gives. False after telling the user why, or when they gave none.
bool OpenBackup(QWidget* AParent, const TAppConfig& AConfig, const TBytes& ABytes, TBackupCounts& ACounts,
                TJson& APayload)
{
    try {
        APayload = BackupOpen(ABytes, ACounts, AConfig);
        return true;
    } catch (const TBackupError& e) {
        if (e.Corrupt != bcNotAuthentic) {
            UIShowError(AParent, RestoreErrorText(e.Kind));
            return false;
        }
    } catch (const std::exception&) {
        UIShowError(AParent, UIStr(SRestoreCorrupt));
        return false;
    }
    QString answer;
    if (!UIInputQuery(AParent, UIStr(SRestorePassCaption), UIStr(SRestorePassPrompt), answer, true))
        return false;
    std::string passphrase = answer.toUtf8().toStdString();
    try {
        APayload = BackupOpenWith(ABytes, ACounts, passphrase.empty() ? std::string(PASSPHRASE) : passphrase);
        return true;
    } catch (const std::exception&) {
        UIShowError(AParent, UIStr(SRestorePassWrong));
        return false;
    }
}

} // namespace

// ---- Actions on connections, commands and settings
// A settings file that cannot be written is reported by UISaveConfig; the handler then stops, and the change
// stays in memory. Lists are refilled before saving wherever an item was freed, so they never show a freed one.

namespace {

// Moves the selection of AList by ADelta rows (no wrap-around; with nothing selected, Down takes the first row and
// Up the last) and scrolls only as far as needed to show the selected row whole.
void MoveFilterSelection(QListWidget* AList, int32_t ADelta)
{
    const int rows = AList->count();
    if (rows == 0)
        return;
    const QList<QListWidgetItem*> selected = AList->selectedItems();
    int index = 0;
    if (selected.isEmpty())
        index = ADelta > 0 ? 0 : rows - 1;
    else
        index = std::clamp(AList->row(selected.constFirst()) + ADelta, 0, rows - 1);
    AList->setCurrentRow(index);

    int rowHeight = AList->sizeHintForRow(0);
    if (rowHeight <= 0)
        rowHeight = AList->fontMetrics().boundingRect(QStringLiteral("Ay")).height();
    if (rowHeight <= 0)
        return;
    const int visibleRows = std::max(1, AList->viewport()->height() / rowHeight);
    const QModelIndex top = AList->indexAt(QPoint(0, 0));
    const int topRow = top.isValid() ? top.row() : 0;
    if (topRow > index)
        AList->scrollToItem(AList->item(index), QAbstractItemView::PositionAtTop);
    else if (index >= topRow + visibleRows)
        AList->scrollToItem(AList->item(index - visibleRows + 1), QAbstractItemView::PositionAtTop);
}

std::string Utf8(const QString& AText)
{
    return AText.toUtf8().toStdString();
}

} // namespace

void TfrmMain::DoBackup()
{
    QString fileName = QString::fromStdString(BackupSuggestedName());
    if (!UISaveFileName(this, UIStr(SBackupSaveTitle), UIStr(SBackupFilter), fileName))
        return;
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += QString::fromLatin1(BACKUP_EXT);
    // Never the built-in passphrase: anyone with the program could open the backup.
    std::string passphrase = FConfig->BackupPassphrase, error;
    bool remember = false;
    if (passphrase.empty() && !TfrmBackupPass::Ask(this, passphrase, remember))
        return;
    try {
        if (WriteAllBytes(QFile::encodeName(fileName).toStdString(), BackupSeal(*FConfig, passphrase), error)) {
            AppendOut(UIStr(SBackupSaved));
            if (remember) {
                FConfig->BackupPassphrase = passphrase;
                (void)UISaveConfig(this, *FConfig);
            }
            return;
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    UIShowError(this, UIStr(SBackupFailed) + QString::fromStdString(error));
}

void TfrmMain::DoRestore()
{
    QString fileName;
    if (!UIOpenFileName(this, UIStr(SBackupOpenTitle), UIStr(SBackupFilter), fileName))
        return;
    std::string bytes, error;
    if (!ReadFileBytes(QFile::encodeName(fileName).toStdString(), bytes, error)) {
        UIShowError(this, UIStr(SRestoreReadFailed));
        return;
    }
    TBackupCounts counts;
    TJson payload;
    if (!OpenBackup(this, *FConfig, TBytes(bytes.begin(), bytes.end()), counts, payload))
        return;
    TBackupMode mode = bmReplace;
    TNameConflict conflict = ncSkip;
    if (!TfrmRestore::Edit(this, counts, mode, conflict))
        return;

    // A restore that cannot be saved is taken back exactly, passwords typed for this run included.
    const std::unique_ptr<TAppConfig> before = FConfig->Snapshot();
    TImportSummary summary;
    if (!BackupApply(*FConfig, payload, mode, conflict, summary)) {
        UIShowError(this, UIStr(SRestoreCorrupt));
        return;
    }
    if (std::string saveError; !FConfig->Save(saveError)) {
        FConfig->RestoreSnapshot(*before);
        RefreshConnections();
        RefreshCommands();
        UIShowError(this, UIStr(SRestoreSaveFailed) + QString::fromStdString(saveError));
        return;
    }
    SetWordWrap(FConfig->WordWrap);
    RefreshConnections();
    RefreshCommands();
    AppendOut(QString::fromStdString(RestoreResultLine(summary)));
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

bool TfrmMain::DoFilterKeyDown(QKeyEvent* AEvent)
{
    switch (AEvent->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        DoCmdLoadSel();
        return true;
    case Qt::Key_Up:
        MoveFilterSelection(LstCmd, -1);
        return true;
    case Qt::Key_Down:
        MoveFilterSelection(LstCmd, 1);
        return true;
    default:
        return false;
    }
}

void TfrmMain::DoCmdNew()
{
    TCommandItem* cmd = FConfig->AddCommand();
    cmd->Name = Utf8(UIStr(SCmdNewName).arg(FConfig->GetCommandCount()));
    const std::string id = cmd->Id;
    if (!TfrmCmdDlg::Edit(this, *cmd)) {
        FConfig->DeleteCommand(FConfig->IndexOfCommand(id));
        RefreshCommands();
        return;
    }
    FConfig->LastCommandId = id;
    if (!UISaveConfig(this, *FConfig))
        return;
    RefreshCommands();
    MemCmd->setPlainText(QString::fromStdString(cmd->Command));
}

void TfrmMain::DoCmdEdit()
{
    TCommandItem* cmd = CurrentCmd();
    if (!cmd) {
        UIShowInfo(this, UIStr(SCmdSelectFirst));
        return;
    }
    std::unique_ptr<TCommandItem> copy = cmd->Clone();
    if (!TfrmCmdDlg::Edit(this, *copy))
        return;
    cmd->Name = copy->Name;
    cmd->Command = copy->Command;
    if (!UISaveConfig(this, *FConfig))
        return;
    RefreshCommands();
    MemCmd->setPlainText(QString::fromStdString(cmd->Command));
}

void TfrmMain::DoCmdDel()
{
    TCommandItem* cmd = CurrentCmd();
    if (!cmd || !UIConfirm(this, UIStr(SCmdDelConfirm).arg(QString::fromStdString(cmd->Name))))
        return;
    FConfig->DeleteCommand(FConfig->IndexOfCommand(cmd->Id));
    RefreshCommands();
    (void)UISaveConfig(this, *FConfig);
}

void TfrmMain::DoCmdLoadSel()
{
    TCommandItem* cmd = CurrentCmd();
    if (!cmd) {
        UIShowInfo(this, UIStr(SCmdSelectInList));
        return;
    }
    MemCmd->setPlainText(QString::fromStdString(cmd->Command));
    FConfig->LastCommandId = cmd->Id;
    if (!UISaveConfig(this, *FConfig))
        return;
    AppendOut(UIStr(SOutCmdLoaded).arg(QString::fromStdString(cmd->Name)));
}

void TfrmMain::DoCmdUpdateSel()
{
    TCommandItem* cmd = CurrentCmd();
    if (!cmd) {
        UIShowInfo(this, UIStr(SCmdSelectFirst));
        return;
    }
    const QString text = TrimControl(MemCmd->toPlainText());
    if (text.isEmpty()) {
        UIShowWarning(this, UIStr(SCmdEmpty));
        return;
    }
    cmd->Command = Utf8(text);
    if (!UISaveConfig(this, *FConfig))
        return;
    RefreshCommands();
    AppendOut(UIStr(SOutCmdUpdated));
}

void TfrmMain::DoCmdSaveAs()
{
    const QString text = TrimControl(MemCmd->toPlainText());
    if (text.isEmpty()) {
        UIShowWarning(this, UIStr(SCmdEmpty));
        return;
    }
    QString answer;
    if (!UIInputQuery(this, UIStr(SCmdSaveAsCaption), UIStr(SCmdSaveAsPrompt), answer))
        return;
    const QString name = TrimControl(answer);
    if (name.isEmpty()) {
        UIShowWarning(this, UIStr(SCmdErrName));
        return;
    }
    // Names need not be unique: a second command of the same name is simply added.
    TCommandItem* cmd = FConfig->AddCommand();
    cmd->Name = Utf8(name);
    cmd->Command = Utf8(text);
    FConfig->LastCommandId = cmd->Id;
    if (!UISaveConfig(this, *FConfig))
        return;
    RefreshCommands();
    AppendOut(UIStr(SOutCmdSavedAs).arg(name));
}

void TfrmMain::DoCmdClearEditor()
{
    MemCmd->clear();
}

void TfrmMain::DoConnNew()
{
    TSSHConnection* conn = FConfig->AddConnection();
    conn->Name = Utf8(UIStr(SConnNewName).arg(FConfig->GetConnectionCount()));
    conn->Host = SConnMainNewHost;
    const std::string id = conn->Id;
    if (TfrmConnDlg::Edit(this, *conn)) {
        FConfig->ActiveConnectionId = id;
        (void)UISaveConfig(this, *FConfig);
    } else {
        FConfig->DeleteConnection(FConfig->IndexOfConnection(id));
    }
    RefreshConnections();
}

// The connection actions work on the current connection: the active profile, else the first one.
void TfrmMain::DoConnEdit()
{
    TSSHConnection* conn = FConfig->ActiveConnection();
    if (!conn) {
        UIShowInfo(this, UIStr(SConnSelectFirst));
        return;
    }
    // A session already open keeps the values it was opened with: the job manager works on its own copy.
    std::unique_ptr<TSSHConnection> copy = conn->Clone();
    if (!TfrmConnDlg::Edit(this, *copy))
        return;
    conn->Assign(copy.get());
    if (!UISaveConfig(this, *FConfig))
        return;
    RefreshConnections();
    AppendOut(UIStr(SOutConnUpdated).arg(QString::fromStdString(conn->Display())));
}

void TfrmMain::DoConnDel()
{
    TSSHConnection* conn = FConfig->ActiveConnection();
    if (!conn || !UIConfirm(this, UIStr(SConnDelConfirm).arg(QString::fromStdString(conn->Display()))))
        return;
    // An open or opening session is not closed here; a connection under way finds its profile gone and stops.
    if (FConnectingId == conn->Id)
        FConnectingId.clear();
    FConfig->DeleteConnection(FConfig->IndexOfConnection(conn->Id));
    RefreshConnections();
    (void)UISaveConfig(this, *FConfig);
}

void TfrmMain::DoConnManage()
{
    TfrmConnManage::Show_(this, *FConfig);
    RefreshConnections();
}

void TfrmMain::DoSettings()
{
    bool wrap = FConfig->WordWrap;
    int32_t keepAlive = FConfig->KeepAliveMinutes;
    std::string backupPassphrase = FConfig->BackupPassphrase;
    if (!TfrmSettings::Edit(this, wrap, keepAlive, backupPassphrase))
        return;
    FConfig->WordWrap = wrap;
    FConfig->KeepAliveMinutes = keepAlive;
    FConfig->BackupPassphrase = backupPassphrase;
    if (!UISaveConfig(this, *FConfig))
        return;
    // The new idle time-out takes effect at the next tick of the timer.
    SetWordWrap(wrap);
}

void TfrmMain::DoAbout()
{
    TfrmAbout::ShowAbout(this);
}
