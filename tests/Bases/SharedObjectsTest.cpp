// What named blocks, mutexes and events promise on every system, through their classes alone:
// these tests run on Linux and, cross-built, on Windows, where the objects are the kernel's own.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "Bases/Event.h"
#include "Bases/Mutex.h"
#include "Bases/NamedObject.h"
#include "Bases/Process.h"
#include "Bases/Shm.h"

namespace Vorn {
namespace {

// Every wait of these tests is bounded by this many milliseconds.
const unsigned int Patience = 20000;

std::wstring UniqueName(const std::wstring& what) {
    static std::atomic<int> counter{0};
    return L"shared objects test " + std::to_wstring(GetProcessId()) + L"." +
           std::to_wstring(++counter) + L" " + what;
}

TEST(SharedObjectsTest, NamesThatDifferInOneUnitNeverMeetAndEveryUnitCounts) {
    // Separators, dots, spaces, letters past ASCII and past U+FFFF (a surrogate pair in UTF-16).
    for (const std::wstring text :
         {L"a/b\\c", L"../..", L"with spaces [1]", L"\u00e9t\u00e9 \u4e2d", L"\U0001F600"}) {
        const std::wstring name = UniqueName(text);
        std::wstring other = name;
        // Flips the lowest bit of the last unit, so "c" becomes "b". Where wchar_t has 16 bits,
        // U+1F600 ends in the unit DE00, which becomes DE01: only half of the surrogate pair
        // differs.
        other.back() = static_cast<wchar_t>(other.back() ^ 1);
        Shm block;
        ASSERT_TRUE(block.Create(4096, name, 0, 1));
        Shm same, different;
        EXPECT_TRUE(same.Open(name, 0));
        EXPECT_FALSE(different.Open(other, 0));
        Mutex mutex, otherMutex;
        // The block of the same name is still open here, so this also shows that a mutex and a
        // block may share a name.
        ASSERT_TRUE(mutex.Create(name));
        EXPECT_FALSE(otherMutex.Open(other));
    }
}

TEST(SharedObjectsTest, TheLongestNameIsTakenAndOneUnitMoreIsRefused) {
    std::wstring longest = UniqueName(L"");
    // Pads at the end, so the unique part in front survives.
    longest.resize(NamedObject::MaxNameLength, L'x');
    Shm block, joined, refused;
    ASSERT_TRUE(block.Create(64, longest, 0, 1));
    EXPECT_TRUE(joined.Open(longest, 0));
    // A name silently cut to the maximum would join the block made above instead of failing.
    EXPECT_FALSE(refused.Create(64, longest + L"x", 0, 1));
    Event event;
    EXPECT_FALSE(event.Create(1, 0, longest + L"x"));
}

TEST(SharedObjectsTest, ABlockIsOneMemoryForEveryHandleAndVanishesWithTheLast) {
    const std::wstring name = UniqueName(L"block");
    Shm maker, joiner;
    ASSERT_TRUE(maker.Create(100000, name, 0, 1));
    ASSERT_TRUE(joiner.Open(name, 0));
    EXPECT_EQ(maker.GetSize(), joiner.GetSize());
    char* written = static_cast<char*>(maker.Map());
    char* read = static_cast<char*>(joiner.Map());
    ASSERT_NE(nullptr, written);
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(0, read[99999]) << "a block made anew is zero-filled";
    // Seven bytes with the terminator, at offsets 99990 to 99996, still within the block.
    std::strcpy(written + 99990, "shared");
    EXPECT_STREQ("shared", read + 99990);
    // The views go before the handles because on Windows a mapped view keeps the block alive even
    // after its handles are closed.
    maker.Unmap(written);
    joiner.Unmap(read);
    maker.Close();
    joiner.Close();
    Shm late;
    EXPECT_FALSE(late.Open(name, 0));
}

TEST(SharedObjectsTest, AMutexIsRecursiveForItsHolderAndKeepsOthersOutUntilTheirLimit) {
    const std::wstring name = UniqueName(L"mutex");
    Mutex mine, theirs;
    ASSERT_TRUE(mine.Create(name));
    ASSERT_TRUE(theirs.Open(name));
    ASSERT_TRUE(mine.Lock(0));
    ASSERT_TRUE(mine.Lock(0));
    // Needs a thread of its own: the thread that holds the mutex would be let in again, even
    // through the other handle.
    std::thread([&] {
        EXPECT_FALSE(theirs.Lock(0));
        EXPECT_FALSE(theirs.Lock(50));
    }).join();
    EXPECT_TRUE(mine.Unlock());
    std::thread([&] { EXPECT_FALSE(theirs.Lock(0)) << "still held once"; }).join();
    EXPECT_TRUE(mine.Unlock());
    std::thread([&] {
        EXPECT_TRUE(theirs.Lock(0));
        EXPECT_TRUE(theirs.Unlock());
    }).join();
}

// On Windows the kernel hands the mutex on as abandoned; on Linux the taker finds its holder gone.
TEST(SharedObjectsTest, AMutexWhoseHolderEndedWithoutUnlockingPassesToTheNextTaker) {
    const std::wstring name = UniqueName(L"abandoned");
    Mutex kept;
    ASSERT_TRUE(kept.Create(name));
    // The thread ends while it owns the mutex. `kept` has the object open all the while, so the
    // mutex outlives the thread's own handle.
    std::thread([&] {
        Mutex holder;
        ASSERT_TRUE(holder.Open(name));
        ASSERT_TRUE(holder.Lock(0));
    }).join();
    EXPECT_TRUE(kept.Lock(Patience));
    EXPECT_TRUE(kept.Unlock());
}

TEST(SharedObjectsTest, EventsKeepTheirKindOfResetAcrossHandles) {
    const std::wstring manualName = UniqueName(L"manual");
    const std::wstring autoName = UniqueName(L"auto");
    Event manual, manualJoined, automatic, automaticJoined;
    // The first argument chooses manual reset and the second the initial state: this event is made
    // unset and stays set once Set is called, while the automatic one below is made set.
    ASSERT_TRUE(manual.Create(1, 0, manualName));
    ASSERT_TRUE(manualJoined.Open(manualName));
    ASSERT_TRUE(automatic.Create(0, 1, autoName));
    // Asks for a manual, unset event but joins the existing one. The waits below show that neither
    // argument took effect: the event is still set, and one wait uses that up.
    ASSERT_TRUE(automaticJoined.Create(1, 0, autoName)) << "joins, keeping the maker's kind";

    EXPECT_FALSE(manualJoined.Wait(0));
    EXPECT_FALSE(manualJoined.Wait(20));
    std::thread setter([&] { manual.Set(); });
    // Passes whether the setter runs before or after the wait begins, since a manual event stays
    // set.
    EXPECT_TRUE(manualJoined.Wait(Patience));
    setter.join();
    EXPECT_TRUE(manualJoined.Wait(0)) << "stays set until reset";
    EXPECT_TRUE(manual.Reset());
    EXPECT_FALSE(manualJoined.Wait(0));

    EXPECT_TRUE(automaticJoined.Wait(0)) << "made set";
    EXPECT_FALSE(automatic.Wait(0)) << "one Set releases one wait";
    EXPECT_TRUE(automatic.Set());
    EXPECT_TRUE(automaticJoined.Wait(Patience));
    EXPECT_FALSE(automatic.Wait(0));
}

}  // namespace
}  // namespace Vorn
