#pragma once

// Peers written with plain sockets on the loopback interface, and bytes that show their own
// position. Used by the tests of the transports and of the service's public interface alike.

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSockets.h"
#include "Waits.h"

namespace Vorn {
namespace NetTest {

using Testing::Eventually;
using Testing::kBound;

// Bytes that show their own position, so that loss, repetition and reordering are all visible.
inline std::vector<unsigned char> Pattern(size_t size, unsigned seed) {
    std::vector<unsigned char> bytes(size);
    unsigned state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<unsigned char>(state >> 16);
    }
    return bytes;
}

inline std::string AsString(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A socket of the test's own, closed when it goes.
class RawSocket {
public:
    explicit RawSocket(int descriptor = -1) : fd(descriptor) {}
    RawSocket(RawSocket&& other) noexcept : fd(other.fd) { other.fd = -1; }
    RawSocket& operator=(RawSocket&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~RawSocket() { Close(); }
    void Close() {
        if (fd >= 0) VornTest::CloseSocket(fd);
        fd = -1;
    }
    int Fd() const { return fd; }

private:
    int fd;
};

inline sockaddr_storage Address(int family, const char* text, unsigned short port,
                                socklen_t& length) {
    sockaddr_storage storage{};
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        inet_pton(AF_INET, text, &v4->sin_addr);
        length = sizeof(sockaddr_in);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        inet_pton(AF_INET6, text, &v6->sin6_addr);
        length = sizeof(sockaddr_in6);
    }
    return storage;
}

inline unsigned short LocalPort(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    return ntohs(storage.ss_family == AF_INET
                     ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                     : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

// A socket bound to `text`:`port` (0: the system chooses); invalid when that fails.
inline RawSocket RawBound(int family, int type, const char* text, unsigned short port) {
    RawSocket socket(VornTest::OpenSocket(family, type));
    if (family == AF_INET6) {
        int one = 1;
        setsockopt(socket.Fd(), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&one),
                   sizeof one);
    }
    socklen_t length = 0;
    sockaddr_storage address = Address(family, text, port, length);
    if (bind(socket.Fd(), reinterpret_cast<sockaddr*>(&address), length) != 0) return RawSocket();
    return socket;
}

inline RawSocket RawListen(int family, const char* text, unsigned short port, int backlog = 16) {
    RawSocket socket = RawBound(family, SOCK_STREAM, text, port);
    if (socket.Fd() >= 0 && listen(socket.Fd(), backlog) != 0) return RawSocket();
    return socket;
}

inline RawSocket RawConnect(int family, const char* text, unsigned short port) {
    RawSocket socket(VornTest::OpenSocket(family, SOCK_STREAM));
    socklen_t length = 0;
    sockaddr_storage address = Address(family, text, port, length);
    if (connect(socket.Fd(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
        throw std::runtime_error("connect failed");
    }
    return socket;
}

inline RawSocket RawAccept(const RawSocket& listener) {
    if (!VornTest::Readable(listener.Fd(), static_cast<int>(kBound.count() * 1000)))
        return RawSocket();
    return RawSocket(static_cast<int>(accept(listener.Fd(), nullptr, nullptr)));
}

// Whether a connection waits on `listener` within `ms`.
inline bool ConnectionWaits(const RawSocket& listener, int ms) {
    return VornTest::Readable(listener.Fd(), ms);
}

inline void SendAll(const RawSocket& socket, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(socket.Fd(), bytes.data() + done,
                               VornTest::IoLength(bytes.size() - done), VornTest::NoSignal);
        if (n <= 0) throw std::runtime_error("send failed");
        done += static_cast<size_t>(n);
    }
}

// Reads until `count` bytes or the end of the stream have come, or the bound has passed.
inline std::string ReceiveBytes(const RawSocket& socket, size_t count) {
    std::string bytes;
    std::vector<char> chunk(1 << 16);
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
        if (!VornTest::Readable(socket.Fd(), 100)) continue;
        const ssize_t n = recv(socket.Fd(), chunk.data(),
                               VornTest::IoLength(std::min(chunk.size(), count - bytes.size())), 0);
        if (n <= 0) break;
        bytes.append(chunk.data(), static_cast<size_t>(n));
    }
    return bytes;
}

// True when the peer's end of the stream (or a reset) arrives within the bound.
inline bool AwaitEndOfStream(const RawSocket& socket) {
    char byte;
    if (!VornTest::Readable(socket.Fd(), static_cast<int>(kBound.count() * 1000))) return false;
    return recv(socket.Fd(), &byte, 1, 0) <= 0;
}

// Reads and drops whatever comes until the end of the stream or a reset; false after the bound.
inline bool ReadToEnd(const RawSocket& socket) {
    std::vector<char> chunk(1 << 16);
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!VornTest::Readable(socket.Fd(), 100)) continue;
        if (recv(socket.Fd(), chunk.data(), VornTest::IoLength(chunk.size()), 0) <= 0) return true;
    }
    return false;
}

inline void SendDatagram(const RawSocket& socket, unsigned short port, const std::string& bytes) {
    socklen_t length = 0;
    sockaddr_storage address = Address(AF_INET, "127.0.0.1", port, length);
    if (sendto(socket.Fd(), bytes.data(), VornTest::IoLength(bytes.size()), 0,
               reinterpret_cast<sockaddr*>(&address),
               length) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("sendto failed");
    }
}

// The next datagram within the bound; empty when none came.
inline std::string ReceiveDatagram(const RawSocket& socket) {
    std::vector<char> buffer(1 << 17);
    if (!VornTest::Readable(socket.Fd(), static_cast<int>(kBound.count() * 1000)))
        return std::string();
    const ssize_t n = recv(socket.Fd(), buffer.data(), VornTest::IoLength(buffer.size()), 0);
    return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

inline bool HasIpv6Loopback() { return RawBound(AF_INET6, SOCK_STREAM, "::1", 0).Fd() >= 0; }

// A port on which nothing of the given type is bound at this moment.
inline unsigned short FreePort(int type) {
    RawSocket probe = RawBound(AF_INET, type, "0.0.0.0", 0);
    return probe.Fd() >= 0 ? LocalPort(probe.Fd()) : 0;
}

}  // namespace NetTest
}  // namespace Vorn
