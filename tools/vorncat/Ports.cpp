#include "Ports.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "TransportTraits.h"

namespace vorncat {

namespace {

// Binds a socket of the transport's kind to 0.0.0.0:port; the errno of the failure, or 0 with
// the bound port in `bound`.
int TryBind(int type, unsigned int port, unsigned int& bound) {
    const TransportTraits* transport = FindTransport(type);
    bool stream = transport != nullptr && transport->stream;
    int kind = stream ? SOCK_STREAM : SOCK_DGRAM;
    int fd = ::socket(AF_INET, kind | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    // The TCP listener sets reuse-address; the UDP one does not.
    if (stream) {
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    int error = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (stream && ::listen(fd, 1) != 0)) {
        error = errno;
    } else {
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        bound = ntohs(address.sin_port);
    }
    ::close(fd);
    return error;
}

}  // namespace

unsigned int FindFreePort(int type) {
    unsigned int bound = 0;
    return TryBind(type, 0, bound) == 0 ? bound : 0;
}

std::string DescribeListenFailure(int type, unsigned int port) {
    unsigned int bound = 0;
    int error = TryBind(type, port, bound);
    std::string number = std::to_string(port);
    if (error == 0) return "";
    if (error == EADDRINUSE) return "port " + number + " is in use";
    if (error == EACCES) return "no permission to listen on port " + number;
    return "port " + number + ": " + std::strerror(error);
}

}  // namespace vorncat
