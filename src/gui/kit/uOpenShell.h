// Open Shell, from any window: the profile's host keys checked first (a new one is asked about here, a changed one
// refused), then the user's terminal started running "orvanel-run --ssh NAME".
#pragma once

#include "core/shell/uTerminal.h"

#include <functional>
#include <string>
#include <vector>

class QWidget;
class TAppConfig;

// Starts a terminal program (AArgv, program first) detached from this one; false with the cause.
using TTerminalLauncher = std::function<bool(const std::vector<std::string>& AArgv, std::string& AError)>;

// How Open Shell finds and starts programs; tests put recorders in their place.
struct TShellHooks
{
    TFindProgram Find = FindOnPath;
    TTerminalLauncher Launch;
    // The program the terminal runs: orvanel-run beside this program.
    std::string Runner;
};
// The hooks every Open Shell uses (main thread only).
TShellHooks& ShellHooks();

// Opens a shell to the profile with id AConnId of AConfig. A new host key the user trusts is kept in the profile
// and the settings saved. Every problem is shown to the user; true when the terminal started.
bool UIOpenShell(QWidget* AOwner, TAppConfig& AConfig, const std::string& AConnId);
