#include "gui/main/uFrmMain.h"

#include "core/backup/uBackup.h"
#include "core/base/uFileUtil.h"
#include "core/base/uScopeGuard.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/base/uVersion.h"
#include "core/config/uSeeds.h"
#include "core/openssh/uKnownHosts.h"
#include "core/ssh/uSSHManager.h"
#include "gui/dialogs/uBackupFlow.h"
#include "gui/dialogs/uFrmAbout.h"
#include "gui/dialogs/uFrmCmdDlg.h"
#include "gui/dialogs/uFrmConnDlg.h"
#include "gui/dialogs/uFrmConnManage.h"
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
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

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

// ---- Building

void TfrmMain::BuildCommandArea()
{
    QWidget* client = centralWidget();

    PnlCmd = new QWidget(client);
    PnlCmd->setObjectName(UIName("PnlCmd"));
    PnlCmd->resize(PnlCmd->width(), UIPx(CmdAreaDefaultHeight));
    UIDock(PnlCmd, alTop);

    SplitterOut = new TDockSplitter(client, PnlCmd, alTop, UIPx(CmdAreaMinHeight));
    SplitterOut->setObjectName(UIName("SplitterOut"));
    SplitterOut->resize(SplitterOut->width(), UIPx(SplitterThick));
    SplitterOut->SetOnMoved([this] { DoSplitterMoved(SplitterOut); });
    UIDock(SplitterOut, alTop);

    // Header row: the connection manager button and the current connection.
    PnlCmdHeader = UIPanelAlign(PnlCmd, alTop, 40);
    PnlCmdHeader->setObjectName(UIName("PnlCmdHeader"));
    BtnConnManage = UIButton(PnlCmdHeader, 8, 6, 150, 30, UIStr(SBtnConnManage), this, &TfrmMain::DoConnManage);
    BtnConnManage->setObjectName(UIName("BtnConnManage"));
    LblCurConn = UILabel(PnlCmdHeader, 172, 10, 520, UIStr(SConnNone), true);
    LblCurConn->setObjectName(UIName("LblCurConn"));

    // Filter row.
    PnlFilter = UIPanelAlign(PnlCmd, alTop, 32);
    PnlFilter->setObjectName(UIName("PnlFilter"));
    LblFilter = UILabel(PnlFilter, 8, 6, 64, UIStr(SLblFilter), false);
    LblFilter->setObjectName(UIName("LblFilter"));
    EdFilter = UIEdit(PnlFilter, 8, 2, 320, false);
    EdFilter->setObjectName(UIName("EdFilter"));
    EdFilter->move(LblFilter->x() + LblFilter->width() + UIPx(6), EdFilter->y());
    EdFilter->setPlaceholderText(UIStr(SEdFilterHint));
    LblFilter->setBuddy(EdFilter);
    connect(EdFilter, &QLineEdit::textChanged, this, &TfrmMain::DoFilterChange);
    EdFilter->installEventFilter(this);

    // Button bar: list buttons under the list and its splitter, editor buttons under the editor.
    PnlCmdBar = UIPanelAlign(PnlCmd, alBottom, BarHeight);
    PnlCmdBar->setObjectName(UIName("PnlCmdBar"));
    PnlCmdListBar = UIPanelAlign(PnlCmdBar, alLeft, 48);
    PnlCmdListBar->setObjectName(UIName("PnlCmdListBar"));
    UISetDockSize(PnlCmdListBar, alLeft, UIPx(CmdListWidth) + UIPx(SplitterThick));
    BtnCmdNew = UIButton(PnlCmdListBar, Gap, 8, BtnW, 32, UIStr(SBtnNew), this, &TfrmMain::DoCmdNew);
    BtnCmdNew->setObjectName(UIName("BtnCmdNew"));
    BtnCmdEdit = UIButton(PnlCmdListBar, 108, 8, BtnW, 32, UIStr(SBtnEdit), this, &TfrmMain::DoCmdEdit);
    BtnCmdEdit->setObjectName(UIName("BtnCmdEdit"));
    BtnCmdDel = UIButton(PnlCmdListBar, 208, 8, BtnW, 32, UIStr(SBtnDel), this, &TfrmMain::DoCmdDel);
    BtnCmdDel->setObjectName(UIName("BtnCmdDel"));

    PnlCmdEditBar = UIPanelAlign(PnlCmdBar, alClient, 0);
    PnlCmdEditBar->setObjectName(UIName("PnlCmdEditBar"));
    int left = Gap;
    auto editBarButton = [&](const char* AName, const char* ACaption, int AWidth, auto AOnClick) {
        QPushButton* button = UIButton(PnlCmdEditBar, left, 8, AWidth, 32, UIStr(ACaption), this, AOnClick);
        button->setObjectName(UIName(AName));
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
    PnlCmdList->setObjectName(UIName("PnlCmdList"));
    UISetDockSize(PnlCmdList, alLeft, UIPx(CmdListWidth));
    LstCmd = new QListWidget(PnlCmdList);
    LstCmd->setObjectName(UIName("LstCmd"));
    LstCmd->setSelectionMode(QAbstractItemView::SingleSelection);
    LstCmd->setUniformItemSizes(true);
    UIDock(LstCmd, alClient);
    connect(LstCmd, &QListWidget::itemDoubleClicked, this, &TfrmMain::DoCmdLoadSel);

    SplitterCmd = new TDockSplitter(PnlCmd, PnlCmdList, alLeft, UIPx(CmdListMinWidth));
    SplitterCmd->setObjectName(UIName("SplitterCmd"));
    SplitterCmd->resize(UIPx(SplitterThick), SplitterCmd->height());
    SplitterCmd->SetOnMoved([this] { DoSplitterMoved(SplitterCmd); });
    UIDock(SplitterCmd, alLeft);

    PnlCmdEdit = UIPanelAlign(PnlCmd, alClient, 0);
    PnlCmdEdit->setObjectName(UIName("PnlCmdEdit"));
    LblCmdTip = UILabel(PnlCmdEdit, Margin, 6, 400, UIStr(SLblCmdTip), false);
    LblCmdTip->setObjectName(UIName("LblCmdTip"));
    LblCmdTip->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    LblCmdTip->setContentsMargins(UIPx(Margin), 0, 0, 0);
    LblCmdTip->resize(LblCmdTip->width(), UIPx(28));
    UIDock(LblCmdTip, alTop);
    MemCmd = new QPlainTextEdit(PnlCmdEdit);
    MemCmd->setObjectName(UIName("MemCmd"));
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
    Toolbar->setObjectName(UIName("Toolbar"));
    Toolbar->setMovable(false);
    Toolbar->setFloatable(false);
    Toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    Toolbar->setIconSize(QSize(ToolIconSize, ToolIconSize));
    Toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    Toolbar->setFocusPolicy(Qt::NoFocus);
    addToolBar(Qt::TopToolBarArea, Toolbar);

    auto button = [this](const char* AName, const char* ACaption, int AIcon, auto AOnClick) {
        QAction* action = UIToolButton(Toolbar, UIStr(ACaption), this, AOnClick);
        action->setObjectName(UIName(AName));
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
    TbRunMany->setObjectName(UIName("TbRunMany"));
    TbRunMany->setIcon(BuildRunManyIcon());
    UIToolSep(Toolbar);
    TbClear = button("TbClear", STbClearOut, IC_CLEAR, &TfrmMain::DoClearOut);
}

void TfrmMain::BuildOutput()
{
    PnlOut = new QWidget(centralWidget());
    PnlOut->setObjectName(UIName("PnlOut"));
    PnlOut->setAutoFillBackground(true);
    QPalette outPalette = PnlOut->palette();
    outPalette.setColor(QPalette::Window, Qt::black);
    PnlOut->setPalette(outPalette);
    UIDock(PnlOut, alClient);

    PnlOutHdr = UIPanelAlign(PnlOut, alTop, 32);
    PnlOutHdr->setObjectName(UIName("PnlOutHdr"));
    PnlOutHdr->setAutoFillBackground(true);
    QPalette hdrPalette = PnlOutHdr->palette();
    hdrPalette.setColor(QPalette::Window, palette().color(QPalette::Button));
    PnlOutHdr->setPalette(hdrPalette);
    LblOutHdr = UIHeader(PnlOutHdr, Margin, 5, 300, UIStr(SLblOutHdr));
    LblOutHdr->setObjectName(UIName("LblOutHdr"));
    BtnClearOut = UIButton(PnlOutHdr, 0, 2, 120, 28, UIStr(SBtnClearOut), this, &TfrmMain::DoClearOut);
    BtnClearOut->setObjectName(UIName("BtnClearOut"));
    // Kept UIPx(16) from the header's right edge whatever the window's width.
    PnlOutHdr->installEventFilter(this);
    PlaceClearOutButton();

    MemOut = new TOutputPane(PnlOut);
    MemOut->setObjectName(UIName("MemOut"));
    MemOut->OnSaveOutput = [this] { DoSaveOutput(); };
    UIDock(MemOut, alClient);
    MemOut->installEventFilter(this);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(UIName("StatusBar"));
    StatusBar->setFocusPolicy(Qt::NoFocus);
    // The text sits in a label rather than in the bar's temporary message, which hovering any menu item clears.
    FStatusText = new QLabel(StatusBar);
    FStatusText->setObjectName(UIName("StatusText"));
    // A long status text is cut off rather than widening the window.
    FStatusText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    StatusBar->addWidget(FStatusText, 1);
    setStatusBar(StatusBar);
    SetStatus(UIStr(SStatusReady));
}

void TfrmMain::BuildMenu()
{
    MainMenu = menuBar();
    MainMenu->setObjectName(UIName("MainMenu"));
    auto menu = [this](const char* AName, const char* ACaption) {
        QMenu* result = MainMenu->addMenu(UIStr(ACaption));
        result->setObjectName(UIName(AName));
        return result;
    };
    auto item = [this](QMenu* AMenu, const char* AName, const char* ACaption, auto AOnClick) {
        QAction* result = UIMenuItem(AMenu, UIStr(ACaption), this, AOnClick);
        if (AName)
            result->setObjectName(UIName(AName));
        return result;
    };

    MiFile = menu("MiFile", SMenuFile);
    item(MiFile, nullptr, SMiNewConn, &TfrmMain::DoConnNew);
    item(MiFile, nullptr, SMiNewCmd, &TfrmMain::DoCmdNew);
    UIMenuSep(MiFile);
    MiSaveOutput = item(MiFile, "MiSaveOutput", SMiSaveOutput, &TfrmMain::DoSaveOutput);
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
    MiAutoScroll->setChecked(MemOut->AutoScroll());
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
        const auto clamping = ScopedFlag(FClamping, true);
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
    const auto clamping = ScopedFlag(FClamping, true);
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
    PlaceBarButtons();
}

namespace {

// Places AButtons left to right in a bar AWidth pixels wide, starting a new row where the next one would not fit
// whole; returns the height the rows need.
int FlowButtons(const std::vector<QPushButton*>& AButtons, int AWidth)
{
    const int gap = UIPx(Gap);
    const int rowHeight = UIPx(32) + gap;
    int left = gap;
    int top = gap;
    for (QPushButton* button : AButtons) {
        if (left > gap && left + button->width() > AWidth) {
            left = gap;
            top += rowHeight;
        }
        button->move(left, top);
        left += button->width() + gap;
    }
    return top + rowHeight;
}

} // namespace

void TfrmMain::PlaceBarButtons()
{
    if (!PnlCmdBar || !BtnClearCmd)
        return;
    // The bars' widths follow from the client area and the list's width, whether or not they are laid out yet.
    const int listBar = PnlCmdList->width() + UIPx(SplitterThick);
    const int editBar = centralWidget()->width() - listBar;
    const int height =
        std::max({UIPx(BarHeight), FlowButtons({BtnCmdNew, BtnCmdEdit, BtnCmdDel}, listBar),
                  FlowButtons({BtnRun, BtnStop, BtnLoadSel, BtnUpdateSel, BtnSaveAs, BtnClearCmd}, editBar)});
    if (PnlCmdBar->height() != height)
        UISetDockSize(PnlCmdBar, alBottom, height);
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
        PlaceBarButtons();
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
    // The label and the session agree: a session to another profile, or one opened with values since edited,
    // is closed, so the next Run connects to the profile shown.
    if (FFlow)
        FFlow->ProfilesChanged();
}

void TfrmMain::RefreshCommands()
{
    const auto updating = ScopedFlag(FUpdating, true);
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
    if (!WriteFileAtomic(QFile::encodeName(fileName).toStdString(), MemOut->toPlainText().toStdString() + "\n", 0600,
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
    return UISaveConfig(this, *FConfig);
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

// ---- Backup, restore and update: the flows live beside the restore window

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
    LoadEditor(*cmd);
}

void TfrmMain::LoadEditor(const TCommandItem& ACmd)
{
    MemCmd->setPlainText(QString::fromStdString(ACmd.Command));
    FEditorCmdId = ACmd.Id;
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
    // The editor now holds the edited command, and the list's selection stays on it.
    FConfig->LastCommandId = cmd->Id;
    if (!UISaveConfig(this, *FConfig))
        return;
    RefreshCommands();
    LoadEditor(*cmd);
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
    LoadEditor(*cmd);
    FConfig->LastCommandId = cmd->Id;
    if (!UISaveConfig(this, *FConfig))
        return;
    AppendOut(UIStr(SOutCmdLoaded).arg(QString::fromStdString(cmd->Name)));
}

void TfrmMain::DoCmdUpdateSel()
{
    // The editor's text goes back to the command it was loaded from; the selected one only when it holds none.
    TCommandItem* loaded = FConfig->FindCommand(FEditorCmdId);
    TCommandItem* cmd = loaded ? loaded : CurrentCmd();
    if (!cmd) {
        UIShowInfo(this, UIStr(SCmdSelectFirst));
        return;
    }
    const QString text = TrimControl(MemCmd->toPlainText());
    if (text.isEmpty()) {
        UIShowWarning(this, UIStr(SCmdEmpty));
        return;
    }
    // Another command is selected: say which one the text goes to rather than guess.
    if (loaded && CurrentCmd() && CurrentCmd() != loaded &&
        !UIConfirm(this, UIStr(SCmdUpdateLoaded).arg(QString::fromStdString(loaded->Name))))
        return;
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
    FEditorCmdId = cmd->Id;
    if (!UISaveConfig(this, *FConfig))
        return;
    RefreshCommands();
    AppendOut(UIStr(SOutCmdSavedAs).arg(name));
}

void TfrmMain::DoCmdClearEditor()
{
    MemCmd->clear();
    FEditorCmdId.clear();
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
    // RefreshConnections closes a session to the deleted profile; a connection under way finds it gone and stops.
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
