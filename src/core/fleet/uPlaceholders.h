// Placeholders in a command text, filled in per server before the command runs: {host}, {port}, {user},
// {name}; "{{" and "}}" stand for literal braces.
#pragma once

#include "core/base/uShellWord.h"
#include "core/config/uAppConfig.h"

#include <string>

// Checks the placeholders of ATemplate without a server: false with the reason for an unknown name, an
// unclosed "{" or a single "}".
[[nodiscard]] bool CheckPlaceholders(const std::string& ATemplate, std::string& AError);

// Fills in the placeholders of ATemplate from AConn into AOut. A value that is not a plain word (letters,
// digits and @%+=:,./_-) is inserted in single quotes, so a profile name such as "web; reboot" reaches the
// remote shell as one word and never as a command of its own.
[[nodiscard]] bool ExpandPlaceholders(const std::string& ATemplate, const TSSHConnection& AConn, std::string& AOut,
                                      std::string& AError);

// As ExpandPlaceholders, for a path: each value is inserted as it is, except that a "/" in it becomes "_" (and a
// value "." or ".." a "_"), so a value never leads into another folder.
[[nodiscard]] bool ExpandPathPlaceholders(const std::string& ATemplate, const TSSHConnection& AConn, std::string& AOut,
                                          std::string& AError);
