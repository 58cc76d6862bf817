// Runs an action when the scope ends, also when an exception leaves it.
#pragma once

#include <utility>

template <typename TAction> class TScopeExit
{
public:
    explicit TScopeExit(TAction AAction) : FAction(std::move(AAction)) {}
    ~TScopeExit() { FAction(); }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

private:
    TAction FAction;
};

// Sets AFlag to AValue for the scope's lifetime and gives it back its earlier value at the end.
[[nodiscard]] inline auto ScopedFlag(bool& AFlag, bool AValue)
{
    const bool old = std::exchange(AFlag, AValue);
    return TScopeExit([&AFlag, old] { AFlag = old; });
}
