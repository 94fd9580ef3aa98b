#pragma once

#include <string>

#include "Address.h"
#include "PullEndpoint.h"

namespace VornBench {

// A ZeroMQ PAIR socket with the library's defaults (high-water marks, no-delay), bound by the
// server end and connected by the client end over "inproc", "ipc" or "tcp" on loopback.
class ZmqEndpoint : public PullEndpoint {
public:
    ZmqEndpoint(const std::string& transport, bool server, const Address& address);
    ~ZmqEndpoint() override;

    bool WaitReady(Clock::time_point deadline) override;
    bool Send(const unsigned char* data, std::size_t size, Clock::time_point deadline) override;
    std::size_t ReceiveSome(Clock::time_point deadline) override;

private:
    void* socket = nullptr;  // driver thread, or the echo thread while it runs
    std::string socketFile;  // the ipc file this end bound, which ZeroMQ leaves behind
};

}  // namespace VornBench
