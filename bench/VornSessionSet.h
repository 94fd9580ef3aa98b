#pragma once

#include <condition_variable>
#include <mutex>

#include "Address.h"
#include "Endpoint.h"
#include "Platform/ComService/ComService.h"
#include "common/RawBytesObserver.h"

namespace VornBench {

// One side of `pairs` connected sessions of this library that carry nothing: the server side a
// service that listens (a name per pair for heap:// and shm://, whose address serves one pair
// at a time; one port for TCP and UDP), the client side a service that connects every pair.
// It only waits for the sessions; bytes never flow, so Send and ReceiveSome refuse.
//
// The transport's threads report through the observer; `lock` guards the counts they keep,
// which the driver thread reads in WaitReady.
class VornSessionSet : public Endpoint, public VornTools::RawBytesObserver {
public:
    // `type` is the transport type number (2 heap, 3 shm, 4 TCP, 5 UDP).
    VornSessionSet(int type, bool server, std::size_t pairs, const Address& address);
    ~VornSessionSet() override;

    // Until every pair is in: the client side's sessions connected, the server side's
    // accepted (a UDP listener accepts only what sends to it, so its side is ready once it
    // listens). Once every pair is in, the server side stops listening (a UDP listener is its
    // receiving session and stays), so that what idles is the sessions alone.
    bool WaitReady(Clock::time_point deadline) override;
    bool Send(const unsigned char*, std::size_t, Clock::time_point) override { return false; }
    std::size_t ReceiveSome(Clock::time_point) override { return 0; }
    void StartEcho(std::size_t) override {}

    int OnSessionAccepted(Vorn::ComService* service, int type, const std::wstring& listenAddress,
                          const Vorn::uint64& sessionId) override;
    int OnSessionConnected(Vorn::ComService* service, const Vorn::uint64& sessionId) override;
    int OnSessionDisconnected(Vorn::ComService* service, const Vorn::uint64& sessionId,
                              int status) override;
    int OnSessionSent(Vorn::ComService* service, const Vorn::uint64& sessionId, unsigned char* data,
                      Vorn::uint64 size, Vorn::uint64 written) override;
    int OnDataReceived(Vorn::ComService* service, const Vorn::uint64& sessionId,
                       unsigned char* data, Vorn::uint64 size) override;
    int OnSessionSendCanceled(Vorn::ComService* service, const Vorn::uint64& sessionId,
                              unsigned char* data, Vorn::uint64 size,
                              Vorn::uint64 written) override;

private:
    void Open(const Address& address);
    bool Check(int result, const char* operation);
    void Count(std::size_t& count);

    const int type;
    const bool server;
    const std::size_t pairs;
    Vorn::ComService* service = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    std::size_t accepted = 0;   // guarded by lock
    std::size_t connected = 0;  // guarded by lock
    bool ended = false;         // guarded by lock: a session ended
};

}  // namespace VornBench
