// Asking the update service whether a newer version exists and downloading its installer.
// Blocking functions without shared state: a worker thread runs them, reports progress through a callback
// and stops them through a cancel callback. Nothing here touches the user interface.
#pragma once

#include "core/base/uAppInfo.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

inline constexpr int HTTP_TIMEOUT_MS = 4000;        // connect time-out, and longest stall while receiving
inline constexpr int HTTP_READ_DEADLINE_MS = 15000; // longest total time for the version answer
inline constexpr int DOWNLOAD_DEADLINE_MS = 120000; // longest total time for the installer
inline constexpr size_t HTTP_READ_BUFFER_SIZE = 16384;
inline constexpr size_t UPDATE_ANSWER_MAX_BYTES = 1024 * 1024; // a version answer is a few hundred bytes
inline constexpr const char* UPDATE_USER_AGENT = APP_TITLE;
inline constexpr const char* UPDATE_VERSION_PATH = "/api/orvanel/version";

struct TUpdateInfo
{
    bool HasUpdate = false;  // the service offers a version newer than APP_VERSION
    std::string Version;     // "current_version"
    std::string ReleaseDate; // "release_date"
    std::string Notes;       // "release_notes"
    std::string DownloadURL; // "download_url", unresolved
    std::string Error;       // why the check failed, else empty
    std::string Sha256;      // "sha256": hex SHA-256 digest of the installer
    bool OverHttps = false;  // the answer came over HTTPS; only then may its installer be downloaded
};

class TLibCurlLoader;

// Receives a whole percentage of the download.
using TDownloadProgress = std::function<void(int32_t APercent)>;
// Returns true when the transfer is to stop.
using TIsCancelled = std::function<bool()>;

// Where the update service lives and how long a transfer may take. The program uses the defaults; tests
// point the functions at a local service with short limits.
struct TUpdateOptions
{
    std::string BaseURL = WEBSITE_URL;
    int TimeoutMs = HTTP_TIMEOUT_MS;
    int ReadDeadlineMs = HTTP_READ_DEADLINE_MS;
    int DownloadDeadlineMs = DOWNLOAD_DEADLINE_MS;
    // Tests only: a PEM file whose certificates are trusted in place of the system's. Empty in the program.
    std::string TrustedCAFile;
    // Tests only: another libcurl in place of the process's (LibCurl()). Null in the program.
    TLibCurlLoader* Curl = nullptr;
};

// The message for a transfer that failed with libcurl's code ACode (a CURLcode): the step that failed in words,
// then AReason, libcurl's own text for the code. AOpened: the answer had begun, so reading it failed.
std::string TransferErrorText(int ACode, bool AOpened, const std::string& AReason);

// Always "en".
std::string CurrentLocale();

// The value of the leading digits of a version segment ("3-beta" gives 3); 0 when there are none or the
// value does not fit 32 bits.
int32_t PartValue(std::string_view APart);

// 1 when ARemote is newer than ALocal, -1 when older, 0 when the first three segments are equal.
// A leading "v" or "V" is ignored; segments are separated by "." only.
int32_t CompareVersions(const std::string& ARemote, const std::string& ALocal);

// The absolute address of a "download_url" with the locale parameter appended; empty for an empty text.
// "//host/x" gets "https:", "/x" and "x" are taken relative to ABase, an address with "://" stays as is.
std::string ResolveDownloadURL(const std::string& ARel, const std::string& ABase = WEBSITE_URL);

// AURL with a leading "https://" replaced by "http://".
std::string ToHttpURL(const std::string& AURL);

// ABase + "/api/orvanel/version?locale=" + the locale.
std::string VersionCheckURL(const std::string& ABase);

// Decodes a version answer into AInfo (every field but OverHttps). False with AInfo.Error when the answer is
// not a JSON object or carries "error".
[[nodiscard]] bool ParseUpdateAnswer(const std::string& ABody, TUpdateInfo& AInfo);

// Asks the update service, over HTTPS and, when that fails, once more over plain HTTP. True when the service
// gave a usable answer, with or without an update; else false with AInfo.Error.
[[nodiscard]] bool CheckForUpdate(TUpdateInfo& AInfo, const TUpdateOptions& AOptions = {},
                                  const TIsCancelled& AIsCancelled = {});

// Streams an https:// address into ADest: the body goes to a temporary file beside ADest that is renamed
// over ADest only when complete and its SHA-256 equals ASha256 (hex). On every failure nothing is left
// behind and AError says why. AOnProgress and AIsCancelled may be empty; both run on the calling thread.
[[nodiscard]] bool DownloadToFile(const std::string& AURL, const std::string& ADest, const std::string& ASha256,
                                  const TDownloadProgress& AOnProgress, const TIsCancelled& AIsCancelled,
                                  std::string& AError, const TUpdateOptions& AOptions = {});

// The installer's file name for an offered version: "Orvanel_setup_en_<version>.exe", where the version keeps
// only ASCII letters, digits, ".", "-" and "_" and never forms "..". False when nothing usable remains.
[[nodiscard]] bool InstallerFileName(const std::string& AVersion, std::string& AName, std::string& AError);

// InstallerFileName inside ADir; false also when the result would leave ADir.
[[nodiscard]] bool InstallerFilePath(const std::string& AVersion, const std::string& ADir, std::string& APath,
                                     std::string& AError);

// Downloads the installer a successful check offered into ADir and verifies it. Refuses when the answer did
// not come over HTTPS, the address is not https:// or the answer has no SHA-256 digest. APath receives the
// installer's path on success.
[[nodiscard]] bool DownloadInstaller(const TUpdateInfo& AInfo, const std::string& ADir,
                                     const TDownloadProgress& AOnProgress, const TIsCancelled& AIsCancelled,
                                     std::string& APath, std::string& AError, const TUpdateOptions& AOptions = {});
