#pragma once

#include "Bases/Types.h"
#include "Platform/ComService/Impl/Heap/ComHeapRendezvousBlock.h"
#include "Platform/ComService/Impl/Local/ComLocalChannel.h"

namespace Vorn {

class ComHeapRendezvous;
class ComHeapRing;
class ComPoolPace;

// One in-process channel: a ring on the heap, published in a slot of the listener's rendezvous
// block, whose lock and data event live in that slot. The writing session makes the ring in its
// slot (Make); its partner joins it (Join); each holds a count on the slot, and the last to let
// go frees the ring and, once neither slot is held, the block for the next client.
//
// The reader puts its receive pool's pace into the ring while it holds the ring, and the writer
// signals that pace, under the channel lock, whenever it sets the data event, so that a reader's
// pool may pause long; a reader with nothing to read sleeps (SleepUntilData) and the writer wakes
// it, under the channel lock, as it next sets the data event or closes the ring. The writer puts
// its send pool's pace into the ring from the making of the channel to its close; the reader
// signals it, under the channel lock, when it makes room that the writer asked for. The writer is a
// session of this process that writes only free bytes, so a large read is given to the reader in
// place, from the ring itself.
//
// Threads: as ComLocalChannel. Make and Join run before the chain that uses the channel, under
// the listener mutex; the end (EndWriting, EndReading) takes the listener mutex, then the slot's
// lock (the block's lock order).
class ComHeapChannel : public ComLocalChannel {
public:
    typedef ComHeapRendezvousBlock::Slot Slot;

    ComHeapChannel();
    ComHeapChannel(const ComHeapChannel&) = delete;
    ComHeapChannel& operator=(const ComHeapChannel&) = delete;

    // Writer side, holding the listener mutex: makes a ring of `capacity` bytes in `slot`. False
    // when somebody still holds the slot or the memory cannot be had.
    bool Make(ComHeapRendezvous& rendezvous, Slot& slot, uint64 capacity, ComPoolPace& writerPace);
    // Reader side, holding the listener mutex: takes a count on the ring in `slot`; false when
    // there is none.
    bool Join(ComHeapRendezvous& rendezvous, Slot& slot, ComPoolPace& readerPace);
    bool IsHeld() const { return slot != nullptr; }
    // Holding the listener mutex: whether this session alone holds the channel.
    bool IsHeldAlone() const { return slot != nullptr && slot->refCount == 1; }
    // Holding the listener mutex: whether the ring in `other` (a slot this channel does not hold)
    // is there and open.
    static bool IsOpenRing(Slot& other);

    bool PrepareRead() override;
    int WaitData(unsigned int ms) override;
    Event& GetDataEvent() override;
    bool WakesReader() const override;
    bool SleepUntilData(ComChannelReader& reader) override;
    bool Read(SerialBuffer& buffer, ComChannelRing::Run& inPlace,
              ComChannelRing::ReadResult& result) override;
    ComChannelRing::ReadResult Consume(uint64 n) override;
    void EndReading() override;

    bool PrepareWrite() override;
    ComChannelRing::WriteResult Write(ComSendQueue& records, ComCopyChooser& chooser,
                                      bool wait) override;
    bool SeemsToHaveRoom() override;
    void WaitForRoom(unsigned int ms) override;
    void EndWriting() override;

private:
    class Pass;

    void Release();

    // Set by Make or Join, cleared by the end; used only by the chain that owns the side.
    ComHeapRendezvous* rendezvous;
    Slot* slot;
    ComHeapRing* ring;
};

}  // namespace Vorn
