// Words for a POSIX shell: quoting one argument, and joining an argument list into a command line.
#pragma once

#include <string>
#include <vector>

// AText as one word for a POSIX shell: unchanged when it is a plain, non-empty word (letters, digits and
// @%+=:,./_-), else in single quotes.
std::string ShellWord(const std::string& AText);
// The words of AArgs, each as ShellWord gives it, joined by single spaces.
std::string ShellJoin(const std::vector<std::string>& AArgs);
