#pragma once

#include <atomic>
#include <thread>

#include "Endpoint.h"

namespace VornBench {

// An end whose system is read by calling it (ZeroMQ, NNG): the driver's thread receives
// directly, and the echo runs on a thread of its own that receives and answers in a loop, as
// those systems' own latency tools do.
class PullEndpoint : public Endpoint {
public:
    ~PullEndpoint() override;

    void StartEcho(std::size_t size) override;

protected:
    // Ends the echo thread; the derived destructor calls it before closing its socket.
    void StopEcho();

private:
    void EchoLoop(std::size_t size);

    std::atomic<bool> stopping{false};
    std::thread echoThread;  // started and joined by the driver thread
};

}  // namespace VornBench
