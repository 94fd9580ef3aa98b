#include "NngEndpoint.h"

#include <nng/protocol/pair1/pair.h>

namespace VornBench {

namespace {

// Every wait of a call is cut into slices of this length, so that a deadline is kept.
const nng_duration kSliceMs = 100;

std::string UrlText(const std::string& transport, const Address& address) {
    if (transport == "inproc") return "inproc://vornbench-" + address.name;
    if (transport == "ipc") return "ipc:///tmp/vornbench-" + address.name + ".nng";
    return "tcp://127.0.0.1:" + std::to_string(address.serverPort);
}

}  // namespace

NngEndpoint::NngEndpoint(const std::string& transport, bool server, const Address& address) {
    int rv = nng_pair1_open(&socket);
    if (rv != 0) {
        SetFailure(std::string("open: ") + nng_strerror(rv));
        return;
    }
    open = true;
    nng_socket_set_size(socket, NNG_OPT_RECVMAXSZ, 0);
    nng_socket_set_ms(socket, NNG_OPT_RECVTIMEO, kSliceMs);
    nng_socket_set_ms(socket, NNG_OPT_SENDTIMEO, kSliceMs);
    const std::string url = UrlText(transport, address);
    rv = server ? nng_listen(socket, url.c_str(), nullptr, 0)
                : nng_dial(socket, url.c_str(), nullptr, 0);
    if (rv != 0)
        SetFailure(std::string(server ? "listen " : "dial ") + url + ": " + nng_strerror(rv));
}

NngEndpoint::~NngEndpoint() {
    StopEcho();
    if (open) nng_close(socket);
}

bool NngEndpoint::WaitReady(Clock::time_point) {
    // The dial is synchronous; a listener's first message shows the link.
    return Failure().empty();
}

bool NngEndpoint::Send(const unsigned char* data, std::size_t size, Clock::time_point deadline) {
    if (!open) return false;
    do {
        int rv = nng_send(socket, const_cast<unsigned char*>(data), size, 0);
        if (rv == 0) return true;
        if (rv != NNG_ETIMEDOUT && rv != NNG_EAGAIN) {
            SetFailure(std::string("send: ") + nng_strerror(rv));
            return false;
        }
    } while (Clock::now() < deadline);
    return false;
}

std::size_t NngEndpoint::ReceiveSome(Clock::time_point deadline) {
    if (!open) return 0;
    do {
        nng_msg* message = nullptr;
        int rv = nng_recvmsg(socket, &message, 0);
        if (rv == 0) {
            std::size_t arrived = nng_msg_len(message);
            nng_msg_free(message);
            return arrived;
        }
        if (rv != NNG_ETIMEDOUT && rv != NNG_EAGAIN) {
            SetFailure(std::string("receive: ") + nng_strerror(rv));
            return 0;
        }
    } while (Clock::now() < deadline);
    return 0;
}

}  // namespace VornBench
