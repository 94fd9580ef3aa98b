#include "HeapServiceSupport.h"

#include <unistd.h>

#include <atomic>
#include <thread>

namespace Vorn {
namespace HeapServiceTest {

std::wstring UniqueName(const std::string& tag) {
    static std::atomic<int> counter(0);
    const std::string text =
        "heap-service-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    return std::wstring(text.begin(), text.end());
}

bool Eventually(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

HeapServiceFixture::HeapServiceFixture() : name(UniqueName("fixture")) {}

void HeapServiceFixture::SetUp() {
    ASSERT_EQ(0, CreateComService(service));
    ASSERT_EQ(0, service->Initialize());
    service->SetObserver(&recorder);
    ASSERT_EQ(0, service->AddIoService(2));
    ASSERT_EQ(0, service->AddListener(2, name));
    ASSERT_EQ(0, service->Start());
}

void HeapServiceFixture::TearDown() {
    if (service != nullptr) DestroyComService(service);
}

HeapServiceFixture::Pair HeapServiceFixture::ConnectPair() {
    Pair pair;
    const size_t before = recorder.AcceptedIds().size();
    // The name takes a new client once the former pair has ended.
    EXPECT_TRUE(Eventually([&] {
        pair.client = 0;
        return service->Connect(2, L"", name, &pair.client, nullptr) == 0;
    }));
    // The accepted session reports connected as well as the client.
    EXPECT_TRUE(recorder.Await([&] {
        if (recorder.AcceptedIds().size() <= before) return false;
        pair.server = recorder.AcceptedIds().back();
        return recorder.Count(Event::Connected, pair.server) == 1 &&
               recorder.Count(Event::Connected, pair.client) == 1;
    }));
    return pair;
}

bool HeapServiceFixture::WaitEnded(uint64 sessionId) {
    return recorder.Await([&] { return recorder.Count(Event::Disconnected, sessionId) > 0; });
}

}  // namespace HeapServiceTest
}  // namespace Vorn
