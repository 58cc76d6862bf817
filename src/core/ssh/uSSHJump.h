// The jump hosts (bastions) a session is reached through: each is a logged-in session of its own, whose forwarded
// connection carries the next one, with a pump thread per hop that moves the bytes.
#pragma once

#include "core/net/uNet.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TSSHSession;
struct TConnectParams;

// Owned by whoever runs the sessions (a job manager, a many-servers worker); Add, Connect and Close come from one
// thread at a time, RequestStop, Lost and Empty from any thread.
class TSSHJump
{
public:
    TSSHJump() = default;
    // Closes the whole chain.
    ~TSSHJump();
    TSSHJump(const TSSHJump&) = delete;
    TSSHJump& operator=(const TSSHJump&) = delete;

    // Takes a logged-in session as the next hop, named AName in messages (its profile's name).
    void Add(std::shared_ptr<TSSHSession> ASession, const std::string& AName);
    bool Empty() const;
    // The name of the last hop, through which Connect reaches.
    std::string LastName() const;
    // Through the last hop: a connection to AHost:APort, its pump started; ALocal gets the socket for the next
    // session's OpenOn. The error names the hop: "Cannot connect via bastion (host:port): ...".
    [[nodiscard]] bool Connect(const std::string& AHost, int32_t APort, TSocket& ALocal, std::string& AError);
    // Why the chain broke, naming the outermost hop whose own connection failed ("Connection lost via bastion:
    // ..."); empty while every hop is well.
    std::string Lost() const;
    // Ends every pump at once; safe from any thread.
    void RequestStop();
    // Ends the pumps, waits for them and closes the hops, the innermost first.
    void Close();

private:
    struct THop
    {
        std::shared_ptr<TSSHSession> Session;
        std::string Name;
        std::thread Pump;
        std::mutex Lock;
        std::string Lost; // under Lock
    };
    // A copy of the list, so no lock is held while a hop works.
    std::vector<std::shared_ptr<THop>> Hops() const;

    mutable std::mutex FLock;
    std::vector<std::shared_ptr<THop>> FHops; // under FLock
};

// Opens and logs in every hop of AHops, the outermost first, each through the ones before it, into AJump. A hop's
// host key must be one its profile trusts: nobody is asked here. False, with the cause naming the hop, when one
// fails; the hops opened so far are closed then.
[[nodiscard]] bool OpenJumpChain(const std::vector<TConnectParams>& AHops, int32_t ATimeoutMs, TSSHJump& AJump,
                                 std::string& AError);
// Opens ASession on AHost:APort: directly when AJump is empty, else through it.
[[nodiscard]] bool OpenThrough(TSSHJump& AJump, TSSHSession& ASession, const std::string& AHost, int32_t APort,
                               int32_t ATimeoutMs, std::string& AError);
