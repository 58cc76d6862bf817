/*
 * Path and whole-file helpers on POSIX. The program's folder comes from /proc/self/exe, and
 * shipped data files are looked for beside it and then under the install prefix. Files are read
 * and replaced whole. A scoped closer owns each descriptor so early returns close it;
 * WriteFileAtomic releases it to check close's own result before renaming.
 */
#include "core/base/uFileUtil.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

std::string ErrnoText(int AErr)
{
    return std::strerror(AErr);
}

// Closes a descriptor when it goes out of scope.
class TFdCloser
{
public:
    explicit TFdCloser(int AFd) : FFd(AFd) {}
    ~TFdCloser()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    // Disarms the destructor and hands the descriptor over, so the caller can check close's
    // result.
    int Release()
    {
        int fd = FFd;
        FFd = -1;
        return fd;
    }
    TFdCloser(const TFdCloser&) = delete;
    TFdCloser& operator=(const TFdCloser&) = delete;

private:
    int FFd;
};

// share/orvanel of the prefix a program in AProgramDir is installed under (AProgramDir's parent).
std::string InstalledDataDir(const std::string& AProgramDir)
{
    // Example: /usr/local/bin gives /usr/local/share/orvanel; a folder directly under the root, or
    // one with no slash, gives /share/orvanel.
    const auto slash = AProgramDir.rfind('/');
    const std::string prefix = slash == std::string::npos || slash == 0 ? std::string() : AProgramDir.substr(0, slash);
    return prefix + "/share/orvanel";
}

} // namespace

std::string ProgramDir()
{
    std::vector<char> buf(4096);
    // readlink adds no terminating NUL; its returned length bounds the string.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return {};
    std::string path(buf.data(), static_cast<size_t>(n));
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    // A program in the root folder gives '/', not an empty string.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string DataFilePath(const std::string& AName, const std::string& AProgramDir)
{
    std::string beside = PathJoin(AProgramDir, AName);
    if (::access(beside.c_str(), F_OK) == 0)
        return beside;
    return PathJoin(InstalledDataDir(AProgramDir), AName);
}

bool IsInstalledProgramDir(const std::string& AProgramDir)
{
    struct stat st
    {
    };
    return !AProgramDir.empty() && ::stat(InstalledDataDir(AProgramDir).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string TempDir()
{
    const char* tmp = std::getenv("TMPDIR");
    // An unset, empty or relative TMPDIR falls back to /tmp; trailing slashes are trimmed, but '/'
    // alone stays.
    std::string dir = (tmp && *tmp == '/') ? tmp : "/tmp";
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string PathJoin(std::string_view ADir, std::string_view AName)
{
    std::string result(ADir);
    if (!result.empty() && result.back() != '/')
        result += '/';
    result += AName;
    return result;
}

bool FileExists(const std::string& APath)
{
    struct stat st
    {
    };
    return ::stat(APath.c_str(), &st) == 0;
}

bool ReadAllFrom(int AFd, std::string& AData, size_t ASizeHint)
{
    if (ASizeHint > 0)
        AData.reserve(AData.size() + ASizeHint);
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(AFd, buf, sizeof buf);
        // Zero means end of file; EINTR retries, and other errors return false with errno kept.
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        AData.append(buf, static_cast<size_t>(n));
    }
}

bool ReadFileBytes(const std::string& APath, std::string& AData, std::string& AError)
{
    AData.clear();
    int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        AError = "Cannot open " + APath + ": " + ErrnoText(errno);
        return false;
    }
    TFdCloser closer(fd);
    struct stat st
    {
    };
    // The fstat size only reserves room; reading goes on to end of file whatever size was
    // reported.
    const size_t hint = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    if (!ReadAllFrom(fd, AData, hint)) {
        AError = "Cannot read " + APath + ": " + ErrnoText(errno);
        AData.clear();
        return false;
    }
    return true;
}

bool WriteFileAtomic(const std::string& APath, std::string_view AData, unsigned AMode, std::string& AError)
{
    auto fail = [&](const std::string& ATemp, int AErr) {
        if (!ATemp.empty())
            ::unlink(ATemp.c_str());
        AError = "Cannot write " + APath + ": " + ErrnoText(AErr);
        return false;
    };

    // The temporary file sits in the target's folder, so rename replaces the target in one step on
    // the same file system.
    std::string tmpl = APath + ".tmp-XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return fail({}, errno);
    TFdCloser closer(fd);
    // fchmod on the descriptor sets AMode exactly, unaffected by the umask, before any data goes
    // in.
    if (::fchmod(fd, AMode) != 0)
        return fail(tmpl, errno);

    const char* p = AData.data();
    size_t left = AData.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(tmpl, errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // Flushing before rename keeps the new name from pointing at unwritten data after a crash.
    if (::fsync(fd) != 0)
        return fail(tmpl, errno);
    if (::close(closer.Release()) != 0)
        return fail(tmpl, errno);
    if (::rename(tmpl.c_str(), APath.c_str()) != 0)
        return fail(tmpl, errno);
    return true;
}

bool MakeDirs(const std::string& APath, unsigned AMode)
{
    if (APath.empty())
        return false;
    struct stat st
    {
    };
    // An existing path counts only when it is a folder; a file of that name fails.
    if (::stat(APath.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    auto slash = APath.find_last_of('/');
    // slash > 0 stops at the root, so '/a' does not recurse into an empty parent.
    if (slash != std::string::npos && slash > 0) {
        if (!MakeDirs(APath.substr(0, slash), AMode))
            return false;
    }
    // EEXIST is allowed since the folder may appear between stat and mkdir; the final stat
    // confirms it is a folder.
    if (::mkdir(APath.c_str(), AMode) != 0 && errno != EEXIST)
        return false;
    return ::stat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
