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

int ServiceRecorder::OnListenStarted(ComService*, int, const std::wstring&) {
    std::lock_guard<std::mutex> guard(lock);
    ++listenStarted;
    changed.notify_all();
    return 0;
}

int ServiceRecorder::OnListenStopped(ComService*, int, const std::wstring&) {
    std::lock_guard<std::mutex> guard(lock);
    ++listenStopped;
    changed.notify_all();
    return 0;
}

int ServiceRecorder::OnSessionAccepted(ComService* service, int, const std::wstring&,
                                       const uint64& sessionId) {
    if (onAccepted) onAccepted(service, sessionId);
    std::lock_guard<std::mutex> guard(lock);
    ++logs[sessionId].accepted;
    acceptedIds.push_back(sessionId);
    changed.notify_all();
    return 0;
}

int ServiceRecorder::OnSessionConnected(ComService*, const uint64& sessionId) {
    std::lock_guard<std::mutex> guard(lock);
    ++logs[sessionId].connected;
    changed.notify_all();
    return 0;
}

int ServiceRecorder::OnSessionDisconnected(ComService*, const uint64& sessionId, int status) {
    std::lock_guard<std::mutex> guard(lock);
    Log& log = logs[sessionId];
    ++log.disconnected;
    log.status = status;
    changed.notify_all();
    return 0;
}

int ServiceRecorder::OnSessionSent(ComService* service, const uint64& sessionId,
                                   unsigned char* data, uint64 size, uint64 written) {
    if (onSent) onSent(service, sessionId, data, size);
    std::lock_guard<std::mutex> guard(lock);
    logs[sessionId].sent.push_back(Buffer{data, size, written});
    changed.notify_all();
    return 0;
}

int ServiceRecorder::OnMsgReceived(ComService*, const uint64&, ComMsg*) { return 0; }

int ServiceRecorder::OnDataReceived(ComService*, const uint64& sessionId, unsigned char* data,
                                    uint64 size) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<unsigned char>& received = logs[sessionId].received;
    received.insert(received.end(), data, data + size);
    changed.notify_all();
    return 0;
}

int ServiceRecorder::OnMsgSending(ComService*, const uint64&, ComMsg*) { return 0; }

int ServiceRecorder::OnReserved() { return 0; }

int ServiceRecorder::OnSessionSendCanceled(ComService*, const uint64& sessionId,
                                           unsigned char* data, uint64 size, uint64 written) {
    std::lock_guard<std::mutex> guard(lock);
    logs[sessionId].canceled.push_back(Buffer{data, size, written});
    changed.notify_all();
    return 0;
}

bool ServiceRecorder::WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, limit, condition);
}

ServiceRecorder::Log ServiceRecorder::Snapshot(uint64 sessionId) {
    std::lock_guard<std::mutex> guard(lock);
    return logs[sessionId];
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
    size_t before = 0;
    recorder.WaitFor(
        [&] {
            before = recorder.acceptedIds.size();
            return true;
        },
        std::chrono::seconds(0));
    // The name takes a new client once the former pair has ended.
    EXPECT_TRUE(Eventually([&] {
        pair.client = 0;
        return service->Connect(2, L"", name, &pair.client, nullptr) == 0;
    }));
    // The accepted session reports connected as well as the client.
    EXPECT_TRUE(recorder.WaitFor([&] {
        if (recorder.acceptedIds.size() <= before) return false;
        pair.server = recorder.acceptedIds.back();
        return recorder.logs[pair.server].connected == 1 &&
               recorder.logs[pair.client].connected == 1;
    }));
    return pair;
}

bool HeapServiceFixture::WaitEnded(uint64 sessionId) {
    return recorder.WaitFor([&] { return recorder.logs[sessionId].disconnected > 0; });
}

}  // namespace HeapServiceTest
}  // namespace Vorn
