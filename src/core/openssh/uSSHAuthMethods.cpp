/*
 * Runs ssh-agent and keyboard-interactive logins through libssh2 functions taken from the loaded
 * library's API table, and checks each function pointer before calling it. For
 * keyboard-interactive, KbdIntAuthenticate points a thread-local context at its own stack state
 * and then makes libssh2's blocking call. That call invokes KbdIntRespond once per server round.
 * The callback turns the raw prompts into TSSHPrompt records, gets answers from AnswerPrompts
 * (saved password or user callback), hands libssh2 malloc'd copies and wipes its own. Agent login
 * tries the agent's identities in order until the server accepts one, otherwise it builds a
 * reason.
 */
#include "core/openssh/uSSHAuthMethods.h"

#include "core/base/uAsciiText.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/net/uLibSSH2.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const TLibSSH2Api& Api()
{
    return LibSSH2().Api();
}

// libssh2 1.11 changed the prompt record to an unsigned text and a size_t length; the program is built with one
// header and may load either library, so the layout is chosen by the loaded library's version.
struct TPrompt111
{
    unsigned char* text;
    size_t length;
    unsigned char echo;
};

bool PromptLayoutIs111()
{
    // libssh2_version returns null when the loaded library is older than the version asked for. A
    // library without that function counts as the older layout.
    return Api().libssh2_version && Api().libssh2_version(0x010b00) != nullptr;
}

// What the response callback needs. libssh2 calls it synchronously on the thread that started the login, and
// gives it no context of ours (the session's own pointer is shared with other callbacks), so it is reached
// through a thread-local pointer set for the length of the call.
struct TKbdIntContext
{
    const std::string* Password = nullptr;
    const TSSHPromptFunc* Ask = nullptr;
    bool PasswordUsed = false;
    bool Layout111 = false;
    std::string Unanswered;
};

// Non-null only while KbdIntAuthenticate's libssh2 call runs; outside it, KbdIntRespond returns
// without filling any response.
thread_local TKbdIntContext* GKbdInt = nullptr;

char* CopyForLibssh2(const std::string& AText)
{
    // libssh2 frees every response with the session's free function, which is free() by default.
    auto* p = static_cast<char*>(std::malloc(AText.size() + 1));
    if (p) {
        std::memcpy(p, AText.data(), AText.size());
        p[AText.size()] = '\0';
    }
    return p;
}

void WipeString(std::string& AText)
{
    // Writing through a volatile pointer keeps the zeroing from being dropped as a dead store
    // before clear().
    volatile char* p = AText.data();
    for (size_t i = 0; i < AText.size(); ++i)
        p[i] = 0;
    AText.clear();
}

LIBSSH2_USERAUTH_KBDINT_RESPONSE_FUNC(KbdIntRespond)
{
    (void)abstract;
    TKbdIntContext* ctx = GKbdInt;
    if (!ctx || num_prompts <= 0)
        return;
    std::string title(name ? name : "", name && name_len > 0 ? static_cast<size_t>(name_len) : 0);
    std::string explanation(instruction ? instruction : "",
                            instruction && instruction_len > 0 ? static_cast<size_t>(instruction_len) : 0);
    std::vector<TSSHPrompt> list;
    for (int i = 0; i < num_prompts; ++i) {
        TSSHPrompt p;
        p.Name = title;
        p.Instruction = explanation;
        if (ctx->Layout111) {
            // The prompts pointer is declared with the header's older layout, so indexing must use
            // the 1.11 struct's stride instead.
            const auto& raw = reinterpret_cast<const TPrompt111*>(prompts)[i];
            if (raw.text)
                p.Text.assign(reinterpret_cast<const char*>(raw.text), raw.length);
            p.Echo = raw.echo != 0;
        } else {
            if (prompts[i].text)
                p.Text.assign(prompts[i].text, prompts[i].length);
            p.Echo = prompts[i].echo != 0;
        }
        list.push_back(std::move(p));
    }
    std::vector<std::string> answers;
    std::string unanswered;
    // The callback can run several rounds per login; only the first unanswered question is kept
    // for the error message.
    if (!AnswerPrompts(list, *ctx->Password, ctx->PasswordUsed, *ctx->Ask, answers, unanswered) &&
        ctx->Unanswered.empty())
        ctx->Unanswered = unanswered;
    // AnswerPrompts always leaves one answer per prompt, and empty ones after a cancel. So every
    // response slot is filled, with length 0 if malloc failed.
    for (int i = 0; i < num_prompts; ++i) {
        const std::string& answer = answers[static_cast<size_t>(i)];
        responses[i].text = CopyForLibssh2(answer);
        responses[i].length = responses[i].text ? static_cast<unsigned int>(answer.size()) : 0;
    }
    for (auto& a : answers)
        WipeString(a);
}

struct TAgentCloser
{
    void operator()(LIBSSH2_AGENT* AAgent) const
    {
        Api().libssh2_agent_disconnect(AAgent);
        Api().libssh2_agent_free(AAgent);
    }
};

} // namespace

bool IsPasswordPrompt(const TSSHPrompt& APrompt)
{
    if (APrompt.Echo)
        return false;
    std::string text = AsciiLower(APrompt.Text);
    // "Password: " hidden gives true; "New password: " gives false because of "new"; any echoed
    // prompt gives false.
    return text.find("password") != std::string::npos && text.find("new") == std::string::npos;
}

bool AnswerPrompts(const std::vector<TSSHPrompt>& APrompts, const std::string& APassword, bool& APasswordUsed,
                   const TSSHPromptFunc& AAsk, std::vector<std::string>& AAnswers, std::string& AUnanswered)
{
    AAnswers.assign(APrompts.size(), std::string());
    AUnanswered.clear();
    for (size_t i = 0; i < APrompts.size(); ++i) {
        // Without a password in the profile the question goes to the user, as ssh asks it.
        if (!APasswordUsed && !APassword.empty() && IsPasswordPrompt(APrompts[i])) {
            AAnswers[i] = APassword;
            APasswordUsed = true;
            continue;
        }
        std::string answer;
        // On cancel, the saved password already placed in an earlier slot is wiped too, so no
        // partial set of secrets reaches the server.
        if (!AAsk || !AAsk(APrompts[i], answer)) {
            WipeString(answer);
            for (auto& a : AAnswers)
                WipeString(a);
            AAnswers.assign(APrompts.size(), std::string());
            AUnanswered = APrompts[i].Text;
            return false;
        }
        AAnswers[i] = std::move(answer);
    }
    return true;
}

std::string OfferedAuthMethods(LIBSSH2_SESSION* ASession, const std::string& AUser, bool& AAcceptedNone)
{
    AAcceptedNone = false;
    if (!Api().libssh2_userauth_list)
        return {};
    const char* list = Api().libssh2_userauth_list(ASession, AUser.c_str(), static_cast<unsigned int>(AUser.size()));
    // A null list means either an error or that the server accepted the "none" method; the
    // authenticated check tells the two apart.
    if (list)
        return list;
    AAcceptedNone = Api().libssh2_userauth_authenticated && Api().libssh2_userauth_authenticated(ASession) != 0;
    return {};
}

bool OffersMethod(const std::string& AMethods, const std::string& AMethod)
{
    size_t start = 0;
    // With "publickey,password" and "password", the first pass compares [0,9) "publickey" and
    // fails. The second compares [10,18) "password" and matches.
    while (start <= AMethods.size()) {
        size_t end = AMethods.find(',', start);
        if (end == std::string::npos)
            end = AMethods.size();
        if (AMethods.compare(start, end - start, AMethod) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

int KbdIntAuthenticate(LIBSSH2_SESSION* ASession, const std::string& AUser, const std::string& APassword,
                       const TSSHPromptFunc& AAsk, std::string& AError)
{
    AError.clear();
    if (!Api().libssh2_userauth_keyboard_interactive_ex) {
        AError = SKbdIntUnavailable;
        return LIBSSH2_ERROR_METHOD_NOT_SUPPORTED;
    }
    TKbdIntContext ctx;
    ctx.Password = &APassword;
    ctx.Ask = &AAsk;
    ctx.Layout111 = PromptLayoutIs111();
    // The context lives on this stack frame, so the pointer is cleared right after the call
    // returns.
    GKbdInt = &ctx;
    int rc = Api().libssh2_userauth_keyboard_interactive_ex(ASession, AUser.c_str(),
                                                            static_cast<unsigned int>(AUser.size()), &KbdIntRespond);
    GKbdInt = nullptr;
    // A failure caused by a cancelled question gets this message; any other failure leaves AError
    // empty for libssh2's own error.
    if (rc != 0 && !ctx.Unanswered.empty())
        AError = StrFormat(SKbdIntUnanswered, ctx.Unanswered.c_str());
    return rc;
}

bool AgentAuthenticate(LIBSSH2_SESSION* ASession, const std::string& AUser, std::string& AError)
{
    AError.clear();
    const auto& api = Api();
    if (!api.libssh2_agent_init || !api.libssh2_agent_connect || !api.libssh2_agent_list_identities ||
        !api.libssh2_agent_get_identity || !api.libssh2_agent_userauth || !api.libssh2_agent_disconnect ||
        !api.libssh2_agent_free) {
        AError = SAgentUnavailable;
        return false;
    }
    // Checked before any libssh2 call so that a missing agent gets its own message rather than a
    // connection failure.
    const char* socket = std::getenv("SSH_AUTH_SOCK");
    if (!socket || !*socket) {
        AError = SAgentNotRunning;
        return false;
    }
    // TAgentCloser disconnects and frees the agent on every return below, success included.
    std::unique_ptr<LIBSSH2_AGENT, TAgentCloser> agent(api.libssh2_agent_init(ASession));
    if (!agent || api.libssh2_agent_connect(agent.get()) != 0) {
        AError = StrFormat(SAgentCannotConnect, socket);
        return false;
    }
    if (api.libssh2_agent_list_identities(agent.get()) != 0) {
        AError = SAgentCannotList;
        return false;
    }
    int tried = 0;
    bool rsaTried = false;
    libssh2_agent_publickey* identity = nullptr;
    libssh2_agent_publickey* prev = nullptr;
    // A key blob starts with its type as a length-prefixed string: 4-byte big-endian length 7,
    // then "ssh-rsa", 11 bytes in all.
    static const std::string RsaBlobStart("\0\0\0\x07ssh-rsa", 11);
    // A null prev asks for the first identity; the loop ends when libssh2 reports no further
    // identity or an error.
    while (api.libssh2_agent_get_identity(agent.get(), &identity, prev) == 0) {
        ++tried;
        rsaTried = rsaTried || (identity->blob && identity->blob_len >= RsaBlobStart.size() &&
                                std::memcmp(identity->blob, RsaBlobStart.data(), RsaBlobStart.size()) == 0);
        if (api.libssh2_agent_userauth(agent.get(), AUser.c_str(), identity) == 0)
            return true;
        prev = identity;
    }
    // With three keys all refused, the message is SAgentAllRefused formatted with 3; with none
    // listed, it is SAgentNoKeys.
    AError = tried == 0 ? std::string(SAgentNoKeys) : StrFormat(SAgentAllRefused, tried);
    // An RSA key in the agent signs as this libssh2 asks it to: SHA-1 "ssh-rsa" before 1.11, as from a file.
    if (rsaTried && !LibSSH2HasRsaSha2(api))
        AError += std::string(". ") + SSshRsaHint;
    return false;
}
