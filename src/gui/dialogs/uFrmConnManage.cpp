/*
 * Builds the profile manager window over the caller's TAppConfig: a filter bar, a tree of folders
 * and profiles, and a button bar. Actions change FConfig first, usually save at once, then call
 * Rebuild with the ids to select, so the tree is always rebuilt from the configuration and never
 * edited in place. ApplyFilter runs at the end of each rebuild and on every change of the filter
 * text. The selection helpers map tree items back to ids through the tree's KindRole and IdRole
 * data, and FUndo keeps the last bulk edit until DoUndo uses it up.
 */
#include "gui/dialogs/uFrmConnManage.h"

#include "core/base/uScopeGuard.h"
#include "core/base/uStrings.h"
#include "core/config/uAppConfig.h"
#include "core/profile/uFolderEdit.h"
#include "core/profile/uFolders.h"
#include "gui/dialogs/uFrmBulkEdit.h"
#include "gui/dialogs/uFrmGroupDlg.h"
#include "gui/dialogs/uFrmMoveTo.h"
#include "gui/dialogs/uProfileFlow.h"
#include "gui/dialogs/uProfileTree.h"
#include "gui/kit/uFrmCommon.h"
#include "gui/kit/uOpenShell.h"
#include "gui/kit/uUI.h"

#include <QAction>
#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace {

// Converts a std::string to a QString with fromStdString, which reads it as UTF-8.
QString Text(const std::string& AText)
{
    return QString::fromStdString(AText);
}

// Linear search; MoveItems uses it to drop repeated profile ids.
bool Contains(const std::vector<std::string>& AList, const std::string& AItem)
{
    return std::find(AList.begin(), AList.end(), AItem) != AList.end();
}

} // namespace

// The window lives on the stack and runs modally; changes were already saved by the actions while
// it was open.
void TfrmConnManage::Show_(QWidget* AOwner, TAppConfig& AConfig)
{
    TfrmConnManage window(AOwner, AConfig);
    UIExecDialog(window);
}

// Both bars are built before the tree, which is then docked to the client area between them.
TfrmConnManage::TfrmConnManage(QWidget* AOwner, TAppConfig& AConfig) : QDialog(AOwner), FConfig(AConfig)
{
    setObjectName(UIName("frmConnManage"));
    UIInitDialog(*this, UIStr(SConnMgrCaption), 640, 380, true);
    // The buttons keep their places: the window never gets narrower than the top bar's row of them, and keeps a few
    // rows of the tree between its bars.
    setMinimumSize(UIPx(640), UIPx(240));

    QWidget* top = UIPanelAlign(this, alTop, 40);
    top->setObjectName(UIName("PnlFilter"));
    FEdFilter = UIEdit(top, 8, 5, 290, false);
    FEdFilter->setObjectName(UIName("EdFilter"));
    FEdFilter->setPlaceholderText(UIStr(SConnMgrFilterHint));
    FEdFilter->setToolTip(UIStr(SConnMgrFilterHint));
    FEdFilter->setClearButtonEnabled(true);
    // The filter is reapplied on every change of the text, clearing included.
    connect(FEdFilter, &QLineEdit::textChanged, this, &TfrmConnManage::ApplyFilter);
    UIButton(top, 306, 4, 100, 32, UIStr(SConnMgrNewFolder), this, &TfrmConnManage::DoNewFolder)
        ->setObjectName(UIName("BtnNewFolder"));
    UIButton(top, 410, 4, 106, 32, UIStr(SConnMgrBulkEdit), this, &TfrmConnManage::DoBulkEdit)
        ->setObjectName(UIName("BtnBulkEdit"));
    // Undo stays disabled until a bulk edit leaves something to undo.
    FBtnUndo = UIButton(top, 520, 4, 112, 32, UIStr(SConnMgrUndo), this, &TfrmConnManage::DoUndo);
    FBtnUndo->setObjectName(UIName("BtnUndo"));
    FBtnUndo->setEnabled(false);

    QWidget* bar = UIPanelAlign(this, alBottom, 48);
    bar->setObjectName(UIName("PnlButtons"));
    // Builds one bottom-bar button at the given left edge and width, with its object name and
    // click handler.
    auto button = [&](const char* AName, int ALeft, int AWidth, const char* ACaption, auto AOnClick) {
        QPushButton* result = UIButton(bar, ALeft, 8, AWidth, 32, UIStr(ACaption), this, AOnClick);
        result->setObjectName(UIName(AName));
        return result;
    };
    button("BtnNew", 8, 96, SConnMgrNew, &TfrmConnManage::DoNew);
    button("BtnEdit", 108, 96, SConnMgrEdit, &TfrmConnManage::DoEdit);
    button("BtnDelete", 208, 96, SConnMgrDelete, &TfrmConnManage::DoDelete);
    // Use is made the dialog's default button.
    UISetDefaultButton(button("BtnUse", 344, 120, SConnMgrUse, &TfrmConnManage::DoUse));
    button("BtnClose", 468, 96, SConnMgrClose, &TfrmConnManage::DoClose);

    FLV = new TProfileTree(this);
    FLV->setObjectName(UIName("LV"));
    UIDock(FLV, alClient);
    UIAddColumn(FLV, UIStr(SConnMgrColName), 180);
    UIAddColumn(FLV, UIStr(SConnMgrColUser), 120);
    UIAddColumn(FLV, UIStr(SConnMgrColHost), 180);
    UIAddColumn(FLV, UIStr(SConnMgrColPort), 70);
    UIAddColumn(FLV, UIStr(SConnMgrColAuth), 100);
    // Each action is added to the tree, and Qt::ActionsContextMenu shows the tree's actions as its
    // context menu.
    auto action = [&](const char* AName, const char* ACaption, void (TfrmConnManage::*AOnClick)()) {
        auto* result = new QAction(UIStr(ACaption), FLV);
        result->setObjectName(UIName(AName));
        connect(result, &QAction::triggered, this, AOnClick);
        FLV->addAction(result);
    };
    action("MiOpenShell", SMiOpenShell, &TfrmConnManage::DoOpenShell);
    action("MiNewFolder", SConnMgrNewFolder, &TfrmConnManage::DoNewFolder);
    action("MiRenameFolder", SMiRenameFolder, &TfrmConnManage::DoRenameFolder);
    action("MiFolderProps", SMiFolderProps, &TfrmConnManage::DoFolderProps);
    action("MiMoveTo", SMiMoveTo, &TfrmConnManage::DoMoveTo);
    action("MiBulkEdit", SConnMgrBulkEdit, &TfrmConnManage::DoBulkEdit);
    FLV->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Drag and drop goes through the same MoveItems as Move To, so the same folder-into-itself
    // refusal applies.
    FLV->OnDrop = [this](const QStringList& AProfiles, const QStringList& AFolders, const std::string& AGroupId) {
        MoveItems(AProfiles, AFolders, AGroupId);
    };
    // A double click anywhere in the table counts, also below the last row.
    FLV->viewport()->installEventFilter(this);
    // First fill: nothing asked for, so the active profile (else the first row) gets selected.
    RefreshList();
}

void TfrmConnManage::RefreshList()
{
    Rebuild({}, {});
}

// Example: Rebuild({"p1"}, {}) after editing p1 selects p1's row again and scrolls it into view.
void TfrmConnManage::Rebuild(const std::vector<std::string>& AProfiles, const std::vector<std::string>& AFolders)
{
    // The tree gets its repainting back when the rebuild ends, also when it ends by an exception.
    FLV->setUpdatesEnabled(false);
    const TScopeExit updates([this] { FLV->setUpdatesEnabled(true); });
    FLV->clear();

    // Folders first as items, placed under their parents once all exist; a broken folder shows at the top level.
    std::unordered_map<std::string, QTreeWidgetItem*> folderItems;
    std::vector<const TGroup*> chain;
    std::vector<QTreeWidgetItem*> topFolders;
    std::unordered_map<QTreeWidgetItem*, QList<QTreeWidgetItem*>> subFolders;
    std::vector<const TGroup*> groups;
    // Folders are sorted by ASCII-lowercased name; stable_sort keeps configuration order for names
    // that compare equal.
    for (int i = 0; i < FConfig.GetGroupCount(); ++i)
        groups.push_back(FConfig.GetGroup(i));
    std::stable_sort(groups.begin(), groups.end(),
                     [](const TGroup* A, const TGroup* B) { return LowerAscii(A->Name) < LowerAscii(B->Name); });
    // Folders whose parent chain FolderChain accepts; only these are nested under a parent and can
    // hold profiles.
    std::unordered_set<std::string> sound;
    for (const TGroup* g : groups) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, Text(g->Name));
        item->setText(1, Text(g->User));
        item->setText(3, g->Port > 0 ? QString::number(g->Port) : QString());
        item->setToolTip(0, Text(JoinTags(g->Tags)));
        QFont bold = item->font(0);
        bold.setBold(true);
        item->setFont(0, bold);
        item->setData(0, TProfileTree::KindRole, TProfileTree::pkFolder);
        item->setData(0, TProfileTree::IdRole, Text(g->Id));
        folderItems[g->Id] = item;
        // The chain vector is reused for each folder; only the returned flag is used here.
        if (FolderChain(FConfig, g->Id, chain))
            sound.insert(g->Id);
    }
    for (const TGroup* g : groups) {
        // Example: B at the top level and A with parent B gives subFolders[B] = {A} and topFolders
        // = {B}; a folder with a rejected chain lands in topFolders even when it names a parent.
        QTreeWidgetItem* item = folderItems[g->Id];
        if (sound.count(g->Id) && !g->ParentId.empty())
            subFolders[folderItems[g->ParentId]] << item;
        else
            topFolders.push_back(item);
    }

    // The palette's placeholder-text brush greys the values a profile takes from its folder.
    const QBrush inheritedBrush = FLV->palette().brush(QPalette::PlaceholderText);
    QList<QTreeWidgetItem*> topRows;
    std::unordered_map<QTreeWidgetItem*, QList<QTreeWidgetItem*>> folderRows;
    std::unordered_map<std::string, QTreeWidgetItem*> profileItems;
    for (int i = 0; i < FConfig.GetConnectionCount(); ++i) {
        const TSSHConnection* conn = FConfig.GetConnection(i);
        TInheritedFrom from;
        // Effective gives the values the profile ends up with after its folders, and fills from
        // with the folder path each value came from.
        const TSSHConnection shown = Effective(*conn, FConfig, &from);
        auto* row = new QTreeWidgetItem;
        // A profile without a name is listed by its host.
        row->setText(0, Text(conn->Name.empty() ? conn->Host : conn->Name));
        row->setText(1, Text(shown.User));
        row->setText(2, Text(conn->Host));
        row->setText(3, QString::number(shown.Port));
        // akKey and akAgent have their own captions; any other kind shows as password.
        row->setText(4, UIStr(conn->Auth == akKey ? SAuthKey : conn->Auth == akAgent ? SAuthAgent : SAuthPassword));
        // A value the profile takes from its folder is greyed, and says where it comes from.
        const std::pair<int, const std::string*> inherited[] = {{1, &from.User}, {3, &from.Port}};
        for (const auto& [column, path] : inherited)
            if (!path->empty()) {
                row->setForeground(column, inheritedBrush);
                row->setToolTip(column, UIStr(SConnDlgFrom).arg(Text(*path)));
            }
        row->setData(0, TProfileTree::KindRole, TProfileTree::pkProfile);
        row->setData(0, TProfileTree::IdRole, Text(conn->Id));
        // A profile row does not accept drops onto itself.
        row->setFlags(row->flags() & ~Qt::ItemIsDropEnabled);
        // A profile whose folder is missing or has a rejected chain is shown at the top level.
        const bool inFolder = !conn->GroupId.empty() && sound.count(conn->GroupId);
        (inFolder ? folderRows[folderItems[conn->GroupId]] : topRows) << row;
        profileItems[conn->Id] = row;
    }
    // Each folder: its profiles, then its folders; the top level the same way.
    for (auto& [folder, rows] : folderRows)
        folder->addChildren(rows);
    for (auto& [folder, children] : subFolders)
        folder->addChildren(children);
    for (QTreeWidgetItem* folder : topFolders)
        topRows << folder;
    FLV->addTopLevelItems(topRows);
    // Expanded before filtering, so the filter's hidden state is set on the fresh items.
    FLV->expandAll();
    ApplyFilter();

    // Profiles given are selected before folders given; the first item found becomes the current
    // one.
    FLV->clearSelection();
    QTreeWidgetItem* current = nullptr;
    auto select = [&](QTreeWidgetItem* AItem) {
        if (!current)
            current = AItem;
        AItem->setSelected(true);
    };
    for (const std::string& id : AProfiles)
        if (auto it = profileItems.find(id); it != profileItems.end())
            select(it->second);
    for (const std::string& id : AFolders)
        if (auto it = folderItems.find(id); it != folderItems.end())
            select(it->second);
    // Nothing given was found: the active profile, else the first top-level item, which may be a
    // folder or null in an empty tree.
    if (!current) {
        auto active = profileItems.find(FConfig.ActiveConnectionId);
        current = active != profileItems.end() ? active->second : FLV->topLevelItem(0);
    }
    if (current) {
        // Select with Rows adds the current row to the selection already made instead of replacing
        // it.
        FLV->setCurrentItem(current, 0, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        FLV->scrollToItem(current);
    } else {
        // An empty tree has no current item.
        FLV->setCurrentItem(nullptr);
    }
}

void TfrmConnManage::ApplyFilter()
{
    // An empty query hides nothing; only a non-empty one runs FindProfiles, which gives connection
    // indexes turned into ids here.
    const TProfileQuery query(FEdFilter->text().toStdString());
    std::unordered_set<std::string> found;
    if (!query.Empty()) {
        const TFolderIndex index(FConfig);
        for (int i : FindProfiles(FConfig, index, query))
            found.insert(FConfig.GetConnection(i)->Id);
    }
    // Profiles first: a folder shows when any item below it does, so its children decide before it.
    std::vector<QTreeWidgetItem*> folders;
    // The iterator walks every item, parents before their children, so folders are only collected
    // in this pass and decided afterwards.
    for (QTreeWidgetItemIterator it(FLV); *it; ++it) {
        if (TProfileTree::KindOf(*it) == TProfileTree::pkFolder)
            folders.push_back(*it);
        else
            (*it)->setHidden(!query.Empty() && !found.count(TProfileTree::IdOf(*it)));
    }
    // Deeper folders come later in the walk: deciding from the last one up settles children before parents.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        // Example: with a query matching only a profile in Prod/Web, Web shows through that
        // profile and Prod through Web; a folder with no match below it is hidden.
        bool shown = query.Empty();
        // The loop stops at the first visible child.
        for (int i = 0; i < (*it)->childCount() && !shown; ++i)
            shown = !(*it)->child(i)->isHidden();
        (*it)->setHidden(!shown);
    }
}

// Null too when the profile's id is no longer in the configuration.
TSSHConnection* TfrmConnManage::SelectedConn() const
{
    const QList<QTreeWidgetItem*> selected = FLV->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    // The current item wins when it is among the selected ones, otherwise the first selected item
    // is used.
    QTreeWidgetItem* item = selected.contains(FLV->currentItem()) ? FLV->currentItem() : selected.constFirst();
    if (TProfileTree::KindOf(item) != TProfileTree::pkProfile)
        return nullptr;
    return FConfig.FindConnection(TProfileTree::IdOf(item));
}

// A profile can be selected itself and also lie in a selected folder; seen keeps each id once, in
// order of first appearance.
std::vector<std::string> TfrmConnManage::SelectedProfileIds() const
{
    std::vector<std::string> ids;
    std::unordered_set<std::string> seen;
    auto add = [&](const std::string& AId) {
        if (seen.insert(AId).second)
            ids.push_back(AId);
    };
    for (const QTreeWidgetItem* item : FLV->selectedItems()) {
        if (TProfileTree::KindOf(item) == TProfileTree::pkProfile)
            add(TProfileTree::IdOf(item));
        else
            for (const std::string& id : ProfilesUnder(FConfig, TProfileTree::IdOf(item)))
                add(id);
    }
    return ids;
}

// A profile row gives its parent folder; a top-level profile or no current item gives empty, the
// top level.
std::string TfrmConnManage::CurrentFolder() const
{
    const QTreeWidgetItem* item = FLV->currentItem();
    if (item && TProfileTree::KindOf(item) != TProfileTree::pkFolder)
        item = item->parent();
    return item ? TProfileTree::IdOf(item) : std::string();
}

// Picks the item the same way as SelectedConn, but only answers for a folder.
std::string TfrmConnManage::SelectedFolderId() const
{
    const QList<QTreeWidgetItem*> selected = FLV->selectedItems();
    if (selected.isEmpty())
        return {};
    const QTreeWidgetItem* item = selected.contains(FLV->currentItem()) ? FLV->currentItem() : selected.constFirst();
    return TProfileTree::KindOf(item) == TProfileTree::pkFolder ? TProfileTree::IdOf(item) : std::string();
}

// UISaveConfig reports a failed write itself; the result is ignored.
void TfrmConnManage::Save()
{
    // The tree shows the profiles in memory, also when the file could not be written (the box said so).
    (void)UISaveConfig(this, FConfig);
}

// The new profile goes into the folder of the current item; RunNewProfile fills id, which is then
// selected.
void TfrmConnManage::DoNew()
{
    std::string id;
    // The tree shows the profiles in memory, also when the file could not be written (the box said so).
    if (RunNewProfile(this, FConfig, CurrentFolder(), id) != poCancelled)
        Rebuild({id}, {});
}

// With a folder selected, Edit edits the folder's properties instead.
void TfrmConnManage::DoEdit()
{
    if (!SelectedFolderId().empty()) {
        DoFolderProps();
        return;
    }
    const TSSHConnection* conn = SelectedConn();
    if (!conn) {
        UIShowInfo(this, UIStr(SConnSelectFirst));
        return;
    }
    // The id is kept by value for the rebuild after the editing flow.
    const std::string id = conn->Id;
    if (RunEditProfile(this, FConfig, id) != poCancelled)
        Rebuild({id}, {});
}

// A selected folder is deleted instead of a profile.
void TfrmConnManage::DoDelete()
{
    if (const std::string folder = SelectedFolderId(); !folder.empty()) {
        DeleteFolder(folder);
        return;
    }
    TSSHConnection* conn = SelectedConn();
    if (!conn)
        return;
    const std::string id = conn->Id;
    if (!UIConfirm(this, UIStr(SConnDelConfirm).arg(Text(conn->Display()))))
        return;
    // The index is looked up again by id after the confirmation box; a missing profile ends the
    // delete with nothing changed.
    const int index = FConfig.IndexOfConnection(id);
    if (index < 0)
        return;
    FConfig.DeleteConnection(index);
    Save();
    RefreshList();
}

// The question names the parent folder's path, or uses the top-level wording when there is none.
void TfrmConnManage::DeleteFolder(const std::string& AGroupId)
{
    const TGroup* group = FConfig.FindGroup(AGroupId);
    if (!group)
        return;
    const std::string parent = FolderPath(FConfig, group->ParentId);
    const QString question = parent.empty() ? UIStr(SFolderDelConfirmTop).arg(Text(group->Name))
                                            : UIStr(SFolderDelConfirm).arg(Text(group->Name), Text(parent));
    if (!UIConfirm(this, question))
        return;
    const int index = FConfig.IndexOfGroup(AGroupId);
    if (index < 0)
        return;
    FConfig.DeleteGroup(index);
    Save();
    RefreshList();
}

// The window closes only when the save succeeds; otherwise it stays open with the new active id
// already set in memory.
void TfrmConnManage::DoUse()
{
    TSSHConnection* conn = SelectedConn();
    if (!conn) {
        UIShowInfo(this, UIStr(SConnMgrSelectInList));
        return;
    }
    FConfig.ActiveConnectionId = conn->Id;
    if (UISaveConfig(this, FConfig))
        accept();
}

void TfrmConnManage::DoClose()
{
    reject();
}

// Only a profile is used; a double click on a folder or on empty space does nothing here.
void TfrmConnManage::DoDblClick()
{
    if (SelectedConn())
        DoUse();
}

// The event is passed on afterwards, so the tree still gets its own double-click handling.
bool TfrmConnManage::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched == FLV->viewport() && AEvent->type() == QEvent::MouseButtonDblClick) {
        // The first press of a double click normally selected the row under the pointer already; make sure.
        if (QTreeWidgetItem* row = FLV->itemAt(static_cast<QMouseEvent*>(AEvent)->position().toPoint()))
            FLV->setCurrentItem(row);
        DoDblClick();
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

void TfrmConnManage::DoOpenShell()
{
    const TSSHConnection* conn = SelectedConn();
    // With no profile selected an empty id is passed.
    UIOpenShell(this, FConfig, conn ? conn->Id : std::string());
}

void TfrmConnManage::DoNewFolder()
{
    // The current item's folder becomes the parent; if it is not found in the configuration the
    // new folder goes to the top level.
    const std::string parent = CurrentFolder();
    QString name = UIStr(SFolderNewName);
    if (!AskFolderName(SFolderNewCaption, name))
        return;
    TGroup* group = FConfig.AddGroup();
    group->Name = name.toStdString();
    group->ParentId = FConfig.FindGroup(parent) ? parent : std::string();
    const std::string id = group->Id;
    Save();
    Rebuild({}, {id});
}

bool TfrmConnManage::AskFolderName(const char* ACaption, QString& AName)
{
    // False when the user cancels the question.
    if (!UIInputQuery(this, UIStr(ACaption), UIStr(SFolderNamePrompt), AName))
        return false;
    // A name that is blank after trimming is refused with a warning.
    AName = TrimControl(AName);
    if (AName.isEmpty())
        UIShowWarning(this, UIStr(SFolderErrName));
    return !AName.isEmpty();
}

// Only a selected folder counts; a profile selection gives null and the message.
const TGroup* TfrmConnManage::SelectedFolderOrSay()
{
    const TGroup* group = FConfig.FindGroup(SelectedFolderId());
    if (!group)
        UIShowInfo(this, UIStr(SConnMgrSelectSome));
    return group;
}

void TfrmConnManage::DoRenameFolder()
{
    const TGroup* group = SelectedFolderOrSay();
    if (!group)
        return;
    const std::string id = group->Id;
    // The current name is proposed, and the answer replaces it.
    QString name = Text(group->Name);
    if (!AskFolderName(SFolderRenameCaption, name))
        return;
    // Looked up again: the question ran a nested event loop.
    TGroup* renamed = FConfig.FindGroup(id);
    if (!renamed)
        return;
    renamed->Name = name.toStdString();
    Save();
    Rebuild({}, {id});
}

// The dialog edits a copy; only on OK are the edited fields written to the stored folder, looked
// up again by id, while its Id and ParentId stay as they are.
void TfrmConnManage::DoFolderProps()
{
    const TGroup* group = SelectedFolderOrSay();
    if (!group)
        return;
    const std::string id = group->Id;
    TGroup copy = *group;
    if (!TfrmGroupDlg::Edit(this, copy, FConfig))
        return;
    TGroup* edited = FConfig.FindGroup(id);
    if (!edited)
        return;
    edited->Name = copy.Name;
    edited->User = copy.User;
    edited->Port = copy.Port;
    edited->PrivateKey = copy.PrivateKey;
    edited->JumpHostId = copy.JumpHostId;
    edited->Tags = copy.Tags;
    Save();
    Rebuild({}, {id});
}

void TfrmConnManage::DoMoveTo()
{
    QStringList profiles, folders;
    std::vector<std::string> movedFolders;
    // Selected folders and profiles are split by kind; the folder ids also go to the picker as
    // movedFolders.
    for (const QTreeWidgetItem* item : FLV->selectedItems()) {
        const QString id = item->data(0, TProfileTree::IdRole).toString();
        if (TProfileTree::KindOf(item) == TProfileTree::pkFolder) {
            folders << id;
            movedFolders.push_back(id.toStdString());
        } else {
            profiles << id;
        }
    }
    if (profiles.isEmpty() && folders.isEmpty()) {
        UIShowInfo(this, UIStr(SConnMgrSelectSome));
        return;
    }
    // The picker starts at the current folder and writes the chosen target back into target.
    std::string target = CurrentFolder();
    if (TfrmMoveTo::Pick(this, FConfig, movedFolders, target))
        MoveItems(profiles, folders, target);
}

void TfrmConnManage::MoveItems(const QStringList& AProfiles, const QStringList& AFolders, const std::string& AGroupId)
{
    // A target folder that no longer exists ends the move with nothing changed.
    if (!AGroupId.empty() && !FConfig.FindGroup(AGroupId))
        return;
    std::vector<std::string> profiles, folders;
    // Unknown folders are skipped; one folder that would land in itself or below itself refuses
    // the whole move before anything changes.
    for (const QString& id : AFolders) {
        const TGroup* group = FConfig.FindGroup(id.toStdString());
        if (!group)
            continue;
        if (FolderIsWithin(FConfig, AGroupId, group->Id)) {
            UIShowWarning(this, UIStr(SFolderIntoItself).arg(Text(group->Name)));
            return;
        }
        folders.push_back(group->Id);
    }
    // Unknown profile ids are skipped and repeated ones dropped.
    for (const QString& id : AProfiles)
        if (FConfig.FindConnection(id.toStdString()) && !Contains(profiles, id.toStdString()))
            profiles.push_back(id.toStdString());
    if (profiles.empty() && folders.empty())
        return;
    // Every id here was found above and nothing was removed since, so FindGroup is not null.
    for (const std::string& id : folders)
        FConfig.FindGroup(id)->ParentId = AGroupId;
    for (const std::string& id : profiles)
        FConfig.FindConnection(id)->GroupId = AGroupId;
    Save();
    Rebuild(profiles, folders);
}

// A folder in the selection contributes every profile in it and below it.
void TfrmConnManage::DoBulkEdit()
{
    const std::vector<std::string> ids = SelectedProfileIds();
    if (ids.empty()) {
        UIShowInfo(this, UIStr(SConnMgrSelectSome));
        return;
    }
    // FUndo is replaced only when the bulk edit is confirmed, so a cancelled one keeps the earlier
    // undo.
    TBulkUndo undo;
    if (!TfrmBulkEdit::Edit(this, FConfig, ids, undo))
        return;
    FUndo = std::move(undo);
    FBtnUndo->setEnabled(true);
    Save();
    Rebuild(ids, {});
}

// One level of undo: after it FUndo is emptied and the button is disabled.
void TfrmConnManage::DoUndo()
{
    if (FUndo.Empty())
        return;
    // The ids are collected before UndoBulkChange and the reset of FUndo, so the restored profiles
    // can be selected again.
    std::vector<std::string> ids;
    for (const TBulkUndo::TBefore& before : FUndo.Items)
        ids.push_back(before.Id);
    UndoBulkChange(FConfig, FUndo);
    FUndo = {};
    FBtnUndo->setEnabled(false);
    Save();
    Rebuild(ids, {});
}
