/*
 * Chains SSH sessions through jump hosts, each hop's forwarded connection carrying the next
 * session. Hops live in a shared list under FLock, and Hops hands out a copy of it, so no lock is
 * held while a session works and a pump thread that holds its hop keeps it alive. Connect forwards
 * through the last hop and starts a pump thread that moves its bytes and records why it stopped
 * for Lost. OpenJumpChain builds the chain one logged-in session at a time through OpenThrough,
 * and Close stops and closes the hops innermost first.
 */
#include "core/ssh/uSSHJump.h"

#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/profile/uProfile.h"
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
    // The hop is built before the lock is taken, so only the push runs under it.
    std::lock_guard<std::mutex> guard(FLock);
    FHops.push_back(std::move(hop));
}

bool TSSHJump::Empty() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FHops.empty();
}

std::vector<std::shared_ptr<TSSHJump::THop>> TSSHJump::Hops() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FHops;
}

std::string TSSHJump::LastName() const
{
    const auto hops = Hops();
    return hops.empty() ? std::string() : hops.back()->Name;
}

bool TSSHJump::Connect(const std::string& AHost, int32_t APort, TSocket& ALocal, std::string& AError)
{
    ALocal = InvalidSocket;
    const auto hops = Hops();
    // A hop whose pump has been started is not connected again; false here leaves AError
    // untouched.
    if (hops.empty() || hops.back()->Pump.joinable())
        return false;
    const std::shared_ptr<THop> hop = hops.back();
    std::string error;
    if (!hop->Session->Forward(AHost, APort, ALocal, error)) {
        // The message names the hop, the target and the forwarding error.
        AError = StrFormat(SJumpCannotConnect, hop->Name.c_str(), AHost.c_str(), APort, error.c_str());
        return false;
    }
    // The thread holds the hop, so a chain given up while its pump still runs frees nothing the pump uses.
    hop->Pump = std::thread([hop]() {
        ::pthread_setname_np(::pthread_self(), "ssh-jump");
        std::string why;
        // Lost is recorded only when Pump fails, under the hop's own lock, since Lost reads it
        // from any thread.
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
    for (const auto& hop : Hops()) {
        // Hops are checked in the order added, outermost first, so the first one with a recorded
        // loss is reported.
        std::lock_guard<std::mutex> guard(hop->Lock);
        if (!hop->Lost.empty())
            return StrFormat(SJumpConnectionLost, hop->Name.c_str(), hop->Lost.c_str());
    }
    return {};
}

void TSSHJump::RequestStop()
{
    // Works on a copy, so FLock is not held while sessions stop.
    for (const auto& hop : Hops())
        hop->Session->RequestStop();
}

void TSSHJump::Close()
{
    std::vector<std::shared_ptr<THop>> hops;
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Emptying the list under the lock makes a second Close, such as the destructor's, find
        // nothing to do.
        hops.swap(FHops);
    }
    // The innermost first, while the pumps outside it still run: its goodbye to its server travels through them.
    for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
        (*it)->Session->RequestStop();
        // The stop request comes first, so the pump returns and the join ends.
        if ((*it)->Pump.joinable())
            (*it)->Pump.join();
        (*it)->Session->Close();
    }
}

bool OpenThrough(TSSHJump& AJump, TSSHSession& ASession, const std::string& AHost, int32_t APort, int32_t ATimeoutMs,
                 std::string& AError)
{
    if (AJump.Empty())
        return ASession.Open(AHost, APort, ATimeoutMs, AError);
    TSocket tunnel = InvalidSocket;
    // A failed Connect skips OpenOn, leaving Connect's error in AError.
    return AJump.Connect(AHost, APort, tunnel, AError) && ASession.OpenOn(tunnel, AHost, APort, ATimeoutMs, AError);
}

bool OpenJumpChain(const std::vector<TConnectParams>& AHops, int32_t ATimeoutMs, TSSHJump& AJump, std::string& AError)
{
    for (const TConnectParams& hop : AHops) {
        auto session = std::make_shared<TSSHSession>();
        std::string error;
        // The first hop opens directly, as AJump is still empty; each later one goes through the
        // hops added before it.
        bool ok = OpenThrough(AJump, *session, hop.Host, hop.Port, ATimeoutMs, error);
        // Any answer but tdTrusted rejects the hop.
        if (ok && DecideTrust(session->Fingerprint(), hop.Trusted, session->FingerprintSha1()) != tdTrusted) {
            error = StrFormat(SJumpHostKeyNotTrusted, hop.Name.c_str(), session->Fingerprint().c_str());
            ok = false;
        } else if (ok &&
                   !session->Authenticate(hop.User, hop.Auth, hop.Password, hop.PrivateKey, hop.Passphrase, error)) {
            error = StrFormat(SJumpAuthFailed, hop.Name.c_str(), error.c_str());
            ok = false;
        }
        // The failed session is closed, then the whole chain, so AJump ends empty.
        if (!ok) {
            session->Close();
            AJump.Close();
            AError = error;
            return false;
        }
        // A hop joins the chain only once logged in, so the next hop goes through it.
        AJump.Add(std::move(session), hop.Name);
    }
    return true;
}
