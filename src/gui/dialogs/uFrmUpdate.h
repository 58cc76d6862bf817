// The update dialog: runs the check and, when a newer version is offered, the installer's download on a worker
// thread, shows the phase and the download's progress from a 150 ms poll and offers Cancel.
#pragma once

#include "core/update/uUpdateThread.h"

#include <QDialog>

#include <chrono>
#include <memory>
#include <string>

class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// Hands a file to the desktop's default handler for its type; true when the desktop took it.
bool OpenWithDesktop(const std::string& APath);

// Interval of the dialog's poll, milliseconds.
inline constexpr int UPDATE_POLL_MS = 150;

class TfrmUpdate : public QDialog
{
public:
    // Shows the dialog until the run ends, is cancelled or its check outlasts the watchdog, and hands out how it
    // ended. True exactly when the installer is ready (AInstaller is its path).
    static bool Run(QWidget* AOwner, TUpdateOutcome& AOutcome, TUpdateInfo& AInfo, std::string& AInstaller,
                    std::string& AError, const TUpdateRunOptions& AOptions = {});

    TfrmUpdate(QWidget* AOwner, const TUpdateRunOptions& AOptions);
    // Cancels the worker and waits for it at most about three seconds; one still running ends on its own.
    ~TfrmUpdate() override;

    void DoTimer();
    void DoCancel();

    TUpdateOutcome Outcome() const { return FOutcome; }

    QLabel* LblHeader = nullptr;
    QProgressBar* FBar = nullptr;
    QLabel* FLbl = nullptr;
    QPushButton* FBtnCancel = nullptr;
    QTimer* FTimer = nullptr;

protected:
    // Escape and the window's close button cancel a run that has not ended.
    void reject() override;
    void closeEvent(QCloseEvent* AEvent) override;

private:
    std::unique_ptr<TUpdateThread> FThread;
    TUpdateOutcome FOutcome = uoNone;
    TUpdateInfo FInfo;
    std::string FInstaller;
    std::string FError;
    std::chrono::steady_clock::time_point FStart;
    int FWatchdogMs;
};
