#pragma once

// A service whose transports of every type are scripted (see ScriptedTransport.h), with an
// observer that writes every event it hears as a line.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/ComService/ComService.h"
#include "Platform/ComService/Impl/ScriptedTransport.h"

namespace VornTest {

// Lines such as "connected 7" or "sent 7 5 5". Thread-safe. Received messages and sent buffers
// of marshalled messages are owned here once they arrive.
class RecordingObserver : public Vorn::ComServiceObserver {
public:
    ~RecordingObserver();

    std::vector<std::string> Lines() const;
    void Clear();
    // Called with each line on the event's thread, before the line is recorded.
    std::function<void(const std::string& line)> onLine;
    // When set, buffers reported sent or canceled are freed with delete[] (marshalled buffers).
    bool freeBuffers = false;
    // Messages received through OnMsgReceived, in order.
    std::vector<Vorn::ComMsg*> Msgs() const;

    int OnListenStarted(Vorn::ComService* service, int type, const std::wstring& address) override;
    int OnListenStopped(Vorn::ComService* service, int type, const std::wstring& address) override;
    int OnSessionAccepted(Vorn::ComService* service, int type, const std::wstring& listenAddress,
                          const uint64& sessionId) override;
    int OnSessionConnected(Vorn::ComService* service, const uint64& sessionId) override;
    int OnSessionDisconnected(Vorn::ComService* service, const uint64& sessionId,
                              int status) override;
    int OnSessionSent(Vorn::ComService* service, const uint64& sessionId, unsigned char* data,
                      uint64 size, uint64 written) override;
    int OnMsgReceived(Vorn::ComService* service, const uint64& sessionId,
                      Vorn::ComMsg* msg) override;
    int OnDataReceived(Vorn::ComService* service, const uint64& sessionId, unsigned char* data,
                       uint64 size) override;
    int OnMsgSending(Vorn::ComService* service, const uint64& sessionId,
                     Vorn::ComMsg* msg) override;
    int OnReserved() override;
    int OnSessionSendCanceled(Vorn::ComService* service, const uint64& sessionId,
                              unsigned char* data, uint64 size, uint64 written) override;

private:
    void Add(const std::string& line);

    mutable std::mutex lock_;
    std::vector<std::string> lines_;
    std::vector<Vorn::ComMsg*> msgs_;
};

class ServiceFixture : public ::testing::Test {
protected:
    ServiceFixture();
    void SetUp() override;
    void TearDown() override;

    // The scripted transport registered for `type`; valid until it is removed.
    ScriptedIoService& Transport(int type);
    // Adds the transport of `type` and asserts success.
    void Add(int type);
    // A connected client session of `type` made through the service.
    boost::shared_ptr<ScriptedSession> ConnectedSession(int type);
    // A session accepted by a fresh listener of `type` under `address`.
    boost::shared_ptr<ScriptedSession> AcceptedSession(int type, const std::wstring& address);

    // The schemes the transports report; a test may change them before adding the transport.
    std::map<int, std::wstring> schemes;
    ScriptLog log;
    RecordingObserver observer;
    Vorn::ComService* service = nullptr;

private:
    std::map<int, ScriptedIoService*> transports_;
};

std::string Line(const std::string& event, uint64 a);
std::string Line(const std::string& event, uint64 a, uint64 b);
std::string Line(const std::string& event, uint64 a, uint64 b, uint64 c);

}  // namespace VornTest
