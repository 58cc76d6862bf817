// The window that lists every connection profile in a tree of folders and creates, edits, deletes, moves and picks
// them, changes many at once (with one Undo) and filters them as the find box does. Every change is saved at once.
#pragma once

#include "core/config/uBulkEdit.h"

#include <QDialog>
#include <QStringList>

#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QTreeWidgetItem;
class TAppConfig;
class TGroup;
class TProfileTree;
class TSSHConnection;

class TfrmConnManage : public QDialog
{
public:
    // Shows the window modally on AConfig; the caller re-reads the configuration afterwards.
    static void Show_(QWidget* AOwner, TAppConfig& AConfig);

    TfrmConnManage(QWidget* AOwner, TAppConfig& AConfig);

    // Rebuilds the tree and selects the active profile's row (else the first row).
    void RefreshList();
    // The profile of the selected row (the current one when several are), or null (none, or a folder).
    TSSHConnection* SelectedConn() const;
    // The profiles the selection names: each selected profile, and every profile in a selected folder or below it.
    std::vector<std::string> SelectedProfileIds() const;

    void DoNew();
    void DoEdit();
    void DoDelete();
    void DoUse();
    void DoClose();
    void DoDblClick();
    // The context menu's Open Shell: the selected profile in the user's terminal.
    void DoOpenShell();
    void DoNewFolder();
    void DoRenameFolder();
    void DoFolderProps();
    void DoMoveTo();
    void DoBulkEdit();
    // Gives the profiles of the last bulk edit their values before it, and saves.
    void DoUndo();

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    // Rebuilds the tree and selects the items of the ids given (profiles, folders), else as RefreshList.
    void Rebuild(const std::vector<std::string>& AProfiles, const std::vector<std::string>& AFolders);
    // Hides what the filter box does not find; a folder shows while something below it does.
    void ApplyFilter();
    // The folder the current item is or sits in: where New and New Folder put what they make.
    std::string CurrentFolder() const;
    // The selected folder (the current item when it is one), else empty.
    std::string SelectedFolderId() const;
    // Puts the profiles and folders into folder AGroupId (empty: the top level) and saves; refuses, with a message
    // and nothing changed, a folder moved into itself or below itself.
    void MoveItems(const QStringList& AProfiles, const QStringList& AFolders, const std::string& AGroupId);
    void DeleteFolder(const std::string& AGroupId);
    // Asks for a folder's name (AName: the proposal, then the answer trimmed); an empty one is refused with a message.
    bool AskFolderName(const char* ACaption, QString& AName);
    // The selected folder, else null after telling the user to select one.
    const TGroup* SelectedFolderOrSay();
    void Save();

    TAppConfig& FConfig;
    TProfileTree* FLV = nullptr;
    QLineEdit* FEdFilter = nullptr;
    QPushButton* FBtnUndo = nullptr;
    TBulkUndo FUndo;
};
