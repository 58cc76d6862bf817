// The backup and restore flows of the Tools menu: the file, the passphrase, sealing or opening, the restore
// options, and taking back a restore that cannot be saved.
#pragma once

#include <QString>

class QWidget;
class TAppConfig;

// Writes a backup of AConfig to a file the user chooses; the output pane's line on success, empty when nothing
// was written (the user cancelled or was told why).
QString RunBackup(QWidget* AParent, TAppConfig& AConfig);

enum TRestoreOutcome
{
    roNothing,   // nothing changed
    roRestored,  // the backup is in the configuration and saved; AOutLine says what came in
    roTakenBack, // the restore could not be saved and was taken back exactly (the user was told)
};

// Restores a backup the user chooses into AConfig.
TRestoreOutcome RunRestore(QWidget* AParent, TAppConfig& AConfig, QString& AOutLine);
