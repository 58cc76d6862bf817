// Bulk edit: one change to many profiles (user, port, key file, jump host, folder, tags added or removed), a line
// saying how many of them it changes, and OK applying it in memory with the values before kept for one Undo.
#pragma once

#include "core/config/uBulkEdit.h"

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class TAppConfig;

class TfrmBulkEdit : public QDialog
{
public:
    // Shows the dialog on the profiles AIds; true when OK applied a change (AUndo then restores it). The caller
    // saves.
    static bool Edit(QWidget* AOwner, TAppConfig& AConfig, const std::vector<std::string>& AIds, TBulkUndo& AUndo);

    TfrmBulkEdit(QWidget* AOwner, TAppConfig& AConfig, const std::vector<std::string>& AIds);

    // The change as the controls stand.
    TBulkChange Change() const;
    const TBulkUndo& Undo() const { return FUndo; }

private:
    void DoChanged();
    void DoOk();

    TAppConfig& FConfig;
    std::vector<std::string> FIds;
    TBulkUndo FUndo;
    QComboBox* FCmbUserMode = nullptr;
    QLineEdit* FEdUser = nullptr;
    QComboBox* FCmbPortMode = nullptr;
    QLineEdit* FEdPort = nullptr;
    QComboBox* FCmbKeyMode = nullptr;
    QLineEdit* FEdKeyFile = nullptr;
    QComboBox* FCmbJumpMode = nullptr;
    QComboBox* FCmbJump = nullptr;
    QComboBox* FCmbFolderMode = nullptr;
    QComboBox* FCmbFolder = nullptr;
    QLineEdit* FEdAddTags = nullptr;
    QLineEdit* FEdRemoveTags = nullptr;
    QLabel* FLblPreview = nullptr;
};
