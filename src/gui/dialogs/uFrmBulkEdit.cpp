/*
 * Runs the bulk edit dialog over a list of profile ids. Each field has a mode combo whose index is
 * a TBulkAction, and a value control that is enabled only while that mode is baSet. Every change
 * to an edit or combo calls DoChanged, which rebuilds the TBulkChange from the controls through
 * Change and shows how many of the profiles BulkChangeCount says it would alter. DoOk checks the
 * key file, applies the change to FConfig through ApplyBulkChange and keeps the undo record in
 * FUndo. Edit copies that record out to the caller once the dialog is accepted.
 */
#include "gui/dialogs/uFrmBulkEdit.h"

#include "core/base/uStrings.h"
#include "core/config/uAppConfig.h"
#include "core/profile/uFolderEdit.h"
#include "gui/dialogs/uFrmConnDlg.h"
#include "gui/kit/uFrmCommon.h"
#include "gui/kit/uUI.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

TBulkAction ActionOf(const QComboBox* AMode)
{
    // This holds only because each mode combo lists its captions in TBulkAction order. The folder
    // combo's second entry, Move, has index 1, the same action as Set, which is why DoChanged
    // enables the folder list for baSet.
    return static_cast<TBulkAction>(AMode->currentIndex());
}

std::string Trimmed(const QLineEdit* AEdit)
{
    // Blanks and control characters are taken off both ends before the value goes into the change.
    return TrimControl(AEdit->text()).toStdString();
}

} // namespace

bool TfrmBulkEdit::Edit(QWidget* AOwner, TAppConfig& AConfig, const std::vector<std::string>& AIds, TBulkUndo& AUndo)
{
    TfrmBulkEdit dialog(AOwner, AConfig, AIds);
    if (UIExecDialog(dialog) != QDialog::Accepted)
        return false;
    // Copied out only on accept; a cancelled dialog leaves AUndo as it was.
    AUndo = dialog.Undo();
    return true;
}

TfrmBulkEdit::TfrmBulkEdit(QWidget* AOwner, TAppConfig& AConfig, const std::vector<std::string>& AIds)
    : QDialog(AOwner), FConfig(AConfig), FIds(AIds)
{
    setObjectName(UIName("frmBulkEdit"));
    UIInitDialog(*this, UIStr(SBulkCaption), 470, 420, false);
    auto label = [&](const char* AName, int ATop, const char* ACaption) {
        UILabel(this, 12, ATop + 4, 90, UIStr(ACaption), false)->setObjectName(UIName(AName));
    };
    // Keep, Set to, Clear: the index is the TBulkAction.
    auto mode = [&](const char* AName, int ATop, std::initializer_list<const char*> ACaptions) {
        QComboBox* combo = UICombo(this, 106, ATop, 130);
        combo->setObjectName(UIName(AName));
        for (const char* caption : ACaptions)
            combo->addItem(UIStr(caption));
        connect(combo, &QComboBox::currentIndexChanged, this, &TfrmBulkEdit::DoChanged);
        return combo;
    };
    auto edit = [&](const char* AName, int ALeft, int ATop, int AWidth) {
        QLineEdit* result = UIEdit(this, ALeft, ATop, AWidth, false);
        result->setObjectName(UIName(AName));
        connect(result, &QLineEdit::textChanged, this, &TfrmBulkEdit::DoChanged);
        return result;
    };
    label("LblUser", 12, SConnDlgUser);
    FCmbUserMode = mode("CmbUserMode", 12, {SBulkKeep, SBulkSet, SBulkClear});
    FEdUser = edit("EdUser", 242, 12, 216);
    label("LblPort", 50, SConnDlgPort);
    FCmbPortMode = mode("CmbPortMode", 50, {SBulkKeep, SBulkSet, SBulkClear});
    FEdPort = edit("EdPort", 242, 50, 216);
    label("LblKeyFile", 88, SConnDlgKeyFile);
    FCmbKeyMode = mode("CmbKeyMode", 88, {SBulkKeep, SBulkSet, SBulkClear});
    FEdKeyFile = edit("EdKeyFile", 242, 88, 216);
    label("LblJumpHost", 126, SConnJumpHost);
    FCmbJumpMode = mode("CmbJumpMode", 126, {SBulkKeep, SBulkSet, SBulkClear});
    FCmbJump = UICombo(this, 242, 126, 216);
    FCmbJump->setObjectName(UIName("CmbJumpHost"));
    // Every profile is offered as a jump host, and each item's data is its Id, which Change reads
    // back. There is no "none" entry here, so Set always names one of the listed profiles.
    for (int i = 0; i < AConfig.GetConnectionCount(); ++i) {
        const TSSHConnection* conn = AConfig.GetConnection(i);
        FCmbJump->addItem(QString::fromStdString(conn->Display()), QString::fromStdString(conn->Id));
    }
    connect(FCmbJump, &QComboBox::currentIndexChanged, this, &TfrmBulkEdit::DoChanged);
    label("LblFolder", 164, SConnDlgFolder);
    FCmbFolderMode = mode("CmbFolderMode", 164, {SBulkKeep, SBulkMove});
    FCmbFolder = UICombo(this, 242, 164, 216);
    FCmbFolder->setObjectName(UIName("CmbFolder"));
    // The first entry carries an empty id, which stands for the top level.
    FCmbFolder->addItem(UIStr(SFolderTopLevel), QString());
    for (const TFolderChoice& choice : FolderChoices(AConfig))
        FCmbFolder->addItem(QString::fromStdString(choice.Path), QString::fromStdString(choice.Id));
    connect(FCmbFolder, &QComboBox::currentIndexChanged, this, &TfrmBulkEdit::DoChanged);
    label("LblAddTags", 202, SBulkAddTags);
    FEdAddTags = edit("EdAddTags", 106, 202, 352);
    label("LblRemoveTags", 240, SBulkRemoveTags);
    FEdRemoveTags = edit("EdRemoveTags", 106, 240, 352);
    for (QLineEdit* tags : {FEdAddTags, FEdRemoveTags})
        tags->setPlaceholderText(UIStr(SConnDlgTagsHint));
    UILabel(this, 12, 284, 446, UIStr(SBulkHostKeys), false)->setObjectName(UIName("LblHostKeys"));
    FLblPreview = UILabel(this, 12, 318, 446, QString(), true);
    FLblPreview->setObjectName(UIName("LblPreview"));

    QPushButton* ok = UIButton(this, 258, 376, 96, 32, UIStr(SBtnOK), this, &TfrmBulkEdit::DoOk);
    ok->setObjectName(UIName("BtnOK"));
    UISetDefaultButton(ok);
    QPushButton* cancel = UIButton(this, 362, 376, 96, 32, UIStr(SBtnCancel), this, &QDialog::reject);
    cancel->setObjectName(UIName("BtnCancel"));
    // Run once so the enabled states and the preview line match the starting modes before the
    // dialog is shown.
    DoChanged();
}

TBulkChange TfrmBulkEdit::Change() const
{
    TBulkChange change;
    change.User = ActionOf(FCmbUserMode);
    change.UserValue = Trimmed(FEdUser);
    change.Port = ActionOf(FCmbPortMode);
    // ParsePortText gives 0 for text that is not a whole number, so an unreadable port reaches the
    // change as 0.
    change.PortValue = ParsePortText(FEdPort->text());
    change.PrivateKey = ActionOf(FCmbKeyMode);
    change.PrivateKeyValue = Trimmed(FEdKeyFile);
    change.JumpHost = ActionOf(FCmbJumpMode);
    change.JumpHostValue = FCmbJump->currentData().toString().toStdString();
    change.Folder = ActionOf(FCmbFolderMode);
    change.GroupValue = FCmbFolder->currentData().toString().toStdString();
    // Tags are split from the raw text of each field; SplitTags does the separating.
    change.AddTags = SplitTags(FEdAddTags->text().toStdString());
    change.RemoveTags = SplitTags(FEdRemoveTags->text().toStdString());
    return change;
}

void TfrmBulkEdit::DoChanged()
{
    FEdUser->setEnabled(ActionOf(FCmbUserMode) == baSet);
    FEdPort->setEnabled(ActionOf(FCmbPortMode) == baSet);
    FEdKeyFile->setEnabled(ActionOf(FCmbKeyMode) == baSet);
    FCmbJump->setEnabled(ActionOf(FCmbJumpMode) == baSet);
    FCmbFolder->setEnabled(ActionOf(FCmbFolderMode) == baSet);
    // Change() is rebuilt on every edit, so the count follows the controls as they stand. The
    // first argument is the number of profiles that would change and the second is the number
    // selected.
    FLblPreview->setText(
        UIStr(SBulkPreview).arg(BulkChangeCount(FConfig, FIds, Change())).arg(static_cast<qsizetype>(FIds.size())));
}

void TfrmBulkEdit::DoOk()
{
    const TBulkChange change = Change();
    // As in the connection dialog: a key file to set must be a file (or a link to one).
    if (change.PrivateKey == baSet && !change.PrivateKeyValue.empty() &&
        !QFileInfo(QString::fromStdString(change.PrivateKeyValue)).isFile()) {
        // The dialog stays open with the path in the message, so the user can correct it.
        UIShowWarning(this, UIStr(SConnErrKeyMissing).arg(QString::fromStdString(change.PrivateKeyValue)));
        return;
    }
    std::string error;
    // ApplyBulkChange writes into FConfig and fills FUndo. On failure its message is shown and the
    // dialog stays open.
    if (!ApplyBulkChange(FConfig, FIds, change, FUndo, error)) {
        UIShowWarning(this, QString::fromStdString(error));
        return;
    }
    // Values that change nothing: said, and the dialog stays for another choice.
    if (FUndo.Empty()) {
        UIShowWarning(this, UIStr(SBulkNothing));
        return;
    }
    // The dialog is accepted only with a non-empty FUndo, so a true from Edit always comes with
    // something to undo.
    accept();
}
