#pragma once

// A service with the in-process transport and one listener under a fresh name, and an observer
// that records what the service reports. Public API only.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/ComService/ComService.h"

namespace Vorn {
namespace HeapServiceTest {

std::wstring UniqueName(const std::string& tag);

// Polls `condition` for up to 20 s: for states that no event announces (table entries go after
// the disconnect report).
bool Eventually(const std::function<bool()>& condition);

class ServiceRecorder : public ComServiceObserver {
public:
    struct Buffer {
        unsigned char* data;
        uint64 size;
        uint64 written;
    };
    struct Log {
        int accepted = 0;
        int connected = 0;
        int disconnected = 0;
        int status = 0;
        std::vector<unsigned char> received;
        std::vector<Buffer> sent;
        std::vector<Buffer> canceled;
    };

    int OnListenStarted(ComService* service, int type, const std::wstring& address) override;
    int OnListenStopped(ComService* service, int type, const std::wstring& address) override;
    int OnSessionAccepted(ComService* service, int type, const std::wstring& listenAddress,
                          const uint64& sessionId) override;
    int OnSessionConnected(ComService* service, const uint64& sessionId) override;
    int OnSessionDisconnected(ComService* service, const uint64& sessionId, int status) override;
    int OnSessionSent(ComService* service, const uint64& sessionId, unsigned char* data,
                      uint64 size, uint64 written) override;
    int OnMsgReceived(ComService* service, const uint64& sessionId, ComMsg* msg) override;
    int OnDataReceived(ComService* service, const uint64& sessionId, unsigned char* data,
                       uint64 size) override;
    int OnMsgSending(ComService* service, const uint64& sessionId, ComMsg* msg) override;
    int OnReserved() override;
    int OnSessionSendCanceled(ComService* service, const uint64& sessionId, unsigned char* data,
                              uint64 size, uint64 written) override;

    // Waits up to `limit` for `condition`, which runs under the recorder's lock.
    bool WaitFor(const std::function<bool()>& condition,
                 std::chrono::seconds limit = std::chrono::seconds(20));
    Log Snapshot(uint64 sessionId);

    // Optional hooks, called without the recorder's lock before the event is recorded.
    std::function<void(ComService*, uint64)> onAccepted;
    std::function<void(ComService*, uint64, unsigned char*, uint64)> onSent;

    // Guarded by the recorder's lock: read them inside WaitFor conditions.
    std::map<uint64, Log> logs;
    std::vector<uint64> acceptedIds;
    int listenStarted = 0;
    int listenStopped = 0;

private:
    std::mutex lock;
    std::condition_variable changed;
};

class HeapServiceFixture : public ::testing::Test {
protected:
    HeapServiceFixture();
    void SetUp() override;
    void TearDown() override;

    struct Pair {
        uint64 client = 0;
        uint64 server = 0;
    };
    // A client connected under `name` once the block is free, and the session the listener
    // accepted for it.
    Pair ConnectPair();
    bool WaitEnded(uint64 sessionId);

    ServiceRecorder recorder;
    ComService* service = nullptr;
    std::wstring name;
};

}  // namespace HeapServiceTest
}  // namespace Vorn
