// The command dialog: layout and focus order, the two checks in their order, the trimmed write-back and that
// Cancel or closing leaves the command as it was.
#include "DialogTest.h"
#include "core/config/uAppConfig.h"
#include "gui/dialogs/uFrmCmdDlg.h"
#include "gui/kit/uUI.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

TCommandItem SampleCmd()
{
    TCommandItem cmd;
    cmd.Name = "Disk usage";
    cmd.Command = "df -h";
    return cmd;
}

void Fill(QDialog& ADialog, const QString& AName, const QString& ACommand)
{
    Child<QLineEdit>(ADialog, "EdName")->setText(AName);
    Child<QPlainTextEdit>(ADialog, "EdCmd")->setPlainText(ACommand);
}

} // namespace

class TestFrmCmdDlg : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void LayoutTextsAndStartValues();
    void FocusOrderFollowsCreation();
    void ProposedNameIsReplacedByTyping();
    void OkAndValidation_data();
    void OkAndValidation();
    void RefusedInputStaysOpen();
    void CancelAndCloseChangeNothing_data();
    void CancelAndCloseChangeNothing();
};

void TestFrmCmdDlg::LayoutTextsAndStartValues()
{
    TCommandItem cmd = SampleCmd();
    cmd.Command = "uptime\nfree -m";
    TfrmCmdDlg dialog(nullptr, cmd);
    QCOMPARE(dialog.windowTitle(), Q("Command Settings"));
    QCOMPARE(dialog.size(), QSize(UIPx(470), UIPx(282)));
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());

    const std::pair<const char*, const char*> labels[] = {
        {"LblHeader", "Candidate Command"},
        {"LblName", "Command name:"},
        {"LblCmd", "Command:"},
        {"LblHint", "Example: uname -a  |  df -h  |  systemctl status sshd"},
    };
    for (const auto& [name, text] : labels) {
        QVERIFY2(Child<QLabel>(dialog, name), name);
        QCOMPARE(Child<QLabel>(dialog, name)->text(), Q(text));
    }
    QVERIFY(!Child<QLabel>(dialog, "LblName")->font().bold());
    QCOMPARE(Child<QLabel>(dialog, "LblHint")->pos(), QPoint(UIPx(12), UIPx(196)));

    auto* name = Child<QLineEdit>(dialog, "EdName");
    QCOMPARE(name->geometry(), Px(132, 42, 326, 30));
    QCOMPARE(name->echoMode(), QLineEdit::Normal);
    QCOMPARE(name->text(), Q("Disk usage"));
    auto* text = Child<QPlainTextEdit>(dialog, "EdCmd");
    QCOMPARE(text->geometry(), Px(132, 80, 326, 110));
    QVERIFY(!text->isReadOnly());
    QCOMPARE(text->toPlainText(), Q("uptime\nfree -m"));

    auto* ok = Child<QPushButton>(dialog, "BtnOK");
    auto* cancel = Child<QPushButton>(dialog, "BtnCancel");
    QCOMPARE(ok->geometry(), Px(250, 234, 96, 32));
    QCOMPARE(ok->text(), Q("&OK"));
    QVERIFY(ok->isDefault());
    QCOMPARE(cancel->geometry(), Px(354, 234, 96, 32));
    QCOMPARE(cancel->text(), Q("&Cancel"));
}

// The dialog opens on the name, all of it selected: typing replaces a proposed name instead of adding to it.
void TestFrmCmdDlg::ProposedNameIsReplacedByTyping()
{
    TCommandItem item = SampleCmd();
    item.Name = "New command 3";
    TfrmCmdDlg dialog(nullptr, item);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* name = Child<QLineEdit>(dialog, "EdName");
    QCOMPARE(QApplication::focusWidget(), name);
    QCOMPARE(name->selectedText(), Q("New command 3"));
    QTest::keyClicks(name, Q("web"));
    QCOMPARE(name->text(), Q("web"));
}

void TestFrmCmdDlg::FocusOrderFollowsCreation()
{
    TCommandItem cmd = SampleCmd();
    TfrmCmdDlg dialog(nullptr, cmd);
    QCOMPARE(TabWalk(dialog, Child<QWidget>(dialog, "EdName"), 4),
             QStringList({Q("EdCmd"), Q("BtnOK"), Q("BtnCancel"), Q("EdName")}));
}

void TestFrmCmdDlg::OkAndValidation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("message"); // "" accepted
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<QString>("storedCommand");
    const QString nameMsg = Q("Please enter a command name.");
    const QString cmdMsg = Q("Please enter the command.");
    QTest::newRow("plain") << "Uptime"
                           << "uptime"
                           << ""
                           << "Uptime"
                           << "uptime";
    QTest::newRow("name of spaces") << "   "
                                    << "uptime" << nameMsg << ""
                                    << "";
    QTest::newRow("both empty: the name first") << ""
                                                << "" << nameMsg << ""
                                                << "";
    QTest::newRow("name of a tab") << "\t"
                                   << "x" << nameMsg << ""
                                   << "";
    QTest::newRow("command of blank lines") << "n"
                                            << "\n  \n\t\n"
                                            << cmdMsg << ""
                                            << "";
    QTest::newRow("leading spaces and trailing break dropped") << "n"
                                                               << "  uname -a\n"
                                                               << ""
                                                               << "n"
                                                               << "uname -a";
    QTest::newRow("inner line break kept") << " two lines "
                                           << "\n uptime\n  free -m \n\n"
                                           << ""
                                           << "two lines"
                                           << "uptime\n  free -m";
    QTest::newRow("text beyond ASCII") << "Grüße"
                                       << "echo ÄÖÜ"
                                       << ""
                                       << "Grüße"
                                       << "echo ÄÖÜ";
}

void TestFrmCmdDlg::OkAndValidation()
{
    QFETCH(QString, name);
    QFETCH(QString, command);
    QFETCH(QString, message);
    QFETCH(QString, storedName);
    QFETCH(QString, storedCommand);
    TCommandItem cmd = SampleCmd();
    const std::string id = cmd.Id;
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        Fill(ADialog, name, command);
        const int result = ClickOK(ADialog);
        return result == QDialog::Accepted ? result : ClickCancel(ADialog);
    });
    const bool confirmed = TfrmCmdDlg::Edit(nullptr, cmd);
    QCOMPARE(confirmed, message.isEmpty());
    QCOMPARE(cmd.Id, id);
    if (confirmed) {
        QCOMPARE(script.Boxes().size(), size_t(0));
        QCOMPARE(QString::fromStdString(cmd.Name), storedName);
        QCOMPARE(QString::fromStdString(cmd.Command), storedCommand);
    } else {
        QCOMPARE(script.Boxes().size(), size_t(1));
        QCOMPARE(script.Boxes()[0].Kind, mkWarning);
        QCOMPARE(script.Boxes()[0].Buttons, mbOK);
        QCOMPARE(script.Boxes()[0].Text, message);
        QCOMPARE(cmd.Name, std::string("Disk usage"));
        QCOMPARE(cmd.Command, std::string("df -h"));
    }
}

void TestFrmCmdDlg::RefusedInputStaysOpen()
{
    TCommandItem cmd = SampleCmd();
    TUIScript script;
    bool intact = false;
    script.PushDialog([&](QDialog& ADialog) {
        Fill(ADialog, Q("Kept"), Q("  "));
        ClickOK(ADialog);
        intact = ADialog.result() == QDialog::Rejected && Child<QLineEdit>(ADialog, "EdName")->text() == Q("Kept") &&
                 Child<QPlainTextEdit>(ADialog, "EdCmd")->toPlainText() == Q("  ");
        // The user completes the text and confirms again.
        Child<QPlainTextEdit>(ADialog, "EdCmd")->setPlainText(Q("w"));
        return ClickOK(ADialog);
    });
    QVERIFY(TfrmCmdDlg::Edit(nullptr, cmd));
    QVERIFY(intact);
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(cmd.Name, std::string("Kept"));
    QCOMPARE(cmd.Command, std::string("w"));
}

void TestFrmCmdDlg::CancelAndCloseChangeNothing_data()
{
    AddCloseRows();
}

void TestFrmCmdDlg::CancelAndCloseChangeNothing()
{
    QFETCH(int, how);
    TCommandItem cmd = SampleCmd();
    const std::string id = cmd.Id;
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        Fill(ADialog, Q("Changed"), Q("reboot"));
        return CloseBy(ADialog, how);
    });
    QVERIFY(!TfrmCmdDlg::Edit(nullptr, cmd));
    QCOMPARE(cmd.Id, id);
    QCOMPARE(cmd.Name, std::string("Disk usage"));
    QCOMPARE(cmd.Command, std::string("df -h"));
}

QTEST_MAIN(TestFrmCmdDlg)
#include "test_FrmCmdDlg.moc"
