#include "Bases/DatagramBatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <netinet/udp.h>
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
        slot.segment = 0;
        return 1;
    }
    slot.count = static_cast<std::size_t>(received);
    slot.cut = false;
    slot.segment = 0;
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
    slot.segment = 0;
    return 1;
}
#endif

}  // namespace

#if defined(__linux__)

namespace {

// The most bytes one message of segments carries: an IPv4 datagram's payload at most, which the
// system checks for the message as a whole.
const std::size_t kMostSegmentedBytes = 65507;

// Errors with which a system refuses segments for a message (no such option, a route that cannot
// take it, a datagram size past the path's MTU), rather than failing to send at all.
bool RefusesSegments(int error) {
    return error == EINVAL || error == EIO || error == ENOPROTOOPT || error == EOPNOTSUPP;
}

// Lays `slots[0..n)` out as messages of the call: one per slot, or, with `segmented`, one per run
// of slots of one size (the last of a run may be shorter) that the system cuts back into one
// datagram per slot. Returns the number of messages; `ends[m]` is one past the last slot of
// message m.
std::size_t LayOut(const void* address, std::size_t addressSize, const DatagramSlot* slots,
                   std::size_t n, bool segmented, iovec* pieces, mmsghdr* messages,
                   unsigned char (*controls)[CMSG_SPACE(sizeof(std::uint16_t))],
                   std::size_t* ends) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n;) {
        std::size_t end = i + 1;
        const std::size_t size = slots[i].size;
        if (segmented && size > 0) {
            std::size_t bytes = size;
            while (end < n && slots[end].size == size && bytes + size <= kMostSegmentedBytes) {
                bytes += size;
                ++end;
            }
            if (end < n && slots[end].size > 0 && slots[end].size < size &&
                bytes + slots[end].size <= kMostSegmentedBytes) {
                ++end;
            }
        }
        mmsghdr& message = messages[count];
        message = mmsghdr();
        message.msg_hdr.msg_name = const_cast<void*>(address);
        message.msg_hdr.msg_namelen = static_cast<socklen_t>(addressSize);
        message.msg_hdr.msg_iov = &pieces[i];
        message.msg_hdr.msg_iovlen = end - i;
        for (std::size_t k = i; k < end; ++k) {
            pieces[k].iov_base = slots[k].data;
            pieces[k].iov_len = slots[k].size;
        }
        if (end - i > 1) {
            message.msg_hdr.msg_control = controls[count];
            message.msg_hdr.msg_controllen = sizeof controls[count];
            cmsghdr* header = CMSG_FIRSTHDR(&message.msg_hdr);
            header->cmsg_level = SOL_UDP;
            header->cmsg_type = UDP_SEGMENT;
            header->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
            const std::uint16_t segment = static_cast<std::uint16_t>(size);
            std::memcpy(CMSG_DATA(header), &segment, sizeof segment);
        }
        ends[count++] = end;
        i = end;
    }
    return count;
}

}  // namespace

long DatagramBatch::Send(NativeSocket socket, const void* address, std::size_t addressSize,
                         const DatagramSlot* slots, std::size_t n, bool& segmented, int& error) {
    if (n == 0) return 0;
    n = std::min(n, Most);
    iovec pieces[Most];
    mmsghdr messages[Most];  // only the headers of this call are cleared, as in Receive
    unsigned char controls[Most][CMSG_SPACE(sizeof(std::uint16_t))];
    std::size_t ends[Most];
    for (;;) {
        const std::size_t count =
            LayOut(address, addressSize, slots, n, segmented, pieces, messages, controls, ends);
        int sent;
        do {
            sent = ::sendmmsg(socket, messages, static_cast<unsigned int>(count), MSG_DONTWAIT);
        } while (sent < 0 && errno == EINTR);
        if (sent > 0) return static_cast<long>(ends[sent - 1]);
        error = errno;
        // The first message, a run, refused for its segments: the same datagrams go again one
        // message each, as they will from now on for this caller.
        if (ends[0] > 1 && RefusesSegments(error)) {
            segmented = false;
            continue;
        }
        return -1;
    }
}

bool DatagramBatch::CanSegment(NativeSocket socket) {
    // A system that knows the option answers for it; an older one, which would send such a
    // message as one long datagram, does not.
    int size = 0;
    socklen_t length = sizeof size;
    return ::getsockopt(socket, SOL_UDP, UDP_SEGMENT, &size, &length) == 0;
}

bool DatagramBatch::Join(NativeSocket socket) {
    const int on = 1;
    return ::setsockopt(socket, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
}

long DatagramBatch::Receive(NativeSocket socket, DatagramSlot* slots, std::size_t n, int& error) {
    n = std::min(n, Most);
    iovec pieces[Most];
    // Only the headers of this call are cleared: a receive that finds one datagram, or none,
    // is the common case, and clearing the whole array would cost it more than the call.
    mmsghdr messages[Most];
    // Where the system tells the size of the datagrams of a joined run.
    unsigned char controls[Most][CMSG_SPACE(sizeof(int))];
    for (std::size_t i = 0; i < n; ++i) {
        messages[i] = mmsghdr();
        pieces[i].iov_base = slots[i].data;
        pieces[i].iov_len = slots[i].size;
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_control = controls[i];
        messages[i].msg_hdr.msg_controllen = sizeof controls[i];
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
        slots[i].segment = 0;
        for (cmsghdr* header = CMSG_FIRSTHDR(&messages[i].msg_hdr); header != nullptr;
             header = CMSG_NXTHDR(&messages[i].msg_hdr, header)) {
            if (header->cmsg_level != SOL_UDP || header->cmsg_type != UDP_GRO) continue;
            int segment = 0;
            std::memcpy(&segment, CMSG_DATA(header), sizeof segment);
            // A run no longer than one of its datagrams is that one datagram.
            if (segment > 0 && static_cast<std::size_t>(segment) < slots[i].count)
                slots[i].segment = static_cast<std::size_t>(segment);
        }
    }
    return received;
}

#else

long DatagramBatch::Send(NativeSocket socket, const void* address, std::size_t addressSize,
                         const DatagramSlot* slots, std::size_t n, bool&, int& error) {
    if (n == 0) return 0;
    return SendOne(socket, address, addressSize, slots[0], error);
}

bool DatagramBatch::CanSegment(NativeSocket) { return false; }

bool DatagramBatch::Join(NativeSocket) { return false; }

long DatagramBatch::Receive(NativeSocket socket, DatagramSlot* slots, std::size_t n, int& error) {
    if (n == 0) return 0;
    return ReceiveOne(socket, slots[0], error);
}

#endif

}  // namespace Vorn
