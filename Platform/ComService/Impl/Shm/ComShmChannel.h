#pragma once

#include <atomic>
#include <string>

#include "Bases/Event.h"
#include "Bases/Mutex.h"
#include "Bases/Shm.h"
#include "Bases/Types.h"
#include "Platform/ComService/Impl/Local/ComChannelRing.h"
#include "Platform/ComService/Impl/Local/ComLocalChannel.h"
#include "Platform/ComService/Impl/Shm/ComShmNames.h"

namespace Vorn {

// One shared-memory channel: a named block that holds a channel ring, the named mutex that is
// its channel lock, and the named manual-reset data event. The writing session creates it; its
// partner, possibly in another process, opens it by the same names.
//
// Every wait for the channel lock, by the writer, the reader and the end, lasts at most
// LockLimitMs: the partner may hold the lock as long as it likes, and one that holds it past the
// limit counts as gone (the pass ends broken, which ends the session). The partner may write the
// ring at any time, so the reader always copies its bytes out; everything read from the block is
// input from another process, which ComChannelRing checks on every pass.
//
// Threads: not thread-safe. One step chain of one session owns an open channel at a time (the
// send chain its own channel, lending it to a Send for the write pass it holds; the receive chain
// its peer's); opening before the chains start and closing after they ended is done by whoever
// then owns the session.
class ComShmChannel : public ComLocalChannel {
public:
    // The longest any wait for the channel lock lasts. The partner, possibly another process,
    // controls the lock; a partner that holds it longer is taken for stuck or hostile.
    static const unsigned int LockLimitMs = 2000;

    ComShmChannel();
    ~ComShmChannel();
    ComShmChannel(const ComShmChannel&) = delete;
    ComShmChannel& operator=(const ComShmChannel&) = delete;

    // Writer side: makes the three objects and writes the header of an open, empty ring over the
    // whole block. Nonzero on success; otherwise nothing stays open. A block of the name that
    // somebody holds already (its header is written) is never formatted: that fails.
    int Create(const std::wstring& address, ComShmNames::Role role, uint64 capacity);
    // Reader side: joins the three objects; nonzero when all three are open, otherwise none
    // stays open.
    int Open(const std::wstring& address, ComShmNames::Role role);
    // Reader side, once open: nonzero when the writer has written the ring's header. Its three
    // objects can be opened from the moment the writer made them, a little before it writes the
    // header under the lock; a ring still unwritten is one being made, not a broken one. Never
    // waits for the lock: 0 also while somebody holds it. Leaves the ring mapped.
    int IsWritten();
    // Whether a block of this channel can be opened now, that is whether some live process holds
    // the channel. Opens nothing for longer than the test.
    static int Exists(const std::wstring& address, ComShmNames::Role role);
    int IsOpened() const;
    // Unmaps the ring if it is mapped, then closes the three objects.
    void Close();

    // Maps the ring once; nonzero when it is mapped.
    int Map();
    int IsMapped() const { return mapped != nullptr ? 1 : 0; }
    void Unmap();
    // A view of the mapped ring bounded by the block's size; only while mapped.
    ComChannelRing GetRing() const { return ComChannelRing(mapped, mappedSize); }

    Mutex& GetLock() { return lock; }
    Event& GetDataEvent() override { return dataEvent; }
    Event* GetDoorbell() override { return readerDoorbell; }

    // Reader side: the reading pool's doorbell, once the writer is known to ring it; null (also
    // after Close) while it is not.
    void SetReaderDoorbell(Event* doorbell) { readerDoorbell = doorbell; }
    // Writer side, from any thread: the doorbell of the reader's pool, which every later wake of
    // the data event sets too (null: none); it stays open until it is replaced or Close.
    void SetWriterDoorbell(Event* doorbell) { writerDoorbell.store(doorbell); }

    // The reader side maps the ring at its first pass; the end unmaps it.
    bool PrepareRead() override;
    int WaitData(unsigned int ms) override;
    // The partner may be in another process: false, and SleepUntilData is never asked.
    bool WakesReader() const override;
    bool SleepUntilData(ComChannelReader& reader) override;
    // Never in place. A lock held past the limit ends the pass broken.
    bool Read(SerialBuffer& buffer, ComChannelRing::Run& inPlace,
              ComChannelRing::ReadResult& result) override;
    // Not used: Read gives no run in place.
    ComChannelRing::ReadResult Consume(uint64 n) override;
    void EndReading() override;

    bool PrepareWrite() override;
    // A lock waited for past the limit ends the pass broken; a Send's try only gives up.
    ComChannelRing::WriteResult Write(ComSendQueue& records, ComCopyChooser& chooser,
                                      bool wait) override;
    bool SeemsToHaveRoom() override;
    // With `ms` 0 it asks the reader for nothing.
    void WaitForRoom(unsigned int ms) override;
    // When somebody holds the lock past the limit the ring cannot be marked; the event is set
    // all the same, so that the reader wakes, meets the held lock in its turn and ends too.
    void EndWriting() override;

private:
    class Pass;

    bool IsUnwritten() const;
    // Writer side: sets the data event, then the reader's doorbell.
    void Wake();

    Shm block;
    Mutex lock;
    Event dataEvent;
    unsigned char* mapped;  // the block's mapping, or null
    uint64 mappedSize;      // the block's size, which bounds every pass over the ring
    Event* readerDoorbell;  // reader side only
    // Set by whoever learns the reader's doorbell (the session's receive chain), read by the
    // writer side.
    std::atomic<Event*> writerDoorbell;
};

}  // namespace Vorn
