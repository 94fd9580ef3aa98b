#include "RingEndpoint.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace VornBench {

namespace {

const std::size_t kLine = 64;
// Spins between two looks at the clock and at the other end's presence.
const unsigned kSpinsPerCheck = 256;
// Written last when the server has laid out the segment.
const std::uint32_t kFormatted = 0x52696e67;

// Both processes touch the counters through their own mappings, which needs atomics that take
// no lock.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "64-bit atomics must be lock-free");
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "32-bit atomics must be lock-free");

inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

// One direction, its data bytes right behind it. Head and tail count bytes from the start and
// never wrap; a byte's place in the data is its count modulo the capacity. The writer stores
// head (release) after copying, the reader loads it (acquire) before copying out; the same pair
// the other way for tail.
struct RingEndpoint::Ring {
    alignas(kLine) std::atomic<std::uint64_t> head{0};  // stored by the writer only
    alignas(kLine) std::atomic<std::uint64_t> tail{0};  // stored by the reader only

    unsigned char* Data() { return reinterpret_cast<unsigned char*>(this + 1); }
};

struct RingEndpoint::Segment {
    alignas(kLine) std::atomic<std::uint32_t> formatted{0};
    std::atomic<std::uint32_t> clientAttached{0};
    // Set by each end as it goes, so that the other stops waiting on it.
    std::atomic<std::uint32_t> serverGone{0};
    std::atomic<std::uint32_t> clientGone{0};
};

// The writer publishes after half the ring, as our channel rings' writers do, so that the reader
// copies what is already in while the writer goes on with the rest, instead of the two taking
// turns over the whole ring.
RingEndpoint::RingEndpoint(bool serves, const Address& address, std::size_t bytes)
    : server(serves),
      capacity(bytes != 0 ? bytes : kDefaultCapacity),
      piece(capacity / 2),
      name("/vornbench-" + address.name + ".ring"),
      buffer(capacity) {
    if (serves)
        Create();
    else
        Attach();
    if (segment != nullptr) {
        out = RingAt(serves ? 0 : 1);
        in = RingAt(serves ? 1 : 0);
    }
}

std::size_t RingEndpoint::RingBytes() const {
    return sizeof(Ring) + (capacity + kLine - 1) / kLine * kLine;
}

std::size_t RingEndpoint::SegmentBytes() const { return sizeof(Segment) + 2 * RingBytes(); }

RingEndpoint::Ring* RingEndpoint::RingAt(std::size_t index) const {
    unsigned char* base = reinterpret_cast<unsigned char*>(segment) + sizeof(Segment);
    return reinterpret_cast<Ring*>(base + index * RingBytes());
}

RingEndpoint::~RingEndpoint() {
    StopEcho();
    if (segment != nullptr) {
        (server ? segment->serverGone : segment->clientGone).store(1, std::memory_order_release);
        munmap(segment, SegmentBytes());
    }
    if (created) shm_unlink(name.c_str());
}

void RingEndpoint::Create() {
    const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd < 0) return SetFailure(Reason("shm_open " + name));
    created = true;
    void* memory = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(SegmentBytes())) != 0)
        SetFailure(Reason("ftruncate"));
    else if ((memory = mmap(nullptr, SegmentBytes(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) ==
             MAP_FAILED)
        SetFailure(Reason("mmap"));
    close(fd);
    if (memory == MAP_FAILED) return;
    segment = new (memory) Segment();
    new (RingAt(0)) Ring();
    new (RingAt(1)) Ring();
    segment->formatted.store(kFormatted, std::memory_order_release);
}

void RingEndpoint::Attach() {
    const int fd = shm_open(name.c_str(), O_RDWR, 0);
    const std::string openFailure = fd < 0 ? Reason("shm_open " + name) : std::string();
    // Whether or not the open worked, the name has served its purpose: from here on the
    // mappings alone keep the segment.
    shm_unlink(name.c_str());
    if (fd < 0) return SetFailure(openFailure);
    struct stat status {};
    void* memory = MAP_FAILED;
    if (fstat(fd, &status) != 0)
        SetFailure(Reason("fstat"));
    else if (status.st_size != static_cast<off_t>(SegmentBytes()))
        SetFailure("segment " + name + " has " + std::to_string(status.st_size) + " bytes");
    else if ((memory = mmap(nullptr, SegmentBytes(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) ==
             MAP_FAILED)
        SetFailure(Reason("mmap"));
    close(fd);
    if (memory == MAP_FAILED) return;
    segment = static_cast<Segment*>(memory);
    if (segment->formatted.load(std::memory_order_acquire) != kFormatted) {
        munmap(segment, SegmentBytes());
        segment = nullptr;
        return SetFailure("segment " + name + " is not laid out");
    }
    segment->clientAttached.store(1, std::memory_order_release);
}

bool RingEndpoint::OtherPresent() {
    const std::atomic<std::uint32_t>& gone = server ? segment->clientGone : segment->serverGone;
    if (gone.load(std::memory_order_acquire) == 0) return true;
    SetFailure("the other end left the ring");
    return false;
}

bool RingEndpoint::WaitReady(Clock::time_point deadline) {
    if (segment == nullptr) return false;
    // The client maps a segment the server has laid out; the server waits for the client.
    while (server && segment->clientAttached.load(std::memory_order_acquire) == 0) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Failure().empty();
}

bool RingEndpoint::Send(const unsigned char* data, std::size_t size, Clock::time_point deadline) {
    if (segment == nullptr) return false;
    if (pendingDone == 0) {
        pending = data;
        pendingSize = size;
    }
    unsigned spins = 0;
    while (pendingDone < pendingSize) {
        std::size_t room = capacity - (written - roomSeen);
        if (room == 0) {
            roomSeen = out->tail.load(std::memory_order_acquire);
            room = capacity - (written - roomSeen);
        }
        if (room == 0) {
            CpuPause();
            if (++spins % kSpinsPerCheck == 0 && (!OtherPresent() || Clock::now() >= deadline))
                return false;
            continue;
        }
        const std::size_t count = std::min({room, pendingSize - pendingDone, piece});
        const std::size_t at = written % capacity;
        const std::size_t first = std::min(count, capacity - at);
        std::memcpy(out->Data() + at, pending + pendingDone, first);
        std::memcpy(out->Data(), pending + pendingDone + first, count - first);
        written += count;
        pendingDone += count;
        out->head.store(written, std::memory_order_release);
    }
    pendingDone = 0;
    return true;
}

std::size_t RingEndpoint::ReceiveSome(Clock::time_point deadline) {
    if (segment == nullptr) return 0;
    bool othersLeft = false;
    for (unsigned spins = 0;;) {
        const std::uint64_t head = in->head.load(std::memory_order_acquire);
        if (head != taken) {
            const std::size_t count = head - taken;
            if (count > capacity) {
                SetFailure("the ring's head is out of range");
                return 0;
            }
            const std::size_t at = taken % capacity;
            const std::size_t first = std::min(count, capacity - at);
            std::memcpy(buffer.data(), in->Data() + at, first);
            std::memcpy(buffer.data() + first, in->Data(), count - first);
            taken = head;
            in->tail.store(taken, std::memory_order_release);
            return count;
        }
        // Bytes the other end wrote before it left still count: look at the head once more.
        if (othersLeft) return 0;
        CpuPause();
        if (++spins % kSpinsPerCheck == 0) {
            othersLeft = !OtherPresent();
            if (!othersLeft && Clock::now() >= deadline) return 0;
        }
    }
}

}  // namespace VornBench
