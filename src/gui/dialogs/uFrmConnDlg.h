// The dialog that creates or edits one SSH connection profile.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TAppConfig;
class TSSHConnection;
struct TInheritedFrom;
enum TAuthKind : int32_t;

class TfrmConnDlg : public QDialog
{
public:
    // Shows the dialog modally on AConn; true when the user confirmed with OK, and only then is AConn changed.
    // AConfig: the profiles the jump host is chosen from (AConn itself left out) and the folders; null offers
    // neither, and the profile keeps its folder.
    static bool Edit(QWidget* AOwner, TSSHConnection& AConn, const TAppConfig* AConfig = nullptr);

    TfrmConnDlg(QWidget* AOwner, TSSHConnection& AConn, const TAppConfig* AConfig = nullptr);

    // Shows the password controls, the key controls or neither (agent), as the authentication choice says.
    void AuthUI();
    // Shows what the chosen folder gives each empty field (user, port, key file, jump host): greyed in the field,
    // and "from Prod/Web" beside it.
    void InheritUI();
    // The first failing check's message in AMsg.
    [[nodiscard]] bool Validate(QString& AMsg) const;

private:
    void DoAuthChange();
    void DoBrowse();
    void DoOk();
    void DoCancel();
    // The Auth list's items stand in the order of TAuthKind, so the index is the kind.
    TAuthKind SelectedAuth() const;

    // The chosen folder's id, empty for the top level.
    std::string SelectedFolder() const;
    // The values the chosen folder gives the profile, and where each comes from.
    TSSHConnection Inherited(TInheritedFrom& AFrom) const;
    // The chosen jump host's id, empty for "(none)".
    std::string SelectedJumpHost() const;
    // Why the chosen jump host cannot be saved (the chain comes back to this profile); empty when it can.
    std::string JumpLoop() const;

    TSSHConnection& FConn;
    const TAppConfig* FConfig = nullptr;
    QComboBox* FCmbJump = nullptr;
    QLineEdit* FEdName = nullptr;
    QLineEdit* FEdHost = nullptr;
    QLineEdit* FEdPort = nullptr;
    QLineEdit* FEdUser = nullptr;
    QLineEdit* FEdPass = nullptr;
    QLineEdit* FEdKeyFile = nullptr;
    QLineEdit* FEdKeyPass = nullptr;
    QCheckBox* FChkSavePass = nullptr;
    QCheckBox* FChkRunAsTyped = nullptr;
    QCheckBox* FChkSaveKey = nullptr;
    QComboBox* FCmbAuth = nullptr;
    QLabel* FLblPass = nullptr;
    QLabel* FLblKeyFile = nullptr;
    QLabel* FLblKeyPass = nullptr;
    QPushButton* FBtnBrowse = nullptr;
    QComboBox* FCmbFolder = nullptr;
    QLineEdit* FEdTags = nullptr;
    QLabel* FLblUserFrom = nullptr;
    QLabel* FLblPortFrom = nullptr;
    QLabel* FLblKeyFileFrom = nullptr;
    QLabel* FLblJumpFrom = nullptr;
};

// The port text as the dialog reads it: blanks off both ends, a decimal integer, 0 when it is not one.
int ParsePortText(const QString& AText);
