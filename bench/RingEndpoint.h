#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Address.h"
#include "PullEndpoint.h"

namespace VornBench {

// The reference for shm://: a plain single-producer single-consumer byte ring per direction in
// a POSIX shared-memory segment, each side busy-polling the other's counter (at most a cpu
// pause per turn, never a sleep). The server end creates the segment and the client end maps
// it. The client unlinks the name as soon as it has tried to open it, and the server that made it
// unlinks it again when it goes, so a name is left behind only when the server's process is
// killed before any client tried to open it. Each ring holds 51200 data bytes by default, the
// size of our shm:// channel ring by default (whose 48-byte header takes a little of that), or
// the capacity the case asks for, and a read takes at most that many into a buffer of the same
// size: it is the floor under shm:// with the same buffers.
//
// The driver thread, or the echo thread while it runs, is the only one to call Send and
// ReceiveSome, so every field below is touched by one thread at a time.
class RingEndpoint : public PullEndpoint {
public:
    // `capacity` 0 gives each ring kDefaultCapacity data bytes.
    RingEndpoint(bool server, const Address& address, std::size_t capacity);
    ~RingEndpoint() override;

    bool WaitReady(Clock::time_point deadline) override;
    // A message larger than the ring streams through it in pieces. A Send that meets its
    // deadline part-way keeps the rest pending, and the caller's next Send (the retry) finishes
    // that message first, so the byte stream never carries half a message twice.
    bool Send(const unsigned char* data, std::size_t size, Clock::time_point deadline) override;
    std::size_t ReceiveSome(Clock::time_point deadline) override;

    // Data bytes of each ring unless the case asks for another capacity.
    static constexpr std::size_t kDefaultCapacity = 51200;

private:
    struct Segment;
    struct Ring;

    void Create();
    void Attach();
    // Bytes of one ring with its data, a whole number of cache lines.
    std::size_t RingBytes() const;
    // Bytes of the mapping: the segment's header and both rings with their data.
    std::size_t SegmentBytes() const;
    // The ring at `index` (0 toward the client, 1 toward the server) of the mapping.
    Ring* RingAt(std::size_t index) const;
    // False when the other end has left.
    bool OtherPresent();

    const bool server;
    const std::size_t capacity;  // data bytes of each ring
    const std::size_t piece;     // the most the writer copies before it publishes the head
    std::string name;            // the segment's name
    bool created = false;        // this end made the name, so it unlinks it when it goes
    Segment* segment = nullptr;  // the mapping, of SegmentBytes(); null after a failure
    Ring* out = nullptr;         // the ring this end writes
    Ring* in = nullptr;          // the ring this end reads
    std::uint64_t written = 0;   // bytes this end has put into `out` (its head)
    std::uint64_t roomSeen = 0;  // `out`'s tail as last read: the writer's view of the room
    std::uint64_t taken = 0;     // bytes this end has taken from `in` (its tail)
    const unsigned char* pending = nullptr;  // the message a Send left unfinished, if any
    std::size_t pendingSize = 0;
    std::size_t pendingDone = 0;        // its bytes already in `out`; 0 when nothing is pending
    std::vector<unsigned char> buffer;  // what ReceiveSome copies the arrived bytes into
};

}  // namespace VornBench
