// A session view that records what the workflow shows and answers its questions from lists, in place of the main
// window.
#pragma once

#include "core/openssh/uSSHAuthMethods.h"
#include "core/session/uSessionFlow.h"
#include "core/ssh/uOutputLines.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class TRecordingView : public TSessionView
{
public:
    std::vector<std::string> Lines;
    std::string Status;
    std::vector<std::string> Questions;
    // AskTrust takes these front first, one per question; once the queue is empty, every further
    // question is refused.
    std::deque<bool> TrustAnswers;
    std::vector<std::string> SecretQuestions;
    // Each entry answers one AskSecret or AskPrompt call in order; a nullopt entry is used up and
    // refuses that one question, and an empty queue refuses all further ones.
    std::deque<std::optional<std::string>> Secrets;
    TSSHJobResult State;

    void OutLine(const std::string& ALine) override { Lines.push_back(ALine); }
    void OutLines(const TOutputLines& ALines) override
    {
        for (std::string& line : ALines.ToStrings())
            Lines.push_back(std::move(line));
    }
    void ShowStatus(const std::string& AText) override { Status = AText; }
    bool AskTrust(const std::string& AQuestion, bool AChanged) override
    {
        // A "changed: " prefix marks questions asked with AChanged set, so a test can tell those
        // from the others.
        Questions.push_back((AChanged ? "changed: " : "") + AQuestion);
        if (TrustAnswers.empty())
            return false;
        const bool answer = TrustAnswers.front();
        TrustAnswers.pop_front();
        return answer;
    }
    bool AskPrompt(const TSSHPrompt& APrompt, std::string& AAnswer) override
    {
        // Prompts go through AskSecret, so they draw from the same Secrets queue and are recorded
        // in SecretQuestions by their text.
        return AskSecret(APrompt.Text, AAnswer);
    }
    bool AskSecret(const std::string& AQuestion, std::string& AAnswer) override
    {
        SecretQuestions.push_back(AQuestion);
        if (Secrets.empty() || !Secrets.front()) {
            if (!Secrets.empty())
                Secrets.pop_front();
            return false;
        }
        AAnswer = *Secrets.front();
        Secrets.pop_front();
        return true;
    }
    // The configuration SaveConfig writes, as the window does; null: saving always succeeds and writes nothing.
    TAppConfig* Saves = nullptr;
    bool SaveConfig() override
    {
        std::string error;
        // The error text is dropped; the flow learns only whether Save succeeded.
        return !Saves || Saves->Save(error);
    }
    void ShowState(const TSSHJobResult& AState) override { State = AState; }

    bool Has(const std::string& ALine) const { return std::find(Lines.begin(), Lines.end(), ALine) != Lines.end(); }
    bool HasPrefix(const std::string& APrefix) const
    {
        // rfind at position 0 matches only at the start of a line, so prefix "Conn" finds
        // "Connection lost" but not "No Conn".
        return std::any_of(Lines.begin(), Lines.end(), [&](const std::string& L) { return L.rfind(APrefix, 0) == 0; });
    }
};

// Ticks AFlow, as the window's timer does, until APredicate holds or ALimit passes.
template <typename TPredicate>
bool TickFlowUntil(TSessionFlow& AFlow, TPredicate APredicate,
                   std::chrono::milliseconds ALimit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + ALimit;
    // The predicate is checked only after a tick, so even one that already holds costs one Tick;
    // on timeout false is returned without a final tick or check after the last sleep.
    while (std::chrono::steady_clock::now() < deadline) {
        AFlow.Tick();
        if (APredicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}
