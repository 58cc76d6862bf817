/*
 * Builds a modal folder picker for a move: a combo box whose first entry is the top level,
 * followed by each folder from FolderChoices except those inside any folder being moved. Each
 * entry carries its folder id as item data, empty for the top level, and Chosen reads that data
 * back after Pick has run the dialog.
 */
#include "gui/dialogs/uFrmMoveTo.h"

#include "core/base/uStrings.h"
#include "core/config/uAppConfig.h"
#include "core/profile/uFolderEdit.h"
#include "gui/kit/uFrmCommon.h"
#include "gui/kit/uUI.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

bool TfrmMoveTo::Pick(QWidget* AOwner, const TAppConfig& AConfig, const std::vector<std::string>& AMovedFolders,
                      std::string& AGroupId)
{
    // AGroupId also serves as the current folder, so that entry starts selected; it is written
    // only when the user confirms.
    TfrmMoveTo dialog(AOwner, AConfig, AMovedFolders, AGroupId);
    if (UIExecDialog(dialog) != QDialog::Accepted)
        return false;
    AGroupId = dialog.Chosen();
    return true;
}

TfrmMoveTo::TfrmMoveTo(QWidget* AOwner, const TAppConfig& AConfig, const std::vector<std::string>& AMovedFolders,
                       const std::string& ACurrent)
    : QDialog(AOwner)
{
    setObjectName(UIName("frmMoveTo"));
    UIInitDialog(*this, UIStr(SMoveToCaption), 400, 104, false);
    UILabel(this, 12, 16, 70, UIStr(SMoveToPrompt), false)->setObjectName(UIName("LblFolder"));
    FCmbFolder = UICombo(this, 88, 12, 300);
    FCmbFolder->setObjectName(UIName("CmbFolder"));
    // Added first, so it stays selected when ACurrent is empty, unknown or among the excluded
    // folders.
    FCmbFolder->addItem(UIStr(SFolderTopLevel), QString());
    for (const TFolderChoice& choice : FolderChoices(AConfig)) {
        if (std::any_of(AMovedFolders.begin(), AMovedFolders.end(),
                        [&](const std::string& AMoved) { return FolderIsWithin(AConfig, choice.Id, AMoved); }))
            continue;
        FCmbFolder->addItem(QString::fromStdString(choice.Path), QString::fromStdString(choice.Id));
        if (choice.Id == ACurrent)
            FCmbFolder->setCurrentIndex(FCmbFolder->count() - 1);
    }
    QPushButton* ok = UIButton(this, 188, 60, 96, 32, UIStr(SBtnOK), this, &QDialog::accept);
    ok->setObjectName(UIName("BtnOK"));
    UISetDefaultButton(ok);
    QPushButton* cancel = UIButton(this, 292, 60, 96, 32, UIStr(SBtnCancel), this, &QDialog::reject);
    cancel->setObjectName(UIName("BtnCancel"));
}

std::string TfrmMoveTo::Chosen() const
{
    // Empty item data means the top level.
    return FCmbFolder->currentData().toString().toStdString();
}
