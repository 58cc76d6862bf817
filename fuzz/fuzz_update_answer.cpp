// Arbitrary bytes as the update service's answer. Reading it must never crash; an answer that was read carries
// no error, and one that was refused offers no update.
#include "core/update/uUpdate.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const std::string body(reinterpret_cast<const char*>(AData), ASize);
    TUpdateInfo info;
    info.OverHttps = (ASize % 2) == 0;
    const bool ok = ParseUpdateAnswer(body, info);
    if ((ok && !info.Error.empty()) || (!ok && info.HasUpdate))
        std::abort();
    return 0;
}
