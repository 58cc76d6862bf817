// How a saved password or passphrase reaches ssh without a command line, an environment variable or a file: ssh
// runs orvanel-run as its SSH_ASKPASS program, which asks the orvanel-run that started ssh over a socket in a
// folder only this user can open. Each expected prompt is answered once; anything else is asked in the terminal.
#pragma once

#include <string>
#include <vector>

// The environment variable that names the socket to the askpass program: its presence makes orvanel-run one.
inline constexpr const char* AskpassSocketEnv = "ORVANEL_ASKPASS_SOCKET";

// The listening end, in the orvanel-run that runs ssh; used from one thread.
class TAskpassServer
{
public:
    TAskpassServer() = default;
    // Closes and removes the socket and wipes the secrets not handed out.
    ~TAskpassServer();
    TAskpassServer(const TAskpassServer&) = delete;
    TAskpassServer& operator=(const TAskpassServer&) = delete;

    // Listens on a new socket at APath (its folder must be private: the socket takes mode 0600 as well).
    [[nodiscard]] bool Listen(const std::string& APath, std::string& AError);
    // APrompt, asked exactly so, gets ASecret, once.
    void Expect(const std::string& APrompt, const std::string& ASecret);
    bool Expecting() const { return !FAnswers.empty(); }
    // The descriptor to wait on: readable when an askpass program is waiting for its answer.
    int Fd() const { return FFd; }
    const std::string& Path() const { return FPath; }
    // Answers one waiting askpass program: the secret for an expected prompt (then forgotten), else "ask in the
    // terminal". A caller of another user is turned away. Returns at once when none waits.
    void AnswerOne();

private:
    struct TAnswer
    {
        std::string Prompt;
        std::string Secret;
    };
    int FFd = -1;
    std::string FPath;
    std::vector<TAnswer> FAnswers;
};

// The askpass program: asks the server at ASocketPath for APrompt's answer, else asks in the terminal (without
// echo, unless ssh wants a yes/no confirmation), and writes the answer to standard output for ssh. Returns the
// exit status: 0 with an answer, 1 without.
int AskpassMain(const std::string& APrompt, const std::string& ASocketPath);
