// The connection dialog: layout and focus order, the authentication switch, the key-file chooser, the checks in
// their order, what OK writes into the profile and that Cancel or closing writes nothing.
#include "ConfigSave.h"
#include "DialogTest.h"
#include "TempFolder.h"
#include "core/config/uAppConfig.h"
#include "gui/dialogs/uFrmConnDlg.h"
#include "gui/kit/uUI.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace {

// A complete profile as the first-run demonstration profiles look.
TSSHConnection SampleConn()
{
    TSSHConnection conn;
    conn.Name = "Web server";
    conn.Host = "web.example";
    conn.Port = 2222;
    conn.User = "deploy";
    conn.Auth = akPassword;
    conn.Password = "s3cret";
    conn.SavePassword = true;
    conn.PrivateKey = "/home/deploy/.ssh/id_ed25519";
    conn.Passphrase = "phrase";
    conn.SavePassphrase = false;
    conn.AddTrust("SHA256:abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ");
    return conn;
}

struct TFields
{
    QString Name;
    QString Host;
    QString Port;
    QString User;
    int Auth;
    QString Pass;
    bool SavePass;
    QString KeyFile;
    QString KeyPass;
    bool SaveKey;
};

void Fill(QDialog& ADialog, const TFields& AFields)
{
    Child<QLineEdit>(ADialog, "EdName")->setText(AFields.Name);
    Child<QLineEdit>(ADialog, "EdHost")->setText(AFields.Host);
    Child<QLineEdit>(ADialog, "EdPort")->setText(AFields.Port);
    Child<QLineEdit>(ADialog, "EdUser")->setText(AFields.User);
    Child<QComboBox>(ADialog, "CmbAuth")->setCurrentIndex(AFields.Auth);
    Child<QLineEdit>(ADialog, "EdPass")->setText(AFields.Pass);
    Child<QCheckBox>(ADialog, "ChkSavePass")->setChecked(AFields.SavePass);
    Child<QLineEdit>(ADialog, "EdKeyFile")->setText(AFields.KeyFile);
    Child<QLineEdit>(ADialog, "EdKeyPass")->setText(AFields.KeyPass);
    Child<QCheckBox>(ADialog, "ChkSaveKey")->setChecked(AFields.SaveKey);
}

TFields GoodFields()
{
    return {Q("Build"), Q("build.example"), Q("22"), Q("root"), 0, Q("pw"), true, Q(""), Q(""), false};
}

// Every field of a profile, the secrets included whether or not they are to be saved.
std::string Json(const TSSHConnection& AConn)
{
    TJson j = AConn.ToJson();
    j["password"] = AConn.Password;
    j["passphrase"] = AConn.Passphrase;
    return j.dump();
}

} // namespace

class TestFrmConnDlg : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void LayoutTextsAndStartValues();
    void FocusOrderFollowsCreation();
    void ProposedNameIsReplacedByTyping();
    void AuthSwitchShowsItsControlsAndKeepsInput();
    void AgentProfileRoundTrip();
    void BrowseFillsThePathOnlyWhenChosen();
    void BrowseOpensInTheSshFolder_data();
    void BrowseOpensInTheSshFolder();

    void ValidationInOrder_data();
    void ValidationInOrder();
    void RefusedInputStaysAndCancelLeavesProfile();
    void OkWritesTrimmedValuesAndSecretsAsTyped();
    void SaveFlagsOnlyWithASecret_data();
    void SaveFlagsOnlyWithASecret();
    void KeyAuthKeepsTheTypedPassword();
    void CancelAndCloseChangeNothing_data();
    void CancelAndCloseChangeNothing();
    void EnterConfirmsThroughTheChecks();
    void JumpHostIsChosenAmongTheOtherProfilesAndALoopRefused();
    void InheritedValuesShowGreyedWithTheirFolder_data();
    void InheritedValuesShowGreyedWithTheirFolder();
    void FolderAndTagsAsChosenAndTyped();

private:
    std::unique_ptr<TTempFolder> FDir;
};

void TestFrmConnDlg::init()
{
    FDir = std::make_unique<TTempFolder>();
}

void TestFrmConnDlg::cleanup()
{
    FDir.reset();
}

void TestFrmConnDlg::LayoutTextsAndStartValues()
{
    TSSHConnection conn = SampleConn();
    TfrmConnDlg dialog(nullptr, conn);
    QCOMPARE(dialog.windowTitle(), Q("SSH Connection Settings"));
    QCOMPARE(dialog.size(), QSize(UIPx(600), UIPx(504)));
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());

    const std::pair<const char*, const char*> labels[] = {
        {"LblHeader", "SSH Connections"},
        {"LblName", "Name:"},
        {"LblHost", "Host:"},
        {"LblPort", "Port:"},
        {"LblUser", "User:"},
        {"LblAuth", "Auth:"},
        {"LblPass", "Password:"},
        {"LblKeyFile", "Private key:"},
        {"LblKeyPass", "Key phrase:"},
        {"LblJumpHost", "Jump host:"},
        {"LblFolder", "Folder:"},
        {"LblTags", "Tags:"},
    };
    for (const auto& [name, text] : labels) {
        QVERIFY2(Child<QLabel>(dialog, name), name);
        QCOMPARE(Child<QLabel>(dialog, name)->text(), Q(text));
    }
    QCOMPARE(Child<QLabel>(dialog, "LblHeader")->font().pointSize(), 11);
    QVERIFY(Child<QLabel>(dialog, "LblHeader")->font().bold());

    const std::tuple<const char*, QRect, const char*, bool> edits[] = {
        {"EdName", Px(100, 40, 338, 30), "Web server", false},
        {"EdHost", Px(100, 78, 250, 30), "web.example", false},
        {"EdPort", Px(394, 78, 44, 30), "2222", false},
        {"EdUser", Px(100, 116, 338, 30), "deploy", false},
        {"EdPass", Px(100, 192, 230, 30), "s3cret", true},
        {"EdKeyFile", Px(100, 230, 250, 30), "/home/deploy/.ssh/id_ed25519", false},
        {"EdKeyPass", Px(100, 268, 230, 30), "phrase", true},
    };
    for (const auto& [name, rect, text, password] : edits) {
        auto* edit = Child<QLineEdit>(dialog, name);
        QVERIFY2(edit, name);
        QCOMPARE(edit->geometry(), rect);
        QCOMPARE(edit->text(), Q(text));
        QCOMPARE(edit->echoMode() == QLineEdit::Password, password);
    }
    auto* auth = Child<QComboBox>(dialog, "CmbAuth");
    QCOMPARE(auth->geometry(), Px(100, 154, 338, 30));
    QCOMPARE(auth->count(), 3);
    QCOMPARE(auth->itemText(0), Q("Password"));
    QCOMPARE(auth->itemText(1), Q("Private key"));
    QCOMPARE(auth->itemText(2), Q("Agent"));
    QCOMPARE(auth->currentIndex(), 0);
    QVERIFY(!auth->isEditable());

    auto* savePass = Child<QCheckBox>(dialog, "ChkSavePass");
    auto* saveKey = Child<QCheckBox>(dialog, "ChkSaveKey");
    QCOMPARE(savePass->text(), Q("Save"));
    QCOMPARE(savePass->geometry(), Px(340, 194, 100, 24));
    QVERIFY(savePass->isChecked());
    QCOMPARE(saveKey->geometry(), Px(340, 270, 100, 24));
    QVERIFY(!saveKey->isChecked());

    const std::tuple<const char*, QRect, const char*> buttons[] = {
        {"BtnBrowse", Px(358, 229, 80, 30), "&Browse..."},
        {"BtnOK", Px(388, 462, 96, 32), "&OK"},
        {"BtnCancel", Px(492, 462, 96, 32), "&Cancel"},
    };
    for (const auto& [name, rect, text] : buttons) {
        auto* button = Child<QPushButton>(dialog, name);
        QVERIFY2(button, name);
        QCOMPARE(button->geometry(), rect);
        QCOMPARE(button->text(), Q(text));
    }
    QVERIFY(Child<QPushButton>(dialog, "BtnOK")->isDefault());
    QVERIFY(!Child<QPushButton>(dialog, "BtnCancel")->isDefault());
    // Without the other profiles only "(none)" is offered.
    auto* jump = Child<QComboBox>(dialog, "CmbJumpHost");
    QCOMPARE(jump->geometry(), Px(100, 306, 338, 30));
    QCOMPARE(jump->count(), 1);
    QCOMPARE(jump->itemText(0), Q("(none)"));
    // Without folders only the top level is offered; no tags yet, and nothing inherited to show.
    auto* folder = Child<QComboBox>(dialog, "CmbFolder");
    QCOMPARE(folder->geometry(), Px(100, 382, 338, 30));
    QCOMPARE(folder->count(), 1);
    QCOMPARE(folder->itemText(0), Q("(top level)"));
    QCOMPARE(Child<QLineEdit>(dialog, "EdTags")->geometry(), Px(100, 420, 338, 30));
    QCOMPARE(Child<QLineEdit>(dialog, "EdTags")->text(), QString());
    for (const char* from : {"LblUserFrom", "LblPortFrom", "LblKeyFileFrom", "LblJumpHostFrom"})
        QCOMPARE(Child<QLabel>(dialog, from)->text(), QString());

    // A key profile opens on its key controls.
    conn.Auth = akKey;
    TfrmConnDlg keyDialog(nullptr, conn);
    QCOMPARE(Child<QComboBox>(keyDialog, "CmbAuth")->currentIndex(), 1);
    QVERIFY(!Child<QLineEdit>(keyDialog, "EdPass")->isVisibleTo(&keyDialog));
    QVERIFY(Child<QLineEdit>(keyDialog, "EdKeyFile")->isVisibleTo(&keyDialog));
}

// The dialog opens on the name, all of it selected: typing replaces a proposed name instead of adding to it.
void TestFrmConnDlg::ProposedNameIsReplacedByTyping()
{
    TSSHConnection item = SampleConn();
    item.Name = "New connection 3";
    TfrmConnDlg dialog(nullptr, item);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* name = Child<QLineEdit>(dialog, "EdName");
    QCOMPARE(QApplication::focusWidget(), name);
    QCOMPARE(name->selectedText(), Q("New connection 3"));
    QTest::keyClicks(name, Q("web"));
    QCOMPARE(name->text(), Q("web"));
}

void TestFrmConnDlg::FocusOrderFollowsCreation()
{
    TSSHConnection conn = SampleConn();
    TfrmConnDlg dialog(nullptr, conn);
    QCOMPARE(
        TabWalk(dialog, Child<QWidget>(dialog, "EdName"), 12),
        QStringList({Q("EdHost"), Q("EdPort"), Q("EdUser"), Q("CmbAuth"), Q("EdPass"), Q("ChkSavePass"),
                     Q("CmbJumpHost"), Q("ChkRunAsTyped"), Q("CmbFolder"), Q("EdTags"), Q("BtnOK"), Q("BtnCancel")}));
    Child<QComboBox>(dialog, "CmbAuth")->setCurrentIndex(1);
    QCOMPARE(TabWalk(dialog, Child<QWidget>(dialog, "CmbAuth"), 11),
             QStringList({Q("EdKeyFile"), Q("BtnBrowse"), Q("EdKeyPass"), Q("ChkSaveKey"), Q("CmbJumpHost"),
                          Q("ChkRunAsTyped"), Q("CmbFolder"), Q("EdTags"), Q("BtnOK"), Q("BtnCancel"), Q("EdName")}));
}

void TestFrmConnDlg::AuthSwitchShowsItsControlsAndKeepsInput()
{
    TSSHConnection conn = SampleConn();
    TfrmConnDlg dialog(nullptr, conn);
    const QSize size = dialog.size();
    const char* passControls[] = {"LblPass", "EdPass", "ChkSavePass"};
    const char* keyControls[] = {"LblKeyFile", "EdKeyFile", "BtnBrowse", "LblKeyPass", "EdKeyPass", "ChkSaveKey"};
    auto shown = [&](const char* AName) { return Child<QWidget>(dialog, AName)->isVisibleTo(&dialog); };
    // Each choice shows its own controls; the agent needs neither a password nor a key file.
    const std::tuple<int, bool, bool> choices[] = {
        {1, false, true}, {2, false, false}, {0, true, false}, {2, false, false}, {1, false, true}, {0, true, false},
    };
    Child<QLineEdit>(dialog, "EdPass")->setText(Q("typed"));
    for (const auto& [index, pass, key] : choices) {
        Child<QComboBox>(dialog, "CmbAuth")->setCurrentIndex(index);
        for (const char* name : passControls)
            QVERIFY2(shown(name) == pass, name);
        for (const char* name : keyControls)
            QVERIFY2(shown(name) == key, name);
    }
    QCOMPARE(Child<QLineEdit>(dialog, "EdPass")->text(), Q("typed"));
    QCOMPARE(Child<QLineEdit>(dialog, "EdKeyFile")->text(), Q("/home/deploy/.ssh/id_ed25519"));
    QCOMPARE(dialog.size(), size);
}

void TestFrmConnDlg::AgentProfileRoundTrip()
{
    TSSHConnection conn = SampleConn();
    conn.Auth = akAgent;
    conn.PrivateKey = "/nonexistent/id_ed25519";
    conn.Passphrase.clear(); // not to be saved, so it would not come back
    TAppConfig config;
    config.FileName = FDir->File("pellmar.json");
    config.AddConnection()->Assign(&conn);
    QCOMPARE(SaveError(config), std::string());
    TAppConfig loaded;
    loaded.FileName = config.FileName;
    loaded.Load();
    TSSHConnection& saved = *loaded.GetConnection(0);
    QCOMPARE(saved.Auth, akAgent);

    TUIScript script;
    bool opensOnAgent = false;
    script.PushDialog([&](QDialog& ADialog) {
        // The key file that does not exist is no reason to refuse: the agent does not use it.
        opensOnAgent = Child<QComboBox>(ADialog, "CmbAuth")->currentIndex() == 2 &&
                       !Child<QWidget>(ADialog, "EdPass")->isVisibleTo(&ADialog) &&
                       !Child<QWidget>(ADialog, "EdKeyFile")->isVisibleTo(&ADialog);
        return ClickOK(ADialog);
    });
    QVERIFY(TfrmConnDlg::Edit(nullptr, saved));
    QVERIFY(opensOnAgent);
    QCOMPARE(saved.Auth, akAgent);
    QCOMPARE(script.Boxes().size(), size_t(0));
    QCOMPARE(Json(saved), Json(conn));
}

void TestFrmConnDlg::BrowseFillsThePathOnlyWhenChosen()
{
    TSSHConnection conn = SampleConn();
    conn.Auth = akKey;
    TfrmConnDlg dialog(nullptr, conn);
    auto* keyFile = Child<QLineEdit>(dialog, "EdKeyFile");
    TUIScript script;
    script.PushFileName(std::nullopt);
    script.PushFileName(Q("/home/deploy/.ssh/id_rsa"));
    Child<QPushButton>(dialog, "BtnBrowse")->click();
    QCOMPARE(keyFile->text(), Q("/home/deploy/.ssh/id_ed25519"));
    Child<QPushButton>(dialog, "BtnBrowse")->click();
    QCOMPARE(keyFile->text(), Q("/home/deploy/.ssh/id_rsa"));

    QCOMPARE(script.Files().size(), size_t(2));
    const TAskedFile& asked = script.Files()[0];
    QVERIFY(!asked.Save);
    QCOMPARE(asked.Caption, Q("Select private key file"));
    QCOMPARE(asked.Filter, Q("All files (*)"));
    QCOMPARE(asked.Proposed, QString());
}

void TestFrmConnDlg::BrowseOpensInTheSshFolder_data()
{
    QTest::addColumn<bool>("haveSsh");
    QTest::addColumn<QString>("folder"); // below the home folder
    QTest::newRow("~/.ssh exists") << true << Q("/.ssh");
    QTest::newRow("no ~/.ssh: home") << false << QString();
}

void TestFrmConnDlg::BrowseOpensInTheSshFolder()
{
    QFETCH(bool, haveSsh);
    QFETCH(QString, folder);
    // A home of this test's own, so what the machine's user has does not matter.
    const std::string home = FDir->File("home");
    QVERIFY(::mkdir(home.c_str(), 0700) == 0);
    if (haveSsh)
        QVERIFY(::mkdir((home + "/.ssh").c_str(), 0700) == 0);
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(home));
    TSSHConnection conn = SampleConn();
    conn.Auth = akKey;
    TfrmConnDlg dialog(nullptr, conn);
    TUIScript script;
    script.PushFileName(std::nullopt);
    Child<QPushButton>(dialog, "BtnBrowse")->click();
    qputenv("HOME", oldHome);
    QCOMPARE(script.Files().size(), size_t(1));
    QCOMPARE(script.Files()[0].Folder, QString::fromStdString(home) + folder);
}

void TestFrmConnDlg::ValidationInOrder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("auth");
    QTest::addColumn<QString>("keyFile"); // "<file>" an existing file, "<dir>" a folder
    QTest::addColumn<QString>("message"); // "" accepted

    const QString nameMsg = Q("Please enter a connection name.");
    const QString hostMsg = Q("Please enter the host address.");
    const QString portMsg = Q("The port must be between 1 and 65535.");
    const QString userMsg = Q("Please enter the user name.");
    const QString keyPathMsg = Q("Key authentication needs a private key file path.");
    QTest::newRow("complete, password") << "Build"
                                        << "h"
                                        << "22"
                                        << "u" << 0 << ""
                                        << "";
    QTest::newRow("name of blanks") << " \t "
                                    << "h"
                                    << "22"
                                    << "u" << 0 << "" << nameMsg;
    QTest::newRow("everything empty: the name first") << ""
                                                      << ""
                                                      << ""
                                                      << "" << 1 << "" << nameMsg;
    QTest::newRow("host of blanks") << "n"
                                    << "   "
                                    << "22"
                                    << "u" << 0 << "" << hostMsg;
    QTest::newRow("host before port and user") << "n"
                                               << ""
                                               << "0"
                                               << "" << 0 << "" << hostMsg;
    QTest::newRow("port 0") << "n"
                            << "h"
                            << "0"
                            << "u" << 0 << "" << portMsg;
    QTest::newRow("port 65536") << "n"
                                << "h"
                                << "65536"
                                << "u" << 0 << "" << portMsg;
    QTest::newRow("port abc") << "n"
                              << "h"
                              << "abc"
                              << "u" << 0 << "" << portMsg;
    QTest::newRow("port empty") << "n"
                                << "h"
                                << ""
                                << "u" << 0 << "" << portMsg;
    QTest::newRow("port negative") << "n"
                                   << "h"
                                   << "-22"
                                   << "u" << 0 << "" << portMsg;
    QTest::newRow("port 22x") << "n"
                              << "h"
                              << "22x"
                              << "u" << 0 << "" << portMsg;
    QTest::newRow("port beyond 32 bits") << "n"
                                         << "h"
                                         << "4294967318"
                                         << "u" << 0 << "" << portMsg;
    QTest::newRow("port before user") << "n"
                                      << "h"
                                      << "70000"
                                      << "" << 0 << "" << portMsg;
    QTest::newRow("port 1") << "n"
                            << "h"
                            << "1"
                            << "u" << 0 << ""
                            << "";
    QTest::newRow("port 65535") << "n"
                                << "h"
                                << "65535"
                                << "u" << 0 << ""
                                << "";
    QTest::newRow("port with blanks") << "n"
                                      << "h"
                                      << " 22 "
                                      << "u" << 0 << ""
                                      << "";
    QTest::newRow("user of blanks") << "n"
                                    << "h"
                                    << "22"
                                    << "  " << 0 << "" << userMsg;
    QTest::newRow("key path of blanks") << "n"
                                        << "h"
                                        << "22"
                                        << "u" << 1 << "  " << keyPathMsg;
    QTest::newRow("key file missing") << "n"
                                      << "h"
                                      << "22"
                                      << "u" << 1 << "/nonexistent/id_rsa"
                                      << "Private key file does not exist: /nonexistent/id_rsa";
    QTest::newRow("key path is a folder") << "n"
                                          << "h"
                                          << "22"
                                          << "u" << 1 << "<dir>"
                                          << "Private key file does not exist: <dir>";
    QTest::newRow("key file checked as typed") << "n"
                                               << "h"
                                               << "22"
                                               << "u" << 1 << " <file>"
                                               << "Private key file does not exist:  <file>";
    QTest::newRow("key file exists") << "n"
                                     << "h"
                                     << "22"
                                     << "u" << 1 << "<file>"
                                     << "";
    QTest::newRow("password auth ignores a missing key") << "n"
                                                         << "h"
                                                         << "22"
                                                         << "u" << 0 << "/nonexistent/k"
                                                         << "";
    QTest::newRow("agent ignores a missing key") << "n"
                                                 << "h"
                                                 << "22"
                                                 << "u" << 2 << "/nonexistent/k"
                                                 << "";
    QTest::newRow("password may be empty") << "n"
                                           << "h"
                                           << "22"
                                           << "u" << 0 << ""
                                           << "";
}

void TestFrmConnDlg::ValidationInOrder()
{
    QFETCH(QString, name);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, user);
    QFETCH(int, auth);
    QFETCH(QString, keyFile);
    QFETCH(QString, message);
    FDir->Write("id_test", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    const QString file = QString::fromStdString(FDir->File("id_test"));
    const QString dir = QString::fromStdString(FDir->Path());
    keyFile.replace(Q("<file>"), file).replace(Q("<dir>"), dir);
    message.replace(Q("<file>"), file).replace(Q("<dir>"), dir);

    TSSHConnection conn = SampleConn();
    const std::string before = Json(conn);
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        Fill(ADialog, {name, host, port, user, auth, Q(""), false, keyFile, Q(""), false});
        const int result = ClickOK(ADialog);
        return result == QDialog::Accepted ? result : ClickCancel(ADialog);
    });
    const bool confirmed = TfrmConnDlg::Edit(nullptr, conn);

    QCOMPARE(confirmed, message.isEmpty());
    if (message.isEmpty()) {
        QCOMPARE(script.Boxes().size(), size_t(0));
    } else {
        QCOMPARE(script.Boxes().size(), size_t(1));
        QCOMPARE(script.Boxes()[0].Kind, mkWarning);
        QCOMPARE(script.Boxes()[0].Buttons, mbOK);
        QCOMPARE(script.Boxes()[0].Text, message);
        QCOMPARE(Json(conn), before);
    }
}

void TestFrmConnDlg::RefusedInputStaysAndCancelLeavesProfile()
{
    TSSHConnection conn = SampleConn();
    const std::string before = Json(conn);
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        Fill(ADialog, {Q("Build"), Q("h"), Q("99999"), Q("u"), 0, Q("pw"), true, Q(""), Q(""), false});
        if (ClickOK(ADialog) != QDialog::Rejected || ADialog.isVisible())
            return int(QDialog::Accepted);
        // Still open with everything as typed: the user mends the port and gives up anyway.
        const bool intact = Child<QLineEdit>(ADialog, "EdPort")->text() == Q("99999") &&
                            Child<QLineEdit>(ADialog, "EdName")->text() == Q("Build") &&
                            Child<QLineEdit>(ADialog, "EdPass")->text() == Q("pw");
        Child<QLineEdit>(ADialog, "EdPort")->setText(Q("22"));
        return intact ? ClickCancel(ADialog) : int(QDialog::Accepted);
    });
    QVERIFY(!TfrmConnDlg::Edit(nullptr, conn));
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(Json(conn), before);
}

void TestFrmConnDlg::OkWritesTrimmedValuesAndSecretsAsTyped()
{
    FDir->Write("id key", "key");
    const QString keyFile = QString::fromStdString(FDir->File("id key"));
    TSSHConnection conn = SampleConn();
    const std::string id = conn.Id;
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        Fill(ADialog, {Q("  Büro \t"), Q(" office.example "), Q(" 22 "), Q(" admin "), 1, Q(" pass word "), true,
                       keyFile, Q(" phrase "), true});
        return ClickOK(ADialog);
    });
    QVERIFY(TfrmConnDlg::Edit(nullptr, conn));
    QCOMPARE(conn.Name, std::string("Büro"));
    QCOMPARE(conn.Host, std::string("office.example"));
    QCOMPARE(conn.Port, 22);
    QCOMPARE(conn.User, std::string("admin"));
    QCOMPARE(conn.Auth, akKey);
    QCOMPARE(conn.PrivateKey, keyFile.toStdString());
    QCOMPARE(conn.Password, std::string(" pass word "));
    QCOMPARE(conn.Passphrase, std::string(" phrase "));
    QVERIFY(conn.SavePassword);
    QVERIFY(conn.SavePassphrase);
    // What the dialog does not show stays.
    QCOMPARE(conn.Id, id);
    QCOMPARE(conn.Trusts.Count(), size_t(1));
}

void TestFrmConnDlg::SaveFlagsOnlyWithASecret_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<bool>("saved");
    QTest::newRow("checked with a secret") << true << "x" << true;
    QTest::newRow("checked, secret empty") << true << "" << false;
    QTest::newRow("checked, secret a blank") << true << " " << true;
    QTest::newRow("unchecked with a secret") << false << "x" << false;
}

void TestFrmConnDlg::SaveFlagsOnlyWithASecret()
{
    QFETCH(bool, checked);
    QFETCH(QString, secret);
    QFETCH(bool, saved);
    TSSHConnection conn = SampleConn();
    conn.SavePassword = !saved;
    conn.SavePassphrase = !saved;
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        TFields fields = GoodFields();
        fields.Pass = secret;
        fields.SavePass = checked;
        fields.KeyPass = secret;
        fields.SaveKey = checked;
        Fill(ADialog, fields);
        return ClickOK(ADialog);
    });
    QVERIFY(TfrmConnDlg::Edit(nullptr, conn));
    QCOMPARE(conn.SavePassword, saved);
    QCOMPARE(conn.SavePassphrase, saved);
    QCOMPARE(QString::fromStdString(conn.Password), secret);
}

void TestFrmConnDlg::KeyAuthKeepsTheTypedPassword()
{
    FDir->Write("id_ed25519", "key");
    TSSHConnection conn;
    conn.Name = "n";
    conn.Host = "h";
    conn.User = "u";
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        Child<QLineEdit>(ADialog, "EdPass")->setText(Q("typed first"));
        Child<QCheckBox>(ADialog, "ChkSavePass")->setChecked(true);
        Child<QComboBox>(ADialog, "CmbAuth")->setCurrentIndex(1);
        Child<QLineEdit>(ADialog, "EdKeyFile")->setText(QString::fromStdString(FDir->File("id_ed25519")));
        return ClickOK(ADialog);
    });
    QVERIFY(TfrmConnDlg::Edit(nullptr, conn));
    QCOMPARE(conn.Auth, akKey);
    QCOMPARE(conn.Password, std::string("typed first"));
    QVERIFY(conn.SavePassword);
    QCOMPARE(conn.Port, 22);
}

void TestFrmConnDlg::CancelAndCloseChangeNothing_data()
{
    AddCloseRows();
}

void TestFrmConnDlg::CancelAndCloseChangeNothing()
{
    QFETCH(int, how);
    FDir->Write("k", "key");
    TSSHConnection conn = SampleConn();
    const std::string before = Json(conn);
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        Fill(ADialog, {Q("Other"), Q("other.example"), Q("2200"), Q("nobody"), 1, Q("x"), false,
                       QString::fromStdString(FDir->File("k")), Q("y"), true});
        return CloseBy(ADialog, how);
    });
    QVERIFY(!TfrmConnDlg::Edit(nullptr, conn));
    QCOMPARE(Json(conn), before);
    QCOMPARE(script.Boxes().size(), size_t(0));
}

void TestFrmConnDlg::EnterConfirmsThroughTheChecks()
{
    TSSHConnection conn = SampleConn();
    TfrmConnDlg dialog(nullptr, conn);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* port = Child<QLineEdit>(dialog, "EdPort");
    TUIScript script;
    // Enter in a field presses OK, and OK checks first: a bad port keeps the dialog open.
    port->setText(Q("0"));
    port->setFocus();
    QTest::keyClick(port, Qt::Key_Return);
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(script.Boxes()[0].Text, Q("The port must be between 1 and 65535."));
    QVERIFY(dialog.isVisible());
    port->setText(Q("2200"));
    QTest::keyClick(port, Qt::Key_Return);
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(conn.Port, 2200);
}

// The jump host list holds "(none)" and every other profile; a choice that leads back to the profile is refused.
void TestFrmConnDlg::JumpHostIsChosenAmongTheOtherProfilesAndALoopRefused()
{
    TAppConfig config;
    TSSHConnection* a = config.AddConnection();
    a->Name = "A";
    TSSHConnection* b = config.AddConnection();
    b->Name = "B";
    b->JumpHostId = a->Id;
    TSSHConnection* c = config.AddConnection();
    c->Name = "C";
    for (TSSHConnection* conn : {a, b, c}) {
        conn->Host = conn->Name + ".example";
        conn->User = "u";
    }
    TSSHConnection edited = *a;
    QStringList items;
    int current = -1;
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        auto* jump = Child<QComboBox>(ADialog, "CmbJumpHost");
        for (int i = 0; i < jump->count(); ++i)
            items << jump->itemText(i);
        current = jump->currentIndex();
        jump->setCurrentIndex(2);
        return ClickOK(ADialog);
    });
    QVERIFY(TfrmConnDlg::Edit(nullptr, edited, &config));
    QCOMPARE(items, (QStringList{Q("(none)"), Q(b->Display().c_str()), Q(c->Display().c_str())}));
    QCOMPARE(current, 0);
    QCOMPARE(edited.JumpHostId, c->Id);

    // B already goes through A: A through B would be a loop.
    script.PushDialog([&](QDialog& ADialog) {
        auto* jump = Child<QComboBox>(ADialog, "CmbJumpHost");
        if (jump->currentIndex() != 2)
            return int(QDialog::Accepted);
        jump->setCurrentIndex(1);
        if (ClickOK(ADialog) != QDialog::Rejected || ADialog.isVisible())
            return int(QDialog::Accepted);
        return ClickCancel(ADialog);
    });
    QVERIFY(!TfrmConnDlg::Edit(nullptr, edited, &config));
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(script.Boxes()[0].Kind, mkWarning);
    QCOMPARE(script.Boxes()[0].Text, Q("The jump hosts of A form a loop: A -> B -> A"));
    QCOMPARE(edited.JumpHostId, c->Id);
}

// Prod (user ops, port 2200, key file, jump host Bastion) > Web (user www); a profile in Web with its own values
// empty. Each row: the folder chosen, and what one field shows, says beside it, and what OK writes.
void TestFrmConnDlg::InheritedValuesShowGreyedWithTheirFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("typed"); // typed into the field, "" for nothing
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("user from the nearest folder")
        << Q("Prod/Web") << Q("") << Q("User") << Q("www") << Q("from Prod/Web") << true;
    QTest::newRow("user from the folder above")
        << Q("Prod") << Q("") << Q("User") << Q("ops") << Q("from Prod") << true;
    QTest::newRow("port from the folder above")
        << Q("Prod/Web") << Q("") << Q("Port") << Q("2200") << Q("from Prod") << true;
    QTest::newRow("key file from the folder")
        << Q("Prod/Web") << Q("") << Q("KeyFile") << Q("KEY") << Q("from Prod") << true;
    QTest::newRow("typed user overrides") << Q("Prod/Web") << Q("root") << Q("User") << Q("www") << Q("") << true;
    QTest::newRow("typed port overrides") << Q("Prod") << Q("2022") << Q("Port") << Q("2200") << Q("") << true;
    QTest::newRow("top level gives no user") << Q("(top level)") << Q("") << Q("User") << Q("") << Q("") << false;
    QTest::newRow("top level gives no port") << Q("(top level)") << Q("") << Q("Port") << Q("") << Q("") << false;
}

void TestFrmConnDlg::InheritedValuesShowGreyedWithTheirFolder()
{
    QFETCH(QString, folder);
    QFETCH(QString, typed);
    QFETCH(QString, field);
    QFETCH(QString, hint);
    QFETCH(QString, from);
    QFETCH(bool, accepted);
    const std::string key = FDir->File("id_ops");
    FDir->Write("id_ops", "key");
    TAppConfig config;
    TSSHConnection* bastion = config.AddConnection();
    bastion->Name = "Bastion";
    bastion->Host = "bastion.example";
    TGroup* prod = config.AddGroup();
    prod->Name = "Prod";
    prod->User = "ops";
    prod->Port = 2200;
    prod->PrivateKey = key;
    prod->JumpHostId = bastion->Id;
    TGroup* web = config.AddGroup();
    web->Name = "Web";
    web->ParentId = prod->Id;
    web->User = "www";
    TSSHConnection conn;
    conn.Name = "web1";
    conn.Host = "web1.example";
    conn.User.clear();
    conn.Port = 0;
    conn.Auth = akKey;
    conn.GroupId = web->Id;
    hint.replace(Q("KEY"), QString::fromStdString(key));

    TfrmConnDlg dialog(nullptr, conn, &config);
    auto* folders = Child<QComboBox>(dialog, "CmbFolder");
    QCOMPARE(folders->currentText(), Q("Prod/Web"));
    folders->setCurrentIndex(folders->findText(folder));
    auto* edit = Child<QLineEdit>(dialog, qPrintable(Q("Ed") + field));
    auto* beside = Child<QLabel>(dialog, qPrintable(Q("Lbl") + field + Q("From")));
    QVERIFY(edit && beside);
    QCOMPARE(edit->text(), QString());
    edit->setText(typed);
    QCOMPARE(edit->placeholderText(), hint);
    QCOMPARE(beside->text(), from);
    // The jump host list's first entry stands for the folder's jump host, with where it comes from.
    auto* jump = Child<QComboBox>(dialog, "CmbJumpHost");
    const bool fromProd = folder != Q("(top level)");
    QCOMPARE(jump->itemText(0), fromProd ? Q(bastion->Display().c_str()) : Q("(none)"));
    QCOMPARE(Child<QLabel>(dialog, "LblJumpHostFrom")->text(), fromProd ? Q("from Prod") : QString());

    TUIScript script;
    QCOMPARE(ClickOK(dialog), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    if (!accepted) {
        QCOMPARE(script.Boxes().size(), size_t(1));
        return;
    }
    // What the folder gives stays empty in the profile; a typed value is the profile's own.
    const std::string own = typed.toStdString();
    QCOMPARE(conn.User, field == Q("User") ? own : std::string());
    QCOMPARE(conn.Port, field == Q("Port") && !typed.isEmpty() ? typed.toInt() : 0);
    QCOMPARE(conn.PrivateKey, std::string());
    QCOMPARE(conn.JumpHostId, std::string());
    QCOMPARE(conn.GroupId, folder == Q("Prod") ? prod->Id : web->Id);
}

void TestFrmConnDlg::FolderAndTagsAsChosenAndTyped()
{
    TAppConfig config;
    TGroup* lab = config.AddGroup();
    lab->Name = "lab";
    TGroup* ops = config.AddGroup();
    ops->Name = "Ops";
    TSSHConnection conn = SampleConn();
    conn.Tags = {"Blue", "db"};
    TfrmConnDlg dialog(nullptr, conn, &config);
    auto* folders = Child<QComboBox>(dialog, "CmbFolder");
    // Folders by path, letter case ignored.
    QCOMPARE(folders->count(), 3);
    QCOMPARE(folders->itemText(1), Q("lab"));
    QCOMPARE(folders->itemText(2), Q("Ops"));
    QCOMPARE(folders->currentIndex(), 0);
    auto* tags = Child<QLineEdit>(dialog, "EdTags");
    QCOMPARE(tags->text(), Q("Blue, db"));
    folders->setCurrentIndex(2);
    tags->setText(Q(" Web,, PROD ,web "));
    QCOMPARE(ClickOK(dialog), int(QDialog::Accepted));
    QCOMPARE(conn.GroupId, ops->Id);
    QCOMPARE(conn.Tags, (std::vector<std::string>{"Web", "PROD"}));

    // A folder the dialog cannot offer (its link broken in the file) is kept unless the user picks another.
    TSSHConnection stray = SampleConn();
    stray.GroupId = "gone";
    TfrmConnDlg strayDialog(nullptr, stray, &config);
    QCOMPARE(Child<QComboBox>(strayDialog, "CmbFolder")->currentText(), Q("gone"));
    QCOMPARE(ClickOK(strayDialog), int(QDialog::Accepted));
    QCOMPARE(stray.GroupId, std::string("gone"));
}

QTEST_MAIN(TestFrmConnDlg)
#include "test_FrmConnDlg.moc"
