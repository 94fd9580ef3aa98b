#include "Platform/ComService/ComService.h"

#include <sys/resource.h>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "Platform/ComService/ComServiceObserver.h"
#include "Platform/ComService/Impl/ResidentMemory.h"
#include "Platform/ComService/Support/RawSockets.h"

namespace Vorn {
namespace {

using namespace NetTest;

const uint64 kReceiveBufferSize = 51200;

// Counts the sessions that the service reports opened or ended.
class CountingObserver : public ComServiceObserver {
public:
    int OnListenStarted(ComService*, int, const std::wstring&) override { return 0; }
    int OnListenStopped(ComService*, int, const std::wstring&) override { return 0; }
    int OnSessionAccepted(ComService*, int, const std::wstring&, const uint64&) override {
        return Note(accepted);
    }
    int OnSessionConnected(ComService*, const uint64&) override { return Note(connected); }
    int OnSessionDisconnected(ComService*, const uint64&, int) override { return Note(ended); }
    int OnSessionSent(ComService*, const uint64&, unsigned char*, uint64, uint64) override {
        return 0;
    }
    int OnMsgReceived(ComService*, const uint64&, ComMsg*) override { return 0; }
    int OnDataReceived(ComService*, const uint64&, unsigned char*, uint64) override { return 0; }
    int OnMsgSending(ComService*, const uint64&, ComMsg*) override { return 0; }
    int OnReserved() override { return 0; }
    int OnSessionSendCanceled(ComService*, const uint64&, unsigned char*, uint64, uint64) override {
        return 0;
    }

    // Waits until `pairs` sessions were accepted and as many connected; false after the bound.
    bool AwaitPairs(size_t pairs) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kBound,
                                [&] { return accepted >= pairs && connected >= pairs; });
    }
    size_t Ended() {
        std::lock_guard<std::mutex> guard(lock);
        return ended;
    }

private:
    int Note(size_t& count) {
        {
            std::lock_guard<std::mutex> guard(lock);
            ++count;
        }
        changed.notify_all();
        return 0;
    }

    std::mutex lock;  // guards the counts
    std::condition_variable changed;
    size_t accepted = 0;
    size_t connected = 0;
    size_t ended = 0;
};

// Lets the process open as many descriptors as its hard limit allows; true when `needed` fit.
bool RaiseDescriptorLimit(rlim_t needed) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    }
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed;
}

// A thousand idle connections of one service with itself: each session costs its receive buffer
// and a bounded rest. The figure is printed, so that the per-session cost can be followed.
TEST(TcpMemoryTest, IdleSessionCostsItsReceiveBufferAndLittleMore) {
    const size_t warmPairs = 16;
    const size_t pairs = 1000;
    if (!RaiseDescriptorLimit(2 * (warmPairs + pairs) + 64)) {
        GTEST_SKIP() << "too few file descriptors for " << pairs << " connections";
    }
    CountingObserver observer;
    ComService* service = nullptr;
    ASSERT_EQ(0, CreateComService(service));
    service->Initialize();
    service->SetObserver(&observer);
    ASSERT_EQ(0, service->AddIoService(4));
    unsigned short port = 0;
    for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
        const unsigned short candidate = FreePort(SOCK_STREAM);
        service->AddListener(4, std::to_wstring(candidate));
        if (service->Start() == 0) {
            port = candidate;
        } else {
            service->RemoveListener(4, std::to_wstring(candidate));
        }
    }
    ASSERT_NE(0, port);

    // The first sessions bring the run thread and the allocator's arenas up to their working
    // size; they are not counted.
    const auto connect = [&](size_t count) {
        for (size_t i = 0; i < count; ++i) {
            uint64 id = 0;
            ASSERT_EQ(0, service->Connect(4, L"127.0.0.1", std::to_wstring(port), &id, nullptr));
        }
    };
    connect(warmPairs);
    ASSERT_TRUE(observer.AwaitPairs(warmPairs));
    const uint64 before = ResidentMemory::ResidentBytes();

    connect(pairs);
    ASSERT_TRUE(observer.AwaitPairs(warmPairs + pairs));
    const uint64 after = ResidentMemory::ResidentBytes();
    EXPECT_EQ(2 * (warmPairs + pairs), service->GetSessionCount());
    EXPECT_EQ(0u, observer.Ended());

    ResidentMemory::CheckPerSession("TCP", before, after, 2 * pairs, "receive buffer",
                                    kReceiveBufferSize);

    DestroyComService(service);
}

}  // namespace
}  // namespace Vorn
