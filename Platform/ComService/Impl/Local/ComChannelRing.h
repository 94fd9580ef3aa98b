#pragma once

#include <atomic>
#include <cstdint>

#include "Bases/SerialBuffer.h"
#include "Bases/Types.h"
#include "Platform/ComService/Impl/ComSendQueue.h"

namespace Vorn {

class ComCopyChooser;

// One channel ring: a byte ring with a 48-byte header, written by one session and read by its
// peer. The in-process transport keeps it on the heap, the shared-memory transport in a mapped
// block; this class is a view of either, given the first byte and the number of bytes this
// process can address there. It holds no lock and touches no event: the caller holds the
// channel lock for every call and sets or resets the data event as the results say.
//
// Header (offsets from the first byte; native little-endian integers):
//    0  dataOffset   uint64  always 48
//    8  capacity     uint64  bytes of the whole ring, header included
//   16  state        uint32  2 open, 1 closed by the writer
//   20  roomWanted   uint32  1 while the writer waits for the reader to make room, else 0
//   24  count        uint64  bytes written and not yet read
//   32  writeOffset  uint64  48 to capacity
//   40  readOffset   uint64  48 to capacity
// The bytes held are the `count` bytes from readOffset on, continuing at 48 after the end.
//
// The header may be written by another process, so every pass treats it as untrusted input: each
// field is read once, the capacity must fit the addressable size, both offsets must lie in
// [48, capacity] and count must not exceed capacity - 48. A header that breaks this is reported
// as Broken and the ring is not touched; no pass reads or writes outside the addressable bytes.
//
// `count` is also read without the lock (SeemsToHaveRoom), so it is written as an atomic word;
// `roomWanted` is a word of its own that either side touches without the lock (WaitForRoom and
// the read pass); every other field is touched under the channel lock only. A partner that
// writes nonsense into `roomWanted` can only cost a needless wake-up or a wait to its limit.
//
// A pass given its PassLock copies larger amounts without the lock, so that the writer and the
// reader copy at the same time: it plans under the lock, lets the lock go for the copy, takes it
// back and loads the header anew, and then changes only its own offset and the count. That is
// sound because the writer copies only into free bytes and the reader only out of held ones, and
// neither moves the other's offset while the other has bytes in flight (the writer restarts the
// offsets only in an empty ring). The writer also publishes in pieces of at most PieceBytes, so
// that the reader can take the first piece while the next one is copied.
//
// The writer stores runs of at least GapBytes with plain copies or with streaming (non-temporal)
// stores, fenced before they are published, as its ComCopyChooser says; ComRingCopy copies.
// Streaming does not first fetch the lines that the reader, on another core, has just read, and ran
// at the same speed wherever the two ran; plain copies ran faster when the two cores shared a cache
// and at a third of that speed, or less, when they did not.
class ComChannelRing {
public:
    static constexpr uint64 HeaderSize = 48;
    // The smallest capacity a session makes, and the one it makes when no size is asked for.
    static constexpr uint64 MinCapacity = 51200;
    // The most bytes one read pass delivers: the maximum size of a session's receive buffer.
    static constexpr uint64 ReceiveBufferSize = 51200;

    // The channel lock as a pass sees it; the pass is called with it held and returns with it
    // held, unless Retake failed.
    class PassLock {
    public:
        // Lets the lock go for a copy.
        virtual void Release() = 0;
        // Takes it back; false when it cannot be had, and the pass then ends as Broken without
        // touching the header.
        virtual bool Retake() = 0;
        // Writer side, under the lock: the count now holds bytes just copied, which the reader
        // may take. The lock's owner sets the data event as it needs.
        virtual void Published() = 0;
        // Reader side, under the lock: the pass took bytes from a ring whose writer waits for
        // room (WaitForRoom). The pass has woken a writer asleep in WaitForRoom itself; the
        // lock's owner wakes whatever else the writer may pause on; by default nothing.
        virtual void RoomMade() {}

    protected:
        ~PassLock() = default;
    };

    // The least a pass copies without the lock: below it, the lock's round trip costs more than
    // the copy.
    static constexpr uint64 GapBytes = 4096;
    // The most a writer copies before it publishes: half the smallest ring's data area, so that
    // the reader takes one half while the writer fills the other. Smaller pieces cost a round
    // trip of the channel lock each, whose cache line moves between the two cores every time.
    static constexpr uint64 PieceBytes = 25600;

    enum WriteResult {
        WriteNone,    // nothing was copied (no record, or the ring is full)
        WriteBytes,   // bytes were copied: the caller sets the data event
        WriteBroken,  // the header is not a valid ring: end the session as for a closed channel
    };

    enum ReadResult {
        ReadMore,     // bytes may have been taken and more remain (or the writer is closing)
        ReadEmptied,  // the ring is empty and open: the caller resets the data event
        ReadClosed,   // the writer closed the channel and every byte has been taken: end
        ReadBroken,   // the header is not a valid ring: end the session as for a closed channel
    };

    // `memory` is the ring's first byte, `size` the bytes addressable from there (the allocation
    // or the mapping). The view does not own the memory.
    ComChannelRing(unsigned char* memory, uint64 size);

    // The capacity a writer makes for a requested channel size: at least MinCapacity.
    static uint64 ChooseCapacity(uint64 requested);

    // Writer side, on a new channel: writes the header of an open, empty ring whose capacity is
    // the whole addressable size. Nonzero on success; 0 when the size leaves no data area.
    int Format();
    // Writer side: marks the channel closed (state 1). The caller then sets the data event.
    // Nonzero on success; 0 when there is no header to write.
    int MarkClosed();

    // The write pass. Copies the unwritten bytes of `queue`, in order, into the ring and
    // accounts each piece with the queue once it is published; records written completely stay
    // at the queue's front for the caller to take (ComSendQueue::TakeCompleted) once it has
    // released the channel lock. Only published bytes are accounted: a pass that ends Broken
    // after a gap leaves the bytes of its last piece unaccounted. With `lock`, the copy runs as
    // described above and lock->Published follows every piece; without, all of it runs under the
    // lock. With `chooser` as well, it chooses the kind of the large copies and hears of every
    // piece published; without, they are streamed.
    WriteResult Write(ComSendQueue& queue, PassLock* lock = nullptr,
                      ComCopyChooser* chooser = nullptr);

    // Writer side, without the channel lock: whether the ring seems to have room for a byte. A
    // hint for a writer that waits, never a reason to touch the ring: the write pass decides.
    bool SeemsToHaveRoom() const;
    // Writer side, without the channel lock, with the ring found full: asks the next read pass
    // that takes bytes for a wake-up, and sleeps up to `ms` (0 not at all) until it comes.
    // Returns early, or at once, when the ring has room.
    void WaitForRoom(unsigned int ms);
    // Under the channel lock: whether the writer has closed the channel (or the header is
    // broken, which ends the channel just as well).
    bool IsClosed() const;
    // Under the channel lock: the bytes the ring holds (count); 0 when the header is broken.
    uint64 Held() const;

    // Held bytes that a reader takes where they lie (Peek), in one run of the ring.
    struct Run {
        unsigned char* data;
        uint64 size;
        bool whole;  // the run is every byte a read pass with the same limit would take
    };

    // The read pass. Appends to `buffer` at most what fits below its maximum size (taken from
    // before and after the wrap in one pass) and removes those bytes from the ring. Bytes left
    // in a closed ring are still delivered: ReadClosed comes only once the ring is empty. The
    // caller reports what `buffer` holds after it has released the channel lock. With `lock`, a
    // large copy runs without the lock, as described above. A pass that takes bytes while the
    // writer waits for room wakes it (and, with `lock`, tells lock->RoomMade).
    ReadResult Read(SerialBuffer& buffer, PassLock* lock = nullptr);

    // Reading in place, in two passes under the channel lock with the lock let go between them,
    // so that no code of the reader's runs inside a pass. Peek gives the first held bytes, at
    // most `limit` of them (0: no limit), as far as they lie in one run; false, with nothing
    // given, when the header is broken. The bytes stay held, so the writer leaves them alone,
    // until Consume(n) removes the first n of them, which ends as a read pass does. Only for a
    // ring whose writer is trusted not to touch held bytes: the reader reads them where the
    // writer could reach them.
    bool Peek(uint64 limit, Run& run) const;
    ReadResult Consume(uint64 n, PassLock* lock = nullptr);

private:
    struct Header;
    // Reads the header once; false when it breaks the rules above.
    bool Load(Header& header) const;
    // After a copy without the lock: takes the lock back and loads the header anew into
    // `header`, keeping the pass's own offset; false when either fails or the header no longer
    // fits what the pass moved.
    bool Reload(PassLock& lock, Header& header, uint64 moved, bool reader = false) const;
    void Store(const Header& header);

    // The steps of a write pass. Begin loads the header and restarts the offsets of an empty
    // ring; PlanPiece sizes the next piece; CopyPiece copies it from the queue's unwritten bytes
    // without accounting it; Publish adds it to the count and tells the lock and the chooser;
    // only then does the pass account it with the queue.
    bool Begin(Header& header, const ComSendQueue& queue);
    // Where an empty ring restarts its offsets: 48 and up to 63 bytes on (below the capacity,
    // else 48), so that the first unwritten byte of `queue` lands at its own place in a 64-byte
    // line.
    uint64 RestartOffset(const Header& header, const ComSendQueue& queue) const;
    static uint64 PlanPiece(const Header& header, const ComSendQueue& queue, uint64 pieceLimit);
    void CopyPiece(Header& header, const ComSendQueue& queue, uint64 planned, bool streaming);
    void Publish(Header& header, uint64 added, PassLock* lock, ComCopyChooser* chooser);

    // The end of every read pass: the count lowered by `taken`, the writer woken when it waits
    // for room, and the result.
    ReadResult Took(Header& header, uint64 taken, PassLock* lock);
    // Debug builds: the rules of Load hold for a header this process is about to store.
    static void AssertSound(const Header& header);
    // The count field as the atomic word it is (the ring's memory is at least 8-byte aligned).
    std::atomic<uint64>& Count() const;
    std::atomic<std::uint32_t>& RoomWanted() const;

    unsigned char* memory;
    uint64 size;
};

}  // namespace Vorn
