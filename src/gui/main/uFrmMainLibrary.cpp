// The main window's command list and the actions on saved commands and connection profiles.
#include "gui/main/uFrmMain.h"

#include "core/base/uFileUtil.h"
#include "core/base/uScopeGuard.h"
#include "core/base/uStrings.h"
#include "gui/dialogs/uFrmCmdDlg.h"
#include "gui/dialogs/uFrmConnManage.h"
#include "gui/dialogs/uFrmSshImport.h"
#include "gui/dialogs/uProfileFlow.h"
#include "gui/kit/uFrmCommon.h"
#include "gui/kit/uUI.h"
#include "gui/main/uFindBox.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <algorithm>
#include <iterator>
#include <utility>

// ---- Command list and connection label

TCommandItem* TfrmMain::CurrentCmd() const
{
    const int row = LstCmd->currentRow();
    if (row < 0 || static_cast<size_t>(row) >= FCmdRows.size() || !LstCmd->item(row)->isSelected())
        return nullptr;
    return FConfig->FindCommand(FCmdRows[static_cast<size_t>(row)]);
}

void TfrmMain::ShowCurrentConnection()
{
    const TSSHConnection* conn = FConfig->ActiveConnection();
    if (LblCurConn) {
        LblCurConn->setText(conn ? UIStr(SConnPrefix) + ProfileText(*conn, TFolderIndex(*FConfig)) : UIStr(SConnNone));
        LblCurConn->adjustSize();
    }
    if (FConfig->GetConnectionCount() == 0)
        SetStatus(UIStr(SStatusNoConnection));
}

void TfrmMain::RefreshConnections()
{
    ShowCurrentConnection();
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
        FCmdRows.push_back(cmd->Id);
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

// The window after New or Edit of a profile: the label shows the profile as it is in memory, also when the file
// could not be written (the box said so); a save that took in another program's changes refills the commands too.
TProfileOutcome ShowProfileOutcome(TfrmMain& AFrm, TProfileOutcome AOutcome)
{
    if (AOutcome == poSaved && AFrm.Config().LastSave().Merged)
        AFrm.RefreshCommands();
    if (AOutcome != poCancelled)
        AFrm.RefreshConnections();
    return AOutcome;
}

} // namespace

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
    if (!SaveConfig())
        return;
    RefreshCommands();
    LoadEditor(*cmd);
}

void TfrmMain::LoadEditor(const TCommandItem& ACmd)
{
    ReplaceEditorText(QString::fromStdString(ACmd.Command));
    FEditorCmdId = ACmd.Id;
}

void TfrmMain::ReplaceEditorText(const QString& AText)
{
    // One edit Ctrl+Z takes back, so text typed before a Load is never lost.
    QTextCursor cursor(MemCmd->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(AText);
    cursor.endEditBlock();
    MemCmd->moveCursor(QTextCursor::Start);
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
    if (!SaveConfig())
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
    (void)SaveConfig();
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
    const QString name = QString::fromStdString(cmd->Name);
    if (!SaveConfig())
        return;
    AppendOut(UIStr(SOutCmdLoaded).arg(name));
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
    if (!SaveConfig())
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
    if (!SaveConfig())
        return;
    RefreshCommands();
    AppendOut(UIStr(SOutCmdSavedAs).arg(name));
}

void TfrmMain::DoCmdClearEditor()
{
    MemCmd->clear();
    FEditorCmdId.clear();
}

// The connection actions work on the current connection: the active profile, else the first one. New proposes the
// new profile in its folder, as Manage Connections does with the profile selected there.
void TfrmMain::DoConnNew()
{
    const TSSHConnection* current = FConfig->ActiveConnection();
    std::string id;
    ShowProfileOutcome(*this, RunNewProfile(this, *FConfig, current ? current->GroupId : std::string(), id));
}

void TfrmMain::DoConnEdit()
{
    const TSSHConnection* conn = FConfig->ActiveConnection();
    if (!conn) {
        UIShowInfo(this, UIStr(SConnSelectFirst));
        return;
    }
    const std::string id = conn->Id;
    if (ShowProfileOutcome(*this, RunEditProfile(this, *FConfig, id)) != poSaved)
        return;
    if (const TSSHConnection* edited = FConfig->FindConnection(id))
        AppendOut(UIStr(SOutConnUpdated).arg(QString::fromStdString(edited->Display())));
}

void TfrmMain::DoConnDel()
{
    TSSHConnection* conn = FConfig->ActiveConnection();
    if (!conn || !UIConfirm(this, UIStr(SConnDelConfirm).arg(QString::fromStdString(conn->Display()))))
        return;
    // RefreshConnections closes a session to the deleted profile; a connection under way finds it gone and stops.
    FConfig->DeleteConnection(FConfig->IndexOfConnection(conn->Id));
    RefreshConnections();
    (void)SaveConfig();
}

void TfrmMain::DoConnImport()
{
    if (TfrmSshImport::Run(this, *FConfig, UserHomeDir()))
        RefreshConnections();
}

void TfrmMain::DoFindConn()
{
    if (!FindBox) {
        FindBox = new TFindBox(this);
        FindBox->OnChoose = [this](const std::string& AId, bool AConnect) { DoFindChosen(AId, AConnect); };
    }
    const TSSHConnection* current = FConfig->ActiveConnection();
    FindBox->Open(*FConfig, current ? current->Id : std::string());
}

void TfrmMain::DoFindChosen(const std::string& AId, bool AConnect)
{
    // Another profile must not become current under a running command: its output would be shown as the new one's.
    if (!FIdle) {
        ShowRefusal(frBusy);
        return;
    }
    const TSSHConnection* conn = FConfig->FindConnection(AId);
    if (!conn)
        return;
    if (FConfig->ActiveConnectionId != AId) {
        FConfig->ActiveConnectionId = AId;
        if (!SaveConfig())
            return;
        RefreshConnections();
    }
    if (AConnect)
        DoConnect();
}

void TfrmMain::DoConnManage()
{
    TfrmConnManage::Show_(this, *FConfig);
    RefreshConnections();
}
