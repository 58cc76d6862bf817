/*
 * Runs Open Shell for one profile. The loop rebuilds the hop chain from the settings, then checks
 * host keys on a worker thread while a local event loop keeps the window responsive. A new key on
 * a known hop is shown to the user, stored in that hop's profile and saved, and then the loop
 * checks again. After every hop passes, TerminalCommand builds the terminal's command line from
 * the setting, the TERMINAL variable and the Find hook, and the Launch hook starts it. Both hooks
 * live in ShellHooks, so tests can swap them.
 */
#include "gui/kit/uOpenShell.h"

#include "core/base/uFileUtil.h"
#include "core/base/uShellWord.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/config/uAppConfig.h"
#include "core/profile/uFolders.h"
#include "core/shell/uShellSession.h"
#include "core/ssh/uSSHSession.h"
#include "gui/kit/uFrmCommon.h"
#include "gui/kit/uUI.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <cstdlib>
#include <future>

namespace {

// AArgv holds the program first and then its arguments; the caller passes it only when it is
// non-empty.
bool StartDetached(const std::vector<std::string>& AArgv, std::string& AError)
{
    QStringList args;
    for (size_t i = 1; i < AArgv.size(); ++i)
        args << QString::fromStdString(AArgv[i]);
    QProcess process;
    process.setProgram(QString::fromStdString(AArgv[0]));
    process.setArguments(args);
    if (process.startDetached())
        return true;
    AError = process.errorString().toStdString();
    return false;
}

struct TCheck
{
    bool Ok = false;
    std::string KnownHosts;
    TShellKeyProblem Problem;
    std::string Error;
};

// The host-key check on a thread of its own, the window answering meanwhile; nothing of the settings is touched
// there (the chain is a copy).
TCheck CheckKeys(const std::vector<TConnectParams>& AChain)
{
    // The lambda captures the chain by value, so the thread works on its own copy while the
    // settings keep changing on the main thread.
    auto future = std::async(std::launch::async, [AChain] {
        TCheck check;
        check.Ok =
            CheckShellHostKeys(AChain, DefaultConnectTimeoutMs, nullptr, check.KnownHosts, check.Problem, check.Error);
        return check;
    });
    // A nested event loop keeps painting and input going; every 20 ms the timer checks whether the
    // future is ready and ends the loop, and only then does get() run, so it returns without
    // blocking.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            loop.quit();
    });
    poll.start(20);
    loop.exec();
    return future.get();
}

} // namespace

TShellHooks& ShellHooks()
{
    // Built once, on the first call; Find and Launch default to the PATH search and StartDetached,
    // and Runner is the runner program in this program's folder.
    static TShellHooks hooks{FindOnPath, StartDetached, PathJoin(ProgramDir(), "orvanel-run")};
    return hooks;
}

bool UIOpenShell(QWidget* AOwner, TAppConfig& AConfig, const std::string& AConnId)
{
    const TSSHConnection* conn = AConfig.FindConnection(AConnId);
    if (!conn) {
        UIShowWarning(AOwner, UIStr(SShellNoProfileChosen));
        return false;
    }
    // The folder path tells apart two profiles of one name in different folders.
    const std::string name = TFolderIndex(AConfig).ProfilePath(*conn);
    // Message boxes and the nested event loop can outlive the owner window; QPointer then yields
    // null instead of a dangling pointer.
    QPointer<QWidget> owner(AOwner);
    for (;;) {
        // The chain is built again in every round, because a key just trusted changes what the
        // next check finds.
        std::vector<TConnectParams> chain;
        std::vector<std::string> ids;
        std::string error;
        if (!ShellChain(AConfig, name, chain, ids, error)) {
            UIShowError(owner, QString::fromStdString(error));
            return false;
        }
        // The wait cursor covers only the key check, so it is restored before any box below
        // appears.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const TCheck check = CheckKeys(chain);
        QApplication::restoreOverrideCursor();
        if (check.Ok)
            break;
        // A new key: asked about, kept, and the chain checked again (the next hop may be new too).
        if (check.Problem.Hop < 0 || check.Problem.Changed) {
            UIShowError(owner, QString::fromStdString(check.Error));
            return false;
        }
        // Hop indexes both chain and ids; with a jump host followed by a target, Hop 1 asks about
        // the target, shown as host:port, for example "example.org:22".
        const TConnectParams& hop = chain[static_cast<size_t>(check.Problem.Hop)];
        const std::string where = hop.Host + ":" + std::to_string(hop.Port);
        if (!UIConfirm(owner, QString::fromStdString(
                                  StrFormat(SShellAskTrust, where.c_str(), check.Problem.Fingerprint.c_str()))))
            return false;
        // Looked up again: the settings may have changed while the check ran.
        TSSHConnection* trusted = AConfig.FindConnection(ids[static_cast<size_t>(check.Problem.Hop)]);
        if (!trusted)
            return false;
        trusted->AddTrust(check.Problem.Fingerprint);
        if (!UISaveConfig(owner, AConfig))
            return false;
    }

    // The terminal is asked to run the runner with --ssh and the profile's folder path.
    const std::vector<std::string> runner = {ShellHooks().Runner, "--ssh", name};
    // When TERMINAL is unset, an empty string is passed, so TerminalCommand only sees the setting
    // and what Find locates.
    const char* envTerminal = std::getenv("TERMINAL");
    std::vector<std::string> argv;
    std::string error;
    if (!TerminalCommand(AConfig.TerminalCommand, envTerminal ? envTerminal : "", ShellHooks().Find, runner, argv,
                         error)) {
        UIShowError(owner, QString::fromStdString(error));
        return false;
    }
    // No argv and no error means no terminal was found: the user may copy the runner's command
    // line to the clipboard, and the call still returns false.
    if (argv.empty()) {
        const std::string line = ShellJoin(runner);
        if (UIConfirm(owner, QString::fromStdString(StrFormat(SShellNoTerminal, line.c_str()))))
            QGuiApplication::clipboard()->setText(QString::fromStdString(line));
        return false;
    }
    if (!ShellHooks().Launch(argv, error)) {
        UIShowError(owner,
                    QString::fromStdString(StrFormat(SShellCannotStartTerminal, argv[0].c_str(), error.c_str())));
        return false;
    }
    return true;
}
