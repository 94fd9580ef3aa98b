#pragma once

#include <nng/nng.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Address.h"
#include "PushEndpoint.h"

namespace VornBench {

// An NNG pair (version 1) socket, listened on by the server end and dialled by the client end
// over "inproc", "ipc" or "tcp" on loopback, driven the fastest way NNG documents: its
// asynchronous I/O, with several messages in flight each way. Every Send is a message of its own
// on an aio of its own (as many as the end's window holds), several receives stay outstanding
// and each re-arms itself from its callback, and the socket's queues hold as many messages as a
// ZeroMQ socket's high-water marks by default (fewer for large messages). The receive size limit is
// lifted (its default refuses a 1 MiB message). NNG copies what it sends into its message, as
// ZeroMQ does.
//
// NNG's threads run the callbacks; poolLock guards the send aios. Closing the socket ends every
// operation, and the destructor waits for each callback before it frees the aios.
class NngEndpoint : public PushEndpoint {
public:
    // `messageSize` is the size of the case's messages, which sizes the socket's queues.
    NngEndpoint(const std::string& transport, bool server, const Address& address,
                std::size_t messageSize);
    ~NngEndpoint() override;

protected:
    bool Post(const unsigned char* data, std::size_t size) override;

private:
    // One aio and the end it works for.
    struct Operation {
        NngEndpoint* end = nullptr;
        nng_aio* aio = nullptr;
    };

    static void SendDone(void* operation);
    static void ReceiveDone(void* operation);
    // An idle send operation, made when none is; null when NNG cannot make one.
    Operation* TakeSend();
    void Receive(Operation& operation);

    nng_socket socket = NNG_SOCKET_INITIALIZER;
    bool open = false;
    std::atomic<bool> closing{false};
    std::vector<std::unique_ptr<Operation>> receives;  // made by the constructor
    std::mutex poolLock;
    std::vector<std::unique_ptr<Operation>> sends;  // guarded by poolLock: every send aio made
    std::vector<Operation*> idleSends;              // guarded by poolLock
};

}  // namespace VornBench
