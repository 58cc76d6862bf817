// libcurl loaded at run time: the entry points the update check uses, bound by name from the shared library on
// first use. Linking libcurl would make the loader map and relocate it and its two dozen dependencies before
// main() on every start, while only the update check needs it. Its header only gives the types.
#pragma once

#include "core/base/uDynLib.h"

#include <curl/curl.h>

#include <string>

// Every bound entry, all required, in the order a missing-entries message names them.
#define ORVANEL_LIBCURL_ENTRIES(X)                                                                                     \
    X(curl_global_init, true)                                                                                          \
    X(curl_easy_init, true)                                                                                            \
    X(curl_easy_setopt, true)                                                                                          \
    X(curl_easy_getinfo, true)                                                                                         \
    X(curl_easy_cleanup, true)                                                                                         \
    X(curl_easy_strerror, true)                                                                                        \
    X(curl_slist_append, true)                                                                                         \
    X(curl_slist_free_all, true)                                                                                       \
    X(curl_multi_init, true)                                                                                           \
    X(curl_multi_add_handle, true)                                                                                     \
    X(curl_multi_perform, true)                                                                                        \
    X(curl_multi_poll, true)                                                                                           \
    X(curl_multi_info_read, true)                                                                                      \
    X(curl_multi_remove_handle, true)                                                                                  \
    X(curl_multi_cleanup, true)

// The bound entry points, each typed from its curl.h prototype.
struct TLibCurlApi
{
    ORVANEL_LIBCURL_ENTRIES(ORVANEL_DL_ENTRY_FIELD)
};

// The file the process loads, found by the system's library search.
inline constexpr const char* LIBCURL_FILE_NAME = "libcurl.so.4";

// One library load (see TLoadOnce): opens the file, binds the entries and calls curl_global_init. The program
// uses one per process (LibCurl); tests make their own with another file.
class TLibCurlLoader
{
public:
    explicit TLibCurlLoader(std::string AFileName = LIBCURL_FILE_NAME);
    TLibCurlLoader(const TLibCurlLoader&) = delete;
    TLibCurlLoader& operator=(const TLibCurlLoader&) = delete;

    // Thread-safe. The first call decides; later calls return the same outcome and text without trying again.
    [[nodiscard]] bool Load(std::string& AError);
    // The bound entries; only meaningful after a successful Load.
    const TLibCurlApi& Api() const { return FApi; }

private:
    bool Open(std::string& AError);

    TLoadOnce FOnce;
    std::string FFileName;
    TLibCurlApi FApi;
};

// The process-wide loader of LIBCURL_FILE_NAME, created on first use.
TLibCurlLoader& LibCurl();
