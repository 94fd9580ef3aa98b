#pragma once

#include <cstddef>
#include <cstdint>

namespace Vorn {

// A socket as the system names it (what asio's native_handle gives).
#if defined(_WIN32)
typedef std::uintptr_t NativeSocket;
#else
typedef int NativeSocket;
#endif

// One datagram of a batch. For a send: `data` and `size` are its bytes. For a receive: `data`
// and `size` are the room for it; the call sets `count` to the bytes stored there and `cut` when
// the datagram was longer than the room and arrived cut to it. On a socket that joins datagrams
// (DatagramBatch::Join) a slot may hold a run of them, one after the other: the call then sets
// `segment` to the size of each but the last, which may be shorter; it is 0 for one datagram.
struct DatagramSlot {
    unsigned char* data;
    std::size_t size;
    std::size_t count;
    bool cut;
    std::size_t segment;
};

// Several datagrams per system call where the system offers such a call, else one per call. Both
// take a socket in non-blocking mode and never wait; each datagram keeps its boundary. Any thread,
// but one at a time per socket and direction.
class DatagramBatch {
public:
    DatagramBatch() = delete;

    // The most datagrams one call takes or fills.
    static constexpr std::size_t Most = 64;

    // Sends `slots[0..n)` in order to the address of `addressSize` bytes at `address` (a socket
    // address as the system lays it out). Returns how many went out (at least 1 when n > 0), or
    // -1 with the system's error number in `error` when the first could not (would-block
    // included).
    // While `segmented` is true, a run of slots of one size may go to the system as one message
    // that it cuts back into one datagram per slot (where the system offers that: Linux's UDP
    // segmentation), which costs the way through the stack once per run instead of once per
    // datagram; the receiver sees the same datagrams. When the system refuses that, the call
    // sends them one message each and clears `segmented`: the caller keeps it per socket.
    static long Send(NativeSocket socket, const void* address, std::size_t addressSize,
                     const DatagramSlot* slots, std::size_t n, bool& segmented, int& error);
    // Whether the system cuts a message sent on `socket` into datagrams of one size, which Send
    // then may use: the first value of its `segmented` for that socket.
    static bool CanSegment(NativeSocket socket);
    // The room each receive slot needs on a socket that joins datagrams: the longest run the
    // system may hand over at once.
    static constexpr std::size_t JoinedRoom = 65535;
    // Lets the system hand the datagrams of one sender that come together, of one size, to a
    // receive as one run in one slot (where the system offers that: Linux's UDP receive
    // offload), so that a receive takes them in one copy. True when it will; then every slot
    // given to Receive on `socket` must have JoinedRoom bytes.
    static bool Join(NativeSocket socket);
    // Receives into `slots[0..n)` in order as many datagrams as are waiting, up to n. Returns how
    // many slots it filled (at least 1 when n > 0), or -1 with the system's error number in `error`
    // when none was waiting (would-block) or the receive failed.
    static long Receive(NativeSocket socket, DatagramSlot* slots, std::size_t n, int& error);
};

}  // namespace Vorn
