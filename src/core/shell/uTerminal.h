// Which terminal program Open Shell starts, and how it is given the command to run in it.
#pragma once

#include <functional>
#include <string>
#include <vector>

// A program's full path when it is installed (found on PATH, or a path that names an executable), else empty.
using TFindProgram = std::function<std::string(const std::string& AProgram)>;
// The PATH search that TFindProgram stands for outside tests.
std::string FindOnPath(const std::string& AProgram);

// The command line that opens a terminal running ACmd, from the first of: the setting ATemplate (words, with
// quotes; "{cmd}" as a word stands for ACmd's words, inside a word for ACmd as one shell line; without it ACmd
// goes at the end), the program $TERMINAL names (AEnvTerminal, given "-e"), x-terminal-emulator ("-e"), and the
// first installed of the common terminals, each with its own way of taking a command. Empty when none is found.
// False with the cause when the setting cannot be read (an unclosed quote).
[[nodiscard]] bool TerminalCommand(const std::string& ATemplate, const std::string& AEnvTerminal,
                                   const TFindProgram& AFind, const std::vector<std::string>& ACmd,
                                   std::vector<std::string>& AArgv, std::string& AError);
