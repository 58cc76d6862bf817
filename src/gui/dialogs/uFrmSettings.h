// The dialog of the user settings: word wrap of the output, the idle minutes before a session is closed, the
// passphrase that seals backups, and how long and how much run history is kept.
#pragma once

#include "core/config/uAppConfig.h"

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
    // History: days and megabytes kept, 0 in either turns the history off.
    // ATerminal, when given: Open Shell's terminal command, as typed.
    static bool Edit(QWidget* AOwner, bool& AWrap, int32_t& AKeepAlive, std::string& ABackupPassphrase,
                     int32_t& AHistoryDays, int32_t& AHistoryMB, std::string* ATerminal = nullptr);
    // The same without the history settings (they are shown at their defaults and not returned).
    static bool Edit(QWidget* AOwner, bool& AWrap, int32_t& AKeepAlive, std::string& ABackupPassphrase);

    TfrmSettings(QWidget* AOwner, bool AWrap, int32_t AKeepAlive, const std::string& ABackupPassphrase,
                 int32_t AHistoryDays = DefaultHistoryDays, int32_t AHistoryMB = DefaultHistoryMB);

private:
    void DoOK();
    void DoCancel();

    QCheckBox* FChkWrap = nullptr;
    QSpinBox* FSpin = nullptr;
    QLineEdit* FEdBackupPass = nullptr;
    QSpinBox* FSpinHistDays = nullptr;
    QSpinBox* FSpinHistMB = nullptr;
    QLineEdit* FEdTerminal = nullptr;
};
