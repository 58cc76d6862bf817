// Arbitrary bytes as ~/.ssh/config. Reading it must never crash, and every host it lists has a name and a port
// ssh accepts. Includes resolve inside an empty home folder, so only the input itself is read.
#include "core/openssh/uSSHConfigFile.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct TFuzzHome
{
    TFuzzHome()
    {
        char tmpl[] = "/tmp/orvanel-fuzz-ssh-XXXXXX";
        if (!::mkdtemp(tmpl))
            std::abort();
        Home = tmpl;
        File = Home + "/config";
    }
    std::string Home, File;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static const TFuzzHome home;
    FILE* f = std::fopen(home.File.c_str(), "wb");
    if (!f || std::fwrite(AData, 1, ASize, f) != ASize || std::fclose(f) != 0)
        std::abort();
    std::vector<TSSHConfigHost> hosts;
    std::vector<std::string> warnings;
    std::string error;
    if (!ParseSSHConfigFile(home.File, home.Home, hosts, warnings, error))
        return 0;
    for (const auto& h : hosts)
        if (h.Alias.empty() || h.Port < 1 || h.Port > 65535)
            std::abort();
    return 0;
}
