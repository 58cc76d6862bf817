// The authentication methods OpenSSH users rely on beyond a password and a key file: the keys held by
// ssh-agent, and keyboard-interactive logins (PAM, one-time codes). Both run on an open libssh2 session in
// blocking mode, on the session's thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct _LIBSSH2_SESSION;

// One question of a keyboard-interactive exchange.
struct TSSHPrompt
{
    std::string Name;        // the exchange's title from the server, often empty
    std::string Instruction; // the server's explanation, often empty
    std::string Text;        // the question itself, e.g. "Verification code: "
    bool Echo = false;       // whether the answer may be shown while it is typed
};

// Asks the user one question the program cannot answer itself; false when the user cancelled. It runs on the
// session's thread and must block until the answer is there. Answers are secrets: never log them.
using TSSHPromptFunc = std::function<bool(const TSSHPrompt& APrompt, std::string& AAnswer)>;

// True for a hidden question after the account's current password ("Password: ", "user's password:"), not
// for one after a new password, which the saved password must never answer.
bool IsPasswordPrompt(const TSSHPrompt& APrompt);

// Answers one round of questions: the first password question of the login gets APassword, unless it is
// empty (APasswordUsed
// then turns true, so a repeated question, which means the password was wrong, goes to the user), every other
// question goes to AAsk. False when a question stays unanswered (no AAsk, or the user cancelled); its text is
// then in AUnanswered and the answers are empty strings.
bool AnswerPrompts(const std::vector<TSSHPrompt>& APrompts, const std::string& APassword, bool& APasswordUsed,
                   const TSSHPromptFunc& AAsk, std::vector<std::string>& AAnswers, std::string& AUnanswered);

// The methods the server offers for AUser as libssh2 lists them ("publickey,password"). Empty when the
// library cannot ask or the server accepted the login without any (AAcceptedNone is then true).
std::string OfferedAuthMethods(_LIBSSH2_SESSION* ASession, const std::string& AUser, bool& AAcceptedNone);
// True when the comma-separated list AMethods holds AMethod.
bool OffersMethod(const std::string& AMethods, const std::string& AMethod);

// Keyboard-interactive login. Returns libssh2's result (0 on success); AError is set only for failures the
// library does not describe itself (no such function, an unanswered question).
int KbdIntAuthenticate(_LIBSSH2_SESSION* ASession, const std::string& AUser, const std::string& APassword,
                       const TSSHPromptFunc& AAsk, std::string& AError);

// Tries every key the agent at $SSH_AUTH_SOCK holds until the server accepts one. True on success, else false
// with the reason in AError.
[[nodiscard]] bool AgentAuthenticate(_LIBSSH2_SESSION* ASession, const std::string& AUser, std::string& AError);
