#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>

#include "Bases/SerialBuffer.h"
#include "Bases/Types.h"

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
// stores, fenced before they are published, as its ComCopyChooser says. Streaming does not first
// fetch the lines that the reader, on another core, has just read, and ran at the same speed
// wherever the two ran; plain copies ran faster when the two cores shared a cache and at a third
// of that speed, or less, when they did not.
class ComChannelRing {
public:
    static constexpr uint64 HeaderSize = 48;
    // The smallest capacity a session makes, and the one it makes when no size is asked for.
    static constexpr uint64 MinCapacity = 51200;
    // The most bytes one read pass delivers: the maximum size of a session's receive buffer.
    static constexpr uint64 ReceiveBufferSize = 51200;

    // A buffer given to Send: the caller's pointer and size, and the bytes already in the ring.
    struct SendRecord {
        unsigned char* data;
        uint64 size;
        uint64 written;
    };
    typedef std::list<SendRecord> SendQueue;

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

    // The write pass. Copies from the records of `queue`, first to last, into the ring; each
    // record written completely is moved, in order, to the end of `completed`, which the caller
    // reports as sent once it has released the channel lock. A record that does not fit stays
    // first in `queue` with its written bytes counted. Only published bytes count: a pass that
    // ends Broken after a gap leaves the records of its last piece in `queue` as they were
    // before that piece. With `lock`, the copy runs as described
    // above and lock->Published follows every piece; without, all of it runs under the lock.
    // With `chooser` as well, it chooses the kind of the large copies and hears of every piece
    // published; without, they are streamed.
    WriteResult Write(SendQueue& queue, SendQueue& completed, PassLock* lock = nullptr,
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

    // Takes a read pass's bytes where they lie, in place of copying them out (see Read).
    class Receiver {
    public:
        // Called without the channel lock; the bytes stay held in the ring, so the writer leaves
        // them alone, until this returns.
        virtual void Receive(unsigned char* data, uint64 size) = 0;

    protected:
        ~Receiver() = default;
    };

    // The read pass. Appends to `buffer` at most what fits below its maximum size (taken from
    // before and after the wrap in one pass) and removes those bytes from the ring. Bytes left
    // in a closed ring are still delivered: ReadClosed comes only once the ring is empty. The
    // caller reports what `buffer` holds after it has released the channel lock. With `lock`, a
    // large copy runs without the lock, as described above. With `lock` and `inPlace` as well,
    // a pass whose bytes would go to an empty `buffer` without wrapping, and that is large
    // enough to run without the lock, hands them to `inPlace` straight from the ring instead and
    // removes them once it returns; `buffer` then stays empty. Only for a ring whose writer is
    // trusted not to touch held bytes: the receiver reads them where the writer could reach them.
    // A pass that takes bytes while the writer waits for room wakes it (and, with `lock`, tells
    // lock->RoomMade).
    ReadResult Read(SerialBuffer& buffer, PassLock* lock = nullptr, Receiver* inPlace = nullptr);

private:
    struct Header;
    // Reads the header once; false when it breaks the rules above.
    bool Load(Header& header) const;
    // After a copy without the lock: takes the lock back and loads the header anew into `now`;
    // false when either fails.
    bool Reload(PassLock& lock, Header& now) const;
    void Store(const Header& header);
    // Undoes a piece copied in a gap that ended Broken.
    static void Unwrite(SendQueue& queue, SendQueue& completed, std::size_t completedBefore,
                        uint64 frontWritten);
    // The count field as the atomic word it is (the ring's memory is at least 8-byte aligned).
    std::atomic<uint64>& Count() const;
    std::atomic<std::uint32_t>& RoomWanted() const;

    unsigned char* memory;
    uint64 size;
};

}  // namespace Vorn
