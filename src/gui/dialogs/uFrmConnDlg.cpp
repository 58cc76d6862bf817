/*
 * Runs the modal dialog that edits one SSH connection profile in place: name, host, port, user,
 * authentication, jump host, folder and tags. The constructor fills the controls from AConn.
 * AuthUI shows only the fields the chosen authentication needs. InheritUI shows as placeholders
 * what the chosen folder would give the empty fields, with a label naming where each value comes
 * from. Inherited works that out by resolving a blank probe profile through Effective against
 * FConfig. DoOk writes back to FConn only after Validate passes, which also asks FConfig's
 * JumpChain whether the chosen jump host leads back to this profile. FConfig may be null; then no
 * jump hosts or folders are offered.
 */
#include "gui/dialogs/uFrmConnDlg.h"

#include "core/base/uStrings.h"
#include "core/config/uAppConfig.h"
#include "core/profile/uFolderEdit.h"
#include "core/profile/uFolders.h"
#include "gui/kit/uFrmCommon.h"
#include "gui/kit/uUI.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include <vector>

namespace {

QLabel* NamedLabel(QWidget* AParent, const char* AName, int ALeft, int ATop, int AWidth, const char* ACaption)
{
    QLabel* label = UILabel(AParent, ALeft, ATop, AWidth, UIStr(ACaption), false);
    label->setObjectName(UIName(AName));
    return label;
}

QLineEdit* NamedEdit(QWidget* AParent, const char* AName, int ALeft, int ATop, int AWidth, bool APassword,
                     const std::string& AText)
{
    QLineEdit* edit = UIEdit(AParent, ALeft, ATop, AWidth, APassword);
    edit->setObjectName(UIName(AName));
    edit->setText(QString::fromStdString(AText));
    return edit;
}

// Both save boxes sit at the same left edge beside their secret fields; only their top and checked
// state differ.
QCheckBox* SaveCheck(QWidget* AParent, const char* AName, int ATop, bool AChecked)
{
    auto* check = new QCheckBox(UIStr(SConnDlgSave), AParent);
    check->setObjectName(UIName(AName));
    check->setGeometry(UIPx(340), UIPx(ATop), UIPx(100), UIPx(24));
    check->setChecked(AChecked);
    return check;
}

std::string Utf8(const QString& AText)
{
    return AText.toUtf8().toStdString();
}

} // namespace

int ParsePortText(const QString& AText)
{
    bool ok = false;
    // Trimmed and read in base 10 only. For example, " 22 " gives 22, while "", "22a" or "0x16"
    // fail and give 0, which callers treat as no port. A number out of range such as 70000 is
    // returned as it is and is rejected later by Validate.
    const int port = TrimControl(AText).toInt(&ok, 10);
    return ok ? port : 0;
}

bool TfrmConnDlg::Edit(QWidget* AOwner, TSSHConnection& AConn, const TAppConfig* AConfig)
{
    TfrmConnDlg dialog(AOwner, AConn, AConfig);
    // AConn is edited in place: DoOk writes into the referenced profile before it accepts, so Edit
    // only reports whether that happened.
    return UIExecDialog(dialog) == QDialog::Accepted;
}

TfrmConnDlg::TfrmConnDlg(QWidget* AOwner, TSSHConnection& AConn, const TAppConfig* AConfig)
    : QDialog(AOwner), FConn(AConn), FConfig(AConfig)
{
    setObjectName(UIName("frmConnDlg"));
    UIInitDialog(*this, UIStr(SConnDlgCaption), 600, 504, false);

    UIHeader(this, 12, 10, 300, UIStr(SConnDlgHeader))->setObjectName(UIName("LblHeader"));
    NamedLabel(this, "LblName", 12, 44, 80, SConnDlgName);
    FEdName = NamedEdit(this, "EdName", 100, 40, 338, false, AConn.Name);
    // A proposed name ("New connection 3") is replaced by what the user types first.
    FEdName->selectAll();
    FEdName->setFocus();
    NamedLabel(this, "LblHost", 12, 82, 80, SConnDlgHost);
    FEdHost = NamedEdit(this, "EdHost", 100, 78, 250, false, AConn.Host);
    NamedLabel(this, "LblPort", 356, 82, 34, SConnDlgPort);
    // A port of 0 or less shows as an empty field, the same state that means "inherit" when DoOk
    // reads it back.
    FEdPort = NamedEdit(this, "EdPort", 394, 78, 44, false, AConn.Port > 0 ? std::to_string(AConn.Port) : "");
    NamedLabel(this, "LblUser", 12, 120, 80, SConnDlgUser);
    FEdUser = NamedEdit(this, "EdUser", 100, 116, 338, false, AConn.User);
    NamedLabel(this, "LblAuth", 12, 158, 80, SConnDlgAuth);
    FCmbAuth = UICombo(this, 100, 154, 338);
    FCmbAuth->setObjectName(UIName("CmbAuth"));
    FCmbAuth->addItems({UIStr(SAuthPassword), UIStr(SAuthKey), UIStr(SAuthAgent)});
    // The combo index is read back as the TAuthKind by SelectedAuth. Any stored value other than
    // key or agent opens as password.
    FCmbAuth->setCurrentIndex(AConn.Auth == akKey || AConn.Auth == akAgent ? AConn.Auth : akPassword);
    FLblPass = NamedLabel(this, "LblPass", 12, 196, 80, SConnDlgPass);
    FEdPass = NamedEdit(this, "EdPass", 100, 192, 230, true, AConn.Password);
    FChkSavePass = SaveCheck(this, "ChkSavePass", 194, AConn.SavePassword);
    FLblKeyFile = NamedLabel(this, "LblKeyFile", 12, 234, 80, SConnDlgKeyFile);
    FEdKeyFile = NamedEdit(this, "EdKeyFile", 100, 230, 250, false, AConn.PrivateKey);
    FBtnBrowse = UIButton(this, 358, 229, 80, 30, UIStr(SConnDlgBrowse), this, &TfrmConnDlg::DoBrowse);
    FBtnBrowse->setObjectName(UIName("BtnBrowse"));
    FLblKeyPass = NamedLabel(this, "LblKeyPass", 12, 272, 80, SConnDlgKeyPass);
    FEdKeyPass = NamedEdit(this, "EdKeyPass", 100, 268, 230, true, AConn.Passphrase);
    FChkSaveKey = SaveCheck(this, "ChkSaveKey", 270, AConn.SavePassphrase);
    connect(FCmbAuth, &QComboBox::currentIndexChanged, this, &TfrmConnDlg::DoAuthChange);
    // Called once here, since the signal fires only on later changes.
    AuthUI();
    NamedLabel(this, "LblJumpHost", 12, 310, 80, SConnJumpHost);
    FCmbJump = UICombo(this, 100, 306, 338);
    FCmbJump->setObjectName(UIName("CmbJumpHost"));
    FCmbJump->addItem(UIStr(SConnJumpNone), QString());
    for (int i = 0; AConfig && i < AConfig->GetConnectionCount(); ++i) {
        const TSSHConnection* other = AConfig->GetConnection(i);
        // The profile itself is left out so it cannot be chosen as its own jump host. Item data is
        // the profile id, not its display name.
        if (other->Id == AConn.Id)
            continue;
        FCmbJump->addItem(UIStr(other->Display().c_str()), UIStr(other->Id.c_str()));
        if (other->Id == AConn.JumpHostId)
            FCmbJump->setCurrentIndex(FCmbJump->count() - 1);
    }

    FChkRunAsTyped = new QCheckBox(UIStr(SConnRunAsTyped), this);
    FChkRunAsTyped->setObjectName(UIName("ChkRunAsTyped"));
    FChkRunAsTyped->setGeometry(UIPx(100), UIPx(344), UIPx(338), UIPx(24));
    FChkRunAsTyped->setToolTip(UIStr(SConnRunAsTypedTip));
    FChkRunAsTyped->setChecked(AConn.RunAsTyped);

    NamedLabel(this, "LblFolder", 12, 386, 80, SConnDlgFolder);
    FCmbFolder = UICombo(this, 100, 382, 338);
    FCmbFolder->setObjectName(UIName("CmbFolder"));
    FCmbFolder->addItem(UIStr(SFolderTopLevel), QString());
    // An empty GroupId is the top level, which is already listed first.
    bool folderListed = AConn.GroupId.empty();
    for (const TFolderChoice& choice : AConfig ? FolderChoices(*AConfig) : std::vector<TFolderChoice>()) {
        FCmbFolder->addItem(QString::fromStdString(choice.Path), QString::fromStdString(choice.Id));
        if (choice.Id == AConn.GroupId) {
            FCmbFolder->setCurrentIndex(FCmbFolder->count() - 1);
            folderListed = true;
        }
    }
    // A folder that is no choice (a broken link in the file, or no folders given) stays as it is unless changed.
    if (!folderListed) {
        // The added entry keeps the stored id as its data, so saving without touching the combo
        // writes the same GroupId back. Its text is the group's name when FindGroup finds one,
        // otherwise the raw id.
        const TGroup* group = AConfig ? AConfig->FindGroup(AConn.GroupId) : nullptr;
        FCmbFolder->addItem(QString::fromStdString(group ? group->Name : AConn.GroupId),
                            QString::fromStdString(AConn.GroupId));
        FCmbFolder->setCurrentIndex(FCmbFolder->count() - 1);
    }
    NamedLabel(this, "LblTags", 12, 424, 80, SConnDlgTags);
    FEdTags = NamedEdit(this, "EdTags", 100, 420, 338, false, JoinTags(AConn.Tags));
    FEdTags->setPlaceholderText(UIStr(SConnDlgTagsHint));
    // Where an inherited value comes from, beside its field.
    auto fromLabel = [&](const char* AName, int ATop) {
        QLabel* label = UILabel(this, 446, ATop, 146, QString(), false);
        label->setObjectName(UIName(AName));
        // The label uses the placeholder colour, so it is greyed like the inherited values shown
        // in the fields.
        label->setForegroundRole(QPalette::PlaceholderText);
        return label;
    };
    FLblPortFrom = fromLabel("LblPortFrom", 82);
    FLblUserFrom = fromLabel("LblUserFrom", 120);
    FLblKeyFileFrom = fromLabel("LblKeyFileFrom", 234);
    FLblJumpFrom = fromLabel("LblJumpHostFrom", 310);
    // Typing in user, port or key file runs InheritUI again, because a "from" label hides once its
    // field has text.
    for (QLineEdit* edit : {FEdUser, FEdPort, FEdKeyFile})
        connect(edit, &QLineEdit::textChanged, this, &TfrmConnDlg::InheritUI);
    // The folder decides what is inherited, and the jump selection decides whether the folder's
    // jump host is shown as the source.
    connect(FCmbFolder, &QComboBox::currentIndexChanged, this, &TfrmConnDlg::InheritUI);
    connect(FCmbJump, &QComboBox::currentIndexChanged, this, &TfrmConnDlg::InheritUI);
    // Run once after all its inputs exist, since it reads the folder, the jump list and the text
    // fields.
    InheritUI();

    QPushButton* ok = UIButton(this, 388, 462, 96, 32, UIStr(SBtnOK), this, &TfrmConnDlg::DoOk);
    ok->setObjectName(UIName("BtnOK"));
    UISetDefaultButton(ok);
    QPushButton* cancel = UIButton(this, 492, 462, 96, 32, UIStr(SBtnCancel), this, &TfrmConnDlg::DoCancel);
    cancel->setObjectName(UIName("BtnCancel"));
}

TAuthKind TfrmConnDlg::SelectedAuth() const
{
    const int index = FCmbAuth->currentIndex();
    return index == akKey || index == akAgent ? static_cast<TAuthKind>(index) : akPassword;
}

void TfrmConnDlg::AuthUI()
{
    // The agent holds the keys itself: neither a password nor a key file applies.
    const bool password = SelectedAuth() == akPassword;
    const bool key = SelectedAuth() == akKey;
    FLblPass->setVisible(password);
    FEdPass->setVisible(password);
    FChkSavePass->setVisible(password);
    FLblKeyFile->setVisible(key);
    FEdKeyFile->setVisible(key);
    FBtnBrowse->setVisible(key);
    FLblKeyPass->setVisible(key);
    FEdKeyPass->setVisible(key);
    FChkSaveKey->setVisible(key);
}

void TfrmConnDlg::DoAuthChange()
{
    AuthUI();
}

void TfrmConnDlg::DoBrowse()
{
    // Where OpenSSH keeps the user's keys, when there is such a folder.
    const QString ssh = QDir::home().filePath(QStringLiteral(".ssh"));
    QString fileName;
    // The dialog starts in ~/.ssh when that folder exists, otherwise in the home folder. The field
    // changes only when a file was chosen.
    if (UIOpenFileName(this, UIStr(SConnDlgBrowseTitle), UIStr(SConnDlgBrowseFilter), fileName,
                       QFileInfo(ssh).isDir() ? ssh : QDir::homePath()))
        FEdKeyFile->setText(fileName);
}

TSSHConnection TfrmConnDlg::Inherited(TInheritedFrom& AFrom) const
{
    // The profile without its own values in the chosen folder: what the folders give it.
    TSSHConnection probe;
    probe.Id = FConn.Id;
    // Port is set to 0 explicitly, so the folders' value or the default shows through rather than
    // a preset port.
    probe.Port = 0;
    probe.GroupId = SelectedFolder();
    if (!FConfig) {
        // Without a configuration nothing is inherited: every source path is emptied and only the
        // default port is filled in.
        AFrom = {};
        probe.Port = DefaultSSHPort;
        return probe;
    }
    return Effective(probe, *FConfig, &AFrom);
}

void TfrmConnDlg::InheritUI()
{
    TInheritedFrom from;
    const TSSHConnection inherited = Inherited(from);
    // A placeholder appears only when a folder gives the value. The "from" label appears only
    // while the field is also empty, since a typed value takes its place.
    auto show = [](QLineEdit* AEdit, QLabel* AFrom, const std::string& APath, const std::string& AValue) {
        AEdit->setPlaceholderText(APath.empty() ? QString() : QString::fromStdString(AValue));
        const bool shown = !APath.empty() && AEdit->text().isEmpty();
        AFrom->setText(shown ? UIStr(SConnDlgFrom).arg(QString::fromStdString(APath)) : QString());
        AFrom->setToolTip(AFrom->text());
    };
    show(FEdUser, FLblUserFrom, from.User, inherited.User);
    show(FEdPort, FLblPortFrom, from.Port, std::to_string(inherited.Port));
    show(FEdKeyFile, FLblKeyFileFrom, from.PrivateKey, inherited.PrivateKey);
    // "(none)" of the jump host list stands for the folder's jump host when a folder gives one, greyed.
    const TSSHConnection* jump =
        FConfig && !from.JumpHost.empty() ? FConfig->FindConnection(inherited.JumpHostId) : nullptr;
    // Item 0 keeps its empty id as data; only its text and colour change, so choosing it still
    // saves no jump host of its own.
    FCmbJump->setItemText(0, jump ? QString::fromStdString(jump->Display()) : UIStr(SConnJumpNone));
    FCmbJump->setItemData(0, jump ? QVariant(palette().brush(QPalette::PlaceholderText)) : QVariant(),
                          Qt::ForegroundRole);
    // The source label shows only while item 0 is selected, because any other choice replaces the
    // folder's jump host.
    const bool jumpShown = jump && FCmbJump->currentIndex() == 0;
    FLblJumpFrom->setText(jumpShown ? UIStr(SConnDlgFrom).arg(QString::fromStdString(from.JumpHost)) : QString());
    FLblJumpFrom->setToolTip(FLblJumpFrom->text());
}

std::string TfrmConnDlg::SelectedFolder() const
{
    // The top-level entry gives an empty id.
    return Utf8(FCmbFolder->currentData().toString());
}

bool TfrmConnDlg::Validate(QString& AMsg) const
{
    const int port = ParsePortText(FEdPort->text());
    TInheritedFrom from;
    const TSSHConnection inherited = Inherited(from);
    // An empty field takes the folder's value when a folder gives one.
    const bool portInherited = TrimControl(FEdPort->text()).isEmpty() && !from.Port.empty();
    // Checked as typed, blanks included: the path is used as typed.
    const QString keyFile =
        TrimControl(FEdKeyFile->text()).isEmpty() ? QString::fromStdString(inherited.PrivateKey) : FEdKeyFile->text();
    // The checks run in field order and stop at the first failure, so only one message is shown at
    // a time.
    if (TrimControl(FEdName->text()).isEmpty())
        AMsg = UIStr(SConnErrName);
    else if (TrimControl(FEdHost->text()).isEmpty())
        AMsg = UIStr(SConnErrHost);
    else if (!portInherited && (port < 1 || port > 65535))
        AMsg = UIStr(SConnErrPort);
    else if (TrimControl(FEdUser->text()).isEmpty() && from.User.empty())
        AMsg = UIStr(SConnErrUser);
    else if (SelectedAuth() == akKey && keyFile.isEmpty())
        AMsg = UIStr(SConnErrKeyPath);
    // A folder is no key file: only a file (or a link to one) passes.
    else if (SelectedAuth() == akKey && !QFileInfo(keyFile).isFile())
        AMsg = UIStr(SConnErrKeyMissing).arg(keyFile);
    else if (!JumpLoop().empty())
        AMsg = UIStr(JumpLoop().c_str());
    else
        return true;
    return false;
}

std::string TfrmConnDlg::SelectedJumpHost() const
{
    // Empty for item 0, whose data stays an empty string even while it shows the folder's jump
    // host.
    return Utf8(FCmbJump->currentData().toString());
}

std::string TfrmConnDlg::JumpLoop() const
{
    // With no configuration or no jump host selected, there is no chain to check.
    if (!FConfig || SelectedJumpHost().empty())
        return {};
    // The profile as it would be saved: a chain that comes back to it is a loop.
    TSSHConnection probe = FConn;
    probe.Name = Utf8(TrimControl(FEdName->text()));
    probe.JumpHostId = SelectedJumpHost();
    probe.GroupId = SelectedFolder();
    std::vector<const TSSHConnection*> chain;
    std::string error;
    // Only the error is used: an empty string means the chain resolved without a loop.
    return FConfig->JumpChain(probe, chain, error) ? std::string() : error;
}

void TfrmConnDlg::DoOk()
{
    QString msg;
    if (!Validate(msg)) {
        UIShowWarning(this, msg);
        return;
    }
    FConn.Name = Utf8(TrimControl(FEdName->text()));
    FConn.Host = Utf8(TrimControl(FEdHost->text()));
    FConn.User = Utf8(TrimControl(FEdUser->text()));
    FConn.PrivateKey = Utf8(TrimControl(FEdKeyFile->text()));
    // Validate leaves two cases here: a port from 1 to 65535, or an empty field while a folder
    // gives the port.
    const int port = ParsePortText(FEdPort->text());
    // 0: the port comes from the folder (Validate let an empty port pass only then).
    FConn.Port = port > 0 ? port : TrimControl(FEdPort->text()).isEmpty() ? 0 : DefaultSSHPort;
    FConn.Auth = SelectedAuth();
    // Secrets are taken exactly as typed: a blank can be part of a password.
    FConn.Password = Utf8(FEdPass->text());
    FConn.Passphrase = Utf8(FEdKeyPass->text());
    // A save flag is dropped for an empty secret, so an empty password or passphrase is never
    // marked as saved.
    FConn.SavePassword = FChkSavePass->isChecked() && !FConn.Password.empty();
    FConn.SavePassphrase = FChkSaveKey->isChecked() && !FConn.Passphrase.empty();
    // An empty id leaves the jump host to the folder, as the relabelled item 0 showed.
    FConn.JumpHostId = SelectedJumpHost();
    FConn.RunAsTyped = FChkRunAsTyped->isChecked();
    FConn.GroupId = SelectedFolder();
    // Tags are split from the raw field text by SplitTags.
    FConn.Tags = SplitTags(Utf8(FEdTags->text()));
    accept();
}

void TfrmConnDlg::DoCancel()
{
    reject();
}
