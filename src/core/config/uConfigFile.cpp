// The settings file on disk: where it lives, reading it with the stamp of its version, the lock several writers
// share, links kept, and Load and Save over them.
#include "core/config/uAppConfig.h"
#include "core/profile/uFolders.h"

#include "core/base/uAppInfo.h"
#include "core/base/uFileUtil.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/base/uUtf8.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::string GConfigFilePath;
bool GConfigFilePathResolved = false;
std::string GConfigDirOverride;

namespace {

bool ProbeWritable(const std::string& ADir)
{
    if (!MakeDirs(ADir, 0700))
        return false;
    std::string probe = PathJoin(ADir, CONFIG_PROBE_FILE_NAME);
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, "1", 1) == 1;
    ok = (::close(fd) == 0) && ok;
    ::unlink(probe.c_str());
    return ok;
}

std::string UserConfigDir()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/')
        return PathJoin(xdg, APP_TITLE);
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return PathJoin(PathJoin(home, ".config"), APP_TITLE);
    return {};
}

} // namespace

std::string ConfigTempDir()
{
    std::string dir = PathJoin(TempDir(), std::string(CONFIG_TEMP_DIR_NAME) + "-" + std::to_string(::getuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st
    {
    };
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return {};
    return dir;
}

namespace {

std::string FreeName(const std::string& ABase)
{
    if (!FileExists(ABase))
        return ABase;
    for (int i = 1;; ++i) {
        std::string candidate = ABase + "." + std::to_string(i);
        if (!FileExists(candidate))
            return candidate;
    }
}

// The stamp of the file version AStat describes.
TAppConfig::TFileStamp StampOfStat(const struct stat& AStat)
{
    return {true,
            static_cast<uint64_t>(AStat.st_dev),
            static_cast<uint64_t>(AStat.st_ino),
            static_cast<int64_t>(AStat.st_size),
            static_cast<int64_t>(AStat.st_mtim.tv_sec),
            static_cast<int64_t>(AStat.st_mtim.tv_nsec)};
}

bool StampOf(const std::string& APath, TAppConfig::TFileStamp& AStamp)
{
    struct stat st
    {
    };
    if (::stat(APath.c_str(), &st) != 0)
        return false;
    AStamp = StampOfStat(st);
    return true;
}

// Reads the whole settings file with the stamp of the version read. A missing file is no error (AExists false);
// any other failure gives the system's reason in AError.
bool ReadSettingsFile(const std::string& APath, std::string& AText, bool& AExists, TAppConfig::TFileStamp& AStamp,
                      std::string& AError)
{
    AText.clear();
    AExists = true;
    AStamp = {};
    int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            AExists = false;
            return true;
        }
        AError = std::strerror(errno);
        return false;
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) == 0)
        AStamp = StampOfStat(st);
    const size_t hint = AStamp.Known && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    if (!ReadAllFrom(fd, AText, hint)) {
        AError = std::strerror(errno);
        ::close(fd);
        AText.clear();
        AStamp = {};
        return false;
    }
    ::close(fd);
    return true;
}

// The file's text as it is read: every byte that is not part of valid UTF-8 replaced (AReplaced then true). A file
// this program wrote is valid as it is and is taken without a copy.
std::string UsableText(std::string AText, bool& AReplaced)
{
    AReplaced = false;
    return IsValidUtf8(AText) ? std::move(AText) : ReplaceInvalidUtf8(AText, AReplaced);
}

// The file a chain of symbolic links ends at (APath itself when it is no link); relative links count from
// the folder of the link.
std::string LinkTarget(const std::string& APath)
{
    std::string path = APath;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st
        {
        };
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::vector<char> buf(4096);
        ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
        if (n <= 0)
            return path;
        std::string link(buf.data(), static_cast<size_t>(n));
        if (link.front() == '/') {
            path = link;
        } else {
            auto slash = path.rfind('/');
            path = slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
        }
    }
    return path;
}

// An exclusive flock on a lock file, held for its lifetime. Threads and processes alike wait for each other,
// since each holder opens the file itself. When the lock file cannot be made (a read-only folder) nothing is
// locked: the write that follows fails there too and says why.
class TFileLock
{
public:
    explicit TFileLock(const std::string& APath) : FFd(::open(APath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        while (FFd >= 0 && ::flock(FFd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~TFileLock()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

private:
    int FFd;
};

} // namespace

std::string ConfigFilePath()
{
    if (GConfigFilePathResolved)
        return GConfigFilePath;
    std::vector<std::string> candidates;
    if (!GConfigDirOverride.empty())
        candidates.push_back(GConfigDirOverride);
    candidates.push_back(UserConfigDir());
    // An installed program's folder (/usr/bin) is every user's: settings stay per user.
    if (!IsInstalledProgramDir())
        candidates.push_back(ProgramDir());
    candidates.push_back(ConfigTempDir());

    // A settings file already there keeps its folder, even one that is read-only or full now: moving on would
    // start from empty settings and write them somewhere else. Without a file, the folder must take one.
    GConfigFilePath.clear();
    for (const auto& dir : candidates) {
        struct stat st
        {
        };
        if (!dir.empty() && (::lstat(PathJoin(dir, CONFIG_FILE_NAME).c_str(), &st) == 0 || ProbeWritable(dir))) {
            GConfigFilePath = PathJoin(dir, CONFIG_FILE_NAME);
            break;
        }
    }
    GConfigFilePathResolved = true;
    return GConfigFilePath;
}

void ConfigFilePathReset()
{
    GConfigFilePath.clear();
    GConfigFilePathResolved = false;
}

void TAppConfig::Load()
{
    ClearConnections();
    ClearCommands();
    ClearGroups();
    ResetSettings();
    FLoadNotice.clear();
    FBaseText.clear();
    FStamp = TFileStamp{};
    if (FileName.empty())
        return;

    std::string text, error;
    bool exists = true;
    TFileStamp stamp;
    if (!ReadSettingsFile(FileName, text, exists, stamp, error)) {
        FLoadNotice = StrFormat(SConfigCannotRead, FileName.c_str(), error.c_str());
        return;
    }
    if (!exists) {
        FStamp = stamp;
        return;
    }
    bool replaced = false;
    std::string usable = UsableText(std::move(text), replaced);
    if (!usable.empty() && !LoadFromText(usable))
        return; // the first save keeps the file aside: its stamp stays unknown, so the save reads it again
    if (replaced)
        FLoadNotice = StrFormat(SConfigNotUtf8, FileName.c_str(), FreeName(FileName + CONFIG_BROKEN_SUFFIX).c_str());
    else
        FStamp = stamp;
    if (FBadSecret)
        FLoadNotice += (FLoadNotice.empty() ? "" : "\n") + StrFormat(SConfigBadSecret, FileName.c_str());
    if (const auto broken = FolderProblems(*this); !broken.empty()) {
        std::string names;
        for (const auto& n : broken)
            names += (names.empty() ? "" : ", ") + n;
        FLoadNotice +=
            (FLoadNotice.empty() ? "" : "\n") + StrFormat(SConfigFolderBroken, FileName.c_str(), names.c_str());
    }
    FBaseText = std::move(usable);
}

bool TAppConfig::Save(std::string& AError)
{
    AError.clear();
    if (FileName.empty())
        return true;
    // Written where a link points, so the link stays; the lock sits beside the file that is replaced.
    const std::string target = LinkTarget(FileName);
    TFileLock lock(target + CONFIG_LOCK_SUFFIX);

    std::string text;
    bool exists = true;
    TFileStamp stamp;
    std::unique_ptr<TAppConfig> theirs;
    if (!FStamp.Known || !StampOf(target, stamp) || !(stamp == FStamp)) {
        if (!ReadSettingsFile(target, text, exists, stamp, AError)) {
            AError = StrFormat(SConfigCannotRead, FileName.c_str(), AError.c_str());
            return false;
        }
        bool replaced = false;
        const std::string usable = exists ? UsableText(text, replaced) : std::string();
        theirs.reset(new TAppConfig(TNoResolve{}));
        const bool parsed = usable.empty() || theirs->LoadFromText(usable);
        // What another program wrote and this one cannot read is kept as it was before it is replaced.
        if (exists && !text.empty() && (replaced || !parsed)) {
            const std::string aside = FreeName(FileName + CONFIG_BROKEN_SUFFIX);
            std::string error;
            if (!WriteFileAtomic(aside, text, 0600, error)) {
                AError = StrFormat(SConfigCannotKeepAside, FileName.c_str(), aside.c_str(), error.c_str());
                return false;
            }
        }
        // Nothing on disk, or nothing readable: nothing changed elsewhere that could be kept.
        if (!exists || !parsed || usable.empty())
            theirs.reset();
    }

    // Without a version on disk that differs from the one loaded, this program's state is the result as it is.
    std::unique_ptr<TAppConfig> merged = theirs ? MergedWith(*theirs) : nullptr;
    std::string written = (merged ? *merged : *this).ToText();
    if (!WriteFileAtomic(target, written, 0600, AError))
        return false;
    FLastSave = TSaveReport{};
    if (merged)
        TakeMerged(*merged);
    FBaseText = std::move(written);
    FStamp = StampOf(target, stamp) ? stamp : TFileStamp{};
    return true;
}
