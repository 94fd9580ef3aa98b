// Bytes that another process of the same user writes into the words of the locks and events this
// process uses: whatever they are, this process never crashes and every call keeps its limit.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Bases/Event.h"
#include "Bases/Mutex.h"
#include "Bases/SharedCs.h"
#include "Bases/SharedEvent.h"
#include "Bases/Shm.h"
#include "BasesTesting.h"

namespace Vorn {
namespace {

using Testing::ElapsedMs;
using Testing::ForkedChild;
using Testing::ObjectPath;
using Testing::Patience;
using Testing::StepPipe;
using Testing::UniqueName;

// Where a SharedCs and a SharedEvent lie in the block.
const size_t LockOffset = 0;
const size_t EventOffset = 64;
const size_t BlockSize = 4096;

// A whole object file mapped for writing, as any process of the user can; null when it fails.
struct MappedFile {
    explicit MappedFile(const std::string& path) {
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) return;
        size = static_cast<size_t>(st.st_size);
        void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (memory != MAP_FAILED) bytes = static_cast<unsigned char*>(memory);
    }
    ~MappedFile() {
        if (bytes != nullptr) munmap(bytes, size);
    }
    unsigned char* bytes = nullptr;
    size_t size = 0;
};

struct Names {
    std::wstring mutex = UniqueName(L"scribbled mutex");
    std::wstring manual = UniqueName(L"scribbled manual event");
    std::wstring automatic = UniqueName(L"scribbled auto event");
    std::wstring block = UniqueName(L"scribbled block");
};

// Whether a call that was given ms returned within the test's bound.
bool KeptLimit(std::chrono::steady_clock::time_point start, unsigned int ms) {
    return ElapsedMs(start) < static_cast<long long>(ms) + Patience;
}

// Locks, unlocks, waits and sets until told to stop: 0 when every call kept its limit and the
// locks still work afterwards, another number for the check that failed.
int UseEverything(const Names& names, StepPipe& link) {
    Mutex mutex;
    Event manual, automatic;
    Shm shm;
    if (!mutex.Open(names.mutex) || !manual.Open(names.manual) ||
        !automatic.Open(names.automatic) || !shm.Open(names.block, 0))
        return 1;
    char* block = static_cast<char*>(shm.Map());
    if (block == nullptr) return 2;
    SharedCs* cs = SharedCs::At(block + LockOffset);
    SharedEvent* event = SharedEvent::At(block + EventOffset);
    std::atomic<bool> stop{false};
    std::atomic<int> failure{0};
    std::atomic<long> taken{0};
    auto locker = [&](unsigned seed) {
        std::minstd_rand random(seed);
        const unsigned limits[] = {0, 1, 5, 20};
        while (!stop.load()) {
            const unsigned ms = limits[random() % 4];
            auto start = std::chrono::steady_clock::now();
            const bool both = random() % 2 == 0;
            int got = both ? mutex.Lock(ms) : cs->Lock(ms);
            if (!KeptLimit(start, ms)) failure = 3;
            if (got) {
                ++taken;
                // Held for a while now and then, so that words land in a held lock too.
                if (random() % 8 == 0) usleep(300);
                if (both)
                    mutex.Unlock();
                else
                    cs->Unlock();
            }
        }
    };
    auto waiter = [&](unsigned seed) {
        std::minstd_rand random(seed);
        while (!stop.load()) {
            const auto ms = static_cast<unsigned>(random() % 10);
            auto start = std::chrono::steady_clock::now();
            switch (random() % 3) {
                case 0:
                    manual.Wait(ms);
                    break;
                case 1:
                    automatic.Wait(ms);
                    break;
                default:
                    event->Wait(ms);
                    break;
            }
            if (!KeptLimit(start, ms)) failure = 4;
            if (random() % 4 == 0) {
                manual.Set();
                automatic.Set();
                event->Set();
            } else if (random() % 4 == 0) {
                manual.Reset();
                event->Reset();
            }
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(locker, 1);
    threads.emplace_back(locker, 2);
    threads.emplace_back(waiter, 3);
    link.Tell('r');
    link.Await('q');
    stop = true;
    for (std::thread& thread : threads) thread.join();
    if (failure.load() != 0) return failure.load();
    if (taken.load() == 0) return 5;
    // Whatever the writer left, the locks are taken again by those who use them.
    if (!mutex.Lock(Patience) || !mutex.Unlock() || !cs->Lock(Patience)) return 6;
    cs->Unlock();
    shm.Unmap(block);
    return 0;
}

// Writes random words into the lock and event words of every object, and now and then frees a
// lock, until told to stop.
int Scribble(const Names& names, StepPipe& link) {
    MappedFile mutex(ObjectPath(NamedObject::KindMutex, names.mutex));
    MappedFile manual(ObjectPath(NamedObject::KindEvent, names.manual));
    MappedFile automatic(ObjectPath(NamedObject::KindEvent, names.automatic));
    Shm shm;
    if (mutex.bytes == nullptr || manual.bytes == nullptr || automatic.bytes == nullptr ||
        !shm.Open(names.block, 0))
        return 1;
    unsigned char* block = static_cast<unsigned char*>(shm.Map());
    if (block == nullptr) return 2;
    // The payload of a mutex or an event ends its file; the words are the last 8 or 12 bytes.
    struct Area {
        unsigned char* start;
        size_t words;
    };
    const Area areas[] = {
        {mutex.bytes + mutex.size - 8, 2},
        {manual.bytes + manual.size - 12, 3},
        {automatic.bytes + automatic.size - 12, 3},
        {block + LockOffset, 2},
        {block + EventOffset, 2},
    };
    std::minstd_rand random(getpid());
    link.Tell('s');
    char got;
    while (link.Next(&got, 0) != 1) {
        const Area& area = areas[random() % 5];
        auto* word =
            reinterpret_cast<std::atomic<std::uint32_t>*>(area.start) + random() % area.words;
        const std::uint32_t value = random() % 3 == 0 ? 0 : static_cast<std::uint32_t>(random());
        word->store(random() % 2 == 0 ? value : value % 5000000);
        if (random() % 64 == 0) usleep(100);
    }
    shm.Unmap(block);
    return 0;
}

TEST(ForeignWritesTest, RandomWordsInLocksAndEventsNeverCrashAndEveryCallKeepsItsLimit) {
    const Names names;
    Mutex mutex;
    Event manual, automatic;
    Shm shm;
    ASSERT_EQ(1, mutex.Create(names.mutex));
    ASSERT_EQ(1, manual.Create(1, 0, names.manual));
    ASSERT_EQ(1, automatic.Create(0, 0, names.automatic));
    ASSERT_EQ(1, shm.Create(BlockSize, names.block, 0, 1));
    char* block = static_cast<char*>(shm.Map());
    ASSERT_NE(nullptr, block);
    ASSERT_EQ(1, SharedCs::Init(block + LockOffset));
    SharedEvent::Init(block + EventOffset);

    ForkedChild victim([&](StepPipe& link) { return UseEverything(names, link); });
    ASSERT_TRUE(victim.Await('r'));
    ForkedChild writer([&](StepPipe& link) { return Scribble(names, link); });
    ASSERT_TRUE(writer.Await('s'));
    usleep(1500 * 1000);
    writer.Tell('q');
    EXPECT_EQ(0, writer.Join());
    victim.Tell('q');
    EXPECT_EQ(0, victim.Join()) << "-1: the victim died of a signal or hung";
    shm.Unmap(block);
}

}  // namespace
}  // namespace Vorn
