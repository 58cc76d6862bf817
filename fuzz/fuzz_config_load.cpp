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

// Members of every object in the tree, nested ones included.
size_t MemberCount(const TJson& AJson)
{
    size_t count = AJson.is_object() ? AJson.size() : 0;
    if (AJson.is_structured())
        for (const auto& child : AJson)
            count += MemberCount(child);
    return count;
}

// Member names as the text has them, repeats included.
size_t NamesInText(std::string_view AText)
{
    size_t names = 0;
    TJson::parse(
        AText.begin(), AText.end(),
        [&](int, nlohmann::json::parse_event_t AEvent, TJson&) {
            names += AEvent == nlohmann::json::parse_event_t::key;
            return true;
        },
        false);
    return names;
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
    // A name repeated in one object is not interoperable JSON: the tree keeps its first place and last value, the
    // streaming reader meets each in turn, and the members they keep as unknown can land in other places. Both
    // still load it and keep every member; the two must agree on every document without repeated names.
    const bool repeatedNames = !json.is_discarded() && NamesInText(input) != MemberCount(json);
    if (!repeatedNames && streamed.ToText() != text)
        std::abort();

    TAppConfig reloaded;
    if (!reloaded.LoadFromText(text) || reloaded.ToText() != text)
        std::abort();
    return 0;
}
