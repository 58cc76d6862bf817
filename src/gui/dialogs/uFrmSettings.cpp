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

bool TfrmSettings::Edit(QWidget* AOwner, bool& AWrap, int32_t& AKeepAlive, std::string& ABackupPassphrase)
{
    TfrmSettings dialog(AOwner, AWrap, AKeepAlive, ABackupPassphrase);
    if (UIExecDialog(dialog) != QDialog::Accepted)
        return false;
    AWrap = dialog.FChkWrap->isChecked();
    AKeepAlive = std::clamp<int32_t>(dialog.FSpin->value(), MinKeepAliveMinutes, MaxKeepAliveMinutes);
    ABackupPassphrase = dialog.FEdBackupPass->text().toUtf8().toStdString();
    return true;
}

TfrmSettings::TfrmSettings(QWidget* AOwner, bool AWrap, int32_t AKeepAlive, const std::string& ABackupPassphrase)
    : QDialog(AOwner)
{
    setObjectName(UIName("frmSettings"));
    // Taller than the two settings alone need: the backup passphrase row sits below them.
    UIInitDialog(*this, UIStr(SSettingsCaption), 420, 300, false);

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

    QPushButton* ok = UIButton(this, 212, 252, 92, 32, UIStr(SBtnOK), this, &TfrmSettings::DoOK);
    ok->setObjectName(UIName("BtnOK"));
    UISetDefaultButton(ok);
    QPushButton* cancel = UIButton(this, 312, 252, 92, 32, UIStr(SBtnCancel), this, &TfrmSettings::DoCancel);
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
