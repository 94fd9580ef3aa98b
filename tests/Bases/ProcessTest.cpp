#include "Bases/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "BasesTesting.h"

namespace Vorn {
namespace {

using Testing::ForkedChild;
using Testing::StepPipe;

TEST(ProcessTest, ProcessIdIsTheCallersAndItExists) {
    EXPECT_EQ(static_cast<unsigned int>(getpid()), GetProcessId());
    EXPECT_EQ(1, IsExistProcess(GetProcessId()));
}

// A watch opened on the live process answers as IsExistProcess does at every point.
TEST(ProcessTest, ChildExistsWhileRunningAndNotOnceEndedReapedOrNot) {
    ForkedChild child([](StepPipe& link) {
        link.Await('q');
        return 0;
    });
    ASSERT_TRUE(child.Started());
    const unsigned int pid = static_cast<unsigned int>(child.Pid());
    EXPECT_EQ(1, IsExistProcess(pid));
    ProcessWatch watch;
    EXPECT_EQ(1, watch.Open(pid));
    EXPECT_EQ(pid, watch.Watched());
    EXPECT_EQ(1, watch.IsAlive());

    child.Tell('q');
    // Wait for the end without reaping: the child is a zombie now.
    siginfo_t info{};
    ASSERT_EQ(0, waitid(P_PID, child.Pid(), &info, WEXITED | WNOWAIT));
    EXPECT_EQ(0, IsExistProcess(pid)) << "a zombie is gone";
    EXPECT_EQ(0, watch.IsAlive()) << "a zombie is gone";
    EXPECT_EQ(0, child.Join());
    EXPECT_EQ(0, IsExistProcess(pid));
    EXPECT_EQ(0, watch.IsAlive());
    EXPECT_EQ(0, watch.Open(pid)) << "a watch begins only on a live process";
    EXPECT_EQ(0u, watch.Watched());
}

// The first thread of a process shows as a zombie as soon as it ends, while the other threads
// still run and hold the process's descriptors, locks and mappings: that process is not gone.
TEST(ProcessTest, ProcessWhoseFirstThreadEndedExistsUntilItsLastThreadEnds) {
    ForkedChild child([](StepPipe& link) {
        pthread_t other;
        if (pthread_create(
                &other, nullptr,
                [](void* pipe) -> void* {
                    StepPipe& steps = *static_cast<StepPipe*>(pipe);
                    steps.Await('q');
                    _exit(0);
                },
                &link) != 0)
            return 1;
        // Ends the first thread alone, without unwinding through the child's frames.
        syscall(SYS_exit, 0);
        return 2;
    });
    ASSERT_TRUE(child.Started());
    const unsigned int pid = static_cast<unsigned int>(child.Pid());
    const std::string leader = "/proc/" + std::to_string(pid) + "/stat";
    auto leaderIsZombie = [&] {
        std::FILE* file = std::fopen(leader.c_str(), "r");
        if (file == nullptr) return false;
        char text[1024];
        const size_t length = std::fread(text, 1, sizeof(text) - 1, file);
        std::fclose(file);
        text[length] = 0;
        const char* close = std::strrchr(text, ')');
        return close != nullptr && close[1] == ' ' && close[2] == 'Z';
    };
    const auto start = std::chrono::steady_clock::now();
    while (!leaderIsZombie() && Testing::ElapsedMs(start) < Testing::Patience) usleep(1000);
    ASSERT_TRUE(leaderIsZombie());
    EXPECT_EQ(1, IsExistProcess(pid));
    ProcessWatch watch;
    EXPECT_EQ(1, watch.Open(pid));
    EXPECT_EQ(1, watch.IsAlive());

    child.Tell('q');
    siginfo_t info{};
    ASSERT_EQ(0, waitid(P_PID, child.Pid(), &info, WEXITED | WNOWAIT));
    EXPECT_EQ(0, IsExistProcess(pid));
    EXPECT_EQ(0, watch.IsAlive());
    EXPECT_EQ(0, child.Join());
}

TEST(ProcessTest, LocksOfAProcessAreWaitedForUntilItHasEnded) {
    char path[] = "/tmp/vorn-process-test-XXXXXX";
    const int made = mkstemp(path);
    ASSERT_GE(made, 0);
    close(made);
    // A lock belongs to an open file, which the child makes its own.
    ForkedChild child([&path](StepPipe& link) {
        const int file = open(path, O_RDONLY | O_CLOEXEC);
        if (file < 0 || flock(file, LOCK_SH) != 0) return 1;
        link.Tell('l');
        link.Await('q');
        return 0;
    });
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.Await('l'));
    const unsigned int pid = static_cast<unsigned int>(child.Pid());
    EXPECT_EQ(0, WaitProcessLocksReleased(pid, 0));
    EXPECT_EQ(0, WaitProcessLocksReleased(pid, 20));
    EXPECT_EQ(1, WaitProcessLocksReleased(GetProcessId(), 0));

    child.Tell('q');
    EXPECT_EQ(0, child.Join());
    EXPECT_EQ(1, WaitProcessLocksReleased(pid, Testing::Patience));
    unlink(path);
}

// Ids that are not one process: 0 and those that kill(2) reads as process groups or "all".
TEST(ProcessTest, IdsThatNameNoSingleProcessDoNotExist) {
    for (unsigned int id : {0u, 0xFFFFFFFFu, 0x80000000u, static_cast<unsigned int>(-getpid())}) {
        EXPECT_EQ(0, IsExistProcess(id)) << id;
        ProcessWatch watch;
        EXPECT_EQ(0, watch.Open(id)) << id;
        EXPECT_EQ(0, watch.IsAlive()) << id;
    }
}

}  // namespace
}  // namespace Vorn
