#include "core/ssh/uSSHJump.h"

#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/ssh/uSSHSession.h"

#include <pthread.h>

TSSHJump::~TSSHJump()
{
    Close();
}

void TSSHJump::Add(std::shared_ptr<TSSHSession> ASession, const std::string& AName)
{
    auto hop = std::make_shared<THop>();
    hop->Session = std::move(ASession);
    hop->Name = AName;
    FHops.push_back(std::move(hop));
}

std::string TSSHJump::LastName() const
{
    return FHops.empty() ? std::string() : FHops.back()->Name;
}

bool TSSHJump::Connect(const std::string& AHost, int32_t APort, TSocket& ALocal, std::string& AError)
{
    ALocal = InvalidSocket;
    if (FHops.empty() || FHops.back()->Pump.joinable())
        return false;
    const std::shared_ptr<THop> hop = FHops.back();
    std::string error;
    if (!hop->Session->Forward(AHost, APort, ALocal, error)) {
        AError = StrFormat(SJumpCannotConnect, hop->Name.c_str(), AHost.c_str(), APort, error.c_str());
        return false;
    }
    // The thread holds the hop, so a chain given up while its pump still runs frees nothing the pump uses.
    hop->Pump = std::thread([hop]() {
        ::pthread_setname_np(::pthread_self(), "ssh-jump");
        std::string why;
        if (!hop->Session->Pump(why)) {
            std::lock_guard<std::mutex> guard(hop->Lock);
            hop->Lost = why;
        }
        // Only now, so the session behind it finds the cause recorded when it sees its connection end.
        hop->Session->EndTunnel();
    });
    return true;
}

std::string TSSHJump::Lost() const
{
    for (const auto& hop : FHops) {
        std::lock_guard<std::mutex> guard(hop->Lock);
        if (!hop->Lost.empty())
            return StrFormat(SJumpConnectionLost, hop->Name.c_str(), hop->Lost.c_str());
    }
    return {};
}

void TSSHJump::RequestStop()
{
    for (const auto& hop : FHops)
        hop->Session->RequestStop();
}

void TSSHJump::Close()
{
    // The innermost first, while the pumps outside it still run: its goodbye to its server travels through them.
    for (auto it = FHops.rbegin(); it != FHops.rend(); ++it) {
        (*it)->Session->RequestStop();
        if ((*it)->Pump.joinable())
            (*it)->Pump.join();
        (*it)->Session->Close();
    }
    FHops.clear();
}
