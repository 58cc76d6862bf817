// The connection manager: the table and its selection, New with its proposed values, Edit on a copy, Delete,
// Use Selected and double click, every change saved at once and nothing saved by a cancelled dialog.
#include "DialogTest.h"
#include "TempFolder.h"
#include "core/config/uAppConfig.h"
#include "gui/dialogs/uFrmConnManage.h"
#include "gui/kit/uUI.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <nlohmann/json.hpp>

namespace {

// Collects the text of every column of the top-level row ARow, left to right, so that a whole row
// can be compared in one step. ARow must name an existing top-level row.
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
    // Only top-level rows give an index here. A selected row inside a folder also gives -1, so the
    // folder tests use ItemNamed and Names instead of this helper.
    return selected.isEmpty() ? -1 : AList->indexOfTopLevelItem(selected.constFirst());
}

// A negative ARow removes both the selection and the current item. Otherwise setCurrentItem makes
// the row current, and in row selection it also replaces the selection with that row.
void SelectRow(QTreeWidget* AList, int ARow)
{
    if (ARow < 0) {
        AList->clearSelection();
        AList->setCurrentItem(nullptr);
    } else {
        AList->setCurrentItem(AList->topLevelItem(ARow));
    }
}

// Presses the button that Child<QPushButton> returns for AButton. click() runs the button's
// handlers before it returns, so a test can check their effects on the next line.
void Click(QDialog& ADialog, const char* AButton)
{
    Child<QPushButton>(ADialog, AButton)->click();
}

} // namespace

// Qt Test runs each private slot as one test, with init before it and cleanup after it, so every
// test starts with a new temporary folder and no settings file. A slot ending in _data supplies
// the rows for the test slot of the same name, which then runs once per row.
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

    void TreeShowsFoldersAndInheritedValues();
    void FilterFindsByTheFindBoxTerms_data();
    void FilterFindsByTheFindBoxTerms();
    void NewFolderRenameAndDeleteMovesContentsUp();
    void DragIntoFolderAndToTheTopLevel();
    void MoveToFolderRefusesAFolderIntoItself();
    void FolderPropertiesSetTheDefaults();
    void NewInAFolderTakesItsPort();
    void BulkEditPreviewApplyAndUndo();
    void BulkEditOfAFolderAndRefusedValue();

private:
    // NewConfig and: Prod (user ops, port 2200, tag prod) > Site (tag web) with web1 (tag blue) and web2 (own user
    // www2), db1 in Prod, Lab empty; the folders added in the order Site, Lab, Prod.
    std::unique_ptr<TAppConfig> FolderConfig();
    // The item of the row named AName anywhere in the tree, or null.
    static QTreeWidgetItem* ItemNamed(QTreeWidget* AList, const char* AName);
    // The names of the rows under AItem (null: the top level), hidden ones left out.
    static QStringList Names(QTreeWidget* AList, QTreeWidgetItem* AItem);
    // Three profiles, the second active, its file in the test's folder (not written yet).
    std::unique_ptr<TAppConfig> NewConfig();
    // The settings file's text, "" when there is none.
    std::string SavedText() const;

    // Created in init and dropped in cleanup. NewConfig and FolderConfig point the settings file
    // into it, so SavedText only sees what the current test wrote.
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

// Profiles get indexes in the order they are added: 0 Web with a password, 1 Build with a key on
// port 2222, and 2 a nameless profile that has only an address. No file is written here, so
// SavedText stays empty until the dialog saves something.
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
    // Build gets one trusted fingerprint so that the edit and bulk edit tests can show that
    // changing a profile keeps its trusts.
    config->GetConnection(1)->AddTrust("SHA256:trustedtrustedtrustedtrustedtrustedtrusted12");
    config->ActiveConnectionId = config->GetConnection(1)->Id;
    return config;
}

std::string TestFrmConnManage::SavedText() const
{
    // A missing file is reported as "", and the tests compare against std::string() to prove that
    // nothing was saved.
    if (!QFileInfo::exists(QString::fromStdString(FDir->File("pellmar.json"))))
        return {};
    return FDir->Read("pellmar.json");
}

// Checks the window's title and starting size (scaled by UIPx), that it can be resized, and its
// five fixed-width columns. It also checks the row selection mode, that rows cannot be edited in
// place, and where each panel and button sits.
void TestFrmConnManage::LayoutAndColumns()
{
    auto config = NewConfig();
    TfrmConnManage window(nullptr, *config);
    QCOMPARE(window.windowTitle(), Q("Manage Connections"));
    QCOMPARE(window.size(), QSize(UIPx(640), UIPx(380)));
    // A minimum size that differs from the maximum means the user can resize the window.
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
    // Several rows at once: bulk edit and Move to Folder act on all of them.
    QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);

    const std::tuple<const char*, int, int, const char*> buttons[] = {
        {"BtnNew", 8, 96, "&New"},         {"BtnEdit", 108, 96, "&Edit"},
        {"BtnDelete", 208, 96, "&Delete"}, {"BtnUse", 344, 120, "&Use Selected"},
        {"BtnClose", 468, 96, "&Close"},
    };
    // The window is shown and exposed first so that its layout has placed the panels before their
    // geometry is compared.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget* bar = Child<QWidget>(window, "PnlButtons");
    // The button panel is 48 px high at the bottom and the filter panel 40 px high at the top; the
    // table fills the space between them. At the starting 640 x 380 (unscaled), the table runs
    // from y 40 with a height of 380 - 48 - 40 = 292.
    QCOMPARE(bar->geometry(), QRect(0, window.height() - UIPx(48), window.width(), UIPx(48)));
    QWidget* top = Child<QWidget>(window, "PnlFilter");
    QCOMPARE(top->geometry(), QRect(0, 0, window.width(), UIPx(40)));
    QCOMPARE(Child<QLineEdit>(window, "EdFilter")->parentWidget(), top);
    QCOMPARE(list->geometry(), QRect(0, UIPx(40), window.width(), window.height() - UIPx(48) - UIPx(40)));
    for (const auto& [name, left, width, text] : buttons) {
        auto* button = Child<QPushButton>(window, name);
        QVERIFY2(button, name);
        QCOMPARE(button->parentWidget(), bar);
        // Buttons keep fixed left offsets inside the bar, 8 px from its top and 32 px high. For
        // example, Edit starts at 108, which is New's 8 + 96 plus a 4 px gap; Close starts at 468
        // = 344 + 120 + 4.
        QCOMPARE(button->geometry(), Px(left, 8, width, 32));
        QCOMPARE(button->text(), Q(text));
    }
    // Because Use Selected is the default button, Enter chooses the selected profile; the third
    // case of UseSelectedAndDoubleClick exercises this.
    QVERIFY(Child<QPushButton>(window, "BtnUse")->isDefault());

    // Resizing: the table fills what is left, the buttons stay where they are.
    window.resize(UIPx(900), UIPx(500));
    // QTRY_COMPARE keeps processing events until the layout has reacted to the resize.
    QTRY_COMPARE(list->geometry(), QRect(0, UIPx(40), UIPx(900), UIPx(500) - UIPx(48) - UIPx(40)));
    // Close keeps its unscaled position after the resize, so the buttons are anchored to the left
    // and are not spread across the wider bar.
    QCOMPARE(Child<QPushButton>(window, "BtnClose")->geometry(), Px(468, 8, 96, 32));
}

// There is one row per profile, in configuration order. The auth kinds show as Password, Private
// key and Agent, and the port shows as plain digits.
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
    // Rows are never edited in place; every change goes through the Edit dialog.
    QVERIFY(!(list->topLevelItem(0)->flags() & Qt::ItemIsEditable));
}

void TestFrmConnManage::SelectedRowStaysVisibleWithoutFocus()
{
    auto config = NewConfig();
    TfrmConnManage window(nullptr, *config);
    auto* list = Child<QTreeWidget>(window, "LV");
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Focus moves to Close so that the table is painted as an unfocused view; QTRY_VERIFY waits
    // until the focus change has arrived.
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
    // A pixel counts as text if its lightness is within 40 of the highlighted text colour and it
    // is not the highlight itself. This still catches smoothed glyph edges.
    auto nearText = [&](const QColor& AColor) {
        return std::abs(AColor.lightness() - highlightedText.lightness()) < 40 && AColor != highlight;
    };
    const auto [selectedHighlight, selectedArea] = countIn(1, isHighlight);
    QVERIFY2(selectedHighlight * 2 > selectedArea, qPrintable(QString::number(selectedHighlight)));
    QVERIFY(countIn(1, nearText).first > 0);
    // Row 0 is not selected, so none of its pixels may have the highlight colour.
    QCOMPARE(countIn(0, isHighlight).first, 0);
}

void TestFrmConnManage::SelectionFollowsTheActiveProfile_data()
{
    // Each row gives the index of the active profile, how many profiles to keep, and the row
    // expected to be selected. With no matching active id the first row is chosen, and an empty
    // list gives no selection at all.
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
    // Profiles are removed from the end so that the ones left keep indexes 0 to profiles - 1,
    // which the active column refers to.
    while (config->GetConnectionCount() > profiles)
        config->DeleteConnection(config->GetConnectionCount() - 1);
    // An active index of -2 takes a fresh id from NewId, which belongs to no profile; -1 leaves
    // the id empty.
    config->ActiveConnectionId = active >= 0 ? config->GetConnection(active)->Id : active == -2 ? NewId() : "";
    TfrmConnManage window(nullptr, *config);
    QCOMPARE(SelectedRow(Child<QTreeWidget>(window, "LV")), selected);
    // SelectedConn must agree with the table: it returns the profile of the selected row, or null
    // when no row is selected.
    QCOMPARE(window.SelectedConn(), selected >= 0 ? config->GetConnection(selected) : nullptr);
}

// The dialog opened by New shows proposed values; a user is typed and then the dialog is
// cancelled. Afterwards no profile has been added, the active id and selection are back as before,
// and no file exists.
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
    // The proposed name numbers the profile one past the current count: three profiles give 4, an
    // empty configuration gives 1, and FolderConfig's six give 7.
    QCOMPARE(proposedName, Q("New connection 4"));
    QCOMPARE(proposedHost, Q("192.0.2.1"));
    QCOMPARE(proposedPort, Q("22"));
    QCOMPARE(config->GetConnectionCount(), 3);
    QCOMPARE(config->ActiveConnectionId, active);
    QCOMPARE(list->topLevelItemCount(), 3);
    QCOMPARE(SelectedRow(list), 1);
    QCOMPARE(SavedText(), std::string());
}

// On OK the new profile is appended at index 3, becomes the active one and is saved at once, and
// its row is selected.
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
    // The saved file must equal the configuration's whole text, not just the new profile.
    QCOMPARE(SavedText(), config->ToText());
    QCOMPARE(list->topLevelItemCount(), 4);
    QCOMPARE(SelectedRow(list), 3);
    // result() is still Rejected, the value of a dialog that has not been accepted.
    QCOMPARE(window.result(), int(QDialog::Rejected)); // New does not close the window
}

// Starts from a configuration with no profiles and no active id; the first profile is numbered 1
// and becomes row 0.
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
    // The profile's JSON text before editing, so the cancelled case can be compared on every
    // field, trusts included.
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
        // The combo's first entry must be Password, since the profile ends up with akPassword
        // below.
        Child<QComboBox>(ADialog, "CmbAuth")->setCurrentIndex(0);
        Child<QLineEdit>(ADialog, "EdPort")->setText(Q("2200"));
        return ClickOK(ADialog);
    });
    Click(window, "BtnEdit");
    // The same pointer means the stored profile was updated in place rather than replaced, which
    // is how it keeps its id and trusts.
    QCOMPARE(config->GetConnection(1), build);
    QCOMPARE(build->Name, std::string("Renamed"));
    QCOMPARE(build->Port, 2200);
    QCOMPARE(build->Auth, akPassword);
    QCOMPARE(build->Trusts.Count(), size_t(1));
    QCOMPARE(SavedText(), config->ToText());
    QCOMPARE(RowTexts(list, 1), QStringList({Q("Renamed"), Q("ci"), Q("build.example"), Q("2200"), Q("Password")}));
    QCOMPARE(SelectedRow(list), 1);
    // Neither edit, cancelled or confirmed, may show a message box.
    QCOMPARE(script.Boxes().size(), size_t(0));
}

void TestFrmConnManage::DeleteAsksAndClearsTheActiveProfile()
{
    auto config = NewConfig();
    TfrmConnManage window(nullptr, *config);
    auto* list = Child<QTreeWidget>(window, "LV");
    TUIScript script;
    // Two answers are queued for the two confirmations: No to the first Delete, Yes to the second.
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

// Each block opens a new manager on the same configuration, so each one starts from the active
// profile and file that the previous block left.
void TestFrmConnManage::UseSelectedAndDoubleClick()
{
    auto config = NewConfig();
    {
        TfrmConnManage window(nullptr, *config);
        SelectRow(Child<QTreeWidget>(window, "LV"), 2);
        // Use Selected accepts the dialog, makes row 2's profile active and writes the file
        // straight away.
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
        // The centre of the first row's rectangle in viewport coordinates, used for both the
        // single and the double click.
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
        // The window is made active and the key is sent only once it is, so that the key reaches
        // the table and the default button.
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        SelectRow(list, 1);
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(window.result(), int(QDialog::Accepted));
        QCOMPARE(config->ActiveConnectionId, config->GetConnection(1)->Id);
    }
}

// With no row selected, the test presses Edit, Delete and Use, then double-clicks below the rows.
// Together these show exactly two information boxes with the texts checked below, open no dialog
// and change nothing.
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

// Show_ runs the manager itself as a modal dialog. The queued handler acts as the user inside it:
// it deletes the active profile (answering Yes) and closes, then returns the dialog's result.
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
    // The deletion was saved when it happened, and closing the manager does not undo it.
    QCOMPARE(SavedText(), config->ToText());
}

// Groups get indexes 0 Site, 1 Lab and 2 Prod. The profiles web1, web2 and db1 follow NewConfig's
// three at indexes 3, 4 and 5.
std::unique_ptr<TAppConfig> TestFrmConnManage::FolderConfig()
{
    auto config = NewConfig();
    TGroup* web = config->AddGroup();
    TGroup* lab = config->AddGroup();
    TGroup* prod = config->AddGroup();
    prod->Name = "Prod";
    prod->User = "ops";
    prod->Port = 2200;
    prod->Tags = {"prod"};
    web->Name = "Site";
    web->ParentId = prod->Id;
    web->Tags = {"web"};
    lab->Name = "Lab";
    const std::tuple<const char*, TGroup*, const char*, std::vector<std::string>> profiles[] = {
        {"web1", web, "", {"blue"}},
        {"web2", web, "www2", {}},
        {"db1", prod, "", {}},
    };
    for (const auto& [name, folder, user, tags] : profiles) {
        TSSHConnection* conn = config->AddConnection();
        conn->Name = name;
        conn->Host = std::string(name) + ".example.org";
        conn->User = user;
        // A port of 0 and an empty user leave these profiles without values of their own, so the
        // tree shows the values from their folders, such as Prod's 2200.
        conn->Port = 0;
        conn->GroupId = folder->Id;
        conn->Tags = tags;
    }
    return config;
}

QTreeWidgetItem* TestFrmConnManage::ItemNamed(QTreeWidget* AList, const char* AName)
{
    // findItems searches column 0 at every depth. Any result other than exactly one match gives
    // null, so a duplicate name fails the test instead of picking one.
    const QList<QTreeWidgetItem*> found = AList->findItems(Q(AName), Qt::MatchExactly | Qt::MatchRecursive);
    return found.size() == 1 ? found.constFirst() : nullptr;
}

QStringList TestFrmConnManage::Names(QTreeWidget* AList, QTreeWidgetItem* AItem)
{
    QStringList names;
    // A null AItem means the top level.
    const int count = AItem ? AItem->childCount() : AList->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        const QTreeWidgetItem* child = AItem ? AItem->child(i) : AList->topLevelItem(i);
        if (!child->isHidden())
            names << child->text(0);
    }
    return names;
}

void TestFrmConnManage::TreeShowsFoldersAndInheritedValues()
{
    auto config = FolderConfig();
    // A folder in a loop (from a hand-edited file): it and its profile show at the top level, nothing is lost.
    TGroup* loopA = config->AddGroup();
    TGroup* loopB = config->AddGroup();
    loopA->Name = "LoopA";
    loopB->Name = "LoopB";
    loopA->ParentId = loopB->Id;
    loopB->ParentId = loopA->Id;
    TSSHConnection* stray = config->AddConnection();
    stray->Name = "stray";
    stray->Host = "stray.example.org";
    stray->GroupId = loopA->Id;
    TfrmConnManage window(nullptr, *config);
    auto* list = Child<QTreeWidget>(window, "LV");
    // Top-level profiles first, then the folders by name; in a folder its profiles, then its folders.
    QCOMPARE(Names(list, nullptr), QStringList({Q("Web"), Q("Build"), Q("192.0.2.7"), Q("stray"), Q("Lab"), Q("LoopA"),
                                                Q("LoopB"), Q("Prod")}));
    QTreeWidgetItem* prod = ItemNamed(list, "Prod");
    QCOMPARE(Names(list, prod), QStringList({Q("db1"), Q("Site")}));
    // Within a folder its profiles come before its subfolders, so child 1 of Prod is Site, after
    // db1.
    QTreeWidgetItem* web = prod->child(1);
    QCOMPARE(Names(list, web), QStringList({Q("web1"), Q("web2")}));
    QVERIFY(prod->isExpanded() && web->isExpanded());
    // The effective user and port, the inherited ones greyed with where they come from.
    QTreeWidgetItem* web1 = web->child(0);
    // web1 sets neither user nor port, and Site sets neither either, so both come from Prod: ops
    // and 2200.
    QCOMPARE(web1->text(1), Q("ops"));
    QCOMPARE(web1->text(3), Q("2200"));
    QCOMPARE(web1->toolTip(1), Q("from Prod"));
    // Inherited values are painted in the palette's placeholder text colour.
    QCOMPARE(web1->foreground(1).color(), list->palette().color(QPalette::PlaceholderText));
    QTreeWidgetItem* web2 = web->child(1);
    QCOMPARE(web2->text(1), Q("www2"));
    QCOMPARE(web2->toolTip(1), QString());
    // web2 has its own user, so column 1 has no tooltip; its port is still inherited and says so.
    QCOMPARE(web2->toolTip(3), Q("from Prod"));
    // The selection still follows the active profile; a folder row is no profile to use.
    QCOMPARE(window.SelectedConn(), config->GetConnection(1));
    // A folder row has no profile behind it, so SelectedConn becomes null once Prod is current.
    list->setCurrentItem(prod);
    QCOMPARE(window.SelectedConn(), nullptr);
}

void TestFrmConnManage::FilterFindsByTheFindBoxTerms_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("shown"); // the visible profiles, in tree order
    // The expected lists follow tree order: the top-level profiles, then db1 under Prod, then web1
    // and web2 under Site.
    const QStringList all{Q("Web"), Q("Build"), Q("192.0.2.7"), Q("db1"), Q("web1"), Q("web2")};
    QTest::newRow("empty shows all") << QString() << all;
    QTest::newRow("name, letter case ignored") << Q("WEB") << QStringList({Q("Web"), Q("web1"), Q("web2")});
    QTest::newRow("host") << Q("192.0.2") << QStringList({Q("192.0.2.7")});
    // "ops" matches the effective user. db1 and web1 inherit it from Prod, while web2's own www2
    // keeps it out.
    QTest::newRow("inherited user") << Q("ops") << QStringList({Q("db1"), Q("web1")});
    QTest::newRow("tag of the profile") << Q("tag:blue") << QStringList({Q("web1")});
    // A folder's tag applies to every profile below it at any depth, including web1 and web2
    // through Site.
    QTest::newRow("tag of a folder above") << Q("tag:prod") << QStringList({Q("db1"), Q("web1"), Q("web2")});
    QTest::newRow("folder path") << Q("folder:prod/site") << QStringList({Q("web1"), Q("web2")});
    // Terms combine: folder:prod keeps Prod's subtree, and "db" then leaves only db1.
    QTest::newRow("two terms") << Q("folder:prod db") << QStringList({Q("db1")});
    QTest::newRow("nothing found") << Q("nowhere") << QStringList();
}

void TestFrmConnManage::FilterFindsByTheFindBoxTerms()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, shown);
    auto config = FolderConfig();
    TfrmConnManage window(nullptr, *config);
    auto* list = Child<QTreeWidget>(window, "LV");
    auto* edit = Child<QLineEdit>(window, "EdFilter");
    // Typing "x" first hides rows, so the empty-filter case also proves that clearing the box
    // shows them all again.
    edit->setText(Q("x"));
    edit->setText(filter);
    QStringList visible, folders;
    // The iterator walks every item, depth first. An item counts as shown only if neither it nor
    // any item above it is hidden, and a bold first column marks a folder.
    for (QTreeWidgetItemIterator it(list); *it; ++it) {
        bool hidden = false;
        for (QTreeWidgetItem* at = *it; at; at = at->parent())
            hidden = hidden || at->isHidden();
        if (!hidden)
            ((*it)->font(0).bold() ? folders : visible) << (*it)->text(0);
    }
    QCOMPARE(visible, shown);
    // A folder shows exactly when something below it does.
    QCOMPARE(folders.contains(Q("Site")), shown.contains(Q("web1")) || shown.contains(Q("web2")));
    // Lab holds no profiles, so only an empty filter shows it.
    QCOMPARE(folders.contains(Q("Lab")), filter.isEmpty());
}

void TestFrmConnManage::NewFolderRenameAndDeleteMovesContentsUp()
{
    auto config = FolderConfig();
    TfrmConnManage window(nullptr, *config);
    auto* list = Child<QTreeWidget>(window, "LV");
    const std::string prodId = config->GetGroup(2)->Id;
    TUIScript script;

    // New Folder in the current folder (Prod): the name asked, blanks trimmed; an empty name is refused.
    list->setCurrentItem(ItemNamed(list, "db1"));
    // A blank name trims to nothing and is refused with one message, and no group is added.
    script.PushInput(Q("  "));
    Click(window, "BtnNewFolder");
    QCOMPARE(script.Boxes().size(), size_t(1));
    QCOMPARE(script.Boxes()[0].Text, Q("Please enter a folder name."));
    QCOMPARE(config->GetGroupCount(), 3);
    script.PushInput(Q(" Cache "));
    Click(window, "BtnNewFolder");
    // Inputs()[1] is the second prompt, the one that created Cache; it records the prompt's
    // caption and starting text.
    QCOMPARE(script.Inputs()[1].Caption, Q("New Folder"));
    QCOMPARE(script.Inputs()[1].Start, Q("New folder"));
    QCOMPARE(config->GetGroupCount(), 4);
    const TGroup* cache = config->GetGroup(3);
    QCOMPARE(cache->Name, std::string("Cache"));
    QCOMPARE(cache->ParentId, prodId);
    QCOMPARE(list->currentItem()->text(0), Q("Cache"));
    QCOMPARE(SavedText(), config->ToText());

    // Rename, through the context menu's action on the selected folder.
    script.PushInput(Q("Memcache"));
    Child<QAction>(window, "MiRenameFolder")->trigger();
    QCOMPARE(cache->Name, std::string("Memcache"));
    // The renamed folder sorts by its new name among Prod's subfolders, after Prod's profile db1.
    QCOMPARE(Names(list, ItemNamed(list, "Prod")), QStringList({Q("db1"), Q("Memcache"), Q("Site")}));

    // Deleting Prod after one question: its profile and folders move up to the top level, nothing else goes.
    list->setCurrentItem(ItemNamed(list, "Prod"));
    // No to the first Delete keeps all four groups; Yes to the second removes Prod alone.
    script.PushAnswer(maNo);
    Click(window, "BtnDelete");
    QCOMPARE(config->GetGroupCount(), 4);
    script.PushAnswer(maYes);
    Click(window, "BtnDelete");
    QCOMPARE(script.Boxes().back().Text,
             Q("Delete folder \"Prod\"? Its connections and folders move up to the top level."));
    QCOMPARE(config->GetGroupCount(), 3);
    QCOMPARE(config->GetConnectionCount(), 6);
    // The top level now holds db1 after the first three profiles, then the folders by name, Prod's
    // former subfolders Memcache and Site among them.
    QCOMPARE(Names(list, nullptr),
             QStringList({Q("Web"), Q("Build"), Q("192.0.2.7"), Q("db1"), Q("Lab"), Q("Memcache"), Q("Site")}));
    // Deleting Site, now at the top: its profiles likewise, asked with the folder above named when there is one.
    TGroup* web = config->FindGroup(config->GetConnection(3)->GroupId);
    TGroup* lab = config->GetGroup(1);
    web->ParentId = lab->Id;
    window.RefreshList();
    // Lab has no profiles, so its only child is the moved Site.
    list->setCurrentItem(ItemNamed(list, "Lab")->child(0));
    script.PushAnswer(maYes);
    Click(window, "BtnDelete");
    QCOMPARE(script.Boxes().back().Text, Q("Delete folder \"Site\"? Its connections and folders move up to \"Lab\"."));
    QCOMPARE(Names(list, ItemNamed(list, "Lab")), QStringList({Q("web1"), Q("web2")}));
    QCOMPARE(SavedText(), config->ToText());
    // Every queued answer and input was used, so no prompt was skipped or added.
    QCOMPARE(script.Pending(), size_t(0));
}

void TestFrmConnManage::DragIntoFolderAndToTheTopLevel()
{
    auto config = FolderConfig();
    TfrmConnManage window(nullptr, *config);
    auto* list = Child<QTreeWidget>(window, "LV");
    // The taller window leaves empty space below the rows, which drop(nullptr) needs.
    window.resize(UIPx(640), UIPx(600));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // What the tree puts on a drag of the selected rows, dropped where a user lets go.
    auto drop = [&](QTreeWidgetItem* ATarget) {
        // mimeData packs the selected rows in the table's own drag format. The unique_ptr owns the
        // result because nothing else takes it.
        std::unique_ptr<QMimeData> data(list->model()->mimeData(list->selectionModel()->selectedIndexes()));
        // A null target means a point 5 px above the viewport's bottom, below the last row.
        const QPoint at = ATarget ? list->visualItemRect(ATarget).center() : QPoint(5, list->viewport()->height() - 5);
        // As a real drag: it enters the list, moves over the target, and is let go there.
        QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(list->viewport(), &enter);
        QDragMoveEvent move(at, Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(list->viewport(), &move);
        QDropEvent event(at, Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(list->viewport(), &event);
        // The table must accept each drop that comes from its own drag.
        QVERIFY(event.isAccepted());
    };
    // Two top-level profiles onto Lab.
    list->clearSelection();
    ItemNamed(list, "Build")->setSelected(true);
    ItemNamed(list, "192.0.2.7")->setSelected(true);
    drop(ItemNamed(list, "Lab"));
    const std::string labId = config->GetGroup(1)->Id;
    // QTRY_COMPARE keeps processing events until the moved profiles show Lab as their group.
    QTRY_COMPARE(config->GetConnection(1)->GroupId, labId);
    QCOMPARE(config->GetConnection(2)->GroupId, labId);
    QCOMPARE(Names(list, ItemNamed(list, "Lab")), QStringList({Q("Build"), Q("192.0.2.7")}));
    QCOMPARE(SavedText(), config->ToText());
    // The folder Site dropped on a profile of Lab lands in Lab; the moved rows stay selected.
    list->clearSelection();
    ItemNamed(list, "Site")->setSelected(true);
    // Site is dropped on Build, a profile, so it goes into that profile's folder, Lab, and group
    // 0's parent becomes Lab's id.
    drop(ItemNamed(list, "Build"));
    QTRY_COMPARE(config->GetGroup(0)->ParentId, labId);
    QCOMPARE(list->selectedItems().size(), 1);
    QCOMPARE(list->selectedItems()[0]->text(0), Q("Site"));
    // web1 dropped below every row: the top level.
    list->clearSelection();
    ItemNamed(list, "web1")->setSelected(true);
    drop(nullptr);
    QTRY_COMPARE(config->GetConnection(3)->GroupId, std::string());
    QCOMPARE(Names(list, nullptr).first(2), QStringList({Q("Web"), Q("web1")}));
    // Lab onto Site, which lies inside Lab: refused with a message, nothing moves.
    TUIScript script;
    list->clearSelection();
    ItemNamed(list, "Lab")->setSelected(true);
    // The saved text from before the refused drop, used to show that nothing was written.
    const std::string before = SavedText();
    drop(ItemNamed(list, "web2"));
    QTRY_COMPARE(script.Boxes().size(), size_t(1));
    // web2 lies in Site, which lies in Lab, so dropping Lab there would place Lab inside itself.
    QCOMPARE(script.Boxes()[0].Text, Q("The folder \"Lab\" cannot move into itself or a folder below it."));
    QCOMPARE(config->GetGroup(1)->ParentId, std::string());
    QCOMPARE(SavedText(), before);
    // Dragged data from elsewhere (another running copy, another program) moves nothing.
    QMimeData foreign;
    // The data uses the table's format name and carries connection 0's id, but it did not come
    // from a drag in this table, so the drop is rejected and the profile stays at the top level.
    foreign.setData(Q("application/x-orvanel-tree-items"), QByteArray("1\np:") + config->GetConnection(0)->Id.c_str());
    QDropEvent event(list->visualItemRect(ItemNamed(list, "Lab")).center(), Qt::MoveAction, &foreign, Qt::LeftButton,
                     {});
    QApplication::sendEvent(list->viewport(), &event);
    QVERIFY(!event.isAccepted());
    QCOMPARE(config->GetConnection(0)->GroupId, std::string());
}

void TestFrmConnManage::MoveToFolderRefusesAFolderIntoItself()
{
    auto config = FolderConfig();
    TfrmConnManage window(nullptr, *config);
    auto* list = Child<QTreeWidget>(window, "LV");
    list->clearSelection();
    ItemNamed(list, "Site")->setSelected(true);
    // Select | Rows makes Site current while keeping the selection, so the next setSelected adds
    // Build rather than replacing Site.
    list->setCurrentItem(ItemNamed(list, "Site"), 0, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ItemNamed(list, "Build")->setSelected(true);
    QStringList offered;
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        auto* folders = Child<QComboBox>(ADialog, "CmbFolder");
        for (int i = 0; i < folders->count(); ++i)
            offered << folders->itemText(i);
        folders->setCurrentIndex(folders->findText(Q("Lab")));
        return ClickOK(ADialog);
    });
    Child<QAction>(window, "MiMoveTo")->trigger();
    // Site itself is no choice for Site; Prod is.
    QCOMPARE(offered, QStringList({Q("(top level)"), Q("Lab"), Q("Prod")}));
    const std::string labId = config->GetGroup(1)->Id;
    QCOMPARE(config->GetGroup(0)->ParentId, labId);
    QCOMPARE(config->GetConnection(1)->GroupId, labId);
    // Both the folder and the profile moved into Lab; in Lab, its profile Build comes before its
    // subfolder Site.
    QCOMPARE(Names(list, ItemNamed(list, "Lab")), QStringList({Q("Build"), Q("Site")}));
    QCOMPARE(SavedText(), config->ToText());
    // Cancelled: nothing moves.
    const std::string before = SavedText();
    script.PushDialog([&](QDialog& ADialog) { return ClickCancel(ADialog); });
    Child<QAction>(window, "MiMoveTo")->trigger();
    QCOMPARE(SavedText(), before);
}

// Edit on the folder Site opens its properties. Inside that one dialog the test makes two entries
// that are refused, a port of 70000 and web1 as jump host, before it accepts Build as jump host.
void TestFrmConnManage::FolderPropertiesSetTheDefaults()
{
    auto config = FolderConfig();
    TfrmConnManage window(nullptr, *config);
    auto* list = Child<QTreeWidget>(window, "LV");
    list->setCurrentItem(ItemNamed(list, "Site"));
    TUIScript script;
    QString startPort;
    script.PushDialog([&](QDialog& ADialog) {
        startPort = Child<QLineEdit>(ADialog, "EdPort")->text();
        Child<QLineEdit>(ADialog, "EdName")->setText(Q("Frontend"));
        Child<QLineEdit>(ADialog, "EdUser")->setText(Q("deploy"));
        Child<QLineEdit>(ADialog, "EdPort")->setText(Q("70000"));
        // ClickOK gives Rejected while the dialog refuses to close; any other result means it
        // closed early, and the handler stops there.
        if (ClickOK(ADialog) != QDialog::Rejected)
            return int(QDialog::Accepted);
        Child<QLineEdit>(ADialog, "EdPort")->setText(Q("2300"));
        Child<QLineEdit>(ADialog, "EdTags")->setText(Q("web, Public"));
        // web1, in this folder, cannot be the folder's jump host: it would go through itself.
        auto* jump = Child<QComboBox>(ADialog, "CmbJumpHost");
        // The jump host combo lists profiles by their Display() text, so web1 is found through it.
        jump->setCurrentIndex(jump->findText(Q(config->GetConnection(3)->Display().c_str())));
        if (ClickOK(ADialog) != QDialog::Rejected)
            return int(QDialog::Accepted);
        jump->setCurrentIndex(jump->findText(Q(config->GetConnection(1)->Display().c_str())));
        return ClickOK(ADialog);
    });
    // Edit on a folder row opens its properties.
    Click(window, "BtnEdit");
    // Site has no port of its own, so the port box starts empty.
    QCOMPARE(startPort, QString());
    QCOMPARE(script.Boxes().size(), size_t(2));
    QCOMPARE(script.Boxes()[0].Text, Q("The port must be empty or between 1 and 65535."));
    QCOMPARE(script.Boxes()[1].Text, Q("The jump hosts of web1 form a loop: web1 -> web1"));
    const TGroup* web = config->GetGroup(0);
    QCOMPARE(web->Name, std::string("Frontend"));
    QCOMPARE(web->User, std::string("deploy"));
    QCOMPARE(web->Port, 2300);
    // The tags are split at the comma with blanks trimmed and letter case kept.
    QCOMPARE(web->Tags, (std::vector<std::string>{"web", "Public"}));
    QCOMPARE(web->JumpHostId, config->GetConnection(1)->Id);
    // The profiles below take the new defaults; web2's own user still wins.
    QCOMPARE(ItemNamed(list, "web1")->text(1), Q("deploy"));
    QCOMPARE(ItemNamed(list, "web1")->text(3), Q("2300"));
    // The tooltip now names the folder path with Site's new name, since deploy comes from
    // Frontend.
    QCOMPARE(ItemNamed(list, "web1")->toolTip(1), Q("from Prod/Frontend"));
    QCOMPARE(ItemNamed(list, "web2")->text(1), Q("www2"));
    QCOMPARE(SavedText(), config->ToText());
}

// New with web2 current puts the profile in web2's folder, Prod/Site. The port box is left empty
// with 2200 as its hint, and the profile is saved with port 0 and no user, so it inherits both.
void TestFrmConnManage::NewInAFolderTakesItsPort()
{
    auto config = FolderConfig();
    TfrmConnManage window(nullptr, *config);
    auto* list = Child<QTreeWidget>(window, "LV");
    list->setCurrentItem(ItemNamed(list, "web2"));
    QString port, portHint, folder;
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        port = Child<QLineEdit>(ADialog, "EdPort")->text();
        portHint = Child<QLineEdit>(ADialog, "EdPort")->placeholderText();
        folder = Child<QComboBox>(ADialog, "CmbFolder")->currentText();
        return ClickOK(ADialog);
    });
    Click(window, "BtnNew");
    QCOMPARE(folder, Q("Prod/Site"));
    QCOMPARE(port, QString());
    QCOMPARE(portHint, Q("2200"));
    // FolderConfig's six profiles put the new one at index 6, named "New connection 7".
    const TSSHConnection* added = config->GetConnection(6);
    QCOMPARE(added->GroupId, config->GetGroup(0)->Id);
    QCOMPARE(added->Port, 0);
    QCOMPARE(added->User, std::string());
    QCOMPARE(Names(list, ItemNamed(list, "Site")), QStringList({Q("web1"), Q("web2"), Q("New connection 7")}));
}

void TestFrmConnManage::BulkEditPreviewApplyAndUndo()
{
    auto config = FolderConfig();
    TfrmConnManage window(nullptr, *config);
    auto* list = Child<QTreeWidget>(window, "LV");
    // Undo starts disabled because no bulk edit has happened yet.
    QVERIFY(!Child<QPushButton>(window, "BtnUndo")->isEnabled());
    list->clearSelection();
    // Site stands for web1 and web2, Build is added, and web2 is listed again. That makes three
    // distinct profiles: indexes 1, 3 and 4.
    for (const char* name : {"Site", "Build", "web2"})
        ItemNamed(list, name)->setSelected(true);
    const std::string before = config->ToText();
    // A copy of Build's fingerprint, so the trust can be checked after the bulk edit.
    const std::vector<std::string> trustsBefore = {config->GetConnection(1)->Trusts[0]};
    QStringList previews;
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        auto* preview = Child<QLabel>(ADialog, "LblPreview");
        previews << preview->text();
        Child<QComboBox>(ADialog, "CmbUserMode")->setCurrentIndex(1);
        Child<QLineEdit>(ADialog, "EdUser")->setText(Q("www2"));
        // Setting the user to www2 changes web1 (ops by inheritance) and Build (ci), but not web2,
        // which already has www2: 2 of 3.
        previews << preview->text();
        Child<QLineEdit>(ADialog, "EdUser")->setText(Q("deploy"));
        Child<QLineEdit>(ADialog, "EdAddTags")->setText(Q("canary"));
        previews << preview->text();
        return ClickOK(ADialog);
    });
    Child<QPushButton>(window, "BtnBulkEdit")->click();
    // Site (web1, web2), Build, and web2 again: three connections, counted once each.
    QCOMPARE(previews, QStringList({Q("0 of 3 selected connections change."), Q("2 of 3 selected connections change."),
                                    Q("3 of 3 selected connections change.")}));
    for (int i : {1, 3, 4}) {
        QCOMPARE(config->GetConnection(i)->User, std::string("deploy"));
        QCOMPARE(config->GetConnection(i)->Tags.back(), std::string("canary"));
    }
    QCOMPARE(config->GetConnection(0)->User, std::string("www"));
    // db1 was not selected and keeps its empty user.
    QCOMPARE(config->GetConnection(5)->User, std::string());
    QCOMPARE(config->GetConnection(1)->Trusts.Count(), size_t(1));
    QCOMPARE(config->GetConnection(1)->Trusts[0], trustsBefore[0]);
    QCOMPARE(SavedText(), config->ToText());
    QCOMPARE(ItemNamed(list, "web1")->text(1), Q("deploy"));

    // One Undo restores the values before and saves; then there is nothing more to undo.
    auto* undo = Child<QPushButton>(window, "BtnUndo");
    QVERIFY(undo->isEnabled());
    undo->click();
    // Undo restores the exact configuration text from before the bulk edit and writes it to the
    // file.
    QCOMPARE(config->ToText(), before);
    QCOMPARE(SavedText(), before);
    QVERIFY(!undo->isEnabled());
    QCOMPARE(ItemNamed(list, "web1")->text(1), Q("ops"));

    // Cancelled: nothing changes and Undo stays off.
    script.PushDialog([&](QDialog& ADialog) {
        Child<QComboBox>(ADialog, "CmbUserMode")->setCurrentIndex(2);
        return ClickCancel(ADialog);
    });
    // The context menu action opens the same bulk edit dialog as the button.
    Child<QAction>(window, "MiBulkEdit")->trigger();
    QCOMPARE(config->ToText(), before);
    QVERIFY(!undo->isEnabled());
}

// Selecting Prod alone stands for db1, web1 and web2. The dialog refuses three times (nothing
// changed, a port that is not a number, a missing key file) and then applies port 2201 and moves
// the profiles to Lab.
void TestFrmConnManage::BulkEditOfAFolderAndRefusedValue()
{
    auto config = FolderConfig();
    TfrmConnManage window(nullptr, *config);
    auto* list = Child<QTreeWidget>(window, "LV");
    list->clearSelection();
    ItemNamed(list, "Prod")->setSelected(true);
    QString refused, nothing;
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        // Nothing chosen: OK says so and the dialog stays.
        if (ClickOK(ADialog) != QDialog::Rejected)
            return int(QDialog::Accepted);
        Child<QComboBox>(ADialog, "CmbPortMode")->setCurrentIndex(1);
        Child<QLineEdit>(ADialog, "EdPort")->setText(Q("port"));
        if (ClickOK(ADialog) != QDialog::Rejected)
            return int(QDialog::Accepted);
        Child<QLineEdit>(ADialog, "EdPort")->setText(Q("2201"));
        Child<QComboBox>(ADialog, "CmbKeyMode")->setCurrentIndex(1);
        // The key file path lies in the test folder, where no such file is ever created.
        Child<QLineEdit>(ADialog, "EdKeyFile")->setText(QString::fromStdString(FDir->File("no_key")));
        if (ClickOK(ADialog) != QDialog::Rejected)
            return int(QDialog::Accepted);
        Child<QComboBox>(ADialog, "CmbKeyMode")->setCurrentIndex(0);
        Child<QComboBox>(ADialog, "CmbFolderMode")->setCurrentIndex(1);
        Child<QComboBox>(ADialog, "CmbFolder")->setCurrentIndex(1); // Lab
        return ClickOK(ADialog);
    });
    Child<QPushButton>(window, "BtnBulkEdit")->click();
    QCOMPARE(script.DialogsShown(), 1);
    QCOMPARE(script.Boxes().size(), size_t(3));
    QCOMPARE(script.Boxes()[0].Text, Q("Nothing changes: the selected connections have these values already."));
    QCOMPARE(script.Boxes()[1].Text, Q("The port must be between 1 and 65535."));
    QCOMPARE(script.Boxes()[2].Text,
             Q("Private key file does not exist: ") + QString::fromStdString(FDir->File("no_key")));
    // The folder stands for every profile in it and below it: db1, web1, web2.
    const std::string labId = config->GetGroup(1)->Id;
    for (int i : {3, 4, 5}) {
        QCOMPARE(config->GetConnection(i)->Port, 2201);
        QCOMPARE(config->GetConnection(i)->GroupId, labId);
    }
    // Web was not selected and keeps its port of 22.
    QCOMPARE(config->GetConnection(0)->Port, 22);
    // In Lab the moved profiles appear in configuration order, so db1 comes after web1 and web2.
    QCOMPARE(Names(list, ItemNamed(list, "Lab")), QStringList({Q("web1"), Q("web2"), Q("db1")}));
    QCOMPARE(SavedText(), config->ToText());
}

// QTEST_MAIN provides main and runs every test slot. The class is declared in this file with
// Q_OBJECT, which is why the generated moc file is included at the end.
QTEST_MAIN(TestFrmConnManage)
#include "test_FrmConnManage.moc"
