// Counts this process's threads by the name their code gives them, so tests can see workers come and go.
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>

inline int ThreadsNamed(const std::string& AName)
{
    int n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            n += name == AName;
        }
        ::closedir(dir);
    }
    return n;
}
