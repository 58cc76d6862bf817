// Backup and restore from the main window: the restore options dialog, the save and open dialogs, the boxes
// for every refusal, replace and merge through a real backup file, the passphrase asked for a backup sealed
// elsewhere, and a restore that cannot be saved taken back.
#include "Accelerators.h"
#include "BackupRaw.h"
#include "ConfigSave.h"
#include "TempFolder.h"
#include "core/backup/uBackup.h"
#include "core/base/uFileUtil.h"
#include "core/base/uStrings.h"
#include "gui/dialogs/uBackupFlow.h"
#include "gui/dialogs/uFrmBackupPass.h"
#include "gui/dialogs/uFrmRestore.h"
#include "gui/kit/uUI.h"
#include "gui/main/uFrmMain.h"

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextBlock>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace {

// Drives the restore options dialog, the backup passphrase dialog and the main window's backup and
// restore commands through a TUIScript that hands out queued file names, dialog outcomes and typed
// answers in order, and records every chooser, message box and question shown. Each test gets a
// fresh temporary folder from init, which cleanup discards. NewDevice builds a main window whose
// settings file lives in that folder, and WriteOtherBackup seals a different configuration into a
// file there. The tests then check the recorded prompts, the output pane's last line, the
// in-memory configuration and the saved settings file.
QString Q(const char* AText)
{
    return QString::fromUtf8(AText);
}

QString Q(const std::string& AText)
{
    return QString::fromStdString(AText);
}

// Takes the text of the output pane's final block and strips line-separator characters, so the
// line compares equal to a plain one-line string.
QString LastOutLine(const TfrmMain& AFrm)
{
    return AFrm.MemOut->document()->lastBlock().text().remove(QChar::LineSeparator);
}

// Names are collected in configuration order, so a comparison checks the order of the list as well
// as its members.
QStringList CmdNames(const TAppConfig& AConfig)
{
    QStringList names;
    for (int i = 0; i < AConfig.GetCommandCount(); ++i)
        names << Q(AConfig.GetCommand(i)->Name);
    return names;
}

QStringList ConnNames(const TAppConfig& AConfig)
{
    QStringList names;
    for (int i = 0; i < AConfig.GetConnectionCount(); ++i)
        names << Q(AConfig.GetConnection(i)->Name);
    return names;
}

// Row texts from top to bottom. A failed restore uses them to show that the window's command list
// was left as it was.
QStringList ListRows(const QListWidget* AList)
{
    QStringList rows;
    for (int i = 0; i < AList->count(); ++i)
        rows << AList->item(i)->text();
    return rows;
}

// Plays the user in the restore options dialog: picks the given radio buttons in order, then presses AButton.
std::function<int(QDialog&)> Choose(QStringList AClicks, const char* AButton = "BtnOK")
{
    // The clicks are captured by value, but AButton is only a pointer. The caller must keep that
    // buffer alive until the script runs the lambda.
    return [AClicks, AButton](QDialog& ADialog) {
        // Shown first so the mouse clicks act on a visible dialog, as a user's would.
        ADialog.show();
        for (const QString& name : AClicks) {
            auto* radio = ADialog.findChild<QRadioButton*>(name);
            // -1 is neither QDialog::Accepted nor QDialog::Rejected, so whatever compares the
            // outcome sees a mismatch.
            if (!radio || !radio->isEnabled())
                return -1; // the test fails on the result
            QTest::mouseClick(radio, Qt::LeftButton);
        }
        QTest::mouseClick(ADialog.findChild<QPushButton*>(Q(AButton)), Qt::LeftButton);
        // The result left by the pressed button is handed back to the script as this dialog's
        // outcome.
        return ADialog.result();
    };
}

// Plays the user in the backup passphrase question: types both fields, ticks "remember" as asked, presses OK.
std::function<int(QDialog&)> EnterPassphrase(const char* APass, const char* ARepeat, bool ARemember)
{
    // [=] copies the pointers, not the text. Callers pass string literals, which stay valid for as
    // long as the script needs them.
    return [=](QDialog& ADialog) {
        auto* pass = ADialog.findChild<QLineEdit*>(Q("EdPass"));
        auto* repeat = ADialog.findChild<QLineEdit*>(Q("EdRepeat"));
        auto* remember = ADialog.findChild<QCheckBox*>(Q("ChkRemember"));
        if (!pass || !repeat || !remember)
            return -1;
        pass->setText(Q(APass));
        repeat->setText(Q(ARepeat));
        remember->setChecked(ARemember);
        // click() rather than a mouse click, because this dialog is never shown here.
        ADialog.findChild<QPushButton*>(Q("BtnOK"))->click();
        // A refused entry keeps the dialog from accepting, so the result tells the caller whether
        // the passphrase was taken.
        return ADialog.result();
    };
}

} // namespace

// Qt Test runs each private slot as a test in declaration order, calling init before and cleanup
// after every one. No test therefore sees another's files.
class TestFrmRestore : public QObject
{
    Q_OBJECT

private:
    // A configuration with only its file name set. WriteOtherBackup passes an empty name because
    // that configuration is sealed, never saved.
    std::unique_ptr<TAppConfig> NewConfig(const std::string& AFileName);
    // The device: two connections (one using a key file), two commands, and its settings file.
    std::unique_ptr<TfrmMain> NewDevice();
    // Another installation's configuration sealed into FDir/ AName with the built-in passphrase.
    std::string WriteOtherBackup(const std::string& AName, const std::string& APassphrase = PASSPHRASE);
    // On failure it returns a marker carrying the error text instead of an empty string, so a
    // comparison shows why the read failed.
    std::string Read(const std::string& APath);
    // Created anew by init for every test; every path a test uses comes from it.
    std::unique_ptr<TTempFolder> FDir;

private Q_SLOTS:
    void init();
    void cleanup();

    // First: it sees the choosers before any other test has used them in this process.
    void ChoosersStartAtHomeThenInTheLastFolderUsed();
    void DialogLayoutAndEnabling();
    void EditReturnsTheChoices_data();
    void EditReturnsTheChoices();

    void BackupWritesAnOwnerOnlySealedFile();
    void BackupCancelledOrFailedWritesNoLine();
    void BackupPassphraseQuestion_data();
    void BackupPassphraseQuestion();
    void BackupRemembersThePassphraseOnlyWhenTicked();

    void RestoreReplaceThroughTheWindow();
    void RestoreMergeOfTheDevicesOwnBackup();
    void RestoreRefusals_data();
    void RestoreRefusals();
    void BackupSealedElsewhereAsksForItsPassphrase();
    void DamagedBackupSealedElsewhereIsNamedDamaged();
    void RestoreThatCannotBeSavedIsTakenBack();
};

std::unique_ptr<TAppConfig> TestFrmRestore::NewConfig(const std::string& AFileName)
{
    auto config = std::make_unique<TAppConfig>();
    config->FileName = AFileName;
    return config;
}

std::unique_ptr<TfrmMain> TestFrmRestore::NewDevice()
{
    // The settings file sits in a "device" subfolder. Restored key files are expected to land
    // under it, in device/keys.
    auto config = NewConfig(FDir->File("device/pellmar.json"));
    // The key file is written before a connection refers to it, so a backup finds one key file to
    // include.
    FDir->Write("id_device", "device key");
    auto* web = config->AddConnection();
    web->Name = "web";
    web->Host = "web.example.org";
    web->User = "ops";
    web->Auth = akKey;
    web->PrivateKey = FDir->File("id_device");
    // "db" keeps the default authentication and no key. That is why the device's backups count
    // exactly one key file.
    auto* db = config->AddConnection();
    db->Name = "db";
    db->Host = "db.example.org";
    db->User = "ops";
    for (const char* name : {"disk", "load"}) {
        auto* cmd = config->AddCommand();
        cmd->Name = name;
        cmd->Command = std::string(name) + " -h";
    }
    // The active connection is "web", the one holding the key.
    config->ActiveConnectionId = web->Id;
    // The folder must exist before SaveError writes the settings into it. Failures here only warn,
    // and the later assertions expose them.
    if (!MakeDirs(FDir->File("device"), 0700))
        qWarning("cannot make the device folder");
    if (const std::string error = SaveError(*config); !error.empty())
        qWarning("cannot save the device's settings: %s", error.c_str());
    // The window takes ownership of the configuration. Tests reach it afterwards through
    // frm->Config().
    return std::make_unique<TfrmMain>(std::move(config));
}

std::string TestFrmRestore::WriteOtherBackup(const std::string& AName, const std::string& APassphrase)
{
    // This configuration overlaps the device's: "web" and "disk" share names with device entries,
    // while "api" and "uptime" are new. Merge tests therefore meet both duplicates and additions.
    auto other = NewConfig("");
    FDir->Write("id_other", "other key");
    auto* api = other->AddConnection();
    api->Name = "api";
    api->Host = "api.example.org";
    api->User = "deploy";
    // Only "api" uses a key, so this backup holds one key file, with the text "other key".
    api->Auth = akKey;
    api->PrivateKey = FDir->File("id_other");
    auto* web = other->AddConnection();
    web->Name = "web";
    web->Host = "new-web.example.org";
    auto* up = other->AddCommand();
    up->Name = "uptime";
    up->Command = "uptime";
    auto* disk = other->AddCommand();
    disk->Name = "disk";
    disk->Command = "df -h /";
    other->ActiveConnectionId = api->Id;
    other->LastCommandId = up->Id;
    // WordWrap and KeepAliveMinutes differ from the device's, so a replace can be shown to have
    // taken them from the backup.
    other->WordWrap = true;
    other->KeepAliveMinutes = 9;
    std::string error;
    const std::string path = FDir->File(AName);
    // A failed write only warns; the path is returned either way and the restore then reports what
    // it finds.
    if (!WriteAllBytes(path, BackupSealWith(*other, APassphrase, MIN_ITERATIONS), error))
        qWarning("%s", error.c_str());
    return path;
}

std::string TestFrmRestore::Read(const std::string& APath)
{
    std::string data, error;
    // A returned marker never equals real file content, so a missing file cannot pass a content
    // comparison.
    return ReadFileBytes(APath, data, error) ? data : "<unreadable: " + error + ">";
}

void TestFrmRestore::init()
{
    FDir = std::make_unique<TTempFolder>();
}

void TestFrmRestore::cleanup()
{
    FDir.reset();
}

void TestFrmRestore::DialogLayoutAndEnabling()
{
    // The counts {3, 4, 2} appear in the summary as connections, commands and key files, in that
    // order.
    TfrmRestore dialog(nullptr, {3, 4, 2});
    QCOMPARE(dialog.windowTitle(), Q("Restore options"));
    QCOMPARE(dialog.size(), QSize(UIPx(470), UIPx(330)));
    QCOMPARE(dialog.LblSummary->text(), Q("Backup contents: 3 connections, 4 commands, 2 key files."));
    QCOMPARE(dialog.LblSummary->geometry(), QRect(UIPx(16), UIPx(14), UIPx(438), UIPx(40)));
    QVERIFY(dialog.LblSummary->wordWrap());
    QCOMPARE(dialog.FRgMode->geometry(), QRect(UIPx(16), UIPx(84), UIPx(438), UIPx(72)));
    QCOMPARE(dialog.FRgConflict->geometry(), QRect(UIPx(16), UIPx(190), UIPx(438), UIPx(72)));
    QCOMPARE(dialog.RbReplace->text(), Q("Replace everything"));
    QCOMPARE(dialog.RbMerge->text(), Q("Merge into this device"));
    QCOMPARE(dialog.RbSkip->text(), Q("Skip duplicates"));
    QCOMPARE(dialog.RbOverwrite->text(), Q("Overwrite duplicates"));
    QCOMPARE(dialog.BtnOK->text(), Q("&OK"));
    QCOMPARE(dialog.BtnCancel->text(), Q("&Cancel"));
    QVERIFY(dialog.BtnOK->isDefault());
    // The dialog opens with Replace and Skip selected.
    QVERIFY(dialog.RbReplace->isChecked());
    QVERIFY(dialog.RbSkip->isChecked());

    // Shown and exposed before any clicks, so the mouse events reach a mapped window.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The duplicates group is enabled only while Merge is selected; choosing Replace disables it
    // again.
    QVERIFY(!dialog.FRgConflict->isEnabled());
    QTest::mouseClick(dialog.RbMerge, Qt::LeftButton);
    QVERIFY(dialog.FRgConflict->isEnabled());
    QTest::mouseClick(dialog.RbReplace, Qt::LeftButton);
    QVERIFY(!dialog.FRgConflict->isEnabled());

    // Keyboard order: the mode group, the duplicates group, OK, Cancel.
    QList<QWidget*> order;
    // Walks Qt's circular focus chain from the widget after RbReplace until it comes back round.
    // Only widgets that take click focus are counted, which leaves out labels and group boxes.
    for (QWidget* w = dialog.RbReplace->nextInFocusChain(); w != dialog.RbReplace; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::ClickFocus)
            order << w;
    QCOMPARE(order,
             (QList<QWidget*>{dialog.RbMerge, dialog.RbSkip, dialog.RbOverwrite, dialog.BtnOK, dialog.BtnCancel}));
}

// Each row gives the radio buttons to click in order, the button to press, and the expected return
// value and outputs.
void TestFrmRestore::EditReturnsTheChoices_data()
{
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("conflict");
    QTest::newRow("OK as it opens") << QStringList{} << "BtnOK" << true << int(bmReplace) << int(ncSkip);
    QTest::newRow("merge, overwrite") << QStringList{"RbMerge", "RbOverwrite"} << "BtnOK" << true << int(bmMerge)
                                      << int(ncOverwrite);
    QTest::newRow("merge, skip") << QStringList{"RbMerge"} << "BtnOK" << true << int(bmMerge) << int(ncSkip);
    // The duplicate choice made under Merge survives switching back to Replace, even though its
    // group is then disabled.
    QTest::newRow("overwrite kept when replacing")
        << QStringList{"RbMerge", "RbOverwrite", "RbReplace"} << "BtnOK" << true << int(bmReplace) << int(ncOverwrite);
    // After Cancel the outputs hold Replace and Skip. These are neither the clicked choices nor
    // the values the variables held before the call.
    QTest::newRow("cancel") << QStringList{"RbMerge", "RbOverwrite"} << "BtnCancel" << false << int(bmReplace)
                            << int(ncSkip);
}

void TestFrmRestore::EditReturnsTheChoices()
{
    QFETCH(QStringList, clicks);
    QFETCH(QString, button);
    QFETCH(bool, confirmed);
    QFETCH(int, mode);
    QFETCH(int, conflict);
    TUIScript script;
    // The Latin-1 buffer outlives the call to Edit, because Choose keeps only a pointer to it.
    const QByteArray buttonName = button.toLatin1();
    script.PushDialog(Choose(clicks, buttonName.constData()));
    // The starting values differ from the defaults, so the comparisons prove that Edit wrote both
    // outputs.
    TBackupMode gotMode = bmMerge;
    TNameConflict gotConflict = ncOverwrite;
    QCOMPARE(TfrmRestore::Edit(nullptr, {1, 1, 0}, gotMode, gotConflict), confirmed);
    QCOMPARE(int(gotMode), mode);
    QCOMPARE(int(gotConflict), conflict);
    // Exactly one queued dialog outcome was used.
    QCOMPARE(script.DialogsShown(), 1);
}

void TestFrmRestore::ChoosersStartAtHomeThenInTheLastFolderUsed()
{
    auto config = NewConfig(FDir->File("pellmar.json"));
    QString line;
    TUIScript script;
    // The first backup and the first restore are both cancelled, so neither leaves a chosen folder
    // behind.
    script.PushFileName(std::nullopt);
    script.PushFileName(std::nullopt);
    // A cancelled backup returns an empty string, meaning no line to show.
    QVERIFY(RunBackup(nullptr, *config).isEmpty());
    QCOMPARE(RunRestore(nullptr, *config, line), roNothing);
    // A folder the user chose, even for a file that then could not be read, is where the next chooser starts.
    const std::string away = FDir->File("away");
    // The folder must exist, but gone.ovl is never created. The restore fails to read it and shows
    // one box.
    QVERIFY(::mkdir(away.c_str(), 0700) == 0);
    script.PushFileName(Q(away + "/gone.ovl"));
    QCOMPARE(RunRestore(nullptr, *config, line), roNothing);
    script.PushFileName(std::nullopt);
    QVERIFY(RunBackup(nullptr, *config).isEmpty());

    // Four choosers in all. The first three start at the home folder; the fourth, a save chooser,
    // starts where the unreadable file was picked.
    QCOMPARE(script.Files().size(), size_t(4));
    QCOMPARE(script.Files()[0].Folder, QDir::homePath());
    QCOMPARE(script.Files()[1].Folder, QDir::homePath());
    QCOMPARE(script.Files()[2].Folder, QDir::homePath());
    QCOMPARE(script.Files()[3].Folder, Q(away));
    QVERIFY(script.Files()[3].Save);
    QCOMPARE(script.Boxes().size(), size_t(1)); // the file that could not be read
}

void TestFrmRestore::BackupWritesAnOwnerOnlySealedFile()
{
    auto frm = NewDevice();
    TUIScript script;
    script.PushFileName(Q(FDir->File("mine")));
    // "Remember" is left unticked, so the passphrase is used for this backup only.
    script.PushDialog(EnterPassphrase("device words", "device words", false));
    frm->DoBackup();
    QCOMPARE(script.DialogsShown(), 1);

    QCOMPARE(script.Files().size(), size_t(1));
    const TAskedFile& asked = script.Files()[0];
    QVERIFY(asked.Save);
    QCOMPARE(asked.Caption, Q("Save backup"));
    QCOMPARE(asked.Filter, Q("Orvanel backup (*.ovl);;All files (*)"));
    QCOMPARE(asked.Proposed, Q(BackupSuggestedName()));
    QVERIFY(script.Boxes().empty());
    QCOMPARE(LastOutLine(*frm), Q("Backup saved."));

    // The file is checked for owner-only read and write permission.
    const std::string path = FDir->File("mine.ovl"); // the extension is added when none is given
    struct stat st
    {
    };
    QCOMPARE(::stat(path.c_str(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    const std::string data = Read(path);
    TBackupCounts counts;
    // Sealed with the passphrase given, which the settings do not keep unless asked to; never the built-in one.
    QVERIFY(frm->Config().BackupPassphrase.empty());
    QVERIFY_THROWS_EXCEPTION(TBackupError, BackupOpenWith(TBytes(data.begin(), data.end()), counts, PASSPHRASE));
    TJson payload = BackupOpenWith(TBytes(data.begin(), data.end()), counts, "device words");
    // Two connections, two commands and one key file, the one used by "web".
    QCOMPARE(counts.Connections, 2);
    QCOMPARE(counts.Commands, 2);
    QCOMPARE(counts.KeyFiles, 1);
    // The opened payload's "config" entry is exactly the device configuration's JSON.
    QVERIFY(payload["config"] == frm->Config().ToJson());
}

void TestFrmRestore::BackupCancelledOrFailedWritesNoLine()
{
    auto frm = NewDevice();
    // The output pane is cleared first, so the final check proves that neither attempt wrote a
    // line.
    frm->DoClearOut();
    {
        TUIScript script;
        // Cancelling the save chooser ends the backup without any box.
        script.PushFileName(std::nullopt);
        frm->DoBackup();
        QVERIFY(script.Boxes().empty());
    }
    {
        TUIScript script;
        // The "missing" folder does not exist, so the write fails. The error box names the path
        // and the system's reason.
        const std::string path = FDir->File("missing/x.ovl");
        script.PushFileName(Q(path));
        script.PushDialog(EnterPassphrase("device words", "device words", true));
        frm->DoBackup();
        QVERIFY(frm->Config().BackupPassphrase.empty()); // remembered only with a backup written
        QCOMPARE(script.Boxes().size(), size_t(1));
        QCOMPARE(script.Boxes()[0].Kind, mkError);
        QCOMPARE(script.Boxes()[0].Text, Q("Backup failed: Cannot write " + path + ": No such file or directory"));
    }
    QCOMPARE(frm->MemOut->toPlainText(), QString());
}

void TestFrmRestore::BackupPassphraseQuestion_data()
{
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("repeat");
    // Each refusal is one of the dialog's own message strings.
    QTest::addColumn<QString>("refusal"); // empty: accepted
    QTest::newRow("empty") << ""
                           << "" << Q(SBackupPassEmpty);
    QTest::newRow("repeated differently") << "words one"
                                          << "words two" << Q(SBackupPassMismatch);
    QTest::newRow("built-in passphrase") << Q(PASSPHRASE) << Q(PASSPHRASE) << Q(SBackupPassBuiltIn);
    QTest::newRow("entered twice") << "words one"
                                   << "words one" << QString();
}

void TestFrmRestore::BackupPassphraseQuestion()
{
    QFETCH(QString, pass);
    QFETCH(QString, repeat);
    QFETCH(QString, refusal);
    // The dialog is built directly rather than through the script, and OK is pressed on it by
    // hand.
    TfrmBackupPass dialog(nullptr);
    QCOMPARE(dialog.windowTitle(), Q("Backup passphrase"));
    QCOMPARE(dialog.EdPass->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.EdRepeat->echoMode(), QLineEdit::Password);
    QVERIFY(!dialog.ChkRemember->isChecked());
    // The labels' '&' marks their accelerator; without a buddy it would show as a character.
    QCOMPARE(SharedAccelerators(&dialog), QString());
    for (const char* name : {"LblPass", "LblRepeat"}) {
        const auto* label = dialog.findChild<QLabel*>(Q(name));
        QVERIFY(label && label->buddy());
    }
    // The script is created after the dialog is set up, so it records only the boxes raised by
    // pressing OK.
    TUIScript script;
    dialog.EdPass->setText(pass);
    dialog.EdRepeat->setText(repeat);
    dialog.BtnOK->click();
    // A refused entry leaves result() at its initial Rejected value, and a warning box explains
    // why.
    QCOMPARE(dialog.result(), refusal.isEmpty() ? int(QDialog::Accepted) : int(QDialog::Rejected));
    if (refusal.isEmpty()) {
        QVERIFY(script.Boxes().empty());
        return;
    }
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(script.Boxes()[0].Kind, mkWarning);
    QCOMPARE(script.Boxes()[0].Text, refusal);
}

void TestFrmRestore::BackupRemembersThePassphraseOnlyWhenTicked()
{
    auto frm = NewDevice();
    TUIScript script;
    script.PushFileName(Q(FDir->File("kept.ovl")));
    // "Remember" is ticked, so the passphrase goes into the configuration and into the saved
    // settings file.
    script.PushDialog(EnterPassphrase("kept words", "kept words", true));
    frm->DoBackup();
    QCOMPARE(LastOutLine(*frm), Q("Backup saved."));
    QCOMPARE(Q(frm->Config().BackupPassphrase), Q("kept words"));
    // Reloading the settings file from disk shows the passphrase was saved, not only held in
    // memory.
    auto saved = NewConfig(frm->Config().FileName);
    saved->Load();
    QCOMPARE(Q(saved->BackupPassphrase), Q("kept words"));

    // With a passphrase in the settings, Backup asks nothing and seals with it.
    TUIScript again;
    // Only a file name is queued, with no dialog. DialogsShown of 0 proves no passphrase question
    // was raised.
    again.PushFileName(Q(FDir->File("again.ovl")));
    frm->DoBackup();
    QCOMPARE(again.DialogsShown(), 0);
    const std::string data = Read(FDir->File("again.ovl"));
    TBackupCounts counts;
    (void)BackupOpenWith(TBytes(data.begin(), data.end()), counts, "kept words");
    QCOMPARE(counts.Connections, 2);
}

void TestFrmRestore::RestoreReplaceThroughTheWindow()
{
    auto frm = NewDevice();
    const std::string file = WriteOtherBackup("other.ovl");
    TUIScript script;
    script.PushFileName(Q(file));
    // No clicks: OK is pressed on the defaults, Replace and Skip.
    script.PushDialog(Choose({}));
    frm->DoRestore();

    QCOMPARE(script.Files().size(), size_t(1));
    QVERIFY(!script.Files()[0].Save);
    QCOMPARE(script.Files()[0].Caption, Q("Select a backup file"));
    QCOMPARE(script.Files()[0].Filter, Q("Orvanel backup (*.ovl);;All files (*)"));
    QVERIFY(script.Boxes().empty());
    // Every queued answer was used.
    QCOMPARE(script.Unanswered(), 0);
    // Under Replace nothing counts as skipped; all of the backup's entries are restored.
    QCOMPARE(LastOutLine(*frm), Q("Restore complete: 2 connections (0 skipped), 2 commands (0 skipped), 1 key files."));

    // The window shows the restored lists and word wrap, and the settings file holds them.
    const TAppConfig& config = frm->Config();
    // The backup's lists replace the device's completely, in the backup's order.
    QCOMPARE(ConnNames(config), (QStringList{"api", "web"}));
    QCOMPARE(CmdNames(config), (QStringList{"uptime", "disk"}));
    QCOMPARE(frm->CommandRows().size(), size_t(2));
    QVERIFY(frm->WordWrap());
    QVERIFY(frm->LblCurConn->text().contains(Q("api")));
    QCOMPARE(Q(config.FindCommand(config.LastCommandId)->Name), Q("uptime"));
    // The restored key is written under the settings file's folder, and the restored connection
    // points to that copy.
    const std::string restoredKey = FDir->File("device/keys/key_0.key");
    QCOMPARE(Q(config.GetConnection(0)->PrivateKey), Q(restoredKey));
    QCOMPARE(Q(Read(restoredKey)), Q("other key"));
    auto saved = NewConfig(config.FileName);
    saved->Load();
    // The settings file on disk matches the in-memory configuration after the restore.
    QVERIFY(saved->ToJson() == config.ToJson());
    QCOMPARE(saved->KeepAliveMinutes, 9);
}

void TestFrmRestore::RestoreMergeOfTheDevicesOwnBackup()
{
    auto frm = NewDevice();
    const TJson before = frm->Config().ToJson();
    {
        TUIScript script;
        script.PushFileName(Q(FDir->File("own.ovl")));
        // "Remember" is ticked, so the settings hold the passphrase this device's own backup
        // needs. No typed answer is queued for the restore.
        script.PushDialog(EnterPassphrase("own words", "own words", true));
        frm->DoBackup();
    }
    TUIScript script;
    script.PushFileName(Q(FDir->File("own.ovl")));
    script.PushDialog(Choose({"RbMerge"}));
    frm->DoRestore();
    QVERIFY(script.Boxes().empty());
    // Merging with Skip finds every connection and command already present: nothing is added and
    // each one is counted as skipped. The key file is still restored.
    QCOMPARE(LastOutLine(*frm), Q("Restore complete: 0 connections (2 skipped), 0 commands (2 skipped), 1 key files."));
    const TAppConfig& config = frm->Config();
    QCOMPARE(ConnNames(config), (QStringList{"web", "db"}));
    QCOMPARE(CmdNames(config), (QStringList{"disk", "load"}));
    // The local connection now uses the restored copy of its key.
    QCOMPARE(Q(config.GetConnection(0)->PrivateKey), Q(FDir->File("device/keys/key_0.key")));
    QCOMPARE(Q(Read(FDir->File("device/keys/key_0.key"))), Q("device key"));
    // The merged connection keeps the identifier it had before the backup.
    QCOMPARE(config.GetConnection(0)->Id, before["connections"][0]["id"].get<std::string>());
}

void TestFrmRestore::RestoreRefusals_data()
{
    QTest::addColumn<QString>("name");
    // Empty content means the file is not written, which gives the "no such file" row.
    QTest::addColumn<QByteArray>("content"); // empty: no such file
    // How many option dialogs appear before the refusal: zero when the file is refused before the
    // options are shown.
    QTest::addColumn<int>("dialogs");
    QTest::addColumn<QString>("message");

    TAppConfig config;
    config.FileName.clear();
    config.AddCommand()->Name = "x";
    // A small valid backup, sealed with the built-in passphrase, that each variant alters.
    const TBytes good = BackupSealWith(config, PASSPHRASE, MIN_ITERATIONS);
    // Copies the good backup and overwrites the single byte at AIndex. The row names say which
    // header field each altered byte belongs to.
    auto variant = [&](size_t AIndex, uint8_t AValue) {
        QByteArray bytes(reinterpret_cast<const char*>(good.data()), qsizetype(good.size()));
        bytes[qsizetype(AIndex)] = char(AValue);
        return bytes;
    };
    QTest::newRow("no such file") << "missing.ovl" << QByteArray() << 0 << "Could not read the selected file.";
    QTest::newRow("not a backup") << "notes.ovl"
                                  << QByteArray(
                                         "just some notes, long enough to pass the length check of a backup file")
                                  << 0 << "That file is not an Orvanel backup.";
    QTest::newRow("too short") << "short.ovl" << QByteArray("OVLBKUP1") << 0 << "That file is not an Orvanel backup.";
    QTest::newRow("format version") << "v2.ovl" << variant(8, 2) << 0 << "Unsupported backup file version.";
    QTest::newRow("cipher") << "c2.ovl" << variant(9, 7) << 0 << "Unsupported backup file version.";
    QTest::newRow("iterations") << "it.ovl" << variant(10, 0xFF) << 0
                                << "The backup file is damaged and cannot be read.";

    // A payload without a configuration opens, shows the options, then fails.
    std::string noConfig = R"({"payloadVersion":1,"keyFiles":[{"path":"/k","content":"a2V5"}]})";
    // Builds a file by hand. It holds MAGIC, six header bytes, a salt of SALT_LEN ones and an IV
    // of IV_LEN twos, then the noConfig JSON sealed under a key derived from the built-in
    // passphrase.
    TBytes salt(SALT_LEN, 1), iv(IV_LEN, 2);
    TBytes header(std::begin(MAGIC), std::end(MAGIC));
    for (uint8_t b : {uint8_t(1), uint8_t(1), uint8_t(0), uint8_t(0), uint8_t(0x27), uint8_t(0x10)})
        header.push_back(b);
    header.insert(header.end(), salt.begin(), salt.end());
    header.insert(header.end(), iv.begin(), iv.end());
    TBytes key = PBKDF2_HMAC_SHA256(TBytes(PASSPHRASE, PASSPHRASE + std::strlen(PASSPHRASE)), salt, 10000, 32);
    TBytes sealed = GCMEncrypt(key, iv, header, TBytes(noConfig.begin(), noConfig.end()));
    // The sealed output is appended to the header bytes, so the file is the header followed by the
    // sealed payload.
    header.insert(header.end(), sealed.begin(), sealed.end());
    QTest::newRow("no configuration") << "noconfig.ovl"
                                      << QByteArray(reinterpret_cast<const char*>(header.data()),
                                                    qsizetype(header.size()))
                                      << 1 << "The backup file is damaged and cannot be read.";
}

void TestFrmRestore::RestoreRefusals()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(int, dialogs);
    QFETCH(QString, message);
    // Each row runs against a fresh device with an empty output pane.
    auto frm = NewDevice();
    frm->DoClearOut();
    const std::string path = FDir->File(name.toStdString());
    if (!content.isEmpty())
        FDir->Write(name.toStdString(), content.toStdString());
    const TJson before = frm->Config().ToJson();
    // The settings file's bytes are captured so the test can show that a refused restore never
    // rewrites it.
    const std::string fileBefore = Read(frm->Config().FileName);

    TUIScript script;
    script.PushFileName(Q(path));
    // Only the "no configuration" row gets past the checks to the options dialog. OK is pressed
    // there with the defaults.
    if (dialogs > 0)
        script.PushDialog(Choose({}));
    frm->DoRestore();
    QCOMPARE(script.DialogsShown(), dialogs);
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(script.Boxes()[0].Kind, mkError);
    // Each refusal is one error box with only an OK button, and no passphrase question is raised.
    QCOMPARE(script.Boxes()[0].Buttons, mbOK);
    QCOMPARE(script.Boxes()[0].Text, message);
    QVERIFY(script.Inputs().empty());
    QVERIFY(frm->Config().ToJson() == before);
    QCOMPARE(Read(frm->Config().FileName), fileBefore);
    // No keys folder is created. This holds even for the row whose payload lists a key file and
    // which reached the options dialog.
    QVERIFY(!FileExists(FDir->File("device/keys")));
    QCOMPARE(frm->MemOut->toPlainText(), QString());
}

void TestFrmRestore::BackupSealedElsewhereAsksForItsPassphrase()
{
    auto frm = NewDevice();
    // Sealed with a passphrase that is neither the built-in one nor in the settings, so the
    // restore must ask for it.
    const std::string file = WriteOtherBackup("elsewhere.ovl", "their own passphrase");
    const TJson before = frm->Config().ToJson();
    const QString asked = Q("This backup is protected by a passphrase. Enter the passphrase it was made with:");
    {
        // Cancelling the question ends the restore quietly.
        TUIScript script;
        script.PushFileName(Q(file));
        // std::nullopt answers the question as if it were cancelled.
        script.PushInput(std::nullopt);
        frm->DoRestore();
        QCOMPARE(script.Inputs().size(), size_t(1));
        QCOMPARE(script.Inputs()[0].Caption, Q("Backup passphrase"));
        QCOMPARE(script.Inputs()[0].Prompt, asked);
        QVERIFY(script.Inputs()[0].Password);
        QVERIFY(script.Boxes().empty());
        QCOMPARE(script.DialogsShown(), 0);
    }
    {
        // With a passphrase in the settings, the question says that one did not open it.
        frm->Config().BackupPassphrase = "this device's phrase";
        TUIScript script;
        script.PushFileName(Q(file));
        script.PushInput(std::nullopt);
        frm->DoRestore();
        QCOMPARE(script.Inputs().size(), size_t(1));
        QCOMPARE(script.Inputs()[0].Prompt, Q("This backup was made with a passphrase other than the one in the "
                                              "settings. Enter the passphrase it was made with:"));
        frm->Config().BackupPassphrase.clear();
    }
    QVERIFY(frm->Config().ToJson() == before);
    {
        // A wrong or an empty answer is asked again in place, saying why; the file is chosen once.
        TUIScript script;
        // One file name serves all three answers: the file is picked once and only the passphrase
        // is asked again.
        script.PushFileName(Q(file));
        script.PushInput(Q("not theirs"));
        script.PushInput(Q(""));
        script.PushInput(Q("their own passphrase"));
        script.PushDialog(Choose({"RbMerge", "RbOverwrite"}));
        frm->DoRestore();
        QCOMPARE(script.Files().size(), size_t(1));
        QCOMPARE(script.Inputs().size(), size_t(3));
        QCOMPARE(script.Inputs()[0].Prompt, asked);
        // Each repeated prompt begins with the reason the previous answer failed, followed by the
        // original question.
        QCOMPARE(script.Inputs()[1].Prompt, Q("That passphrase does not open this backup.\n") + asked);
        QCOMPARE(script.Inputs()[2].Prompt, Q("No passphrase was entered.\n") + asked);
        QVERIFY(script.Boxes().empty());
        // Under Overwrite the duplicates count as restored rather than skipped, so all of the
        // backup's entries are counted.
        QCOMPARE(LastOutLine(*frm),
                 Q("Restore complete: 2 connections (0 skipped), 2 commands (0 skipped), 1 key files."));
    }
    // Merge keeps the device's order and appends the new entries. The duplicate "web" and "disk"
    // take the backup's host and command.
    QCOMPARE(ConnNames(frm->Config()), (QStringList{"web", "db", "api"}));
    QCOMPARE(Q(frm->Config().GetConnection(0)->Host), Q("new-web.example.org"));
    QCOMPARE(CmdNames(frm->Config()), (QStringList{"disk", "load", "uptime"}));
    QCOMPARE(Q(frm->Config().GetCommand(0)->Command), Q("df -h /"));
    QVERIFY2(frm->Config().BackupPassphrase.empty(), "this device keeps its own passphrase");
}

void TestFrmRestore::DamagedBackupSealedElsewhereIsNamedDamaged()
{
    auto frm = NewDevice();
    // Sealed with another passphrase around content that is not a backup: the right passphrase opens the seal,
    // and what is inside is damaged, which no other passphrase would mend.
    const std::string file = FDir->File("damaged.ovl");
    std::string error;
    // "[1]" is a JSON array rather than a backup payload, sealed with a passphrase this device
    // does not hold.
    QVERIFY2(WriteAllBytes(file, SealBackupRaw("[1]", "their own passphrase"), error), error.c_str());
    const TJson before = frm->Config().ToJson();
    TUIScript script;
    script.PushFileName(Q(file));
    script.PushInput(Q("their own passphrase"));
    frm->DoRestore();
    // After the right passphrase the question is not asked again. One box names the backup damaged
    // and no options dialog is shown.
    QCOMPARE(script.Inputs().size(), size_t(1));
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(script.Boxes()[0].Text, Q(SRestoreCorrupt));
    QCOMPARE(script.DialogsShown(), 0);
    QVERIFY(frm->Config().ToJson() == before);
}

void TestFrmRestore::RestoreThatCannotBeSavedIsTakenBack()
{
    auto frm = NewDevice();
    const std::string file = WriteOtherBackup("other.ovl");
    // The settings file's folder is gone and a file took its name: neither the keys nor the settings can be written.
    const std::string folder = FDir->File("device");
    std::filesystem::remove_all(folder);
    FDir->Write("device", "not a folder");
    // A password typed for this run only (its save box off) is part of what is taken back.
    frm->Config().GetConnection(1)->Password = "typed for this run";
    // A copy taken before the restore. Afterwards each connection is compared with it on Password,
    // Passphrase and its JSON.
    const std::unique_ptr<TAppConfig> memory = frm->Config().Snapshot();
    const TJson before = frm->Config().ToJson();
    const QStringList rows = ListRows(frm->LstCmd);

    TUIScript script;
    script.PushFileName(Q(file));
    script.PushDialog(Choose({}));
    frm->DoRestore();
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(script.Boxes()[0].Kind, mkError);
    // The box text starts with the restore-save-failed message, followed by the write error
    // beginning "Cannot write ".
    QVERIFY2(script.Boxes()[0].Text.startsWith(Q(SRestoreSaveFailed) + Q("Cannot write ")),
             qPrintable(script.Boxes()[0].Text));
    QVERIFY(frm->Config().ToJson() == before);
    QCOMPARE(Q(frm->Config().GetConnection(1)->Password), Q("typed for this run"));
    QCOMPARE(frm->Config().GetConnectionCount(), memory->GetConnectionCount());
    for (int i = 0; i < memory->GetConnectionCount(); ++i) {
        const TSSHConnection& now = *frm->Config().GetConnection(i);
        const TSSHConnection& was = *memory->GetConnection(i);
        QCOMPARE(Q(now.Password), Q(was.Password));
        QCOMPARE(Q(now.Passphrase), Q(was.Passphrase));
        QVERIFY(now.ToJson() == was.ToJson());
    }
    // The window's command list and rows show the device's entries again, not the backup's.
    QCOMPARE(ListRows(frm->LstCmd), rows);
    QCOMPARE(frm->CommandRows().size(), size_t(2));
    // The backup had word wrap on, so its being off shows the window's setting was taken back too.
    QVERIFY(!frm->WordWrap());
}

// The test class is declared in this .cpp, so its moc output is included here for Q_OBJECT to
// link.
QTEST_MAIN(TestFrmRestore)
#include "test_FrmRestore.moc"
