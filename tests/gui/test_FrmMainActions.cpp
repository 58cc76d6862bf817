// The main window's actions on the saved data: keyboard control of the command list from the filter, New, Edit,
// Delete, Load, Update, Save As and Clear for commands, New, Edit, Delete and Manage for connections, the settings
// and about hand-offs, each with its messages, output lines and what it saves.
#include "DialogTest.h"
#include "TempFolder.h"
#include "core/config/uAppConfig.h"
#include "gui/kit/uUI.h"
#include "gui/main/uFrmMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolBar>
#include <QTreeWidget>

namespace {

// A seed command as a name and a command text, both string literals that NewWindow copies into the
// config's command items.
struct TCmdDef
{
    const char* Name;
    const char* Command;
};

// The seed commands in list order, so tests can rely on positions: index 0 is Disk usage, 1 is
// Memory and 2 is Uptime. The filters used below depend on these texts: "free" shows only Memory,
// "m" shows Memory and Uptime, and "upt" shows only Uptime.
const TCmdDef Commands[] = {
    {"Disk usage", "df -h"},
    {"Memory", "free -m"},
    {"Uptime", "uptime"},
};

// Gives a null QString when the window counts no output lines. Otherwise it takes the text of the
// output document's last block with any Unicode line separator characters removed, so an expected
// line compares as one plain string.
QString LastOutLine(const TfrmMain& AFrm)
{
    return AFrm.OutLineCount() == 0 ? QString()
                                    : AFrm.MemOut->document()->lastBlock().text().remove(QChar::LineSeparator);
}

// Collects the text of every item the widget holds, in order. The tests compare its size after
// setting a filter, so filtered-out commands are expected to be absent from the widget.
QStringList Rows(const QListWidget* AList)
{
    QStringList rows;
    for (int i = 0; i < AList->count(); ++i)
        rows << AList->item(i)->text();
    return rows;
}

// The selected row of the command list, -1 for none.
int SelectedRow(const QListWidget* AList)
{
    // Only the first selected item counts, which is enough for a list where at most one row is
    // selected.
    const QList<QListWidgetItem*> selected = AList->selectedItems();
    return selected.isEmpty() ? -1 : AList->row(selected.constFirst());
}

// A negative row clears the selection and leaves the current item alone; any other row becomes the
// current row through setCurrentRow.
void SelectRow(QListWidget* AList, int ARow)
{
    if (ARow < 0) {
        AList->clearSelection();
        return;
    }
    // Under the default selection command, setCurrentRow also selects the row, which is what
    // SelectedRow reads back.
    AList->setCurrentRow(ARow);
}

// Matches the caption exactly, mnemonic ampersand included, and gives nullptr when nothing
// matches. Trigger calls the result directly, so the captions used there must stay in step with
// the File menu.
QAction* FileMenuItem(const TfrmMain& AFrm, const char* ACaption)
{
    for (QAction* action : AFrm.MiFile->actions())
        if (action->text() == Q(ACaption))
            return action;
    return nullptr;
}

// The object that starts an action, by its member name; the File menu's items by their captions.
void Trigger(const TfrmMain& AFrm, const QString& AName)
{
    // The two File menu names are pseudo names checked before any object lookup, because those
    // items are reached by caption here rather than by member name.
    if (AName == Q("File: New Connection")) {
        FileMenuItem(AFrm, "&New Connection")->trigger();
    } else if (AName == Q("File: New Command")) {
        FileMenuItem(AFrm, "New &Command")->trigger();
    } else if (auto* button = AFrm.findChild<QPushButton*>(AName)) {
        button->click();
    } else if (auto* action = AFrm.findChild<QAction*>(AName)) {
        action->trigger();
    } else {
        // QFAIL returns only from this helper. The calling test keeps running, but it is already
        // marked as failed.
        QFAIL(qPrintable(Q("no control named ") + AName));
    }
}

// Plays the user in the command dialog: a name and a text that the filter "free" does not show.
void Fill(QDialog& ADialog)
{
    Child<QLineEdit>(ADialog, "EdName")->setText(Q("Host name"));
    Child<QPlainTextEdit>(ADialog, "EdCmd")->setPlainText(Q("hostname"));
}

// The key goes to the filter line edit itself, so whatever handles keys there decides whether the
// list moves.
void KeyInFilter(const TfrmMain& AFrm, Qt::Key AKey)
{
    QTest::keyClick(AFrm.EdFilter, AKey);
}

} // namespace

// Each test builds a fresh main window over an in-memory config. It then scripts the dialog
// results, box answers and input texts through a TUIScript before starting an action, and
// afterwards checks the config, the widgets, the output and the saved file.
class TestFrmMainActions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls init before each test function, and before each row of a data-driven test, so
    // every case gets its own empty folder.
    void init();
    // Runs after each test function or data row and drops that case's folder.
    void cleanup();

    void EveryControlStartsItsAction_data();
    void EveryControlStartsItsAction();
    void NothingSelected_data();
    void NothingSelected();

    void FilterKeysMoveTheSelection();
    void FilterKeysScrollOneRowAtATime();
    void EnterInTheFilterLoads();

    void NewCommandConfirmed();
    void NewCommandConfirmedWhileAFilterHidesIt();
    void NewCommandCancelled();
    void EditCommandWorksOnACopy();
    void DeleteCommandAsks();
    void LoadMakesTheCommandTheOneReselected();
    void UpdateKeepsTheNameAndTrimsTheText();
    void UpdateGoesToTheCommandInTheEditor();
    void SaveAsTrimsTheName();
    void SaveAsRefusals_data();
    void SaveAsRefusals();
    void ClearEmptiesTheEditor();
    void SaveFailureIsReportedAndStopsTheAction();
    void DeletedElsewhere_data();
    void DeletedElsewhere();

    void NewConnection();
    void EditConnection();
    void DeleteConnectionFallsBackToTheFirst();
    void ManageConnectionsRefreshesTheLabel();
    void SettingsAreStoredAndApplied();
    void SettingsCancelledChangeNothing();

private:
    // Three commands and two profiles (the second active), the file in the test's folder and not written yet.
    std::unique_ptr<TfrmMain> NewWindow(bool ACommands = true, bool AConnections = true);
    // The saved file's text, or an empty string when the file does not exist yet.
    std::string SavedText() const;

    // Owned here and replaced in init, so no file written by one case is seen by the next.
    std::unique_ptr<TTempFolder> FDir;
};

void TestFrmMainActions::init()
{
    // Must run before NewWindow, which builds the config's file name inside this folder.
    FDir = std::make_unique<TTempFolder>();
}

void TestFrmMainActions::cleanup()
{
    // Dropping the folder after each case keeps the next case's SavedText from seeing a file
    // written earlier.
    FDir.reset();
}

std::unique_ptr<TfrmMain> TestFrmMainActions::NewWindow(bool ACommands, bool AConnections)
{
    // The config is filled in memory and never saved here. SavedText therefore stays empty until
    // an action of the window writes the file.
    auto config = std::make_unique<TAppConfig>();
    config->FileName = FDir->File("pellmar.json");
    // With ACommands false the window starts with no commands. NothingSelected and the scrolling
    // test use this.
    if (ACommands)
        for (const TCmdDef& def : Commands) {
            TCommandItem* cmd = config->AddCommand();
            cmd->Name = def.Name;
            cmd->Command = def.Command;
        }
    if (AConnections) {
        // The first profile sets no port; the labels expected later show 22 for it.
        TSSHConnection* first = config->AddConnection();
        first->Name = "Web";
        first->Host = "web.example";
        first->User = "www";
        TSSHConnection* second = config->AddConnection();
        second->Name = "Build";
        second->Host = "build.example";
        second->User = "ci";
        second->Port = 2222;
        // Making the second profile active means actions on the current connection work on Build
        // unless a test changes that.
        config->ActiveConnectionId = second->Id;
    }
    // The window takes ownership of the config; tests reach it afterwards through Config().
    return std::make_unique<TfrmMain>(std::move(config));
}

std::string TestFrmMainActions::SavedText() const
{
    // Returning an empty string for a missing file lets a comparison with std::string() prove that
    // nothing was written. A comparison with config.ToText() proves the file holds exactly the
    // in-memory state.
    if (!QFileInfo::exists(QString::fromStdString(FDir->File("pellmar.json"))))
        return {};
    return FDir->Read("pellmar.json");
}

void TestFrmMainActions::EveryControlStartsItsAction_data()
{
    // For the two File menu rows the control value is a pseudo name that Trigger maps to a menu
    // caption.
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("opens"); // the dialog shown, or "" when a box is asked instead
    QTest::addColumn<QString>("asks");  // the box's text, or ""
    QTest::newRow("File: New Connection") << "File: New Connection"
                                          << "frmConnDlg"
                                          << "";
    QTest::newRow("toolbar New Connection") << "TbNewConn"
                                            << "frmConnDlg"
                                            << "";
    QTest::newRow("Edit Connection") << "MiEditConn"
                                     << "frmConnDlg"
                                     << "";
    // The confirmation names the active profile, Build, in the name-then-user@host:port form that
    // the connection label also uses.
    QTest::newRow("Delete Connection") << "MiDelConn"
                                       << ""
                                       << "Delete connection \"Build  (ci@build.example:2222)\"?";
    QTest::newRow("Manage Connections menu") << "MiConnManage"
                                             << "frmConnManage"
                                             << "";
    QTest::newRow("Manage Connections button") << "BtnConnManage"
                                               << "frmConnManage"
                                               << "";
    QTest::newRow("File: New Command") << "File: New Command"
                                       << "frmCmdDlg"
                                       << "";
    QTest::newRow("toolbar New Command") << "TbNewCmd"
                                         << "frmCmdDlg"
                                         << "";
    QTest::newRow("menu New Command") << "MiCmdNew"
                                      << "frmCmdDlg"
                                      << "";
    QTest::newRow("button New") << "BtnCmdNew"
                                << "frmCmdDlg"
                                << "";
    QTest::newRow("menu Edit Command") << "MiEditCmd"
                                       << "frmCmdDlg"
                                       << "";
    QTest::newRow("button Edit") << "BtnCmdEdit"
                                 << "frmCmdDlg"
                                 << "";
    // Nothing is selected after NewWindow, yet the question names Disk usage. Deleting with no
    // explicit selection is therefore expected to work on the first row here.
    QTest::newRow("menu Delete Command") << "MiDelCmd"
                                         << ""
                                         << "Delete command \"Disk usage\"?";
    QTest::newRow("button Delete") << "BtnCmdDel"
                                   << ""
                                   << "Delete command \"Disk usage\"?";
    QTest::newRow("Settings") << "MiSettings"
                              << "frmSettings"
                              << "";
    QTest::newRow("About") << "MiAbout"
                           << "frmAbout"
                           << "";
}

void TestFrmMainActions::EveryControlStartsItsAction()
{
    QFETCH(QString, control);
    QFETCH(QString, opens);
    QFETCH(QString, asks);
    auto frm = NewWindow();
    QString shown;
    TUIScript script;
    // Dialog rows get a handler that records the dialog's object name and rejects it. Box rows get
    // a No answer. Either way the action is started and then refused.
    if (!opens.isEmpty())
        script.PushDialog([&](QDialog& ADialog) {
            shown = ADialog.objectName();
            // Rejecting the dialog is what lets the checks below expect an unchanged config and no
            // file.
            return int(QDialog::Rejected);
        });
    else
        script.PushAnswer(maNo);
    Trigger(*frm, control);
    QCOMPARE(shown, opens);
    // Exactly one box for the rows that ask and none for those that open a dialog. A dialog row
    // that showed a box as well would fail here.
    QCOMPARE(script.Boxes().size(), size_t(asks.isEmpty() ? 0 : 1));
    if (!asks.isEmpty()) {
        QCOMPARE(script.Boxes()[0].Kind, mkConfirmation);
        QCOMPARE(script.Boxes()[0].Text, asks);
    }
    // The single pushed response is expected to have been used by the action.
    QCOMPARE(script.Pending(), size_t(0));
    // Nothing was confirmed: nothing changed and nothing was written.
    QCOMPARE(frm->Config().GetCommandCount(), 3);
    QCOMPARE(frm->Config().GetConnectionCount(), 2);
    QCOMPARE(SavedText(), std::string());
}

void TestFrmMainActions::NothingSelected_data()
{
    QTest::addColumn<QString>("control");
    // A false value empties the whole list, which is a different reason for having no selection
    // than clearing it.
    QTest::addColumn<bool>("commands");    // false: the window starts with no commands
    QTest::addColumn<bool>("connections"); // false: no profiles
    QTest::addColumn<QString>("message");  // the information box, "" for none
    QTest::newRow("Edit command") << "BtnCmdEdit" << true << true << "Select a command first.";
    // Menu variants run with no commands at all and button variants with commands but no
    // selection, so both ways of having nothing to act on are covered.
    QTest::newRow("Edit command, menu") << "MiEditCmd" << false << true << "Select a command first.";
    QTest::newRow("Load") << "BtnLoadSel" << true << true << "Select a command in the list first.";
    QTest::newRow("Load, menu") << "MiLoadCmd" << false << true << "Select a command in the list first.";
    QTest::newRow("Update") << "BtnUpdateSel" << true << true << "Select a command first.";
    // Delete with nothing selected shows no box at all, unlike Edit and Load.
    QTest::newRow("Delete command: silent") << "BtnCmdDel" << true << true << "";
    QTest::newRow("Delete command, menu: silent") << "MiDelCmd" << false << true << "";
    QTest::newRow("Edit connection") << "MiEditConn" << true << false << "Select a connection first.";
    // With no profiles, Delete Connection is silent while Edit Connection explains itself.
    QTest::newRow("Delete connection: silent") << "MiDelConn" << true << false << "";
}

void TestFrmMainActions::NothingSelected()
{
    QFETCH(QString, control);
    QFETCH(bool, commands);
    QFETCH(bool, connections);
    QFETCH(QString, message);
    auto frm = NewWindow(commands, connections);
    // The editor text and the output line count are recorded first, so the checks below can show
    // the refused action touched neither.
    frm->MemCmd->setPlainText(Q("echo kept"));
    // Clears the selection only; the commands stay in the list.
    SelectRow(frm->LstCmd, -1);
    const int outLines = frm->OutLineCount();
    TUIScript script;
    Trigger(*frm, control);
    QCOMPARE(script.Boxes().size(), size_t(message.isEmpty() ? 0 : 1));
    if (!message.isEmpty()) {
        QCOMPARE(script.Boxes()[0].Kind, mkInformation);
        QCOMPARE(script.Boxes()[0].Text, message);
    }
    // No dialog may open when nothing is selected.
    QCOMPARE(script.DialogsShown(), 0);
    QCOMPARE(frm->MemCmd->toPlainText(), Q("echo kept"));
    QCOMPARE(frm->OutLineCount(), outLines);
    QCOMPARE(SavedText(), std::string());
}

void TestFrmMainActions::FilterKeysMoveTheSelection()
{
    auto frm = NewWindow();
    QListWidget* list = frm->LstCmd;
    frm->EdFilter->setText(Q("m")); // "Memory" and "Uptime" (its text holds an m), "Disk usage" has none
    QCOMPARE(Rows(list).size(), 2);
    // The caret is put at the end of "m". The later checks show that Up and Down moved neither the
    // caret nor the text.
    frm->EdFilter->setCursorPosition(1);

    SelectRow(list, -1);
    // With nothing selected, Down takes the first shown row.
    KeyInFilter(*frm, Qt::Key_Down);
    QCOMPARE(SelectedRow(list), 0);
    KeyInFilter(*frm, Qt::Key_Up);
    QCOMPARE(SelectedRow(list), 0); // the first row stays: no wrap-around
    KeyInFilter(*frm, Qt::Key_Down);
    KeyInFilter(*frm, Qt::Key_Down);
    QCOMPARE(SelectedRow(list), 1); // the last row stays
    SelectRow(list, -1);
    KeyInFilter(*frm, Qt::Key_Up);
    QCOMPARE(SelectedRow(list), 1); // nothing selected: Up takes the last row
    KeyInFilter(*frm, Qt::Key_Up);
    QCOMPARE(SelectedRow(list), 0);
    // The keys were used for the list: the filter's text and caret did not change; Shift is not looked at.
    QTest::keyClick(frm->EdFilter, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(SelectedRow(list), 1);
    QCOMPARE(frm->EdFilter->text(), Q("m"));
    QCOMPARE(frm->EdFilter->cursorPosition(), 1);
    QVERIFY(!frm->EdFilter->hasSelectedText());
    // Other keys still edit the filter.
    QTest::keyClick(frm->EdFilter, Qt::Key_E);
    QCOMPARE(frm->EdFilter->text(), Q("me"));

    // An empty list: the keys do nothing.
    frm->EdFilter->setText(Q("no such command"));
    KeyInFilter(*frm, Qt::Key_Down);
    KeyInFilter(*frm, Qt::Key_Up);
    QCOMPARE(SelectedRow(list), -1);
}

void TestFrmMainActions::FilterKeysScrollOneRowAtATime()
{
    // No seed commands: the 80 generated ones are the whole list, so row numbers equal the numbers
    // in their names.
    auto frm = NewWindow(false);
    for (int i = 0; i < 80; ++i) {
        TCommandItem* cmd = frm->Config().AddCommand();
        cmd->Name = "Command " + std::to_string(i);
        cmd->Command = "echo " + std::to_string(i);
    }
    // RefreshCommands is called so the list shows the commands added straight to the config.
    frm->RefreshCommands();
    // The window must be shown and exposed before the viewport has real geometry for indexAt,
    // sizeHintForRow and the viewport height.
    frm->show();
    QVERIFY(QTest::qWaitForWindowExposed(frm.get()));
    QListWidget* list = frm->LstCmd;
    // The row under the viewport's top-left pixel, which is the first visible row.
    auto topRow = [&] { return list->indexAt(QPoint(0, 0)).row(); };
    const int rowHeight = list->sizeHintForRow(0);
    QVERIFY(rowHeight > 0);
    // The count of fully visible rows, by integer division. For example, a 300-pixel viewport with
    // 20-pixel rows gives 15, and a partly shown sixteenth row is not counted.
    const int visible = list->viewport()->height() / rowHeight;
    // The steps below need at least a few visible rows and some rows hidden below them.
    QVERIFY2(visible > 2 && visible < 80, qPrintable(QString::number(visible)));

    SelectRow(list, 0);
    list->scrollToTop();
    // Down to the last fully visible row: no scrolling yet.
    for (int i = 1; i < visible; ++i)
        KeyInFilter(*frm, Qt::Key_Down);
    QCOMPARE(SelectedRow(list), visible - 1);
    QCOMPARE(topRow(), 0);
    // One further: the list scrolls by one row and the selection is the last visible row.
    KeyInFilter(*frm, Qt::Key_Down);
    QCOMPARE(SelectedRow(list), visible);
    QCOMPARE(topRow(), 1);
    // The row that scrolled into view lies entirely inside the viewport, so the list scrolled by a
    // whole row.
    QVERIFY(list->visualItemRect(list->item(visible)).bottom() < list->viewport()->height());
    // Up within the view does not scroll; above the first visible row it does, by one row.
    for (int i = 0; i < visible - 1; ++i)
        KeyInFilter(*frm, Qt::Key_Up);
    QCOMPARE(SelectedRow(list), 1);
    QCOMPARE(topRow(), 1);
    KeyInFilter(*frm, Qt::Key_Up);
    QCOMPARE(SelectedRow(list), 0);
    QCOMPARE(topRow(), 0);
    // Up with nothing selected goes to the last row and shows it.
    SelectRow(list, -1);
    KeyInFilter(*frm, Qt::Key_Up);
    QCOMPARE(SelectedRow(list), 79);
    // The last row is shown at the bottom, so the top row is 80 - visible; with 15 visible rows
    // that is 65.
    QCOMPARE(topRow(), 80 - visible);
}

void TestFrmMainActions::EnterInTheFilterLoads()
{
    auto frm = NewWindow();
    // Setting the filter is expected to select the only remaining row, Uptime, at row 0, without
    // any click.
    frm->EdFilter->setText(Q("upt"));
    QCOMPARE(SelectedRow(frm->LstCmd), 0);
    TUIScript script;
    // Return in the filter loads the selected command into the editor.
    KeyInFilter(*frm, Qt::Key_Return);
    QCOMPARE(frm->MemCmd->toPlainText(), Q("uptime"));
    QCOMPARE(LastOutLine(*frm), Q("Loaded command: Uptime"));
    KeyInFilter(*frm, Qt::Key_Enter); // the keypad's Enter too
    // Two lines after two Enters shows that each load adds exactly one output line.
    QCOMPARE(frm->OutLineCount(), 2);
    // Loading does not touch the filter's text.
    QCOMPARE(frm->EdFilter->text(), Q("upt"));
    // Nothing shown: Enter asks for a selection.
    frm->EdFilter->setText(Q("nothing matches"));
    KeyInFilter(*frm, Qt::Key_Return);
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(script.Boxes()[0].Text, Q("Select a command in the list first."));
}

void TestFrmMainActions::NewCommandConfirmed()
{
    auto frm = NewWindow();
    QString proposed;
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        // The proposed name is the count plus one: three existing commands give "New command 4".
        proposed = Child<QLineEdit>(ADialog, "EdName")->text();
        // Leading spaces and the trailing newline are expected to be trimmed, leaving "ls -la" in
        // the stored command.
        Child<QPlainTextEdit>(ADialog, "EdCmd")->setPlainText(Q("  ls -la\n"));
        return ClickOK(ADialog);
    });
    frm->BtnCmdNew->click();
    QCOMPARE(proposed, Q("New command 4"));
    TAppConfig& config = frm->Config();
    QCOMPARE(config.GetCommandCount(), 4);
    const TCommandItem* added = config.GetCommand(3);
    QCOMPARE(added->Command, std::string("ls -la"));
    // The new command becomes the one the editor holds and the one reselected on later refills.
    QCOMPARE(config.LastCommandId, added->Id);
    // Row 3 shows the new command appended after the three seeds.
    QCOMPARE(SelectedRow(frm->LstCmd), 3);
    // Pointer identity: the window's current command is the config's own item, not a copy.
    QCOMPARE(frm->CurrentCmd(), added);
    QCOMPARE(frm->MemCmd->toPlainText(), Q("ls -la"));
    QCOMPARE(SavedText(), config.ToText());
}

void TestFrmMainActions::NewCommandConfirmedWhileAFilterHidesIt()
{
    auto frm = NewWindow();
    frm->EdFilter->setText(Q("free"));
    // A row shows the name, a separator character and the command text.
    QCOMPARE(Rows(frm->LstCmd), QStringList({Q("Memory\uFF1Afree -m")}));
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        Fill(ADialog);
        return ClickOK(ADialog);
    });
    frm->TbNewCmd->trigger();
    QCOMPARE(frm->Config().GetCommandCount(), 4);
    // The filter hides the new command: the first shown row is selected, the editor shows the new text.
    QCOMPARE(Rows(frm->LstCmd).size(), 1);
    QCOMPARE(SelectedRow(frm->LstCmd), 0);
    // The filter leaves only Memory, which is index 1 in the config, so it becomes the current
    // command. LastCommandId still points at the new command, at index 3, whose text is in the
    // editor.
    QCOMPARE(frm->CurrentCmd(), frm->Config().GetCommand(1));
    QCOMPARE(frm->MemCmd->toPlainText(), Q("hostname"));
    QCOMPARE(frm->Config().LastCommandId, frm->Config().GetCommand(3)->Id);
}

void TestFrmMainActions::NewCommandCancelled()
{
    auto frm = NewWindow();
    // A selection and an editor text are set so the checks can show that a cancelled New keeps
    // both.
    SelectRow(frm->LstCmd, 2);
    frm->MemCmd->setPlainText(Q("editor text"));
    const QStringList rows = Rows(frm->LstCmd);
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        Fill(ADialog);
        return ClickCancel(ADialog);
    });
    frm->BtnCmdNew->click();
    QCOMPARE(frm->Config().GetCommandCount(), 3);
    QCOMPARE(Rows(frm->LstCmd), rows);
    QCOMPARE(frm->MemCmd->toPlainText(), Q("editor text"));
    // NewWindow never sets LastCommandId, so it stays empty when nothing is added.
    QCOMPARE(frm->Config().LastCommandId, std::string());
    QCOMPARE(SavedText(), std::string());
}

void TestFrmMainActions::EditCommandWorksOnACopy()
{
    auto frm = NewWindow();
    TAppConfig& config = frm->Config();
    // LastCommandId names Disk usage while row 1, Memory, is selected: Edit must work on the
    // selected row.
    config.LastCommandId = config.GetCommand(0)->Id;
    SelectRow(frm->LstCmd, 1);
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        Child<QLineEdit>(ADialog, "EdName")->setText(Q("Changed"));
        return ClickCancel(ADialog);
    });
    // A cancelled dialog leaves the command's name as it was, so the dialog edits a copy that is
    // only written back on OK.
    frm->BtnCmdEdit->click();
    QCOMPARE(config.GetCommand(1)->Name, std::string("Memory"));
    QCOMPARE(SavedText(), std::string());

    script.PushDialog([&](QDialog& ADialog) {
        // The name's surrounding spaces and the command's trailing newline are expected to be
        // trimmed.
        Child<QLineEdit>(ADialog, "EdName")->setText(Q(" RAM "));
        Child<QPlainTextEdit>(ADialog, "EdCmd")->setPlainText(Q("free -h\n"));
        return ClickOK(ADialog);
    });
    // The menu item edits the same selected row as the button.
    frm->MiEditCmd->trigger();
    const TCommandItem* edited = config.GetCommand(1);
    QCOMPARE(edited->Name, std::string("RAM"));
    QCOMPARE(edited->Command, std::string("free -h"));
    QCOMPARE(frm->MemCmd->toPlainText(), Q("free -h"));
    // The list row is rebuilt from the edited values.
    QCOMPARE(frm->LstCmd->item(1)->text(), Q("RAM\uFF1Afree -h"));
    // The editor now holds the edited command, and the selection stays on it.
    QCOMPARE(config.LastCommandId, edited->Id);
    QCOMPARE(SelectedRow(frm->LstCmd), 1);
    QCOMPARE(SavedText(), config.ToText());
}

void TestFrmMainActions::DeleteCommandAsks()
{
    auto frm = NewWindow();
    TAppConfig& config = frm->Config();
    const std::string memoryId = config.GetCommand(1)->Id;
    // RefreshCommands after setting LastCommandId puts the selection on Memory, which is the
    // command the delete then asks about.
    config.LastCommandId = memoryId;
    frm->RefreshCommands();
    frm->MemCmd->setPlainText(Q("free -m"));
    TUIScript script;
    // Answers are used in push order: the first delete gets No and the second gets Yes.
    script.PushAnswer(maNo);
    script.PushAnswer(maYes);
    // Answering No keeps all three commands and writes nothing.
    frm->BtnCmdDel->click();
    QCOMPARE(config.GetCommandCount(), 3);
    QCOMPARE(SavedText(), std::string());
    frm->MiDelCmd->trigger();
    QCOMPARE(script.Boxes().size(), size_t(2));
    QCOMPARE(script.Boxes()[1].Text, Q("Delete command \"Memory\"?"));
    QCOMPARE(script.Boxes()[1].Buttons, mbYesNo);
    QCOMPARE(config.GetCommandCount(), 2);
    QCOMPARE(config.FindCommand(memoryId), nullptr);
    // Deleting the command named by LastCommandId clears it.
    QCOMPARE(config.LastCommandId, std::string());
    QCOMPARE(Rows(frm->LstCmd).size(), 2);
    // After the delete the selection falls back to the first row.
    QCOMPARE(SelectedRow(frm->LstCmd), 0);
    QCOMPARE(frm->MemCmd->toPlainText(), Q("free -m")); // the editor keeps its text
    // Deleting writes no output line.
    QCOMPARE(frm->OutLineCount(), 0);
    QCOMPARE(SavedText(), config.ToText());
}

void TestFrmMainActions::LoadMakesTheCommandTheOneReselected()
{
    auto frm = NewWindow();
    TAppConfig& config = frm->Config();
    frm->MemCmd->setPlainText(Q("replaced"));
    // The editor's "replaced" text is overwritten by the load.
    SelectRow(frm->LstCmd, 2);
    frm->BtnLoadSel->click();
    QCOMPARE(frm->MemCmd->toPlainText(), Q("uptime"));
    QCOMPARE(config.LastCommandId, config.GetCommand(2)->Id);
    QCOMPARE(LastOutLine(*frm), Q("Loaded command: Uptime"));
    QCOMPARE(SavedText(), config.ToText());

    // A later refill comes back to it.
    SelectRow(frm->LstCmd, 0);
    frm->EdFilter->setText(Q("e"));
    frm->EdFilter->clear();
    QCOMPARE(SelectedRow(frm->LstCmd), 2);
    // The menu item and a double click load too.
    SelectRow(frm->LstCmd, 1);
    frm->MiLoadCmd->trigger();
    QCOMPARE(LastOutLine(*frm), Q("Loaded command: Memory"));
    // Mouse events need a shown window with real item geometry.
    frm->show();
    QVERIFY(QTest::qWaitForWindowExposed(frm.get()));
    const QPoint at = frm->LstCmd->visualItemRect(frm->LstCmd->item(0)).center();
    // A single click first selects row 0, so the double click that follows loads that row.
    QTest::mouseClick(frm->LstCmd->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(frm->LstCmd->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(LastOutLine(*frm), Q("Loaded command: Disk usage"));
    QCOMPARE(frm->MemCmd->toPlainText(), Q("df -h"));
}

void TestFrmMainActions::UpdateKeepsTheNameAndTrimsTheText()
{
    auto frm = NewWindow();
    TAppConfig& config = frm->Config();
    SelectRow(frm->LstCmd, 0);
    TUIScript script;
    // Text made only of whitespace counts as empty: a warning is shown and the stored command
    // stays "df -h".
    frm->MemCmd->setPlainText(Q(" \n\t "));
    frm->BtnUpdateSel->click();
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(script.Boxes()[0].Kind, mkWarning);
    QCOMPARE(script.Boxes()[0].Text, Q("The command is empty, nothing to save."));
    QCOMPARE(config.GetCommand(0)->Command, std::string("df -h"));

    // The stored text is trimmed, while the command keeps its name.
    frm->MemCmd->setPlainText(Q("  du -sh /var \n"));
    frm->BtnUpdateSel->click();
    QCOMPARE(config.GetCommand(0)->Name, std::string("Disk usage"));
    QCOMPARE(config.GetCommand(0)->Command, std::string("du -sh /var"));
    QCOMPARE(frm->LstCmd->item(0)->text(), Q("Disk usage\uFF1Adu -sh /var"));
    QCOMPARE(LastOutLine(*frm), Q("# Selected command updated."));
    QCOMPARE(SavedText(), config.ToText());
}

// Update writes the editor's text into the command the editor holds, never silently into another one.
void TestFrmMainActions::UpdateGoesToTheCommandInTheEditor()
{
    auto frm = NewWindow();
    TAppConfig& config = frm->Config();
    // Loading Disk usage makes it the command the editor holds.
    SelectRow(frm->LstCmd, 0);
    frm->BtnLoadSel->click();
    QCOMPARE(frm->MemCmd->toPlainText(), Q("df -h"));

    // Edit another command: the editor shows it afterwards, and so does the list's selection.
    SelectRow(frm->LstCmd, 2);
    TUIScript script;
    script.PushDialog([](QDialog& ADialog) {
        Child<QPlainTextEdit>(ADialog, "EdCmd")->setPlainText(Q("uptime -p"));
        return ClickOK(ADialog);
    });
    // A confirmed Edit of Uptime puts its new text in the editor and makes Uptime the command the
    // editor holds.
    frm->BtnCmdEdit->click();
    QCOMPARE(frm->MemCmd->toPlainText(), Q("uptime -p"));
    QCOMPARE(SelectedRow(frm->LstCmd), 2);
    // The editor's command and the selected row now agree, so Update writes to Uptime without
    // asking and Disk usage stays as it was.
    frm->MemCmd->setPlainText(Q("uptime -s"));
    frm->BtnUpdateSel->click();
    QCOMPARE(config.GetCommand(0)->Command, std::string("df -h"));
    QCOMPARE(config.GetCommand(2)->Command, std::string("uptime -s"));
    QVERIFY(script.Boxes().empty());

    // Another command selected after a load: the question names the one the text goes to; No changes nothing.
    SelectRow(frm->LstCmd, 0);
    frm->BtnLoadSel->click();
    SelectRow(frm->LstCmd, 1);
    frm->MemCmd->setPlainText(Q("df -i"));
    // The first Update gets No and changes nothing; the second gets Yes.
    script.PushAnswer(maNo);
    script.PushAnswer(maYes);
    frm->BtnUpdateSel->click();
    QCOMPARE(config.GetCommand(0)->Command, std::string("df -h"));
    frm->BtnUpdateSel->click();
    QCOMPARE(script.Boxes().size(), size_t(2));
    QCOMPARE(script.Boxes()[1].Text,
             Q("The editor holds the command \"Disk usage\". Update \"Disk usage\" with its text?"));
    // Yes writes into the editor's command, Disk usage, and leaves the selected Memory untouched.
    QCOMPARE(config.GetCommand(0)->Command, std::string("df -i"));
    QCOMPARE(config.GetCommand(1)->Command, std::string("free -m"));
}

void TestFrmMainActions::SaveAsTrimsTheName()
{
    auto frm = NewWindow();
    TAppConfig& config = frm->Config();
    frm->MemCmd->setPlainText(Q("\n  journalctl -b  \n"));
    TUIScript script;
    // Two names are pushed. The first Save As uses one, and the second Save As further down uses
    // the other.
    script.PushInput(Q("  Boot log \t"));
    script.PushInput(Q("Boot log"));
    frm->BtnSaveAs->click();
    // One click asks for exactly one name, with an empty start text and no password masking.
    QCOMPARE(script.Inputs().size(), size_t(1));
    QCOMPARE(script.Inputs()[0].Caption, Q("Save As"));
    QCOMPARE(script.Inputs()[0].Prompt, Q("Command name:"));
    QCOMPARE(script.Inputs()[0].Start, QString());
    QVERIFY(!script.Inputs()[0].Password);
    QCOMPARE(config.GetCommandCount(), 4);
    // The new command is appended at index 3, with a trimmed name and trimmed text.
    const TCommandItem* saved = config.GetCommand(3);
    QCOMPARE(saved->Name, std::string("Boot log"));
    QCOMPARE(saved->Command, std::string("journalctl -b"));
    QCOMPARE(config.LastCommandId, saved->Id);
    QCOMPARE(SelectedRow(frm->LstCmd), 3);
    QCOMPARE(LastOutLine(*frm), Q("# Saved as command: Boot log"));
    QCOMPARE(SavedText(), config.ToText());
    // The same name again is simply another command.
    frm->BtnSaveAs->click();
    QCOMPARE(config.GetCommandCount(), 5);
    QCOMPARE(config.GetCommand(4)->Name, std::string("Boot log"));
}

void TestFrmMainActions::SaveAsRefusals_data()
{
    QTest::addColumn<QString>("editor");
    QTest::addColumn<bool>("answered"); // false: the name box is cancelled
    QTest::addColumn<QString>("answer");
    // The number of name boxes expected; 0 means the editor was refused before a name was asked.
    QTest::addColumn<int>("asked"); // name boxes shown
    QTest::addColumn<QString>("warning");
    QTest::newRow("editor of spaces: no name asked")
        << "   " << true << "x" << 0 << "The command is empty, nothing to save.";
    QTest::newRow("empty editor") << "" << true << "x" << 0 << "The command is empty, nothing to save.";
    // A cancelled name box ends the action without any message.
    QTest::newRow("name box cancelled: silent") << "ls" << false << "" << 1 << "";
    // A name of blanks is asked for and then refused with a warning.
    QTest::newRow("name of blanks") << "ls" << true << " \t " << 1 << "Please enter a command name.";
}

void TestFrmMainActions::SaveAsRefusals()
{
    QFETCH(QString, editor);
    QFETCH(bool, answered);
    QFETCH(QString, answer);
    QFETCH(int, asked);
    QFETCH(QString, warning);
    auto frm = NewWindow();
    frm->MemCmd->setPlainText(editor);
    TUIScript script;
    // An input is pushed only when a name box is expected; nullopt plays Cancel.
    if (asked > 0)
        script.PushInput(answered ? std::optional<QString>(answer) : std::nullopt);
    frm->BtnSaveAs->click();
    QCOMPARE(int(script.Inputs().size()), asked);
    QCOMPARE(script.Boxes().size(), size_t(warning.isEmpty() ? 0 : 1));
    if (!warning.isEmpty()) {
        QCOMPARE(script.Boxes()[0].Kind, mkWarning);
        QCOMPARE(script.Boxes()[0].Text, warning);
    }
    // Every refusal leaves the three commands, no output line and no file.
    QCOMPARE(frm->Config().GetCommandCount(), 3);
    QCOMPARE(frm->OutLineCount(), 0);
    QCOMPARE(SavedText(), std::string());
}

void TestFrmMainActions::ClearEmptiesTheEditor()
{
    auto frm = NewWindow();
    frm->MemCmd->setPlainText(Q("rm -rf /tmp/x"));
    frm->BtnClearCmd->click();
    QCOMPARE(frm->MemCmd->toPlainText(), QString());
    // Clear only empties the editor and leaves the stored commands alone.
    QCOMPARE(frm->Config().GetCommandCount(), 3);
}

void TestFrmMainActions::SaveFailureIsReportedAndStopsTheAction()
{
    auto frm = NewWindow();
    // The folder in this path is never created inside the fresh test folder, so every save fails.
    frm->Config().FileName = FDir->File("missing/folder/pellmar.json");
    frm->MemCmd->setPlainText(Q("whoami"));
    TUIScript script;
    script.PushInput(Q("Who"));
    frm->BtnSaveAs->click();
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(script.Boxes()[0].Kind, mkError);
    // The error text names the file that could not be written.
    QVERIFY2(script.Boxes()[0].Text.contains(Q("pellmar.json")), qPrintable(script.Boxes()[0].Text));
    // The change stays in memory; the rest of the action did not run.
    QCOMPARE(frm->Config().GetCommandCount(), 4);
    QCOMPARE(frm->OutLineCount(), 0);

    // Deleting still leaves a list without the freed command.
    script.PushAnswer(maYes);
    SelectRow(frm->LstCmd, 0);
    frm->BtnCmdDel->click();
    QCOMPARE(frm->Config().GetCommandCount(), 3);
    QCOMPARE(Rows(frm->LstCmd).size(), 3);
    // Every id the window lists must still be found in the config, so no row refers to the deleted
    // item.
    for (const std::string& row : frm->CommandRows())
        QVERIFY(frm->Config().IndexOfCommand(row) >= 0);
    // Three boxes in order: the Save As error, the delete question and the delete's save error.
    QCOMPARE(script.Boxes().size(), size_t(3));
    QCOMPARE(script.Boxes()[2].Kind, mkError);
}

// Another program deletes an item the window shows, then an action of the window saves: the window shows the
// file's lists as they are now, never reads the dropped item's freed memory, and says nothing wrong.
void TestFrmMainActions::DeletedElsewhere_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("outLines");
    // Uptime is deleted elsewhere. Load still fills the editor with its text and reports it in one
    // output line, while the list is left with the two remaining commands.
    QTest::newRow("Load of the deleted command")
        << "BtnLoadSel" << QStringList{Q("Disk usage"), Q("Memory")} << Q("Conn: Build  (ci@build.example:2222)") << 1;
    // Word wrap saves, and afterwards the list shows the file's two remaining commands, with no
    // output line.
    QTest::newRow("word wrap, then the selected row")
        << "MiWordWrap" << QStringList{Q("Disk usage"), Q("Memory")} << Q("Conn: Build  (ci@build.example:2222)") << 0;
    // The active profile is deleted elsewhere. Connect shows all three commands and falls back to
    // the first profile in the label.
    QTest::newRow("Connect to the deleted profile")
        << "TbConnect" << QStringList{Q("Disk usage"), Q("Memory"), Q("Uptime")} << Q("Conn: Web  (www@web.example:22)")
        << 0;
}

void TestFrmMainActions::DeletedElsewhere()
{
    QFETCH(QString, action);
    QFETCH(QStringList, commands);
    QFETCH(QString, label);
    QFETCH(int, outLines);
    auto frm = NewWindow();
    frm->MiWordWrap->trigger(); // the window has saved the file once
    // Row 2, Uptime, is selected before the file changes under the window.
    SelectRow(frm->LstCmd, 2);
    // A second config loaded from the same file plays the other program.
    TAppConfig other;
    other.FileName = frm->Config().FileName;
    other.Load();
    // The Connect row deletes the window's active profile; every other row deletes Uptime at index
    // 2.
    if (action == Q("TbConnect"))
        other.DeleteConnection(other.IndexOfConnection(frm->Config().ActiveConnectionId));
    else
        other.DeleteCommand(2);
    std::string error;
    // The other program's save must succeed, or the case tests nothing.
    QVERIFY(other.Save(error));

    TUIScript script;
    Trigger(*frm, action);
    QStringList names;
    // FindCommand is dereferenced for every listed id, so each row must name a command the config
    // still holds.
    for (const std::string& id : frm->CommandRows())
        names << QString::fromStdString(frm->Config().FindCommand(id)->Name);
    QCOMPARE(names, commands);
    QCOMPARE(Rows(frm->LstCmd).size(), commands.size());
    // The current command, if any, must be the config's own item for its id, not a dropped one.
    if (const TCommandItem* current = frm->CurrentCmd())
        QVERIFY(frm->Config().FindCommand(current->Id) == current);
    QCOMPARE(frm->LblCurConn->text(), label);
    // The change made elsewhere must not be reported as an error.
    QCOMPARE(script.Boxes().size(), size_t(0));
    QCOMPARE(frm->OutLineCount(), outLines);
    if (action == Q("BtnLoadSel")) {
        QCOMPARE(frm->MemCmd->toPlainText(), Q("uptime"));
        QCOMPARE(LastOutLine(*frm), Q("Loaded command: Uptime"));
    }
}

void TestFrmMainActions::NewConnection()
{
    auto frm = NewWindow();
    TAppConfig& config = frm->Config();
    // The active id is kept to show that a cancelled New leaves it alone.
    const std::string active = config.ActiveConnectionId;
    QString proposedName, proposedHost;
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        proposedName = Child<QLineEdit>(ADialog, "EdName")->text();
        proposedHost = Child<QLineEdit>(ADialog, "EdHost")->text();
        Child<QLineEdit>(ADialog, "EdUser")->setText(Q("me"));
        return ClickCancel(ADialog);
    });
    frm->TbNewConn->trigger();
    // Two existing profiles give the proposed name "New connection 3".
    QCOMPARE(proposedName, Q("New connection 3"));
    // The same documentation address Manage Connections > New proposes.
    QCOMPARE(proposedHost, Q("192.0.2.1"));
    QCOMPARE(config.GetConnectionCount(), 2);
    QCOMPARE(config.ActiveConnectionId, active);
    QCOMPARE(SavedText(), std::string());

    script.PushDialog([&](QDialog& ADialog) {
        Child<QLineEdit>(ADialog, "EdUser")->setText(Q("me"));
        return ClickOK(ADialog);
    });
    // The File menu item takes the same path as the toolbar button.
    FileMenuItem(*frm, "&New Connection")->trigger();
    QCOMPARE(config.GetConnectionCount(), 3);
    // A confirmed New connection becomes the active one, and the label shows the default port.
    QCOMPARE(config.ActiveConnectionId, config.GetConnection(2)->Id);
    QCOMPARE(frm->LblCurConn->text(), Q("Conn: New connection 3  (me@192.0.2.1:22)"));
    QCOMPARE(SavedText(), config.ToText());
}

void TestFrmMainActions::EditConnection()
{
    auto frm = NewWindow();
    TAppConfig& config = frm->Config();
    TSSHConnection* build = config.GetConnection(1);
    // A trust entry is added to show that editing the profile keeps it.
    build->AddTrust("SHA256:trustedtrustedtrustedtrustedtrustedtrusted12");
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        Child<QLineEdit>(ADialog, "EdHost")->setText(Q("elsewhere.example"));
        return ClickCancel(ADialog);
    });
    frm->MiEditConn->trigger();
    // A cancelled dialog leaves the host unchanged and writes nothing.
    QCOMPARE(build->Host, std::string("build.example"));
    QCOMPARE(SavedText(), std::string());

    QString shownName;
    script.PushDialog([&](QDialog& ADialog) {
        shownName = Child<QLineEdit>(ADialog, "EdName")->text();
        // The host's surrounding spaces are expected to be trimmed.
        Child<QLineEdit>(ADialog, "EdHost")->setText(Q(" ci.example "));
        return ClickOK(ADialog);
    });
    frm->MiEditConn->trigger();
    QCOMPARE(shownName, Q("Build")); // the active connection is the one edited
    // The same object stays at index 1, so it is updated in place and its trust entry survives.
    QCOMPARE(config.GetConnection(1), build);
    QCOMPARE(build->Host, std::string("ci.example"));
    QCOMPARE(build->Trusts.Count(), size_t(1));
    QCOMPARE(frm->LblCurConn->text(), Q("Conn: Build  (ci@ci.example:2222)"));
    QCOMPARE(LastOutLine(*frm), Q("# Connection updated: Build  (ci@ci.example:2222)"));
    QCOMPARE(SavedText(), config.ToText());
}

void TestFrmMainActions::DeleteConnectionFallsBackToTheFirst()
{
    auto frm = NewWindow();
    TAppConfig& config = frm->Config();
    TUIScript script;
    // Two Yes answers, one for each of the two deletes.
    script.PushAnswer(maYes);
    script.PushAnswer(maYes);
    frm->MiDelConn->trigger();
    QCOMPARE(script.Boxes()[0].Text, Q("Delete connection \"Build  (ci@build.example:2222)\"?"));
    QCOMPARE(config.GetConnectionCount(), 1);
    // Deleting the active profile clears the active id, and the label then falls back to the first
    // profile.
    QCOMPARE(config.ActiveConnectionId, std::string());
    QCOMPARE(frm->LblCurConn->text(), Q("Conn: Web  (www@web.example:22)"));
    QCOMPARE(SavedText(), config.ToText());
    // Without an active one the first is the current connection, and the last one goes too.
    frm->MiDelConn->trigger();
    QCOMPARE(script.Boxes()[1].Text, Q("Delete connection \"Web  (www@web.example:22)\"?"));
    QCOMPARE(config.GetConnectionCount(), 0);
    // With no profiles left the label shows none.
    QCOMPARE(frm->LblCurConn->text(), Q("Conn: none"));
    QCOMPARE(frm->OutLineCount(), 0);
    QCOMPARE(SavedText(), config.ToText());
}

void TestFrmMainActions::ManageConnectionsRefreshesTheLabel()
{
    auto frm = NewWindow();
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        // Row 0 of the dialog's tree is Web; Use makes it the active profile.
        auto* list = Child<QTreeWidget>(ADialog, "LV");
        list->setCurrentItem(list->topLevelItem(0));
        Child<QPushButton>(ADialog, "BtnUse")->click();
        // The handler returns whatever result the Use button left on the dialog.
        return ADialog.result();
    });
    frm->BtnConnManage->click();
    // The window refreshes its label from the new active id and saves.
    QCOMPARE(frm->Config().ActiveConnectionId, frm->Config().GetConnection(0)->Id);
    QCOMPARE(frm->LblCurConn->text(), Q("Conn: Web  (www@web.example:22)"));
    QCOMPARE(SavedText(), frm->Config().ToText());
}

void TestFrmMainActions::SettingsAreStoredAndApplied()
{
    auto frm = NewWindow();
    TAppConfig& config = frm->Config();
    QVERIFY(!frm->WordWrap());
    // Both values start opposite to the expected defaults, so the checks prove the dialog really
    // showed the stored settings.
    bool shownWrap = true;
    int shownKeep = 0;
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        shownWrap = Child<QCheckBox>(ADialog, "ChkWrap")->isChecked();
        shownKeep = Child<QSpinBox>(ADialog, "Spin")->value();
        Child<QCheckBox>(ADialog, "ChkWrap")->setChecked(true);
        Child<QSpinBox>(ADialog, "Spin")->setValue(12);
        Child<QLineEdit>(ADialog, "EdBackupPass")->setText(Q("backup phrase"));
        return ClickOK(ADialog);
    });
    frm->MiSettings->trigger();
    QVERIFY(!shownWrap);
    // The keep-alive value shown is 5 minutes, the config's starting value.
    QCOMPARE(shownKeep, 5);
    QVERIFY(config.WordWrap);
    QCOMPARE(config.KeepAliveMinutes, 12);
    QCOMPARE(config.BackupPassphrase, std::string("backup phrase"));
    QVERIFY(frm->WordWrap());
    // OK applies word wrap to the window, the menu check mark and the output editor, as well as to
    // the config.
    QVERIFY(frm->MiWordWrap->isChecked());
    QCOMPARE(frm->MemOut->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(SavedText(), config.ToText());
}

void TestFrmMainActions::SettingsCancelledChangeNothing()
{
    auto frm = NewWindow();
    TAppConfig& config = frm->Config();
    // A passphrase is set in memory to show that Cancel keeps it.
    config.BackupPassphrase = "kept";
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        Child<QCheckBox>(ADialog, "ChkWrap")->setChecked(true);
        Child<QSpinBox>(ADialog, "Spin")->setValue(30);
        Child<QLineEdit>(ADialog, "EdBackupPass")->clear();
        return ClickCancel(ADialog);
    });
    frm->MiSettings->trigger();
    QVERIFY(!config.WordWrap);
    // Cancel keeps the keep-alive value at 5 and writes nothing.
    QCOMPARE(config.KeepAliveMinutes, 5);
    QCOMPARE(config.BackupPassphrase, std::string("kept"));
    QVERIFY(!frm->WordWrap());
    QCOMPARE(SavedText(), std::string());
}

// QTEST_MAIN creates the application object the widgets need and runs every private slot as a
// test. The .moc include is required because Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(TestFrmMainActions)
#include "test_FrmMainActions.moc"
