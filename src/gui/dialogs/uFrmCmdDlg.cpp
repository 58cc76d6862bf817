/*
 * Runs the modal dialog that edits a saved command's name and text. The constructor copies the
 * TCommandItem into a line edit and a plain-text memo. DoOK lets the dialog close only when
 * Validate finds both fields non-empty after TrimControl. Edit then writes the trimmed values back
 * as UTF-8, so a cancelled dialog leaves the command untouched.
 */
#include "gui/dialogs/uFrmCmdDlg.h"

#include "core/base/uStrings.h"
#include "core/config/uAppConfig.h"
#include "gui/kit/uFrmCommon.h"
#include "gui/kit/uUI.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

bool TfrmCmdDlg::Edit(QWidget* AOwner, TCommandItem& ACmd)
{
    TfrmCmdDlg dialog(AOwner, ACmd);
    if (UIExecDialog(dialog) != QDialog::Accepted)
        return false;
    // Read from the dialog, which still exists after it has closed, and converted to UTF-8 for the
    // std::string fields.
    ACmd.Name = dialog.TrimmedName().toUtf8().toStdString();
    ACmd.Command = dialog.TrimmedCommand().toUtf8().toStdString();
    return true;
}

TfrmCmdDlg::TfrmCmdDlg(QWidget* AOwner, const TCommandItem& ACmd) : QDialog(AOwner)
{
    setObjectName(UIName("frmCmdDlg"));
    UIInitDialog(*this, UIStr(SCmdDlgCaption), 470, 282, false);

    UIHeader(this, 12, 10, 300, UIStr(SCmdDlgHeader))->setObjectName(UIName("LblHeader"));
    UILabel(this, 12, 46, 112, UIStr(SCmdDlgName), false)->setObjectName(UIName("LblName"));
    FEdName = UIEdit(this, 132, 42, 326, false);
    FEdName->setObjectName(UIName("EdName"));
    FEdName->setText(QString::fromStdString(ACmd.Name));
    // A proposed name ("New command 3") is replaced by what the user types first.
    FEdName->selectAll();
    // Focus starts on the name so that typing replaces the selected proposal.
    FEdName->setFocus();
    UILabel(this, 12, 84, 112, UIStr(SCmdDlgCmd), false)->setObjectName(UIName("LblCmd"));
    FEdCmd = UIMemo(this, 132, 80, 326, 110);
    FEdCmd->setObjectName(UIName("EdCmd"));
    FEdCmd->setReadOnly(false);
    // Tab leaves the field for OK and Cancel instead of typing a tab.
    FEdCmd->setTabChangesFocus(true);
    // The stored command is loaded as it is; trimming happens only on the way back.
    FEdCmd->setPlainText(QString::fromStdString(ACmd.Command));
    UILabel(this, 12, 196, 446, UIStr(SCmdDlgHint), false)->setObjectName(UIName("LblHint"));

    QPushButton* ok = UIButton(this, 250, 234, 96, 32, UIStr(SBtnOK), this, &TfrmCmdDlg::DoOK);
    ok->setObjectName(UIName("BtnOK"));
    UISetDefaultButton(ok);
    QPushButton* cancel = UIButton(this, 354, 234, 96, 32, UIStr(SBtnCancel), this, &TfrmCmdDlg::DoCancel);
    cancel->setObjectName(UIName("BtnCancel"));
}

QString TfrmCmdDlg::TrimmedName() const
{
    return TrimControl(FEdName->text());
}

QString TfrmCmdDlg::TrimmedCommand() const
{
    return TrimControl(FEdCmd->toPlainText());
}

bool TfrmCmdDlg::Validate(QString& AMsg) const
{
    // The name is checked first, so when both fields are empty only the name error is shown.
    if (TrimmedName().isEmpty())
        AMsg = UIStr(SCmdErrName);
    else if (TrimmedCommand().isEmpty())
        AMsg = UIStr(SCmdErrCmd);
    else
        return true;
    return false;
}

void TfrmCmdDlg::DoOK()
{
    QString msg;
    if (!Validate(msg)) {
        // The dialog stays open with the typed text intact.
        UIShowWarning(this, msg);
        return;
    }
    accept();
}

void TfrmCmdDlg::DoCancel()
{
    reject();
}
