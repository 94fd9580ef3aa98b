#include "Bases/DatagramBatch.h"

#include <algorithm>
#include <cerrno>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <sys/uio.h>
#endif

namespace Vorn {

namespace {

#if defined(_WIN32)
// The fallback of the systems without a call for several datagrams: the first one alone.
long SendOne(NativeSocket socket, const void* address, std::size_t addressSize,
             const DatagramSlot& slot, int& error) {
    const int sent =
        ::sendto(socket, reinterpret_cast<const char*>(slot.data), static_cast<int>(slot.size), 0,
                 static_cast<const sockaddr*>(address), static_cast<int>(addressSize));
    if (sent == SOCKET_ERROR) {
        error = WSAGetLastError();
        return -1;
    }
    return 1;
}

long ReceiveOne(NativeSocket socket, DatagramSlot& slot, int& error) {
    const int received =
        ::recv(socket, reinterpret_cast<char*>(slot.data), static_cast<int>(slot.size), 0);
    if (received == SOCKET_ERROR) {
        error = WSAGetLastError();
        // Winsock fills the room and reports the rest of a longer datagram as this error.
        if (error != WSAEMSGSIZE) return -1;
        slot.count = slot.size;
        slot.cut = true;
        return 1;
    }
    slot.count = static_cast<std::size_t>(received);
    slot.cut = false;
    return 1;
}
#elif !defined(__linux__)
long SendOne(NativeSocket socket, const void* address, std::size_t addressSize,
             const DatagramSlot& slot, int& error) {
    if (::sendto(socket, slot.data, slot.size, MSG_DONTWAIT, static_cast<const sockaddr*>(address),
                 static_cast<socklen_t>(addressSize)) < 0) {
        error = errno;
        return -1;
    }
    return 1;
}

long ReceiveOne(NativeSocket socket, DatagramSlot& slot, int& error) {
    msghdr message = {};
    iovec piece{slot.data, slot.size};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    const ssize_t received = ::recvmsg(socket, &message, MSG_DONTWAIT);
    if (received < 0) {
        error = errno;
        return -1;
    }
    slot.count = static_cast<std::size_t>(received);
    slot.cut = (message.msg_flags & MSG_TRUNC) != 0;
    return 1;
}
#endif

}  // namespace

#if defined(__linux__)

long DatagramBatch::Send(NativeSocket socket, const void* address, std::size_t addressSize,
                         const DatagramSlot* slots, std::size_t n, int& error) {
    n = std::min(n, Most);
    iovec pieces[Most];
    mmsghdr messages[Most];  // only the headers of this call are cleared, as in Receive
    for (std::size_t i = 0; i < n; ++i) {
        messages[i] = mmsghdr();
        pieces[i].iov_base = slots[i].data;
        pieces[i].iov_len = slots[i].size;
        messages[i].msg_hdr.msg_name = const_cast<void*>(address);
        messages[i].msg_hdr.msg_namelen = static_cast<socklen_t>(addressSize);
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int sent;
    do {
        sent = ::sendmmsg(socket, messages, static_cast<unsigned int>(n), MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        error = errno;
        return -1;
    }
    return sent;
}

long DatagramBatch::Receive(NativeSocket socket, DatagramSlot* slots, std::size_t n, int& error) {
    n = std::min(n, Most);
    iovec pieces[Most];
    // Only the headers of this call are cleared: a receive that finds one datagram, or none,
    // is the common case, and clearing the whole array would cost it more than the call.
    mmsghdr messages[Most];
    for (std::size_t i = 0; i < n; ++i) {
        messages[i] = mmsghdr();
        pieces[i].iov_base = slots[i].data;
        pieces[i].iov_len = slots[i].size;
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int received;
    do {
        received =
            ::recvmmsg(socket, messages, static_cast<unsigned int>(n), MSG_DONTWAIT, nullptr);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        error = errno;
        return -1;
    }
    for (int i = 0; i < received; ++i) {
        slots[i].count = messages[i].msg_len;
        slots[i].cut = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    }
    return received;
}

#else

long DatagramBatch::Send(NativeSocket socket, const void* address, std::size_t addressSize,
                         const DatagramSlot* slots, std::size_t n, int& error) {
    if (n == 0) return 0;
    return SendOne(socket, address, addressSize, slots[0], error);
}

long DatagramBatch::Receive(NativeSocket socket, DatagramSlot* slots, std::size_t n, int& error) {
    if (n == 0) return 0;
    return ReceiveOne(socket, slots[0], error);
}

#endif

}  // namespace Vorn
