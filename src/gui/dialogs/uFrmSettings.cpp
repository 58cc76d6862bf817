/*
 * Edits the user settings in a modal dialog laid out at fixed pixel positions. The constructor
 * fills the controls from the values passed in, and Edit writes them back only on OK. The full
 * Edit also carries the history limits and, optionally, the terminal command; the short overload
 * runs it with the history at its defaults and discards those results. DoOK and DoCancel only
 * accept or reject, so nothing is applied until Edit reads the controls.
 */
#include "gui/dialogs/uFrmSettings.h"

#include "core/base/uStrings.h"
#include "core/config/uAppConfig.h"
#include "gui/kit/uFrmCommon.h"
#include "gui/kit/uUI.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>

bool TfrmSettings::Edit(QWidget* AOwner, bool& AWrap, int32_t& AKeepAlive, std::string& ABackupPassphrase,
                        int32_t& AHistoryDays, int32_t& AHistoryMB, std::string* ATerminal)
{
    TfrmSettings dialog(AOwner, AWrap, AKeepAlive, ABackupPassphrase, AHistoryDays, AHistoryMB);
    // The constructor leaves the terminal field empty. When ATerminal is null the field is shown
    // blank and is not read back.
    if (ATerminal)
        dialog.FEdTerminal->setText(QString::fromStdString(*ATerminal));
    // Cancel returns before any output is touched, so each reference keeps its incoming value.
    if (UIExecDialog(dialog) != QDialog::Accepted)
        return false;
    AWrap = dialog.FChkWrap->isChecked();
    // The spin boxes already hold these same bounds; clamping here keeps the written value inside
    // them as well.
    AKeepAlive = std::clamp<int32_t>(dialog.FSpin->value(), MinKeepAliveMinutes, MaxKeepAliveMinutes);
    // The passphrase is taken as UTF-8 exactly as typed, with no trimming, so an empty field is
    // written as empty.
    ABackupPassphrase = dialog.FEdBackupPass->text().toUtf8().toStdString();
    AHistoryDays = std::clamp<int32_t>(dialog.FSpinHistDays->value(), 0, MaxHistoryDays);
    AHistoryMB = std::clamp<int32_t>(dialog.FSpinHistMB->value(), 0, MaxHistoryMB);
    if (ATerminal)
        *ATerminal = dialog.FEdTerminal->text().toStdString();
    return true;
}

bool TfrmSettings::Edit(QWidget* AOwner, bool& AWrap, int32_t& AKeepAlive, std::string& ABackupPassphrase)
{
    // These locals only receive the history results, which this overload throws away.
    int32_t days = DefaultHistoryDays, megabytes = DefaultHistoryMB;
    return Edit(AOwner, AWrap, AKeepAlive, ABackupPassphrase, days, megabytes);
}

TfrmSettings::TfrmSettings(QWidget* AOwner, bool AWrap, int32_t AKeepAlive, const std::string& ABackupPassphrase,
                           int32_t AHistoryDays, int32_t AHistoryMB)
    : QDialog(AOwner)
{
    setObjectName(UIName("frmSettings"));
    // Taller than the two settings alone need: the backup passphrase row sits below them.
    UIInitDialog(*this, UIStr(SSettingsCaption), 420, 440, false);

    UIHeader(this, 16, 12, 380, UIStr(SSettingsHeader))->setObjectName(UIName("LblHeader"));
    FChkWrap = new QCheckBox(UIStr(SSettingsWrap), this);
    FChkWrap->setObjectName(UIName("ChkWrap"));
    FChkWrap->setGeometry(UIPx(16), UIPx(54), UIPx(200), UIPx(24));
    FChkWrap->setChecked(AWrap);
    UILabel(this, 16, 94, 130, UIStr(SSettingsKeep), false)->setObjectName(UIName("LblKeep"));
    FSpin = new QSpinBox(this);
    FSpin->setObjectName(UIName("Spin"));
    FSpin->setGeometry(UIPx(152), UIPx(90), UIPx(72), UIPx(28));
    FSpin->setMinimum(MinKeepAliveMinutes);
    FSpin->setMaximum(MaxKeepAliveMinutes);
    // Set after the range, so a stored value outside MinKeepAliveMinutes..MaxKeepAliveMinutes is
    // shown at the nearest bound.
    FSpin->setValue(AKeepAlive);
    UILabel(this, 232, 94, 60, UIStr(SSettingsMin), false)->setObjectName(UIName("LblMin"));
    QLabel* hint = UILabel(this, 16, 126, 388, UIStr(SSettingsKeepHint), false);
    hint->setObjectName(UIName("LblKeepHint"));
    hint->setWordWrap(true);
    hint->setGeometry(UIPx(16), UIPx(126), UIPx(388), UIPx(48));

    UILabel(this, 16, 184, 130, UIStr(SSettingsBackupPass), false)->setObjectName(UIName("LblBackupPass"));
    FEdBackupPass = UIEdit(this, 152, 180, 252, true);
    FEdBackupPass->setObjectName(UIName("EdBackupPass"));
    FEdBackupPass->setText(QString::fromStdString(ABackupPassphrase));
    QLabel* passHint = UILabel(this, 16, 214, 388, UIStr(SSettingsBackupHint), false);
    passHint->setObjectName(UIName("LblBackupHint"));
    passHint->setWordWrap(true);
    passHint->setGeometry(UIPx(16), UIPx(214), UIPx(388), UIPx(22));

    QLabel* lblHistory = UILabel(this, 16, 250, 130, UIStr(SSettingsHistory), false);
    lblHistory->setObjectName(UIName("LblHistory"));
    FSpinHistDays = new QSpinBox(this);
    // Ties the label to the days box, so a mnemonic in the label's text moves focus there.
    lblHistory->setBuddy(FSpinHistDays);
    FSpinHistDays->setObjectName(UIName("SpinHistDays"));
    FSpinHistDays->setGeometry(UIPx(152), UIPx(246), UIPx(80), UIPx(28));
    // The range is set before the value, as with the keep-alive box; 0 lies inside it, matching
    // the lower bound Edit clamps to.
    FSpinHistDays->setRange(0, MaxHistoryDays);
    FSpinHistDays->setSuffix(UIStr(SSettingsHistoryDays));
    FSpinHistDays->setValue(AHistoryDays);
    FSpinHistMB = new QSpinBox(this);
    FSpinHistMB->setObjectName(UIName("SpinHistMB"));
    FSpinHistMB->setGeometry(UIPx(240), UIPx(246), UIPx(96), UIPx(28));
    FSpinHistMB->setRange(0, MaxHistoryMB);
    FSpinHistMB->setSuffix(UIStr(SSettingsHistoryMB));
    FSpinHistMB->setValue(AHistoryMB);
    QLabel* histHint = UILabel(this, 16, 280, 388, UIStr(SSettingsHistoryHint), false);
    histHint->setObjectName(UIName("LblHistoryHint"));
    histHint->setWordWrap(true);
    histHint->setGeometry(UIPx(16), UIPx(280), UIPx(388), UIPx(22));

    UILabel(this, 16, 316, 130, UIStr(SSettingsTerminal), false)->setObjectName(UIName("LblTerminal"));
    FEdTerminal = UIEdit(this, 152, 312, 252, false);
    FEdTerminal->setObjectName(UIName("EdTerminal"));
    QLabel* terminalHint = UILabel(this, 16, 346, 388, UIStr(SSettingsTerminalHint), false);
    terminalHint->setObjectName(UIName("LblTerminalHint"));
    terminalHint->setWordWrap(true);
    terminalHint->setGeometry(UIPx(16), UIPx(346), UIPx(388), UIPx(40));

    QPushButton* ok = UIButton(this, 212, 394, 92, 32, UIStr(SBtnOK), this, &TfrmSettings::DoOK);
    ok->setObjectName(UIName("BtnOK"));
    UISetDefaultButton(ok);
    QPushButton* cancel = UIButton(this, 312, 394, 92, 32, UIStr(SBtnCancel), this, &TfrmSettings::DoCancel);
    cancel->setObjectName(UIName("BtnCancel"));
}

void TfrmSettings::DoOK()
{
    accept();
}

void TfrmSettings::DoCancel()
{
    reject();
}
