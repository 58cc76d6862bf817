// The main window: its controls, texts and tab order, the command filter, the output pane, word wrap, and the
// restored geometry and splitters.
#include "Accelerators.h"
#include "TempFolder.h"
#include "core/base/uStrings.h"
#include "core/config/uAppConfig.h"
#include "core/history/uHistory.h"
#include "core/ssh/uOutputLines.h"
#include "gui/kit/uToolIcons.h"
#include "gui/kit/uUI.h"
#include "gui/main/uFrmMain.h"
#include "gui/main/uOutputPane.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <algorithm>
#include <climits>
#include <filesystem>

namespace {

// One command to add to the configuration: its name and the command text.
struct TCmdDef
{
    const char* Name;
    const char* Command;
};

// Four commands: two plain ones, one with non-ASCII letters in both name and command, and one
// without a name, which is listed by its command alone.
const TCmdDef FilterCommands[] = {
    {"Disk Usage", "df -h"},
    {"Memory", "free -h"},
    {"Grüße", "echo ÄÖÜ"},
    {"", "uname -a"},
};

QString Q(const char* AText)
{
    // Reads the literal as UTF-8. Rows such as "Grüße：echo ÄÖÜ" and the full-width colon between
    // name and command depend on this.
    return QString::fromUtf8(AText);
}

QStringList Lines(int AFrom, int ATo)
{
    QStringList lines;
    for (int i = AFrom; i <= ATo; ++i)
        lines << QStringLiteral("line %1").arg(i);
    return lines;
}

// The same lines as Lines, as one TOutputLines batch for AppendOutLines.
TOutputLines StdLines(int AFrom, int ATo)
{
    TOutputLines lines;
    for (int i = AFrom; i <= ATo; ++i)
        lines.Add("line " + std::to_string(i));
    return lines;
}

QString FirstOutLine(const TfrmMain& AFrm)
{
    // Line-separator characters are removed before comparing, so a block that holds them still
    // compares equal to the plain line.
    return AFrm.MemOut->document()->firstBlock().text().remove(QChar::LineSeparator);
}

// The oldest line still kept: the pane's first line, or its second once the first says how many have left.
QString OldestKeptLine(const TfrmMain& AFrm)
{
    // When lines have been dropped, block 0 is the note, so the oldest kept line is block 1.
    return AFrm.MemOut->document()
        ->findBlockByNumber(AFrm.MemOut->DroppedCount() > 0 ? 1 : 0)
        .text()
        .remove(QChar::LineSeparator);
}

QString DroppedNote(int ACount)
{
    // The note text for ACount dropped lines. After 3001 single lines it reads with the count 1.
    return Q("# Earlier lines no longer shown: ") + QString::number(ACount) + Q(" (the pane keeps the last 3000)");
}

QString LastOutLine(const TfrmMain& AFrm)
{
    // The newest line in the pane, with line separators removed as in FirstOutLine.
    return AFrm.MemOut->document()->lastBlock().text().remove(QChar::LineSeparator);
}

QStringList Rows(const QListWidget* AList)
{
    QStringList rows;
    for (int i = 0; i < AList->count(); ++i)
        rows << AList->item(i)->text();
    return rows;
}

// "-" for a separator.
QStringList ActionTexts(const QList<QAction*>& AActions)
{
    // Menu actions in order. Separators become "-" so a whole menu compares as one list.
    QStringList texts;
    for (const QAction* action : AActions)
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Types AText key by key, letters outside ASCII included (QTest::keyClicks knows ASCII only).
void TypeText(QWidget* AWidget, const QString& AText)
{
    // Each character goes out as its own press and release carrying only its text, so the line
    // edit inserts it as typed and every keystroke triggers the filter.
    for (QChar c : AText) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(AWidget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(AWidget, &release);
    }
}

// Presses the left button on ASplitter, moves by ADelta pixels along its axis and releases.
void Drag(QWidget* ASplitter, QPoint ADelta)
{
    // Grabs the splitter at its middle. Any point on it works, since the whole widget is the grip.
    const QPoint grip(ASplitter->width() / 2, ASplitter->height() / 2);
    QTest::mousePress(ASplitter, Qt::LeftButton, {}, grip);
    const QPoint to = grip + ADelta;
    // The move reports the left button as held, which the splitter needs to treat the motion as a
    // drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(ASplitter->mapToGlobal(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(ASplitter, &move);
    // Released at the moved point, where the new split size is fixed.
    QTest::mouseRelease(ASplitter, Qt::LeftButton, {}, to);
}

} // namespace

// Each slot builds its own window from a fresh configuration in a new temporary folder. Nothing
// carries from one slot to the next.
class TestFrmMain : public QObject
{
    Q_OBJECT

private:
    // A configuration in memory whose file lives in this test's temporary folder.
    std::unique_ptr<TAppConfig> NewConfig();
    // Builds the window from AConfig. The window owns it from then on, and slots read it back
    // through Config().
    std::unique_ptr<TfrmMain> NewWindow(std::unique_ptr<TAppConfig> AConfig);
    // Created in init and released in cleanup. It holds the settings file and anything a slot
    // writes.
    std::unique_ptr<TTempFolder> FDir;

private Q_SLOTS:
    void init();
    void cleanup();

    void MembersCarryTheirNames();
    void FrameMenusAndToolbar();
    void CaptionsAndFixedTexts();
    void LayoutFollowsTheDockOrder();
    void TabOrderVisitsEveryControlAndWraps();
    void ConnectionLabelAndStatus();

    void FilterShowsMatchingCommands_data();
    void FilterShowsMatchingCommands();
    void SelectionFollowsLastCommandId();

    void OutputKeepsTheLast3000Lines();
    void OutputBatchIsOneEditAndTrimIsOneDeletion();
    void OutputLinesAndClear_data();
    void OutputLinesAndClear();
    void AutoScrollFollowsOrStays();
    void FollowingTheEndDoesNotScrollSideways();
    void SaveOutputWritesThePaneForTheUserOnly();
    void WordWrapStaysInStep();
    void OwnLinesWrapWhateverTheSetting_data();
    void OwnLinesWrapWhateverTheSetting();
    void WordWrapSaveFailureIsReported();

    void SavedGeometryRule_data();
    void SavedGeometryRule();
    void GeometryRestore_data();
    void GeometryRestore();
    void SplitSizesFallBackBelowMinimum_data();
    void SplitSizesFallBackBelowMinimum();
    void ClampingShrinksAndGrowsBack();
    void MinimumAndBackRestoresTheSplit_data();
    void MinimumAndBackRestoresTheSplit();
    void OnlyTheNormalGeometryIsRecorded();
    void DraggingSplittersRecordsSizes();
    void EveryButtonIsWholeAtEverySize_data();
    void EveryButtonIsWholeAtEverySize();
    void HistoryOpensWithCtrlHAndRunAgainFillsTheEditor();
};

std::unique_ptr<TAppConfig> TestFrmMain::NewConfig()
{
    auto config = std::make_unique<TAppConfig>();
    // Everything the window saves, settings or the history beside them, goes into this slot's
    // folder.
    config->FileName = FDir->File("pellmar.json");
    return config;
}

std::unique_ptr<TfrmMain> TestFrmMain::NewWindow(std::unique_ptr<TAppConfig> AConfig)
{
    return std::make_unique<TfrmMain>(std::move(AConfig));
}

void TestFrmMain::init()
{
    FDir = std::make_unique<TTempFolder>();
}

void TestFrmMain::cleanup()
{
    FDir.reset();
}

void TestFrmMain::MembersCarryTheirNames()
{
    auto frm = NewWindow(NewConfig());
    // Every member paired with the object name it must carry. The name lets findChild reach it, as
    // OutputLinesAndClear and HistoryOpensWithCtrlHAndRunAgainFillsTheEditor do.
    const std::pair<const char*, QObject*> members[] = {
        {"MainMenu", frm->MainMenu},
        {"MiFile", frm->MiFile},
        {"MiConn", frm->MiConn},
        {"MiConnect", frm->MiConnect},
        {"MiDisconnect", frm->MiDisconnect},
        {"MiEditConn", frm->MiEditConn},
        {"MiDelConn", frm->MiDelConn},
        {"MiConnManage", frm->MiConnManage},
        {"MiCmd", frm->MiCmd},
        {"MiRun", frm->MiRun},
        {"MiLoadCmd", frm->MiLoadCmd},
        {"MiEditCmd", frm->MiEditCmd},
        {"MiDelCmd", frm->MiDelCmd},
        {"MiCmdNew", frm->MiCmdNew},
        {"MiView", frm->MiView},
        {"MiAutoScroll", frm->MiAutoScroll},
        {"MiWordWrap", frm->MiWordWrap},
        {"MiClearOut", frm->MiClearOut},
        {"MiTools", frm->MiTools},
        {"MiSettings", frm->MiSettings},
        {"MiBackup", frm->MiBackup},
        {"MiRestore", frm->MiRestore},
        {"MiCheckUpdate", frm->MiCheckUpdate},
        {"MiHelp", frm->MiHelp},
        {"MiAbout", frm->MiAbout},
        {"Toolbar", frm->Toolbar},
        {"TbNewConn", frm->TbNewConn},
        {"TbConnect", frm->TbConnect},
        {"TbDisconnect", frm->TbDisconnect},
        {"TbNewCmd", frm->TbNewCmd},
        {"TbRun", frm->TbRun},
        {"TbClear", frm->TbClear},
        {"PnlCmd", frm->PnlCmd},
        {"PnlCmdHeader", frm->PnlCmdHeader},
        {"BtnConnManage", frm->BtnConnManage},
        {"LblCurConn", frm->LblCurConn},
        {"PnlFilter", frm->PnlFilter},
        {"LblFilter", frm->LblFilter},
        {"EdFilter", frm->EdFilter},
        {"PnlCmdList", frm->PnlCmdList},
        {"LstCmd", frm->LstCmd},
        {"PnlCmdEdit", frm->PnlCmdEdit},
        {"LblCmdTip", frm->LblCmdTip},
        {"MemCmd", frm->MemCmd},
        {"PnlCmdBar", frm->PnlCmdBar},
        {"PnlCmdListBar", frm->PnlCmdListBar},
        {"BtnCmdNew", frm->BtnCmdNew},
        {"BtnCmdEdit", frm->BtnCmdEdit},
        {"BtnCmdDel", frm->BtnCmdDel},
        {"PnlCmdEditBar", frm->PnlCmdEditBar},
        {"BtnRun", frm->BtnRun},
        {"BtnStop", frm->BtnStop},
        {"BtnLoadSel", frm->BtnLoadSel},
        {"BtnUpdateSel", frm->BtnUpdateSel},
        {"BtnSaveAs", frm->BtnSaveAs},
        {"BtnClearCmd", frm->BtnClearCmd},
        {"PnlOut", frm->PnlOut},
        {"PnlOutHdr", frm->PnlOutHdr},
        {"LblOutHdr", frm->LblOutHdr},
        {"BtnClearOut", frm->BtnClearOut},
        {"MemOut", frm->MemOut},
        {"StatusBar", frm->StatusBar},
        {"SplitterOut", frm->SplitterOut},
        {"SplitterCmd", frm->SplitterCmd},
    };
    for (const auto& [name, member] : members) {
        // A null member fails first, naming which one, before findChild is asked.
        QVERIFY2(member, name);
        // findChild by that name must return this very object, which also rules out a second child
        // with the same name found first.
        QCOMPARE(frm->findChild<QObject*>(Q(name)), member);
    }
    // Where each sits.
    QCOMPARE(frm->BtnConnManage->parentWidget(), frm->PnlCmdHeader);
    // Each widget must sit in the panel that docks it, so moving the panel moves it too.
    QCOMPARE(frm->EdFilter->parentWidget(), frm->PnlFilter);
    QCOMPARE(frm->LstCmd->parentWidget(), frm->PnlCmdList);
    QCOMPARE(frm->MemCmd->parentWidget(), frm->PnlCmdEdit);
    QCOMPARE(frm->BtnCmdDel->parentWidget(), frm->PnlCmdListBar);
    QCOMPARE(frm->BtnClearCmd->parentWidget(), frm->PnlCmdEditBar);
    // The list's button bar lives inside the command bar, beside the editor's bar.
    QCOMPARE(frm->PnlCmdListBar->parentWidget(), frm->PnlCmdBar);
    QCOMPARE(frm->SplitterCmd->parentWidget(), frm->PnlCmd);
    QCOMPARE(frm->MemOut->parentWidget(), frm->PnlOut);
    QCOMPARE(frm->BtnClearOut->parentWidget(), frm->PnlOutHdr);
    // An action's parent, not a widget's: About belongs to the Help menu.
    QCOMPARE(frm->MiAbout->parent(), frm->MiHelp);
}

void TestFrmMain::FrameMenusAndToolbar()
{
    auto frm = NewWindow(NewConfig());
    // The exact caption, version included.
    QCOMPARE(frm->windowTitle(), QStringLiteral("Orvanel - SSH Connection Manager v1.0.0.14"));
    QCOMPARE(frm->font().pointSize(), 10);
    // The minimum size is 720 by 560 logical pixels, scaled by UIPx as on the screen in use.
    QCOMPARE(frm->minimumSize(), QSize(UIPx(720), UIPx(560)));

    // Top-level menus in order with their "&" accelerators, which CaptionsAndFixedTexts checks for
    // clashes across the window.
    QCOMPARE(ActionTexts(frm->MainMenu->actions()),
             (QStringList{Q("&File"), Q("&Connection"), Q("Co&mmand"), Q("&View"), Q("&Tools"), Q("&Help")}));
    QCOMPARE(ActionTexts(frm->MiFile->actions()),
             (QStringList{Q("&New Connection"), Q("New &Command"), Q("-"), Q("Save &Output..."), Q("-"), Q("E&xit")}));
    QCOMPARE(
        ActionTexts(frm->MiConn->actions()),
        (QStringList{Q("&Connect"), Q("&Disconnect"), Q("Open &Shell"), Q("-"), Q("&Edit Connection"),
                     Q("De&lete Connection"), Q("-"), Q("&Manage Connections..."), Q("&Import from ~/.ssh/config..."),
                     Q("-"), Q("Se&nd File..."), Q("Fe&tch File..."), Q("-"), Q("&Find Server...")}));
    QCOMPARE(ActionTexts(frm->MiCmd->actions()),
             (QStringList{Q("&Run Command"), Q("Sto&p"), Q("Run on &Several Servers..."), Q("-"), Q("New &Command"),
                          Q("Edit Command"), Q("Delete Command"), Q("-"), Q("&Load Selected Command")}));
    QCOMPARE(ActionTexts(frm->MiView->actions()),
             (QStringList{Q("Auto &Scroll"), Q("&Word Wrap"), Q("-"), Q("&Clear Output"), Q("&History...")}));
    QCOMPARE(ActionTexts(frm->MiTools->actions()), (QStringList{Q("&Settings..."), Q("-"), Q("&Backup..."),
                                                                Q("&Restore..."), Q("-"), Q("&Check for Updates...")}));
    QCOMPARE(ActionTexts(frm->MiHelp->actions()), QStringList{Q("&About")});
    // The member pointers must be the actions in the menus, not copies.
    QCOMPARE(frm->MiConn->actions()[0], frm->MiConnect);
    // Index 8 counts the separator at index 3, so Load Selected Command is the last entry.
    QCOMPARE(frm->MiCmd->actions()[8], frm->MiLoadCmd);

    // Access by the accelerators only, but for the History window's Ctrl+H, Open Shell's Ctrl+Shift+T and the find
    // box's Ctrl+K.
    for (QMenu* menu : {frm->MiFile, frm->MiConn, frm->MiCmd, frm->MiView, frm->MiTools, frm->MiHelp})
        for (const QAction* action : menu->actions())
            QVERIFY2(action->shortcut().isEmpty() || action == frm->MiHistory || action == frm->MiOpenShell ||
                         action == frm->MiFindConn,
                     qPrintable(action->text()));
    // A new configuration starts with auto scroll on and word wrap off. Both are check items.
    QVERIFY(frm->MiAutoScroll->isCheckable() && frm->MiAutoScroll->isChecked());
    QVERIFY(frm->MiWordWrap->isCheckable() && !frm->MiWordWrap->isChecked());

    // Icons only, at 16 by 16, so tooltips give the only text.
    QCOMPARE(frm->Toolbar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    QCOMPARE(frm->Toolbar->iconSize(), QSize(16, 16));
    // Stop and Run on Several Servers are on the toolbar too, with separators grouping
    // connections, commands and output.
    QCOMPARE(ActionTexts(frm->Toolbar->actions()),
             (QStringList{Q("New Connection"), Q("Connect"), Q("Disconnect"), Q("-"), Q("New Command"), Q("Run"),
                          Q("Stop"), Q("Run on Several Servers"), Q("-"), Q("Clear Output")}));
    // Each listed tool button shows its own text as tooltip and has an icon.
    const QAction* tools[] = {frm->TbNewConn, frm->TbConnect, frm->TbDisconnect, frm->TbNewCmd,
                              frm->TbRun,     frm->TbStop,    frm->TbClear};
    // The eraser drawn directly, as the reference for what the Clear button must show.
    const QImage eraser = DrawIcon(IC_CLEAR);
    for (const QAction* tool : tools) {
        QCOMPARE(tool->toolTip(), tool->text());
        QVERIFY(!tool->icon().isNull());
    }
    // The Clear icon rendered at its toolbar size and set to ARGB32, so its pixels compare with
    // the drawn image's.
    const QImage shown = frm->TbClear->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    // At (6, 8) the shown pixel must be fully opaque with the eraser's colour there, so the
    // toolbar uses the drawn eraser.
    QCOMPARE(shown.pixel(6, 8), eraser.pixel(6, 8) | 0xFF000000u);
}

void TestFrmMain::CaptionsAndFixedTexts()
{
    auto frm = NewWindow(NewConfig());
    // Captions with their "&" accelerators. The letter after "&" is what Alt reaches.
    const std::pair<QPushButton*, const char*> buttons[] = {
        {frm->BtnConnManage, "Manage Connect&ions..."},
        {frm->BtnCmdNew, "&New"},
        {frm->BtnCmdEdit, "&Edit"},
        {frm->BtnCmdDel, "&Delete"},
        {frm->BtnRun, "&Run"},
        {frm->BtnLoadSel, "&Load"},
        {frm->BtnUpdateSel, "&Update"},
        {frm->BtnSaveAs, "&Save As"},
        {frm->BtnClearCmd, "Cle&ar"},
        {frm->BtnClearOut, "Clear &Output"},
    };
    for (const auto& [button, caption] : buttons)
        QCOMPARE(button->text(), Q(caption));
    QCOMPARE(frm->LblFilter->text(), Q("Filter (&G):"));
    // Alt and a letter leads to one place only.
    QCOMPARE(SharedAccelerators(frm.get()), QString());
    // The label's buddy is the filter edit, so Alt+G from the label moves focus there.
    QCOMPARE(frm->LblFilter->buddy(), frm->EdFilter);
    QCOMPARE(frm->EdFilter->placeholderText(), Q("Filter by name or content"));
    // With no connection configured, the label reads "none".
    QCOMPARE(frm->LblCurConn->text(), Q("Conn: none"));
    QVERIFY(frm->LblCurConn->font().bold());
    QCOMPARE(frm->LblCmdTip->text(), Q("Command editor (multi-line, press Run to execute)"));
    QCOMPARE(frm->LblOutHdr->text(), Q("Output"));
    QVERIFY(frm->LblOutHdr->font().bold());
    QCOMPARE(frm->LblOutHdr->font().pointSize(), 11);

    QVERIFY(frm->MemOut->isReadOnly());
    QVERIFY(!frm->MemCmd->isReadOnly());
    QCOMPARE(frm->MemCmd->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // The output pane is black with light green text, and its panel is black too, so the area
    // around the text matches.
    QCOMPARE(frm->MemOut->palette().color(QPalette::Base), QColor(0, 0, 0));
    QCOMPARE(frm->MemOut->palette().color(QPalette::Text), QColor(0xB6, 0xF5, 0xB6));
    QCOMPARE(frm->PnlOut->palette().color(QPalette::Window), QColor(0, 0, 0));
    // What the user sees, not fontconfig's spacing flag (absent for some monospaced fonts such as Noto Sans Mono):
    // the system's fixed font, with narrow and wide letters taking the same room.
    const QString fixedFamily = QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
    // Both the output pane and the command editor must use the system fixed font, and a narrow
    // letter and a wide one must take the same width, singly and four in a row.
    for (const QWidget* pane : {static_cast<QWidget*>(frm->MemOut), static_cast<QWidget*>(frm->MemCmd)}) {
        QCOMPARE(QFontInfo(pane->font()).family(), fixedFamily);
        const QFontMetrics metrics(pane->font());
        QCOMPARE(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('W')));
        QCOMPARE(metrics.horizontalAdvance(Q("iiii")), metrics.horizontalAdvance(Q("WWWW")));
    }
}

void TestFrmMain::LayoutFollowsTheDockOrder()
{
    auto frm = NewWindow(NewConfig());
    frm->show();
    QVERIFY(QTest::qWaitForWindowExposed(frm.get()));
    // Positions are mapped to the window, so panels nested at different depths compare on one
    // axis.
    auto top = [&](const QWidget* AWidget) { return AWidget->mapTo(frm.get(), QPoint(0, 0)).y(); };
    auto bottom = [&](const QWidget* AWidget) { return top(AWidget) + AWidget->height(); };

    // Menu, toolbar, command area, splitter, output, status bar.
    QVERIFY(bottom(frm->MainMenu) <= top(frm->Toolbar));
    // Each band begins exactly where the previous one ends, leaving no gap between docked panels.
    QCOMPARE(top(frm->PnlCmd), bottom(frm->Toolbar));
    QCOMPARE(top(frm->SplitterOut), bottom(frm->PnlCmd));
    // The splitter is 6 logical pixels high.
    QCOMPARE(frm->SplitterOut->height(), UIPx(6));
    QCOMPARE(top(frm->PnlOut), bottom(frm->SplitterOut));
    QCOMPARE(bottom(frm->PnlOut), top(frm->StatusBar));
    // The command area's default height when the settings hold none, as in NewConfig.
    QCOMPARE(frm->PnlCmd->height(), UIPx(344));

    // Inside the command area: header, filter, then list | splitter | editor, and the button bar.
    QCOMPARE(frm->PnlCmdHeader->geometry(), QRect(0, 0, frm->PnlCmd->width(), UIPx(40)));
    // The filter row sits directly under the 40-pixel header and is 32 high.
    QCOMPARE(frm->PnlFilter->geometry(), QRect(0, UIPx(40), frm->PnlCmd->width(), UIPx(32)));
    // The button bar keeps the bottom 48 pixels of the command area.
    QCOMPARE(frm->PnlCmdBar->geometry(), QRect(0, frm->PnlCmd->height() - UIPx(48), frm->PnlCmd->width(), UIPx(48)));
    // Header plus filter: 40 + 32 = 72, where the list, splitter and editor begin.
    const int middle = UIPx(72);
    // The middle band takes what the header, the filter and the button bar leave.
    const int middleHeight = frm->PnlCmd->height() - UIPx(72) - UIPx(48);
    // The list is 300 wide by default, followed by the 6-pixel splitter. The editor runs from 306
    // to the right edge.
    QCOMPARE(frm->PnlCmdList->geometry(), QRect(0, middle, UIPx(300), middleHeight));
    QCOMPARE(frm->SplitterCmd->geometry(), QRect(UIPx(300), middle, UIPx(6), middleHeight));
    QCOMPARE(frm->PnlCmdEdit->x(), UIPx(300) + UIPx(6));
    QCOMPARE(frm->PnlCmdEdit->x() + frm->PnlCmdEdit->width(), frm->PnlCmd->width());
    // The list's button bar spans list and splitter, so the editor's bar starts at 306, under the
    // editor.
    QCOMPARE(frm->PnlCmdListBar->width(), UIPx(300) + UIPx(6));
    QCOMPARE(frm->PnlCmdEditBar->x(), UIPx(300) + UIPx(6));

    // Buttons one Gap apart; the editor ones start under the editor.
    QCOMPARE(frm->BtnCmdNew->geometry(), QRect(UIPx(8), UIPx(8), UIPx(92), UIPx(32)));
    // Buttons sit one 8-pixel gap apart: Edit at 8 + 92 + 8 = 108, Delete 100 further.
    QCOMPARE(frm->BtnCmdEdit->x(), UIPx(108));
    QCOMPARE(frm->BtnCmdDel->x(), UIPx(208));
    QCOMPARE(frm->BtnRun->geometry(), QRect(UIPx(8), UIPx(8), UIPx(100), UIPx(32)));
    // Stop starts at 8 + 100 + 8 = 116, after the 100-wide Run. Load follows at 116 + 72 + 8 =
    // 196, and each next button starts 100 further on.
    QCOMPARE(frm->BtnStop->geometry(), QRect(UIPx(116), UIPx(8), UIPx(72), UIPx(32)));
    QCOMPARE(frm->BtnLoadSel->x(), UIPx(196));
    QCOMPARE(frm->BtnUpdateSel->x(), UIPx(296));
    QCOMPARE(frm->BtnSaveAs->x(), UIPx(396));
    QCOMPARE(frm->BtnClearCmd->x(), UIPx(496));
    // The filter edit starts 6 pixels after its label, whatever the label's width.
    QCOMPARE(frm->EdFilter->x(), frm->LblFilter->x() + frm->LblFilter->width() + UIPx(6));
    // The connection label sits at a fixed spot in the header, 172 pixels in.
    QCOMPARE(frm->LblCurConn->pos(), QPoint(UIPx(172), UIPx(10)));

    // The output header and its button, which keeps to the right edge.
    QCOMPARE(frm->PnlOutHdr->geometry(), QRect(0, 0, frm->PnlOut->width(), UIPx(32)));
    // The pane starts under the 32-pixel output header.
    QCOMPARE(frm->MemOut->y(), UIPx(32));
    // Checked at the current width and 150 pixels wider: Clear Output stays 16 pixels from the
    // header's right edge and 2 from its top.
    for (int width : {frm->width(), frm->width() + 150}) {
        frm->resize(width, frm->height());
        QTRY_COMPARE(frm->PnlOutHdr->width(), width);
        QCOMPARE(frm->BtnClearOut->x() + frm->BtnClearOut->width(), width - UIPx(16));
        QCOMPARE(frm->BtnClearOut->y(), UIPx(2));
    }
}

void TestFrmMain::TabOrderVisitsEveryControlAndWraps()
{
    auto frm = NewWindow(NewConfig());
    // Run is enabled (and so reachable by Tab) only with a command in the editor.
    frm->MemCmd->setPlainText(Q("uptime"));
    // Shown and activated so Tab moves real focus. Without an active window, focusWidget would
    // stay null.
    frm->show();
    QApplication::setActiveWindow(frm.get());
    QVERIFY(QTest::qWaitForWindowActive(frm.get()));
    frm->BtnConnManage->setFocus();
    // The walk starts at the last control in the order, so the first Tab goes to the filter.
    QTRY_COMPARE(QApplication::focusWidget(), frm->BtnConnManage);

    // Thirteen stops, ending back on BtnConnManage, which proves the order wraps. The output pane
    // and the splitters are absent.
    const QStringList expected = {Q("EdFilter"),     Q("LstCmd"),    Q("MemCmd"),      Q("BtnCmdNew"),
                                  Q("BtnCmdEdit"),   Q("BtnCmdDel"), Q("BtnRun"),      Q("BtnLoadSel"),
                                  Q("BtnUpdateSel"), Q("BtnSaveAs"), Q("BtnClearCmd"), Q("BtnClearOut"),
                                  Q("BtnConnManage")};
    QStringList visited;
    // Exactly as many presses as stops. An extra control in the order shows up as a mismatch in
    // the list.
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // An empty name is recorded if focus leaves every widget, so the comparison fails where it
        // happened.
        visited << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
    }
    QCOMPARE(visited, expected);

    // The filter label's accelerator focuses the filter edit.
    frm->MemCmd->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), frm->MemCmd);
    // Alt+G is pressed from the editor, away from the label, yet still reaches the filter.
    QTest::keyClick(frm->MemCmd, Qt::Key_G, Qt::AltModifier);
    QTRY_COMPARE(QApplication::focusWidget(), frm->EdFilter);
    // The output pane may take focus by click but not by Tab. The splitters never take it.
    QCOMPARE(frm->MemOut->focusPolicy() & Qt::TabFocus, 0);
    QCOMPARE(frm->SplitterOut->focusPolicy(), Qt::NoFocus);
    QCOMPARE(frm->SplitterCmd->focusPolicy(), Qt::NoFocus);
}

void TestFrmMain::ConnectionLabelAndStatus()
{
    {
        // An empty configuration: no connection, and the status line tells the user to press New.
        auto frm = NewWindow(NewConfig());
        QCOMPARE(frm->LblCurConn->text(), Q("Conn: none"));
        QCOMPARE(frm->StatusText(), Q("No connection configured - press \"New\""));
    }
    auto config = NewConfig();
    // The first connection has no name and the default port 22. The second is named, on port 2222,
    // and made active.
    TSSHConnection* first = config->AddConnection();
    first->Host = "192.0.2.10";
    first->User = "demo";
    TSSHConnection* second = config->AddConnection();
    second->Name = "Build server";
    second->Host = "build.example";
    second->User = "deploy";
    second->Port = 2222;
    config->ActiveConnectionId = second->Id;
    auto frm = NewWindow(std::move(config));
    // Active connection: name, two spaces, then user@host:port in parentheses.
    QCOMPARE(frm->LblCurConn->text(), Q("Conn: Build server  (deploy@build.example:2222)"));
    QCOMPARE(frm->StatusText(), Q("Ready"));
    // Hovering a menu item (an empty status tip) leaves the status text in place.
    frm->show();
    QVERIFY(QTest::qWaitForWindowExposed(frm.get()));
    // A status tip with empty text, the kind sent on hovering a menu item that has none.
    QStatusTipEvent tip{QString()};
    QApplication::sendEvent(frm.get(), &tip);
    // The status text is a label inside the status bar, found by its object name.
    auto* statusText = frm->StatusBar->findChild<QLabel*>(Q("StatusText"));
    QVERIFY(statusText && statusText->isVisible());
    QCOMPARE(statusText->text(), Q("Ready"));
    // A label sizes itself to its text.
    QVERIFY(frm->LblCurConn->width() >= frm->LblCurConn->sizeHint().width());

    // With no active id, the label shows the first connection. Having no name, it reads just
    // user@host:port.
    frm->Config().ActiveConnectionId.clear();
    frm->RefreshConnections();
    QCOMPARE(frm->LblCurConn->text(), Q("Conn: demo@192.0.2.10:22"));
}

void TestFrmMain::FilterShowsMatchingCommands_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("rows");
    // A named command is listed as name, full-width colon, command. The unnamed one is listed as
    // its command alone.
    const QString disk = Q("Disk Usage：df -h");
    const QString memory = Q("Memory：free -h");
    const QString greet = Q("Grüße：echo ÄÖÜ");
    const QString uname = Q("uname -a");
    QTest::newRow("empty shows all") << QString() << QStringList{disk, memory, greet, uname};
    // Text made only of spaces counts as no filter.
    QTest::newRow("only spaces show all") << Q("   ") << QStringList{disk, memory, greet, uname};
    QTest::newRow("capitals match the name") << Q("DISK") << QStringList{disk};
    QTest::newRow("capitals match the command") << Q("FREE -H") << QStringList{memory};
    // Leading and trailing spaces, tabs and newlines are dropped, leaving "df".
    QTest::newRow("spaces and control characters trimmed") << Q("\t  df \n") << QStringList{disk};
    // A command without a name is still matched on its command text.
    QTest::newRow("name without a colon still searched by command") << Q("UNAME") << QStringList{uname};
    // Every row holds an "e" somewhere in its name or command, and they keep the configuration's
    // order.
    QTest::newRow("several matches keep the configuration order") << Q("e") << QStringList{disk, memory, greet, uname};
    // Case is ignored for ASCII letters only: "grü" finds "Grüße", but "GRÜ" does not, since "Ü"
    // is not folded to "ü".
    QTest::newRow("non-ASCII letter in the same case") << Q("grü") << QStringList{greet};
    QTest::newRow("non-ASCII letter in the other case") << Q("GRÜ") << QStringList{};
    // "ÄÖÜ" matches the command "echo ÄÖÜ" letter for letter. "äöü" finds nothing.
    QTest::newRow("upper-case umlauts only as written") << Q("ÄÖÜ") << QStringList{greet};
    QTest::newRow("lower-case umlauts do not match upper") << Q("äöü") << QStringList{};
    QTest::newRow("nothing matches") << Q("zzz") << QStringList{};
}

void TestFrmMain::FilterShowsMatchingCommands()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, rows);
    auto config = NewConfig();
    // The four commands go in in the table's order, so indexes 0 to 3 match FilterCommands.
    for (const TCmdDef& def : FilterCommands) {
        TCommandItem* cmd = config->AddCommand();
        cmd->Name = def.Name;
        cmd->Command = def.Command;
    }
    auto frm = NewWindow(std::move(config));
    // Typed key by key, every change refilters; control characters cannot be typed, they are pasted.
    const bool typeable = std::all_of(filter.begin(), filter.end(), [](QChar c) { return c.unicode() >= 0x20; });
    // Text with a character below space cannot come from TypeText, so it is set whole instead.
    if (typeable)
        TypeText(frm->EdFilter, filter);
    else
        frm->EdFilter->setText(filter);
    // The edit must hold exactly what was typed, untrimmed. Trimming applies only to matching.
    QCOMPARE(frm->EdFilter->text(), filter);
    QCOMPARE(Rows(frm->LstCmd), rows);
    // The window's own row list matches the rows shown one to one.
    QCOMPARE(frm->CommandRows().size(), size_t(rows.size()));
    // No rows means no command is current and nothing is selected. Otherwise the first row shown
    // becomes the current command.
    if (rows.isEmpty()) {
        QVERIFY(!frm->CurrentCmd());
        QCOMPARE(frm->LstCmd->selectedItems().size(), 0);
    } else {
        QVERIFY(frm->CurrentCmd());
        QCOMPARE(QString::fromStdString(frm->CurrentCmd()->Display()), rows.first());
    }
}

void TestFrmMain::SelectionFollowsLastCommandId()
{
    auto config = NewConfig();
    for (const TCmdDef& def : FilterCommands) {
        TCommandItem* cmd = config->AddCommand();
        cmd->Name = def.Name;
        cmd->Command = def.Command;
    }
    // Index 1 is "Memory". Making it the last used command selects it when the window opens.
    TCommandItem* memory = config->GetCommand(1);
    config->LastCommandId = memory->Id;
    auto frm = NewWindow(std::move(config));
    QCOMPARE(frm->LstCmd->currentRow(), 1);
    QCOMPARE(frm->CurrentCmd(), memory);

    // Hiding the last loaded command selects the first row shown; showing it again selects it again.
    frm->EdFilter->setText(Q("disk"));
    // "disk" hides Memory, so row 0, Disk Usage, becomes current instead.
    QCOMPARE(frm->LstCmd->currentRow(), 0);
    QCOMPARE(frm->CurrentCmd(), frm->Config().GetCommand(0));
    // Once Memory shows again it is chosen again: LastCommandId was not changed when Disk Usage
    // was picked for lack of it.
    frm->EdFilter->setText(Q("FREE"));
    QCOMPARE(Rows(frm->LstCmd), (QStringList{Q("Memory：free -h")}));
    QCOMPARE(frm->CurrentCmd(), memory);
    frm->EdFilter->clear();
    // Clearing the filter brings back all four rows, with Memory at row 1.
    QCOMPARE(frm->LstCmd->currentRow(), 1);

    // A row index is not a configuration index: the rows carry their commands.
    frm->EdFilter->setText(Q("a"));
    // "a" keeps Disk Usage and the unnamed "uname -a". Row 1 is then configuration index 3, not
    // index 1.
    QCOMPARE(Rows(frm->LstCmd), (QStringList{Q("Disk Usage：df -h"), Q("uname -a")}));
    frm->LstCmd->setCurrentRow(1);
    QCOMPARE(frm->CurrentCmd(), frm->Config().GetCommand(3));

    // Load over typed text: the typed text is one Ctrl+Z away.
    frm->MemCmd->setPlainText(Q("typed by hand"));
    // Load puts the selected command into the editor as one undoable edit, so Ctrl+Z brings back
    // what was typed.
    frm->BtnLoadSel->click();
    QCOMPARE(frm->MemCmd->toPlainText(), Q("uname -a"));
    frm->MemCmd->undo();
    QCOMPARE(frm->MemCmd->toPlainText(), Q("typed by hand"));

    // Nothing selected when the list deselects.
    frm->LstCmd->clearSelection();
    // Clearing the selection leaves no current command, even though rows remain.
    QVERIFY(!frm->CurrentCmd());
}

void TestFrmMain::OutputKeepsTheLast3000Lines()
{
    auto frm = NewWindow(NewConfig());
    // A new pane counts no lines.
    QCOMPARE(frm->OutLineCount(), 0);
    for (const QString& line : Lines(1, 2999))
        frm->AppendOut(line);
    QCOMPARE(frm->OutLineCount(), 2999);
    // The 3000th line still fits: nothing dropped, no note.
    frm->AppendOut(Q("line 3000"));
    QCOMPARE(frm->OutLineCount(), 3000);
    QCOMPARE(FirstOutLine(*frm), Q("line 1"));

    // From now on each new line pushes out the oldest, and the first line says how many have left.
    frm->AppendOut(Q("line 3001"));
    QCOMPARE(frm->OutLineCount(), 3000);
    QCOMPARE(FirstOutLine(*frm), DroppedNote(1));
    QCOMPARE(OldestKeptLine(*frm), Q("line 2"));
    QCOMPARE(LastOutLine(*frm), Q("line 3001"));
    frm->AppendOutLines(StdLines(3002, 3500));
    QCOMPARE(frm->OutLineCount(), 3000);
    QCOMPARE(FirstOutLine(*frm), DroppedNote(500));
    QCOMPARE(OldestKeptLine(*frm), Q("line 501"));
    QCOMPARE(LastOutLine(*frm), Q("line 3500"));

    // A batch longer than the limit: only its own last 3000 lines remain.
    frm->AppendOutLines(StdLines(1, 5000));
    // A 5000-line batch keeps its last 3000 (2001 to 5000). Dropped total: 500 before + 3000 shown
    // + the batch's first 2000 = 5500.
    QCOMPARE(frm->OutLineCount(), 3000);
    QCOMPARE(FirstOutLine(*frm), DroppedNote(5500));
    QCOMPARE(OldestKeptLine(*frm), Q("line 2001"));
    QCOMPARE(LastOutLine(*frm), Q("line 5000"));

    // A batch of exactly the limit replaces everything shown before it.
    frm->AppendOutLines(StdLines(1, 3000));
    // 5500 + the 3000 shown before = 8500, and the oldest kept line is the batch's first.
    QCOMPARE(frm->OutLineCount(), 3000);
    QCOMPARE(FirstOutLine(*frm), DroppedNote(8500));
    QCOMPARE(OldestKeptLine(*frm), Q("line 1"));
    QCOMPARE(LastOutLine(*frm), Q("line 3000"));

    // Clear starts the count anew.
    frm->DoClearOut();
    // After Clear the count and the note start from nothing: the new line is block 0.
    frm->AppendOut(Q("fresh"));
    QCOMPARE(FirstOutLine(*frm), Q("fresh"));

    // Lines holding carriage returns (progress output) count as several lines.
    TOutputLines multi;
    // Starting from "fresh": 2999 "x" lines plus one line split at each carriage return into "a",
    // "b" and "c" gives 3003. Three are dropped: "fresh" and two "x".
    for (int i = 0; i < 2999; ++i)
        multi.Add("x");
    multi.Add("a\rb\rc");
    frm->AppendOutLines(multi);
    QCOMPARE(frm->OutLineCount(), 3000);
    QCOMPARE(OldestKeptLine(*frm), Q("x"));
    // Block 0 is the note and 1 to 2997 are the remaining "x" lines, so "a" is block 2998.
    QCOMPARE(frm->MemOut->document()->findBlockByNumber(2998).text(), Q("a"));
    QCOMPARE(LastOutLine(*frm), Q("c"));
}

void TestFrmMain::OutputBatchIsOneEditAndTrimIsOneDeletion()
{
    auto frm = NewWindow(NewConfig());
    // A full pane first, so the next batch has to trim.
    frm->AppendOutLines(StdLines(1, 3000));
    int changes = 0;
    int removals = 0;
    // Counts every content change of the document, and separately those that removed text.
    connect(frm->MemOut->document(), &QTextDocument::contentsChange, this, [&](int, int ARemoved, int) {
        ++changes;
        removals += ARemoved > 0;
    });
    frm->AppendOutLines(StdLines(3001, 4000));
    QCOMPARE(frm->OutLineCount(), 3000);
    QCOMPARE(FirstOutLine(*frm), DroppedNote(1000));
    QCOMPARE(OldestKeptLine(*frm), Q("line 1001"));
    // One insertion, and one edit that deletes the thousand oldest lines and puts the note on top.
    QCOMPARE(removals, 1);
    QCOMPARE(changes, 2);
}

void TestFrmMain::OutputLinesAndClear_data()
{
    // The object name of the control that clears the output.
    QTest::addColumn<QString>("clearBy");
    QTest::newRow("button") << Q("BtnClearOut");
    QTest::newRow("menu") << Q("MiClearOut");
    QTest::newRow("toolbar") << Q("TbClear");
}

void TestFrmMain::OutputLinesAndClear()
{
    QFETCH(QString, clearBy);
    auto frm = NewWindow(NewConfig());
    // An empty line, a CR-LF pair and a lone CR: each makes a line break, giving five lines, the
    // first one empty.
    frm->AppendOut(QString());
    frm->AppendOut(Q("one\r\ntwo"));
    frm->AppendOut(Q("three\rfour"));
    QCOMPARE(frm->MemOut->toPlainText(), Q("\none\ntwo\nthree\nfour"));
    QCOMPARE(frm->OutLineCount(), 5);

    // Buttons are clicked with the mouse. Menu and toolbar entries are actions, found by the same
    // name and triggered.
    if (auto* button = frm->findChild<QPushButton*>(clearBy))
        QTest::mouseClick(button, Qt::LeftButton);
    else
        frm->findChild<QAction*>(clearBy)->trigger();
    QCOMPARE(frm->MemOut->toPlainText(), QString());
    QCOMPARE(frm->OutLineCount(), 0);
    // The pane starts clean after clearing, with no leading empty line.
    frm->AppendOut(Q("first"));
    QCOMPARE(frm->MemOut->toPlainText(), Q("first"));
    QCOMPARE(frm->OutLineCount(), 1);
}

void TestFrmMain::AutoScrollFollowsOrStays()
{
    auto frm = NewWindow(NewConfig());
    frm->show();
    QVERIFY(QTest::qWaitForWindowExposed(frm.get()));
    QScrollBar* bar = frm->MemOut->verticalScrollBar();
    // 200 lines are more than the pane shows, so the scroll bar has range, and auto scroll has
    // kept the view at the end.
    frm->AppendOutLines(StdLines(1, 200));
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    // Triggering the action turns auto scroll off, and the check mark follows.
    frm->MiAutoScroll->trigger();
    QVERIFY(!frm->AutoScroll());
    QVERIFY(!frm->MiAutoScroll->isChecked());
    // The user's scroll position must survive lines arriving while auto scroll is off.
    bar->setValue(10);
    const int maxBefore = bar->maximum();
    for (const QString& line : Lines(201, 260))
        frm->AppendOut(line);
    // The range grew with the new lines, yet the view stayed at 10.
    QVERIFY(bar->maximum() > maxBefore);
    QCOMPARE(bar->value(), 10);

    // On again: the next line brings the view to the end.
    frm->MiAutoScroll->trigger();
    // Turning auto scroll on does not move the view by itself.
    QVERIFY(frm->AutoScroll());
    QVERIFY(frm->MiAutoScroll->isChecked());
    QCOMPARE(bar->value(), 10);
    frm->AppendOut(Q("last"));
    // The next line moves the view to the end and puts the cursor at the start of the last line.
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(frm->MemOut->textCursor().position(), frm->MemOut->document()->lastBlock().position());
}

void TestFrmMain::FollowingTheEndDoesNotScrollSideways()
{
    auto frm = NewWindow(NewConfig());
    frm->show();
    QVERIFY(QTest::qWaitForWindowExposed(frm.get()));
    // Without word wrap a long line is wider than the pane, which gives the horizontal scroll bar
    // range.
    frm->SetWordWrap(false);
    // Lines of a command's output: the program's own lines are wrapped whatever the setting.
    auto output = [&](const std::string& ALine) {
        // Lines go in as command output, as a run delivers them.
        TOutputLines lines;
        lines.Add(ALine);
        frm->AppendOutLines(lines);
    };
    output("short");
    output(std::string(2000, 'x'));
    QScrollBar* sideways = frm->MemOut->horizontalScrollBar();
    // A 2000-character line gives horizontal range, yet following the end left the view at column
    // 0.
    QVERIFY(sideways->maximum() > 0);
    QCOMPARE(sideways->value(), 0);
    // Where the user scrolled to stays too.
    sideways->setValue(sideways->maximum() / 2);
    // Taken as the bar reports it after setValue, so the comparison below uses the real position.
    const int at = sideways->value();
    QVERIFY(at > 0);
    output(std::string(3000, 'y'));
    // A new long line moves the view to the end vertically but leaves the horizontal position
    // where the user put it.
    QCOMPARE(sideways->value(), at);
    QCOMPARE(frm->MemOut->verticalScrollBar()->value(), frm->MemOut->verticalScrollBar()->maximum());
}

void TestFrmMain::SaveOutputWritesThePaneForTheUserOnly()
{
    auto frm = NewWindow(NewConfig());
    frm->AppendOut(Q("first"));
    frm->AppendOut(Q("Grüße"));
    const QString path = QString::fromStdString(FDir->File("saved.txt"));
    TUIScript script;
    // Queued answer for the save dialog, so the menu item writes to this path without a real
    // dialog.
    script.PushFileName(path);
    frm->MiSaveOutput->trigger();
    // Every pane line ends with "\n", and the letters outside ASCII are written as UTF-8.
    QCOMPARE(FDir->Read("saved.txt"), std::string("first\nGrüße\n"));
    // Permission bits compared exactly: only the owner may read and write.
    QCOMPARE(std::filesystem::status(path.toStdString()).permissions() & std::filesystem::perms::all,
             std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The pane reports the save as its own last line.
    QCOMPARE(LastOutLine(*frm), Q("# Output saved to ") + path);

    // The pane's context menu offers the same.
    frm->show();
    QVERIFY(QTest::qWaitForWindowExposed(frm.get()));
    bool offered = false;
    // Runs once events are processed while the popup is open. It records whether the menu holds
    // the same named action, then closes the menu.
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            offered = menu->findChild<QAction*>(Q("MiSaveOutput")) != nullptr;
            menu->close();
        }
    });
    // A mouse context-menu event sent to the viewport, where the pane receives right clicks.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), frm->MemOut->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(frm->MemOut->viewport(), &event);
    QVERIFY(offered);

    // A folder that cannot take the file: an error box naming it, nothing claimed in the pane.
    script.PushFileName(QString::fromStdString(FDir->File("no-such-folder/out.txt")));
    // The save dialog's answer points into a folder that does not exist, so writing fails.
    frm->MiSaveOutput->trigger();
    // The failure shows exactly one error box, and the pane's last line is still the earlier
    // save's.
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(script.Boxes()[0].Kind, mkError);
    QVERIFY(script.Boxes()[0].Text.startsWith(Q("Cannot save the output to ")));
    QCOMPARE(LastOutLine(*frm), Q("# Output saved to ") + path);
}

void TestFrmMain::WordWrapStaysInStep()
{
    auto config = NewConfig();
    // Word wrap on from the settings, before the window is built.
    config->WordWrap = true;
    auto frm = NewWindow(std::move(config));
    QVERIFY(frm->WordWrap());
    QVERIFY(frm->MiWordWrap->isChecked());
    // With wrap on, the pane wraps at its width and never shows a horizontal bar.
    QCOMPARE(frm->MemOut->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(frm->MemOut->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // From the menu: pane, check mark and saved setting together.
    frm->MiWordWrap->trigger();
    QVERIFY(!frm->WordWrap());
    QVERIFY(!frm->MiWordWrap->isChecked());
    QCOMPARE(frm->MemOut->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(frm->MemOut->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    // The setting is changed in the configuration and saved.
    QVERIFY(!frm->Config().WordWrap);
    {
        // A separate configuration loads the saved file. Its WordWrap starts as true, so false
        // after Load proves the file was read.
        TAppConfig saved;
        saved.FileName = frm->Config().FileName;
        // Load reads the file named by these globals. ConfigFilePathReset clears them again so no
        // later slot reads this folder's file.
        GConfigFilePath = saved.FileName;
        GConfigFilePathResolved = true;
        saved.WordWrap = true;
        saved.Load();
        ConfigFilePathReset();
        QVERIFY(!saved.WordWrap);
    }
    // Triggering again turns wrap back on, in the menu and the configuration together.
    frm->MiWordWrap->trigger();
    QVERIFY(frm->MiWordWrap->isChecked());
    QVERIFY(frm->Config().WordWrap);

    // From the settings: SetWordWrap moves the check mark too.
    frm->SetWordWrap(false);
    // SetWordWrap also updates the check mark, so a change made in the settings is shown in the
    // menu.
    QVERIFY(!frm->MiWordWrap->isChecked());
    QCOMPARE(frm->MemOut->lineWrapMode(), QPlainTextEdit::NoWrap);
}

void TestFrmMain::OwnLinesWrapWhateverTheSetting_data()
{
    QTest::addColumn<bool>("wrap");
    QTest::newRow("word wrap off") << false;
    QTest::newRow("word wrap on") << true;
}

// The welcome line in a pane far narrower than it: every row of it lies within the pane, nothing of it is lost,
// Save Output keeps it one line, and it follows the pane's width. Command output keeps the setting.
void TestFrmMain::OwnLinesWrapWhateverTheSetting()
{
    // The same layout checks with word wrap off and on.
    QFETCH(bool, wrap);
    auto config = NewConfig();
    config->WordWrap = wrap;
    auto frm = NewWindow(std::move(config));
    frm->show();
    QVERIFY(QTest::qWaitForWindowExposed(frm.get()));
    // At its minimum size the pane is far narrower than the welcome line.
    frm->resize(frm->minimumSize());
    QTRY_COMPARE(frm->size(), frm->minimumSize());
    TOutputLines output;
    // A 1000-character command line, whose wrapping should follow the setting.
    output.Add(std::string(1000, 'w'));
    frm->AppendOutLines(output);
    // The welcome line, added after the command line so it is the last block.
    frm->AppendOut(UIStr(SOutFirstRun));
    QApplication::processEvents();

    TOutputPane& pane = *frm->MemOut;
    // Counts the rows a block is laid out in and reports the widest row's text width.
    auto rows = [&pane](const QTextBlock& ABlock, qreal& AWidest) {
        // Asking for the block's rectangle lays the block out first, so lineCount and the row
        // widths are current.
        pane.document()->documentLayout()->blockBoundingRect(ABlock);
        const QTextLayout* layout = ABlock.layout();
        AWidest = 0;
        for (int i = 0; i < layout->lineCount(); ++i)
            AWidest = std::max(AWidest, layout->lineAt(i).naturalTextWidth());
        return layout->lineCount();
    };
    const QTextBlock welcome = pane.document()->lastBlock();
    QCOMPARE(QString(welcome.text()).remove(QChar::LineSeparator), Q(SOutFirstRun));
    qreal widest = 0;
    const int narrowRows = rows(welcome, widest);
    QVERIFY2(narrowRows > 1, "wrapped");
    // Even the widest row fits inside the viewport, so no part of the line is hidden to the right.
    QVERIFY2(widest <= pane.viewport()->width(), qPrintable(QString::number(widest)));
    // RawText keeps the welcome line in one piece, as Save Output writes it.
    QCOMPARE(pane.RawText().split(u'\n').last(), Q(SOutFirstRun));
    // A command's line longer than the pane wraps only with word wrap on.
    QCOMPARE(rows(welcome.previous(), widest) > 1, wrap);

    // A wider window must rewrap the same line into fewer rows.
    frm->resize(UIPx(1600), frm->height());
    QTRY_COMPARE(frm->width(), UIPx(1600));
    QApplication::processEvents();
    const int wideRows = rows(pane.document()->lastBlock(), widest);
    QVERIFY2(wideRows < narrowRows, qPrintable(QString::number(wideRows)));
    QVERIFY(widest <= pane.viewport()->width());
}

void TestFrmMain::WordWrapSaveFailureIsReported()
{
    auto config = NewConfig();
    // The settings file lies in folders that do not exist, so saving the word-wrap change fails.
    config->FileName = FDir->File("missing/folder/pellmar.json");
    auto frm = NewWindow(std::move(config));
    TUIScript script;
    // The toggle still takes effect: saving comes after the pane and the check mark change.
    frm->MiWordWrap->trigger();
    // The pane and the check mark have changed; the failure is shown, not thrown through the event loop.
    QVERIFY(frm->WordWrap());
    QVERIFY(frm->MiWordWrap->isChecked());
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(script.Boxes()[0].Kind, mkError);
    // The error box names the settings file.
    QVERIFY2(script.Boxes()[0].Text.contains(Q("pellmar.json")), qPrintable(script.Boxes()[0].Text));
}

void TestFrmMain::SavedGeometryRule_data()
{
    // A saved window rectangle and whether it may be used as it is.
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("usable");
    // On a 1920 x 1080 desktop at the origin, with a minimum of 720 x 560.
    QTest::newRow("inside") << 100 << 100 << 800 << 600 << true;
    // All zeros, as in settings never saved.
    QTest::newRow("first start") << 0 << 0 << 0 << 0 << false;
    // One pixel under the minimum width or height makes a rectangle unusable.
    QTest::newRow("one pixel too narrow") << 100 << 100 << 719 << 600 << false;
    QTest::newRow("one pixel too low") << 100 << 100 << 800 << 559 << false;
    // At least 41 pixels must overlap the desktop. Left at -760 with width 800 puts the right edge
    // at 40, only 40 pixels in.
    QTest::newRow("right edge 40 into the desktop") << 40 - 800 << 100 << 800 << 600 << false;
    QTest::newRow("right edge 41 into the desktop") << 41 - 800 << 100 << 800 << 600 << true;
    // 1880 + 40 = 1920: a left edge 40 from the right shows 40 pixels. 41 from the right is
    // enough.
    QTest::newRow("left edge 40 from the right") << 1920 - 40 << 100 << 800 << 600 << false;
    QTest::newRow("left edge 41 from the right") << 1920 - 41 << 100 << 800 << 600 << true;
    // The same 41-pixel rule holds vertically, at the top and at the bottom.
    QTest::newRow("bottom edge 40 into the desktop") << 100 << 40 - 600 << 800 << 600 << false;
    QTest::newRow("top edge 40 from the bottom") << 100 << 1080 - 40 << 800 << 600 << false;
    QTest::newRow("top edge 41 from the bottom") << 100 << 1080 - 41 << 800 << 600 << true;
    // Adding the edges together would pass the range of int. Such values must be refused.
    QTest::newRow("sums past the 32-bit range") << INT_MAX << INT_MAX << INT_MAX << INT_MAX << false;
    // A rectangle stretched from the most negative int across the desktop is refused too.
    QTest::newRow("far negative and huge") << INT_MIN << INT_MIN << INT_MAX << INT_MAX << false;
}

void TestFrmMain::SavedGeometryRule()
{
    QFETCH(int, left);
    QFETCH(int, top);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, usable);
    TAppConfig config;
    config.WinLeft = left;
    config.WinTop = top;
    config.WinWidth = width;
    config.WinHeight = height;
    // The desktop at the origin, with the 720 by 560 minimum.
    QCOMPARE(IsSavedGeometryUsable(config, QRect(0, 0, 1920, 1080), 720, 560), usable);
    // The same rule on a desktop whose screens reach left of and above the origin.
    if (left > INT_MIN + 1280 && top > INT_MIN + 300) {
        // The rectangle moves by the same offset as the desktop, so the answer must stay the same.
        // The guard above skips this where subtracting would pass INT_MIN.
        config.WinLeft = left - 1280;
        config.WinTop = top - 300;
        QCOMPARE(IsSavedGeometryUsable(config, QRect(-1280, -300, 1920, 1080), 720, 560), usable);
    }
}

void TestFrmMain::GeometryRestore_data()
{
    QTest::addColumn<QRect>("saved");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<bool>("restored");
    // The real desktop, so the window system accepts the positions on this machine.
    const QRect desktop = UIDesktopRect();
    const int w = UIPx(720);
    const int h = UIPx(560);
    // An empty rectangle means never saved, and the maximised flag is then ignored.
    QTest::newRow("first start, maximised flag ignored") << QRect() << true << false;
    QTest::newRow("inside") << QRect(desktop.x() + 30, desktop.y() + 20, w + 10, h + 5) << false << true;
    // A usable rectangle may be restored maximised too.
    QTest::newRow("inside, maximised") << QRect(desktop.x() + 30, desktop.y() + 20, w, h) << true << true;
    // The same 41-pixel rule as SavedGeometryRule, applied on the live desktop.
    QTest::newRow("40 pixels on the left") << QRect(desktop.x() + 40 - w, desktop.y(), w, h) << false << false;
    QTest::newRow("41 pixels on the left") << QRect(desktop.x() + 41 - w, desktop.y(), w, h) << false << true;
    QTest::newRow("40 pixels on the right")
        << QRect(desktop.x() + desktop.width() - 40, desktop.y(), w, h) << false << false;
    QTest::newRow("41 pixels on the right")
        << QRect(desktop.x() + desktop.width() - 41, desktop.y(), w, h) << false << true;
    // Off the desktop, the maximised flag is dropped along with the position.
    QTest::newRow("off the desktop, maximised") << QRect(desktop.x() - 5000, desktop.y(), w, h) << true << false;
    // One pixel narrower than the minimum is not restored.
    QTest::newRow("too small") << QRect(desktop.x(), desktop.y(), w - 1, h) << false << false;
}

void TestFrmMain::GeometryRestore()
{
    QFETCH(QRect, saved);
    QFETCH(bool, maximized);
    QFETCH(bool, restored);
    auto config = NewConfig();
    config->WinLeft = saved.x();
    config->WinTop = saved.y();
    config->WinWidth = saved.width();
    config->WinHeight = saved.height();
    config->WinMaximized = maximized;
    auto frm = NewWindow(std::move(config));
    // The window's frame is set up before the position and state are checked.
    QVERIFY(frm->ChromeReady());
    if (restored) {
        QCOMPARE(frm->pos(), saved.topLeft());
        QCOMPARE(frm->size(), saved.size());
        QCOMPARE(bool(frm->windowState() & Qt::WindowMaximized), maximized);
    } else {
        // Not restored: the default 900 by 640, centred in the primary screen's available area,
        // and not maximised.
        QCOMPARE(frm->size(), QSize(UIPx(900), UIPx(640)));
        QRect centred(QPoint(0, 0), frm->size());
        centred.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
        QCOMPARE(frm->pos(), centred.topLeft());
        QVERIFY(!(frm->windowState() & Qt::WindowMaximized));
    }
}

void TestFrmMain::SplitSizesFallBackBelowMinimum_data()
{
    QTest::addColumn<int>("listWidth");
    QTest::addColumn<int>("areaHeight");
    QTest::addColumn<int>("shownWidth");
    QTest::addColumn<int>("shownHeight");
    // Zero means never set. A value under the minimum of 160 wide or 240 high falls back to the
    // defaults 300 and 344.
    QTest::newRow("never set") << 0 << 0 << UIPx(300) << UIPx(344);
    QTest::newRow("below the minimums") << UIPx(160) - 1 << UIPx(240) - 1 << UIPx(300) << UIPx(344);
    // Exactly the minimum is kept as chosen.
    QTest::newRow("at the minimums") << UIPx(160) << UIPx(240) << UIPx(160) << UIPx(240);
    QTest::newRow("chosen sizes") << UIPx(420) << UIPx(300) << UIPx(420) << UIPx(300);
}

void TestFrmMain::SplitSizesFallBackBelowMinimum()
{
    QFETCH(int, listWidth);
    QFETCH(int, areaHeight);
    QFETCH(int, shownWidth);
    QFETCH(int, shownHeight);
    auto config = NewConfig();
    config->CmdListWidth = listWidth;
    config->CmdAreaHeight = areaHeight;
    auto frm = NewWindow(std::move(config));
    frm->show();
    QVERIFY(QTest::qWaitForWindowExposed(frm.get()));
    QCOMPARE(frm->PnlCmdList->width(), shownWidth);
    // The list's button bar is always the list's width plus the 6-pixel splitter.
    QCOMPARE(frm->PnlCmdListBar->width(), shownWidth + UIPx(6));
    QCOMPARE(frm->PnlCmd->height(), shownHeight);
    // What the code set is not taken as the user's choice.
    QCOMPARE(frm->Config().CmdListWidth, listWidth);
    // Falling back changes what is shown, not the settings. A stored value below the minimum stays
    // as stored.
    QCOMPARE(frm->Config().CmdAreaHeight, areaHeight);
}

void TestFrmMain::ClampingShrinksAndGrowsBack()
{
    auto config = NewConfig();
    // Sizes chosen larger than the defaults, so shrinking the window has to clamp them.
    config->CmdAreaHeight = UIPx(400);
    config->CmdListWidth = UIPx(500);
    auto frm = NewWindow(std::move(config));
    // Smaller than the window's own minimum, to reach the floors.
    frm->setMinimumSize(0, 0);
    // The minimum size is lifted first so the window can go small enough to reach the floors.
    frm->resize(UIPx(900), UIPx(720));
    frm->show();
    QVERIFY(QTest::qWaitForWindowExposed(frm.get()));
    QCOMPARE(frm->PnlCmd->height(), UIPx(400));
    QCOMPARE(frm->PnlCmdList->width(), UIPx(500));

    // Waits for the window's size, then for the central widget to take the room between toolbar
    // and status bar, before measuring.
    auto resizeTo = [&](int AWidth, int AHeight) {
        frm->resize(AWidth, AHeight);
        QTRY_COMPARE(frm->size(), QSize(AWidth, AHeight));
        QTRY_COMPARE(frm->centralWidget()->size(),
                     QSize(AWidth, AHeight - frm->centralWidget()->y() - frm->StatusBar->height()));
    };
    // At 600 by 560 the client area is too small for 400 and 500. The area gets client height - 6
    // - 160, and the list client width - 6 - 160.
    resizeTo(UIPx(600), UIPx(560));
    const QSize client = frm->centralWidget()->size();
    QCOMPARE(frm->PnlCmd->height(), client.height() - UIPx(6) - UIPx(160));
    QCOMPARE(frm->PnlCmdList->width(), client.width() - UIPx(6) - UIPx(160));
    QCOMPARE(frm->PnlCmdListBar->width(), frm->PnlCmdList->width() + UIPx(6));
    // The output keeps its room.
    QCOMPARE(frm->PnlOut->height(), UIPx(160));

    // Never below the command area's and the list's own minimums.
    resizeTo(UIPx(200), UIPx(300));
    // At 200 by 300 the floors hold: the area stays at 240 and the list at 160, even though the
    // window is smaller.
    QCOMPARE(frm->PnlCmd->height(), UIPx(240));
    QCOMPARE(frm->PnlCmdList->width(), UIPx(160));

    // Room again: the sizes the user chose come back, which clamping never overwrote.
    resizeTo(UIPx(900), UIPx(720));
    // Back at 900 by 720 the chosen 400 and 500 return.
    QCOMPARE(frm->PnlCmd->height(), UIPx(400));
    QCOMPARE(frm->PnlCmdList->width(), UIPx(500));
    QCOMPARE(frm->PnlCmdListBar->width(), UIPx(500) + UIPx(6));
    // Clamping never wrote its sizes into the settings, so the user's choice is still there.
    QCOMPARE(frm->Config().CmdAreaHeight, UIPx(400));
    QCOMPARE(frm->Config().CmdListWidth, UIPx(500));
    // The normal-state geometry follows every resize.
    QCOMPARE(frm->Config().WinWidth, UIPx(900));
    // Resizing in the normal state records the window size in the settings.
    QCOMPARE(frm->Config().WinHeight, UIPx(720));
}

void TestFrmMain::MinimumAndBackRestoresTheSplit_data()
{
    // Stored sizes and the sizes expected at 900 by 720. Zero means never chosen, shown as the
    // defaults 344 and 300.
    QTest::addColumn<int>("areaHeight"); // as in the settings, 0: never chosen
    QTest::addColumn<int>("listWidth");
    QTest::addColumn<int>("shownHeight"); // at the default size, before and after
    QTest::addColumn<int>("shownWidth");
    QTest::newRow("never chosen") << 0 << 0 << UIPx(344) << UIPx(300);
    QTest::newRow("chosen") << UIPx(400) << UIPx(420) << UIPx(400) << UIPx(420);
}

// The window taken down to its own minimum and back: the command area and the list have the sizes they had (at
// 900x720, where both fit).
void TestFrmMain::MinimumAndBackRestoresTheSplit()
{
    QFETCH(int, areaHeight);
    QFETCH(int, listWidth);
    QFETCH(int, shownHeight);
    QFETCH(int, shownWidth);
    auto config = NewConfig();
    config->CmdAreaHeight = areaHeight;
    config->CmdListWidth = listWidth;
    auto frm = NewWindow(std::move(config));
    // 900 by 720, where both the stored and the default sizes fit.
    const QSize normal(UIPx(900), UIPx(720));
    frm->resize(normal);
    frm->show();
    QVERIFY(QTest::qWaitForWindowExposed(frm.get()));
    QTRY_COMPARE(frm->size(), normal);
    QCOMPARE(frm->PnlCmd->height(), shownHeight);
    QCOMPARE(frm->PnlCmdList->width(), shownWidth);

    frm->resize(frm->minimumSize());
    QTRY_COMPARE(frm->size(), frm->minimumSize());
    // Confirms the minimum really clamped the area, so the way back has something to restore.
    QVERIFY2(frm->PnlCmd->height() < shownHeight, "the minimum has no room for the area as it was");
    // Half way back the area takes what room there is; all the way back, all it had.
    frm->resize(normal.width(), (normal.height() + frm->minimumHeight()) / 2);
    // The half-way height, used so the area sits between its clamped and chosen sizes.
    QTRY_COMPARE(frm->height(), (normal.height() + frm->minimumHeight()) / 2);
    // The most the area can take there: the central height less the splitter and 160 for the
    // output.
    const int maxHeight = frm->centralWidget()->height() - UIPx(6) - UIPx(160);
    QCOMPARE(frm->PnlCmd->height(), std::min(shownHeight, maxHeight));
    frm->resize(normal);
    QTRY_COMPARE(frm->size(), normal);
    // Back at full size the area and the list return to what they were.
    QCOMPARE(frm->PnlCmd->height(), shownHeight);
    QCOMPARE(frm->PnlCmdList->width(), shownWidth);
    // The settings still hold what they held before: zero stays zero, and a chosen size is
    // unchanged.
    QCOMPARE(frm->Config().CmdAreaHeight, areaHeight);
    QCOMPARE(frm->Config().CmdListWidth, listWidth);
}

void TestFrmMain::OnlyTheNormalGeometryIsRecorded()
{
    auto config = NewConfig();
    config->WinLeft = 10;
    config->WinTop = 20;
    config->WinWidth = UIPx(760);
    config->WinHeight = UIPx(580);
    auto frm = NewWindow(std::move(config));
    frm->show();
    QVERIFY(QTest::qWaitForWindowExposed(frm.get()));
    // The position is stored but not sized here. A resize records the new size and keeps the
    // stored 10, 20.
    frm->resize(UIPx(780), UIPx(590));
    QTRY_COMPARE(frm->Config().WinWidth, UIPx(780));
    QCOMPARE(frm->Config().WinHeight, UIPx(590));
    QCOMPARE(frm->Config().WinLeft, 10);
    QCOMPARE(frm->Config().WinTop, 20);

    // Maximised, the window keeps reporting new sizes; the configuration keeps the last normal geometry.
    frm->showMaximized();
    // Waits until maximising has changed the size.
    QTRY_VERIFY(frm->width() != UIPx(780) || frm->height() != UIPx(590));
    // Sizes reported while maximised are not stored, so the last normal size remains.
    QCOMPARE(frm->Config().WinWidth, UIPx(780));
    QCOMPARE(frm->Config().WinHeight, UIPx(590));
    // Maximising during the session does not set the stored maximised flag here.
    QVERIFY(!frm->Config().WinMaximized);
}

void TestFrmMain::DraggingSplittersRecordsSizes()
{
    auto frm = NewWindow(NewConfig());
    frm->show();
    QVERIFY(QTest::qWaitForWindowExposed(frm.get()));
    // Starting sizes, measured after showing, so each drag is compared against them.
    const int listWidth = frm->PnlCmdList->width();
    const int areaHeight = frm->PnlCmd->height();

    // Dragging the vertical splitter 40 pixels right widens the list by 40. Its bar follows, and
    // the editor's bar still starts under the editor.
    Drag(frm->SplitterCmd, QPoint(40, 0));
    QCOMPARE(frm->PnlCmdList->width(), listWidth + 40);
    QCOMPARE(frm->PnlCmdListBar->width(), listWidth + 40 + UIPx(6));
    QCOMPARE(frm->PnlCmdEditBar->x(), frm->PnlCmdEdit->x());
    // A drag is the user's choice, so it goes into the settings at once.
    QCOMPARE(frm->Config().CmdListWidth, listWidth + 40);

    // Dragging the horizontal splitter 30 pixels up shrinks the command area by 30 and stores
    // that.
    Drag(frm->SplitterOut, QPoint(0, -30));
    QCOMPARE(frm->PnlCmd->height(), areaHeight - 30);
    QCOMPARE(frm->Config().CmdAreaHeight, areaHeight - 30);

    // The splitter stops at the command area's minimum.
    Drag(frm->SplitterOut, QPoint(0, -1000));
    // A drag far past the limit stops at the floor, 240 high or 160 wide, and the floor is what
    // gets stored.
    QCOMPARE(frm->PnlCmd->height(), UIPx(240));
    QCOMPARE(frm->Config().CmdAreaHeight, UIPx(240));
    Drag(frm->SplitterCmd, QPoint(-1000, 0));
    QCOMPARE(frm->PnlCmdList->width(), UIPx(160));
    QCOMPARE(frm->PnlCmdListBar->width(), UIPx(160) + UIPx(6));
}

void TestFrmMain::EveryButtonIsWholeAtEverySize_data()
{
    // Width and height in logical pixels. Zero uses the window's minimum.
    QTest::addColumn<int>("width"); // logical pixels; 0 for the window's minimum
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("listWidth"); // the command list dragged to this width (logical), 0 to leave it
    QTest::newRow("minimum") << 0 << 0 << 0;
    QTest::newRow("800x600") << 800 << 600 << 0;
    // The window's default size, from the same constants the window uses.
    QTest::newRow("default") << DefaultFormWidth << DefaultFormHeight << 0;
    // The narrowest list the window allows, at the minimum window size.
    QTest::newRow("minimum, narrow list") << 0 << 0 << CmdListMinWidth;
    // A list much wider than its default in a large window.
    QTest::newRow("1280x800, wide list") << 1280 << 800 << 900;
}

// However the window and its command list are sized, every button lies whole inside its bar and the window,
// and no two overlap.
void TestFrmMain::EveryButtonIsWholeAtEverySize()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, listWidth);
    TfrmMain frm(NewConfig());
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    const QSize size = width == 0 ? frm.minimumSize() : QSize(UIPx(width), UIPx(height));
    frm.resize(size);
    // Sets the stored width and the list's dock size, then reruns the window's resize handling, so
    // the layout is as after a drag.
    if (listWidth > 0) {
        frm.Config().CmdListWidth = UIPx(listWidth);
        UISetDockSize(frm.PnlCmdList, alLeft, UIPx(listWidth));
        frm.DoFormResize();
    }
    QTRY_COMPARE(frm.size(), size);
    QApplication::processEvents();

    // Every push button in the window, including those not named here.
    const QList<QPushButton*> buttons = frm.findChildren<QPushButton*>();
    QVERIFY(buttons.size() >= 10);
    QList<QRect> placed;
    for (QPushButton* button : buttons) {
        // Every button must be visible. A hidden one would pass the geometry checks without being
        // usable.
        QVERIFY2(button->isVisible(), qPrintable(button->objectName()));
        const QRect inParent = button->geometry();
        // Inside its parent bar, so the bar does not clip it.
        QVERIFY2(button->parentWidget()->rect().contains(inParent),
                 qPrintable(button->objectName() + Q(" is cut off by its bar")));
        const QRect inWindow(button->mapTo(&frm, QPoint(0, 0)), button->size());
        // Inside the window as well, since a bar can reach past the window's edge.
        QVERIFY2(frm.rect().contains(inWindow), qPrintable(button->objectName() + Q(" lies outside the window")));
        // Compared with every button already placed, so each pair is checked once.
        for (const QRect& other : placed)
            QVERIFY2(!other.intersects(inWindow), qPrintable(button->objectName() + Q(" overlaps another button")));
        placed << inWindow;
    }
}

// View > History on the history beside the settings file; Run again makes the run's profile current and puts its
// command in the editor.
void TestFrmMain::HistoryOpensWithCtrlHAndRunAgainFillsTheEditor()
{
    auto config = NewConfig();
    // Web1 is added first (index 0), db1 second (index 1).
    for (const char* name : {"web1", "db1"}) {
        TSSHConnection* conn = config->AddConnection();
        conn->Name = name;
        conn->Host = std::string(name) + ".lan";
    }
    const std::string db1 = config->GetConnection(1)->Id;
    {
        THistoryDb db(HistoryFilePath(config->FileName));
        THistoryRun run;
        // A minimal run: no host, but the profile name, its id and an exit code. Run again finds
        // db1 through the id.
        run.StartMs = run.EndMs = HistoryNowMs();
        run.Profile = "db1";
        run.ProfileId = db1;
        run.Command = "df -h /data";
        run.HasExit = true;
        std::string error;
        QVERIFY2(db.Add(run, error), error.c_str());
    }
    auto frm = NewWindow(std::move(config));
    QVERIFY(frm->MiHistory);
    // Ctrl+H is bound to History, one of the few menu shortcuts FrameMenusAndToolbar allows.
    QCOMPARE(frm->MiHistory->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));
    TUIScript script;
    QString listed;
    // Rejects unless the History window lists exactly the one run written above. Otherwise it
    // selects that run and presses Run again.
    script.PushDialog([&](QDialog& ADialog) {
        auto* list = ADialog.findChild<QTreeWidget*>(Q("LvRuns"));
        if (!list || list->topLevelItemCount() != 1)
            return int(QDialog::Rejected);
        // Column 2 of the run list holds the command.
        listed = list->topLevelItem(0)->text(2);
        list->topLevelItem(0)->setSelected(true);
        ADialog.findChild<QPushButton*>(Q("BtnRunAgain"))->click();
        // Passes the window's own result back, Accepted after Run again, so the main window fills
        // the editor.
        return ADialog.result();
    });
    frm->MiHistory->trigger();
    QCOMPARE(script.DialogsShown(), 1);
    QCOMPARE(listed, Q("df -h /data"));
    // The command lands in the editor, not run: the user still presses Run.
    QCOMPARE(frm->MemCmd->toPlainText(), Q("df -h /data"));
    // The run's profile becomes active, even though no profile was active before.
    QCOMPARE(frm->Config().ActiveConnectionId, db1);
}

QTEST_MAIN(TestFrmMain)
#include "test_FrmMain.moc"
