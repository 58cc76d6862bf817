#include "gui/dialogs/uFrmAbout.h"

#include "core/base/uAppInfo.h"
#include "core/base/uFileUtil.h"
#include "core/base/uStrings.h"
#include "core/base/uVersion.h"
#include "gui/dialogs/uFrmPrivacy.h"
#include "gui/kit/uFrmCommon.h"
#include "gui/kit/uUI.h"

#include <QApplication>
#include <QDesktopServices>
#include <QIcon>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>

namespace {

// Runs its handler on a left click; a label has no click signal of its own.
class TLinkLabel : public QLabel
{
public:
    TLinkLabel(const QString& ACaption, QWidget* AParent, std::function<void()> AOnClick)
        : QLabel(ACaption, AParent), FOnClick(std::move(AOnClick))
    {
    }

protected:
    void mouseReleaseEvent(QMouseEvent* AEvent) override
    {
        // A click counts only when the left button is released inside the label, so pressing on
        // the link and dragging off before letting go cancels it. A handler that is empty is
        // skipped.
        if (AEvent->button() == Qt::LeftButton && rect().contains(AEvent->position().toPoint()) && FOnClick)
            FOnClick();
        // The base handler still runs, so the label keeps its own release handling.
        QLabel::mouseReleaseEvent(AEvent);
    }

private:
    std::function<void()> FOnClick;
};

// The application's icon: the one set on the application, else the icon file the program ships.
QIcon AppIcon()
{
    QIcon icon = QApplication::windowIcon();
    // Without an application-wide icon this falls back to the file that DataFilePath resolves. The
    // result can still be null when that file does not load, which the constructor checks.
    if (icon.isNull())
        icon = QIcon(QString::fromStdString(DataFilePath(ICON_FILE_NAME)));
    return icon;
}

} // namespace

QLabel* MakeLink(QWidget* AParent, int ALeft, int ATop, int AWidth, const QString& ACaption, const QColor& AColor,
                 std::function<void()> AOnClick)
{
    // Placed and sized as UILabel places a label; only the class differs, so it can take clicks.
    auto* link = new TLinkLabel(ACaption, AParent, std::move(AOnClick));
    link->setGeometry(UIPx(ALeft), UIPx(ATop), UIPx(AWidth), UIPx(22));
    QPalette palette = link->palette();
    palette.setColor(QPalette::WindowText, AColor);
    link->setPalette(palette);
    QFont font = link->font();
    font.setUnderline(true);
    link->setFont(font);
    link->setCursor(Qt::PointingHandCursor);
    // adjustSize shrinks the label to its caption, so only the text itself takes clicks and shows
    // the hand, not the full AWidth.
    link->adjustSize();
    return link;
}

void TfrmAbout::ShowAbout(QWidget* AOwner)
{
    // The dialog lives on the stack and is destroyed when UIExecDialog returns.
    TfrmAbout window(AOwner);
    UIExecDialog(window);
}

TfrmAbout::TfrmAbout(QWidget* AOwner) : QDialog(AOwner)
{
    setObjectName(UIName("frmAbout"));
    UIInitDialog(*this, UIStr(SAboutCaption), 480, 372, false);
    // Fetched once and used for both the window and the image; a null icon leaves both at their
    // defaults.
    const QIcon icon = AppIcon();
    if (!icon.isNull())
        setWindowIcon(icon);

    FImg = new QLabel(this);
    FImg->setObjectName(UIName("Img"));
    FImg->setGeometry(UIPx(20), UIPx(18), UIPx(52), UIPx(52));
    FImg->setAlignment(Qt::AlignCenter);
    if (!icon.isNull())
        FImg->setPixmap(icon.pixmap(FImg->size()));

    QLabel* name = UILabel(this, 88, 20, 360, UIStr(APP_TITLE), true);
    name->setObjectName(UIName("LblName"));
    QFont nameFont = name->font();
    nameFont.setPointSize(13);
    name->setFont(nameFont);
    // After the font grows, adjustSize measures the label again so the larger name is not clipped.
    name->adjustSize();
    UILabel(this, 90, 50, 360, UIStr(SAboutVersion).arg(UIStr(APP_VERSION)), false)
        ->setObjectName(UIName("LblVersion"));

    const QColor blue(0, 0, 255);
    UILabel(this, 20, 92, 80, UIStr(SAboutWebsite), false)->setObjectName(UIName("LblWebsite"));
    FLnkSite = MakeLink(this, 104, 92, 356, UIStr(WEBSITE_URL), blue, [this] { DoOpenSite(); });
    FLnkSite->setObjectName(UIName("LnkSite"));
    UILabel(this, 20, 122, 80, UIStr(SAboutEmail), false)->setObjectName(UIName("LblEmail"));
    FLnkMail = MakeLink(this, 104, 122, 356, UIStr(SUPPORT_EMAIL), blue, [this] { DoOpenMail(); });
    FLnkMail->setObjectName(UIName("LnkMail"));

    UILabel(this, 20, 214, 80, UIStr(SAboutCopyright), false)->setObjectName(UIName("LblCopyrightCaption"));
    QLabel* copyright = UILabel(this, 104, 214, 356, UIStr(SAboutCopyrightLine), false);
    copyright->setObjectName(UIName("LblCopyright"));
    copyright->setWordWrap(true);
    copyright->setGeometry(UIPx(104), UIPx(214), UIPx(356), UIPx(40));

    UIButton(this, 244, 320, 116, 32, UIStr(SAboutPrivacy), this, &TfrmAbout::DoPrivacy)
        ->setObjectName(UIName("BtnPrivacy"));
    QPushButton* ok = UIButton(this, 368, 320, 92, 32, UIStr(SBtnOK), this, &TfrmAbout::DoOK);
    ok->setObjectName(UIName("BtnOK"));
    UISetDefaultButton(ok);
}

void TfrmAbout::OpenUrl(const QString& AUrl)
{
    // openUrl returns false when no handler on the desktop takes the address.
    if (!QDesktopServices::openUrl(QUrl(AUrl)))
        UIShowWarning(this, UIStr(SAboutOpenFailed));
}

void TfrmAbout::DoOpenSite()
{
    OpenUrl(UIStr(WEBSITE_URL));
}

void TfrmAbout::DoOpenMail()
{
    // The mailto: scheme makes the desktop open a new message to the support address.
    OpenUrl(QStringLiteral("mailto:") + UIStr(SUPPORT_EMAIL));
}

void TfrmAbout::DoPrivacy()
{
    TfrmPrivacy::ShowPrivacy(this);
}

void TfrmAbout::DoOK()
{
    accept();
}
