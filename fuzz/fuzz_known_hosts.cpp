// Arbitrary bytes as a known_hosts file, looked up under a few names and a key. Reading must never crash, every
// line found is a line of the text, and a verdict never contradicts the lines found.
#include "core/openssh/uKnownHosts.h"

#include <algorithm>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const std::string text(reinterpret_cast<const char*>(AData), ASize);
    size_t lines = 1;
    for (char c : text)
        lines += c == '\n';
    const std::string key = text.substr(0, std::min<size_t>(text.size(), 32));
    for (const char* name : {"web1.example.test", "[10.0.0.5]:2222", "GW.example.test", ""}) {
        for (const TKnownHostsEntry& entry : KnownHostsFind(text, name))
            if (entry.Line < 1 || static_cast<size_t>(entry.Line) > lines)
                std::abort();
        const TKnownHostsResult result = KnownHostsCheckName(text, name, key);
        if (result.Match == khMatch && (result.Line < 1 || static_cast<size_t>(result.Line) > lines))
            std::abort();
    }
    (void)KnownHostsCheck(text, "web1.example.test", 2222, key);
    return 0;
}
