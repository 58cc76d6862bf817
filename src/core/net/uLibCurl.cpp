#include "core/net/uLibCurl.h"

#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"

TLibCurlLoader::TLibCurlLoader(std::string AFileName) : FFileName(std::move(AFileName)) {}

bool TLibCurlLoader::Load(std::string& AError)
{
    AError.clear();
    std::lock_guard<std::mutex> guard(FLock);
    if (FLoaded)
        return true;
    if (FTried) {
        AError = FLoadError;
        return false;
    }
    FTried = true;

    std::string message;
    TDlHandle handle = OpenSharedLibrary(FFileName, message);
    if (!handle) {
        FLoadError = StrFormat(SCurlLoadFailed, FFileName.c_str(), message.c_str());
        AError = FLoadError;
        return false;
    }
    std::string missing;
    TLibCurlApi api;
#define ORVANEL_LIBCURL_BIND(AName, ARequired) BindEntry(handle.get(), #AName, ARequired, api.AName, missing);
    ORVANEL_LIBCURL_ENTRIES(ORVANEL_LIBCURL_BIND)
#undef ORVANEL_LIBCURL_BIND
    if (!missing.empty()) {
        FLoadError = StrFormat(SCurlMissingEntries, FFileName.c_str(), missing.c_str());
        AError = FLoadError;
        return false;
    }
    // Not safe to race with other threads' first transfers: done here, under the lock, before anyone sees the
    // entries.
    CURLcode rc = api.curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) {
        FLoadError = StrFormat(SCurlInitFailed, FFileName.c_str(), static_cast<int>(rc));
        AError = FLoadError;
        return false;
    }
    FApi = api;
    FLoaded = true;
    handle.release(); // kept for the rest of the process, see the class comment
    return true;
}

TLibCurlLoader& LibCurl()
{
    static TLibCurlLoader loader;
    return loader;
}
