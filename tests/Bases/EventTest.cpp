/*
 * Checks an event's set, reset and timed wait inside one process and between processes. The
 * parameterized tests run each scenario on an event with a name and again on one without, while
 * the plain tests cover unopened events, joining by name, and processes killed while they wait on
 * or hold an event. Where a test needs a wait already asleep, it runs that wait on a thread or in
 * a forked child and confirms the sleep before calling Set. A child that opens an event is forked
 * before the parent creates it, and the two keep step by single characters sent over their link.
 */
#include "Bases/Event.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "BasesTesting.h"

namespace Vorn {
namespace {

using Testing::AwaitSleeping;
using Testing::ElapsedMs;
using Testing::ForkedChild;
using Testing::Patience;
using Testing::StepPipe;
using Testing::SystemObjectExists;
using Testing::UniqueName;

// A thread that waits on an event; the test learns when it sleeps in the wait.
class Waiter {
public:
    Waiter(Event& event, unsigned int ms)
        : thread_([this, &event, ms] {
              // The id is stored before the wait begins, so a nonzero tid_ proves only that the
              // thread runs, not that it sleeps yet.
              tid_ = gettid();
              result_ = event.Wait(ms);
          }) {}
    // Joining here lets a failed ASSERT leave a test early, since destroying a joinable
    // std::thread ends the program. The thread uses the caller's event by reference, so a Waiter
    // must be declared after its event to be destroyed before it.
    ~Waiter() { Join(); }

    bool AwaitSleeping() {
        while (tid_.load() == 0) std::this_thread::yield();
        return Testing::AwaitSleeping(tid_);
    }
    // Can be called again, as the destructor does after a test's own call: the second time nothing
    // is joinable and the stored result is returned. The result is read after the join, so it is
    // final.
    int Join() {
        if (thread_.joinable()) thread_.join();
        return result_;
    }
    bool HasReturned() const { return result_.load() != -1; }

private:
    std::atomic<pid_t> tid_{0};
    // -1 means the wait has not returned; the waits tested here give 0 for a limit that ran out
    // and 1 for a signal.
    std::atomic<int> result_{-1};
    // Declared last because members are initialized in this order: the thread writes tid_ and
    // result_ as soon as it starts, so both must exist by then.
    std::thread thread_;
};

class EventKindTest : public ::testing::TestWithParam<bool> {
protected:
    int CreateEvent(Event& event, int manualReset, int initialState) {
        if (GetParam()) return event.Create(manualReset, initialState, UniqueName(L"event"));
        return event.Create(manualReset, initialState, static_cast<const wchar_t*>(nullptr));
    }
};

TEST_P(EventKindTest, ManualResetStaysSignalledFromSetToReset) {
    Event event;
    ASSERT_EQ(1, CreateEvent(event, 1, 0));
    EXPECT_EQ(1, event.IsOpened());
    EXPECT_EQ(0, event.Wait(0));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, event.Wait(150));
    EXPECT_GE(ElapsedMs(start), 150);
    EXPECT_EQ(1, event.Set());
    EXPECT_EQ(1, event.Wait(0));
    EXPECT_EQ(1, event.Wait(100));
    // The earlier waits must not have used up the signal, or this one, with the largest limit
    // there is, would hang the test.
    EXPECT_EQ(1, event.Wait(0xFFFFFFFF));
    EXPECT_EQ(1, event.Reset());
    EXPECT_EQ(0, event.Wait(0));

    Event initiallySet;
    ASSERT_EQ(1, CreateEvent(initiallySet, 1, 1));
    EXPECT_EQ(1, initiallySet.Wait(0));
}

TEST_P(EventKindTest, AutoResetReleasesOneWaitPerSet) {
    Event event;
    // Created set, so the first wait takes the signal and the second, with no Set in between,
    // finds the event clear.
    ASSERT_EQ(1, CreateEvent(event, 0, 1));
    EXPECT_EQ(1, event.Wait(0));
    EXPECT_EQ(0, event.Wait(0));
    event.Set();
    // Set came before this wait began, so the signal has to be kept until someone takes it. The
    // second waiter then runs out its 200 ms because the first used it up.
    Waiter first(event, Patience);
    EXPECT_EQ(1, first.Join());
    Waiter second(event, 200);
    EXPECT_EQ(0, second.Join());
}

TEST_P(EventKindTest, SetWakesASleepingWaiterEvenIfResetAtOnce) {
    Event event;
    ASSERT_EQ(1, CreateEvent(event, 1, 0));
    Waiter waiter(event, Patience);
    // Without this the Set and Reset below could both pass before the wait starts, and the waiter
    // would rightly time out.
    ASSERT_TRUE(waiter.AwaitSleeping());
    event.Set();
    // The waiter may get to run only after the event is clear again, so its result must come from
    // having been woken, not from the state it then finds.
    event.Reset();
    EXPECT_EQ(1, waiter.Join());
    EXPECT_EQ(0, event.Wait(0));
}

// Set wakes only waiters that announced they may sleep; a Reset in between must not take that
// announcement back, or the next Set would leave them asleep.
TEST_P(EventKindTest, ResetWhileWaitersSleepLeavesThemToTheNextSet) {
    for (int manualReset : {1, 0}) {
        SCOPED_TRACE(manualReset ? "manual reset" : "auto reset");
        Event event;
        ASSERT_EQ(1, CreateEvent(event, manualReset, 0));
        // Waits that outlast the test's patience: a wake that never comes shows as a wait that
        // ran out rather than as a Set.
        Waiter first(event, 2 * Patience);
        Waiter second(event, 2 * Patience);
        ASSERT_TRUE(first.AwaitSleeping());
        ASSERT_TRUE(second.AwaitSleeping());
        const auto start = std::chrono::steady_clock::now();
        event.Reset();
        event.Set();
        if (manualReset == 0) {
            // One Set releases one of them; the other sleeps on until the next.
            while (!first.HasReturned() && !second.HasReturned()) std::this_thread::yield();
            // Picks whichever waiter has not returned and checks that it still sleeps, so that the
            // second Set is what releases it.
            ASSERT_TRUE(first.HasReturned() ? second.AwaitSleeping() : first.AwaitSleeping());
            event.Set();
        }
        EXPECT_EQ(1, first.Join());
        EXPECT_EQ(1, second.Join());
        EXPECT_LT(ElapsedMs(start), Patience);
    }
}

INSTANTIATE_TEST_SUITE_P(NamedAndPrivate, EventKindTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& caseInfo) {
                             return caseInfo.param ? "Named" : "Private";
                         });

TEST(EventTest, ClosedOrUnmadeEventRefusesEverything) {
    Event event;
    EXPECT_EQ(0, event.IsOpened());
    EXPECT_EQ(0, event.Set());
    EXPECT_EQ(0, event.Reset());
    EXPECT_EQ(0, event.Wait(0));
    EXPECT_EQ(0, event.Open(UniqueName(L"nobody")));
    EXPECT_EQ(0, event.Open(static_cast<const wchar_t*>(nullptr)));
    // Created set, so the 0 from the wait after Close can only come from the event being closed,
    // not from it being clear.
    ASSERT_EQ(1, event.Create(1, 1, static_cast<const wchar_t*>(nullptr)));
    event.Close();
    EXPECT_EQ(0, event.Wait(0));
}

TEST(EventTest, JoiningKeepsTheCreatorsKindAndState) {
    const std::wstring name = UniqueName(L"kept");
    // The child opens the event by name only after 'g', and both of its waits must succeed, which
    // shows that it too sees a manual reset event that is set.
    ForkedChild other([&](StepPipe& link) {
        Event e;
        return link.Await('g') && e.Open(name) && e.Wait(0) && e.Wait(0) ? 0 : 1;
    });
    Event made;
    ASSERT_EQ(1, made.Create(1, 1, name));
    Event joined;
    // Asks for an auto reset, clear event under a name in use. The call succeeds, but the
    // arguments are ignored: one wait shows the state was kept, the second that the kind was.
    ASSERT_EQ(1, joined.Create(0, 0, name));
    EXPECT_EQ(1, joined.Wait(0));
    EXPECT_EQ(1, joined.Wait(0)) << "still manual reset";
    other.Tell('g');
    EXPECT_EQ(0, other.Join());
}

TEST(EventTest, NamedEventWakesAnotherProcessAndHonoursItsLimitThere) {
    const std::wstring name = UniqueName(L"across");
    // Each failing step returns its own number, so the exit code that Join reports tells which one
    // went wrong.
    ForkedChild child([&](StepPipe& link) {
        Event e;
        if (!link.Await('g') || !e.Open(name)) return 1;
        auto start = std::chrono::steady_clock::now();
        if (e.Wait(200)) return 2;
        if (ElapsedMs(start) < 200) return 3;
        link.Tell('w');
        if (!e.Wait(Patience)) return 4;
        link.Tell('s');
        return 0;
    });
    Event event;
    ASSERT_EQ(1, event.Create(1, 0, name));
    child.Tell('g');
    ASSERT_TRUE(child.Await('w'));
    // The child sends 'w' before it enters its wait, so the letter alone does not show that it
    // sleeps.
    ASSERT_TRUE(AwaitSleeping(child.Pid(), true));
    event.Set();
    event.Reset();
    EXPECT_TRUE(child.Await('s'));
    EXPECT_EQ(0, child.Join());
}

// A waiter that dies in its wait leaves nobody blocked: the event lives on for the others.
TEST(EventTest, WaiterKilledInItsWaitBlocksNobody) {
    const std::wstring name = UniqueName(L"dead waiter");
    ForkedChild child([&](StepPipe& link) {
        Event e;
        if (!link.Await('g') || !e.Open(name)) return 1;
        link.Tell('w');
        e.Wait(Patience);
        return 2;
    });
    Event event;
    ASSERT_EQ(1, event.Create(1, 0, name));
    child.Tell('g');
    ASSERT_TRUE(child.Await('w'));
    ASSERT_TRUE(AwaitSleeping(child.Pid(), true));
    // The child dies while counted among the sleepers, without a chance to undo anything it noted
    // in the event.
    child.Kill();
    Waiter waiter(event, Patience);
    ASSERT_TRUE(waiter.AwaitSleeping());
    event.Set();
    EXPECT_EQ(1, waiter.Join());
}

TEST(EventTest, EventOfAKilledLastHolderCountsAsGone) {
    const std::wstring name = UniqueName(L"gone");
    ForkedChild holder([&](StepPipe& link) {
        Event e;
        if (!e.Create(1, 1, name)) return 1;
        link.Tell('h');
        // The parent never sends this letter; the wait just keeps the child alive, holding the
        // event, until it is killed.
        link.Await('-');
        return 2;
    });
    ASSERT_TRUE(holder.Await('h'));
    holder.Kill();
    Event event;
    EXPECT_EQ(0, event.Open(name));
    EXPECT_FALSE(SystemObjectExists(NamedObject::KindEvent, name));
    // The dead holder's event was set and this one is asked for clear, so the 0 from the wait
    // below shows that a new event was made rather than the old one joined.
    ASSERT_EQ(1, event.Create(1, 0, name));
    EXPECT_EQ(0, event.Wait(0)) << "made anew, clear";
}

}  // namespace
}  // namespace Vorn
