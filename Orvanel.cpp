// Orvanel: the program's entry point.
#include "core/base/uAppInfo.h"
#include "core/base/uFileUtil.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/base/uVersion.h"
#include "core/config/uSingleInstance.h"
#include "core/ssh/uSSHManager.h"
#include "gui/kit/uInstanceBell.h"
#include "gui/kit/uUI.h"
#include "gui/main/uFrmMain.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char* argv[])
{
    // The two options of the program's own, answered before anything starts; every other argument is the toolkit's.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(SAppUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::fputs(StrFormat(SVersionLine, APP_PROGRAM_NAME, APP_VERSION).c_str(), stdout);
            return 0;
        }
    }

    // One instance per user: a second start brings the running window to the front and ends with success, before
    // it even connects to the display.
    TSingleInstance instance;
    const std::string lockPath = TSingleInstance::DefaultLockPath();
    const QString bellPath = QString::fromStdString(TSingleInstance::BellPath(lockPath));
    if (!instance.Acquire(lockPath)) {
        QCoreApplication app(argc, argv);
        (void)RingRunningInstance(bellPath, BellWaitMs);
        return 0;
    }

    int exitCode = 0;
    bool jobAbandoned = false;
    {
        QApplication app(argc, argv);
        // The application name also names the per-user settings folder.
        QApplication::setApplicationName(UIStr(APP_TITLE));
        // Lets the desktop match the window to the installed orvanel.desktop (its name and icon).
        QGuiApplication::setDesktopFileName(QStringLiteral("orvanel"));
        ApplyDialogStrings();

        // The icon file beside the program in the build tree, in share/orvanel when installed; one that cannot be
        // read leaves the default.
        const QString iconPath = QString::fromStdString(DataFilePath(ICON_FILE_NAME));
        if (QFileInfo::exists(iconPath)) {
            const QIcon icon(iconPath);
            if (!icon.isNull())
                QApplication::setWindowIcon(icon);
        }

        TfrmMain frmMain;
        frmMain.show();
        TInstanceBell bell;
        if (!bellPath.isEmpty())
            (void)bell.Listen(bellPath, [&frmMain] { BringToFront(frmMain); });
        exitCode = QApplication::exec();
        jobAbandoned = frmMain.Mgr().Busy();
    }
    // A job still running when the window closed goes on in its worker thread, possibly inside libssh2: the
    // process must end without destroying the static state that thread may still use.
    if (jobAbandoned) {
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    return exitCode;
}
