#include "Platform/ComService/Impl/Local/ComChannelRing.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VORN_STREAMING_STORES 1
#endif

#include "Bases/WordWait.h"
#include "Platform/ComService/Impl/Local/ComCopyChooser.h"

namespace Vorn {

namespace {

const unsigned int StateOpen = 2;
const unsigned int StateClosed = 1;

// The most bytes one memcpy moves. Larger blocks the C library copies with a string instruction
// that some processors run twenty times slower when the two addresses are a few bytes apart
// modulo 64, as a caller's buffer and the ring often are; blocks this small are copied with
// vector moves, at full speed whatever the addresses.
const uint64 CopyPiece = 2048;

// The C library's copy, called through a pointer the compiler cannot see through: a piece of
// constant size it would otherwise copy inline with just such a string instruction.
void* (*volatile const LibraryCopy)(void*, const void*, std::size_t) = std::memcpy;

void CopyBytes(unsigned char* to, const unsigned char* from, uint64 n) {
    for (uint64 done = 0; done < n; done += CopyPiece) {
        LibraryCopy(to + done, from + done,
                    static_cast<std::size_t>(std::min(CopyPiece, n - done)));
    }
}

// Copies with non-temporal stores of 16-byte blocks at aligned destinations (the ends with plain
// copies), then fences them: they are not ordered with later stores otherwise, and the header
// that publishes the bytes is stored after this returns.
void StreamBytes(unsigned char* to, const unsigned char* from, uint64 n) {
#if defined(VORN_STREAMING_STORES)
    const uint64 head = std::min<uint64>(n, (16 - reinterpret_cast<std::uintptr_t>(to) % 16) % 16);
    CopyBytes(to, from, head);
    uint64 done = head;
    for (; n - done >= 64; done += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + done), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + done + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + done + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + done + 48), d);
    }
    _mm_sfence();
    CopyBytes(to + done, from + done, n - done);
#else
    CopyBytes(to, from, n);
#endif
}

// Appends n bytes piece by piece; the bytes appended, fewer than n only when the buffer refused.
uint64 AppendBytes(SerialBuffer& buffer, const unsigned char* from, uint64 n) {
    uint64 done = 0;
    while (done < n) {
        const uint64 piece = std::min(CopyPiece, n - done);
        if (buffer.AddBuffer(from + done, piece, 1) == 0) break;
        done += piece;
    }
    return done;
}

typedef std::atomic<uint64> CountWord;
static_assert(sizeof(CountWord) == sizeof(uint64) && CountWord::is_always_lock_free,
              "count is a plain 64-bit word that another process reads as such");
typedef std::atomic<std::uint32_t> RoomWord;
static_assert(sizeof(RoomWord) == sizeof(std::uint32_t), "roomWanted is a plain 32-bit word");

}  // namespace

struct ComChannelRing::Header {
    uint64 dataOffset;
    uint64 capacity;
    unsigned int state;
    unsigned int roomWanted;
    uint64 count;
    uint64 writeOffset;
    uint64 readOffset;
};

ComChannelRing::ComChannelRing(unsigned char* region, uint64 regionSize)
    : memory(region), size(regionSize) {}

CountWord& ComChannelRing::Count() const {
    return *reinterpret_cast<CountWord*>(memory + offsetof(Header, count));
}

RoomWord& ComChannelRing::RoomWanted() const {
    return *reinterpret_cast<RoomWord*>(memory + offsetof(Header, roomWanted));
}

uint64 ComChannelRing::ChooseCapacity(uint64 requested) { return std::max(requested, MinCapacity); }

int ComChannelRing::Format() {
    if (memory == nullptr || size <= HeaderSize) return 0;
    Header header = {HeaderSize, size, StateOpen, 0, 0, HeaderSize, HeaderSize};
    std::memcpy(memory, &header, sizeof header);
    return 1;
}

int ComChannelRing::MarkClosed() {
    if (memory == nullptr || size < HeaderSize) return 0;
    const unsigned int state = StateClosed;
    std::memcpy(memory + offsetof(Header, state), &state, sizeof state);
    return 1;
}

bool ComChannelRing::Load(Header& header) const {
    static_assert(sizeof(Header) == HeaderSize, "the header is 48 bytes");
    if (memory == nullptr || size < HeaderSize) return false;
    // roomWanted is the one word either side stores without the lock; it is read as the atomic
    // word it is, by WaitForRoom and the read pass, never as part of the header.
    std::memcpy(&header, memory, offsetof(Header, roomWanted));
    std::memcpy(&header.count, memory + offsetof(Header, count),
                sizeof header - offsetof(Header, count));
    header.roomWanted = 0;
    if (header.capacity < HeaderSize || header.capacity > size) return false;
    if (header.state != StateOpen && header.state != StateClosed) return false;
    if (header.count > header.capacity - HeaderSize) return false;
    const auto inside = [&header](uint64 offset) {
        return offset >= HeaderSize && offset <= header.capacity;
    };
    return inside(header.writeOffset) && inside(header.readOffset);
}

// Only the moving fields are written back: the writer alone changes state, and never during a
// pass.
void ComChannelRing::Store(const Header& header) {
    Count().store(header.count, std::memory_order_release);
    std::memcpy(memory + offsetof(Header, writeOffset), &header.writeOffset,
                sizeof header.writeOffset);
    std::memcpy(memory + offsetof(Header, readOffset), &header.readOffset,
                sizeof header.readOffset);
}

bool ComChannelRing::Reload(PassLock& lock, Header& now) const {
    return lock.Retake() && Load(now);
}

// One piece per round: planned under the lock, copied (without the lock when it is large enough
// and a lock is given), then published.
ComChannelRing::WriteResult ComChannelRing::Write(SendQueue& queue, SendQueue& completed,
                                                  PassLock* lock, ComCopyChooser* chooser) {
    Header header;
    if (!Load(header)) return WriteBroken;
    if (header.count == 0) {
        header.writeOffset = HeaderSize;
        header.readOffset = HeaderSize;
        // Stored before the lock may go: a reader's pass meanwhile must see these offsets.
        Store(header);
    }
    const uint64 pieceLimit = lock != nullptr ? PieceBytes : UINT64_MAX;
    bool copied = false;
    while (!queue.empty() && header.count < header.capacity - HeaderSize) {
        const uint64 room = std::min(header.capacity - HeaderSize - header.count, pieceLimit);
        uint64 planned = 0;
        for (auto it = queue.begin(); it != queue.end() && planned < room; ++it) {
            planned += it->size - it->written;
        }
        planned = std::min(planned, room);
        const bool gap = lock != nullptr && planned >= GapBytes;
        // What the piece began with, for a piece that is never published (below).
        const std::size_t completedBefore = completed.size();
        const uint64 frontWritten = queue.front().written;
        const bool streaming = chooser == nullptr || chooser->Streaming();
        if (gap) lock->Release();
        uint64 added = 0;
        while (!queue.empty() && added < planned) {
            SendRecord& record = queue.front();
            if (header.writeOffset == header.capacity) header.writeOffset = HeaderSize;
            const uint64 tail = header.capacity - header.writeOffset;
            const uint64 n = std::min({planned - added, tail, record.size - record.written});
            if (streaming && n >= GapBytes) {
                StreamBytes(memory + header.writeOffset, record.data + record.written, n);
            } else {
                CopyBytes(memory + header.writeOffset, record.data + record.written, n);
            }
            record.written += n;
            header.writeOffset += n;
            added += n;
            if (record.written < record.size) continue;
            completed.splice(completed.end(), queue, queue.begin());
        }
        // Empty records complete without a byte.
        while (!queue.empty() && queue.front().written == queue.front().size) {
            completed.splice(completed.end(), queue, queue.begin());
        }
        if (gap) {
            Header now;
            if (!Reload(*lock, now) || now.count > now.capacity - HeaderSize - added) {
                Unwrite(queue, completed, completedBefore, frontWritten);
                return WriteBroken;
            }
            now.writeOffset = header.writeOffset;
            header = now;
        }
        header.count += added;
        Store(header);
        if (added == 0) break;
        copied = true;
        if (lock != nullptr) lock->Published();
        if (lock != nullptr && chooser != nullptr) {
            chooser->Published(added, ComCopyChooser::Clock::now());
        }
    }
    return copied ? WriteBytes : WriteNone;
}

// The piece's bytes never reached the reader, so none of them counts as written: the records it
// completed go back to the front of the queue, the first with the bytes it had before the piece
// and the others (and the record the piece ended in) with none.
void ComChannelRing::Unwrite(SendQueue& queue, SendQueue& completed, std::size_t completedBefore,
                             uint64 frontWritten) {
    auto firstOfPiece = completed.begin();
    std::advance(firstOfPiece, completedBefore);
    const std::size_t completedInPiece = completed.size() - completedBefore;
    queue.splice(queue.begin(), completed, firstOfPiece, completed.end());
    auto record = queue.begin();
    for (std::size_t i = 0; i <= completedInPiece && record != queue.end(); ++i, ++record) {
        record->written = i == 0 ? frontWritten : 0;
    }
}

bool ComChannelRing::SeemsToHaveRoom() const {
    if (memory == nullptr || size <= HeaderSize) return false;
    return Count().load(std::memory_order_acquire) < size - HeaderSize;
}

// The mark is raised before the count is looked at, and the reader lowers it after it stored a
// smaller count: either the look here sees the room, or the reader sees the mark and wakes the
// sleep (which does not begin once the mark is down).
void ComChannelRing::WaitForRoom(unsigned int ms) {
    if (memory == nullptr || size <= HeaderSize) return;
    RoomWanted().store(1);
    if (SeemsToHaveRoom()) return;
    WordWait::Wait(&RoomWanted(), 1, ms);
}

bool ComChannelRing::IsClosed() const {
    Header header;
    return !Load(header) || header.state == StateClosed;
}

ComChannelRing::ReadResult ComChannelRing::Read(SerialBuffer& buffer, PassLock* lock,
                                                Receiver* inPlace) {
    Header header;
    if (!Load(header)) return ReadBroken;
    const uint64 maxSize = buffer.GetMaxSize();
    uint64 room = header.count;
    if (maxSize != 0) room = maxSize > buffer.GetSize() ? maxSize - buffer.GetSize() : 0;
    const uint64 planned = std::min(header.count, room);
    const bool gap = lock != nullptr && planned >= GapBytes;
    const bool inOneRun = header.readOffset + planned <= header.capacity;
    if (gap) lock->Release();
    uint64 taken = 0;
    const auto take = [&](uint64 n) {
        const uint64 got = AppendBytes(buffer, memory + header.readOffset, n);
        header.readOffset += got;
        taken += got;
        return got == n;
    };
    if (gap && inPlace != nullptr && inOneRun && buffer.GetSize() == 0) {
        inPlace->Receive(memory + header.readOffset, planned);
        header.readOffset += planned;
        taken = planned;
        if (header.readOffset == header.capacity) header.readOffset = HeaderSize;
    } else {
        const bool whole = take(std::min(planned, header.capacity - header.readOffset));
        if (header.readOffset == header.capacity) {
            header.readOffset = HeaderSize;
            if (whole) take(planned - taken);
        }
    }
    if (gap) {
        Header now;
        if (!Reload(*lock, now) || now.count < taken) return ReadBroken;
        now.readOffset = header.readOffset;
        header = now;
    }
    header.count -= taken;
    Store(header);
    if (taken > 0 && RoomWanted().exchange(0) != 0) {
        WordWait::WakeAll(&RoomWanted());
        if (lock != nullptr) lock->RoomMade();
    }
    if (header.count > 0) return ReadMore;
    return header.state == StateClosed ? ReadClosed : ReadEmptied;
}

}  // namespace Vorn
