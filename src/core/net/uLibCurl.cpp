#include "core/net/uLibCurl.h"

#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"

TLibCurlLoader::TLibCurlLoader(std::string AFileName) : FFileName(std::move(AFileName)) {}

bool TLibCurlLoader::Load(std::string& AError)
{
    return FOnce.Load([this](std::string& AOpenError) { return Open(AOpenError); }, AError);
}

bool TLibCurlLoader::Open(std::string& AError)
{
    std::string message;
    TDlHandle handle = OpenSharedLibrary(FFileName, message);
    if (!handle) {
        AError = StrFormat(SCurlLoadFailed, FFileName.c_str(), message.c_str());
        return false;
    }
    std::string missing;
    TLibCurlApi api;
#define ORVANEL_LIBCURL_BIND(AName, ARequired) BindEntry(handle.get(), #AName, ARequired, api.AName, missing);
    ORVANEL_LIBCURL_ENTRIES(ORVANEL_LIBCURL_BIND)
#undef ORVANEL_LIBCURL_BIND
    if (!missing.empty()) {
        AError = StrFormat(SCurlMissingEntries, FFileName.c_str(), missing.c_str());
        return false;
    }
    // Not safe to race with other threads' first transfers: done here, under the load lock, before anyone sees
    // the entries.
    CURLcode rc = api.curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) {
        AError = StrFormat(SCurlInitFailed, FFileName.c_str(), static_cast<int>(rc));
        return false;
    }
    FApi = api;
    handle.release(); // kept for the rest of the process (TLoadOnce)
    return true;
}

TLibCurlLoader& LibCurl()
{
    static TLibCurlLoader loader;
    return loader;
}
