/*
 * Asks how a backup is restored, with a summary of the backup's counts at the top. RadioGroup
 * builds two groups: one for replace versus merge, and one for skip versus overwrite when names
 * clash. Edit reads each group's checked id, where 1 is always the second button, and DoModeChange
 * keeps the clash group enabled only while merge is chosen.
 */
#include "gui/dialogs/uFrmRestore.h"

#include "core/base/uStrings.h"
#include "gui/kit/uUI.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace {

// A caption-less group of two radio buttons side by side (ids 0 and 1), the first one chosen.
QGroupBox* RadioGroup(QWidget* AParent, const char* AName, int ATop, QButtonGroup*& AGroup, QRadioButton*& AFirst,
                      const char* AFirstCaption, QRadioButton*& ASecond, const char* ASecondCaption)
{
    // The box itself is placed at absolute geometry; the grid only arranges the two buttons inside
    // it.
    auto* box = new QGroupBox(AParent);
    box->setObjectName(UIName(AName));
    box->setGeometry(UIPx(16), UIPx(ATop), UIPx(438), UIPx(72));
    auto* grid = new QGridLayout(box);
    AGroup = new QButtonGroup(box);
    AFirst = new QRadioButton(UIStr(AFirstCaption), box);
    ASecond = new QRadioButton(UIStr(ASecondCaption), box);
    // Edit and DoModeChange compare against ids 0 and 1, so the order of the captions passed in
    // fixes what each choice means.
    AGroup->addButton(AFirst, 0);
    AGroup->addButton(ASecond, 1);
    grid->addWidget(AFirst, 0, 0);
    grid->addWidget(ASecond, 0, 1);
    AFirst->setChecked(true);
    return box;
}

} // namespace

bool TfrmRestore::Edit(QWidget* AOwner, const TBackupCounts& ACounts, TBackupMode& AMode, TNameConflict& AConflict)
{
    // Set before the dialog runs, so Cancel, Esc or closing the window leaves the outputs at
    // bmReplace and ncSkip.
    AMode = bmReplace;
    AConflict = ncSkip;
    TfrmRestore dialog(AOwner, ACounts);
    if (UIExecDialog(dialog) != QDialog::Accepted)
        return false;
    AMode = dialog.FModeGroup->checkedId() == 1 ? bmMerge : bmReplace;
    // The clash choice is read even when replace was chosen and its group was disabled.
    AConflict = dialog.FConflictGroup->checkedId() == 1 ? ncOverwrite : ncSkip;
    return true;
}

TfrmRestore::TfrmRestore(QWidget* AOwner, const TBackupCounts& ACounts) : QDialog(AOwner)
{
    setObjectName(UIName("frmRestore"));
    setWindowTitle(UIStr(SRestoreCaption));
    setFont(UIDefaultFont());
    setFixedSize(UIPx(470), UIPx(330));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);

    // SRestoreContents is filled with the three counts in this order: connections, commands, key
    // files.
    LblSummary =
        UILabel(this, 16, 14, 438,
                QString::asprintf(SRestoreContents, ACounts.Connections, ACounts.Commands, ACounts.KeyFiles), false);
    LblSummary->setObjectName(UIName("LblSummary"));
    LblSummary->setWordWrap(true);
    LblSummary->setGeometry(UIPx(16), UIPx(14), UIPx(438), UIPx(40));

    UILabel(this, 16, 62, 200, UIStr(SRestoreLblMode), false)->setObjectName(UIName("LblMode"));
    FRgMode = RadioGroup(this, "FRgMode", 84, FModeGroup, RbReplace, SRestoreModeReplace, RbMerge, SRestoreModeMerge);
    RbReplace->setObjectName(UIName("RbReplace"));
    RbMerge->setObjectName(UIName("RbMerge"));
    // The id that idClicked sends is dropped; DoModeChange reads the checked id itself.
    connect(FModeGroup, &QButtonGroup::idClicked, this, &TfrmRestore::DoModeChange);

    UILabel(this, 16, 168, 200, UIStr(SRestoreLblConflict), false)->setObjectName(UIName("LblConflict"));
    FRgConflict =
        RadioGroup(this, "FRgConflict", 190, FConflictGroup, RbSkip, SRestoreSkip, RbOverwrite, SRestoreOverwrite);
    RbSkip->setObjectName(UIName("RbSkip"));
    RbOverwrite->setObjectName(UIName("RbOverwrite"));

    BtnOK = UIButton(this, 266, 282, 92, 32, UIStr(SRestoreBtnOK), this, &QDialog::accept);
    BtnOK->setObjectName(UIName("BtnOK"));
    BtnOK->setDefault(true);
    // Esc and closing the window reject the dialog as Cancel does.
    BtnCancel = UIButton(this, 366, 282, 92, 32, UIStr(SRestoreBtnCancel), this, &QDialog::reject);
    BtnCancel->setObjectName(UIName("BtnCancel"));

    // Called once here so the clash group starts disabled, which matches the replace button that
    // RadioGroup checks first.
    DoModeChange();
}

void TfrmRestore::DoModeChange()
{
    FRgConflict->setEnabled(FModeGroup->checkedId() == 1);
}
