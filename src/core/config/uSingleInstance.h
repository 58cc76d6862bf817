// Lets only one instance of the program run per user: an exclusive lock on a per-user file, held until exit.
#pragma once

#include <string>

class TSingleInstance
{
public:
    TSingleInstance() = default;
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // True when this object now holds the lock; false when another holder has it or it cannot be taken.
    [[nodiscard]] bool Acquire(const std::string& ALockPath);

    // The lock file named after the instance mutex: in $XDG_RUNTIME_DIR, else beside the settings file.
    static std::string DefaultLockPath();
    // The running instance's local socket, beside the lock ALockPath: its name with ".sock" for ".lock".
    static std::string BellPath(const std::string& ALockPath);

private:
    int FFd = -1;
};
