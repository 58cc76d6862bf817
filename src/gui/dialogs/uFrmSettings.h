// The dialog of the user settings: word wrap of the output, the idle minutes before a session is closed, and the
// passphrase that seals backups.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

class QCheckBox;
class QLineEdit;
class QSpinBox;

class TfrmSettings : public QDialog
{
public:
    // Shows the dialog modally with the values passed in. On OK returns true with the user's values, the minutes
    // limited to 1 .. 30 and the passphrase exactly as typed (empty: the built-in one); otherwise leaves them.
    static bool Edit(QWidget* AOwner, bool& AWrap, int32_t& AKeepAlive, std::string& ABackupPassphrase);

    TfrmSettings(QWidget* AOwner, bool AWrap, int32_t AKeepAlive, const std::string& ABackupPassphrase);

private:
    void DoOK();
    void DoCancel();

    QCheckBox* FChkWrap = nullptr;
    QSpinBox* FSpin = nullptr;
    QLineEdit* FEdBackupPass = nullptr;
};
