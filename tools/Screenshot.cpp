// Writes a picture of the main window with a few saved commands and some output, for the README.
// Run offscreen: QT_QPA_PLATFORM=offscreen orvanel_screenshot docs/screenshot.png
#include "core/config/uAppConfig.h"
#include "gui/kit/uUI.h"
#include "gui/main/uFrmMain.h"

#include <QApplication>
#include <QPixmap>
#include <QPlainTextEdit>

#include <cstdio>
#include <memory>

namespace {

// A configuration in memory only: it has no file name, so nothing is ever written.
std::unique_ptr<TAppConfig> DemoConfig()
{
    auto config = std::make_unique<TAppConfig>();
    // The last entry has an empty name and only a command text.
    const struct
    {
        const char* Name;
        const char* Command;
    } commands[] = {
        {"Hostname", "hostname"},
        {"System Info (Linux)", "uname -a; cat /etc/os-release"},
        {"Disk Usage (Linux)", "df -h"},
        {"Memory Usage (Linux)", "free -h"},
        {"Top processes", "ps aux --sort=-%cpu | head -n 8"},
        {"", "journalctl -p err -n 20 --no-pager"},
    };
    for (const auto& def : commands) {
        TCommandItem* cmd = config->AddCommand();
        cmd->Name = def.Name;
        cmd->Command = def.Command;
    }
    // GetCommand(2) must return a command here, since its Id is read without a check.
    config->LastCommandId = config->GetCommand(2)->Id;

    TSSHConnection* conn = config->AddConnection();
    conn->Name = "Build server";
    conn->Host = "192.0.2.10";
    conn->User = "deploy";
    config->ActiveConnectionId = conn->Id;
    return config;
}

} // namespace

int main(int argc, char* argv[])
{
    // The argument is checked before any Qt object exists.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvanel"));
    ApplyDialogStrings();

    TfrmMain frmMain(DemoConfig());
    frmMain.show();
    // Lets the shown window handle its pending events before its widgets are filled.
    QApplication::processEvents();

    const TCommandItem* cmd = frmMain.CurrentCmd();
    // With no current command the editor is left empty.
    frmMain.MemCmd->setPlainText(QString::fromStdString(cmd ? cmd->Command : std::string()));
    frmMain.AppendOutLines({
        "# Connecting deploy@192.0.2.10:22 ...",
        "# Host key trusted, authenticating as deploy ...",
        "# Authentication succeeded, session ready.",
        "--- [14:02:11] $ df -h",
        "Filesystem      Size  Used Avail Use% Mounted on",
        "udev            3.9G     0  3.9G   0% /dev",
        "tmpfs           796M  1.6M  794M   1% /run",
        "/dev/vda1        78G   31G   44G  42% /",
        "tmpfs           3.9G     0  3.9G   0% /dev/shm",
        "/dev/vda15      124M   12M  113M  10% /boot/efi",
        "# Command finished, exit code 0",
    });
    frmMain.SetStatus(QStringLiteral("Done (exit code 0)"));
    // A second pass so the new text and status are painted before the window is grabbed.
    QApplication::processEvents();

    // The "PNG" argument sets the format whatever extension the output name has.
    if (!frmMain.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "Cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
