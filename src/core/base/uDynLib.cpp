/*
 * Wraps the dynamic loader: opening a library with its error turned into text, symbol lookup, and
 * a mutex-guarded one-time load whose outcome later callers reuse.
 */
#include "core/base/uDynLib.h"

#include <dlfcn.h>

void TDlCloser::operator()(void* AHandle) const
{
    if (AHandle)
        ::dlclose(AHandle);
}

TDlHandle OpenSharedLibrary(const std::string& AName, std::string& AMessage)
{
    AMessage.clear();
    TDlHandle handle(::dlopen(AName.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!handle) {
        const char* message = ::dlerror();
        AMessage = message ? message : "";
    }
    return handle;
}

bool TLoadOnce::Load(const std::function<bool(std::string&)>& AOpen, std::string& AError)
{
    AError.clear();
    std::lock_guard<std::mutex> guard(FLock);
    // Only the first caller runs AOpen; its result and message are cached for every later call.
    if (!FTried) {
        FTried = true;
        FLoaded = AOpen(FLoadError);
    }
    if (!FLoaded)
        AError = FLoadError;
    return FLoaded;
}

void* FindEntry(void* AHandle, const char* AName)
{
    return ::dlsym(AHandle, AName);
}
