// The settings dialog: layout and focus order, the keep-alive limits, the backup passphrase field, and that
// Cancel or closing hands back the values passed in.
#include "DialogTest.h"
#include "core/config/uAppConfig.h"
#include "gui/dialogs/uFrmSettings.h"
#include "gui/kit/uUI.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

// Each private slot is one Qt Test case, and a slot ending in _data feeds the table rows for the
// slot of the same name without that suffix.
class TestFrmSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void LayoutTextsAndStartValues();
    void FocusOrderFollowsCreation();
    void KeepAliveWithinLimits_data();
    void KeepAliveWithinLimits();
    void OkReturnsTheUsersValues();
    void HistoryKeptDaysAndSize();
    void TerminalCommandAsTyped();
    void CancelAndCloseKeepTheValues_data();
    void CancelAndCloseKeepTheValues();
};

void TestFrmSettings::LayoutTextsAndStartValues()
{
    // Parent, word wrap, keep-alive minutes and passphrase; the checks below find the last three
    // again as the start values of ChkWrap, Spin and EdBackupPass.
    TfrmSettings dialog(nullptr, true, 7, "my phrase");
    QCOMPARE(dialog.windowTitle(), Q("Settings"));
    // Equal minimum and maximum sizes mean the dialog cannot be resized.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QCOMPARE(dialog.width(), UIPx(420));
    // The passphrase row lies below the original rows, which keep their places; the window grew for it.
    QVERIFY(dialog.height() > UIPx(252));

    // Label object names paired with their exact texts; each label is found by object name, not by
    // position.
    const std::pair<const char*, const char*> labels[] = {
        {"LblHeader", "Settings"},
        {"LblKeep", "Keep connection for:"},
        {"LblMin", "min"},
        {"LblKeepHint", "Disconnect automatically after this much idle time (1 ~ 30 minutes)."},
        {"LblBackupPass", "Backup passphrase:"},
    };
    for (const auto& [name, text] : labels) {
        // The name is the failure message, so a missing label is reported by name, and QVERIFY2
        // returns before the next line can use a null pointer.
        QVERIFY2(Child<QLabel>(dialog, name), name);
        QCOMPARE(Child<QLabel>(dialog, name)->text(), Q(text));
    }
    // LblKeep and LblMin share y 94 on either side of Spin, which spans x 152 to 224 (152 + 72),
    // so LblMin at 232 leaves an 8-pixel gap.
    QCOMPARE(Child<QLabel>(dialog, "LblKeep")->pos(), QPoint(UIPx(16), UIPx(94)));
    QCOMPARE(Child<QLabel>(dialog, "LblMin")->pos(), QPoint(UIPx(232), UIPx(94)));
    auto* hint = Child<QLabel>(dialog, "LblKeepHint");
    // The hint runs from x 16 to 404 (16 + 388), which leaves the same 16-pixel margin on both
    // sides of the 420-wide window.
    QCOMPARE(hint->geometry(), Px(16, 126, 388, 48));
    QVERIFY(hint->wordWrap());

    auto* wrap = Child<QCheckBox>(dialog, "ChkWrap");
    QCOMPARE(wrap->geometry(), Px(16, 54, 200, 24));
    QCOMPARE(wrap->text(), Q("&Word wrap (output)"));
    QVERIFY(wrap->isChecked());
    auto* spin = Child<QSpinBox>(dialog, "Spin");
    QCOMPARE(spin->geometry(), Px(152, 90, 72, 28));
    QCOMPARE(spin->minimum(), 1);
    QCOMPARE(spin->maximum(), 30);
    QCOMPARE(spin->value(), 7);

    auto* pass = Child<QLineEdit>(dialog, "EdBackupPass");
    QCOMPARE(pass->echoMode(), QLineEdit::Password);
    QCOMPARE(pass->text(), Q("my phrase"));
    // QRect::bottom() is top + height - 1, so this allows the passphrase field to start on the row
    // just below the hint, but never to overlap it.
    QVERIFY(pass->y() >= hint->geometry().bottom());

    auto* ok = Child<QPushButton>(dialog, "BtnOK");
    auto* cancel = Child<QPushButton>(dialog, "BtnCancel");
    QCOMPARE(ok->text(), Q("&OK"));
    QVERIFY(ok->isDefault());
    QCOMPARE(cancel->text(), Q("&Cancel"));
    // OK spans 212 to 304 and Cancel spans 312 to 404, so the buttons are 8 apart and Cancel ends
    // on the same right margin as the hint.
    QCOMPARE(ok->size(), QSize(UIPx(92), UIPx(32)));
    QCOMPARE(ok->x(), UIPx(212));
    QCOMPARE(cancel->x(), UIPx(312));
    QVERIFY(ok->y() > pass->geometry().bottom());
    // The buttons must lie fully inside the window that grew for the passphrase row.
    QVERIFY(ok->geometry().bottom() < dialog.height());
}

void TestFrmSettings::FocusOrderFollowsCreation()
{
    // Eight tab steps from ChkWrap that end on ChkWrap again show that the chain holds exactly
    // these eight widgets and wraps around after BtnCancel.
    TfrmSettings dialog(nullptr, false, 5, "");
    QCOMPARE(TabWalk(dialog, Child<QWidget>(dialog, "ChkWrap"), 8),
             QStringList({Q("Spin"), Q("EdBackupPass"), Q("SpinHistDays"), Q("SpinHistMB"), Q("EdTerminal"), Q("BtnOK"),
                          Q("BtnCancel"), Q("ChkWrap")}));
}

void TestFrmSettings::KeepAliveWithinLimits_data()
{
    // incoming is the value passed to Edit, typed is the number keyed into Spin, and returned is
    // what Edit writes back.
    QTest::addColumn<int>("incoming");
    QTest::addColumn<int>("typed"); // -1: left alone
    QTest::addColumn<int>("returned");
    QTest::newRow("unchanged 5") << 5 << -1 << 5;
    // Out-of-range start values are clamped on the way in: anything below 1 becomes 1 and anything
    // above 30 becomes 30, so OK returns the clamped value.
    QTest::newRow("incoming 0 becomes 1") << 0 << -1 << 1;
    QTest::newRow("incoming negative becomes 1") << -40 << -1 << 1;
    QTest::newRow("incoming 31 becomes 30") << 31 << -1 << 30;
    // The int32 maximum is included to show that clamping does not overflow.
    QTest::newRow("incoming huge becomes 30") << 2147483647 << -1 << 30;
    // The field itself refuses keystrokes that would leave 1 .. 30: typing 99 stops at 9.
    QTest::newRow("typed 99") << 5 << 99 << 9;
    // 12 is inside 1 .. 30, so both digits are accepted.
    QTest::newRow("typed 12") << 5 << 12 << 12;
}

void TestFrmSettings::KeepAliveWithinLimits()
{
    QFETCH(int, incoming);
    QFETCH(int, typed);
    QFETCH(int, returned);
    bool wrap = false;
    // Edit reads keepAlive and writes the result back through the same variable.
    int32_t keepAlive = incoming;
    std::string passphrase;
    TUIScript script;
    // The pushed handler runs when the dialog opens, and its return value becomes the dialog's
    // result.
    script.PushDialog([&](QDialog& ADialog) {
        auto* spin = Child<QSpinBox>(ADialog, "Spin");
        if (typed >= 0) {
            // Selecting everything first makes the typed digits replace the start value instead of
            // being inserted beside it.
            spin->selectAll();
            QTest::keyClicks(spin, QString::number(typed));
        }
        return ClickOK(ADialog);
    });
    QVERIFY(TfrmSettings::Edit(nullptr, wrap, keepAlive, passphrase));
    QCOMPARE(keepAlive, returned);
}

void TestFrmSettings::OkReturnsTheUsersValues()
{
    // Three handlers are pushed for three Edit calls, and each dialog takes the next handler in
    // order; the same variables carry each result into the following call.
    bool wrap = false;
    int32_t keepAlive = 5;
    std::string passphrase = "old";
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        Child<QCheckBox>(ADialog, "ChkWrap")->setChecked(true);
        Child<QSpinBox>(ADialog, "Spin")->setValue(17);
        Child<QLineEdit>(ADialog, "EdBackupPass")->setText(Q(" new phrase "));
        return ClickOK(ADialog);
    });
    // Confirming without a change still answers true with the same values.
    script.PushDialog([](QDialog& ADialog) { return ClickOK(ADialog); });
    script.PushDialog([&](QDialog& ADialog) {
        // An emptied field returns an empty passphrase instead of keeping the previous one.
        Child<QLineEdit>(ADialog, "EdBackupPass")->clear();
        return ClickOK(ADialog);
    });

    QVERIFY(TfrmSettings::Edit(nullptr, wrap, keepAlive, passphrase));
    QVERIFY(wrap);
    QCOMPARE(keepAlive, 17);
    QCOMPARE(passphrase, std::string(" new phrase "));
    QVERIFY(TfrmSettings::Edit(nullptr, wrap, keepAlive, passphrase));
    QVERIFY(wrap);
    QCOMPARE(keepAlive, 17);
    QCOMPARE(passphrase, std::string(" new phrase "));
    QVERIFY(TfrmSettings::Edit(nullptr, wrap, keepAlive, passphrase));
    QCOMPARE(passphrase, std::string());
}

void TestFrmSettings::CancelAndCloseKeepTheValues_data()
{
    // The rows supply the int column how, which CloseBy uses to pick the way the dialog is left
    // without OK.
    AddCloseRows();
}

void TestFrmSettings::CancelAndCloseKeepTheValues()
{
    QFETCH(int, how);
    bool wrap = true;
    int32_t keepAlive = 44; // outside the limits on purpose: Cancel hands it back untouched
    std::string passphrase = "kept";
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        Child<QCheckBox>(ADialog, "ChkWrap")->setChecked(false);
        Child<QSpinBox>(ADialog, "Spin")->setValue(3);
        Child<QLineEdit>(ADialog, "EdBackupPass")->setText(Q("changed"));
        return CloseBy(ADialog, how);
    });
    // Edit returns false when the dialog is not confirmed, and all three variables keep their
    // incoming values despite the edits.
    QVERIFY(!TfrmSettings::Edit(nullptr, wrap, keepAlive, passphrase));
    QVERIFY(wrap);
    QCOMPARE(keepAlive, 44);
    QCOMPARE(passphrase, std::string("kept"));
}

// The history row starts at the values given and returns what the user set; 0 is allowed (history off).
void TestFrmSettings::HistoryKeptDaysAndSize()
{
    bool wrap = false;
    // Days and megabytes are the optional extra arguments of Edit; the earlier tests call it with
    // only four.
    int32_t keepAlive = 5, days = 30, megabytes = 200;
    std::string passphrase;
    TUIScript script;
    script.PushDialog([](QDialog& ADialog) {
        auto* daysSpin = Child<QSpinBox>(ADialog, "SpinHistDays");
        auto* mbSpin = Child<QSpinBox>(ADialog, "SpinHistMB");
        if (!daysSpin || !mbSpin || daysSpin->value() != 30 || mbSpin->value() != 200)
            return int(QDialog::Rejected);
        // "Keep &history:" leads to the days, its '&' never shown.
        if (Child<QLabel>(ADialog, "LblHistory")->buddy() != daysSpin)
            return int(QDialog::Rejected);
        // 0 days must be accepted, so the days spin box allows 0 as its minimum.
        daysSpin->setValue(0);
        // Setting 1024 and reading it back shows the size spin box allows at least 1024.
        mbSpin->setValue(1024);
        return ClickOK(ADialog);
    });
    QVERIFY(TfrmSettings::Edit(nullptr, wrap, keepAlive, passphrase, days, megabytes));
    QCOMPARE(days, 0);
    QCOMPARE(megabytes, 1024);
}

// Open Shell's terminal command starts at the value given and comes back exactly as typed (empty: the fallbacks).
void TestFrmSettings::TerminalCommandAsTyped()
{
    bool wrap = false;
    int32_t keepAlive = 5, days = 30, megabytes = 200;
    // The terminal command is passed by pointer, which makes it optional for callers of Edit.
    std::string passphrase, terminal = "xterm -e {cmd}";
    TUIScript script;
    script.PushDialog([](QDialog& ADialog) {
        auto* edit = Child<QLineEdit>(ADialog, "EdTerminal");
        if (!edit || edit->text() != Q("xterm -e {cmd}"))
            return int(QDialog::Rejected);
        edit->setText(Q("tmux new-window '{cmd}' "));
        return ClickOK(ADialog);
    });
    script.PushDialog([](QDialog& ADialog) {
        Child<QLineEdit>(ADialog, "EdTerminal")->setText(Q("changed"));
        return ClickCancel(ADialog);
    });
    QVERIFY(TfrmSettings::Edit(nullptr, wrap, keepAlive, passphrase, days, megabytes, &terminal));
    QCOMPARE(terminal, std::string("tmux new-window '{cmd}' "));
    QVERIFY(!TfrmSettings::Edit(nullptr, wrap, keepAlive, passphrase, days, megabytes, &terminal));
    QCOMPARE(terminal, std::string("tmux new-window '{cmd}' "));
}

QTEST_MAIN(TestFrmSettings)
#include "test_FrmSettings.moc"
