/*
 * Probes a Cs from a second thread, because the thread that holds it could simply take it again.
 */
#include "Bases/Cs.h"

#include <gtest/gtest.h>

#include <future>

namespace Vorn {
namespace {

int TryLockFromOtherThread(const Cs& cs) {
    // A deferred task would run inside get() on the calling thread, perhaps the holder itself.
    return std::async(std::launch::async,
                      [&] {
                          int got = cs.TryLock();
                          if (got) cs.Unlock();
                          return got;
                      })
        .get();
}

TEST(CsTest, HoldingThreadTakesItAgainAndOthersWaitForTheLastUnlock) {
    const Cs cs;
    cs.Lock();
    // Depth is now 2; the locker makes it 3 and back, then the unlocks give 1, still held, and 0.
    EXPECT_EQ(1, cs.TryLock());
    {
        CsLocker again(cs);
        EXPECT_EQ(0, TryLockFromOtherThread(cs));
    }
    cs.Unlock();
    EXPECT_EQ(0, TryLockFromOtherThread(cs));
    cs.Unlock();
    EXPECT_EQ(1, TryLockFromOtherThread(cs));
}

TEST(CsTest, LockerHoldsForItsScope) {
    Cs cs;
    {
        CsLocker locker(cs);
        EXPECT_EQ(0, TryLockFromOtherThread(cs));
    }
    EXPECT_EQ(1, TryLockFromOtherThread(cs));
}

}  // namespace
}  // namespace Vorn
