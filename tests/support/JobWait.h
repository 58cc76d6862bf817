// Waiting for a job of the SSH job manager in tests, polling it as the window's timer does, only more often.
#pragma once

#include "core/ssh/uSSHManager.h"

#include <chrono>
#include <thread>

// Polls until the job completes or 30 s pass; counts the polls in APolls when given.
inline TSSHJobResult WaitDone(TSSHManager& AManager, TOutputLines* ALines = nullptr, int* APolls = nullptr)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        TSSHJobResult r = AManager.Poll(ALines);
        if (APolls)
            ++*APolls;
        if (r.Completed || std::chrono::steady_clock::now() > deadline)
            return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
