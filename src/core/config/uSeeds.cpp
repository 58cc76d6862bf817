/*
 * Fills a configuration in memory at start: SeedFirstRun seeds the command library when it is
 * empty, swaps an unchanged older seed set for the current one, and adds the demonstration
 * connections when there are none, making the first connection active. The tables in the anonymous
 * namespace hold the name and text of each seed, and IsExampleHost lets callers recognise the
 * demonstration hosts by their address range.
 */
#include "core/config/uSeeds.h"

#include <arpa/inet.h>
#include <cstdint>
#include <iterator>

namespace {

struct TSeedCommand
{
    const char* Name;
    const char* Command;
};

struct TDemoConnection
{
    const char* Name;
    const char* Host;
};

// The command library a new user starts with.
constexpr TSeedCommand Seeds[] = {
    {"Hostname", "hostname"},
    {"System Info (Windows)", "ver & echo %USERNAME%@%COMPUTERNAME%"},
    {"Disk Usage (Windows)",
     "powershell -NoProfile -Command \"Get-CimInstance Win32_LogicalDisk | Format-Table -AutoSize\""},
    {"Memory Usage (Windows)", "systeminfo | findstr /C:\"Physical Memory\""},
    {"System Info (Linux)", "uname -a; cat /etc/os-release"},
    {"Disk Usage (Linux)", "df -h"},
    {"Memory Usage (Linux)", "free -h"},
};

// The set earlier versions seeded; found unchanged, it is replaced by Seeds.
constexpr TSeedCommand LegacySeeds[] = {
    {"System Info", "uname -a; cat /etc/os-release"},
    {"Disk Usage", "df -h"},
    {"Memory Usage", "free -h"},
};

// Documentation addresses (RFC 5737): examples to edit, never a real machine.
constexpr TDemoConnection DemoConnections[] = {
    {"Demo Server A (Linux)", "192.0.2.10"},
    {"Demo Server B (Windows)", "198.51.100.20"},
};

} // namespace

void SeedCommands(TAppConfig& AConfig)
{
    for (const TSeedCommand& seed : Seeds) {
        TCommandItem* cmd = AConfig.AddCommand();
        cmd->Name = seed.Name;
        cmd->Command = seed.Command;
    }
}

bool IsLegacySeedSet(const TAppConfig& AConfig)
{
    constexpr size_t count = std::size(LegacySeeds);
    if (AConfig.GetCommandCount() != static_cast<int>(count))
        return false;
    // One flag per legacy row, so a list holding the same legacy command twice cannot match two
    // rows; with the count check above, every row must be matched exactly once.
    bool matched[count] = {};
    for (int i = 0; i < AConfig.GetCommandCount(); ++i) {
        const TCommandItem* cmd = AConfig.GetCommand(i);
        bool found = false;
        for (size_t row = 0; row < count && !found; ++row)
            if (!matched[row] && cmd->Name == LegacySeeds[row].Name && cmd->Command == LegacySeeds[row].Command)
                matched[row] = found = true;
        if (!found)
            return false;
    }
    return true;
}

void ReplaceSeeds(TAppConfig& AConfig)
{
    // Deletes from the end, so each call takes the last index of the current count.
    while (AConfig.GetCommandCount() > 0)
        AConfig.DeleteCommand(AConfig.GetCommandCount() - 1);
    SeedCommands(AConfig);
}

void SeedDemoConnections(TAppConfig& AConfig)
{
    for (const TDemoConnection& demo : DemoConnections) {
        TSSHConnection* conn = AConfig.AddConnection();
        conn->Name = demo.Name;
        conn->Host = demo.Host;
        conn->Port = DefaultSSHPort;
        conn->User = "demo";
        conn->Auth = akPassword;
    }
    // The first connection of the list becomes active; it is a demonstration one only when the
    // list was empty before the call.
    if (AConfig.GetConnectionCount() > 0)
        AConfig.ActiveConnectionId = AConfig.GetConnection(0)->Id;
}

bool SeedFirstRun(TAppConfig& AConfig)
{
    if (AConfig.GetCommandCount() == 0)
        SeedCommands(AConfig);
    else if (IsLegacySeedSet(AConfig))
        ReplaceSeeds(AConfig);
    // Commands are seeded or replaced before this check, so a user with connections but no
    // commands still gets the seed commands; the result only reports whether demonstration
    // connections were added.
    if (AConfig.GetConnectionCount() != 0)
        return false;
    SeedDemoConnections(AConfig);
    return true;
}

bool IsExampleHost(const std::string& AHost)
{
    in_addr address{};
    if (::inet_pton(AF_INET, AHost.c_str(), &address) != 1)
        return false;
    // inet_pton leaves the address in network byte order; ntohl turns it into host order so the
    // mask keeps the first three octets, the /24 network that is compared.
    const uint32_t net = ntohl(address.s_addr) & 0xFFFFFF00u;
    return net == 0xC0000200u || net == 0xC6336400u || net == 0xCB007100u;
}
