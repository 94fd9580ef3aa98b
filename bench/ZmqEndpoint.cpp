#include "ZmqEndpoint.h"

#include <unistd.h>
#include <zmq.h>

#include <cerrno>

namespace VornBench {

namespace {

// Every wait of a call is cut into slices of this length, so that a deadline is kept.
const int kSliceMs = 100;

// One context per process: "inproc" pairs meet only inside one context. Sockets close with a
// zero linger, so terminating it at exit does not wait.
void* Context() {
    struct Holder {
        void* context = zmq_ctx_new();
        ~Holder() { zmq_ctx_term(context); }
    };
    static Holder holder;
    return holder.context;
}

std::string IpcFile(const Address& address) { return "/tmp/vornbench-" + address.name + ".zmq"; }

std::string EndpointText(const std::string& transport, const Address& address) {
    if (transport == "inproc") return "inproc://vornbench-" + address.name;
    if (transport == "ipc") return "ipc://" + IpcFile(address);
    return "tcp://127.0.0.1:" + std::to_string(address.serverPort);
}

}  // namespace

ZmqEndpoint::ZmqEndpoint(const std::string& transport, bool server, const Address& address) {
    socket = zmq_socket(Context(), ZMQ_PAIR);
    if (socket == nullptr) {
        SetFailure(zmq_strerror(errno));
        return;
    }
    int linger = 0;
    int slice = kSliceMs;
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
    zmq_setsockopt(socket, ZMQ_RCVTIMEO, &slice, sizeof slice);
    zmq_setsockopt(socket, ZMQ_SNDTIMEO, &slice, sizeof slice);
    const std::string text = EndpointText(transport, address);
    int rc = server ? zmq_bind(socket, text.c_str()) : zmq_connect(socket, text.c_str());
    if (rc != 0)
        SetFailure(std::string(server ? "bind " : "connect ") + text + ": " + zmq_strerror(errno));
    else if (server && transport == "ipc")
        socketFile = IpcFile(address);
}

ZmqEndpoint::~ZmqEndpoint() {
    StopEcho();
    if (socket != nullptr) zmq_close(socket);
    if (!socketFile.empty()) unlink(socketFile.c_str());
}

bool ZmqEndpoint::WaitReady(Clock::time_point) {
    // A PAIR socket queues what is sent before its peer is there; the first message shows the link.
    return Failure().empty();
}

bool ZmqEndpoint::Send(const unsigned char* data, std::size_t size, Clock::time_point deadline) {
    if (socket == nullptr) return false;
    do {
        if (zmq_send(socket, data, size, 0) >= 0) return true;
        if (errno != EAGAIN && errno != EINTR) {
            SetFailure(std::string("send: ") + zmq_strerror(errno));
            return false;
        }
    } while (Clock::now() < deadline);
    return false;
}

std::size_t ZmqEndpoint::ReceiveSome(Clock::time_point deadline) {
    if (socket == nullptr) return 0;
    zmq_msg_t message;
    zmq_msg_init(&message);
    std::size_t arrived = 0;
    do {
        int rc = zmq_msg_recv(&message, socket, 0);
        if (rc >= 0) {
            arrived = zmq_msg_size(&message);
            break;
        }
        if (errno != EAGAIN && errno != EINTR) {
            SetFailure(std::string("receive: ") + zmq_strerror(errno));
            break;
        }
    } while (Clock::now() < deadline);
    zmq_msg_close(&message);
    return arrived;
}

}  // namespace VornBench
