/*
 * Checks how a switcher picks a parser for a session. On a session's first arrival it asks the
 * parsers in the order they were added and remembers the first that accepts; later arrivals get
 * the remembered one without asking. The fake Parser counts its CanParse calls, which is how the
 * tests tell a remembered choice from a fresh one. Copies of a switcher share both the parser list
 * and the choices, and the last test uses one switcher from several threads.
 */
#include "Platform/ComService/ComMsgSwitcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Platform/ComService/ComMsgParser.h"
#include "Platform/ComService/ComService.h"

namespace {

using Vorn::uint64;

// Accepts or refuses, counts its CanParse calls, and may change the shared size.
class Parser : public Vorn::ComMsgParser {
public:
    explicit Parser(bool accepted, uint64 resized = 0) : accepts(accepted), newSize(resized) {}
    int CanParse(const Vorn::ComService&, const uint64&, unsigned char*, uint64& size) override {
        ++calls;
        // Stored before the change below, so it shows what the parsers asked earlier left behind.
        seenSize = size;
        // A newSize of 0 leaves the size as it is.
        if (newSize != 0) size = newSize;
        return accepts ? 1 : 0;
    }
    int Parse(const Vorn::ComService&, const uint64&, unsigned char*, uint64&, Vorn::SerialBuffer&,
              std::list<Vorn::ComMsg*>&) override {
        return 0;
    }
    bool accepts;
    uint64 newSize;
    // Atomic because two threads call the same parser in the last test.
    std::atomic<int> calls{0};
    std::atomic<uint64> seenSize{0};
};

class SwitcherTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, Vorn::CreateComService(service)); }
    void TearDown() override { Vorn::DestroyComService(service); }

    // One arrival of a single byte for the given session, so each round of asking starts with size
    // 1.
    Vorn::ComMsgParser* Switch(Vorn::ComMsgSwitcher& chosen, uint64 sessionId) {
        return chosen.SwitchParser(*service, sessionId, byte, 1);
    }

    Vorn::ComService* service = nullptr;
    unsigned char byte[1] = {0};
    Vorn::ComMsgSwitcher switcher;
};

TEST_F(SwitcherTest, WithoutParsersNothingIsChosen) {
    EXPECT_EQ(0u, switcher.GetParserCount());
    EXPECT_EQ(nullptr, Switch(switcher, 1));
    switcher.AddParser(nullptr);
    EXPECT_EQ(0u, switcher.GetParserCount());
}

TEST_F(SwitcherTest, TheFirstAcceptingParserIsChosenAndRemembered) {
    // Refuses but sets the size to 7, so the parser asked next sees 7 instead of 1.
    Parser refusing(false, 7);
    Parser first(true);
    Parser second(true);
    switcher.AddParser(&refusing);
    switcher.AddParser(&first);
    switcher.AddParser(&second);
    EXPECT_EQ(&first, Switch(switcher, 1));
    EXPECT_EQ(7u, first.seenSize) << "the size is shared by the parsers asked in turn";
    EXPECT_EQ(0, second.calls);
    // Answered from memory: the call counts checked below are still 1.
    EXPECT_EQ(&first, Switch(switcher, 1));
    EXPECT_EQ(1, refusing.calls);
    EXPECT_EQ(1, first.calls);
    EXPECT_EQ(&first, Switch(switcher, 2)) << "another session chooses for itself";
    EXPECT_EQ(2, first.calls);
}

TEST_F(SwitcherTest, WhenNoneAcceptsEveryArrivalAsksAllAgain) {
    Parser a(false);
    Parser b(false);
    switcher.AddParser(&a);
    switcher.AddParser(&b);
    // Adding a parser twice lists it twice. Each arrival then asks a, b and a, so two arrivals
    // make 4 calls to a and 2 to b.
    switcher.AddParser(&a);
    EXPECT_EQ(3u, switcher.GetParserCount());
    EXPECT_EQ(nullptr, Switch(switcher, 1));
    EXPECT_EQ(nullptr, Switch(switcher, 1));
    EXPECT_EQ(4, a.calls);
    EXPECT_EQ(2, b.calls);
}

TEST_F(SwitcherTest, ChoicesAreForgottenSetOrReplaced) {
    Parser first(false);
    Parser second(true);
    switcher.AddParser(&first);
    switcher.AddParser(&second);
    EXPECT_EQ(&second, Switch(switcher, 1));
    // `first` would accept from now on, but session 1 keeps `second` until it is forgotten on the
    // next line.
    first.accepts = true;
    switcher.SetDisconnectedSession(1);
    EXPECT_EQ(&first, Switch(switcher, 1));

    switcher.SetSessionParser(1, nullptr);
    EXPECT_EQ(nullptr, Switch(switcher, 1));
    // One call from the first round, when it refused, and one after the forgetting. The stored
    // null added none.
    EXPECT_EQ(2, first.calls) << "a stored null is a choice too";
    switcher.SetSessionParser(1, &second);
    EXPECT_EQ(&second, Switch(switcher, 1));

    switcher.RemoveAllParsers();
    EXPECT_EQ(0u, switcher.GetParserCount());
    // Session 1 had `second` stored just before, so removing the parsers drops the choices too.
    EXPECT_EQ(nullptr, Switch(switcher, 1));
}

TEST_F(SwitcherTest, CopiesShareParsersAndChoices) {
    Parser parser(true);
    {
        Vorn::ComMsgSwitcher copy(switcher);
        copy.AddParser(&parser);
        EXPECT_EQ(1u, switcher.GetParserCount());
        EXPECT_EQ(&parser, Switch(copy, 1));
        Vorn::ComMsgSwitcher assigned;
        assigned = copy;
        // Forgets session 1 in the shared table, so the original has to ask again below and the
        // parser's count reaches 2.
        assigned.SetDisconnectedSession(1);
    }
    EXPECT_EQ(&parser, Switch(switcher, 1));
    EXPECT_EQ(2, parser.calls) << "the copy's forgetting reached the original";
}

// Two threads switch and forget sessions while a third keeps reading the parser count.
TEST_F(SwitcherTest, ManyThreadsSwitchAndForgetAtOnce) {
    Parser refusing(false);
    Parser accepting(true);
    switcher.AddParser(&refusing);
    switcher.AddParser(&accepting);
    std::atomic<int> wrong{0};
    // The id ranges, 1 to 500 and 10001 to 10500, do not overlap, so neither thread can forget a
    // choice the other relies on.
    auto work = [&](uint64 firstId) {
        for (uint64 id = firstId; id < firstId + 500; ++id) {
            if (Switch(switcher, id) != &accepting) ++wrong;
            // The second lookup has to come from memory. Each id then costs one CanParse call, and
            // 2 threads with 500 ids each make the 1000 expected below.
            if (Switch(switcher, id) != &accepting) ++wrong;
            switcher.SetDisconnectedSession(id);
        }
    };
    std::thread a(work, 1);
    std::thread b(work, 10001);
    std::thread c([&] {
        for (int i = 0; i < 500; ++i) EXPECT_EQ(2u, switcher.GetParserCount());
    });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(0, wrong);
    EXPECT_EQ(1000, accepting.calls);
}

}  // namespace
