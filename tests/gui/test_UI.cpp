// The UI builders' scaling and docking, the fixed texts of the standard boxes, the scripted answers tests give
// them, and the toolbar pictures.
#include "core/base/uStrings.h"
#include "gui/kit/uInstanceBell.h"
#include "gui/kit/uToolIcons.h"
#include "gui/kit/uUI.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTranslator>
#include <QTreeWidget>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// Stands for a system set to another language: Qt's standard button texts come out in German.
class TGermanButtons : public QTranslator
{
public:
    // Overridden because a bare QTranslator holds no catalogue; answering false makes Qt count
    // this one as carrying real translations.
    bool isEmpty() const override { return false; }
    // Only the QPlatformTheme context, where Qt looks up its standard button texts, gets an
    // answer. An empty string means "not translated" and lets Qt fall back to the source text.
    QString translate(const char* AContext, const char* ASource, const char*, int) const override
    {
        if (std::strcmp(AContext, "QPlatformTheme") != 0)
            return {};
        if (std::strcmp(ASource, "OK") == 0)
            return QStringLiteral("Annehmen");
        if (std::strcmp(ASource, "&Yes") == 0)
            return QStringLiteral("&Ja");
        if (std::strcmp(ASource, "&No") == 0)
            return QStringLiteral("&Nein");
        if (std::strcmp(ASource, "Cancel") == 0)
            return QStringLiteral("Abbrechen");
        return {};
    }
};

// The order of buttons inside a QMessageBox follows the platform's button layout, so the texts are
// sorted and tests compare them as a set rather than as a sequence.
QStringList ButtonTexts(const QMessageBox& ABox)
{
    QStringList texts;
    for (QAbstractButton* button : ABox.buttons())
        texts << button->text();
    texts.sort();
    return texts;
}

// Takes the list by value, so a braced literal can be sorted in place and compared with
// ButtonTexts.
QStringList Sorted(QStringList AList)
{
    AList.sort();
    return AList;
}

} // namespace

// QtTest runs each private slot as a test; a slot ending in _data supplies rows to the slot of the
// same name, which reads them with QFETCH.
class TestUI : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void UIPxScales_data();
    void UIPxScales();
    void BuildersPlaceAndConfigure();
    void DockLayoutStacksInOrder();
    void SplitterKeepsBothSidesAboveMinimum();

    void RealMessageBoxShowsFixedTexts();
    void StandardButtonsKeepFixedTextsInAnotherLanguage();
    void CreatedBoxesCarryCaptionsAndDefault_data();
    void CreatedBoxesCarryCaptionsAndDefault();

    void ScriptAnswersBoxesInOrderAndRecordsThem();
    void ScriptAnswersInputsFilesAndDialogs();
    void ScriptsNestAndEndWithTheirScope();

    void IconPixels_data();
    void IconPixels();
    void IconKeyIsTheOnlyTransparentColour();
    void IconListHasSevenEntriesAndOutOfRangeIsEmpty();

    void BellBringsTheWindowToTheFront();
};

// At 96 dpi a value is returned as is. Otherwise it is scaled by dpi/96 and halves round to even:
// at 120 dpi the factor is 1.25, so 6 gives 7.5 and becomes 8, while 10 gives 12.5 and becomes 12.
// At 144 dpi the factor is 1.5, so 3 gives 4.5 and becomes 4. Anything below 1 comes out as 1.
void TestUI::UIPxScales_data()
{
    QTest::addColumn<double>("dpi");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("pixels");
    QTest::newRow("96: 0 becomes 1") << 96.0 << 0 << 1;
    QTest::newRow("96: negative becomes 1") << 96.0 << -7 << 1;
    QTest::newRow("96: 1") << 96.0 << 1 << 1;
    QTest::newRow("96: 22 unchanged") << 96.0 << 22 << 22;
    QTest::newRow("96: 900 unchanged") << 96.0 << 900 << 900;
    QTest::newRow("120: 6 is 7.5, to even 8") << 120.0 << 6 << 8;
    QTest::newRow("120: 10 is 12.5, to even 12") << 120.0 << 10 << 12;
    QTest::newRow("120: 22 is 27.5, to even 28") << 120.0 << 22 << 28;
    QTest::newRow("120: 2 is 2.5, to even 2") << 120.0 << 2 << 2;
    // 1 × 1.25 = 1.25 rounds down to 1, which is also the floor.
    QTest::newRow("120: 1 is 1.25") << 120.0 << 1 << 1;
    QTest::newRow("120: 0 becomes 1") << 120.0 << 0 << 1;
    // 900 × 1.25 = 1125 exactly, so no rounding is involved.
    QTest::newRow("120: 900") << 120.0 << 900 << 1125;
    QTest::newRow("144: 3 is 4.5, to even 4") << 144.0 << 3 << 4;
    QTest::newRow("144: 5 is 7.5, to even 8") << 144.0 << 5 << 8;
    // 2147483647 × 1.25 would exceed int, and the expected result is clamped to INT_MAX instead of
    // wrapping.
    QTest::newRow("120: huge value saturates") << 120.0 << 2147483647 << 2147483647;
}

void TestUI::UIPxScales()
{
    QFETCH(double, dpi);
    QFETCH(int, value);
    QFETCH(int, pixels);
    // Each row's dpi is passed explicitly, so the expected pixels do not depend on the screen the
    // test runs on.
    QCOMPARE(UIPxAt(value, dpi), pixels);
}

// The builders take positions and sizes in 96-dpi units and pass them through UIPx. The
// expectations are therefore written as UIPx(...), so they hold at any scaling.
void TestUI::BuildersPlaceAndConfigure()
{
    QWidget parent;
    // The trailing true asks for a bold caption. The 64-unit width is only a starting size, as the
    // checks below show.
    QLabel* label = UILabel(&parent, 8, 6, 64, QStringLiteral("A much longer caption than 64 pixels"), true);
    QCOMPARE(label->pos(), QPoint(UIPx(8), UIPx(6)));
    QVERIFY(label->font().bold());
    // Sized to its caption, not to the starting width.
    QCOMPARE(label->width(), label->sizeHint().width());
    QVERIFY(label->width() > UIPx(64));
    QLabel* header = UIHeader(&parent, 10, 5, 300, QStringLiteral("Output"));
    QVERIFY(header->font().bold());
    QCOMPARE(header->font().pointSize(), 11);

    // Edits get a fixed height of 30 units; the last argument switches echo to password mode.
    QLineEdit* plain = UIEdit(&parent, 8, 2, 320, false);
    QLineEdit* secret = UIEdit(&parent, 8, 40, 320, true);
    QCOMPARE(plain->geometry(), QRect(UIPx(8), UIPx(2), UIPx(320), UIPx(30)));
    QCOMPARE(plain->echoMode(), QLineEdit::Normal);
    QCOMPARE(secret->echoMode(), QLineEdit::Password);

    QPlainTextEdit* memo = UIMemo(&parent, 1, 2, 300, 100);
    QCOMPARE(memo->geometry(), QRect(UIPx(1), UIPx(2), UIPx(300), UIPx(100)));
    QVERIFY(memo->isReadOnly());
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);

    // Each handler adds a different power of ten (1, 10, 100). The running totals 1, 11 and 111
    // therefore prove that each handler fired exactly once and no other one did.
    int clicks = 0;
    QPushButton* button = UIButton(&parent, 8, 8, 92, 32, QStringLiteral("&New"), this, [&clicks] { ++clicks; });
    QCOMPARE(button->geometry(), QRect(UIPx(8), UIPx(8), UIPx(92), UIPx(32)));
    QCOMPARE(button->text(), QStringLiteral("&New"));
    button->click();
    QCOMPARE(clicks, 1);

    QComboBox* combo = UICombo(&parent, 8, 8, 200);
    QVERIFY(!combo->isEditable());
    QCOMPARE(combo->height(), UIPx(30));

    QMenu menu;
    // An item built without a receiver and handler still takes a place in the menu.
    UIMenuItem(&menu, QStringLiteral("&First"));
    UIMenuSep(&menu);
    QAction* last = UIMenuItem(&menu, QStringLiteral("&Last"), this, [&clicks] { clicks += 10; });
    // The two items plus the separator between them make three actions, with the separator at
    // index 1.
    QCOMPARE(menu.actions().size(), 3);
    QVERIFY(menu.actions()[1]->isSeparator());
    QCOMPARE(menu.actions().last(), last);
    last->trigger();
    QCOMPARE(clicks, 11);

    QToolBar toolbar;
    // The tool button's caption is used as its tooltip. The toolbar then holds two actions: the
    // button and the separator.
    QAction* tool = UIToolButton(&toolbar, QStringLiteral("Run"), this, [&clicks] { clicks += 100; });
    UIToolSep(&toolbar);
    QCOMPARE(tool->toolTip(), QStringLiteral("Run"));
    QCOMPARE(toolbar.actions().size(), 2);
    tool->trigger();
    QCOMPARE(clicks, 111);

    // Column widths go through UIPx. Rows are selected whole, cells cannot be edited, and
    // top-level items get no expand decoration.
    QTreeWidget* list = UIListView(&parent);
    UIAddColumn(list, QStringLiteral("Name"), 150);
    UIAddColumn(list, QStringLiteral("Host"), 200);
    QCOMPARE(list->columnCount(), 2);
    QCOMPARE(list->headerItem()->text(1), QStringLiteral("Host"));
    QCOMPARE(list->columnWidth(0), UIPx(150));
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!list->rootIsDecorated());
}

// Panels take edges in creation order. The first top panel sits at y 0 and the second below it;
// the bottom panel sits at the bottom, the left panel fills the height left between them, and the
// client gets the rest. At 96 dpi the left panel spans y 70 with height 300 − 120 = 180, and the
// client starts at x 120 with width 280.
void TestUI::DockLayoutStacksInOrder()
{
    QWidget parent;
    parent.resize(400, 300);
    QWidget* top1 = UIPanelAlign(&parent, alTop, 40);
    QWidget* top2 = UIPanelAlign(&parent, alTop, 30);
    QWidget* bottom = UIPanelAlign(&parent, alBottom, 50);
    QWidget* left = UIPanelAlign(&parent, alLeft, 0);
    // UISetDockSize works in plain pixels: the left width is later checked as 120, not UIPx(120),
    // unlike the scaled sizes given to UIPanelAlign.
    UISetDockSize(left, alLeft, 120);
    QWidget* client = UIPanelAlign(&parent, alClient, 0);
    // The parent is never shown, so the layout is activated by hand to place the children now.
    parent.layout()->activate();

    const int h1 = UIPx(40);
    const int h2 = UIPx(30);
    const int hb = UIPx(50);
    QCOMPARE(top1->geometry(), QRect(0, 0, 400, h1));
    QCOMPARE(top2->geometry(), QRect(0, h1, 400, h2));
    QCOMPARE(bottom->geometry(), QRect(0, 300 - hb, 400, hb));
    QCOMPARE(left->geometry(), QRect(0, h1 + h2, 120, 300 - h1 - h2 - hb));
    QCOMPARE(client->geometry(), QRect(120, h1 + h2, 280, 300 - h1 - h2 - hb));

    // A docked child keeps its size when the parent changes; the client takes the difference.
    parent.resize(500, 400);
    // Invalidating drops the layout's cached geometry, so activate recomputes it for the new
    // 500×400 size.
    parent.layout()->invalidate();
    parent.layout()->activate();
    QCOMPARE(top1->height(), h1);
    QCOMPARE(left->width(), 120);
    // Only the client grows: 500 − 120 = 380 wide.
    QCOMPARE(client->geometry(), QRect(120, h1 + h2, 380, 400 - h1 - h2 - hb));
}

// The target is docked left at 200 px, a 6 px splitter is docked after it with a minimum of 100,
// and the client takes the rest. The window must be shown so that real mouse events reach the
// splitter.
void TestUI::SplitterKeepsBothSidesAboveMinimum()
{
    QWidget parent;
    parent.resize(600, 200);
    QWidget* target = UIPanelAlign(&parent, alLeft, 0);
    UISetDockSize(target, alLeft, 200);
    auto* splitter = new TDockSplitter(&parent, target, alLeft, 100);
    UISetDockSize(splitter, alLeft, 6);
    UIDock(splitter, alLeft);
    QWidget* client = UIPanelAlign(&parent, alClient, 0);
    int moved = 0;
    splitter->SetOnMoved([&moved] { ++moved; });
    parent.show();
    // Waiting for exposure ensures the widgets have their final geometry before any mouse events
    // arrive.
    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    // x 3 lies inside the 6 px wide splitter.
    const QPoint grip(3, 50);
    // The move event is built by hand with LeftButton set in its buttons, so the splitter sees the
    // pointer moving while pressed, between the press and the release.
    auto drag = [&](int ADelta) {
        QTest::mousePress(splitter, Qt::LeftButton, {}, grip);
        QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(ADelta, 0)),
                         QPointF(splitter->mapToGlobal(grip + QPoint(ADelta, 0))), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(splitter, &move);
        QTest::mouseRelease(splitter, Qt::LeftButton, {}, grip + QPoint(ADelta, 0));
    };

    drag(50);
    // 200 + 50 = 250, and the splitter now sits directly right of the target.
    QCOMPARE(target->width(), 250);
    QCOMPARE(splitter->x(), 250);
    // The moved callback fires once per completed drag.
    QCOMPARE(moved, 1);
    // 250 − 500 would be negative; the target is clamped to its 100 minimum.
    drag(-500); // never below its minimum, never closed
    QCOMPARE(target->width(), 100);
    drag(1000); // the client keeps its minimum too
    QCOMPARE(client->width(), 100);
    // A +1000 drag is clamped so the client keeps 100: 600 − 6 − 100 = 494.
    QCOMPARE(target->width(), 600 - 6 - 100);

    // In a parent too small for both minimums the target neither grows nor jumps: it follows a shrinking drag.
    parent.resize(300, 200);
    // After the shrink the target's 494 px no longer fits. The client gets whatever remains of
    // 294, floored at 0, and QTRY waits for the resize to be processed.
    QTRY_COMPARE(client->width(), 300 - 6 - target->width() > 0 ? 300 - 6 - target->width() : 0);
    // 250 leaves the client 300 − 6 − 250 = 44 px, already under its 100 minimum.
    UISetDockSize(target, alLeft, 250);
    drag(-10);
    // A shrinking drag is followed exactly, 250 − 10 = 240, even though the client (54 px) is
    // still under its minimum.
    QCOMPARE(target->width(), 240);
    drag(30);
    // Growing would squeeze the client further below its minimum, so the +30 drag is refused
    // outright and the width stays at 240 rather than jumping to some clamped value.
    QCOMPARE(target->width(), 240);
}

void TestUI::RealMessageBoxShowsFixedTexts()
{
    // The fixed dialog texts must be applied before any box is built.
    ApplyDialogStrings();
    QString caption;
    QStringList texts;
    QString defaultText;
    // The box is modal: look at it and answer it from the event loop it runs.
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        caption = box->windowTitle();
        texts = ButtonTexts(*box);
        defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
        box->button(QMessageBox::Yes)->click();
    });
    // UIConfirm blocks in the box's modal loop, and the zero-delay timer fires inside that loop.
    // With the third argument true, No becomes the default, so clicking Yes must still return
    // true.
    const bool yes = UIConfirm(nullptr, QStringLiteral("Trust it?"), true);
    QVERIFY(yes);
    QCOMPARE(caption, QStringLiteral("Confirmation"));
    QCOMPARE(texts, Sorted({QStringLiteral("&Yes"), QStringLiteral("&No")}));
    QCOMPARE(defaultText, QStringLiteral("&No"));

    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        caption = box->windowTitle();
        texts = ButtonTexts(*box);
        box->button(QMessageBox::Ok)->click();
    });
    // An error box offers a single OK button whose text carries the accelerator, "&OK".
    UIShowError(nullptr, QStringLiteral("Cannot write the file."));
    QCOMPARE(caption, QStringLiteral("Error"));
    QCOMPARE(texts, QStringList{QStringLiteral("&OK")});
}

void TestUI::StandardButtonsKeepFixedTextsInAnotherLanguage()
{
    // A translation loaded before the program fixes its texts: Qt's own button boxes use the fixed ones.
    TGermanButtons german;
    // The translator lives on the stack, so every install here is paired with a removeTranslator
    // before the function returns.
    QCoreApplication::installTranslator(&german);
    {
        // This control shows that the translator does change Qt's own buttons before
        // ApplyDialogStrings has run.
        QDialogButtonBox before(QDialogButtonBox::Ok);
        QCOMPARE(before.button(QDialogButtonBox::Ok)->text(), QStringLiteral("Annehmen"));
    }
    QCoreApplication::removeTranslator(&german);
    // The translator is installed again so that it is active when ApplyDialogStrings runs. After
    // that, every standard button shows the fixed English text; note that Cancel carries no
    // accelerator.
    QCoreApplication::installTranslator(&german);
    ApplyDialogStrings();
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes |
                             QDialogButtonBox::No);
    QCOMPARE(buttons.button(QDialogButtonBox::Ok)->text(), QStringLiteral("&OK"));
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));
    QCOMPARE(buttons.button(QDialogButtonBox::Yes)->text(), QStringLiteral("&Yes"));
    QCOMPARE(buttons.button(QDialogButtonBox::No)->text(), QStringLiteral("&No"));
    QCoreApplication::removeTranslator(&german);

    // Even a translation loaded afterwards cannot change the program's own boxes.
    QCoreApplication::installTranslator(&german);
    // This third install comes after the texts were fixed. mbYesNoCancel still yields three
    // English buttons.
    std::unique_ptr<QMessageBox> box = UICreateMessageBox(nullptr, mkConfirmation, QStringLiteral("?"), mbYesNoCancel);
    QCOMPARE(ButtonTexts(*box), Sorted({QStringLiteral("&Yes"), QStringLiteral("&No"), QStringLiteral("Cancel")}));
    QCoreApplication::removeTranslator(&german);
}

void TestUI::CreatedBoxesCarryCaptionsAndDefault_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("defaultAnswer");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("defaultText");
    // The caption follows the kind alone. maNone asks for no particular default.
    QTest::newRow("information") << int(mkInformation) << int(mbOK) << int(maNone) << "Information"
                                 << "&OK";
    QTest::newRow("warning") << int(mkWarning) << int(mbOK) << int(maNone) << "Warning"
                             << "&OK";
    // With OK and Cancel, maCancel makes Cancel the default button.
    QTest::newRow("error, OK and Cancel") << int(mkError) << int(mbOKCancel) << int(maCancel) << "Error"
                                          << "Cancel";
    QTest::newRow("confirmation, Yes default") << int(mkConfirmation) << int(mbYesNo) << int(maYes) << "Confirmation"
                                               << "&Yes";
    QTest::newRow("confirmation, No default")
        << int(mkConfirmation) << int(mbYesNoCancel) << int(maNo) << "Confirmation"
        << "&No";
}

void TestUI::CreatedBoxesCarryCaptionsAndDefault()
{
    QFETCH(int, kind);
    QFETCH(int, buttons);
    QFETCH(int, defaultAnswer);
    QFETCH(QString, caption);
    QFETCH(QString, defaultText);
    std::unique_ptr<QMessageBox> box = UICreateMessageBox(nullptr, TMsgKind(kind), QStringLiteral("Text"),
                                                          TMsgButtons(buttons), TMsgAnswer(defaultAnswer));
    QCOMPARE(box->windowTitle(), caption);
    QCOMPARE(box->text(), QStringLiteral("Text"));
    // With maNone a default button may be unset, so the first button is checked instead. In these
    // rows it is the only one, OK.
    if (defaultAnswer != maNone) {
        QVERIFY(box->defaultButton());
        QCOMPARE(box->defaultButton()->text(), defaultText);
    } else {
        QCOMPARE(box->buttons().first()->text(), defaultText);
    }
}

// While a TUIScript lives, boxes are answered from its queue in push order instead of being shown,
// and every box is recorded. A box with only OK answers maOK without consuming an answer. An empty
// queue yields maNone and raises Unanswered by one.
void TestUI::ScriptAnswersBoxesInOrderAndRecordsThem()
{
    TUIScript script;
    script.PushAnswer(maNo);
    script.PushAnswer(maYes);

    // A box with only OK takes nothing from the queue.
    UIShowWarning(nullptr, QStringLiteral("The command is empty, nothing to save."));
    QCOMPARE(script.Pending(), size_t(2));
    // Takes the first answer, maNo, so UIConfirm returns false.
    QVERIFY(!UIConfirm(nullptr, QStringLiteral("First?")));
    // Takes maYes. The record below shows that true had made No the default.
    QVERIFY(UIConfirm(nullptr, QStringLiteral("Second?"), true));
    // Nothing left: the box counts as closed, and the test can see a question went unanswered.
    QCOMPARE(UIMessageBox(nullptr, mkConfirmation, QStringLiteral("Third?"), mbYesNoCancel), maNone);
    QCOMPARE(script.Unanswered(), 1);
    QCOMPARE(script.Pending(), size_t(0));

    // All four boxes are recorded, including the OK-only warning and the unanswered third
    // question.
    const std::vector<TAskedBox>& boxes = script.Boxes();
    QCOMPARE(boxes.size(), size_t(4));
    QCOMPARE(boxes[0].Kind, mkWarning);
    QCOMPARE(boxes[0].Caption, QStringLiteral("Warning"));
    QCOMPARE(boxes[0].Text, QStringLiteral("The command is empty, nothing to save."));
    QCOMPARE(boxes[0].Answer, maOK);
    QCOMPARE(boxes[1].Caption, QStringLiteral("Confirmation"));
    QCOMPARE(boxes[1].Text, QStringLiteral("First?"));
    QCOMPARE(boxes[1].Default, maYes);
    QCOMPARE(boxes[1].Answer, maNo);
    QCOMPARE(boxes[2].Default, maNo);
    QCOMPARE(boxes[2].Answer, maYes);
    QCOMPARE(boxes[3].Buttons, mbYesNoCancel);
}

// std::nullopt in the input and file queues acts as a cancel: the call returns false and leaves
// the caller's value untouched. A dialog handler receives the dialog, may fill it in, and returns
// the result code.
void TestUI::ScriptAnswersInputsFilesAndDialogs()
{
    TUIScript script;
    script.PushInput(QStringLiteral("new name"));
    script.PushInput(std::nullopt);
    script.PushFileName(QStringLiteral("/tmp/backup.ovl"));
    script.PushFileName(std::nullopt);
    script.PushDialog([](QDialog& ADialog) {
        // It finds the edit by object name, matching the name given to the test's own dialog
        // below.
        ADialog.findChild<QLineEdit*>(QStringLiteral("EdHost"))->setText(QStringLiteral("example.org"));
        return int(QDialog::Accepted);
    });

    QString value = QStringLiteral("old");
    QVERIFY(UIInputQuery(nullptr, QStringLiteral("Save As"), QStringLiteral("Name:"), value));
    QCOMPARE(value, QStringLiteral("new name"));
    // The trailing true marks the query as a password, which shows up in the second input record.
    QVERIFY(!UIInputQuery(nullptr, QStringLiteral("Passphrase"), QStringLiteral("Passphrase:"), value, true));
    QCOMPARE(value, QStringLiteral("new name"));
    QCOMPARE(script.Inputs().size(), size_t(2));
    // The record keeps the starting value, "old", even though the answer then replaced it.
    QCOMPARE(script.Inputs()[0].Start, QStringLiteral("old"));
    QCOMPARE(script.Inputs()[0].Prompt, QStringLiteral("Name:"));
    QVERIFY(script.Inputs()[1].Password);

    // The proposed name is recorded as Proposed and replaced by the scripted answer.
    QString file = QStringLiteral("orvanel.ovl");
    QVERIFY(UISaveFileName(nullptr, QStringLiteral("Backup"), QStringLiteral("Backup (*.ovl)"), file));
    QCOMPARE(file, QStringLiteral("/tmp/backup.ovl"));
    QVERIFY(!UIOpenFileName(nullptr, QStringLiteral("Restore"), QStringLiteral("Backup (*.ovl)"), file));
    QCOMPARE(file, QStringLiteral("/tmp/backup.ovl"));
    QCOMPARE(script.Files().size(), size_t(2));
    QVERIFY(script.Files()[0].Save);
    QCOMPARE(script.Files()[0].Proposed, QStringLiteral("orvanel.ovl"));
    QVERIFY(!script.Files()[1].Save);
    QCOMPARE(script.Files()[1].Caption, QStringLiteral("Restore"));

    QDialog dialog;
    auto* host = new QLineEdit(&dialog);
    host->setObjectName(QStringLiteral("EdHost"));
    // The first exec uses the scripted handler: it is Accepted and fills in the host.
    QCOMPARE(UIExecDialog(dialog), int(QDialog::Accepted));
    QCOMPARE(host->text(), QStringLiteral("example.org"));
    // With no handler left, the dialog returns Rejected and counts as unanswered. DialogsShown
    // still counts both execs.
    QCOMPARE(UIExecDialog(dialog), int(QDialog::Rejected));
    QCOMPARE(script.DialogsShown(), 2);
    QCOMPARE(script.Unanswered(), 1);
}

// Active returns the innermost living script. The inner script's empty queue answers maNone, so
// UIConfirm returns false, and the outer queue stays untouched. Once the inner scope ends, the
// outer script is active again, its maYes is still waiting, and only the outer box lands in its
// records.
void TestUI::ScriptsNestAndEndWithTheirScope()
{
    QVERIFY(!TUIScript::Active());
    {
        TUIScript outer;
        outer.PushAnswer(maYes);
        {
            TUIScript inner;
            QCOMPARE(TUIScript::Active(), &inner);
            QVERIFY(!UIConfirm(nullptr, QStringLiteral("inner")));
            QCOMPARE(inner.Unanswered(), 1);
        }
        QCOMPARE(TUIScript::Active(), &outer);
        QVERIFY(UIConfirm(nullptr, QStringLiteral("outer")));
        QCOMPARE(outer.Boxes().size(), size_t(1));
    }
    QVERIFY(!TUIScript::Active());
}

// Icons are 16×16, and magenta (255, 0, 255) is the key later turned transparent. The rows sample
// points on a shape, on its outline, and just beside it where the key must remain.
void TestUI::IconPixels_data()
{
    QTest::addColumn<int>("icon");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QColor>("color");
    const QColor key(255, 0, 255);
    const QColor green(0, 128, 0);
    const QColor red(255, 0, 0);
    const QColor blue(0, 0, 255);
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    const QColor orange(220, 120, 20);
    QTest::newRow("new connection: vertical bar") << IC_NEWCONN << QPoint(8, 3) << green;
    QTest::newRow("new connection: horizontal bar end") << IC_NEWCONN << QPoint(13, 9) << green;
    QTest::newRow("new connection: corner stays clear") << IC_NEWCONN << QPoint(3, 3) << key;
    QTest::newRow("new connection: right of the bar") << IC_NEWCONN << QPoint(14, 9) << key;
    QTest::newRow("new connection: below the bar") << IC_NEWCONN << QPoint(9, 14) << key;
    QTest::newRow("connect: shaft") << IC_CONNECT << QPoint(5, 8) << green;
    QTest::newRow("connect: head") << IC_CONNECT << QPoint(11, 8) << green;
    QTest::newRow("connect: outline") << IC_CONNECT << QPoint(2, 7) << black;
    QTest::newRow("connect: above the shaft") << IC_CONNECT << QPoint(5, 5) << key;
    QTest::newRow("disconnect: centre") << IC_DISCONNECT << QPoint(7, 7) << red;
    QTest::newRow("disconnect: top left end") << IC_DISCONNECT << QPoint(3, 3) << red;
    QTest::newRow("disconnect: between the arms") << IC_DISCONNECT << QPoint(7, 2) << key;
    QTest::newRow("new command: outline top left") << IC_NEWCMD << QPoint(2, 2) << black;
    QTest::newRow("new command: outline bottom right") << IC_NEWCMD << QPoint(13, 13) << black;
    QTest::newRow("new command: outside the outline") << IC_NEWCMD << QPoint(14, 14) << key;
    QTest::newRow("new command: inside left empty") << IC_NEWCMD << QPoint(3, 3) << key;
    QTest::newRow("new command: plus centre") << IC_NEWCMD << QPoint(7, 8) << blue;
    QTest::newRow("new command: plus arm") << IC_NEWCMD << QPoint(4, 8) << blue;
    QTest::newRow("run: inside") << IC_RUN << QPoint(6, 8) << green;
    QTest::newRow("run: vertex") << IC_RUN << QPoint(4, 3) << black;
    QTest::newRow("run: right of the top") << IC_RUN << QPoint(12, 4) << key;
    QTest::newRow("clear: eraser body") << IC_CLEAR << QPoint(6, 8) << orange;
    QTest::newRow("clear: white band") << IC_CLEAR << QPoint(10, 8) << white;
    QTest::newRow("clear: left of the eraser") << IC_CLEAR << QPoint(1, 8) << key;
    QTest::newRow("stop: inside") << IC_STOP << QPoint(8, 8) << red;
    QTest::newRow("stop: inside next to the outline") << IC_STOP << QPoint(4, 11) << red;
    QTest::newRow("stop: outline top left") << IC_STOP << QPoint(3, 3) << black;
    QTest::newRow("stop: outline bottom right") << IC_STOP << QPoint(12, 12) << black;
    QTest::newRow("stop: outside the square") << IC_STOP << QPoint(13, 8) << key;
    QTest::newRow("stop: above the square") << IC_STOP << QPoint(8, 2) << key;
}

void TestUI::IconPixels()
{
    QFETCH(int, icon);
    QFETCH(QPoint, at);
    QFETCH(QColor, color);
    // DrawIcon returns the raw picture with the key colour still in place; transparency is added
    // only by ApplyTransparentKey.
    const QImage image = DrawIcon(icon);
    QCOMPARE(image.size(), QSize(16, 16));
    // QColor built from a QRgb ignores alpha, so only the RGB values are compared.
    QCOMPARE(QColor(image.pixel(at)), color);
}

void TestUI::IconKeyIsTheOnlyTransparentColour()
{
    // For every icon, each key pixel must become alpha 0 and every other pixel alpha 255. Each
    // icon needs at least one transparent and at least one opaque pixel.
    for (int icon = 0; icon < ToolIconCount; ++icon) {
        const QImage drawn = DrawIcon(icon);
        const QImage shown = ApplyTransparentKey(drawn);
        int transparent = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                // Masking with 0xFFFFFF drops the alpha byte before the comparison with the key.
                const bool isKey = (drawn.pixel(x, y) & 0xFFFFFF) == 0xFF00FF;
                QCOMPARE(qAlpha(shown.pixel(x, y)), isKey ? 0 : 255);
                transparent += isKey;
            }
        QVERIFY2(transparent > 0 && transparent < 256, qPrintable(QString::number(icon)));
    }
    // A colour next to the key stays opaque.
    QImage nearKey = NewBmp();
    nearKey.setPixel(0, 0, qRgb(254, 0, 255));
    QCOMPARE(qAlpha(ApplyTransparentKey(nearKey).pixel(0, 0)), 255);
    QCOMPARE(qAlpha(ApplyTransparentKey(nearKey).pixel(1, 0)), 0);
}

void TestUI::IconListHasSevenEntriesAndOutOfRangeIsEmpty()
{
    // The list is indexed by the IC_ constants, and its icons already carry the transparency, as
    // the transparent corner shows.
    const std::vector<QIcon> icons = BuildToolIcons();
    QCOMPARE(icons.size(), size_t(7));
    // Converting to ARGB32 makes pixel() return alpha, so exact qRgba values can be compared.
    const QImage eraser = icons[IC_CLEAR].pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(eraser.pixel(6, 8), qRgba(220, 120, 20, 255));
    QCOMPARE(qAlpha(eraser.pixel(0, 0)), 0);

    const QImage stop = icons[IC_STOP].pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(stop.pixel(8, 8), qRgba(255, 0, 0, 255));

    // -1 and 7 lie just outside the seven icons; DrawIcon then returns a canvas left entirely in
    // the key colour.
    for (int index : {-1, 7}) {
        const QImage empty = DrawIcon(index);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                QCOMPARE(empty.pixel(x, y) & 0xFFFFFF, 0xFF00FFu);
    }
}

// A second start rings from its own process; here a thread plays it, as the ring blocks while the bell answers
// from this thread's event loop.
void TestUI::BellBringsTheWindowToTheFront()
{
    // A temporary directory gives each run its own socket path and removes it afterwards.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("bell.sock"));
    // With a 200 ms limit and no listener, the ring reports failure.
    QVERIFY(!RingRunningInstance(path, 200)); // nobody listens yet

    QWidget window;
    // Starting minimized makes the effect of BringToFront visible.
    window.showMinimized();
    QVERIFY(window.isMinimized());
    int rung = 0;
    TInstanceBell bell;
    // A socket file left behind by a crashed instance does not stop the next one from listening.
    QFile stale(path);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    // The callback runs on this thread: it counts the ring and restores the window.
    QVERIFY(bell.Listen(path, [&] {
        ++rung;
        BringToFront(window);
    }));

    // -1 means the thread has not finished. The value is atomic because the thread writes it while
    // this thread polls it.
    std::atomic<int> answered{-1};
    std::thread second([&] { answered = RingRunningInstance(path, 5000) ? 1 : 0; });
    // QTRY processes events while polling, which lets the bell accept the connection and answer
    // the blocked ring.
    QTRY_VERIFY(answered.load() >= 0);
    // Joining is required before the std::thread is destroyed, since destroying a joinable thread
    // terminates the program.
    second.join();
    QCOMPARE(answered.load(), 1);
    QCOMPARE(rung, 1);
    QVERIFY(!window.isMinimized());
    QVERIFY(window.isVisible());
}

// QTEST_MAIN creates the application object and runs the slots in declaration order. The moc
// include is needed because TestUI declares Q_OBJECT inside this .cpp file.
QTEST_MAIN(TestUI)
#include "test_UI.moc"
