/*
 * Tests the single-instance lock. Acquire on a lock path refuses a second holder, in the same
 * process or in another one, until the first holder is destroyed, and it also refuses unusable
 * paths. The tests also check how the default lock path follows XDG_RUNTIME_DIR and how the bell
 * socket path is derived from the lock path.
 */
#include "core/config/uSingleInstance.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstEnds)
{
    TTempFolder dir;
    const std::string lock = dir.File("Orvanel.lock");
    // Held through a unique_ptr so that reset can destroy the first holder in the middle of the
    // test; that destruction has to free the lock for the second holder.
    auto first = std::make_unique<TSingleInstance>();
    ASSERT_TRUE(first->Acquire(lock));

    TSingleInstance second;
    EXPECT_FALSE(second.Acquire(lock));

    // Another process is refused too.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child exits with 0 when it is refused and with 1 when it takes the lock. _exit leaves
    // the process without running the inherited gtest state and exit handlers of the parent.
    if (child == 0) {
        TSingleInstance other;
        ::_exit(other.Acquire(lock) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child process took the lock";

    // Destroying the first holder is the only release this test uses; the same object that was
    // refused earlier must now succeed.
    first.reset();
    EXPECT_TRUE(second.Acquire(lock));
}

TEST(SingleInstance, UnusablePathIsRefused)
{
    TSingleInstance instance;
    EXPECT_FALSE(instance.Acquire(""));
    EXPECT_FALSE(instance.Acquire("/proc/no-such-folder/Orvanel.lock"));
}

TEST(SingleInstance, LockFileLivesInTheRuntimeFolder)
{
    TTempFolder dir;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied because a later setenv may invalidate the pointer that getenv returned,
    // and the original value has to be restored afterwards.
    std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    EXPECT_EQ(TSingleInstance::DefaultLockPath(), dir.File("Orvanel_SingleInstance_5A17C0DE.lock"));
    if (old)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(SingleInstance, BellSocketLivesBesideTheLock)
{
    // A trailing ".lock" is replaced by ".sock", any other name gets ".sock" appended, and an
    // empty lock path gives an empty socket path.
    const std::pair<std::string, std::string> cases[] = {
        {"/run/user/1000/Orvanel_SingleInstance_5A17C0DE.lock", "/run/user/1000/Orvanel_SingleInstance_5A17C0DE.sock"},
        {"/tmp/odd-name", "/tmp/odd-name.sock"},
        {"", ""},
    };
    for (const auto& [lock, bell] : cases)
        EXPECT_EQ(TSingleInstance::BellPath(lock), bell) << lock;
}

} // namespace
