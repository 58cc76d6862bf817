// What file-transfer tests share: folders the test server's login user may write, files of given bytes, and a small
// disk that fills up.
#pragma once

#include "SshdFixture.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <random>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Makes APath (a folder or file of the test) belong to AServer's login user, who differs from the test's own user
// when the tests run as root.
inline void GiveToLogin(const std::string& APath, const TSshdServer& AServer)
{
    if (const passwd* pw = ::getpwnam(AServer.User().c_str())) [[maybe_unused]]
        int rc = ::chown(APath.c_str(), pw->pw_uid, pw->pw_gid);
}

// A folder APath made for AServer's login user (mode 0755).
inline std::string LoginFolder(const std::string& APath, const TSshdServer& AServer)
{
    ::mkdir(APath.c_str(), 0755);
    ::chmod(APath.c_str(), 0755);
    GiveToLogin(APath, AServer);
    return APath;
}

inline std::string ReadAll(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& APath, const std::string& AData)
{
    std::ofstream(APath, std::ios::binary | std::ios::trunc) << AData;
}

// ASize bytes that repeat nowhere nearby, the same for the same seed.
inline std::string PatternBytes(size_t ASize, unsigned ASeed = 7)
{
    std::string data(ASize, '\0');
    std::mt19937_64 random(ASeed);
    for (size_t i = 0; i < ASize; i += 8) {
        const uint64_t v = random();
        for (size_t k = 0; k < 8 && i + k < ASize; ++k)
            data[i + k] = static_cast<char>(v >> (8 * k));
    }
    return data;
}

// The names in a folder other than "." and "..".
inline std::vector<std::string> FolderNames(const std::string& APath)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(APath.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.emplace_back(e->d_name);
        ::closedir(dir);
    }
    return names;
}

inline int ModeOf(const std::string& APath)
{
    struct stat st
    {
    };
    return ::lstat(APath.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// A tmpfs of a few hundred KiB mounted on a folder the login user owns, so a transfer fills it. Needs root (CI runs
// as root); Mount says why when it cannot.
class TSmallDisk
{
public:
    TSmallDisk() = default;
    ~TSmallDisk()
    {
        if (FMounted)
            ::umount2(FPath.c_str(), MNT_DETACH);
    }
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;

    [[nodiscard]] bool Mount(const std::string& APath, const TSshdServer& AServer, size_t AKiB, std::string& AError)
    {
        FPath = APath;
        ::mkdir(APath.c_str(), 0755);
        const passwd* pw = ::getpwnam(AServer.User().c_str());
        const std::string options =
            "size=" + std::to_string(AKiB) + "k,mode=0755" +
            (pw ? ",uid=" + std::to_string(pw->pw_uid) + ",gid=" + std::to_string(pw->pw_gid) : std::string());
        if (::mount("tmpfs", APath.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            AError =
                "cannot mount a small tmpfs for the disk-full case (needs root): " + std::string(std::strerror(errno));
            return false;
        }
        FMounted = true;
        return true;
    }

private:
    std::string FPath;
    bool FMounted = false;
};
