// The main window's file transfers: Send File, Fetch File, files dropped on the window, and the progress bar.
#include "gui/main/uFrmMain.h"

#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/session/uSessionFlow.h"
#include "gui/kit/uUI.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QProgressBar>
#include <QUrl>

void TfrmMain::DoSendFile()
{
    QString local;
    // A cancelled dialog or an empty name stops here without sending anything.
    if (!UIOpenFileName(this, UIStr(SDlgSendFileCaption), UIStr(SDlgAllFiles), local) || local.isEmpty())
        return;
    SendFiles({local});
}

void TfrmMain::SendFiles(const QStringList& AFiles)
{
    if (AFiles.isEmpty())
        return;
    // With one file, the proposal is the last folder ending in '/', so the user can add a name or
    // keep the folder.
    QString remote = FLastRemoteFolder;
    if (AFiles.size() == 1 && !remote.endsWith(QLatin1Char('/')))
        remote += QLatin1Char('/');
    if (!UIInputQuery(this, UIStr(SDlgSendFileCaption), UIStr(SDlgRemotePathPrompt), remote) || remote.isEmpty())
        return;
    // Several files go into the folder named, each under its own name.
    if (AFiles.size() > 1 && !remote.endsWith(QLatin1Char('/')))
        remote += QLatin1Char('/');
    // Keeps the folder part for the next proposal: "/srv/a.txt" gives "/srv/", and a path with no
    // '/' gives "~/".
    const int slash = static_cast<int>(remote.lastIndexOf(QLatin1Char('/')));
    FLastRemoteFolder = slash >= 0 ? remote.left(slash + 1) : QStringLiteral("~/");
    for (const QString& file : AFiles) {
        const TFlowRefusal refusal = FFlow->SendFile(file.toStdString(), remote.toStdString());
        // The first refusal is shown and ends the loop, so the files after it are not sent; the
        // ones before it have already been handed to the flow.
        if (refusal != frNone) {
            ShowRefusal(refusal);
            return;
        }
    }
}

void TfrmMain::DoFetchFile()
{
    QString remote = FLastRemoteFolder;
    // A path ending in '/' names a folder, not a file, so it ends the fetch silently.
    if (!UIInputQuery(this, UIStr(SDlgFetchFileCaption), UIStr(SDlgRemoteFilePrompt), remote) || remote.isEmpty() ||
        remote.endsWith(QLatin1Char('/')))
        return;
    // The proposed local name is the text after the last '/'; with no '/', lastIndexOf gives -1
    // and the whole path is used.
    QString local = remote.mid(remote.lastIndexOf(QLatin1Char('/')) + 1);
    if (!UISaveFileName(this, UIStr(SDlgFetchFileCaption), UIStr(SDlgAllFiles), local) || local.isEmpty())
        return;
    // Overwrite is passed as true only after the user has confirmed replacing an existing file.
    bool overwrite = false;
    if (QFileInfo::exists(local)) {
        if (!UIConfirm(this, UIStr(StrFormat(SDlgReplaceLocal, local.toStdString().c_str()).c_str()), true))
            return;
        overwrite = true;
    }
    ShowRefusal(FFlow->FetchFile(remote.toStdString(), local.toStdString(), overwrite));
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* AEvent)
{
    if (AEvent->mimeData()->hasUrls())
        AEvent->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* AEvent)
{
    QStringList files;
    // Only local regular files are kept; folders and non-local URLs are skipped.
    for (const QUrl& url : AEvent->mimeData()->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            files << url.toLocalFile();
    if (files.isEmpty())
        return;
    AEvent->acceptProposedAction();
    SendFiles(files);
}

void TfrmMain::ShowProgress(uint64_t ADone, uint64_t ATotal, const std::string& AText)
{
    // A total of 0 hides the bar, which also keeps the division below from dividing by zero.
    if (ATotal == 0) {
        PbTransfer->setVisible(false);
        return;
    }
    // The value is in thousandths of ATotal: 250 of 1000 bytes gives 250.
    PbTransfer->setValue(static_cast<int>(ADone * 1000 / ATotal));
    PbTransfer->setFormat(QString::fromStdString(AText));
    PbTransfer->setVisible(true);
}
