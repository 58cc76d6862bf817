/*
 * Runs the dialog that asks twice for the passphrase a new backup is sealed with, and whether to
 * keep it. Ask builds the dialog, runs it modally, and only after OK reads the fields back as
 * UTF-8 into the caller's variables. DoOK is the gate: it refuses an empty passphrase, one the two
 * fields disagree on, or one equal to PASSPHRASE from the backup module, and keeps the dialog open
 * with a warning.
 */
#include "gui/dialogs/uFrmBackupPass.h"

#include "core/backup/uBackup.h"
#include "core/base/uStrings.h"
#include "gui/kit/uFrmCommon.h"
#include "gui/kit/uUI.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

QString Name(const char* AName)
{
    return QString::fromLatin1(AName);
}

} // namespace

bool TfrmBackupPass::Ask(QWidget* AOwner, std::string& APassphrase, bool& ARemember)
{
    TfrmBackupPass dialog(AOwner);
    if (UIExecDialog(dialog) != QDialog::Accepted)
        return false;
    // Read after the dialog has closed: the widgets still exist because the dialog object lives
    // until Ask returns.
    APassphrase = dialog.EdPass->text().toUtf8().toStdString();
    ARemember = dialog.ChkRemember->isChecked();
    return true;
}

TfrmBackupPass::TfrmBackupPass(QWidget* AOwner) : QDialog(AOwner)
{
    setObjectName(Name("frmBackupPass"));
    UIInitDialog(*this, UIStr(SBackupPassCaption), 420, 250, false);

    LblPrompt = UILabel(this, 16, 12, 388, UIStr(SBackupPassPrompt), false);
    LblPrompt->setObjectName(Name("LblPrompt"));
    LblPrompt->setWordWrap(true);
    LblPrompt->setGeometry(UIPx(16), UIPx(12), UIPx(388), UIPx(60));
    QLabel* lblPass = UILabel(this, 16, 88, 130, UIStr(SBackupPassLabel), false);
    lblPass->setObjectName(Name("LblPass"));
    // The true argument makes the field hide what is typed, as it does for the repeat field.
    EdPass = UIEdit(this, 152, 84, 252, true);
    EdPass->setObjectName(Name("EdPass"));
    // With a buddy the '&' marks the accelerator instead of showing.
    lblPass->setBuddy(EdPass);
    QLabel* lblRepeat = UILabel(this, 16, 124, 130, UIStr(SBackupPassRepeat), false);
    lblRepeat->setObjectName(Name("LblRepeat"));
    EdRepeat = UIEdit(this, 152, 120, 252, true);
    EdRepeat->setObjectName(Name("EdRepeat"));
    lblRepeat->setBuddy(EdRepeat);
    ChkRemember = new QCheckBox(UIStr(SBackupPassRemember), this);
    ChkRemember->setObjectName(Name("ChkRemember"));
    ChkRemember->setGeometry(UIPx(16), UIPx(160), UIPx(388), UIPx(24));

    BtnOK = UIButton(this, 212, 202, 92, 32, UIStr(SBtnOK), this, &TfrmBackupPass::DoOK);
    BtnOK->setObjectName(Name("BtnOK"));
    UISetDefaultButton(BtnOK);
    BtnCancel = UIButton(this, 312, 202, 92, 32, UIStr(SBtnCancel), this, &QDialog::reject);
    BtnCancel->setObjectName(Name("BtnCancel"));
}

void TfrmBackupPass::DoOK()
{
    const QString pass = EdPass->text();
    const char* refusal = nullptr;
    // The tests run in order and the first failure is the one reported. For example, two empty
    // fields report the empty passphrase, not a mismatch.
    if (pass.isEmpty())
        refusal = SBackupPassEmpty;
    else if (pass != EdRepeat->text())
        refusal = SBackupPassMismatch;
    else if (pass.toUtf8().toStdString() == PASSPHRASE)
        refusal = SBackupPassBuiltIn;
    if (!refusal) {
        accept();
        return;
    }
    UIShowWarning(this, UIStr(refusal));
    // Focus goes back to the first field so the user can type again at once.
    EdPass->setFocus();
}
