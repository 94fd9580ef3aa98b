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
// Lending. A record's unwritten run of at least LoanBytes is not copied: the writer lends it
// (ComHeapLoans), and the reader delivers it from the sender's buffer, at most its receive
// buffer's maximum per delivery, with the lock let go, and consumes it once the delivery has
// returned, taking the next piece under the same hold (in flight from then on, like a piece being
// delivered); the consumer of a loan's last bytes signals the writer's pace. Ring bytes count as
// written when they are published, lent ones when they are consumed, and the writer accounts
// with its queue only the longest written front of its stream, so reports keep Send order and
// come after the reader's callback for a record's last bytes. A writer whose queue is all handed
// over waits for a loan to be consumed (SeemsToHaveRoom is false, WaitForRoom pauses on its pace).
// The writer's end waits for a piece in flight, then withdraws the loans (nothing behind them is
// delivered) and accounts what was consumed, before the records are canceled; the reader's end
// takes no piece any more, so that the writer's end can cancel them.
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

    // The least unwritten run of a record that is lent rather than copied. Below it, the
    // hand-over and its wake-up of the writer cost more than the copy saves.
    static constexpr uint64 LoanBytes = 16384;

private:
    class Pass;

    void Release();
    // Under the channel lock, writer side: accounts with `records` the written front of the
    // stream; positions restart once nothing is lent.
    void AccountWritten(ComSendQueue& records);
    // Under the channel lock, writer side: hands over what the queue holds past what was handed
    // already, lending large runs and copying the rest into the ring.
    ComChannelRing::WriteResult HandOver(ComSendQueue& records, ComCopyChooser& chooser,
                                         Pass& pass);
    // Under the channel lock, writer side: nothing more can be handed over until a loan is
    // consumed (or the reader lets go, which leaves the loans as they are), a Send queues a
    // record or a report is made: SeemsToHaveRoom is false until then.
    void AwaitLoans(const ComSendQueue& queue);
    // Writer side, without the channel lock: the queue is all handed over, some of it lent, and
    // nothing happened since that could change it.
    bool AwaitsLoans() const;
    // Under the channel lock, reader side: what the reader has left to do, after a pass on the
    // ring that gave `ringResult`.
    ComChannelRing::ReadResult Standing(ComChannelRing& view,
                                        ComChannelRing::ReadResult ringResult);

    // Set by Make or Join, cleared by the end; used only by the chain that owns the side.
    ComHeapRendezvous* rendezvous;
    Slot* slot;
    ComHeapRing* ring;

    // Reader side only: the in-place run given by the last Read is a piece of a loan; the last
    // Consume took the next piece of the loans ahead (in flight from then on), which the next
    // Read gives; the most bytes of a piece, the receive buffer's maximum as the last Read saw it.
    bool lending;
    bool pieceAhead;
    uint64 pieceMost;
    ComChannelRing::Run nextPiece;

    // Writer side only (whoever holds the session's write pass, and the writer's end). The
    // queue that Write was given (always the session's one), the send pool's pace, and the
    // writer's stream positions: up to handedEnd the bytes are in the ring or lent, up to
    // accountedEnd accounted with the queue.
    ComSendQueue* records;
    ComPoolPace* ownPace;
    uint64 handedEnd;
    uint64 accountedEnd;
    // Set by a write pass that found everything handed over and a loan outstanding, with what
    // it saw then: the loans' Done count and the queue's pending figures (a Send or a report
    // changes them).
    bool waitingForLoans;
    uint64 waitDone;
    uint64 waitBytes;
    uint64 waitCount;
};

}  // namespace Vorn
