// The session workflow through the real main window against a real sshd: Run without a session, the host-key
// questions, known_hosts deciding them, keyboard-interactive questions, failed authentication, the refusals, the
// enabled rules and the idle disconnect on a test clock.
// And the program's start and end: first-run seeding, the legacy seed set, closing, and a second instance.
#include "ConfigSave.h"
#include "MainWindowOutput.h"
#include "SshdFixture.h"
#include "TempFolder.h"
#include "core/config/uAppConfig.h"
#include "core/config/uSeeds.h"
#include "core/ssh/uSSHManager.h"
#include "gui/kit/uInstanceBell.h"
#include "gui/kit/uUI.h"
#include "gui/main/uFrmMain.h"

#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Index of the first output line starting with APrefix at or after AFrom, -1 if none.
qsizetype FindLine(const TfrmMain& AFrm, const QString& APrefix, qsizetype AFrom = 0)
{
    const QStringList lines = OutLines(AFrm);
    for (qsizetype i = AFrom; i < lines.size(); ++i)
        if (lines[i].startsWith(APrefix))
            return i;
    return -1;
}

// Who answers a keyboard-interactive question.
enum TAnswerBy
{
    abScript,        // the scripted seam, with the password
    abScriptCancels, // the scripted seam, cancelled
    abInputBox,      // the real input box, typed into
};

// A test clock the idle disconnect reads; tests move it forward by hand.
struct TTestClock
{
    std::shared_ptr<std::chrono::steady_clock::time_point> Now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    TfrmMain::TClock Fn() const
    {
        return [now = Now] { return *now; };
    }
    void Advance(std::chrono::steady_clock::duration ABy) const { *Now += ABy; }
};

bool FileContains(const std::string& APath, const std::string& AText)
{
    std::ifstream in(APath, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find(AText) != std::string::npos;
}

// True when the process APid holds an flock, as /proc/locks lists it.
bool HoldsFlock(qint64 APid)
{
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string pid = " " + std::to_string(APid) + " ";
    while (std::getline(locks, line))
        if (line.find("FLOCK") != std::string::npos && line.find(pid) != std::string::npos)
            return true;
    return false;
}

} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private:
    // A window over a configuration in this test's folder with one profile for the test sshd (key login),
    // or null (the test skips) when sshd cannot run here. Its known_hosts is KnownHostsFile(), absent at first.
    std::unique_ptr<TfrmMain> ServerWindow();
    std::string KnownHostsFile() const { return FDir->File("known_hosts"); }
    TSSHConnection& Conn(TfrmMain& AFrm) { return *AFrm.Config().GetConnection(0); }
    // Connects with the host key already trusted and waits for the session.
    void ConnectTrusted(TfrmMain& AFrm);
    // A file the remote command waits for, in a folder the server's user can read; removed by cleanup.
    std::string FlagPath()
    {
        FFlag = FServer->Keys().Dir + "/go-" + std::to_string(::getpid());
        return FFlag;
    }
    // A window started as the program starts it: settings file in this test's folder, seeding included.
    std::unique_ptr<TfrmMain> StartedWindow();

    std::unique_ptr<TTempFolder> FDir;
    TSshdServer* FServer = nullptr;
    std::string FFlag;

private Q_SLOTS:
    void init();
    void cleanup();

    void RunWithoutSessionConnectsAndRuns();
    void JumpHostChosenInTheDialogCarriesTheRun();
    void DecliningTheKeySavesNothingAndAsksAgain();
    void ChangedHostKeyIsAWarningWithNoByDefault();
    void KnownHostsDecidesTheFirstConnection_data();
    void KnownHostsDecidesTheFirstConnection();
    void KeyboardInteractiveQuestionAskedOnce_data();
    void KeyboardInteractiveQuestionAskedOnce();
    void FailedAuthenticationDropsThePendingCommand();
    void RunGoesToTheProfileTheLabelShows_data();
    void RunGoesToTheProfileTheLabelShows();
    void ProfileDeletedWhileItsConnectionOpens_data();
    void ProfileDeletedWhileItsConnectionOpens();
    void RefusalsWithoutAServer();
    void EnabledRulesFollowTheSession();
    void IdleDisconnectOnTheTestClock();

    void FirstStartSeedsWithoutWriting();
    void LegacySeedSetRecognised_data();
    void LegacySeedSetRecognised();
    void StartReplacesOnlyTheLegacySet();
    void ClosingRecordsGeometryAndSaves_data();
    void ClosingRecordsGeometryAndSaves();
    void CloseWaitsWhileTheSettingsCannotBeSaved_data();
    void CloseWaitsWhileTheSettingsCannotBeSaved();
    void SecondInstanceExitsAtOnce();
};

void TestSession::init()
{
    FDir = std::make_unique<TTempFolder>();
}

void TestSession::cleanup()
{
    FDir.reset();
    if (!FFlag.empty())
        ::unlink(FFlag.c_str());
    FFlag.clear();
    GConfigDirOverride.clear();
    ConfigFilePathReset();
}

std::unique_ptr<TfrmMain> TestSession::ServerWindow()
{
    std::string error;
    FServer = SharedSshd(error);
    if (!FServer) {
        qWarning("%s", error.c_str());
        return nullptr;
    }
    auto config = std::make_unique<TAppConfig>();
    config->FileName = FDir->File("pellmar.json");
    TSSHConnection* conn = config->AddConnection();
    conn->Name = "Test server";
    UseTestServer(*conn, *FServer, false);
    auto frm = std::make_unique<TfrmMain>(std::move(config));
    // Never the user's own known_hosts.
    frm->Mgr().KnownHostsFile = KnownHostsFile();
    frm->show();
    return frm;
}

void TestSession::ConnectTrusted(TfrmMain& AFrm)
{
    Conn(AFrm).AddTrust(FServer->HostFingerprint());
    const qsizetype before = CountLines(AFrm, Q("# Authentication succeeded"));
    AFrm.DoConnect();
    QTRY_VERIFY_WITH_TIMEOUT(CountLines(AFrm, Q("# Authentication succeeded")) > before, WaitMs);
    QVERIFY(AFrm.Mgr().Authenticated());
}

std::unique_ptr<TfrmMain> TestSession::StartedWindow()
{
    GConfigDirOverride = FDir->Path();
    ConfigFilePathReset();
    return std::make_unique<TfrmMain>();
}

void TestSession::RunWithoutSessionConnectsAndRuns()
{
    auto frm = ServerWindow();
    if (!frm)
        QSKIP("sshd cannot run here");
    const std::string fp = FServer->HostFingerprint();
    const std::string user = FServer->User();
    const QString where = Q("127.0.0.1:" + std::to_string(FServer->Port()));

    TUIScript script;
    script.PushAnswer(maYes);
    frm->MemCmd->setPlainText(Q("  \techo one; echo two >&2; exit 3 \n\n"));
    QVERIFY(frm->BtnRun->isEnabled());
    QTest::mouseClick(frm->BtnRun, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(FindLine(*frm, Q("# Command finished")) >= 0, WaitMs);

    // The question: a first-time key, worded as always, Yes and No.
    QCOMPARE(script.Boxes().size(), size_t(1));
    const TAskedBox& box = script.Boxes()[0];
    QCOMPARE(box.Kind, mkConfirmation);
    QCOMPARE(box.Buttons, mbYesNo);
    QCOMPARE(box.Text, Q("SSH fingerprint of host ") + where +
                           Q(":\n" + fp +
                             "\n\nDeclining cancels this connection.\n"
                             "Trust it and continue?"));

    const QStringList lines = OutLines(*frm);
    const QStringList head = {
        Q("# Connecting " + user + "@") + where + Q(" ..."),
        Q("# Trusted host key: " + fp),
        Q("# Authentication succeeded, session ready."),
    };
    QCOMPARE(lines.mid(0, 3), head);
    QVERIFY2(lines[3].startsWith(Q("# Server banner: SSH-2.0-OpenSSH")), qPrintable(lines[3]));
    QVERIFY2(QRegularExpression(Q("^--- \\[\\d\\d:\\d\\d:\\d\\d\\] \\$ echo one; echo two >&2; exit 3$"))
                 .match(lines[4])
                 .hasMatch(),
             qPrintable(lines[4]));
    // Standard error comes with standard output; the two lines may arrive in either order.
    QStringList output = lines.mid(5, 2);
    output.sort();
    QCOMPARE(output, (QStringList{Q("one"), Q("two")}));
    QCOMPARE(lines.mid(7), QStringList{Q("# Command finished, exit code 3")});

    // The fingerprint is saved, and the status shows the manager's text for the outcome from the next tick on.
    QVERIFY(Conn(*frm).Trusts.Contains(fp));
    QVERIFY(FileContains(frm->Config().FileName, fp));
    QTRY_COMPARE_WITH_TIMEOUT(frm->StatusText(), Q("127.0.0.1 finished (exit code 3)"), WaitMs);

    // The next connection to the profile knows the key: no question.
    frm->DoDisconnect();
    QTRY_VERIFY_WITH_TIMEOUT(FindLine(*frm, Q("# Session closed.")) >= 0, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(frm->StatusText(), Q("Disconnected"), WaitMs);
    frm->DoConnect();
    QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Authentication succeeded")) == 2, WaitMs);
    QVERIFY(FindLine(*frm, Q("# Host key trusted, authenticating as " + user + " ...")) >= 0);
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(script.Unanswered(), 0);
}

// The user picks a jump host in the connection dialog and presses Run: the command runs on the server through the
// bastion, whose log shows the connection it forwarded; Disconnect ends both.
void TestSession::JumpHostChosenInTheDialogCarriesTheRun()
{
    auto frm = ServerWindow();
    if (!frm)
        QSKIP("sshd cannot run here");
    TSshdServer bastion;
    std::string error;
    if (!bastion.Start(error, JumpHostConfig()))
        QSKIP(error.c_str());
    Conn(*frm).AddTrust(FServer->HostFingerprint());
    TSSHConnection* jump = frm->Config().AddConnection();
    jump->Name = "bastion";
    UseTestServer(*jump, bastion);

    TUIScript script;
    script.PushDialog([](QDialog& ADialog) {
        auto* choice = ADialog.findChild<QComboBox*>(Q("CmbJumpHost"));
        if (!choice || choice->count() != 2)
            return int(QDialog::Rejected);
        choice->setCurrentIndex(1);
        auto* ok = ADialog.findChild<QPushButton*>(Q("BtnOK"));
        QTest::mouseClick(ok, Qt::LeftButton);
        return ADialog.result();
    });
    frm->DoConnEdit();
    QCOMPARE(Conn(*frm).JumpHostId, jump->Id);

    frm->MemCmd->setPlainText(Q("echo behind the bastion"));
    QTest::mouseClick(frm->BtnRun, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(FindLine(*frm, Q("# Command finished, exit code 0")) >= 0, WaitMs);
    QVERIFY(FindLine(*frm, Q("# Logged in to jump host bastion.")) >= 0);
    QVERIFY(FindLine(*frm, Q("behind the bastion")) >= 0);
    QVERIFY2(bastion.LogText().find(ForwardedTo(*FServer)) != std::string::npos, bastion.LogText().c_str());
    frm->DoDisconnect();
    QTRY_VERIFY_WITH_TIMEOUT(FindLine(*frm, Q("# Session closed.")) >= 0, WaitMs);
    QVERIFY(!frm->Mgr().Authenticated());
}

void TestSession::DecliningTheKeySavesNothingAndAsksAgain()
{
    auto frm = ServerWindow();
    if (!frm)
        QSKIP("sshd cannot run here");
    TUIScript script;
    script.PushAnswer(maNo);
    script.PushAnswer(maNone); // the box closed without a button declines as well
    for (int round = 1; round <= 2; ++round) {
        frm->DoConnect();
        QTRY_VERIFY_WITH_TIMEOUT(CountLines(*frm, Q("# Session closed.")) == round, WaitMs);
        QCOMPARE(script.Boxes().size(), size_t(round));
        QCOMPARE(CountLines(*frm, Q("# Host key rejected, connection cancelled.")), qsizetype(round));
    }
    QCOMPARE(Conn(*frm).Trusts.Count(), size_t(0));
    QVERIFY(!FileContains(frm->Config().FileName, "SHA256:"));
    QCOMPARE(CountLines(*frm, Q("# Authentication")), 0);
    QVERIFY(!frm->Mgr().Authenticated());
    QCOMPARE(script.Unanswered(), 0);
}

void TestSession::ChangedHostKeyIsAWarningWithNoByDefault()
{
    auto frm = ServerWindow();
    if (!frm)
        QSKIP("sshd cannot run here");
    const std::string known = "SHA256:" + std::string(43, 'A');
    const std::string fp = FServer->HostFingerprint();
    Conn(*frm).AddTrust(known);

    TUIScript script;
    script.PushAnswer(maNo);
    script.PushAnswer(maYes);
    frm->DoConnect();
    QTRY_VERIFY_WITH_TIMEOUT(FindLine(*frm, Q("# Session closed.")) >= 0, WaitMs);
    QCOMPARE(script.Boxes().size(), size_t(1));
    const TAskedBox& box = script.Boxes()[0];
    QCOMPARE(box.Kind, mkWarning);
    QCOMPARE(box.Buttons, mbYesNo);
    QCOMPARE(box.Default, maNo);
    QVERIFY2(box.Text.contains(Q("127.0.0.1:" + std::to_string(FServer->Port()) +
                                 " has CHANGED since the last "
                                 "connection")),
             qPrintable(box.Text));
    QVERIFY(box.Text.contains(Q("attack")));
    QVERIFY(box.Text.contains(Q(fp)));
    QVERIFY(!box.Text.contains(Q(known)));
    QCOMPARE(Conn(*frm).Trusts.Count(), size_t(1));

    // Accepting the new key adds it and goes on to authenticate.
    frm->DoConnect();
    QTRY_VERIFY_WITH_TIMEOUT(FindLine(*frm, Q("# Authentication succeeded")) >= 0, WaitMs);
    QVERIFY(Conn(*frm).Trusts.Contains(fp));
    QCOMPARE(script.Boxes().size(), size_t(2));
    QCOMPARE(script.Boxes()[1].Kind, mkWarning);
}

void TestSession::KnownHostsDecidesTheFirstConnection_data()
{
    QTest::addColumn<QString>("entry"); // the known_hosts text; <server> and <other> stand for those keys
    QTest::addColumn<int>("boxes");     // questions asked, each answered No
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("trusted");
    const QString connecting = Q("# Connecting <user>@<where> ...");
    const QString rejected = Q("# Host key rejected, connection cancelled.");
    const QString closed = Q("# Session closed.");
    QTest::newRow("listed: trusted without asking")
        << Q("<name> <server>\n") << 0
        << QStringList{connecting, Q("# Host key <fp> is listed for this host in <file>:1: trusted without asking."),
                       Q("# Host key trusted, authenticating as <user> ..."),
                       Q("# Authentication succeeded, session ready.")}
        << true;
    QTest::newRow("another key listed: the changed-key warning")
        << Q("<name> <other>\n") << 1
        << QStringList{connecting,
                       Q("# WARNING: host key <fp> differs from the key <file>:1 lists for this host: the key has "
                         "changed, or someone is in the middle."),
                       rejected, closed}
        << false;
    QTest::newRow("revoked: refused without a question")
        << Q("<name> <server>\n@revoked * <server>\n") << 0
        << QStringList{connecting, Q("# WARNING: host key <fp> is marked as revoked in <file>:2."), rejected, closed}
        << false;
}

void TestSession::KnownHostsDecidesTheFirstConnection()
{
    QFETCH(QString, entry);
    QFETCH(int, boxes);
    QFETCH(QStringList, lines);
    QFETCH(bool, trusted);
    auto frm = ServerWindow();
    if (!frm)
        QSKIP("sshd cannot run here");
    const std::string fp = FServer->HostFingerprint();
    RunCapture("ssh-keygen -q -t ed25519 -N '' -f '" + FDir->File("other") + "' </dev/null >/dev/null 2>&1");
    const std::string name = "[127.0.0.1]:" + std::to_string(FServer->Port());
    entry.replace(Q("<name>"), Q(name))
        .replace(Q("<server>"), Q(PublicKeyFields(FServer->Keys().HostKey + ".pub")))
        .replace(Q("<other>"), Q(PublicKeyFields(FDir->File("other.pub"))));
    FDir->Write("known_hosts", entry.toStdString());
    for (QString& line : lines)
        line.replace(Q("<user>"), Q(FServer->User()))
            .replace(Q("<where>"), Q("127.0.0.1:" + std::to_string(FServer->Port())))
            .replace(Q("<fp>"), Q(fp))
            .replace(Q("<file>"), Q(KnownHostsFile()));

    TUIScript script;
    for (int i = 0; i < boxes; ++i)
        script.PushAnswer(maNo);
    frm->DoConnect();
    QTRY_VERIFY_WITH_TIMEOUT(OutLines(*frm).size() >= lines.size() && OutLines(*frm).contains(lines.last()), WaitMs);
    QCOMPARE(OutLines(*frm).mid(0, lines.size()), lines);
    QCOMPARE(int(script.Boxes().size()), boxes);
    if (boxes > 0) {
        // The same warning as a profile whose saved key changed, with No for Enter.
        QCOMPARE(script.Boxes()[0].Kind, mkWarning);
        QCOMPARE(script.Boxes()[0].Default, maNo);
        QVERIFY(script.Boxes()[0].Text.contains(Q("has CHANGED")));
    }
    QCOMPARE(frm->Mgr().Authenticated(), trusted);
    QCOMPARE(Conn(*frm).Trusts.Contains(fp), trusted);
    QCOMPARE(FileContains(frm->Config().FileName, fp), trusted);
    QCOMPARE(FDir->Read("known_hosts"), entry.toStdString());
}

void TestSession::KeyboardInteractiveQuestionAskedOnce_data()
{
    QTest::addColumn<int>("how"); // a TAnswerBy
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("status"); // <user> and <where> replaced
    QTest::newRow("answered") << int(abScript) << Q("# Authentication succeeded, session ready.")
                              << Q("<user>@<where> connected");
    QTest::newRow("cancelled") << int(abScriptCancels)
                               << Q("# SSH authentication failed: the server's question "
                                    "\"Password: \" was not answered")
                               << Q("Connect failed");
    // The real box, with its own event loop.
    QTest::newRow("typed in the input box")
        << int(abInputBox) << Q("# Authentication succeeded, session ready.") << Q("<user>@<where> connected");
}

void TestSession::KeyboardInteractiveQuestionAskedOnce()
{
    QFETCH(int, how);
    QFETCH(QString, outcome);
    QFETCH(QString, status);
    auto frm = ServerWindow();
    if (!frm)
        QSKIP("sshd cannot run here");
    std::string error;
    TSshdServer* server = SharedKbdIntSshd(error);
    if (!server)
        QSKIP(error.c_str());
    // No saved password: the server's password question goes to the user.
    TSSHConnection& conn = Conn(*frm);
    conn.Port = server->Port();
    conn.Auth = akPassword;
    conn.PrivateKey.clear();
    conn.AddTrust(server->HostFingerprint());
    const QString password = Q(server->Password());

    std::optional<TUIScript> script;
    if (how != abInputBox) {
        script.emplace();
        script->PushInput(how == abScript ? std::optional<QString>(password) : std::nullopt);
    }
    // Plays the user at the real box: answers after a while, noting every box that was up meanwhile.
    QStringList asked;
    qsizetype mostBoxes = 0;
    int looks = 0;
    QTimer user;
    user.setInterval(50);
    QObject::connect(&user, &QTimer::timeout, [&] {
        QList<QInputDialog*> boxes;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QInputDialog*>(widget); box && box->isVisible())
                boxes << box;
        mostBoxes = std::max(mostBoxes, boxes.size());
        if (boxes.isEmpty())
            return;
        // Qt does not fire the window's own timer again inside its handler, but any other tick that reaches the
        // window while the box is up must not ask a second time.
        if (++looks == 5)
            QTimer::singleShot(0, frm.get(), [&frm] { frm->DoTimer(); });
        if (looks < 10)
            return;
        QInputDialog* box = boxes.last();
        asked << box->labelText() + (box->textEchoMode() == QLineEdit::Password ? Q("|hidden") : Q(""));
        box->setTextValue(password);
        box->accept();
    });
    if (how == abInputBox)
        user.start();
    frm->DoConnect();
    QTRY_VERIFY_WITH_TIMEOUT(FindLine(*frm, outcome) >= 0, WaitMs);
    user.stop();
    // Ticks after the answer must not ask again.
    for (int i = 0; i < 3; ++i)
        frm->DoTimer();
    if (script) {
        for (const TAskedInput& input : script->Inputs()) {
            asked << input.Prompt + (input.Password ? Q("|hidden") : Q(""));
            QCOMPARE(input.Caption, Q("SSH Login"));
        }
        QCOMPARE(script->Unanswered(), 0);
    }
    QCOMPARE(asked, QStringList{Q("Password: |hidden")});
    QVERIFY(mostBoxes <= 1);
    QCOMPARE(OutLines(*frm).count(outcome), qsizetype(1));
    const QString where = Q("127.0.0.1:" + std::to_string(server->Port()));
    QTRY_COMPARE_WITH_TIMEOUT(frm->StatusText(),
                              QString(status).replace(Q("<user>"), Q(server->User())).replace(Q("<where>"), where),
                              WaitMs);
    QCOMPARE(frm->Mgr().Authenticated(), how != abScriptCancels);
    QVERIFY(!frm->MemOut->toPlainText().contains(password));
}

void TestSession::FailedAuthenticationDropsThePendingCommand()
{
    auto frm = ServerWindow();
    if (!frm)
        QSKIP("sshd cannot run here");
    const std::string fp = FServer->HostFingerprint();
    const std::string user = FServer->User();
    Conn(*frm).User = "orvanel-no-such-user";

    TUIScript script;
    script.PushAnswer(maYes);
    frm->MemCmd->setPlainText(Q("echo pending-ran"));
    frm->DoCmdRun();
    const QString refused = Q("# SSH authentication failed: the server did not accept the key " +
                              Conn(*frm).PrivateKey + " for user orvanel-no-such-user");
    QTRY_VERIFY_WITH_TIMEOUT(FindLine(*frm, refused) >= 0, WaitMs);
    QCOMPARE(OutLines(*frm).last(), refused);
    // The key was saved when the user accepted it, before authentication was tried.
    QVERIFY(FileContains(frm->Config().FileName, fp));
    // The session that could not log in is closed: nothing half-open, the buttons read "not connected", and the
    // status bar keeps the cause.
    QTRY_VERIFY_WITH_TIMEOUT(FindLine(*frm, Q("# Session closed.")) > FindLine(*frm, refused), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!frm->MiDisconnect->isEnabled() && frm->MiConnect->isEnabled(), WaitMs);
    QVERIFY(!frm->TbDisconnect->isEnabled());
    QCOMPARE(frm->StatusText(), Q("Connect failed"));

    // A later Connect that succeeds does not run the dropped command.
    Conn(*frm).User = user;
    frm->DoConnect();
    QTRY_VERIFY_WITH_TIMEOUT(FindLine(*frm, Q("# Authentication succeeded")) >= 0, WaitMs);
    for (int i = 0; i < 3; ++i)
        frm->DoTimer();
    QCOMPARE(FindLine(*frm, Q("--- [")), -1);
    QVERIFY(!frm->Mgr().Busy());
    QCOMPARE(script.Boxes().size(), size_t(1));
}

void TestSession::RunGoesToTheProfileTheLabelShows_data()
{
    QTest::addColumn<QString>("control"); // the action that changes the current profile
    QTest::newRow("New Connection") << "TbNewConn";
    QTest::newRow("Edit Connection, other user") << "MiEditConn";
}

// Connected to one profile, the user makes another current or edits this one: the open session no longer
// matches what the label shows, so it is closed and the next Run connects anew.
void TestSession::RunGoesToTheProfileTheLabelShows()
{
    QFETCH(QString, control);
    auto frm = ServerWindow();
    if (!frm)
        QSKIP("sshd cannot run here");
    ConnectTrusted(*frm);

    TUIScript script;
    script.PushDialog([](QDialog& ADialog) {
        // A new profile proposes an address that reaches nobody: it is given the test server's.
        ADialog.findChild<QLineEdit*>(Q("EdHost"))->setText(Q(TSshdServer::Host));
        ADialog.findChild<QLineEdit*>(Q("EdUser"))->setText(Q("orvanel-other-user"));
        ADialog.findChild<QPushButton*>(Q("BtnOK"))->click();
        return ADialog.result();
    });
    if (control == Q("TbNewConn"))
        frm->TbNewConn->trigger();
    else
        frm->MiEditConn->trigger();
    QCOMPARE(script.Pending(), size_t(0));
    QVERIFY(frm->LblCurConn->text().contains(Q("orvanel-other-user")));
    QTRY_VERIFY_WITH_TIMEOUT(FindLine(*frm, Q("# Session closed.")) >= 0, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!frm->Mgr().Busy(), WaitMs);
    QVERIFY(!frm->Mgr().Authenticated());

    // Run connects to the profile shown, never through the old session.
    frm->MemCmd->setPlainText(Q("echo wrong-server"));
    frm->DoCmdRun();
    QTRY_VERIFY_WITH_TIMEOUT(FindLine(*frm, Q("# Connecting orvanel-other-user@")) >= 0, WaitMs);
    frm->DoCmdStop();
    QTRY_VERIFY_WITH_TIMEOUT(!frm->Mgr().Busy(), WaitMs);
    QCOMPARE(FindLine(*frm, Q("wrong-server")), qsizetype(-1));
}

void TestSession::ProfileDeletedWhileItsConnectionOpens_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::newRow("key known: the open finishes") << true;
    QTest::newRow("key unknown: no question asked") << false;
}

void TestSession::ProfileDeletedWhileItsConnectionOpens()
{
    QFETCH(bool, trusted);
    auto frm = ServerWindow();
    if (!frm)
        QSKIP("sshd cannot run here");
    if (trusted)
        Conn(*frm).AddTrust(FServer->HostFingerprint());
    TUIScript script;
    frm->DoConnect();
    // The open job runs on its worker; its outcome is only seen at the next tick, after this deletion.
    frm->Config().DeleteConnection(0);
    QTRY_VERIFY_WITH_TIMEOUT(FindLine(*frm, Q("# Session closed.")) >= 0, WaitMs);
    QCOMPARE(FindLine(*frm, Q("# Connection profile deleted, connection cancelled.")) >= 0, trusted);
    QCOMPARE(FindLine(*frm, Q("# Host key rejected")), -1);
    QCOMPARE(FindLine(*frm, Q("# Authentication")), -1);
    QVERIFY(script.Boxes().empty());
    QVERIFY(!frm->Mgr().Authenticated());
}

void TestSession::RefusalsWithoutAServer()
{
    auto config = std::make_unique<TAppConfig>();
    config->FileName = FDir->File("pellmar.json");
    auto frm = std::make_unique<TfrmMain>(std::move(config));
    TUIScript script;

    // No connection at all.
    frm->DoConnect();
    frm->MemCmd->setPlainText(Q("uptime"));
    frm->DoCmdRun();
    // An editor of blanks only.
    frm->MemCmd->setPlainText(Q(" \t\r\n "));
    frm->DoCmdRun();
    QCOMPARE(script.Boxes().size(), size_t(3));
    QCOMPARE(script.Boxes()[0].Kind, mkInformation);
    QCOMPARE(script.Boxes()[0].Text, Q("Press \"New\" to configure an SSH connection first."));
    QCOMPARE(script.Boxes()[1].Kind, mkWarning);
    QCOMPARE(script.Boxes()[1].Text, Q("Not connected to the server - press \"Connect\" first."));
    QCOMPARE(script.Boxes()[2].Kind, mkWarning);
    QCOMPARE(script.Boxes()[2].Text, Q("The command is empty, nothing to save."));
    QCOMPARE(frm->OutLineCount(), 0);

    // A connection without a host: the job does not start and the manager says why.
    TSSHConnection* conn = frm->Config().AddConnection();
    conn->User = "someone";
    frm->DoConnect();
    QCOMPARE(OutLines(*frm),
             (QStringList{Q("# Connecting someone@:22 ..."), Q("# Could not start the connection job.")}));
    frm->DoTimer();
    QCOMPARE(frm->StatusText(), Q("Set the host address first"));
    QVERIFY(!frm->Mgr().Busy());
    // Connect saved the choice of connection.
    QVERIFY(FileContains(frm->Config().FileName, conn->Id));

    // Disconnect with no session is no error: a close job runs and reports.
    frm->DoClearOut();
    frm->DoDisconnect();
    QTRY_COMPARE_WITH_TIMEOUT(OutLines(*frm), QStringList{Q("# Session closed.")}, WaitMs);
    QCOMPARE(script.Boxes().size(), size_t(3));
}

void TestSession::EnabledRulesFollowTheSession()
{
    auto frm = ServerWindow();
    if (!frm)
        QSKIP("sshd cannot run here");
    frm->DoTimer();
    // No session: Connect offered, Disconnect not; Run only with a visible character in the editor.
    QVERIFY(frm->MiConnect->isEnabled() && frm->TbConnect->isEnabled());
    QVERIFY(!frm->MiDisconnect->isEnabled() && !frm->TbDisconnect->isEnabled());
    QVERIFY(!frm->BtnRun->isEnabled() && !frm->MiRun->isEnabled() && !frm->TbRun->isEnabled());
    frm->MemCmd->setFocus();
    QTest::keyClick(frm->MemCmd, Qt::Key_Space);
    QTest::keyClick(frm->MemCmd, Qt::Key_Return);
    QVERIFY(!frm->BtnRun->isEnabled());
    QTest::keyClicks(frm->MemCmd, QStringLiteral("x"));
    QVERIFY(frm->BtnRun->isEnabled() && frm->MiRun->isEnabled() && frm->TbRun->isEnabled());

    ConnectTrusted(*frm);
    QTRY_VERIFY_WITH_TIMEOUT(frm->MiDisconnect->isEnabled(), WaitMs);
    QVERIFY(frm->TbDisconnect->isEnabled());
    QVERIFY(!frm->MiConnect->isEnabled() && !frm->TbConnect->isEnabled());

    // A command that waits for the test: everything that starts work is held back while it runs.
    const std::string flag = FlagPath();
    frm->MemCmd->setPlainText(Q("while [ ! -e '" + flag + "' ]; do sleep 0.02; done; echo released"));
    frm->DoCmdRun();
    frm->DoTimer();
    QVERIFY(frm->Mgr().Busy());
    const QList<QWidget*> heldWidgets = {frm->BtnCmdNew,   frm->BtnCmdEdit,    frm->BtnCmdDel,
                                         frm->BtnLoadSel,  frm->BtnUpdateSel,  frm->BtnSaveAs,
                                         frm->BtnClearCmd, frm->BtnConnManage, frm->BtnRun};
    for (QWidget* w : heldWidgets)
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    const QList<QAction*> heldActions = {frm->MiEditConn,   frm->MiDelConn, frm->TbNewConn,
                                         frm->MiConnect,    frm->TbConnect, frm->MiDisconnect,
                                         frm->TbDisconnect, frm->MiRun,     frm->TbRun};
    for (QAction* a : heldActions)
        QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
    const QList<QWidget*> freeWidgets = {frm->BtnClearOut, frm->EdFilter, frm->LstCmd, frm->MemCmd};
    for (QWidget* w : freeWidgets)
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(frm->MiCmdNew->isEnabled() && frm->TbClear->isEnabled() && frm->MiConnManage->isEnabled());

    // Asking for more while it runs is refused with a message.
    TUIScript script;
    frm->DoDisconnect();
    frm->DoConnect();
    frm->DoCmdRun();
    QCOMPARE(script.Boxes().size(), size_t(3));
    for (const TAskedBox& box : script.Boxes())
        QCOMPARE(box.Text, Q("A job is running, please wait."));

    std::ofstream(flag).put('1');
    QTRY_VERIFY_WITH_TIMEOUT(FindLine(*frm, Q("# Command finished, exit code 0")) >= 0, WaitMs);
    QCOMPARE(FindLine(*frm, Q("released")) >= 0, true);
    QTRY_VERIFY_WITH_TIMEOUT(frm->BtnRun->isEnabled(), WaitMs);
    QVERIFY(frm->BtnCmdNew->isEnabled() && frm->MiDisconnect->isEnabled() && !frm->MiConnect->isEnabled());
}

void TestSession::IdleDisconnectOnTheTestClock()
{
    auto frm = ServerWindow();
    if (!frm)
        QSKIP("sshd cannot run here");
    frm->Config().KeepAliveMinutes = 1;
    TTestClock clock;
    frm->SetClock(clock.Fn());
    ConnectTrusted(*frm);
    frm->DoTimer();

    // One second short of the minute: the session stays.
    clock.Advance(59s);
    frm->DoTimer();
    frm->DoTimer();
    QVERIFY(!frm->Mgr().Busy());
    QVERIFY(frm->Mgr().Authenticated());
    // The minute reached: the very next tick closes it.
    clock.Advance(1s);
    frm->DoTimer();
    QVERIFY(frm->Mgr().Busy());
    QTRY_VERIFY_WITH_TIMEOUT(FindLine(*frm, Q("# Session closed.")) >= 0, WaitMs);
    QVERIFY(!frm->Mgr().Authenticated());

    // A command longer than the time-out runs to its end, and the idle time counts from there.
    ConnectTrusted(*frm);
    const std::string flag = FlagPath();
    frm->MemCmd->setPlainText(Q("while [ ! -e '" + flag + "' ]; do sleep 0.02; done; echo done-waiting"));
    frm->DoCmdRun();
    for (int i = 0; i < 3; ++i) {
        clock.Advance(5min);
        frm->DoTimer();
    }
    std::ofstream(flag).put('1');
    QTRY_VERIFY_WITH_TIMEOUT(FindLine(*frm, Q("# Command finished, exit code 0")) >= 0, WaitMs);
    QVERIFY(FindLine(*frm, Q("done-waiting")) >= 0);
    QCOMPARE(CountLines(*frm, Q("# Session closed.")), 1);
    clock.Advance(59s);
    frm->DoTimer();
    QVERIFY(frm->Mgr().Authenticated());
    QVERIFY(!frm->Mgr().Busy());
    clock.Advance(1s);
    frm->DoTimer();
    QTRY_COMPARE_WITH_TIMEOUT(CountLines(*frm, Q("# Session closed.")), 2, WaitMs);
}

void TestSession::FirstStartSeedsWithoutWriting()
{
    auto frm = StartedWindow();
    const TAppConfig& cfg = frm->Config();
    QCOMPARE(cfg.FileName, FDir->File("pellmar.json"));
    QStringList commands;
    for (int i = 0; i < cfg.GetCommandCount(); ++i)
        commands << Q(cfg.GetCommand(i)->Name + " | " + cfg.GetCommand(i)->Command);
    const QStringList expected = {
        Q("Hostname | hostname"),
        Q("System Info (Windows) | ver & echo %USERNAME%@%COMPUTERNAME%"),
        Q("Disk Usage (Windows) | powershell -NoProfile -Command \"Get-CimInstance Win32_LogicalDisk | "
          "Format-Table -AutoSize\""),
        Q("Memory Usage (Windows) | systeminfo | findstr /C:\"Physical Memory\""),
        Q("System Info (Linux) | uname -a; cat /etc/os-release"),
        Q("Disk Usage (Linux) | df -h"),
        Q("Memory Usage (Linux) | free -h"),
    };
    QCOMPARE(commands, expected);
    QCOMPARE(cfg.GetConnectionCount(), 2);
    const TSSHConnection* a = cfg.GetConnection(0);
    const TSSHConnection* b = cfg.GetConnection(1);
    QCOMPARE(Q(a->Display()), Q("Demo Server A (Linux)  (demo@192.0.2.10:22)"));
    QCOMPARE(Q(b->Display()), Q("Demo Server B (Windows)  (demo@198.51.100.20:22)"));
    for (const TSSHConnection* c : {a, b}) {
        QCOMPARE(c->Auth, akPassword);
        QVERIFY(c->Password.empty() && c->PrivateKey.empty() && !c->SavePassword && c->Trusts.Count() == 0);
    }
    QCOMPARE(cfg.ActiveConnectionId, a->Id);
    QCOMPARE(frm->LblCurConn->text(), Q("Conn: Demo Server A (Linux)  (demo@192.0.2.10:22)"));
    QCOMPARE(frm->LstCmd->count(), 7);
    QVERIFY(::access(cfg.FileName.c_str(), F_OK) != 0);
    // The pane says how to begin, and an example profile says what it is at once instead of timing out.
    QCOMPARE(OutLines(*frm),
             QStringList{Q("# Welcome to Orvanel. To begin, add your server with File > New Connection, or edit one "
                           "of the two example profiles; then pick a command on the left and press Run.")});
    frm->DoConnect();
    QCOMPARE(OutLines(*frm).last(),
             Q("# \"Demo Server A (Linux)\" is an example profile: its address reaches no server. Edit it "
               "(Connection > Edit Connection) or add your own server (File > New Connection)."));
    QVERIFY(!frm->Mgr().Busy());
    QCOMPARE(frm->StatusText(), Q("Example profile: edit it or add a connection"));
}

void TestSession::LegacySeedSetRecognised_data()
{
    QTest::addColumn<QStringList>("commands"); // name and command, alternating
    QTest::addColumn<bool>("legacy");
    const QString info = Q("System Info"), infoCmd = Q("uname -a; cat /etc/os-release");
    const QString disk = Q("Disk Usage"), diskCmd = Q("df -h");
    const QString mem = Q("Memory Usage"), memCmd = Q("free -h");
    QTest::newRow("in order") << QStringList{info, infoCmd, disk, diskCmd, mem, memCmd} << true;
    QTest::newRow("any order") << QStringList{mem, memCmd, info, infoCmd, disk, diskCmd} << true;
    QTest::newRow("one text changed") << QStringList{info, infoCmd, disk, Q("df -h /"), mem, memCmd} << false;
    QTest::newRow("name in other case") << QStringList{info, infoCmd, Q("disk usage"), diskCmd, mem, memCmd} << false;
    QTest::newRow("plus a fourth") << QStringList{info, infoCmd, disk, diskCmd, mem, memCmd, Q("Uptime"), Q("uptime")}
                                   << false;
    QTest::newRow("one row twice") << QStringList{info, infoCmd, info, infoCmd, mem, memCmd} << false;
    QTest::newRow("two of three") << QStringList{info, infoCmd, disk, diskCmd} << false;
}

void TestSession::LegacySeedSetRecognised()
{
    QFETCH(QStringList, commands);
    QFETCH(bool, legacy);
    TAppConfig cfg;
    for (qsizetype i = 0; i + 1 < commands.size(); i += 2) {
        TCommandItem* cmd = cfg.AddCommand();
        cmd->Name = commands[i].toStdString();
        cmd->Command = commands[i + 1].toStdString();
    }
    QCOMPARE(IsLegacySeedSet(cfg), legacy);
}

void TestSession::StartReplacesOnlyTheLegacySet()
{
    // The legacy set, one of its commands the last used, and a connection of the user's.
    {
        TAppConfig cfg;
        cfg.FileName = FDir->File("pellmar.json");
        const char* legacy[][2] = {
            {"Memory Usage", "free -h"}, {"System Info", "uname -a; cat /etc/os-release"}, {"Disk Usage", "df -h"}};
        for (const auto& row : legacy) {
            TCommandItem* cmd = cfg.AddCommand();
            cmd->Name = row[0];
            cmd->Command = row[1];
        }
        cfg.LastCommandId = cfg.GetCommand(1)->Id;
        TSSHConnection* conn = cfg.AddConnection();
        conn->Host = "own.example";
        QCOMPARE(SaveError(cfg), std::string());
    }
    {
        auto frm = StartedWindow();
        const TAppConfig& cfg = frm->Config();
        QCOMPARE(cfg.GetCommandCount(), 7);
        QCOMPARE(Q(cfg.GetCommand(0)->Name), Q("Hostname"));
        QCOMPARE(Q(cfg.LastCommandId), QString());
        QCOMPARE(cfg.GetConnectionCount(), 1);
        QCOMPARE(Q(cfg.GetConnection(0)->Host), Q("own.example"));
    }

    // A near miss stays as it is, and without connections only the demonstration ones are added. A new file: a
    // save keeps what another program wrote to the old one.
    std::filesystem::remove(FDir->File("pellmar.json"));
    {
        TAppConfig cfg;
        cfg.FileName = FDir->File("pellmar.json");
        for (const char* name : {"System Info", "Disk Usage", "Memory Usage"}) {
            TCommandItem* cmd = cfg.AddCommand();
            cmd->Name = name;
            cmd->Command = "echo changed";
        }
        QCOMPARE(SaveError(cfg), std::string());
    }
    auto frm = StartedWindow();
    const TAppConfig& cfg = frm->Config();
    QCOMPARE(cfg.GetCommandCount(), 3);
    QCOMPARE(Q(cfg.GetCommand(0)->Command), Q("echo changed"));
    QCOMPARE(cfg.GetConnectionCount(), 2);
    QCOMPARE(Q(cfg.GetConnection(0)->Name), Q("Demo Server A (Linux)"));
}

void TestSession::ClosingRecordsGeometryAndSaves_data()
{
    QTest::addColumn<int>("state");
    QTest::newRow("normal") << int(Qt::WindowNoState);
    QTest::newRow("maximised") << int(Qt::WindowMaximized);
    QTest::newRow("minimised") << int(Qt::WindowMinimized);
}

void TestSession::ClosingRecordsGeometryAndSaves()
{
    QFETCH(int, state);
    auto config = std::make_unique<TAppConfig>();
    config->FileName = FDir->File("pellmar.json");
    auto frm = std::make_unique<TfrmMain>(std::move(config));
    frm->show();
    QVERIFY(QTest::qWaitForWindowExposed(frm.get()));
    frm->resize(800, 600);
    QTRY_COMPARE(frm->width(), 800);
    // What the configuration held before: a closing that must not record keeps exactly this.
    TAppConfig& cfg = frm->Config();
    cfg.WinLeft = 11;
    cfg.WinTop = 12;
    cfg.WinWidth = 813;
    cfg.WinHeight = 614;
    cfg.WinMaximized = false;
    frm->setWindowState(Qt::WindowStates(state));
    QTRY_COMPARE(int(frm->windowState()), state);
    const QPoint pos = frm->pos();
    const QSize client = frm->size();

    QVERIFY(frm->close());
    TAppConfig saved;
    saved.FileName = cfg.FileName;
    saved.Load();
    QVERIFY(::access(cfg.FileName.c_str(), F_OK) == 0);
    if (state == Qt::WindowNoState) {
        QCOMPARE(saved.WinMaximized, false);
        QCOMPARE(QPoint(saved.WinLeft, saved.WinTop), pos);
        // The client area's size, not the frame's.
        QCOMPARE(QSize(saved.WinWidth, saved.WinHeight), client);
        QCOMPARE(client, QSize(800, 600));
    } else {
        QCOMPARE(saved.WinMaximized, state == Qt::WindowMaximized);
        QCOMPARE(QRect(saved.WinLeft, saved.WinTop, saved.WinWidth, saved.WinHeight), QRect(11, 12, 813, 614));
    }
}

void TestSession::CloseWaitsWhileTheSettingsCannotBeSaved_data()
{
    QTest::addColumn<QList<int>>("answers"); // to the boxes, in order
    QTest::addColumn<bool>("closed");
    QTest::newRow("retry, then close without saving") << QList<int>{maYes, maNo} << true;
    QTest::newRow("box closed: the window stays") << QList<int>{maNone} << false;
}

// A settings file that cannot be written does not let the window close silently, losing this session's changes:
// the user retries or chooses to close without saving.
void TestSession::CloseWaitsWhileTheSettingsCannotBeSaved()
{
    QFETCH(QList<int>, answers);
    QFETCH(bool, closed);
    const std::string folder = FDir->File("settings");
    auto config = std::make_unique<TAppConfig>();
    config->FileName = folder + "/pellmar.json";
    auto frm = std::make_unique<TfrmMain>(std::move(config));
    frm->show();
    QVERIFY(QTest::qWaitForWindowExposed(frm.get()));

    TUIScript script;
    for (int answer : answers)
        script.PushAnswer(TMsgAnswer(answer));
    QCOMPARE(frm->close(), closed);
    QCOMPARE(frm->isVisible(), !closed);
    QCOMPARE(script.Boxes().size(), size_t(answers.size()));
    QCOMPARE(script.Boxes()[0].Kind, mkError);
    QVERIFY(script.Boxes()[0].Text.startsWith(Q("The settings could not be saved:\n")));
    QVERIFY(script.Boxes()[0].Text.endsWith(Q("Try again? No closes Orvanel without saving this session's changes.")));
    QVERIFY(!std::filesystem::exists(folder + "/pellmar.json"));

    // Once the folder can take the file, closing saves without asking.
    std::filesystem::create_directory(folder);
    if (!closed) {
        QVERIFY(frm->close());
        QVERIFY(std::filesystem::exists(folder + "/pellmar.json"));
    }
}

void TestSession::SecondInstanceExitsAtOnce()
{
    // The per-user folders of both processes in this test's folder: the lock file and the settings file.
    const QString runtime = Q(FDir->File("run"));
    QVERIFY(::mkdir(runtime.toLocal8Bit().constData(), 0700) == 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), Q(FDir->Path()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(QStringLiteral(ORVANEL_PROGRAM), {});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(HoldsFlock(first.processId()), WaitMs);

    // The first one listens beside its lock and answers a ring once its window is in front.
    QTRY_VERIFY_WITH_TIMEOUT(
        RingRunningInstance(runtime + QStringLiteral("/Orvanel_SingleInstance_5A17C0DE.sock"), WaitMs), WaitMs);

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(ORVANEL_PROGRAM), {});
    QVERIFY(second.waitForFinished(WaitMs));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardOutput(), QByteArray());
    // The first one goes on, unaffected.
    QCOMPARE(first.state(), QProcess::Running);
    QVERIFY(HoldsFlock(first.processId()));
    first.kill();
    QVERIFY(first.waitForFinished(WaitMs));
}

QTEST_MAIN(TestSession)
#include "test_Session.moc"
