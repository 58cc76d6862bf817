// What the run-time bindings of shared libraries (libssh2, libcurl) share: opening a library and binding its
// entry points by name into a table typed from the library's own header.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct TDlCloser
{
    void operator()(void* AHandle) const;
};
// An open shared library, closed when dropped.
using TDlHandle = std::unique_ptr<void, TDlCloser>;

// dlopen with RTLD_NOW | RTLD_LOCAL: every symbol is resolved now, so a broken library fails here and not at
// some later call, and none of its symbols leaks into the program's namespace. Null with the loader's own
// message in AMessage when the library cannot be opened.
TDlHandle OpenSharedLibrary(const std::string& AName, std::string& AMessage);

// The address of AName in AHandle, or null.
void* FindEntry(void* AHandle, const char* AName);

// Stores AName's address in AEntry, typed; an absent required entry joins the comma-separated list AMissing.
template <typename TFunction>
void BindEntry(void* AHandle, const char* AName, bool ARequired, TFunction& AEntry, std::string& AMissing)
{
    AEntry = reinterpret_cast<TFunction>(FindEntry(AHandle, AName));
    if (!AEntry && ARequired)
        AMissing += (AMissing.empty() ? "" : ", ") + std::string(AName);
}

// The load-once rule every run-time library binding follows: the first Load opens, binds and initialises under a
// lock; later calls, from any thread, return the same outcome and text without trying again (a library installed
// meanwhile takes effect after a restart). A library that loaded stays loaded for the rest of the process: a worker
// given up on may still be inside it while the process ends, and unloading libcurl would also unload the TLS
// library under OpenSSL's exit handlers.
class TLoadOnce
{
public:
    // AOpen does the work once: true when the library is usable, else false with the user's text in its argument.
    [[nodiscard]] bool Load(const std::function<bool(std::string&)>& AOpen, std::string& AError);

private:
    std::mutex FLock;
    bool FTried = false;
    bool FLoaded = false;
    std::string FLoadError;
};

// For a table of entries X(name, required): one field typed from the header's prototype of that name.
#define ORVANEL_DL_ENTRY_FIELD(AName, ARequired) decltype(&::AName) AName = nullptr;
