// The connection manager: the table and its selection, New with its proposed values, Edit on a copy, Delete,
// Use Selected and double click, every change saved at once and nothing saved by a cancelled dialog.
#include "DialogTest.h"
#include "TempFolder.h"
#include "core/config/uAppConfig.h"
#include "gui/dialogs/uFrmConnManage.h"
#include "gui/kit/uUI.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <nlohmann/json.hpp>

namespace {

QStringList RowTexts(const QTreeWidget* AList, int ARow)
{
    QStringList texts;
    const QTreeWidgetItem* item = AList->topLevelItem(ARow);
    for (int column = 0; column < AList->columnCount(); ++column)
        texts << item->text(column);
    return texts;
}

// The row index selected in the table, -1 for none.
int SelectedRow(const QTreeWidget* AList)
{
    const QList<QTreeWidgetItem*> selected = AList->selectedItems();
    return selected.isEmpty() ? -1 : AList->indexOfTopLevelItem(selected.constFirst());
}

void SelectRow(QTreeWidget* AList, int ARow)
{
    if (ARow < 0) {
        AList->clearSelection();
        AList->setCurrentItem(nullptr);
    } else {
        AList->setCurrentItem(AList->topLevelItem(ARow));
    }
}

void Click(QDialog& ADialog, const char* AButton)
{
    Child<QPushButton>(ADialog, AButton)->click();
}

} // namespace

class TestFrmConnManage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void LayoutAndColumns();
    void RowsShowEveryProfile();
    void SelectedRowStaysVisibleWithoutFocus();
    void SelectionFollowsTheActiveProfile_data();
    void SelectionFollowsTheActiveProfile();

    void NewProposesNameAndHostAndCancelRemovesIt();
    void NewConfirmedBecomesActiveAndIsSaved();
    void FirstNewInAnEmptyConfiguration();
    void EditWorksOnACopy();
    void DeleteAsksAndClearsTheActiveProfile();
    void UseSelectedAndDoubleClick();
    void NothingSelected();
    void ShowRunsModallyAndKeepsSavedChanges();

private:
    // Three profiles, the second active, its file in the test's folder (not written yet).
    std::unique_ptr<TAppConfig> NewConfig();
    // The settings file's text, "" when there is none.
    std::string SavedText() const;

    std::unique_ptr<TTempFolder> FDir;
};

void TestFrmConnManage::init()
{
    FDir = std::make_unique<TTempFolder>();
}

void TestFrmConnManage::cleanup()
{
    FDir.reset();
}

std::unique_ptr<TAppConfig> TestFrmConnManage::NewConfig()
{
    auto config = std::make_unique<TAppConfig>();
    config->FileName = FDir->File("pellmar.json");
    const std::tuple<const char*, const char*, int, const char*, TAuthKind> profiles[] = {
        {"Web", "web.example", 22, "www", akPassword},
        {"Build", "build.example", 2222, "ci", akKey},
        {"", "192.0.2.7", 22, "root", akPassword},
    };
    for (const auto& [name, host, port, user, auth] : profiles) {
        TSSHConnection* conn = config->AddConnection();
        conn->Name = name;
        conn->Host = host;
        conn->Port = port;
        conn->User = user;
        conn->Auth = auth;
    }
    config->GetConnection(1)->AddTrust("SHA256:trustedtrustedtrustedtrustedtrustedtrusted12");
    config->ActiveConnectionId = config->GetConnection(1)->Id;
    return config;
}

std::string TestFrmConnManage::SavedText() const
{
    if (!QFileInfo::exists(QString::fromStdString(FDir->File("pellmar.json"))))
        return {};
    return FDir->Read("pellmar.json");
}

void TestFrmConnManage::LayoutAndColumns()
{
    auto config = NewConfig();
    TfrmConnManage window(nullptr, *config);
    QCOMPARE(window.windowTitle(), Q("Manage Connections"));
    QCOMPARE(window.size(), QSize(UIPx(640), UIPx(380)));
    QVERIFY(window.minimumSize() != window.maximumSize());

    auto* list = Child<QTreeWidget>(window, "LV");
    QVERIFY(list);
    const std::pair<const char*, int> columns[] = {
        {"Name", 180}, {"User", 120}, {"Host", 180}, {"Port", 70}, {"Auth", 100}};
    QCOMPARE(list->columnCount(), 5);
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(list->headerItem()->text(i), Q(columns[i].first));
        QCOMPARE(list->columnWidth(i), UIPx(columns[i].second));
    }
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);

    const std::tuple<const char*, int, int, const char*> buttons[] = {
        {"BtnNew", 8, 96, "&New"},         {"BtnEdit", 108, 96, "&Edit"},
        {"BtnDelete", 208, 96, "&Delete"}, {"BtnUse", 344, 120, "&Use Selected"},
        {"BtnClose", 468, 96, "&Close"},
    };
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget* bar = Child<QWidget>(window, "PnlButtons");
    QCOMPARE(bar->geometry(), QRect(0, window.height() - UIPx(48), window.width(), UIPx(48)));
    QCOMPARE(list->geometry(), QRect(0, 0, window.width(), window.height() - UIPx(48)));
    for (const auto& [name, left, width, text] : buttons) {
        auto* button = Child<QPushButton>(window, name);
        QVERIFY2(button, name);
        QCOMPARE(button->parentWidget(), bar);
        QCOMPARE(button->geometry(), Px(left, 8, width, 32));
        QCOMPARE(button->text(), Q(text));
    }
    QVERIFY(Child<QPushButton>(window, "BtnUse")->isDefault());

    // Resizing: the table fills what is left, the buttons stay where they are.
    window.resize(UIPx(900), UIPx(500));
    QTRY_COMPARE(list->geometry(), QRect(0, 0, UIPx(900), UIPx(500) - UIPx(48)));
    QCOMPARE(Child<QPushButton>(window, "BtnClose")->geometry(), Px(468, 8, 96, 32));
}

void TestFrmConnManage::RowsShowEveryProfile()
{
    auto config = NewConfig();
    config->GetConnection(2)->Auth = akAgent;
    TfrmConnManage window(nullptr, *config);
    auto* list = Child<QTreeWidget>(window, "LV");
    QCOMPARE(list->topLevelItemCount(), 3);
    QCOMPARE(RowTexts(list, 0), QStringList({Q("Web"), Q("www"), Q("web.example"), Q("22"), Q("Password")}));
    QCOMPARE(RowTexts(list, 1), QStringList({Q("Build"), Q("ci"), Q("build.example"), Q("2222"), Q("Private key")}));
    // No name: the host stands in.
    QCOMPARE(RowTexts(list, 2), QStringList({Q("192.0.2.7"), Q("root"), Q("192.0.2.7"), Q("22"), Q("Agent")}));
    QVERIFY(!(list->topLevelItem(0)->flags() & Qt::ItemIsEditable));
}

void TestFrmConnManage::SelectedRowStaysVisibleWithoutFocus()
{
    auto config = NewConfig();
    TfrmConnManage window(nullptr, *config);
    auto* list = Child<QTreeWidget>(window, "LV");
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Child<QPushButton>(window, "BtnClose")->setFocus();
    QTRY_VERIFY(!list->hasFocus());
    const QImage shot = list->viewport()->grab().toImage();
    // Most of the selected row is the highlight colour, and its text stands out from it.
    auto countIn = [&](int ARow, auto AMatch) {
        const QRect rect = list->visualItemRect(list->topLevelItem(ARow)).intersected(shot.rect());
        int count = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                count += AMatch(QColor(shot.pixel(x, y))) ? 1 : 0;
        return std::pair(count, rect.width() * rect.height());
    };
    const QColor highlight = list->palette().color(QPalette::Highlight);
    const QColor highlightedText = list->palette().color(QPalette::HighlightedText);
    auto isHighlight = [&](const QColor& AColor) { return AColor == highlight; };
    auto nearText = [&](const QColor& AColor) {
        return std::abs(AColor.lightness() - highlightedText.lightness()) < 40 && AColor != highlight;
    };
    const auto [selectedHighlight, selectedArea] = countIn(1, isHighlight);
    QVERIFY2(selectedHighlight * 2 > selectedArea, qPrintable(QString::number(selectedHighlight)));
    QVERIFY(countIn(1, nearText).first > 0);
    QCOMPARE(countIn(0, isHighlight).first, 0);
}

void TestFrmConnManage::SelectionFollowsTheActiveProfile_data()
{
    QTest::addColumn<int>("active"); // -1 none, -2 an id that matches nothing
    QTest::addColumn<int>("profiles");
    QTest::addColumn<int>("selected");
    QTest::newRow("active second") << 1 << 3 << 1;
    QTest::newRow("active last") << 2 << 3 << 2;
    QTest::newRow("no active id") << -1 << 3 << 0;
    QTest::newRow("id of no profile") << -2 << 3 << 0;
    QTest::newRow("empty list") << -2 << 0 << -1;
}

void TestFrmConnManage::SelectionFollowsTheActiveProfile()
{
    QFETCH(int, active);
    QFETCH(int, profiles);
    QFETCH(int, selected);
    auto config = NewConfig();
    while (config->GetConnectionCount() > profiles)
        config->DeleteConnection(config->GetConnectionCount() - 1);
    config->ActiveConnectionId = active >= 0 ? config->GetConnection(active)->Id : active == -2 ? NewId() : "";
    TfrmConnManage window(nullptr, *config);
    QCOMPARE(SelectedRow(Child<QTreeWidget>(window, "LV")), selected);
    QCOMPARE(window.SelectedConn(), selected >= 0 ? config->GetConnection(selected) : nullptr);
}

void TestFrmConnManage::NewProposesNameAndHostAndCancelRemovesIt()
{
    auto config = NewConfig();
    const std::string active = config->ActiveConnectionId;
    TfrmConnManage window(nullptr, *config);
    auto* list = Child<QTreeWidget>(window, "LV");
    QString proposedName, proposedHost, proposedPort;
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        proposedName = Child<QLineEdit>(ADialog, "EdName")->text();
        proposedHost = Child<QLineEdit>(ADialog, "EdHost")->text();
        proposedPort = Child<QLineEdit>(ADialog, "EdPort")->text();
        Child<QLineEdit>(ADialog, "EdUser")->setText(Q("someone"));
        return ClickCancel(ADialog);
    });
    Click(window, "BtnNew");
    QCOMPARE(script.DialogsShown(), 1);
    QCOMPARE(proposedName, Q("New connection 4"));
    QCOMPARE(proposedHost, Q("192.0.2.1"));
    QCOMPARE(proposedPort, Q("22"));
    QCOMPARE(config->GetConnectionCount(), 3);
    QCOMPARE(config->ActiveConnectionId, active);
    QCOMPARE(list->topLevelItemCount(), 3);
    QCOMPARE(SelectedRow(list), 1);
    QCOMPARE(SavedText(), std::string());
}

void TestFrmConnManage::NewConfirmedBecomesActiveAndIsSaved()
{
    auto config = NewConfig();
    TfrmConnManage window(nullptr, *config);
    auto* list = Child<QTreeWidget>(window, "LV");
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        Child<QLineEdit>(ADialog, "EdUser")->setText(Q("admin"));
        return ClickOK(ADialog);
    });
    Click(window, "BtnNew");
    QCOMPARE(config->GetConnectionCount(), 4);
    const TSSHConnection* added = config->GetConnection(3);
    QCOMPARE(added->Name, std::string("New connection 4"));
    QCOMPARE(added->Host, std::string("192.0.2.1"));
    QCOMPARE(added->User, std::string("admin"));
    QCOMPARE(config->ActiveConnectionId, added->Id);
    QCOMPARE(SavedText(), config->ToText());
    QCOMPARE(list->topLevelItemCount(), 4);
    QCOMPARE(SelectedRow(list), 3);
    QCOMPARE(window.result(), int(QDialog::Rejected)); // New does not close the window
}

void TestFrmConnManage::FirstNewInAnEmptyConfiguration()
{
    TAppConfig config;
    config.FileName = FDir->File("pellmar.json");
    TfrmConnManage window(nullptr, config);
    QString proposed;
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        proposed = Child<QLineEdit>(ADialog, "EdName")->text();
        Child<QLineEdit>(ADialog, "EdUser")->setText(Q("me"));
        return ClickOK(ADialog);
    });
    Click(window, "BtnNew");
    QCOMPARE(proposed, Q("New connection 1"));
    QCOMPARE(config.GetConnectionCount(), 1);
    QCOMPARE(SelectedRow(Child<QTreeWidget>(window, "LV")), 0);
}

void TestFrmConnManage::EditWorksOnACopy()
{
    auto config = NewConfig();
    TfrmConnManage window(nullptr, *config);
    auto* list = Child<QTreeWidget>(window, "LV");
    TSSHConnection* build = config->GetConnection(1);
    const std::string before = build->ToJson().dump();

    // Cancelled: nothing changes, the trusted fingerprints neither, nothing is written.
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        Child<QLineEdit>(ADialog, "EdName")->setText(Q("Renamed"));
        return ClickCancel(ADialog);
    });
    Click(window, "BtnEdit");
    QCOMPARE(build->ToJson().dump(), before);
    QCOMPARE(SavedText(), std::string());

    // Confirmed: the stored profile takes the values, keeps its id and trusts, and the table shows them.
    script.PushDialog([&](QDialog& ADialog) {
        Child<QLineEdit>(ADialog, "EdName")->setText(Q("Renamed"));
        Child<QComboBox>(ADialog, "CmbAuth")->setCurrentIndex(0);
        Child<QLineEdit>(ADialog, "EdPort")->setText(Q("2200"));
        return ClickOK(ADialog);
    });
    Click(window, "BtnEdit");
    QCOMPARE(config->GetConnection(1), build);
    QCOMPARE(build->Name, std::string("Renamed"));
    QCOMPARE(build->Port, 2200);
    QCOMPARE(build->Auth, akPassword);
    QCOMPARE(build->Trusts.Count(), size_t(1));
    QCOMPARE(SavedText(), config->ToText());
    QCOMPARE(RowTexts(list, 1), QStringList({Q("Renamed"), Q("ci"), Q("build.example"), Q("2200"), Q("Password")}));
    QCOMPARE(SelectedRow(list), 1);
    QCOMPARE(script.Boxes().size(), size_t(0));
}

void TestFrmConnManage::DeleteAsksAndClearsTheActiveProfile()
{
    auto config = NewConfig();
    TfrmConnManage window(nullptr, *config);
    auto* list = Child<QTreeWidget>(window, "LV");
    TUIScript script;
    script.PushAnswer(maNo);
    script.PushAnswer(maYes);

    Click(window, "BtnDelete");
    QCOMPARE(config->GetConnectionCount(), 3);
    QCOMPARE(SavedText(), std::string());

    Click(window, "BtnDelete");
    QCOMPARE(script.Boxes().size(), size_t(2));
    QCOMPARE(script.Boxes()[0].Kind, mkConfirmation);
    QCOMPARE(script.Boxes()[0].Buttons, mbYesNo);
    QCOMPARE(script.Boxes()[0].Text, Q("Delete connection \"Build  (ci@build.example:2222)\"?"));
    QCOMPARE(config->GetConnectionCount(), 2);
    QCOMPARE(config->GetConnection(0)->Name, std::string("Web"));
    QCOMPARE(config->GetConnection(1)->Host, std::string("192.0.2.7"));
    // No active profile any more: the first row is selected, but the active id stays empty.
    QCOMPARE(config->ActiveConnectionId, std::string());
    QCOMPARE(SelectedRow(list), 0);
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(SavedText(), config->ToText());
}

void TestFrmConnManage::UseSelectedAndDoubleClick()
{
    auto config = NewConfig();
    {
        TfrmConnManage window(nullptr, *config);
        SelectRow(Child<QTreeWidget>(window, "LV"), 2);
        Click(window, "BtnUse");
        QCOMPARE(window.result(), int(QDialog::Accepted));
        QCOMPARE(config->ActiveConnectionId, config->GetConnection(2)->Id);
        QCOMPARE(SavedText(), config->ToText());
    }
    {
        TfrmConnManage window(nullptr, *config);
        auto* list = Child<QTreeWidget>(window, "LV");
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPoint at = list->visualItemRect(list->topLevelItem(0)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(window.result(), int(QDialog::Rejected)); // a single click only selects
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(window.result(), int(QDialog::Accepted));
        QCOMPARE(config->ActiveConnectionId, config->GetConnection(0)->Id);
        QCOMPARE(SavedText(), config->ToText());
    }
    {
        // Enter in the table presses the default button, Use Selected.
        TfrmConnManage window(nullptr, *config);
        auto* list = Child<QTreeWidget>(window, "LV");
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        SelectRow(list, 1);
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(window.result(), int(QDialog::Accepted));
        QCOMPARE(config->ActiveConnectionId, config->GetConnection(1)->Id);
    }
}

void TestFrmConnManage::NothingSelected()
{
    auto config = NewConfig();
    TfrmConnManage window(nullptr, *config);
    auto* list = Child<QTreeWidget>(window, "LV");
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    SelectRow(list, -1);
    QCOMPARE(window.SelectedConn(), nullptr);

    TUIScript script;
    Click(window, "BtnEdit");
    Click(window, "BtnDelete");
    Click(window, "BtnUse");
    // A double click below the last row with nothing selected does nothing either.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, list->viewport()->height() - 5));
    QCOMPARE(script.Boxes().size(), size_t(2));
    QCOMPARE(script.Boxes()[0].Kind, mkInformation);
    QCOMPARE(script.Boxes()[0].Text, Q("Select a connection first."));
    QCOMPARE(script.Boxes()[1].Kind, mkInformation);
    QCOMPARE(script.Boxes()[1].Text, Q("Select a connection in the list first."));
    QCOMPARE(script.DialogsShown(), 0);
    QVERIFY(window.isVisible()); // Use Selected without a row keeps the window open
    QCOMPARE(config->GetConnectionCount(), 3);
    QCOMPARE(SavedText(), std::string());
}

void TestFrmConnManage::ShowRunsModallyAndKeepsSavedChanges()
{
    auto config = NewConfig();
    TUIScript script;
    // The manager: delete the active profile, then Close. Changes made before Close stay saved.
    script.PushDialog([&](QDialog& ADialog) {
        Click(ADialog, "BtnDelete");
        Click(ADialog, "BtnClose");
        return ADialog.result();
    });
    script.PushAnswer(maYes);
    TfrmConnManage::Show_(nullptr, *config);
    QCOMPARE(script.DialogsShown(), 1);
    QCOMPARE(config->GetConnectionCount(), 2);
    QCOMPARE(SavedText(), config->ToText());
}

QTEST_MAIN(TestFrmConnManage)
#include "test_FrmConnManage.moc"
