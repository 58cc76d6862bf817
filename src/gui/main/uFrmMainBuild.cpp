// The main window's widgets, menus, geometry and the layout that follows resizing.
#include "gui/main/uFrmMain.h"

#include "core/backup/uBackup.h"
#include "core/base/uScopeGuard.h"
#include "core/base/uStrings.h"
#include "gui/kit/uToolIcons.h"
#include "gui/kit/uUI.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QToolBar>

#include <algorithm>
#include <iterator>
#include <utility>

// Builds the main window's widgets, toolbar, menus and shortcuts, then keeps the docked panels in
// proportion as the window and its two splitters change. The Build methods parent their widgets
// under the central widget and dock them with UIDock and UIPanelAlign; BuildOutput must run before
// BuildMenu, which reads MemOut's auto-scroll state, and ApplyTabOrder needs widgets from both the
// command area and the output. RestoreWindowChrome applies the saved geometry and split sizes
// under the FClamping flag, then sets FChromeReady, which DoSplitterMoved requires before it
// records sizes in the configuration. Each window resize runs DoFormResize, which saves
// normal-state geometry and calls ClampSplitSizes, which in turn reflows the bar buttons through
// PlaceBarButtons.
bool IsSavedGeometryUsable(const TAppConfig& AConfig, const QRect& ADesktop, int AMinWidth, int AMinHeight)
{
    const int64_t left = AConfig.WinLeft;
    const int64_t top = AConfig.WinTop;
    const int64_t width = AConfig.WinWidth;
    const int64_t height = AConfig.WinHeight;
    const int64_t dx1 = ADesktop.left();
    const int64_t dy1 = ADesktop.top();
    // The right and bottom edges are summed in 64 bits, so a stored left or width near the int
    // limit cannot overflow.
    const int64_t dx2 = int64_t(ADesktop.left()) + ADesktop.width();
    const int64_t dy2 = int64_t(ADesktop.top()) + ADesktop.height();
    // Accepts the saved rectangle only if it is at least the minimum size and reaches more than
    // DesktopOverlap into the desktop from every side; a window at left -5000 with width 1000 ends
    // at -4000, short of the desktop's left edge, and is rejected.
    return width >= AMinWidth && height >= AMinHeight && left + width > dx1 + DesktopOverlap &&
           top + height > dy1 + DesktopOverlap && left < dx2 - DesktopOverlap && top < dy2 - DesktopOverlap;
}

// ---- Building

void TfrmMain::BuildCommandArea()
{
    QWidget* client = centralWidget();

    PnlCmd = new QWidget(client);
    PnlCmd->setObjectName(UIName("PnlCmd"));
    // The starting height is given in scaled pixels before the panel is docked at the top;
    // RestoreWindowChrome replaces it with the saved height.
    PnlCmd->resize(PnlCmd->width(), UIPx(CmdAreaDefaultHeight));
    UIDock(PnlCmd, alTop);

    // The splitter is tied to PnlCmd's top-docked height and will not take it below
    // UIPx(CmdAreaMinHeight).
    SplitterOut = new TDockSplitter(client, PnlCmd, alTop, UIPx(CmdAreaMinHeight));
    SplitterOut->setObjectName(UIName("SplitterOut"));
    SplitterOut->resize(SplitterOut->width(), UIPx(SplitterThick));
    // Every move goes to DoSplitterMoved, which stores the new height unless a clamp caused the
    // move.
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
    // The x passed to UIEdit is replaced here: the edit starts 6 scaled pixels right of the label,
    // whatever the label's width.
    EdFilter->move(LblFilter->x() + LblFilter->width() + UIPx(6), EdFilter->y());
    EdFilter->setPlaceholderText(UIStr(SEdFilterHint));
    // The buddy makes the label's mnemonic put the focus in the edit.
    LblFilter->setBuddy(EdFilter);
    connect(EdFilter, &QLineEdit::textChanged, this, &TfrmMain::DoFilterChange);
    // The window's eventFilter sends the edit's key presses to DoFilterKeyDown and keeps Ctrl+K
    // from it.
    EdFilter->installEventFilter(this);

    // Button bar: list buttons under the list and its splitter, editor buttons under the editor.
    PnlCmdBar = UIPanelAlign(PnlCmd, alBottom, BarHeight);
    PnlCmdBar->setObjectName(UIName("PnlCmdBar"));
    PnlCmdListBar = UIPanelAlign(PnlCmdBar, alLeft, 48);
    PnlCmdListBar->setObjectName(UIName("PnlCmdListBar"));
    // The list bar is as wide as the list plus its splitter, so its buttons stay under both;
    // ClampSplitSizes and DoSplitterMoved keep this sum in step.
    UISetDockSize(PnlCmdListBar, alLeft, UIPx(CmdListWidth) + UIPx(SplitterThick));
    BtnCmdNew = UIButton(PnlCmdListBar, Gap, 8, BtnW, 32, UIStr(SBtnNew), this, &TfrmMain::DoCmdNew);
    BtnCmdNew->setObjectName(UIName("BtnCmdNew"));
    // These fixed x positions last only until PlaceBarButtons flows the buttons to the bar's
    // width.
    BtnCmdEdit = UIButton(PnlCmdListBar, 108, 8, BtnW, 32, UIStr(SBtnEdit), this, &TfrmMain::DoCmdEdit);
    BtnCmdEdit->setObjectName(UIName("BtnCmdEdit"));
    BtnCmdDel = UIButton(PnlCmdListBar, 208, 8, BtnW, 32, UIStr(SBtnDel), this, &TfrmMain::DoCmdDel);
    BtnCmdDel->setObjectName(UIName("BtnCmdDel"));

    PnlCmdEditBar = UIPanelAlign(PnlCmdBar, alClient, 0);
    PnlCmdEditBar->setObjectName(UIName("PnlCmdEditBar"));
    int left = Gap;
    // left is captured by reference, so each button starts Gap after the previous one: BtnRun at
    // Gap, BtnStop at Gap + 100 + Gap, and so on in call order. FlowButtons later keeps this order
    // but may wrap it into rows.
    auto editBarButton = [&](const char* AName, const char* ACaption, int AWidth, auto AOnClick) {
        QPushButton* button = UIButton(PnlCmdEditBar, left, 8, AWidth, 32, UIStr(ACaption), this, AOnClick);
        button->setObjectName(UIName(AName));
        left += AWidth + Gap;
        return button;
    };
    BtnRun = editBarButton("BtnRun", SBtnRun, 100, &TfrmMain::DoCmdRun);
    BtnStop = editBarButton("BtnStop", SBtnStop, BtnStopW, &TfrmMain::DoCmdStop);
    BtnRun->setToolTip(UIStr(SBtnRunTip));
    BtnStop->setToolTip(UIStr(SBtnStopTip));
    BtnLoadSel = editBarButton("BtnLoadSel", SBtnLoad, BtnW, &TfrmMain::DoCmdLoadSel);
    BtnUpdateSel = editBarButton("BtnUpdateSel", SBtnUpdate, BtnW, &TfrmMain::DoCmdUpdateSel);
    BtnSaveAs = editBarButton("BtnSaveAs", SBtnSaveAs, BtnW, &TfrmMain::DoCmdSaveAs);
    BtnClearCmd = editBarButton("BtnClearCmd", SBtnClearCmd, BtnW, &TfrmMain::DoCmdClearEditor);

    // The command list, its splitter and the editor.
    PnlCmdList = UIPanelAlign(PnlCmd, alLeft, 0);
    PnlCmdList->setObjectName(UIName("PnlCmdList"));
    // A first width only; RestoreWindowChrome sets the saved or default width.
    UISetDockSize(PnlCmdList, alLeft, UIPx(CmdListWidth));
    LstCmd = new QListWidget(PnlCmdList);
    LstCmd->setObjectName(UIName("LstCmd"));
    LstCmd->setSelectionMode(QAbstractItemView::SingleSelection);
    LstCmd->setUniformItemSizes(true);
    UIDock(LstCmd, alClient);
    // A double click runs the same handler as BtnLoadSel.
    connect(LstCmd, &QListWidget::itemDoubleClicked, this, &TfrmMain::DoCmdLoadSel);

    // Docked left after PnlCmdList, the splitter resizes the list's width and will not take it
    // below UIPx(CmdListMinWidth).
    SplitterCmd = new TDockSplitter(PnlCmd, PnlCmdList, alLeft, UIPx(CmdListMinWidth));
    SplitterCmd->setObjectName(UIName("SplitterCmd"));
    SplitterCmd->resize(UIPx(SplitterThick), SplitterCmd->height());
    SplitterCmd->SetOnMoved([this] { DoSplitterMoved(SplitterCmd); });
    UIDock(SplitterCmd, alLeft);

    // The editor panel takes what the list, its splitter and the bars leave of the command area.
    PnlCmdEdit = UIPanelAlign(PnlCmd, alClient, 0);
    PnlCmdEdit->setObjectName(UIName("PnlCmdEdit"));
    LblCmdTip = UILabel(PnlCmdEdit, Margin, 6, 400, UIStr(SLblCmdTip), false);
    LblCmdTip->setObjectName(UIName("LblCmdTip"));
    LblCmdTip->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The left margin sets the text in by Margin scaled pixels.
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
    // The event filter lets the editor give up Ctrl+K, like the filter edit.
    connect(MemCmd, &QPlainTextEdit::textChanged, this, &TfrmMain::DoEditorChange);
    MemCmd->installEventFilter(this);
}

void TfrmMain::BuildToolbar()
{
    // FIList holds the icons indexed by the IC_ constants that the button lambda casts to size_t.
    FIList = BuildToolIcons();
    Toolbar = new QToolBar(this);
    Toolbar->setObjectName(UIName("Toolbar"));
    Toolbar->setMovable(false);
    Toolbar->setFloatable(false);
    Toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    Toolbar->setIconSize(QSize(ToolIconSize, ToolIconSize));
    // Blocks the context menu, which in a main window would offer to hide the toolbar.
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
    // Built without the lambda because its icon comes from BuildRunManyIcon, not from FIList.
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
    // Without auto-fill the black Window colour set below would not be painted.
    PnlOut->setAutoFillBackground(true);
    QPalette outPalette = PnlOut->palette();
    outPalette.setColor(QPalette::Window, Qt::black);
    PnlOut->setPalette(outPalette);
    UIDock(PnlOut, alClient);

    PnlOutHdr = UIPanelAlign(PnlOut, alTop, 32);
    PnlOutHdr->setObjectName(UIName("PnlOutHdr"));
    PnlOutHdr->setAutoFillBackground(true);
    QPalette hdrPalette = PnlOutHdr->palette();
    // The header takes the window's button colour, so it stands apart from the black pane under
    // it.
    hdrPalette.setColor(QPalette::Window, palette().color(QPalette::Button));
    PnlOutHdr->setPalette(hdrPalette);
    LblOutHdr = UIHeader(PnlOutHdr, Margin, 5, 300, UIStr(SLblOutHdr));
    LblOutHdr->setObjectName(UIName("LblOutHdr"));
    // The x of 0 is a placeholder; PlaceClearOutButton sets the real one.
    BtnClearOut = UIButton(PnlOutHdr, 0, 2, 120, 28, UIStr(SBtnClearOut), this, &TfrmMain::DoClearOut);
    BtnClearOut->setObjectName(UIName("BtnClearOut"));
    // Kept UIPx(16) from the header's right edge whatever the window's width.
    PnlOutHdr->installEventFilter(this);
    PlaceClearOutButton();

    MemOut = new TOutputPane(PnlOut);
    MemOut->setObjectName(UIName("MemOut"));
    // The pane's own save request goes to the same handler as the File menu's item.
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
    PbTransfer = new QProgressBar(StatusBar);
    PbTransfer->setObjectName(UIName("PbTransfer"));
    // Progress is set on a scale of 0 to 1000, and the bar starts hidden.
    PbTransfer->setRange(0, 1000);
    PbTransfer->setMinimumWidth(UIPx(320));
    PbTransfer->setVisible(false);
    // As a permanent widget the bar sits at the right and is not covered by temporary messages.
    StatusBar->addPermanentWidget(PbTransfer);
    // Files dropped anywhere on the window are sent to the server.
    setAcceptDrops(true);
    setStatusBar(StatusBar);
    // The status text can be set only now that FStatusText exists and the bar is the window's.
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
    // A null AName leaves the action without an object name; those items are not kept in members.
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
    MiOpenShell = item(MiConn, "MiOpenShell", SMiOpenShell, &TfrmMain::DoOpenShell);
    // Ctrl+Shift+T opens a shell through the menu action.
    MiOpenShell->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
    UIMenuSep(MiConn);
    MiEditConn = item(MiConn, "MiEditConn", SMiEditConn, &TfrmMain::DoConnEdit);
    MiDelConn = item(MiConn, "MiDelConn", SMiDelConn, &TfrmMain::DoConnDel);
    UIMenuSep(MiConn);
    MiConnManage = item(MiConn, "MiConnManage", SMiConnManage, &TfrmMain::DoConnManage);
    MiConnImport = item(MiConn, "MiConnImport", SMiConnImport, &TfrmMain::DoConnImport);
    UIMenuSep(MiConn);
    MiSendFile = item(MiConn, "MiSendFile", SMiSendFile, &TfrmMain::DoSendFile);
    MiFetchFile = item(MiConn, "MiFetchFile", SMiFetchFile, &TfrmMain::DoFetchFile);
    UIMenuSep(MiConn);
    MiFindConn = item(MiConn, "MiFindConn", SMiFindConn, &TfrmMain::DoFindConn);
    MiFindConn->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));

    MiCmd = menu("MiCmd", SMenuCmd);
    MiRun = item(MiCmd, "MiRun", SMiRun, &TfrmMain::DoCmdRun);
    // Ctrl+Enter and F5 run the editor's command from anywhere in the window (the editor leaves Ctrl+Enter to the
    // window), while Run can; the menus themselves keep their accelerators only.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter), QKeySequence(Qt::Key_F5)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, [this] {
            // The check ties the keyboard run to Run's enabled state, so the keys cannot start a
            // command that the button would refuse.
            if (BtnRun->isEnabled())
                DoCmdRun();
        });
    MiStop = item(MiCmd, "MiStop", SMiStop, &TfrmMain::DoCmdStop);
    // Escape stops what runs wherever the focus is in the window (after a click on Run it is on Stop); while
    // nothing runs the key is left to the controls.
    ShStopEsc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    ShStopEsc->setObjectName(UIName("ShStopEsc"));
    // Disabled at first, so Escape reaches the controls until the shortcut is enabled.
    ShStopEsc->setEnabled(false);
    connect(ShStopEsc, &QShortcut::activated, this, &TfrmMain::DoCmdStop);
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
    // Reads MemOut, so BuildOutput must have run before this.
    MiAutoScroll->setChecked(MemOut->AutoScroll());
    MiWordWrap = item(MiView, "MiWordWrap", SMiWordWrap, &TfrmMain::DoToggleWordWrap);
    MiWordWrap->setCheckable(true);
    // The check mark starts from the current FWordWrap value.
    MiWordWrap->setChecked(FWordWrap);
    UIMenuSep(MiView);
    MiClearOut = item(MiView, "MiClearOut", SMiClearOut, &TfrmMain::DoClearOut);
    MiHistory = item(MiView, "MiHistory", SMiHistory, &TfrmMain::DoHistory);
    MiHistory->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));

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
    // Each widget is chained to the one before it, which sets the whole cycle in list order; every
    // entry must already exist.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    // The output pane takes focus only from a click, so Tab skips it; the splitters never take
    // focus.
    MemOut->setFocusPolicy(Qt::ClickFocus);
    SplitterOut->setFocusPolicy(Qt::NoFocus);
    SplitterCmd->setFocusPolicy(Qt::NoFocus);
}

// ---- Window geometry and splitters

void TfrmMain::RestoreWindowChrome()
{
    const TAppConfig& cfg = *FConfig;
    // The minimum size is scaled the same way as the default size below.
    if (IsSavedGeometryUsable(cfg, UIDesktopRect(), UIPx(MinFormWidth), UIPx(MinFormHeight))) {
        move(cfg.WinLeft, cfg.WinTop);
        resize(cfg.WinWidth, cfg.WinHeight);
        if (cfg.WinMaximized)
            setWindowState(windowState() | Qt::WindowMaximized);
    } else {
        resize(UIPx(DefaultFormWidth), UIPx(DefaultFormHeight));
        // With no primary screen the window keeps its default size and is not centred.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            // Centres a rectangle of the window's size on the primary screen's available area and
            // moves the window to its corner.
            QRect frame(QPoint(0, 0), size());
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }

    int listWidth = cfg.CmdListWidth;
    // A stored width below the minimum, such as 0 in a fresh configuration, falls back to the
    // default width; the height below is handled the same way.
    if (listWidth < UIPx(CmdListMinWidth))
        listWidth = UIPx(CmdListWidth);
    int areaHeight = cfg.CmdAreaHeight;
    if (areaHeight < UIPx(CmdAreaMinHeight))
        areaHeight = UIPx(CmdAreaDefaultHeight);
    {
        // The flag stops DoSplitterMoved from writing these programmatic sizes back into the
        // configuration; ScopedFlag restores it when the block ends.
        const auto clamping = ScopedFlag(FClamping, true);
        UISetDockSize(PnlCmdList, alLeft, listWidth);
        UISetDockSize(PnlCmdListBar, alLeft, listWidth + UIPx(SplitterThick));
        UISetDockSize(PnlCmd, alTop, areaHeight);
        // Then the restored sizes are fitted to the window's current client area.
        ClampSplitSizes();
    }
    // The dock layouts fix the vertical order (toolbar, command area, splitter, output) by construction.
    FChromeReady = true;
}

void TfrmMain::ClampSplitSizes()
{
    // Resizes can arrive before the panels or the configuration exist; then nothing is clamped.
    if (!PnlCmd || !PnlOut || !PnlCmdList || !PnlCmdListBar || !FConfig)
        return;
    // Splitter moves caused here change the panels but not the user's saved sizes.
    const auto clamping = ScopedFlag(FClamping, true);
    // The client area below menu and toolbar and above the status bar, laid out for the current window size.
    if (QLayout* frame = layout()) {
        // The layout is forced first so centralWidget()->size() reflects the current window size
        // and not the previous one.
        frame->invalidate();
        frame->activate();
    }
    const QSize client = centralWidget()->size();

    // Leaves room for the splitter and the output's minimum; for example, a 600-pixel client with
    // a 6-pixel splitter and a 150-pixel output minimum allows 444. The floor keeps the area at
    // its own minimum even if that squeezes the output.
    int maxHeight = client.height() - UIPx(SplitterThick) - UIPx(OutMinHeight);
    if (maxHeight < UIPx(CmdAreaMinHeight))
        maxHeight = UIPx(CmdAreaMinHeight);
    // The size the user chose, or the one shown when they never chose: what the area grows back to, as far as the
    // window lets it, once the window grows again.
    const int wantedHeight =
        FConfig->CmdAreaHeight >= UIPx(CmdAreaMinHeight) ? FConfig->CmdAreaHeight : UIPx(CmdAreaDefaultHeight);
    // A too tall area is cut to the maximum, and a shorter one grows back toward the wanted
    // height: with wanted 300 and maximum 200 the area drops from 250 to 200, and once the window
    // allows 400 it returns to 300.
    if (PnlCmd->height() > maxHeight)
        UISetDockSize(PnlCmd, alTop, maxHeight);
    else if (PnlCmd->height() < wantedHeight)
        UISetDockSize(PnlCmd, alTop, std::min(wantedHeight, maxHeight));

    // The width gets the same treatment, and it leaves the editor at least UIPx(CmdListMinWidth)
    // beside the list and splitter.
    int maxWidth = client.width() - UIPx(SplitterThick) - UIPx(CmdListMinWidth);
    if (maxWidth < UIPx(CmdListMinWidth))
        maxWidth = UIPx(CmdListMinWidth);
    const int wantedWidth = FConfig->CmdListWidth >= UIPx(CmdListMinWidth) ? FConfig->CmdListWidth : UIPx(CmdListWidth);
    if (PnlCmdList->width() > maxWidth)
        UISetDockSize(PnlCmdList, alLeft, maxWidth);
    else if (PnlCmdList->width() < wantedWidth)
        UISetDockSize(PnlCmdList, alLeft, std::min(wantedWidth, maxWidth));

    // The list bar follows the list's final width, and the buttons are reflowed to match.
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
        // A button first in its row is placed even when wider than the bar, so wrapping never
        // produces empty rows; in a 250-wide bar with gap 8, three 92-wide buttons go at 8 and
        // 108, and the third starts a second row at top 8 + 40.
        if (left > gap && left + button->width() > AWidth) {
            left = gap;
            top += rowHeight;
        }
        button->move(left, top);
        left += button->width() + gap;
    }
    // Returns the bottom of the last row, including the gap under it: one row needs gap + 32 +
    // gap.
    return top + rowHeight;
}

} // namespace

void TfrmMain::PlaceBarButtons()
{
    if (!PnlCmdBar || !BtnClearCmd)
        return;
    // The bars' widths follow from the client area and the list's width, whether or not they are laid out yet.
    const int listBar = PnlCmdList->width() + UIPx(SplitterThick);
    // The edit bar is the client's width less the list bar, even before either bar has been laid
    // out.
    const int editBar = centralWidget()->width() - listBar;
    // The bar is as tall as the taller of the two flows, but never lower than BarHeight.
    const int height =
        std::max({UIPx(BarHeight), FlowButtons({BtnCmdNew, BtnCmdEdit, BtnCmdDel}, listBar),
                  FlowButtons({BtnRun, BtnStop, BtnLoadSel, BtnUpdateSel, BtnSaveAs, BtnClearCmd}, editBar)});
    // The dock size changes only when the height does.
    if (PnlCmdBar->height() != height)
        UISetDockSize(PnlCmdBar, alBottom, height);
}

void TfrmMain::DoFormResize()
{
    if (!FConfig)
        return;
    // Only normal-state geometry is stored, so a maximized, minimized or full-screen size never
    // replaces the rectangle restored next time.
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
    // Moves before RestoreWindowChrome has finished, or before the panels exist, change nothing.
    if (!FChromeReady || !FConfig || !PnlCmd || !PnlOut)
        return;
    // The list bar and button flow follow every move of the list's splitter, but its width is
    // saved only when the move did not come from clamping.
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
    // The base handler runs first, then the saved geometry and split sizes follow the new size.
    DoFormResize();
}

bool TfrmMain::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // A header resize keeps the clear button at the right edge.
    if (AWatched == PnlOutHdr && AEvent->type() == QEvent::Resize)
        PlaceClearOutButton();
    else if (AWatched == EdFilter && AEvent->type() == QEvent::KeyPress)
        return DoFilterKeyDown(static_cast<QKeyEvent*>(AEvent));
    else if ((AWatched == EdFilter || AWatched == MemCmd) && AEvent->type() == QEvent::ShortcutOverride &&
             static_cast<QKeyEvent*>(AEvent)->keyCombination() == QKeyCombination(Qt::CTRL, Qt::Key_K))
        // The edits would take Ctrl+K (delete to the end of the line); in this window it finds a server.
        return true;
    // All other events, including those of MemOut, go on to the base class.
    return QMainWindow::eventFilter(AWatched, AEvent);
}

void TfrmMain::PlaceClearOutButton()
{
    // Uses the header's current width, so it runs once after building and again on each header
    // resize; the button sits 2 scaled pixels below the header's top.
    BtnClearOut->move(PnlOutHdr->width() - UIPx(16) - BtnClearOut->width(), UIPx(2));
}
