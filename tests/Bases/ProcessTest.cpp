#include "Bases/Process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BasesTesting.h"

namespace Vorn {
namespace {

using Testing::ForkedChild;
using Testing::StepPipe;

TEST(ProcessTest, ProcessIdIsTheCallersAndItExists) {
    EXPECT_EQ(static_cast<unsigned int>(getpid()), GetProcessId());
    EXPECT_EQ(1, IsExistProcess(GetProcessId()));
}

TEST(ProcessTest, ChildExistsWhileRunningAndNotOnceEndedReapedOrNot) {
    ForkedChild child([](StepPipe& link) {
        link.Await('q');
        return 0;
    });
    ASSERT_TRUE(child.Started());
    const unsigned int pid = static_cast<unsigned int>(child.Pid());
    EXPECT_EQ(1, IsExistProcess(pid));

    child.Tell('q');
    // Wait for the end without reaping: the child is a zombie now.
    siginfo_t info{};
    ASSERT_EQ(0, waitid(P_PID, child.Pid(), &info, WEXITED | WNOWAIT));
    EXPECT_EQ(0, IsExistProcess(pid)) << "a zombie is gone";
    EXPECT_EQ(0, child.Join());
    EXPECT_EQ(0, IsExistProcess(pid));
}

// Ids that are not one process: 0 and those that kill(2) reads as process groups or "all".
TEST(ProcessTest, IdsThatNameNoSingleProcessDoNotExist) {
    for (unsigned int id : {0u, 0xFFFFFFFFu, 0x80000000u, static_cast<unsigned int>(-getpid())}) {
        EXPECT_EQ(0, IsExistProcess(id)) << id;
    }
}

}  // namespace
}  // namespace Vorn
