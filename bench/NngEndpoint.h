#pragma once

#include <nng/nng.h>

#include <string>

#include "Address.h"
#include "PullEndpoint.h"

namespace VornBench {

// An NNG pair (version 1) socket, listened on by the server end and dialled by the client end
// over "inproc", "ipc" or "tcp" on loopback. Only the receive size limit is lifted (its default
// refuses a 1 MiB message); the queues keep their defaults, since closing a socket that still
// queues messages for a gone peer can hang in NNG 1.5.
class NngEndpoint : public PullEndpoint {
public:
    NngEndpoint(const std::string& transport, bool server, const Address& address);
    ~NngEndpoint() override;

    bool WaitReady(Clock::time_point deadline) override;
    bool Send(const unsigned char* data, std::size_t size, Clock::time_point deadline) override;
    std::size_t ReceiveSome(Clock::time_point deadline) override;

private:
    nng_socket socket = NNG_SOCKET_INITIALIZER;
    bool open = false;
};

}  // namespace VornBench
