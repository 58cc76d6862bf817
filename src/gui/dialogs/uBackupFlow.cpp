#include "gui/dialogs/uBackupFlow.h"

#include "core/backup/uBackup.h"
#include "core/base/uFileUtil.h"
#include "core/base/uScopeGuard.h"
#include "core/base/uStrings.h"
#include "gui/dialogs/uFrmBackupPass.h"
#include "gui/dialogs/uFrmRestore.h"
#include "gui/kit/uFrmCommon.h"
#include "gui/kit/uUI.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace {

// The folder of the last backup written or opened in this run; the choosers start there, else in the home folder.
QString GLastBackupFolder;

QString BackupFolder()
{
    return GLastBackupFolder.isEmpty() ? QDir::homePath() : GLastBackupFolder;
}

void RememberBackupFolder(const QString& AFileName)
{
    GLastBackupFolder = QFileInfo(AFileName).absolutePath();
}

QString RestoreErrorText(TBackupErrorKind AKind)
{
    switch (AKind) {
    case beNotBackup:
        return UIStr(SRestoreNotBackup);
    case beUnsupported:
        return UIStr(SRestoreUnsupported);
    default:
        return UIStr(SRestoreCorrupt);
    }
}

enum TOpenResult
{
    orOpened,
    orNotAuthentic, // the seal did not open: the passphrase may be another
    orFailed,       // the user was told why
};

// Runs AOpen. Only a tag that does not match can mean the passphrase: a file that opens and then is not a backup
// is damaged whatever passphrase is tried, and is said so.
template <typename TOpen> TOpenResult TryOpen(QWidget* AParent, TOpen AOpen, TJson& APayload)
{
    try {
        APayload = AOpen();
        return orOpened;
    } catch (const TBackupError& e) {
        if (e.Corrupt == bcNotAuthentic)
            return orNotAuthentic;
        UIShowError(AParent, RestoreErrorText(e.Kind));
    } catch (const std::exception&) {
        UIShowError(AParent, UIStr(SRestoreCorrupt));
    }
    return orFailed;
}

// Opens a backup with this device's passphrase and, when it was sealed with another one, with the passphrase the
// user gives, asked again after a wrong one until it opens or they cancel. False after telling the user why, or
// when they cancelled.
bool OpenBackup(QWidget* AParent, const TAppConfig& AConfig, const TBytes& ABytes, TBackupCounts& ACounts,
                TJson& APayload)
{
    const TOpenResult own = TryOpen(
        AParent, [&] { return BackupOpen(ABytes, ACounts, AConfig); }, APayload);
    if (own != orNotAuthentic)
        return own == orOpened;
    // The built-in passphrase was tried already, and the settings' one when there is one.
    const QString prompt = UIStr(AConfig.BackupPassphrase.empty() ? SRestorePassPrompt : SRestorePassPromptOther);
    QString why;
    for (;;) {
        QString answer;
        if (!UIInputQuery(AParent, UIStr(SRestorePassCaption), why.isEmpty() ? prompt : why + u'\n' + prompt, answer,
                          true))
            return false;
        std::string passphrase = answer.toUtf8().toStdString();
        TScopeExit wipe([&passphrase]() { std::fill(passphrase.begin(), passphrase.end(), '\0'); });
        if (passphrase.empty()) {
            why = UIStr(SRestorePassEmpty);
            continue;
        }
        const TOpenResult typed = TryOpen(
            AParent, [&] { return BackupOpenWith(ABytes, ACounts, passphrase); }, APayload);
        if (typed != orNotAuthentic)
            return typed == orOpened;
        why = UIStr(SRestorePassWrong);
    }
}

} // namespace

QString RunBackup(QWidget* AParent, TAppConfig& AConfig)
{
    QString fileName = QString::fromStdString(BackupSuggestedName());
    if (!UISaveFileName(AParent, UIStr(SBackupSaveTitle), UIStr(SBackupFilter), fileName, BackupFolder()))
        return {};
    RememberBackupFolder(fileName);
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += QString::fromLatin1(BACKUP_EXT);
    // Never the built-in passphrase: anyone with the program could open the backup.
    std::string passphrase = AConfig.BackupPassphrase, error;
    bool remember = false;
    if (passphrase.empty() && !TfrmBackupPass::Ask(AParent, passphrase, remember))
        return {};
    try {
        if (WriteAllBytes(QFile::encodeName(fileName).toStdString(), BackupSeal(AConfig, passphrase), error)) {
            if (remember) {
                AConfig.BackupPassphrase = passphrase;
                (void)UISaveConfig(AParent, AConfig);
            }
            return UIStr(SBackupSaved);
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    UIShowError(AParent, UIStr(SBackupFailed) + QString::fromStdString(error));
    return {};
}

TRestoreOutcome RunRestore(QWidget* AParent, TAppConfig& AConfig, QString& AOutLine)
{
    QString fileName;
    if (!UIOpenFileName(AParent, UIStr(SBackupOpenTitle), UIStr(SBackupFilter), fileName, BackupFolder()))
        return roNothing;
    RememberBackupFolder(fileName);
    std::string bytes, error;
    if (!ReadFileBytes(QFile::encodeName(fileName).toStdString(), bytes, error)) {
        UIShowError(AParent, UIStr(SRestoreReadFailed));
        return roNothing;
    }
    TBackupCounts counts;
    TJson payload;
    if (!OpenBackup(AParent, AConfig, TBytes(bytes.begin(), bytes.end()), counts, payload))
        return roNothing;
    TBackupMode mode = bmReplace;
    TNameConflict conflict = ncSkip;
    if (!TfrmRestore::Edit(AParent, counts, mode, conflict))
        return roNothing;

    // A restore that cannot be saved is taken back exactly, passwords typed for this run included.
    const std::unique_ptr<TAppConfig> before = AConfig.Snapshot();
    TImportSummary summary;
    if (!BackupApply(AConfig, payload, mode, conflict, summary)) {
        UIShowError(AParent, UIStr(SRestoreCorrupt));
        return roNothing;
    }
    if (std::string saveError; !AConfig.Save(saveError)) {
        AConfig.RestoreSnapshot(*before);
        UIShowError(AParent, UIStr(SRestoreSaveFailed) + QString::fromStdString(saveError));
        return roTakenBack;
    }
    AOutLine = QString::fromStdString(RestoreResultLine(summary));
    return roRestored;
}
