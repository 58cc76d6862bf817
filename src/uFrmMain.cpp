/*
 * The main window over the TAppConfig it owns: it builds the command area (connection header,
 * filter row, command list, editor and button bars), the toolbar, the black output pane, the
 * status bar and the menus, then restores the saved window geometry and splitter sizes. Resizes
 * and splitter moves write sizes back into the config, while ClampSplitSizes keeps both panes
 * inside the client area and the FClamping flag keeps its own moves from being stored as the
 * user's choice. Output is appended as text capped at OutMaxLines lines. Backup seals the whole
 * config into a file; restore opens one, applies it and saves, or rolls memory back to the
 * previous state when saving fails.
 */
#include "uFrmMain.h"

#include "uBackup.h"
#include "uFileUtil.h"
#include "uFrmRestore.h"
#include "uFrmSshImport.h"
#include "uFrmUpdate.h"
#include "uStrings.h"
#include "uToolIcons.h"
#include "uUI.h"
#include "uVersion.h"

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

namespace {

// Sets a flag for the lifetime of the guard and gives it back its earlier value, also when an exception leaves.
class TFlagGuard
{
public:
    // The old value is taken before the flag is overwritten. Copying is deleted so that exactly
    // one destructor writes the old value back.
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
    // CR LF must go first: replacing lone CR first would turn "a\r\nb" into "a\n\nb", an extra
    // empty line.
    AText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    AText.replace(u'\r', u'\n');
    return AText;
}

// Of a text of lines separated by '\n', keeps only the last AMax lines. True when the text fills AMax lines or
// more on its own, so that nothing shown before it can stay.
bool KeepLastLines(QString& AText, int AMax)
{
    // Counts breaks from the end; the AMax-th break from the end is the one in front of the last
    // AMax lines. Example with AMax 2: for "a\nb\nc" the break before "c" counts 1 and the one
    // before "b" counts 2, so "a\n" is removed, leaving "b\nc", and the result is true.
    int breaks = 0;
    for (qsizetype i = AText.size() - 1; i >= 0; --i)
        if (AText[i] == u'\n' && ++breaks == AMax) {
            AText.remove(0, i + 1);
            return true;
        }
    // No cut was needed: the text has breaks + 1 lines. "a\nb" with AMax 2 gives 1 + 1 >= 2, true,
    // while "a" gives false, so earlier output may stay.
    return breaks + 1 >= AMax;
}

QString Name(const char* AName)
{
    return QString::fromLatin1(AName);
}

} // namespace

// The arithmetic is 64-bit so that left + width from the settings cannot overflow int. Both
// minimum sizes must hold, and each edge must reach more than DesktopOverlap pixels into the
// desktop: a window with left -900 and width 1000 has its right edge at 100 and passes only if 100
// exceeds the desktop's left edge plus DesktopOverlap.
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

// Strips every code unit at or below 0x20, which covers spaces, tabs, line breaks and other
// control characters, from both ends. Text made only of those gives an empty string.
QString TrimControl(const QString& AText)
{
    qsizetype first = 0;
    qsizetype last = AText.size();
    while (first < last && AText[first].unicode() <= 0x20)
        ++first;
    while (last > first && AText[last - 1].unicode() <= 0x20)
        --last;
    return AText.mid(first, last - first);
}

// Only the bytes 'A' to 'Z' change; bytes of UTF-8 sequences stay as they are, so filter matching
// ignores case for ASCII letters only.
std::string AsciiLower(std::string AText)
{
    for (char& c : AText)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return AText;
}

// The build steps run in a fixed order: ApplyTabOrder needs every widget, RestoreWindowChrome
// needs the docked panels, and SetWordWrap needs both the menu item and the output pane.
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
    // With no config handed in, the window loads its own before any build step reads it.
    if (!FConfig) {
        FConfig = std::make_unique<TAppConfig>();
        FConfig->Load();
    }

    auto* client = new QWidget(this);
    client->setObjectName(Name("PnlClient"));
    setCentralWidget(client);

    BuildCommandArea();
    BuildToolbar();
    BuildOutput();
    BuildMenu();
    ApplyTabOrder();
    RestoreWindowChrome();

    // This runs after BuildMenu and BuildOutput, so the menu check mark and the pane's wrap mode
    // both take the saved value.
    SetWordWrap(FConfig->WordWrap);
    RefreshConnections();
    RefreshCommands();

    // The timer starts last, so DoTimer cannot fire before every widget and the config are in
    // place.
    FTimer = new QTimer(this);
    FTimer->setObjectName(Name("FTimer"));
    FTimer->setInterval(TimerIntervalMs);
    connect(FTimer, &QTimer::timeout, this, &TfrmMain::DoTimer);
    FTimer->start();
}

TfrmMain::~TfrmMain() = default;

// ---- Building

void TfrmMain::BuildCommandArea()
{
    QWidget* client = centralWidget();

    PnlCmd = new QWidget(client);
    PnlCmd->setObjectName(Name("PnlCmd"));
    // Only a default height; RestoreWindowChrome later puts the saved height in its place.
    PnlCmd->resize(PnlCmd->width(), UIPx(CmdAreaDefaultHeight));
    UIDock(PnlCmd, alTop);

    // The splitter resizes PnlCmd but not below CmdAreaMinHeight; after a move, DoSplitterMoved
    // stores the new height.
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
    // The edit is placed after the label has its scaled width, so it starts six scaled pixels to
    // the right of the label's text.
    EdFilter->move(LblFilter->x() + LblFilter->width() + UIPx(6), EdFilter->y());
    EdFilter->setPlaceholderText(UIStr(SEdFilterHint));
    LblFilter->setBuddy(EdFilter);
    connect(EdFilter, &QLineEdit::textChanged, this, &TfrmMain::DoFilterChange);
    // Key presses on the filter reach eventFilter, which passes them to DoFilterKeyDown before the
    // edit sees them.
    EdFilter->installEventFilter(this);

    // Button bar: list buttons under the list and its splitter, editor buttons under the editor.
    PnlCmdBar = UIPanelAlign(PnlCmd, alBottom, BarHeight);
    PnlCmdBar->setObjectName(Name("PnlCmdBar"));
    PnlCmdListBar = UIPanelAlign(PnlCmdBar, alLeft, 48);
    PnlCmdListBar->setObjectName(Name("PnlCmdListBar"));
    // The list bar is as wide as the list plus its splitter, so the list buttons sit under the
    // list; DoSplitterMoved and ClampSplitSizes keep this width in step.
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
    // Lays the editor buttons out left to right: each starts Gap after the previous one, so
    // BtnLoadSel starts at Gap + 100 + Gap because BtnRun is 100 wide.
    auto editBarButton = [&](const char* AName, const char* ACaption, int AWidth, auto AOnClick) {
        QPushButton* button = UIButton(PnlCmdEditBar, left, 8, AWidth, 32, UIStr(ACaption), this, AOnClick);
        button->setObjectName(Name(AName));
        left += AWidth + Gap;
        return button;
    };
    BtnRun = editBarButton("BtnRun", SBtnRun, 100, &TfrmMain::DoCmdRun);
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
    // One selected row at most; CurrentCmd maps that row through FCmdRows.
    LstCmd->setSelectionMode(QAbstractItemView::SingleSelection);
    LstCmd->setUniformItemSizes(true);
    UIDock(LstCmd, alClient);
    connect(LstCmd, &QListWidget::itemDoubleClicked, this, &TfrmMain::DoCmdLoadSel);

    // The splitter sets the list width but not below CmdListMinWidth; its moves are stored by
    // DoSplitterMoved.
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
}

void TfrmMain::BuildToolbar()
{
    // FIList is indexed by the IC_ constants used for the toolbar buttons below.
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
    // The header takes the window's button colour so that it stands apart from the black pane
    // below.
    hdrPalette.setColor(QPalette::Window, palette().color(QPalette::Button));
    PnlOutHdr->setPalette(hdrPalette);
    LblOutHdr = UIHeader(PnlOutHdr, Margin, 5, 300, UIStr(SLblOutHdr));
    LblOutHdr->setObjectName(Name("LblOutHdr"));
    BtnClearOut = UIButton(PnlOutHdr, 0, 2, 120, 28, UIStr(SBtnClearOut), this, &TfrmMain::DoClearOut);
    BtnClearOut->setObjectName(Name("BtnClearOut"));
    // Kept UIPx(16) from the header's right edge whatever the window's width.
    PnlOutHdr->installEventFilter(this);
    // Places the button once for the first layout; each later header resize places it again
    // through eventFilter.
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
    // A null AName leaves the action without an object name; the File menu items are not kept in
    // fields either.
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
    UIMenuSep(MiCmd);
    MiCmdNew = item(MiCmd, "MiCmdNew", SMiNewCmd, &TfrmMain::DoCmdNew);
    MiEditCmd = item(MiCmd, "MiEditCmd", SMiEditCmd, &TfrmMain::DoCmdEdit);
    MiDelCmd = item(MiCmd, "MiDelCmd", SMiDelCmd, &TfrmMain::DoCmdDel);
    UIMenuSep(MiCmd);
    MiLoadCmd = item(MiCmd, "MiLoadCmd", SMiLoadCmd, &TfrmMain::DoCmdLoadSel);

    MiView = menu("MiView", SMenuView);
    MiAutoScroll = item(MiView, "MiAutoScroll", SMiAutoScroll, &TfrmMain::DoToggleAutoScroll);
    MiAutoScroll->setCheckable(true);
    // The check marks show FAutoScroll and FWordWrap as they are now; SetWordWrap and
    // DoToggleAutoScroll keep them in step afterwards.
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
    // Each widget hands Tab on to the next one in this list, from the connection button through
    // the editor and its bars to the output pane's clear button.
    const QList<QWidget*> order = {BtnConnManage, EdFilter,    LstCmd,     MemCmd,     BtnCmdNew,
                                   BtnCmdEdit,    BtnCmdDel,   BtnRun,     BtnLoadSel, BtnUpdateSel,
                                   BtnSaveAs,     BtnClearCmd, BtnClearOut};
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    // The output pane takes focus only by click, so Tab passes it by; the splitters never take
    // focus.
    MemOut->setFocusPolicy(Qt::ClickFocus);
    SplitterOut->setFocusPolicy(Qt::NoFocus);
    SplitterCmd->setFocusPolicy(Qt::NoFocus);
}

// ---- Window geometry and splitters

void TfrmMain::RestoreWindowChrome()
{
    const TAppConfig& cfg = *FConfig;
    // The saved geometry is applied only when it is usable on the current desktop. The normal size
    // is set before maximizing, so leaving the maximized state returns to the saved size.
    if (IsSavedGeometryUsable(cfg, UIDesktopRect(), UIPx(MinFormWidth), UIPx(MinFormHeight))) {
        move(cfg.WinLeft, cfg.WinTop);
        resize(cfg.WinWidth, cfg.WinHeight);
        if (cfg.WinMaximized)
            setWindowState(windowState() | Qt::WindowMaximized);
    } else {
        // Otherwise the window gets its default size, centred on the primary screen's available
        // area.
        resize(UIPx(DefaultFormWidth), UIPx(DefaultFormHeight));
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(0, 0), size());
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }

    // Saved sizes below the minimums, including 0 from settings that never held one, fall back to
    // the defaults.
    int listWidth = cfg.CmdListWidth;
    if (listWidth < UIPx(CmdListMinWidth))
        listWidth = UIPx(CmdListWidth);
    int areaHeight = cfg.CmdAreaHeight;
    if (areaHeight < UIPx(CmdAreaMinHeight))
        areaHeight = UIPx(CmdAreaDefaultHeight);
    {
        // The splitter and panel sizes are set inside the guard, so these are marked as the
        // program's own moves rather than the user's.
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
    // Resize events can arrive before the panels or the config exist; then nothing is clamped.
    if (!PnlCmd || !PnlOut || !PnlCmdList || !PnlCmdListBar || !FConfig)
        return;
    TFlagGuard clamping(FClamping, true);
    // The client area below menu and toolbar and above the status bar, laid out for the current window size.
    if (QLayout* frame = layout()) {
        frame->invalidate();
        frame->activate();
    }
    const QSize client = centralWidget()->size();

    // The command area may take the client height less the splitter and the output pane's minimum,
    // but never less than its own minimum. If the client were 600 pixels high, the splitter 5 and
    // the output minimum 150, the command area could be at most 445.
    int maxHeight = client.height() - UIPx(SplitterThick) - UIPx(OutMinHeight);
    if (maxHeight < UIPx(CmdAreaMinHeight))
        maxHeight = UIPx(CmdAreaMinHeight);
    // A too-tall area shrinks. When the window grows again and the saved height fits, the area
    // returns to the saved height; since FClamping is set, the shrinking never overwrote that
    // saved value.
    if (PnlCmd->height() > maxHeight)
        UISetDockSize(PnlCmd, alTop, maxHeight);
    else if (FConfig->CmdAreaHeight > PnlCmd->height() && FConfig->CmdAreaHeight <= maxHeight)
        UISetDockSize(PnlCmd, alTop, FConfig->CmdAreaHeight);

    // The same rule across: the list leaves room for the splitter and an editor of at least
    // CmdListMinWidth.
    int maxWidth = client.width() - UIPx(SplitterThick) - UIPx(CmdListMinWidth);
    if (maxWidth < UIPx(CmdListMinWidth))
        maxWidth = UIPx(CmdListMinWidth);
    if (PnlCmdList->width() > maxWidth)
        UISetDockSize(PnlCmdList, alLeft, maxWidth);
    else if (FConfig->CmdListWidth > PnlCmdList->width() && FConfig->CmdListWidth <= maxWidth)
        UISetDockSize(PnlCmdList, alLeft, FConfig->CmdListWidth);

    // The list bar follows whatever width the list ended up with.
    UISetDockSize(PnlCmdListBar, alLeft, PnlCmdList->width() + UIPx(SplitterThick));
}

void TfrmMain::DoFormResize()
{
    if (!FConfig)
        return;
    // Only the normal state's geometry is stored, so a maximized, minimized or full-screen window
    // keeps the size it would return to.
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
    // The list bar follows every move of the command splitter, but the width is stored only when
    // the user moved it.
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
    // Header resizes re-place the clear button. For key presses on the filter, DoFilterKeyDown's
    // answer decides whether the event is consumed.
    if (AWatched == PnlOutHdr && AEvent->type() == QEvent::Resize)
        PlaceClearOutButton();
    else if (AWatched == EdFilter && AEvent->type() == QEvent::KeyPress)
        return DoFilterKeyDown(static_cast<QKeyEvent*>(AEvent));
    return QMainWindow::eventFilter(AWatched, AEvent);
}

void TfrmMain::PlaceClearOutButton()
{
    // Keeps the button right-aligned, sixteen scaled pixels from the header's right edge, and two
    // scaled pixels from its top.
    BtnClearOut->move(PnlOutHdr->width() - UIPx(16) - BtnClearOut->width(), UIPx(2));
}

// ---- Command list and connection label

TCommandItem* TfrmMain::CurrentCmd() const
{
    // Null when no row is current, when the row lies past FCmdRows, or when the current row is not
    // selected, as after clearSelection.
    const int row = LstCmd->currentRow();
    if (row < 0 || static_cast<size_t>(row) >= FCmdRows.size() || !LstCmd->item(row)->isSelected())
        return nullptr;
    return FCmdRows[static_cast<size_t>(row)];
}

void TfrmMain::RefreshConnections()
{
    const TSSHConnection* conn = FConfig->ActiveConnection();
    if (LblCurConn) {
        // adjustSize lets the label grow or shrink to fit the new text.
        LblCurConn->setText(conn ? UIStr(SConnPrefix) + QString::fromStdString(conn->Display()) : UIStr(SConnNone));
        LblCurConn->adjustSize();
    }
    // The status changes only when there are no connections; otherwise it is left as it was.
    if (FConfig->GetConnectionCount() == 0)
        SetStatus(UIStr(SStatusNoConnection));
}

void TfrmMain::RefreshCommands()
{
    // While the list is rebuilt, FUpdating makes DoFilterChange skip a nested refresh.
    TFlagGuard updating(FUpdating, true);
    // The filter is trimmed and ASCII-lowercased once and then compared as a substring of each
    // command's lowercased name and command text.
    const std::string filter = AsciiLower(TrimControl(EdFilter->text()).toStdString());

    // Drawing is switched off while the list is emptied and refilled, then switched on again at
    // the end.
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
        // The selected index counts shown rows, not the config's commands, because the filter
        // hides some of them.
        if (cmd->Id == FConfig->LastCommandId)
            selected = static_cast<int>(FCmdRows.size());
        FCmdRows.push_back(cmd);
        rows << QString::fromStdString(cmd->Display());
    }
    LstCmd->addItems(rows);
    // When the last used command is hidden or gone, the first shown row is selected; an empty list
    // keeps -1 and has no selection.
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
    // The edit block makes the insertion a single document change.
    cursor.beginEditBlock();
    // The incoming text is first cut to its last OutMaxLines lines. With a limit of 3, appending
    // "a\nb\nc\nd" keeps "b\nc\nd"; since that fills the limit, it replaces the document.
    if (KeepLastLines(AText, OutMaxLines)) {
        // Everything shown so far would be trimmed away: replace it rather than append and delete.
        cursor.select(QTextCursor::Document);
        cursor.insertText(AText);
    } else {
        cursor.movePosition(QTextCursor::End);
        // An empty document still holds one empty block, so a break goes in front only once
        // FOutHasLines says a line is already shown.
        cursor.insertText(FOutHasLines ? u'\n' + AText : AText);
    }
    cursor.endEditBlock();
    FOutHasLines = true;
}

void TfrmMain::AppendOut(const QString& ALine)
{
    // Breaks are normalized first, so each CR or CR LF becomes its own block, and the line count
    // seen by KeepLastLines and TrimOut matches the lines shown.
    InsertOutText(NormalizeBreaks(ALine));
    TrimOut();
    ScrollOutToEnd();
}

void TfrmMain::AppendOutLines(const std::vector<std::string>& ALines)
{
    if (ALines.empty())
        return;
    // Each entry is at least one line, so only the last OutMaxLines entries can still show.
    const size_t first = ALines.size() > size_t(OutMaxLines) ? ALines.size() - size_t(OutMaxLines) : 0;
    QString text;
    for (size_t i = first; i < ALines.size(); ++i) {
        if (i > first)
            text += u'\n';
        text += QString::fromStdString(ALines[i]);
    }
    InsertOutText(NormalizeBreaks(std::move(text)));
    TrimOut();
    ScrollOutToEnd();
}

void TfrmMain::TrimOut()
{
    QTextDocument* doc = MemOut->document();
    // Removing from the start up to the first position of block number excess deletes exactly
    // excess lines: with 1003 blocks and a limit of 1000, excess is 3 and block 3 becomes the
    // first one kept.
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
    // An empty document still counts one block, so FOutHasLines decides between 0 and the block
    // count.
    return FOutHasLines ? MemOut->document()->blockCount() : 0;
}

void TfrmMain::ScrollOutToEnd()
{
    // With auto-scroll off, the view stays where the user left it.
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
    // FOutHasLines is reset so that the next line is not preceded by a break.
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
    // The menu item and the pane are checked for null, so this can run before they are built.
    // While wrapping, lines fit the width and no horizontal bar is shown.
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
    // The new value stays in memory even when saving fails; only the file keeps the old one.
    SetWordWrap(!FWordWrap);
    FConfig->WordWrap = FWordWrap;
    // An exception must not leave a Qt slot: a settings file that cannot be written is reported here.
    try {
        FConfig->Save();
    } catch (const TConfigWriteError& e) {
        UIShowError(this, QString::fromStdString(e.what()));
    }
}

void TfrmMain::SetStatus(const QString& AText)
{
    // Before BuildOutput has made the label, the text is dropped and StatusText returns an empty
    // string.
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

// ---- Handlers whose behaviour comes with the session workflow, the dialogs and the backup and update windows.
// They are connected already so those pieces only fill them in.

void TfrmMain::DoTimer() {}
void TfrmMain::DoConnect() {}
void TfrmMain::DoDisconnect() {}
void TfrmMain::DoCmdRun() {}
void TfrmMain::DoEditorChange() {}
void TfrmMain::DoConnNew() {}
void TfrmMain::DoConnEdit() {}
void TfrmMain::DoConnDel() {}
void TfrmMain::DoConnManage() {}

void TfrmMain::DoConnImport()
{
    try {
        // The window's labels are refreshed only when the import reports a change.
        if (TfrmSshImport::Run(this, *FConfig, UserHomeDir()))
            RefreshConnections();
    } catch (const TConfigWriteError& e) {
        // The profiles stay in memory; the user learns that they were not written.
        UIShowError(this, QString::fromStdString(e.what()));
        RefreshConnections();
    }
}
bool TfrmMain::DoFilterKeyDown(QKeyEvent* /*AEvent*/)
{
    return false;
}
void TfrmMain::DoCmdNew() {}
void TfrmMain::DoCmdEdit() {}
void TfrmMain::DoCmdDel() {}
void TfrmMain::DoCmdLoadSel() {}
void TfrmMain::DoCmdUpdateSel() {}
void TfrmMain::DoCmdSaveAs() {}
void TfrmMain::DoCmdClearEditor() {}
void TfrmMain::DoSettings() {}
void TfrmMain::DoAbout() {}

// ---- Backup, restore and update

namespace {

QString RestoreErrorText(TBackupErrorKind AKind)
{
    // Any kind besides the two named ones is reported as a damaged backup.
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
    // First try with this device's passphrase; on success no question is asked.
    try {
        APayload = BackupOpen(ABytes, ACounts, AConfig);
        return true;
    } catch (const TBackupError& e) {
        // Only a corrupt backup whose message is BACKUP_TAG_MISMATCH goes on to ask for a
        // passphrase; every other backup error is reported by kind and ends here.
        if (e.Kind != beCorrupt || std::string(e.what()) != BACKUP_TAG_MISMATCH) {
            UIShowError(AParent, RestoreErrorText(e.Kind));
            return false;
        }
    } catch (const std::exception&) {
        // Any other exception while opening counts as a damaged backup.
        UIShowError(AParent, UIStr(SRestoreCorrupt));
        return false;
    }
    QString answer;
    // When the user cancels, false is returned without another message.
    if (!UIInputQuery(AParent, UIStr(SRestorePassCaption), UIStr(SRestorePassPrompt), answer, true))
        return false;
    std::string passphrase = answer.toUtf8().toStdString();
    try {
        // An empty answer tries the built-in PASSPHRASE, for a backup sealed on a device that had
        // no passphrase of its own set.
        APayload = BackupOpenWith(ABytes, ACounts, passphrase.empty() ? std::string(PASSPHRASE) : passphrase);
        return true;
    } catch (const std::exception&) {
        // Every failure of this second try is reported as a wrong passphrase.
        UIShowError(AParent, UIStr(SRestorePassWrong));
        return false;
    }
}

} // namespace

void TfrmMain::DoBackup()
{
    QString fileName = QString::fromStdString(BackupSuggestedName());
    if (!UISaveFileName(this, UIStr(SBackupSaveTitle), UIStr(SBackupFilter), fileName))
        return;
    // A name typed without an extension gets BACKUP_EXT.
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += QString::fromLatin1(BACKUP_EXT);
    std::string error;
    try {
        // The whole backup is sealed in memory before anything is written; an unreadable key file
        // throws from BackupSeal, so no file is written at all.
        if (WriteAllBytes(QFile::encodeName(fileName).toStdString(), BackupSeal(*FConfig), error)) {
            AppendOut(UIStr(SBackupSaved));
            return;
        }
    } catch (const std::exception& e) {
        // Exceptions from sealing or writing end in the same error box as a write that returns
        // false.
        error = e.what();
    }
    UIShowError(this, UIStr(SBackupFailed) + QString::fromStdString(error));
}

void TfrmMain::DoRestore()
{
    QString fileName;
    if (!UIOpenFileName(this, UIStr(SBackupOpenTitle), UIStr(SBackupFilter), fileName))
        return;
    std::string data, error;
    if (!ReadFileBytes(QFile::encodeName(fileName).toStdString(), data, error)) {
        UIShowError(this, UIStr(SRestoreReadFailed));
        return;
    }
    TBackupCounts counts;
    TJson payload;
    // The file's bytes are copied into TBytes unchanged for the header and tag checks.
    if (!OpenBackup(this, *FConfig, TBytes(data.begin(), data.end()), counts, payload))
        return;
    TBackupMode mode = bmReplace;
    TNameConflict conflict = ncSkip;
    // The dialog starts from replace mode and skipping conflicting names; cancelling it leaves the
    // config untouched.
    if (!TfrmRestore::Edit(this, counts, mode, conflict))
        return;

    // What the settings file holds now: a restore that cannot be saved is taken back, so memory and file agree.
    const TJson before = FConfig->ToJson();
    TImportSummary summary;
    // When the payload cannot be applied, nothing is saved and the window is not refreshed.
    if (!BackupApply(*FConfig, payload, mode, conflict, summary)) {
        UIShowError(this, UIStr(SRestoreCorrupt));
        return;
    }
    try {
        FConfig->Save();
    } catch (const TConfigWriteError& e) {
        // The config goes back to the snapshot, and the list and labels are refreshed so that they
        // show it rather than the unsaved restore.
        FConfig->LoadFromJson(&before);
        RefreshConnections();
        RefreshCommands();
        UIShowError(this, UIStr(SRestoreSaveFailed) + QString::fromStdString(e.what()));
        return;
    }
    // The restore can change the word wrap setting, so the pane and the menu check are set again.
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
    // True means an installer is ready; the window closes only when it was launched, otherwise the
    // installer's path is shown in the error.
    if (TfrmUpdate::Run(this, outcome, info, installer, error, UpdateOptions)) {
        UIShowInfo(this, UIStr(SUpdReady));
        if (LaunchInstaller(installer))
            close();
        else
            UIShowError(this, UIStr(SUpdLaunchFailed) + QFile::decodeName(QByteArray::fromStdString(installer)));
        return;
    }
    // Without an installer, the outcome says why: up to date, a download error or a failed check,
    // each with the error text.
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
