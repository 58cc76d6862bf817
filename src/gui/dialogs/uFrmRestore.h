// The restore options dialog: replace everything or merge, and what a merge does with names already in use.
#pragma once

#include "core/backup/uBackup.h"

#include <QDialog>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

class TfrmRestore : public QDialog
{
public:
    // Shows the dialog for a backup holding ACounts. AMode and AConflict are bmReplace and ncSkip unless the user
    // confirms; then they are the choices made (the duplicate choice also when replacing). True on confirmation.
    static bool Edit(QWidget* AOwner, const TBackupCounts& ACounts, TBackupMode& AMode, TNameConflict& AConflict);

    TfrmRestore(QWidget* AOwner, const TBackupCounts& ACounts);

    // The duplicates group is usable only for a merge.
    void DoModeChange();

    QLabel* LblSummary = nullptr;
    QGroupBox* FRgMode = nullptr;
    QRadioButton* RbReplace = nullptr;
    QRadioButton* RbMerge = nullptr;
    QGroupBox* FRgConflict = nullptr;
    QRadioButton* RbSkip = nullptr;
    QRadioButton* RbOverwrite = nullptr;
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnCancel = nullptr;

private:
    QButtonGroup* FModeGroup = nullptr;
    QButtonGroup* FConflictGroup = nullptr;
};
