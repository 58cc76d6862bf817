// Arbitrary text as a settings document. Loading must never crash; the streaming reader used for the settings
// file and the tree reader used for backups must agree; and what a load produces must survive a save and a
// second load unchanged.
#include "core/base/uJsonDepth.h"
#include "core/config/uAppConfig.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// Items without an id get a fresh random one from each reader; those are the only allowed differences.
void AlignFreshIds(const TAppConfig& AFrom, TAppConfig& ATo)
{
    for (int i = 0; i < AFrom.GetConnectionCount() && i < ATo.GetConnectionCount(); ++i)
        if (AFrom.GetConnection(i)->Id.size() == 36 && ATo.GetConnection(i)->Id.size() == 36)
            ATo.GetConnection(i)->Id = AFrom.GetConnection(i)->Id;
    for (int i = 0; i < AFrom.GetCommandCount() && i < ATo.GetCommandCount(); ++i)
        if (AFrom.GetCommand(i)->Id.size() == 36 && ATo.GetCommand(i)->Id.size() == 36)
            ATo.GetCommand(i)->Id = AFrom.GetCommand(i)->Id;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    std::string_view input(reinterpret_cast<const char*>(AData), ASize);
    TAppConfig streamed;
    bool usable = streamed.LoadFromText(input);
    // Deeper than the settings can nest: refused, and not handed to the tree reader, which recurses.
    // The settings reader refuses more than 64 levels.
    if (JsonNestingDepth(input) > 64) {
        if (usable)
            std::abort();
        return 0;
    }

    TJson json = TJson::parse(input.begin(), input.end(), nullptr, false);
    if (usable != (!json.is_discarded() && json.is_object()))
        std::abort();
    TAppConfig config;
    config.LoadFromJson(json.is_discarded() ? nullptr : &json);
    AlignFreshIds(config, streamed);
    std::string text = config.ToText();
    if (streamed.ToText() != text)
        std::abort();

    TAppConfig reloaded;
    if (!reloaded.LoadFromText(text) || reloaded.ToText() != text)
        std::abort();
    return 0;
}
