// The question for the passphrase a new backup is sealed with, asked when the settings hold none.
#pragma once

#include <QDialog>

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfrmBackupPass : public QDialog
{
public:
    // Asks for the passphrase twice. On OK returns true with the passphrase and whether the user wants it kept
    // in the settings; otherwise leaves both.
    static bool Ask(QWidget* AOwner, std::string& APassphrase, bool& ARemember);

    explicit TfrmBackupPass(QWidget* AOwner);

    // Closes with OK only for a passphrase entered the same twice that is not empty nor the built-in one.
    void DoOK();

    QLabel* LblPrompt = nullptr;
    QLineEdit* EdPass = nullptr;
    QLineEdit* EdRepeat = nullptr;
    QCheckBox* ChkRemember = nullptr;
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnCancel = nullptr;
};
