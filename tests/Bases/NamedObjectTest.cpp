#include "Bases/NamedObject.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Bases/Event.h"
#include "Bases/Mutex.h"
#include "Bases/Process.h"
#include "Bases/Shm.h"
#include "BasesTesting.h"
#include "LogCapture.h"

namespace Vorn {
namespace {

using Testing::ForkedChild;
using Testing::ObjectPath;
using Testing::Patience;
using Testing::StepPipe;
using Testing::SystemObjectExists;
using Testing::UniqueName;

// A name of exactly `length` units: the unique prefix, then `fill` up to the length.
std::wstring NameOfLength(const std::wstring& prefix, size_t length, wchar_t fill) {
    std::wstring name = prefix;
    name.resize(length, fill);
    return name;
}

TEST(NamedObjectTest, ApplicationTextNeverReachesTheFileSystem) {
    const std::wstring marker = L"bases-escape-" + std::to_wstring(getpid());
    const std::wstring unique = UniqueName(L"");
    struct Case {
        const char* what;
        std::wstring name;
    };
    const std::vector<Case> cases = {
        {"slashes", unique + L"a/b/c"},
        {"a leading slash", L"/" + unique},
        {"dots", L".."},
        {"a path out of the directory", L"../../../../tmp/" + marker},
        {"spaces and brackets", unique + L" Shm Session - [x] (y) {z}"},
        {"non-ASCII letters", unique + L" Grüße Ωμέγα 日本語 \U0001F642"},
        {"format directives", unique + L" %s%n%x"},
        {"the longest name", NameOfLength(unique, 255, L'\u00E9')},
    };
    const std::string prefix = "shm.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string system = NamedObject::SystemName(NamedObject::KindShm, c.name.c_str());
        EXPECT_EQ(0u, system.compare(0, prefix.size(), prefix)) << system;
        EXPECT_EQ(std::string::npos, system.find('/')) << system;
        EXPECT_LE(system.size(), 255u);

        ForkedChild other([&](StepPipe& link) {
            if (!link.Await('g')) return 9;
            Shm joined;
            if (!joined.Open(c.name, 0)) return 1;
            unsigned char* seen = static_cast<unsigned char*>(joined.Map());
            return seen != nullptr && seen[0] == 0x7E ? 0 : 2;
        });
        Shm shm;
        ASSERT_EQ(1, shm.Create(16, c.name, 0, 1));
        unsigned char* bytes = static_cast<unsigned char*>(shm.Map());
        ASSERT_NE(nullptr, bytes);
        bytes[0] = 0x7E;
        EXPECT_TRUE(SystemObjectExists(NamedObject::KindShm, c.name));
        other.Tell('g');
        EXPECT_EQ(0, other.Join());
        shm.Unmap(bytes);
        shm.Close();
        EXPECT_FALSE(SystemObjectExists(NamedObject::KindShm, c.name));
    }
    std::string escaped = "/tmp/" + std::string(marker.begin(), marker.end());
    EXPECT_NE(0, access(escaped.c_str(), F_OK));
}

TEST(NamedObjectTest, NameOfMoreThan255UnitsIsRefusedByEveryKind) {
    const std::wstring longest = NameOfLength(UniqueName(L"long"), 255, L'x');
    const std::wstring tooLong = longest + L"x";
    EXPECT_TRUE(NamedObject::SystemName(NamedObject::KindShm, tooLong.c_str()).empty());

    ForkedChild other([&](StepPipe& link) {
        Shm s;
        Mutex m;
        Event e;
        return link.Await('g') && s.Open(longest, 0) && m.Open(longest) && e.Open(longest) ? 0 : 1;
    });
    Shm shm;
    Mutex mutex;
    Event event;
    EXPECT_EQ(0, shm.Create(16, tooLong, 0, 1));
    EXPECT_EQ(0, shm.Open(tooLong, 0));
    EXPECT_EQ(0, mutex.Create(tooLong));
    EXPECT_EQ(0, mutex.Open(tooLong));
    EXPECT_EQ(0, event.Create(1, 0, tooLong));
    EXPECT_EQ(0, event.Open(tooLong));

    ASSERT_EQ(1, shm.Create(16, longest, 0, 1));
    ASSERT_EQ(1, mutex.Create(longest));
    ASSERT_EQ(1, event.Create(1, 0, longest));
    other.Tell('g');
    EXPECT_EQ(0, other.Join());
}

// Names that differ in their last unit only, for each kind: two objects each.
TEST(NamedObjectTest, NamesThatDifferInOneUnitAreTwoObjects) {
    const std::wstring base = NameOfLength(UniqueName(L"twin"), 254, L'y');
    const std::wstring one = base + L"A";
    const std::wstring two = base + L"B";
    ForkedChild holder([&](StepPipe& link) {
        Mutex m;
        if (!link.Await('g') || !m.Open(one) || !m.Lock(0)) return 1;
        link.Tell('l');
        link.Await('-');
        return 2;
    });

    Shm shmOne, shmTwo;
    ASSERT_EQ(1, shmOne.Create(16, one, 0, 1));
    ASSERT_EQ(1, shmTwo.Create(16, two, 0, 1));
    unsigned char* bytesOne = static_cast<unsigned char*>(shmOne.Map());
    unsigned char* bytesTwo = static_cast<unsigned char*>(shmTwo.Map());
    ASSERT_TRUE(bytesOne != nullptr && bytesTwo != nullptr);
    bytesOne[0] = 1;
    EXPECT_EQ(0, bytesTwo[0]);

    Event eventOne, eventTwo;
    ASSERT_EQ(1, eventOne.Create(1, 0, one));
    ASSERT_EQ(1, eventTwo.Create(1, 0, two));
    eventOne.Set();
    EXPECT_EQ(0, eventTwo.Wait(0));

    Mutex mutexOne, mutexTwo;
    ASSERT_EQ(1, mutexOne.Create(one));
    ASSERT_EQ(1, mutexTwo.Create(two));
    holder.Tell('g');
    ASSERT_TRUE(holder.Await('l'));
    EXPECT_EQ(0, mutexOne.Lock(0));
    EXPECT_EQ(1, mutexTwo.Lock(0));
    mutexTwo.Unlock();

    // One name, three kinds (shmTwo, eventTwo, mutexTwo): three objects.
    EXPECT_NE(NamedObject::SystemName(NamedObject::KindShm, two.c_str()),
              NamedObject::SystemName(NamedObject::KindEvent, two.c_str()));

    shmOne.Unmap(bytesOne);
    shmTwo.Unmap(bytesTwo);
}

// Two names that would share a system name (forced here with a hard link): the header's full
// name tells them apart, and the second is refused, never joined.
TEST(NamedObjectTest, SystemNameTakenByAnotherNameIsRefused) {
    const std::wstring taken = UniqueName(L"taken");
    const std::wstring other = UniqueName(L"colliding");
    Shm holder;
    ASSERT_EQ(1, holder.Create(16, taken, 0, 1));
    ASSERT_EQ(0, link(ObjectPath(NamedObject::KindShm, taken).c_str(),
                      ObjectPath(NamedObject::KindShm, other).c_str()));
    Shm shm;
    EXPECT_EQ(0, shm.Create(16, other, 0, 1));
    EXPECT_EQ(0, shm.Open(other, 0));
    unlink(ObjectPath(NamedObject::KindShm, other).c_str());

    // A mutex's object under an event's name is refused the same way.
    Mutex mutex;
    ASSERT_EQ(1, mutex.Create(taken));
    ASSERT_EQ(0, link(ObjectPath(NamedObject::KindMutex, taken).c_str(),
                      ObjectPath(NamedObject::KindEvent, taken).c_str()));
    Event event;
    EXPECT_EQ(0, event.Open(taken));
    EXPECT_EQ(0, event.Create(1, 0, taken));
    unlink(ObjectPath(NamedObject::KindEvent, taken).c_str());
}

// An object that others may read, or that another user owns, is never joined, and the log says
// which. The checks run in another process, since this one already holds the object.
TEST(NamedObjectTest, ObjectWithLooseModeOrAnotherOwnerIsRefused) {
    const std::wstring name = UniqueName(L"guarded");
    const std::string path = ObjectPath(NamedObject::KindShm, name);
    Shm holder;
    ASSERT_EQ(1, holder.Create(16, name, 0, 1));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // 1 and 2: joined by Open and Create; 4: a record that names the object's file.
    auto joinBoth = [&](StepPipe&) {
        holder.Close();
        VornTest::LogCapture log;
        Shm opened, created;
        return (opened.Open(name, 0) ? 1 : 0) + (created.Create(16, name, 0, 1) ? 2 : 0) +
               (log.Texts().find(path + " is not this user's own file") != std::string::npos ? 4
                                                                                             : 0);
    };
    ASSERT_EQ(0, chmod(path.c_str(), 0644));
    EXPECT_EQ(4, ForkedChild(joinBoth).Join());
    ASSERT_EQ(0, chmod(path.c_str(), 0600));
    EXPECT_EQ(3, ForkedChild(joinBoth).Join());

    if (geteuid() != 0) GTEST_SKIP() << "handing an object to another user needs root";
    ASSERT_EQ(0, chown(path.c_str(), 54321, 54321));
    EXPECT_EQ(4, ForkedChild(joinBoth).Join());
    ASSERT_EQ(0, chown(path.c_str(), 0, 0));
}

// A process that starts removes what holders that died left behind.
TEST(NamedObjectTest, NewProcessSweepsObjectsNobodyHolds) {
    const std::wstring name = UniqueName(L"left behind");
    ForkedChild holder([&](StepPipe& link) {
        Shm shm;
        if (!shm.Create(16, name, 0, 1)) return 1;
        link.Tell('h');
        link.Await('-');
        return 2;
    });
    ASSERT_TRUE(holder.Await('h'));
    holder.Kill();

    ForkedChild fresh([](StepPipe&) {
        execl(BASES_FRESH_PROCESS, BASES_FRESH_PROCESS, static_cast<char*>(nullptr));
        return 99;
    });
    EXPECT_EQ(0, fresh.Join());
    EXPECT_FALSE(SystemObjectExists(NamedObject::KindShm, name));
}

// Workers make, join and drop blocks, mutexes and events of a few names while they are killed at
// random. Nobody is ever refused an object it should get, no lock is lost to a dead holder, no
// two processes are inside one mutex at once, nothing hangs, and nothing is left at the end.
TEST(NamedObjectTest, ObjectsStaySoundWhileHoldersAreKilledAtRandom) {
    const int names = 3;
    const int workers = 6;
    std::vector<std::wstring> name;
    for (int i = 0; i < names; ++i) name.push_back(UniqueName(L"churn " + std::to_wstring(i)));

    auto work = [&](StepPipe& link) {
        std::minstd_rand random(getpid());
        const unsigned self = GetProcessId();
        for (;;) {
            char got;
            if (link.Next(&got, 0) == 1) return 0;
            const std::wstring& n = name[random() % names];
            Shm shm;
            Mutex mutex;
            Event event;
            if (!shm.Create(64, n, 0, 1)) return 1;
            if (!mutex.Create(n)) return 2;
            if (!event.Create(1, 0, n)) return 3;
            if (!mutex.Lock(10000)) return 4;
            unsigned* block = static_cast<unsigned*>(shm.Map());
            if (block == nullptr) return 5;
            // block[0]: the process inside the mutex. One that died inside leaves its id, and
            // may take a moment to finish dying; a live one inside stays.
            auto entered = std::chrono::steady_clock::now();
            while (block[0] != 0 && IsExistProcess(block[0])) {
                if (Testing::ElapsedMs(entered) > 10000) return 6;
                usleep(1000);
            }
            block[0] = self;
            ++block[1];
            event.Set();
            block[0] = 0;
            shm.Unmap(block);
            mutex.Unlock();
            const std::wstring& other = name[random() % names];
            Shm joined;
            if (joined.Open(other, 0)) {
                if (joined.GetSize() != 64) return 7;
                Event otherEvent;
                otherEvent.Open(other);
            }
        }
    };

    std::vector<std::unique_ptr<ForkedChild>> pool;
    for (int i = 0; i < workers; ++i) pool.emplace_back(new ForkedChild(work));
    std::minstd_rand random(42);
    auto start = std::chrono::steady_clock::now();
    int kills = 0;
    while (Testing::ElapsedMs(start) < 3000) {
        usleep(static_cast<useconds_t>(20000 + random() % 30000));
        std::unique_ptr<ForkedChild>& victim = pool[random() % workers];
        victim->Kill();
        // A worker that stopped by itself found a fault: its number says which.
        EXPECT_EQ(-1, victim->Join()) << "a worker failed";
        victim.reset(new ForkedChild(work));
        ++kills;
    }
    for (auto& worker : pool) worker->Tell('q');
    for (auto& worker : pool) EXPECT_EQ(0, worker->Join(Patience));
    EXPECT_GT(kills, 10);

    // Holders that were killed last may have left objects behind: an Open clears them.
    for (const std::wstring& n : name) {
        Shm shm;
        Mutex mutex;
        Event event;
        EXPECT_EQ(0, shm.Open(n, 0));
        EXPECT_EQ(0, mutex.Open(n));
        EXPECT_EQ(0, event.Open(n));
        EXPECT_FALSE(SystemObjectExists(NamedObject::KindShm, n));
        EXPECT_FALSE(SystemObjectExists(NamedObject::KindMutex, n));
        EXPECT_FALSE(SystemObjectExists(NamedObject::KindEvent, n));
    }
}

}  // namespace
}  // namespace Vorn
