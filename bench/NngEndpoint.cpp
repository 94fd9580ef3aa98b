#include "NngEndpoint.h"

#include <nng/protocol/pair1/pair.h>

#include <algorithm>
#include <cstring>

namespace VornBench {

namespace {

// Receives outstanding at once.
const std::size_t kReceives = 64;
// Messages each of the socket's queues holds: ZeroMQ's high-water mark by default, but for
// large messages no more than about 1 MiB, which kept them in the caches and ran faster.
int QueueMessages(std::size_t messageSize) {
    const std::size_t byBytes = (std::size_t(1) << 20) / std::max<std::size_t>(messageSize, 1);
    return static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(1000, byBytes)));
}

std::string UrlText(const std::string& transport, const Address& address) {
    if (transport == "inproc") return "inproc://vornbench-" + address.name;
    if (transport == "ipc") return "ipc:///tmp/vornbench-" + address.name + ".nng";
    return "tcp://127.0.0.1:" + std::to_string(address.serverPort);
}

}  // namespace

NngEndpoint::NngEndpoint(const std::string& transport, bool server, const Address& address,
                         std::size_t messageSize) {
    int rv = nng_pair1_open(&socket);
    if (rv != 0) {
        Broken(std::string("open: ") + nng_strerror(rv));
        return;
    }
    open = true;
    nng_socket_set_size(socket, NNG_OPT_RECVMAXSZ, 0);
    nng_socket_set_int(socket, NNG_OPT_RECVBUF, QueueMessages(messageSize));
    nng_socket_set_int(socket, NNG_OPT_SENDBUF, QueueMessages(messageSize));
    const std::string url = UrlText(transport, address);
    rv = server ? nng_listen(socket, url.c_str(), nullptr, 0)
                : nng_dial(socket, url.c_str(), nullptr, 0);
    if (rv != 0) {
        Broken(std::string(server ? "listen " : "dial ") + url + ": " + nng_strerror(rv));
        return;
    }
    for (std::size_t i = 0; i < kReceives; ++i) {
        auto operation = std::make_unique<Operation>();
        operation->end = this;
        if ((rv = nng_aio_alloc(&operation->aio, &NngEndpoint::ReceiveDone, operation.get())) !=
            0) {
            Broken(std::string("aio: ") + nng_strerror(rv));
            return;
        }
        receives.push_back(std::move(operation));
    }
    for (const auto& operation : receives) Receive(*operation);
    // The dial is synchronous; a listener's first message shows the link.
    Ready();
}

NngEndpoint::~NngEndpoint() {
    Quiesce();
    closing = true;
    // The operations stop before the socket closes: a socket that still has sends queued for a
    // peer that has gone can take long to close. A stop waits for the callback, which takes
    // poolLock, so the stops run without it.
    std::vector<nng_aio*> sending;
    {
        std::lock_guard<std::mutex> guard(poolLock);
        for (const auto& operation : sends) sending.push_back(operation->aio);
    }
    for (nng_aio* aio : sending) nng_aio_stop(aio);
    for (const auto& operation : receives) nng_aio_stop(operation->aio);
    if (open) nng_close(socket);
    for (const auto& operation : receives) nng_aio_free(operation->aio);
    // Quiesce let no new send begin, but one under way then may have made an aio since.
    std::vector<nng_aio*> all;
    {
        std::lock_guard<std::mutex> guard(poolLock);
        for (const auto& operation : sends) all.push_back(operation->aio);
    }
    for (nng_aio* aio : all) {
        nng_aio_stop(aio);
        nng_aio_free(aio);
    }
}

void NngEndpoint::Receive(Operation& operation) {
    nng_aio_set_timeout(operation.aio, NNG_DURATION_INFINITE);
    nng_recv_aio(socket, operation.aio);
}

NngEndpoint::Operation* NngEndpoint::TakeSend() {
    std::lock_guard<std::mutex> guard(poolLock);
    if (!idleSends.empty()) {
        Operation* operation = idleSends.back();
        idleSends.pop_back();
        return operation;
    }
    auto operation = std::make_unique<Operation>();
    operation->end = this;
    if (nng_aio_alloc(&operation->aio, &NngEndpoint::SendDone, operation.get()) != 0)
        return nullptr;
    sends.push_back(std::move(operation));
    return sends.back().get();
}

bool NngEndpoint::Post(const unsigned char* data, std::size_t size) {
    if (!open || closing) return false;
    nng_msg* message = nullptr;
    if (nng_msg_alloc(&message, size) != 0) return false;
    std::memcpy(nng_msg_body(message), data, size);
    Operation* operation = TakeSend();
    if (operation == nullptr) {
        nng_msg_free(message);
        return false;
    }
    nng_aio_set_timeout(operation->aio, NNG_DURATION_INFINITE);
    nng_aio_set_msg(operation->aio, message);
    nng_send_aio(socket, operation->aio);
    return true;
}

void NngEndpoint::SendDone(void* argument) {
    Operation* operation = static_cast<Operation*>(argument);
    NngEndpoint* end = operation->end;
    const int rv = nng_aio_result(operation->aio);
    if (rv != 0) {
        // A message NNG did not take is still the sender's.
        nng_msg_free(nng_aio_get_msg(operation->aio));
        if (!end->closing) end->Broken(std::string("send: ") + nng_strerror(rv));
    }
    {
        std::lock_guard<std::mutex> guard(end->poolLock);
        end->idleSends.push_back(operation);
    }
    end->Returned();
}

void NngEndpoint::ReceiveDone(void* argument) {
    Operation* operation = static_cast<Operation*>(argument);
    NngEndpoint* end = operation->end;
    const int rv = nng_aio_result(operation->aio);
    if (rv == 0) {
        nng_msg* message = nng_aio_get_msg(operation->aio);
        const std::size_t size = nng_msg_len(message);
        nng_msg_free(message);
        end->Delivered(size);
    } else if (rv == NNG_ECLOSED || rv == NNG_ECANCELED || end->closing) {
        return;
    } else if (rv != NNG_ETIMEDOUT) {
        return end->Broken(std::string("receive: ") + nng_strerror(rv));
    }
    if (!end->closing) end->Receive(*operation);
}

}  // namespace VornBench
