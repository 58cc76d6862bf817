// "Import from ~/.ssh/config...": the list of hosts with check boxes, what is added, skipped and reported.
#include "core/config/uAppConfig.h"
#include "gui/dialogs/uFrmSshImport.h"
#include "gui/dialogs/uSSHPromptUI.h"
#include "gui/kit/uUI.h"
#include "gui/main/uFrmMain.h"

#include "TempFolder.h"

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Collects the display text of every item in list order; an empty list gives an empty string list.
QStringList Rows(const QListWidget* AList)
{
    QStringList rows;
    for (int i = 0; i < AList->count(); ++i)
        rows << AList->item(i)->text();
    return rows;
}

} // namespace

class TestFrmSshImport : public QObject
{
    Q_OBJECT

private:
    // FHome is a fresh temporary folder for each test, used as HOME, and FOldHome holds the real
    // HOME so that cleanup can restore it.
    std::unique_ptr<TTempFolder> FHome;
    QByteArray FOldHome;

    // The configuration file lies inside the temporary folder, so saving never touches the user's
    // own file.
    std::unique_ptr<TAppConfig> NewConfig()
    {
        auto config = std::make_unique<TAppConfig>();
        config->FileName = FHome->File("pellmar.json");
        return config;
    }

private Q_SLOTS:
    // Runs before every test: it builds .ssh with mode 0700 and a config with three named hosts
    // plus a wildcard block, then points HOME at the folder so that ~ resolves there.
    void init()
    {
        FHome = std::make_unique<TTempFolder>();
        ::mkdir(FHome->File(".ssh").c_str(), 0700);
        FHome->Write(".ssh/config", "Host web\n  HostName 192.0.2.10\n  Port 2222\n  IdentityFile ~/.ssh/id_web\n"
                                    "Host db\n  HostName db.internal\n"
                                    "Host jump\n  User me\n"
                                    "Host *\n  User everyone\n");
        FOldHome = qgetenv("HOME");
        qputenv("HOME", QByteArray::fromStdString(FHome->Path()));
    }
    // HOME is restored before the folder is deleted, so no later code sees a path that no longer
    // exists.
    void cleanup()
    {
        qputenv("HOME", FOldHome);
        FHome.reset();
    }

    void ChosenHostsBecomeProfilesAndTakenNamesAreReported()
    {
        auto config = NewConfig();
        // The existing connection named jump takes index 0, which is why the imported web appears
        // at index 1.
        config->AddConnection()->Name = "jump";
        TUIScript script;
        QStringList rows;
        script.PushDialog([&rows](QDialog& ADialog) {
            auto* list = ADialog.findChild<QListWidget*>(QStringLiteral("LstHosts"));
            rows = Rows(list);
            // Item 1 is db because the rows follow the order of the Host blocks in the file.
            list->item(1)->setCheckState(Qt::Unchecked); // not db
            // Returning Accepted stands in for pressing OK; every row except db stays ticked.
            return int(QDialog::Accepted);
        });
        // The path passed in is the home folder, and ~ in IdentityFile is expanded against it.
        QVERIFY(TfrmSshImport::Run(nullptr, *config, FHome->Path()));
        const QString key = QString::fromStdString(FHome->File(".ssh/id_web"));
        // Each row shows name, user@host:port and either the expanded key path or "agent" when no
        // IdentityFile is set; the port defaults to 22.
        QCOMPARE(rows, (QStringList{QStringLiteral("web  (everyone@192.0.2.10:2222, key %1)").arg(key),
                                    QStringLiteral("db  (everyone@db.internal:22, agent)"),
                                    QStringLiteral("jump  (me@jump:22, agent)")}));
        // Two connections: the existing jump and the imported web, since db was unticked and the
        // imported jump clashed with the existing name.
        QCOMPARE(config->GetConnectionCount(), 2);
        const TSSHConnection* web = config->GetConnection(1);
        QCOMPARE(QString::fromStdString(web->Name), QStringLiteral("web"));
        QCOMPARE(QString::fromStdString(web->Host), QStringLiteral("192.0.2.10"));
        QCOMPARE(web->Port, 2222);
        QCOMPARE(web->Auth, akKey);
        QCOMPARE(QString::fromStdString(web->PrivateKey), key);
        // A single information box reports both the count added and the names that were refused.
        QCOMPARE(script.Boxes().size(), size_t(1));
        QCOMPARE(script.Boxes()[0].Kind, mkInformation);
        QCOMPARE(script.Boxes()[0].Text,
                 QStringLiteral("1 connection(s) added.\nNot added, a connection of that name exists already: jump"));
        // Saved at once, like every other change.
        TAppConfig saved;
        saved.FileName = config->FileName;
        saved.Load();
        QCOMPARE(saved.GetConnectionCount(), 2);
        QCOMPARE(saved.GetConnection(1)->Auth, akKey);
    }

    void ProxyCommandHostsUntickedAndSkippedLinesShown()
    {
        auto config = NewConfig();
        // id_second exists and id_missing does not, so the keys host falls back to the second
        // IdentityFile.
        FHome->Write(".ssh/id_second", "key\n");
        FHome->Write(".ssh/config", "Host inner\n  ProxyJump bastion\n"
                                    "Host legacy\n  ProxyCommand nc %h %p\n"
                                    "Host keys\n  IdentityFile ~/.ssh/id_missing\n  IdentityFile ~/.ssh/id_second\n"
                                    "Match exec \"true\"\n  User fromexec\n"
                                    "Match tagged x\n  Port 3\n"
                                    "Host *\n  User me\n");
        TUIScript script;
        QStringList rows, skipped;
        QList<Qt::CheckState> ticks;
        bool skippedVisible = false;
        script.PushDialog([&](QDialog& ADialog) {
            auto* list = ADialog.findChild<QListWidget*>(QStringLiteral("LstHosts"));
            rows = Rows(list);
            for (int i = 0; i < list->count(); ++i)
                ticks << list->item(i)->checkState();
            auto* left = ADialog.findChild<QListWidget*>(QStringLiteral("LstSkipped"));
            skipped = Rows(left);
            skippedVisible = !left->isHidden();
            return int(QDialog::Accepted);
        });
        QVERIFY(TfrmSshImport::Run(nullptr, *config, FHome->Path()));
        const QString ssh = QString::fromStdString(FHome->File(".ssh"));
        QCOMPARE(rows, (QStringList{
                           QStringLiteral("inner  (me@inner:22, agent)  [through ProxyJump bastion: imported as its "
                                          "jump host]"),
                           QStringLiteral("legacy  (me@legacy:22, agent)  [through ProxyCommand nc %h %p: the profile "
                                          "would connect directly]"),
                           QStringLiteral("keys  (me@keys:22, key %1/id_second)  [other keys: %1/id_missing]").arg(ssh),
                       }));
        // Only legacy starts unticked, because its ProxyCommand would be ignored and the profile
        // would connect directly.
        QCOMPARE(ticks, (QList<Qt::CheckState>{Qt::Checked, Qt::Unchecked, Qt::Checked}));
        QVERIFY(skippedVisible);
        const QString file = ssh + QStringLiteral("/config");
        QCOMPARE(skipped,
                 (QStringList{file + QStringLiteral(" line 8: Match exec would run a command; the block is skipped"),
                              file + QStringLiteral(" line 10: Match criterion \"tagged\" is not supported; the block "
                                                    "is skipped")}));
        // Only the ticked hosts are added, the one with the key file that exists, and the jump host the other names.
        QCOMPARE(config->GetConnectionCount(), 3);
        QCOMPARE(QString::fromStdString(config->GetConnection(1)->Name), QStringLiteral("keys"));
        QCOMPARE(QString::fromStdString(config->GetConnection(1)->PrivateKey), ssh + QStringLiteral("/id_second"));
        QCOMPARE(QString::fromStdString(config->GetConnection(2)->Name), QStringLiteral("bastion"));
        // inner, at index 0, refers to the added bastion through its Id; bastion is appended after
        // the ticked hosts.
        QCOMPARE(config->GetConnection(0)->JumpHostId, config->GetConnection(2)->Id);
    }

    void CancelAddsNothing()
    {
        auto config = NewConfig();
        TUIScript script;
        // Rejected at once, so nothing is added, no message box appears and no file is written.
        script.PushDialog([](QDialog&) { return int(QDialog::Rejected); });
        QVERIFY(!TfrmSshImport::Run(nullptr, *config, FHome->Path()));
        QCOMPARE(config->GetConnectionCount(), 0);
        QVERIFY(script.Boxes().empty());
        QVERIFY(!QFile::exists(QString::fromStdString(config->FileName)));
    }

    void MissingOrEmptyConfigIsExplained()
    {
        auto config = NewConfig();
        TUIScript script;
        // A file with only a wildcard block counts as having no hosts.
        FHome->Write(".ssh/config", "Host *\n  User everyone\n");
        QVERIFY(!TfrmSshImport::Run(nullptr, *config, FHome->Path()));
        QCOMPARE(script.Boxes().size(), size_t(1));
        QCOMPARE(script.Boxes()[0].Text,
                 QStringLiteral("No hosts were found in %1.").arg(QString::fromStdString(FHome->File(".ssh/config"))));
        ::unlink(FHome->File(".ssh/config").c_str());
        QVERIFY(!TfrmSshImport::Run(nullptr, *config, FHome->Path()));
        QCOMPARE(script.Boxes().size(), size_t(2));
        QCOMPARE(script.Boxes()[1].Kind, mkWarning);
        QVERIFY2(script.Boxes()[1].Text.startsWith(
                     QStringLiteral("Cannot read %1: ").arg(QString::fromStdString(FHome->File(".ssh/config")))),
                 qPrintable(script.Boxes()[1].Text));
        // Neither run opened the host list dialog; both ended with a message box only.
        QCOMPARE(script.DialogsShown(), 0);
    }

    void ServerQuestionsGoToTheInputBox()
    {
        TUIScript script;
        script.PushInput(QStringLiteral("123456"));
        script.PushInput(QStringLiteral("blue"));
        script.PushInput(std::nullopt);
        std::string answer;
        QVERIFY(UIAskSSHPrompt(nullptr, {"", "", "Verification code: ", false}, answer));
        QCOMPARE(QString::fromStdString(answer), QStringLiteral("123456"));
        QVERIFY(UIAskSSHPrompt(nullptr, {"Duo", "Choose an option.", "Colour: ", true}, answer));
        QCOMPARE(QString::fromStdString(answer), QStringLiteral("blue"));
        answer = "kept";
        QVERIFY(!UIAskSSHPrompt(nullptr, {"", "", "Token: ", false}, answer));
        QCOMPARE(QString::fromStdString(answer), QStringLiteral("kept"));
        const auto& asked = script.Inputs();
        QCOMPARE(asked.size(), size_t(3));
        QCOMPARE(asked[0].Caption, QStringLiteral("SSH Login"));
        QCOMPARE(asked[0].Prompt, QStringLiteral("Verification code: "));
        QVERIFY(asked[0].Password);
        QCOMPARE(asked[1].Caption, QStringLiteral("Duo"));
        QCOMPARE(asked[1].Prompt, QStringLiteral("Choose an option.\nColour: "));
        QVERIFY(!asked[1].Password);
    }

    void MainWindowMenuImportsIntoItsConfiguration()
    {
        // The main window receives the configuration from NewConfig and is inspected through
        // Config().
        TfrmMain frm(NewConfig());
        auto* item = frm.findChild<QAction*>(QStringLiteral("MiConnImport"));
        QVERIFY(item);
        QVERIFY(frm.MiConn->actions().contains(item));
        TUIScript script;
        script.PushDialog([](QDialog&) { return int(QDialog::Accepted); });
        // Triggering the menu item runs the import against the temporary HOME, and the pushed
        // handler accepts the default ticks.
        item->trigger();
        QCOMPARE(script.DialogsShown(), 1);
        // All three named hosts are added, because none uses ProxyCommand and none clashes with an
        // existing name; db, at index 1, has no key and so uses the agent.
        QCOMPARE(frm.Config().GetConnectionCount(), 3);
        QCOMPARE(frm.Config().GetConnection(1)->Auth, akAgent);
    }
};

QTEST_MAIN(TestFrmSshImport)
#include "test_FrmSshImport.moc"
