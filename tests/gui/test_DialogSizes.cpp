// Every dialog at its minimum size and at a larger one: each control lies whole inside its panel and the dialog,
// and none overlaps another.
#include "TempFolder.h"
#include "WholeControls.h"
#include "core/backup/uBackup.h"
#include "core/config/uAppConfig.h"
#include "core/openssh/uSSHConfigFile.h"
#include "gui/dialogs/uFrmAbout.h"
#include "gui/dialogs/uFrmBackupPass.h"
#include "gui/dialogs/uFrmCmdDlg.h"
#include "gui/dialogs/uFrmConnDlg.h"
#include "gui/dialogs/uFrmConnManage.h"
#include "gui/dialogs/uFrmPrivacy.h"
#include "gui/dialogs/uFrmRestore.h"
#include "gui/dialogs/uFrmSettings.h"
#include "gui/dialogs/uFrmSshImport.h"
#include "gui/fleet/uFrmFleetPasswords.h"
#include "gui/fleet/uFrmFleetTrust.h"
#include "gui/kit/uUI.h"

#include <QApplication>
#include <QDialog>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Each dialog made as its caller makes it, with a few rows where it lists something.
struct TDialogCase
{
    // Also the start of each test row's name, which the data function extends with ", minimum" or
    // ", larger".
    const char* Name;
    // Each lambda takes only the arguments its dialog's constructor needs and ignores the rest. It
    // receives the test's config, its first connection and its sample command.
    std::function<std::unique_ptr<QDialog>(TAppConfig&, TSSHConnection&, const TCommandItem&)> Make;
};

// A function-local static built once on first call. The data function and the test function see
// the same vector, so an index means the same dialog in both.
const std::vector<TDialogCase>& DialogCases()
{
    static const std::vector<TDialogCase> cases = {
        {"about", [](auto&, auto&, auto&) { return std::make_unique<TfrmAbout>(nullptr); }},
        {"backup passphrase", [](auto&, auto&, auto&) { return std::make_unique<TfrmBackupPass>(nullptr); }},
        {"command", [](auto&, auto&, const TCommandItem& ACmd) { return std::make_unique<TfrmCmdDlg>(nullptr, ACmd); }},
        {"connection", [](TAppConfig& AConfig, TSSHConnection& AConn,
                          auto&) { return std::make_unique<TfrmConnDlg>(nullptr, AConn, &AConfig); }},
        {"manage connections",
         [](TAppConfig& AConfig, auto&, auto&) { return std::make_unique<TfrmConnManage>(nullptr, AConfig); }},
        {"privacy", [](auto&, auto&, auto&) { return std::make_unique<TfrmPrivacy>(nullptr); }},
        {"restore options",
         [](auto&, auto&, auto&) {
             // A fixed TBackupCounts gives the restore dialog something to show.
             return std::make_unique<TfrmRestore>(nullptr, TBackupCounts{3, 4, 1});
         }},
        {"settings", [](auto&, auto&, auto&) { return std::make_unique<TfrmSettings>(nullptr, false, 5, ""); }},
        {"ssh config import",
         [](auto&, auto&, auto&) {
             // Three import rows whose alias and host name are both host0, host1 and host2, so the
             // list is not empty at any size.
             std::vector<TSSHConfigHost> hosts(3);
             for (size_t i = 0; i < hosts.size(); ++i)
                 hosts[i].Alias = hosts[i].HostName = "host" + std::to_string(i);
             return std::make_unique<TfrmSshImport>(nullptr, hosts);
         }},
        {"many-servers passwords",
         [](auto&, auto&, auto&) {
             // Two names give the password dialog two rows.
             return std::make_unique<TfrmFleetPasswords>(
                 nullptr, std::vector<QString>{QStringLiteral("web1"), QStringLiteral("db1")});
         }},
        {"many-servers host keys",
         [](auto&, auto&, auto&) {
             // One name and fingerprint pair gives the host key dialog a single row.
             return std::make_unique<TfrmFleetTrust>(
                 nullptr,
                 std::vector<std::pair<QString, QString>>{{QStringLiteral("web1"), QStringLiteral("SHA256:x")}});
         }},
    };
    return cases;
}

} // namespace

class TestDialogSizes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void EveryControlIsWholeAtEverySize_data();
    void EveryControlIsWholeAtEverySize();
};

void TestDialogSizes::EveryControlIsWholeAtEverySize_data()
{
    QTest::addColumn<int>("dialog");  // index into DialogCases()
    QTest::addColumn<bool>("larger"); // 300 logical pixels wider and higher than the minimum, as far as it may grow
    // Two rows per dialog; the eleven dialogs above give twenty-two test rows.
    for (size_t i = 0; i < DialogCases().size(); ++i) {
        QTest::addRow("%s, minimum", DialogCases()[i].Name) << int(i) << false;
        QTest::addRow("%s, larger", DialogCases()[i].Name) << int(i) << true;
    }
}

void TestDialogSizes::EveryControlIsWholeAtEverySize()
{
    QFETCH(int, dialog);
    QFETCH(bool, larger);
    // A fresh folder per row keeps the config's file apart from other rows.
    TTempFolder dir;
    TAppConfig config;
    config.FileName = dir.File("pellmar.json");
    // Two connections give the manage dialog rows to list and make sure index 0 exists for the
    // connection dialog.
    for (const char* name : {"web1", "db1"}) {
        TSSHConnection* conn = config.AddConnection();
        conn->Name = name;
        conn->Host = "192.0.2.10";
        conn->User = "me";
    }
    TCommandItem command;
    command.Name = "disk";
    command.Command = "df -h /";
    // The connection at index 0 is the first one added above.
    const std::unique_ptr<QDialog> frm = DialogCases()[size_t(dialog)].Make(config, *config.GetConnection(0), command);
    frm->show();
    // Child geometry is only settled once the window has been exposed and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(frm.get()));
    // Every dialog has a minimum: none can be shrunk until its buttons are cut.
    QVERIFY(!frm->minimumSize().isEmpty());
    // Example: a 400x300 minimum asks for 400+UIPx(300) by 300+UIPx(300) in the larger row.
    const QSize size = larger ? frm->minimumSize() + QSize(UIPx(300), UIPx(300)) : frm->minimumSize();
    // A dialog whose maximum equals its minimum cannot grow, so the request is clipped, and its
    // larger row checks the minimum size again.
    frm->resize(size.boundedTo(frm->maximumSize()));
    // The window system may apply the resize later, so this waits until the size has arrived
    // before inspecting controls.
    QTRY_COMPARE(frm->size(), size.boundedTo(frm->maximumSize()));
    // Lets pending layout requests run so each child's geometry matches the new size.
    QApplication::processEvents();
    const QString cut = FirstControlNotWhole(*frm);
    QVERIFY2(cut.isEmpty(), qPrintable(cut));
}

QTEST_MAIN(TestDialogSizes)
#include "test_DialogSizes.moc"
