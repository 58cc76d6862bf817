/*
 * Shows the privacy policy text in a resizable dialog. The constructor looks for the policy file
 * in AFolder or the data folder and loads it when present; otherwise it keeps a fallback of title,
 * support address and web site. The memo and OK button are placed at fixed positions, and the
 * constructor then records their gaps to the right and bottom edges so resizeEvent can stretch the
 * memo and move the button with the window.
 */
#include "gui/dialogs/uFrmPrivacy.h"

#include "core/base/uAppInfo.h"
#include "core/base/uFileUtil.h"
#include "core/base/uStrings.h"
#include "gui/kit/uFrmCommon.h"
#include "gui/kit/uUI.h"

#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>

namespace {

QString FallbackText()
{
    return UIStr(APP_TITLE) + QStringLiteral("\r\n") + UIStr(SUPPORT_EMAIL) + QStringLiteral("\r\n") +
           UIStr(WEBSITE_URL);
}

} // namespace

std::string PrivacyFileName()
{
    return PRIVACY_FILE_NAME;
}

void TfrmPrivacy::ShowPrivacy(QWidget* AOwner)
{
    TfrmPrivacy window(AOwner);
    UIExecDialog(window);
}

TfrmPrivacy::TfrmPrivacy(QWidget* AOwner, const std::string& AFolder) : QDialog(AOwner)
{
    setObjectName(UIName("frmPrivacy"));
    UIInitDialog(*this, UIStr(SPrivacyCaption), 560, 440, true);
    // Room for the header, a few lines of the text and OK.
    setMinimumSize(UIPx(320), UIPx(240));

    UIHeader(this, 12, 10, 520, UIStr(SPrivacyHeader))->setObjectName(UIName("LblHeader"));
    FMemo = UIMemo(this, 12, 40, 536, 352);
    FMemo->setObjectName(UIName("Memo"));
    FMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    FMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);

    // An empty AFolder takes the file's location from DataFilePath.
    const std::string path = AFolder.empty() ? DataFilePath(PrivacyFileName()) : PathJoin(AFolder, PrivacyFileName());
    QString text = FallbackText();
    // isFile follows a symbolic link: a link counts when its target is a file.
    if (QFileInfo(QString::fromStdString(path)).isFile()) {
        std::string policy;
        std::string error;
        // A failed read reports the path and the error, and the fallback text stays shown.
        if (ReadFileBytes(path, policy, error))
            text = QString::fromUtf8(policy);
        else
            UIShowError(this,
                        UIStr(SPrivacyReadFailed).arg(QString::fromStdString(path), QString::fromStdString(error)));
    }
    FMemo->setPlainText(text);

    FBtnOK = UIButton(this, 456, 400, 92, 32, UIStr(SBtnOK), this, &TfrmPrivacy::DoOK);
    FBtnOK->setObjectName(UIName("BtnOK"));
    UISetDefaultButton(FBtnOK);

    const QSize client(UIPx(560), UIPx(440));
    // QRect::right() is left + width - 1, so each gap is measured from the last pixel; at scale 1
    // the memo spans 12..547 and FMemoRight is 560 - 547 = 13.
    FMemoRight = client.width() - FMemo->geometry().right();
    FMemoBottom = client.height() - FMemo->geometry().bottom();
    FOKRight = client.width() - FBtnOK->geometry().right();
    FOKBottom = client.height() - FBtnOK->geometry().bottom();
    FAnchored = true;
}

QString TfrmPrivacy::Text() const
{
    return FMemo->toPlainText();
}

void TfrmPrivacy::resizeEvent(QResizeEvent* AEvent)
{
    QDialog::resizeEvent(AEvent);
    // Resize events that arrive before the gaps are recorded change nothing.
    if (!FAnchored)
        return;
    const QSize size = AEvent->size();
    const QRect memo = FMemo->geometry();
    // The +1 undoes the inclusive right and bottom: in a 700-wide window the memo gets 700 - 13 -
    // 12 + 1 = 676, ends at 687 and keeps its 13-pixel gap; std::max stops a negative size.
    FMemo->setGeometry(memo.left(), memo.top(), std::max(0, size.width() - FMemoRight - memo.left() + 1),
                       std::max(0, size.height() - FMemoBottom - memo.top() + 1));
    FBtnOK->move(size.width() - FOKRight - FBtnOK->width() + 1, size.height() - FOKBottom - FBtnOK->height() + 1);
}

void TfrmPrivacy::DoOK()
{
    accept();
}
