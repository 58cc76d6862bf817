/*
 * Keeps only one instance per user by holding an exclusive, non-blocking flock on a lock file
 * through an open descriptor, which the destructor closes and process exit also releases. A caller
 * first gets a path from DefaultLockPath and then calls Acquire with it. BellPath derives the
 * socket name beside that lock file.
 */
#include "core/config/uSingleInstance.h"

#include "core/base/uAppInfo.h"
#include "core/base/uFileUtil.h"
#include "core/config/uAppConfig.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

TSingleInstance::~TSingleInstance()
{
    if (FFd >= 0)
        ::close(FFd);
}

bool TSingleInstance::Acquire(const std::string& ALockPath)
{
    // A second Acquire on an object that already holds the lock succeeds without opening the file
    // again.
    if (FFd >= 0)
        return true;
    if (ALockPath.empty())
        return false;
    // Close-on-exec: a program started from here (the installer) must not inherit the lock.
    int fd = ::open(ALockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting, and the descriptor is
    // closed so a failed attempt keeps nothing open.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    FFd = fd;
    return true;
}

std::string TSingleInstance::DefaultLockPath()
{
    std::string name = std::string(MUTEX_NAME) + ".lock";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute, writable runtime directory is used; otherwise the lock goes in the
    // settings file's directory.
    if (runtime && *runtime == '/' && ::access(runtime, W_OK) == 0)
        return PathJoin(runtime, name);
    std::string settings = ConfigFilePath();
    if (settings.empty())
        return {};
    return PathJoin(settings.substr(0, settings.rfind('/')), name);
}

std::string TSingleInstance::BellPath(const std::string& ALockPath)
{
    static const std::string Lock = ".lock";
    std::string path = ALockPath;
    // "/run/user/1000/app.lock" becomes "/run/user/1000/app.sock", and a path not ending in
    // ".lock" just gets ".sock" appended.
    if (path.size() >= Lock.size() && path.compare(path.size() - Lock.size(), Lock.size(), Lock) == 0)
        path.resize(path.size() - Lock.size());
    return path.empty() ? std::string() : path + ".sock";
}
