// Folder properties: a folder's name and the defaults it gives the profiles below it (user, port, private key
// file, jump host) and its tags.
#pragma once

#include <QDialog>

#include <string>

class QComboBox;
class QLineEdit;
class TAppConfig;
class TGroup;

class TfrmGroupDlg : public QDialog
{
public:
    // Shows the dialog modally on AGroup; true when the user confirmed with OK, and only then is AGroup changed.
    // AConfig: the profiles the jump host is chosen from; a jump host that would make a profile below the folder
    // reach itself is refused.
    static bool Edit(QWidget* AOwner, TGroup& AGroup, TAppConfig& AConfig);

    TfrmGroupDlg(QWidget* AOwner, TGroup& AGroup, TAppConfig& AConfig);

    // The first failing check's message in AMsg.
    [[nodiscard]] bool Validate(QString& AMsg) const;

private:
    void DoOk();

    // Why the chosen jump host cannot be saved; empty when it can.
    std::string JumpLoop() const;

    TGroup& FGroup;
    TAppConfig& FConfig;
    QLineEdit* FEdName = nullptr;
    QLineEdit* FEdUser = nullptr;
    QLineEdit* FEdPort = nullptr;
    QLineEdit* FEdKeyFile = nullptr;
    QComboBox* FCmbJump = nullptr;
    QLineEdit* FEdTags = nullptr;
};
