/*
 * Edits one folder's defaults (name, user, port, key file, jump host and tags) in a modal dialog.
 * The fields are filled from the caller's TGroup and written back to it only in DoOk, after
 * Validate passes, and Edit reports acceptance. To check the jump host, JumpLoop briefly sets the
 * choice on the stored folder in FConfig, asks the configuration for a broken chain and puts the
 * old value back.
 */
#include "gui/dialogs/uFrmGroupDlg.h"

#include "core/base/uStrings.h"
#include "core/config/uAppConfig.h"
#include "core/config/uBulkEdit.h"
#include "core/profile/uFolderEdit.h"
#include "gui/dialogs/uFrmConnDlg.h"
#include "gui/kit/uFrmCommon.h"
#include "gui/kit/uUI.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

bool TfrmGroupDlg::Edit(QWidget* AOwner, TGroup& AGroup, TAppConfig& AConfig)
{
    TfrmGroupDlg dialog(AOwner, AGroup, AConfig);
    return UIExecDialog(dialog) == QDialog::Accepted;
}

TfrmGroupDlg::TfrmGroupDlg(QWidget* AOwner, TGroup& AGroup, TAppConfig& AConfig)
    : QDialog(AOwner), FGroup(AGroup), FConfig(AConfig)
{
    setObjectName(UIName("frmGroupDlg"));
    UIInitDialog(*this, UIStr(SGroupDlgCaption), 450, 318, false);
    UIHeader(this, 12, 10, 420, UIStr(SGroupDlgHeader))->setObjectName(UIName("LblHeader"));
    // Builds one label and edit pair at the given top and fills the edit with the current value.
    auto row = [&](const char* ALabel, const char* AEdit, int ATop, const char* ACaption, const std::string& AText) {
        UILabel(this, 12, ATop + 4, 84, UIStr(ACaption), false)->setObjectName(UIName(ALabel));
        QLineEdit* edit = UIEdit(this, 100, ATop, 338, false);
        edit->setObjectName(UIName(AEdit));
        edit->setText(QString::fromStdString(AText));
        return edit;
    };
    FEdName = row("LblName", "EdName", 40, SConnDlgName, AGroup.Name);
    FEdUser = row("LblUser", "EdUser", 78, SConnDlgUser, AGroup.User);
    // A port of 0 means not set and shows as an empty field.
    FEdPort = row("LblPort", "EdPort", 116, SConnDlgPort, AGroup.Port > 0 ? std::to_string(AGroup.Port) : "");
    FEdKeyFile = row("LblKeyFile", "EdKeyFile", 154, SConnDlgKeyFile, AGroup.PrivateKey);
    for (QLineEdit* edit : {FEdUser, FEdPort, FEdKeyFile})
        edit->setPlaceholderText(UIStr(SGroupDlgNotSet));
    UILabel(this, 12, 196, 84, UIStr(SConnJumpHost), false)->setObjectName(UIName("LblJumpHost"));
    FCmbJump = UICombo(this, 100, 192, 338);
    FCmbJump->setObjectName(UIName("CmbJumpHost"));
    // The none item carries an empty id, which DoOk stores as no jump host.
    FCmbJump->addItem(UIStr(SConnJumpNone), QString());
    for (int i = 0; i < AConfig.GetConnectionCount(); ++i) {
        const TSSHConnection* conn = AConfig.GetConnection(i);
        FCmbJump->addItem(QString::fromStdString(conn->Display()), QString::fromStdString(conn->Id));
        // The folder's current jump host is preselected; if its id is not found, none stays
        // selected.
        if (conn->Id == AGroup.JumpHostId)
            FCmbJump->setCurrentIndex(FCmbJump->count() - 1);
    }
    FEdTags = row("LblTags", "EdTags", 230, SConnDlgTags, JoinTags(AGroup.Tags));
    FEdTags->setPlaceholderText(UIStr(SConnDlgTagsHint));
    FEdName->selectAll();
    FEdName->setFocus();

    QPushButton* ok = UIButton(this, 238, 276, 96, 32, UIStr(SBtnOK), this, &TfrmGroupDlg::DoOk);
    ok->setObjectName(UIName("BtnOK"));
    UISetDefaultButton(ok);
    QPushButton* cancel = UIButton(this, 342, 276, 96, 32, UIStr(SBtnCancel), this, &QDialog::reject);
    cancel->setObjectName(UIName("BtnCancel"));
}

bool TfrmGroupDlg::Validate(QString& AMsg) const
{
    // An empty port is allowed and means not set; any other text must parse to 1..65535, so text
    // that is not a number parses to 0 and fails.
    const int port = ParsePortText(FEdPort->text());
    if (TrimControl(FEdName->text()).isEmpty())
        AMsg = UIStr(SFolderErrName);
    else if (!TrimControl(FEdPort->text()).isEmpty() && (port < 1 || port > 65535))
        AMsg = UIStr(SGroupErrPort);
    else if (const std::string loop = JumpLoop(); !loop.empty())
        AMsg = QString::fromStdString(loop);
    else
        return true;
    return false;
}

std::string TfrmGroupDlg::JumpLoop() const
{
    // A folder not yet stored in the configuration gets no jump check.
    TGroup* stored = FConfig.FindGroup(FGroup.Id);
    if (!stored)
        return {};
    // The chains as they would be with the chosen jump host, tried on the stored folder and put back at once.
    const std::vector<std::string> sound = SoundJumpChains(FConfig);
    const std::string before = stored->JumpHostId;
    stored->JumpHostId = FCmbJump->currentData().toString().toStdString();
    std::string loop = BrokenJumpChain(FConfig, sound);
    stored->JumpHostId = before;
    return loop;
}

void TfrmGroupDlg::DoOk()
{
    QString msg;
    if (!Validate(msg)) {
        UIShowWarning(this, msg);
        return;
    }
    FGroup.Name = TrimControl(FEdName->text()).toStdString();
    FGroup.User = TrimControl(FEdUser->text()).toStdString();
    // An empty port field stores 0, not set.
    FGroup.Port = TrimControl(FEdPort->text()).isEmpty() ? 0 : ParsePortText(FEdPort->text());
    FGroup.PrivateKey = TrimControl(FEdKeyFile->text()).toStdString();
    FGroup.JumpHostId = FCmbJump->currentData().toString().toStdString();
    FGroup.Tags = SplitTags(FEdTags->text().toStdString());
    accept();
}
