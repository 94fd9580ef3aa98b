#include "Platform/ComService/Impl/Local/ComChannelRing.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Bases/WordWait.h"
#include "Platform/ComService/Impl/Local/ComCopyChooser.h"
#include "Platform/ComService/Impl/Local/ComRingCopy.h"

namespace Vorn {

namespace {

const unsigned int StateOpen = 2;
const unsigned int StateClosed = 1;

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

// The pass's own offset stays as it moved in the gap; the partner's offset and the count are
// taken from the header as it is now. `moved` bytes of the pass must still fit (writer) or still
// be held (reader).
bool ComChannelRing::Reload(PassLock& lock, Header& header, uint64 moved, bool reader) const {
    Header now;
    if (!lock.Retake() || !Load(now)) return false;
    const uint64 area = now.capacity - HeaderSize;
    if (reader ? now.count < moved : moved > area || now.count > area - moved) return false;
    uint64& own = reader ? now.readOffset : now.writeOffset;
    own = reader ? header.readOffset : header.writeOffset;
    header = now;
    // A partner that shrank the ring meanwhile left the pass's offset outside it.
    return own <= now.capacity;
}

// One piece per round: planned under the lock, copied (without the lock when it is large enough
// and a lock is given), published, then accounted with the queue.
ComChannelRing::WriteResult ComChannelRing::Write(ComSendQueue& queue, PassLock* lock,
                                                  ComCopyChooser* chooser) {
    Header header;
    if (!Begin(header, queue)) return WriteBroken;
    const uint64 pieceLimit = lock != nullptr ? PieceBytes : UINT64_MAX;
    bool copied = false;
    while (header.count < header.capacity - HeaderSize) {
        const uint64 planned = PlanPiece(header, queue, pieceLimit);
        if (planned == 0) break;
        const bool gap = lock != nullptr && planned >= GapBytes;
        const bool streaming = chooser == nullptr || chooser->Streaming();
        if (gap) lock->Release();
        CopyPiece(header, queue, planned, streaming);
        if (gap && !Reload(*lock, header, planned)) return WriteBroken;
        Publish(header, planned, lock, chooser);
        queue.Account(planned);
        copied = true;
    }
    return copied ? WriteBytes : WriteNone;
}

bool ComChannelRing::Begin(Header& header, const ComSendQueue& queue) {
    if (!Load(header)) return false;
    if (header.count == 0) {
        header.writeOffset = RestartOffset(header, queue);
        header.readOffset = header.writeOffset;
        // Stored before the lock may go: a reader's pass meanwhile must see these offsets.
        Store(header);
    }
    return true;
}

// A ring restarted at 48 puts the first byte 48 bytes past a line, and the records of many
// callers begin on a line or 16 bytes past one (a large allocation's first byte): the destination
// then lies 32 or 48 bytes ahead of the source, where the string copy is slow
// (ComRingCopy::IsStringCopySlow). A restart at the source's place in its line avoids that for
// every record that follows it in the ring, up to the wrap.
uint64 ComChannelRing::RestartOffset(const Header& header, const ComSendQueue& queue) const {
    const unsigned char* source = nullptr;
    queue.Peek(1, [&source](const unsigned char* from, uint64) {
        source = from;
        return false;
    });
    if (source == nullptr) return HeaderSize;
    const uint64 skew = (reinterpret_cast<std::uintptr_t>(source) -
                         reinterpret_cast<std::uintptr_t>(memory + HeaderSize)) %
                        ComRingCopy::AliasReach;
    return HeaderSize + skew < header.capacity ? HeaderSize + skew : HeaderSize;
}

uint64 ComChannelRing::PlanPiece(const Header& header, const ComSendQueue& queue,
                                 uint64 pieceLimit) {
    const uint64 room = std::min(header.capacity - HeaderSize - header.count, pieceLimit);
    return queue.Peek(room, [](const unsigned char*, uint64) { return true; });
}

void ComChannelRing::CopyPiece(Header& header, const ComSendQueue& queue, uint64 planned,
                               bool streaming) {
    uint64 offset = header.writeOffset;
    const uint64 copied = queue.Peek(planned, [&](const unsigned char* from, uint64 n) {
        while (n > 0) {
            if (offset == header.capacity) offset = HeaderSize;
            const uint64 run = std::min(n, header.capacity - offset);
            ComRingCopy::Copy(memory + offset, from, run, streaming);
            offset += run;
            from += run;
            n -= run;
        }
        return true;
    });
    assert(copied == planned);
    static_cast<void>(copied);
    header.writeOffset = offset;
}

void ComChannelRing::Publish(Header& header, uint64 added, PassLock* lock,
                             ComCopyChooser* chooser) {
    header.count += added;
    AssertSound(header);
    Store(header);
    if (lock == nullptr) return;
    lock->Published();
    if (chooser != nullptr) chooser->Published(added, ComCopyChooser::Clock::now());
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

uint64 ComChannelRing::Held() const {
    Header header;
    return Load(header) ? header.count : 0;
}

ComChannelRing::ReadResult ComChannelRing::Read(SerialBuffer& buffer, PassLock* lock) {
    Header header;
    if (!Load(header)) return ReadBroken;
    const uint64 maxSize = buffer.GetMaxSize();
    uint64 room = header.count;
    if (maxSize != 0) room = maxSize > buffer.GetSize() ? maxSize - buffer.GetSize() : 0;
    const uint64 planned = std::min(header.count, room);
    const bool gap = lock != nullptr && planned >= GapBytes;
    if (gap) lock->Release();
    uint64 taken = 0;
    const auto take = [&](uint64 n) {
        const uint64 got = ComRingCopy::Append(buffer, memory + header.readOffset, n);
        header.readOffset += got;
        taken += got;
        return got == n;
    };
    const bool whole = take(std::min(planned, header.capacity - header.readOffset));
    if (header.readOffset == header.capacity) {
        header.readOffset = HeaderSize;
        if (whole) take(planned - taken);
    }
    if (gap && !Reload(*lock, header, taken, true)) return ReadBroken;
    return Took(header, taken, lock);
}

bool ComChannelRing::Peek(uint64 limit, Run& run) const {
    Header header;
    run = Run{nullptr, 0, false};
    if (!Load(header)) return false;
    const uint64 wanted = limit != 0 ? std::min(header.count, limit) : header.count;
    run.size = std::min(wanted, header.capacity - header.readOffset);
    run.data = memory + header.readOffset;
    run.whole = run.size == wanted;
    return true;
}

// The reader alone moves readOffset, so it is where Peek found it.
ComChannelRing::ReadResult ComChannelRing::Consume(uint64 n, PassLock* lock) {
    Header header;
    if (!Load(header) || header.count < n || header.capacity - header.readOffset < n) {
        return ReadBroken;
    }
    header.readOffset += n;
    return Took(header, n, lock);
}

ComChannelRing::ReadResult ComChannelRing::Took(Header& header, uint64 taken, PassLock* lock) {
    if (header.readOffset == header.capacity) header.readOffset = HeaderSize;
    header.count -= taken;
    AssertSound(header);
    Store(header);
    if (taken > 0 && RoomWanted().exchange(0) != 0) {
        WordWait::WakeAll(&RoomWanted());
        if (lock != nullptr) lock->RoomMade();
    }
    if (header.count > 0) return ReadMore;
    return header.state == StateClosed ? ReadClosed : ReadEmptied;
}

void ComChannelRing::AssertSound(const Header& header) {
    assert(header.count <= header.capacity - HeaderSize);
    assert(header.writeOffset >= HeaderSize && header.writeOffset <= header.capacity);
    assert(header.readOffset >= HeaderSize && header.readOffset <= header.capacity);
    static_cast<void>(header);
}

}  // namespace Vorn
