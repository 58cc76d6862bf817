/*
 * Runs an update check, and possibly a download, on a TUpdateThread while a modal dialog shows
 * progress. A timer started in the constructor polls the thread's snapshot every UPDATE_POLL_MS,
 * mirrors its phase in the label and bar, and closes the dialog once an outcome is known. Cancel,
 * Esc and the close box all go through DoCancel. Run then copies the outcome, info, installer path
 * and error out of the dialog.
 */
#include "gui/dialogs/uFrmUpdate.h"

#include "core/base/uStrings.h"
#include "gui/kit/uUI.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

// Hands the path to the desktop's default handler as a local file URL; QFile::decodeName first
// turns the 8-bit path into a QString.
bool OpenWithDesktop(const std::string& APath)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(APath))));
}

bool TfrmUpdate::Run(QWidget* AOwner, TUpdateOutcome& AOutcome, TUpdateInfo& AInfo, std::string& AInstaller,
                     std::string& AError, const TUpdateRunOptions& AOptions)
{
    TfrmUpdate dialog(AOwner, AOptions);
    // The dialog's result is ignored: DoTimer closes the dialog as Accepted for every outcome, so
    // only FOutcome tells what happened, and only uoReady counts as success.
    UIExecDialog(dialog);
    AOutcome = dialog.FOutcome;
    AInfo = dialog.FInfo;
    AInstaller = dialog.FInstaller;
    AError = dialog.FError;
    return AOutcome == uoReady;
}

TfrmUpdate::TfrmUpdate(QWidget* AOwner, const TUpdateRunOptions& AOptions)
    : QDialog(AOwner), FWatchdogMs(AOptions.WatchdogMs)
{
    setObjectName(UIName("frmUpdate"));
    setWindowTitle(UIStr(SUpdCaption));
    setFont(UIDefaultFont());
    setFixedSize(UIPx(440), UIPx(158));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);

    LblHeader = UIHeader(this, 16, 14, 408, UIStr(SUpdCaption));
    LblHeader->setObjectName(UIName("LblHeader"));
    FLbl = UILabel(this, 16, 52, 408, UIStr(SUpdChecking), false);
    FLbl->setObjectName(UIName("FLbl"));
    FBar = new QProgressBar(this);
    FBar->setObjectName(UIName("FBar"));
    FBar->setGeometry(UIPx(16), UIPx(82), UIPx(408), UIPx(20));
    FBar->setTextVisible(false);
    FBar->setRange(0, 0); // marquee until a download reports its share
    FBtnCancel = UIButton(this, 332, 114, 92, 30, UIStr(SUpdBtnCancel), this, &TfrmUpdate::DoCancel);
    FBtnCancel->setObjectName(UIName("FBtnCancel"));

    FStart = std::chrono::steady_clock::now();
    FThread = std::make_unique<TUpdateThread>(AOptions);
    FThread->Start();
    FTimer = new QTimer(this);
    FTimer->setObjectName(UIName("FTimer"));
    FTimer->setInterval(UPDATE_POLL_MS);
    connect(FTimer, &QTimer::timeout, this, &TfrmUpdate::DoTimer);
    FTimer->start();
}

TfrmUpdate::~TfrmUpdate()
{
    // The timer is stopped first so that no DoTimer call can reach the thread while it is being
    // destroyed.
    FTimer->stop();
    // The worker's destructor cancels it and waits a bounded time; it never touches this window.
    FThread.reset();
}

void TfrmUpdate::DoTimer()
{
    TUpdateSnapshot s = FThread->Snapshot();
    if (FOutcome == uoNone) {
        if (s.Phase == upDownloading) {
            FBar->setRange(0, 100);
            FBar->setValue(s.Pct);
            FLbl->setText(QString::asprintf(SUpdDownloading, s.Pct));
        } else {
            FBar->setRange(0, 0);
            FLbl->setText(UIStr(SUpdChecking));
        }
        FLbl->adjustSize();
        // The thread's outcome is copied only once; after that FOutcome is set, this block is
        // skipped, and the timer is stopped below.
        if (s.Outcome != uoNone) {
            FOutcome = s.Outcome;
            FInfo = s.Info;
            FInstaller = s.Installer;
            FError = s.Error;
        } else if (s.Phase != upDownloading &&
                   std::chrono::steady_clock::now() - FStart > std::chrono::milliseconds(FWatchdogMs)) {
            // Only the check is bounded here: a download has its own deadline and the Cancel button, and a
            // download cut short would be no answer to the question asked.
            FThread->Cancel();
            FOutcome = uoCheckFailed;
            FError = SUpdCheckTimeout;
        }
    }
    if (FOutcome != uoNone) {
        FTimer->stop();
        done(QDialog::Accepted);
    }
}

void TfrmUpdate::DoCancel()
{
    FThread->Cancel();
    FBtnCancel->setEnabled(false);
    FLbl->setText(UIStr(SUpdCancelling));
    // An outcome already recorded, such as a finished check, is kept; only a run still open
    // becomes uoCancelled.
    if (FOutcome == uoNone)
        FOutcome = uoCancelled;
    FTimer->stop();
    done(QDialog::Rejected);
}

// Esc calls reject, so routing it here cancels the thread rather than only closing the window.
void TfrmUpdate::reject()
{
    DoCancel();
}

void TfrmUpdate::closeEvent(QCloseEvent* AEvent)
{
    if (FOutcome != uoNone) {
        AEvent->accept();
        return;
    }
    // An unfinished run is not closed directly: the event is ignored, and DoCancel cancels the
    // thread and closes the dialog as Rejected.
    AEvent->ignore();
    DoCancel();
}
