// What the run-time bindings of shared libraries (libssh2, libcurl) share: opening a library and binding its
// entry points by name into a table typed from the library's own header.
#pragma once

#include <memory>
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

// For a table of entries X(name, required): one field typed from the header's prototype of that name.
#define ORVANEL_DL_ENTRY_FIELD(AName, ARequired) decltype(&::AName) AName = nullptr;
