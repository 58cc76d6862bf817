// The about box and the privacy window: layout and texts, links opened by the desktop's handler and a refusal
// reported, the policy file beside the program or the fallback text, resizing, and Enter and Escape.
#include "DialogTest.h"
#include "TempFolder.h"
#include "core/base/uAppInfo.h"
#include "core/base/uFileUtil.h"
#include "core/base/uVersion.h"
#include "gui/dialogs/uFrmAbout.h"
#include "gui/dialogs/uFrmPrivacy.h"
#include "gui/kit/uUI.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include <filesystem>

namespace {

// The policy file beside this test program, removed again when the guard ends, also when a check fails.
class TPolicyBesideProgram
{
public:
    // Removes any leftover file at construction, so each test starts with no policy beside the
    // program. The destructor removes it again, so cleanup still happens when a failing check
    // returns early.
    TPolicyBesideProgram() : FPath(PathJoin(ProgramDir(), PrivacyFileName())) { Remove(); }
    ~TPolicyBesideProgram() { Remove(); }
    TPolicyBesideProgram(const TPolicyBesideProgram&) = delete;
    TPolicyBesideProgram& operator=(const TPolicyBesideProgram&) = delete;

    const std::string& Path() const { return FPath; }
    // Errors go to the error_code, so removing a file that is not there neither throws nor fails.
    void Remove() const
    {
        std::error_code ignored;
        std::filesystem::remove(FPath, ignored);
    }

private:
    std::string FPath;
};

// Runs the privacy window through ShowPrivacy and returns the memo's text. The scripted handler
// reads the text and accepts, so the call returns without anyone clicking.
QString ShownPolicy(QWidget* AOwner = nullptr)
{
    QString shown;
    TUIScript script;
    script.PushDialog([&](QDialog& ADialog) {
        shown = Child<QPlainTextEdit>(ADialog, "Memo")->toPlainText();
        return int(QDialog::Accepted);
    });
    TfrmPrivacy::ShowPrivacy(AOwner);
    return shown;
}

// The text expected when no policy file is found: three lines, as PolicyMissingShowsTheFallback
// counts in blocks.
const QString Fallback = Q("Orvanel\nsupport@orvanel.example.com\nhttps://orvanel.example.com");

} // namespace

class TestFrmAbout : public QObject
{
    Q_OBJECT

public:
    // Stand in for the desktop's handlers of web and mail addresses.
    Q_INVOKABLE void OpenUrl(const QUrl& AUrl) { FOpened << AUrl.toString(); }

private Q_SLOTS:
    void init();
    void cleanup();

    void AboutLayoutAndTexts();
    void LinksOpenWithTheDesktopHandler();
    void RefusedLinkGivesTheWarning();
    void PrivacyButtonOpensThePolicy();

    void PolicyMissingShowsTheFallback();
    void PolicyBesideTheProgramIsShown();
    void PolicyReachedThroughALink();
    void PolicyInTheWorkingFolderIsNotUsed();
    void PrivacyLayoutFollowsResizing();
    void EnterAndEscapeCloseBothWindows_data();
    void EnterAndEscapeCloseBothWindows();

private:
    QStringList FOpened;
    std::unique_ptr<TTempFolder> FDir;
};

void TestFrmAbout::init()
{
    FOpened.clear();
    FDir = std::make_unique<TTempFolder>();
}

void TestFrmAbout::cleanup()
{
    // Url handlers stay registered for the whole process, so each test's handlers are removed
    // after it.
    QDesktopServices::unsetUrlHandler(Q("https"));
    QDesktopServices::unsetUrlHandler(Q("mailto"));
    FDir.reset();
}

void TestFrmAbout::AboutLayoutAndTexts()
{
    TfrmAbout about(nullptr);
    QCOMPARE(about.windowTitle(), Q("About"));
    // The about box has a fixed size: its minimum equals its maximum.
    QCOMPARE(about.size(), QSize(UIPx(480), UIPx(372)));
    QCOMPARE(about.minimumSize(), about.maximumSize());

    // Each label's object name, text and position in unscaled pixels. The loop scales each
    // position through UIPx before comparing.
    const std::tuple<const char*, const char*, QPoint> labels[] = {
        {"LblName", "Orvanel", {88, 20}},
        {"LblVersion", "Version 1.0.0.14", {90, 50}},
        {"LblWebsite", "Website:", {20, 92}},
        {"LnkSite", "https://orvanel.example.com", {104, 92}},
        {"LblEmail", "Email:", {20, 122}},
        {"LnkMail", "support@orvanel.example.com", {104, 122}},
        {"LblCopyrightCaption", "Copyright:", {20, 214}},
    };
    for (const auto& [name, text, at] : labels) {
        auto* label = Child<QLabel>(about, name);
        QVERIFY2(label, name);
        QCOMPARE(label->text(), Q(text));
        QCOMPARE(label->pos(), QPoint(UIPx(at.x()), UIPx(at.y())));
    }
    // The version label must follow APP_VERSION; the table above also pins the value the build
    // currently has.
    QCOMPARE(Child<QLabel>(about, "LblVersion")->text(), Q("Version ") + Q(APP_VERSION));
    auto* name = Child<QLabel>(about, "LblName");
    QVERIFY(name->font().bold());
    QCOMPARE(name->font().pointSize(), 13);

    for (const char* link : {"LnkSite", "LnkMail"}) {
        auto* label = Child<QLabel>(about, link);
        // Both links are drawn as links: pure blue, underlined, not bold, with the pointing-hand
        // cursor.
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QVERIFY(label->font().underline());
        QVERIFY(!label->font().bold());
        QCOMPARE(label->cursor().shape(), Qt::PointingHandCursor);
    }
    auto* copyright = Child<QLabel>(about, "LblCopyright");
    QVERIFY(copyright->text().contains(Q("2026")));
    QVERIFY(copyright->wordWrap());
    QCOMPARE(copyright->geometry(), Px(104, 214, 356, 40));
    QCOMPARE(Child<QLabel>(about, "Img")->geometry(), Px(20, 18, 52, 52));

    auto* privacy = Child<QPushButton>(about, "BtnPrivacy");
    auto* ok = Child<QPushButton>(about, "BtnOK");
    QCOMPARE(privacy->geometry(), Px(244, 320, 116, 32));
    QCOMPARE(privacy->text(), Q("&Privacy Policy"));
    QCOMPARE(ok->geometry(), Px(368, 320, 92, 32));
    QCOMPARE(ok->text(), Q("&OK"));
    // OK is the default button, so Enter accepts the box.
    QVERIFY(ok->isDefault());
}

void TestFrmAbout::LinksOpenWithTheDesktopHandler()
{
    // The handler is called by method name on this object, which is why OpenUrl is Q_INVOKABLE.
    QDesktopServices::setUrlHandler(Q("https"), this, "OpenUrl");
    QDesktopServices::setUrlHandler(Q("mailto"), this, "OpenUrl");
    TfrmAbout about(nullptr);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    // Any message box would be collected by the script; none is expected when opening succeeds.
    TUIScript script;
    QTest::mouseClick(Child<QLabel>(about, "LnkSite"), Qt::LeftButton);
    QTest::mouseClick(Child<QLabel>(about, "LnkMail"), Qt::LeftButton);
    // A right click is no click on a link.
    QTest::mouseClick(Child<QLabel>(about, "LnkSite"), Qt::RightButton);
    // The URLs arrive in click order, and the mail label's address gains a mailto: scheme.
    QCOMPARE(FOpened, QStringList({Q("https://orvanel.example.com"), Q("mailto:support@orvanel.example.com")}));
    QCOMPARE(script.Boxes().size(), size_t(0));
    QVERIFY(about.isVisible());
}

void TestFrmAbout::RefusedLinkGivesTheWarning()
{
    // A handler the desktop cannot call stands for a system where nothing handles the address.
    QDesktopServices::setUrlHandler(Q("https"), this, "NoSuchHandler");
    QDesktopServices::setUrlHandler(Q("mailto"), this, "NoSuchHandler");
    TfrmAbout about(nullptr);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    TUIScript script;
    // Qt warns that the handler method is missing. Each warning must be announced before the call
    // that raises it, once per call, or it counts as unexpected.
    const QRegularExpression refused(Q("No such method .*NoSuchHandler"));
    QTest::ignoreMessage(QtWarningMsg, refused);
    about.DoOpenSite();
    QTest::ignoreMessage(QtWarningMsg, refused);
    about.DoOpenMail();
    // One warning box for each refused link.
    QCOMPARE(script.Boxes().size(), size_t(2));
    for (const TAskedBox& box : script.Boxes()) {
        QCOMPARE(box.Kind, mkWarning);
        QCOMPARE(box.Buttons, mbOK);
        QCOMPARE(box.Text, Q("Could not open it - nothing on this system handles it."));
    }
    QVERIFY(about.isVisible());
    // Neither refusal closes the box, and its result stays at the default Rejected.
    QCOMPARE(about.result(), int(QDialog::Rejected));
}

void TestFrmAbout::PrivacyButtonOpensThePolicy()
{
    // With no file beside the program, the privacy window shows the fallback.
    TPolicyBesideProgram policy;
    QString privacyParent;
    QString shown;
    TUIScript script;
    // Handlers are used in the order dialogs appear. This one clicks Privacy, which opens the
    // second dialog; the next handler deals with that one before this handler clicks OK on the
    // about box.
    script.PushDialog([&](QDialog& AAbout) {
        Child<QPushButton>(AAbout, "BtnPrivacy")->click();
        return ClickOK(AAbout);
    });
    script.PushDialog([&](QDialog& APrivacy) {
        // The parent's object name shows the privacy window is owned by the about box.
        privacyParent = APrivacy.parentWidget() ? APrivacy.parentWidget()->objectName() : QString();
        shown = Child<QPlainTextEdit>(APrivacy, "Memo")->toPlainText();
        return ClickOK(APrivacy);
    });
    TfrmAbout::ShowAbout(nullptr);
    QCOMPARE(script.DialogsShown(), 2);
    QCOMPARE(privacyParent, Q("frmAbout"));
    QCOMPARE(shown, Fallback);
}

void TestFrmAbout::PolicyMissingShowsTheFallback()
{
    TPolicyBesideProgram policy;
    TfrmPrivacy privacy(nullptr);
    // Text() is what the window holds; the memo shows it as three blocks, one per line.
    QCOMPARE(privacy.Text(), Fallback);
    QCOMPARE(Child<QPlainTextEdit>(privacy, "Memo")->document()->blockCount(), 3);
    // The file name looked for beside the program.
    QCOMPARE(PrivacyFileName(), std::string("privacy-policy-en.md"));
}

void TestFrmAbout::PolicyBesideTheProgramIsShown()
{
    TPolicyBesideProgram policy;
    // The policy the program ships, shown as it stands: Markdown is not rendered.
    QFile shipped(Q(ORVANEL_PRIVACY_POLICY));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    const QByteArray text = shipped.readAll();
    // QFile::copy does not overwrite an existing file; the guard has already removed any.
    QVERIFY(QFile::copy(Q(ORVANEL_PRIVACY_POLICY), QString::fromStdString(policy.Path())));
    QCOMPARE(ShownPolicy(), QString::fromUtf8(text));
    // The Markdown heading marker stays in the shown text.
    QVERIFY(ShownPolicy().startsWith(Q("# Orvanel Privacy Policy")));

    // Text beyond ASCII is taken as UTF-8; a missing file again gives the fallback.
    policy.Remove();
    std::string error;
    QVERIFY(WriteFileAtomic(policy.Path(), "Grüße – ✓\nzweite Zeile\n", 0644, error));
    QCOMPARE(ShownPolicy(), Q("Grüße – ✓\nzweite Zeile\n"));
    policy.Remove();
    QCOMPARE(ShownPolicy(), Fallback);
}

void TestFrmAbout::PolicyReachedThroughALink()
{
    TPolicyBesideProgram policy;
    FDir->Write("policy.md", "linked policy");
    // The file beside the program becomes a symbolic link to a file in the temp folder.
    std::filesystem::create_symlink(FDir->File("policy.md"), policy.Path());
    QCOMPARE(ShownPolicy(), Q("linked policy"));
    // A link whose target is gone counts as no file.
    std::filesystem::remove(FDir->File("policy.md"));
    QCOMPARE(ShownPolicy(), Fallback);
}

void TestFrmAbout::PolicyInTheWorkingFolderIsNotUsed()
{
    TPolicyBesideProgram policy;
    FDir->Write(PrivacyFileName(), "policy in the working folder");
    const QString previous = QDir::currentPath();
    // The temp folder, which holds a file of the right name, becomes the working folder.
    QVERIFY(QDir::setCurrent(QString::fromStdString(FDir->Path())));
    const QString shown = ShownPolicy();
    // The working folder is restored before the comparison, because a failing QCOMPARE returns at
    // once and would leave it changed for later tests.
    QDir::setCurrent(previous);
    QCOMPARE(shown, Fallback);
}

void TestFrmAbout::PrivacyLayoutFollowsResizing()
{
    TfrmPrivacy privacy(nullptr, FDir->Path());
    QCOMPARE(privacy.windowTitle(), Q("Privacy Policy"));
    QCOMPARE(privacy.size(), QSize(UIPx(560), UIPx(440)));
    // Resizable, unlike the about box.
    QVERIFY(privacy.minimumSize() != privacy.maximumSize());
    QCOMPARE(Child<QLabel>(privacy, "LblHeader")->text(), Q("Privacy Policy"));
    auto* memo = Child<QPlainTextEdit>(privacy, "Memo");
    auto* ok = Child<QPushButton>(privacy, "BtnOK");
    QVERIFY(memo->isReadOnly());
    QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QVERIFY(ok->isDefault());

    privacy.show();
    QVERIFY(QTest::qWaitForWindowExposed(&privacy));
    QTRY_COMPARE(memo->geometry(), Px(12, 40, 536, 352));
    QCOMPARE(ok->geometry(), Px(456, 400, 92, 32));
    // These are the distances from the window's right and bottom edges to the memo and to OK, kept
    // at every size. Example, where UIPx leaves values unchanged: right is 12 and bottom is 48. At
    // 900x700 the memo is then 876x612 at (12,40) and OK sits at (796,660).
    const int right = UIPx(560) - (UIPx(12) + UIPx(536));
    const int bottom = UIPx(440) - (UIPx(40) + UIPx(352));
    const int okRight = UIPx(560) - (UIPx(456) + UIPx(92));
    const int okBottom = UIPx(440) - (UIPx(400) + UIPx(32));
    // These sizes are not scaled, and 400x300 is smaller than the starting size, so shrinking is
    // checked as well.
    for (const QSize size : {QSize(900, 700), QSize(400, 300)}) {
        privacy.resize(size);
        QTRY_COMPARE(privacy.size(), size);
        QCOMPARE(memo->geometry(),
                 QRect(UIPx(12), UIPx(40), size.width() - UIPx(12) - right, size.height() - UIPx(40) - bottom));
        QCOMPARE(ok->geometry(),
                 QRect(size.width() - okRight - UIPx(92), size.height() - okBottom - UIPx(32), UIPx(92), UIPx(32)));
    }
}

void TestFrmAbout::EnterAndEscapeCloseBothWindows_data()
{
    QTest::addColumn<bool>("privacyWindow");
    QTest::addColumn<int>("key");
    QTest::newRow("about, Enter") << false << int(Qt::Key_Return);
    QTest::newRow("about, Escape") << false << int(Qt::Key_Escape);
    QTest::newRow("privacy, Enter") << true << int(Qt::Key_Return);
    QTest::newRow("privacy, Escape") << true << int(Qt::Key_Escape);
}

void TestFrmAbout::EnterAndEscapeCloseBothWindows()
{
    QFETCH(bool, privacyWindow);
    QFETCH(int, key);
    std::unique_ptr<QDialog> window;
    if (privacyWindow)
        window = std::make_unique<TfrmPrivacy>(nullptr, FDir->Path());
    else
        window = std::make_unique<TfrmAbout>(nullptr);
    window->show();
    // Key events go to the active window's focused widget; activating first lets Enter reach the
    // default button.
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    // Falls back to the window itself when nothing has focus.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key(key));
    QTRY_VERIFY(!window->isVisible());
    // Enter accepts through the default button; Escape rejects.
    QCOMPARE(window->result(), key == Qt::Key_Return ? int(QDialog::Accepted) : int(QDialog::Rejected));
}

QTEST_MAIN(TestFrmAbout)
#include "test_FrmAbout.moc"
