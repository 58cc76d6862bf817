// The main window's find box (Ctrl+K) over profiles in folders: what typing finds, how the rows name each profile,
// the keys, and Ctrl+Enter connecting against the test sshd with the connection line and the history naming the
// profile by its folder path.
#include "FolderTree.h"
#include "MainWindowOutput.h"
#include "SshdFixture.h"
#include "TempFolder.h"
#include "core/config/uAppConfig.h"
#include "core/history/uHistory.h"
#include "gui/kit/uUI.h"
#include "gui/main/uFindBox.h"
#include "gui/main/uFrmMain.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>

#include <fstream>
#include <sstream>

namespace {

// Takes a C string as UTF-8. The std::string overload from MainWindowOutput.h still serves calls
// built by concatenating std::string, so the two coexist.
QString Q(const char* AText)
{
    return QString::fromUtf8(AText);
}

// A null AFolder puts the profile at the top level with an empty group id. An empty AUser leaves
// the user to the folder, as the ops rows in TypingFinds_data show.
TSSHConnection* AddProfile(TAppConfig& AConfig, const std::string& AName, const TGroup* AFolder,
                           const std::string& AUser, const std::string& AHost, std::vector<std::string> ATags = {})
{
    TSSHConnection* c = AConfig.AddConnection();
    c->Name = AName;
    c->Host = AHost;
    c->User = AUser;
    c->GroupId = AFolder ? AFolder->Id : std::string();
    c->Tags = std::move(ATags);
    return c;
}

// The display text of each row in the list's model, from top to bottom.
QStringList Rows(const QListView* AList)
{
    QStringList rows;
    for (int i = 0; i < AList->model()->rowCount(); ++i)
        rows << AList->model()->index(i, 0).data().toString();
    return rows;
}

// Reads the whole file as bytes, used to load the saved configuration back.
std::string ReadAll(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

class TestFindBox : public QObject
{
    Q_OBJECT

private:
    // Prod (tag live) > Web (user ops) with web1 and web2, Prod > Db with db1, Lab with another web1 (tag Test),
    // solo at the top level (current); the window shown and active.
    std::unique_ptr<TfrmMain> NewWindow();
    // A fresh folder per test function, so each window saves its configuration apart from the
    // others.
    std::unique_ptr<TTempFolder> FDir;
    // Ids of the profiles the tests expect to be chosen or selected; NewWindow sets them.
    std::string FWeb1, FLabWeb1, FSolo;

private Q_SLOTS:
    void init();
    void cleanup();

    void CtrlKOpensItFromEveryControl_data();
    void CtrlKOpensItFromEveryControl();
    void TypingFinds_data();
    void TypingFinds();
    void KeysMoveChooseAndClose();
    void ChoosingIsRefusedWhileACommandRuns();
    void CtrlEnterConnectsAndTheFolderPathIsNamed();
};

void TestFindBox::init()
{
    FDir = std::make_unique<TTempFolder>();
}

void TestFindBox::cleanup()
{
    FDir.reset();
}

std::unique_ptr<TfrmMain> TestFindBox::NewWindow()
{
    // The configuration file lives in the test's folder, so choosing a profile saves it there for
    // KeysMoveChooseAndClose to read back.
    auto config = std::make_unique<TAppConfig>();
    config->FileName = FDir->File("pellmar.json");
    TGroup* prod = AddFolder(*config, "Prod", "", "", {"live"});
    TGroup* web = AddFolder(*config, "Web", prod->Id, "ops");
    TGroup* db = AddFolder(*config, "Db", prod->Id);
    TGroup* lab = AddFolder(*config, "Lab", "");
    FWeb1 = AddProfile(*config, "web1", web, "", "10.0.0.1")->Id;
    AddProfile(*config, "web2", web, "", "10.0.0.2");
    AddProfile(*config, "db1", db, "root", "10.0.0.3");
    // A second web1, under Lab, is what the rows must tell apart by folder path.
    FLabWeb1 = AddProfile(*config, "web1", lab, "u", "10.0.0.4", {"Test"})->Id;
    FSolo = AddProfile(*config, "solo", nullptr, "u", "10.0.0.5")->Id;
    // solo is current, so the box opens with it selected.
    config->ActiveConnectionId = FSolo;
    auto frm = std::make_unique<TfrmMain>(std::move(config));
    frm->show();
    frm->activateWindow();
    // Shortcuts need an active window. A failure here only warns and leaves the checks below to
    // report.
    if (!QTest::qWaitForWindowActive(frm.get()))
        qWarning("the window did not become active");
    return frm;
}

void TestFindBox::CtrlKOpensItFromEveryControl_data()
{
    QTest::addColumn<QString>("control");
    QTest::newRow("the command editor") << Q("MemCmd");
    QTest::newRow("the command filter") << Q("EdFilter");
    QTest::newRow("the command list") << Q("LstCmd");
}

void TestFindBox::CtrlKOpensItFromEveryControl()
{
    QFETCH(QString, control);
    auto frm = NewWindow();
    // The shortcut is on the menu action in MiConn, so it works across the whole window rather
    // than in one control.
    QCOMPARE(frm->MiFindConn->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_K));
    QVERIFY(frm->MiConn->actions().contains(frm->MiFindConn));
    auto* start = frm->findChild<QWidget*>(control);
    QVERIFY(start);
    start->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), start);
    // The cursor sits at the start of the text. If the editor took Ctrl+K itself, the check below
    // would see its text deleted.
    if (auto* editor = qobject_cast<QPlainTextEdit*>(start)) {
        editor->setPlainText(Q("uptime"));
        editor->moveCursor(QTextCursor::Start);
    }
    QTest::keyClick(start, Qt::Key_K, Qt::ControlModifier);
    auto* box = frm->findChild<TFindBox*>(Q("FindBox"));
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QCOMPARE(QApplication::focusWidget(), box->EdFind);
    // The editor kept its text: Ctrl+K was the window's, not the edit's "delete to the end".
    QCOMPARE(frm->MemCmd->toPlainText(), control == Q("MemCmd") ? Q("uptime") : QString());
    // Nothing typed: every profile, the current one selected.
    QCOMPARE(box->FoundIds().size(), size_t(5));
    QCOMPARE(box->ChosenId(), FSolo);
    // 5 is the number of profiles NewWindow adds.
    QCOMPARE(box->LblFound->text(), Q("5 of 5 servers - Enter makes it current, Ctrl+Enter connects"));
    QTest::keyClick(box->EdFind, Qt::Key_Escape);
    QVERIFY(!box->isVisible());
    // Escape chose nothing, so solo stays current.
    QCOMPARE(frm->Config().ActiveConnectionId, FSolo);
}

void TestFindBox::TypingFinds_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("rows");
    // A row is the folder path, two spaces, then user@host:port in parentheses. These profiles set
    // no port, and their rows show 22.
    const QString web1 = Q("Prod/Web/web1  (ops@10.0.0.1:22)");
    const QString web2 = Q("Prod/Web/web2  (ops@10.0.0.2:22)");
    const QString db1 = Q("Prod/Db/db1  (root@10.0.0.3:22)");
    const QString lab = Q("Lab/web1  (u@10.0.0.4:22)");
    const QString solo = Q("solo  (u@10.0.0.5:22)");
    // The expected lists also fix the order of the rows: Prod's profiles come before Lab's.
    QTest::newRow("one name in two folders, told apart") << Q("web1") << QStringList{web1, lab};
    QTest::newRow("letter case ignored") << Q("WEB1") << QStringList{web1, lab};
    QTest::newRow("a host") << Q("10.0.0.3") << QStringList{db1};
    // ops matches web1 and web2 only through the user their folder Web gives them, since their own
    // user is empty.
    QTest::newRow("the user a folder gives") << Q("ops") << QStringList{web1, web2};
    QTest::newRow("a folder's name") << Q("prod") << QStringList{web1, web2, db1};
    // tag:Live matches Prod's tag live regardless of case and reaches every profile below Prod.
    QTest::newRow("a folder's tag") << Q("tag:Live") << QStringList{web1, web2, db1};
    QTest::newRow("a profile's tag") << Q("tag:test") << QStringList{lab};
    // folder: takes a path, matched regardless of case, and includes everything below that folder.
    QTest::newRow("a folder and all under it") << Q("folder:PROD/web") << QStringList{web1, web2};
    // web alone matches three profiles; folder:lab narrows them to one.
    QTest::newRow("several terms, all must match") << Q("web folder:lab") << QStringList{lab};
    QTest::newRow("a top-level profile") << Q("solo") << QStringList{solo};
    QTest::newRow("nothing matches") << Q("tag:nowhere") << QStringList{};
}

void TestFindBox::TypingFinds()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, rows);
    auto frm = NewWindow();
    frm->MiFindConn->trigger();
    TFindBox* box = frm->FindBox;
    QVERIFY(box && box->isVisible());
    // keyClicks types one character at a time, so the list filters as each key arrives; only the
    // final state is checked.
    QTest::keyClicks(box->EdFind, typed);
    QCOMPARE(Rows(box->LstFound), rows);
    QCOMPARE(box->LblFound->text(), rows.isEmpty()
                                        ? Q("No server matches")
                                        : QString::number(rows.size()) + Q(" of 5 servers - Enter makes "
                                                                           "it current, Ctrl+Enter connects"));
    // The first found is the one Enter takes.
    QCOMPARE(box->ChosenId().empty(), rows.isEmpty());
}

void TestFindBox::KeysMoveChooseAndClose()
{
    auto frm = NewWindow();
    frm->MiFindConn->trigger();
    TFindBox* box = frm->FindBox;
    QTest::keyClicks(box->EdFind, Q("web1"));
    // Before any arrow key, the first row, Prod/Web/web1, is the one chosen.
    QCOMPARE(box->ChosenId(), FWeb1);
    QTest::keyClick(box->EdFind, Qt::Key_Down);
    QCOMPARE(box->ChosenId(), FLabWeb1);
    // No wrap-around at either end.
    QTest::keyClick(box->EdFind, Qt::Key_Down);
    QCOMPARE(box->ChosenId(), FLabWeb1);
    QTest::keyClick(box->EdFind, Qt::Key_Up);
    QTest::keyClick(box->EdFind, Qt::Key_Up);
    QCOMPARE(box->ChosenId(), FWeb1);
    // Moves back down to Lab/web1 before Enter.
    QTest::keyClick(box->EdFind, Qt::Key_Down);
    // Enter with nothing found does nothing; with a row, that profile becomes current and is saved so.
    QTest::keyClick(box->EdFind, Qt::Key_Return);
    QVERIFY(!box->isVisible());
    QCOMPARE(frm->Config().ActiveConnectionId, FLabWeb1);
    // The current-connection label names the profile by its folder path.
    QCOMPARE(frm->LblCurConn->text(), Q("Conn: Lab/web1  (u@10.0.0.4:22)"));
    TAppConfig saved;
    // Reading back the file the window wrote shows the choice was saved, not only held in memory.
    QVERIFY(saved.LoadFromText(ReadAll(frm->Config().FileName)));
    QCOMPARE(saved.ActiveConnectionId, FLabWeb1);
    // Enter only makes the profile current; no connection is started.
    QVERIFY(!frm->MemOut->toPlainText().contains(Q("# Connecting")));

    // Opened again: the text typed before is gone and the current profile is selected.
    frm->MiFindConn->trigger();
    QCOMPARE(box->EdFind->text(), QString());
    QCOMPARE(box->ChosenId(), FLabWeb1);
    QTest::keyClicks(box->EdFind, Q("tag:nowhere"));
    // Key_Enter (the keypad key) with no rows leaves the box open.
    QTest::keyClick(box->EdFind, Qt::Key_Enter);
    QVERIFY(box->isVisible());
    // Clicking elsewhere in the window closes it, choosing nothing.
    frm->MemCmd->setFocus();
    // Focus changes reach the box through events, so this waits for it to close.
    QTRY_VERIFY(!box->isVisible());
    QCOMPARE(frm->Config().ActiveConnectionId, FLabWeb1);
}

void TestFindBox::ChoosingIsRefusedWhileACommandRuns()
{
    auto frm = NewWindow();
    // The window as it is while a job runs.
    TSSHJobResult busy;
    // Only Busy is set; UpdateButtons puts the window in its running state without a real job.
    busy.Busy = true;
    frm->UpdateButtons(busy);
    // The script collects the message boxes raised while it lives, so the refusal can be read
    // back.
    TUIScript script;
    frm->DoFindChosen(FWeb1, false);
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(script.Boxes()[0].Text, Q("A job is running, please wait."));
    // The refusal leaves solo current.
    QCOMPARE(frm->Config().ActiveConnectionId, FSolo);
}

void TestFindBox::CtrlEnterConnectsAndTheFolderPathIsNamed()
{
    std::string error;
    TSshdServer* server = SharedSshd(error);
    if (!server)
        QSKIP(error.c_str());
    auto frm = NewWindow();
    // The folder gives the user and the port; the profile names only the host and its key.
    TAppConfig& config = frm->Config();
    // Ops is added to the window's own configuration after the window exists, so the find box must
    // see a profile added later.
    TGroup* ops = AddFolder(config, "Ops", "", server->User());
    ops->Port = server->Port();
    TSSHConnection* target = AddProfile(config, "sshd", ops, "", TSshdServer::Host);
    UseTestServer(*target, *server);
    // Clearing the user and port that UseTestServer set leaves the folder as their only source.
    // The row and the connecting line below then show them inherited.
    target->User.clear();
    target->Port = 0;
    const std::string id = target->Id;
    frm->MiFindConn->trigger();
    QTest::keyClicks(frm->FindBox->EdFind, Q("folder:ops"));
    QCOMPARE(Rows(frm->FindBox->LstFound),
             QStringList{Q("Ops/sshd  (" + server->User() + "@127.0.0.1:" + std::to_string(server->Port()) + ")")});
    // Ctrl+Enter both makes the profile current and starts connecting.
    QTest::keyClick(frm->FindBox->EdFind, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(config.ActiveConnectionId, id);
    const QString connecting =
        Q("# Connecting " + server->User() + "@127.0.0.1:" + std::to_string(server->Port()) + " (Ops/sshd) ...");
    QTRY_VERIFY_WITH_TIMEOUT(OutLines(*frm).contains(connecting), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(OutLines(*frm).contains(Q("# Authentication succeeded, session ready.")), WaitMs);

    // A run on it is kept in the history under its path.
    frm->MemCmd->setPlainText(Q("echo found"));
    frm->DoCmdRun();
    QTRY_VERIFY_WITH_TIMEOUT(OutLines(*frm).contains(Q("# Command finished, exit code 0")), WaitMs);
    // Flushes before a second handle opens the history file, so the run is on disk to be found.
    frm->History()->Flush();
    THistoryDb db(frm->History()->Path());
    std::vector<THistoryRun> runs;
    QVERIFY2(db.Find({}, runs, error), error.c_str());
    QCOMPARE(runs.size(), size_t(1));
    // The run is recorded under the folder path, not under the bare name sshd.
    QCOMPARE(runs[0].Profile, std::string("Ops/sshd"));
}

QTEST_MAIN(TestFindBox)
#include "test_FindBox.moc"
