// Arbitrary text as a settings document: loading must never crash, and what a load produces must survive a
// save and a second load unchanged.
#include "uAppConfig.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    TJson json = TJson::parse(reinterpret_cast<const char*>(AData), reinterpret_cast<const char*>(AData) + ASize,
                              nullptr, false);
    TAppConfig config;
    config.LoadFromJson(json.is_discarded() ? nullptr : &json);
    std::string text = config.ToText();

    TJson again = TJson::parse(text, nullptr, false);
    if (!again.is_object())
        std::abort();
    TAppConfig reloaded;
    reloaded.LoadFromJson(&again);
    if (reloaded.ToText() != text)
        std::abort();
    return 0;
}
