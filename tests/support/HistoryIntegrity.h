// What tests of several writers ask of a history file afterwards: is it whole, and has a file this process
// holds open been removed under it.
#pragma once

#include "core/history/uHistory.h"

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

// What SQLite's integrity check says of the file at APath ("ok" when whole).
inline std::string IntegrityCheck(const std::string& APath)
{
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(APath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        sqlite3_exec(
            db, "PRAGMA integrity_check",
            [](void* AOut, int, char** AValues, char**) {
                auto& out = *static_cast<std::string*>(AOut);
                out += (out.empty() ? "" : "\n") + std::string(AValues[0] ? AValues[0] : "");
                return 0;
            },
            &result, nullptr);
    else
        result = sqlite3_errmsg(db);
    sqlite3_close(db);
    return result;
}

// The history files this process holds open, as /proc names them ("/path/history.sqlite-wal (deleted)").
inline std::vector<std::string> OpenFileLinks()
{
    std::vector<std::string> links;
    for (int fd = 0; fd < 1024; ++fd) {
        char target[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t len = ::readlink(link.c_str(), target, sizeof(target) - 1);
        if (len > 0 && std::string_view(target, static_cast<size_t>(len)).find(HISTORY_FILE_NAME) != std::string::npos)
            links.emplace_back(target, static_cast<size_t>(len));
    }
    return links;
}
