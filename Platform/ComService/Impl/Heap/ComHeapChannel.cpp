#include "Platform/ComService/Impl/Heap/ComHeapChannel.h"

#include <algorithm>

#include "Bases/CpuPause.h"
#include "Platform/ComService/Impl/Heap/ComHeapRendezvous.h"
#include "Platform/ComService/Impl/Heap/ComHeapRing.h"
#include "Platform/ComService/Impl/Local/ComPoolPace.h"

namespace Vorn {

namespace {

const unsigned int ListenerMutexMs = 5000;

// Tries, a cpu pause apart, before a pass that must have the channel lock sleeps on it. Its
// holders keep it for short stretches (a pass plans and publishes under it and copies outside
// it), while a sleep costs the waiter a wake-up and the holder a system call, several
// microseconds each: the tries last about as long as one wake-up.
const int LockSpinTries = 200;

void TakeChannelLock(Cs& lock) {
    for (int tries = 0; tries < LockSpinTries; ++tries) {
        if (lock.TryLock() != 0) return;
        CpuPause();
    }
    lock.Lock();
}

}  // namespace

// Holds a channel lock for a pass over the ring, which may let it go for its copy and take it
// back.
//
// Published runs under the lock. The data event is tested there: the reader resets it only under
// the lock, after taking every byte, so an event still set needs no Set and has nobody asleep on
// it. The reader's pool is signalled and a sleeping reader woken under the lock too, which keeps
// both alive, and after the event is set, so that a reader it wakes finds the event set. (A
// reader's pass only tries the lock, so a writer holding it during the wake-up never puts the
// reader to sleep; a reader that goes to sleep takes the lock, so that it cannot miss the Set.)
class ComHeapChannel::Pass : public ComChannelRing::PassLock {
public:
    Pass(Slot& channelSlot, ComHeapRing& channelRing, bool wait)
        : slot(channelSlot),
          lock(*channelSlot.Lock()),
          ring(channelRing),
          held(wait || lock.TryLock() != 0) {
        if (wait) TakeChannelLock(lock);
    }
    ~Pass() {
        if (held) Release();
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    bool IsHeld() const { return held; }

    void Release() override {
        lock.Unlock();
        held = false;
    }
    bool Retake() override {
        TakeChannelLock(lock);
        held = true;
        return true;
    }
    void Published() override {
        Event* dataEvent = slot.DataEvent();
        if (dataEvent->Wait(0) != 0) return;
        dataEvent->Set();
        WakeReader(ring);
    }
    // After the data event is set, so that the reader it wakes finds it set.
    static void WakeReader(ComHeapRing& target) {
        if (target.GetReaderPace() != nullptr) target.GetReaderPace()->Signal();
        if (ComChannelReader* reader = target.TakeSleepingReader()) reader->DataArrived();
    }
    // The writer's pool may pause on its pace rather than on the ring (another session's step
    // ended its idle round).
    void RoomMade() override {
        if (ring.GetWriterPace() != nullptr) ring.GetWriterPace()->Signal();
    }

private:
    Slot& slot;
    Cs& lock;
    ComHeapRing& ring;
    bool held;
};

ComHeapChannel::ComHeapChannel()
    : rendezvous(nullptr),
      slot(nullptr),
      ring(nullptr),
      lending(false),
      pieceAhead(false),
      pieceMost(ComChannelRing::ReceiveBufferSize),
      nextPiece{nullptr, 0, false},
      records(nullptr),
      ownPace(nullptr),
      handedEnd(0),
      accountedEnd(0),
      waitingForLoans(false),
      waitDone(0),
      waitBytes(0),
      waitCount(0) {}

bool ComHeapChannel::Make(ComHeapRendezvous& objects, Slot& target, uint64 capacity,
                          ComPoolPace& writerPace) {
    // A slot somebody still holds is not ours to replace.
    if (target.refCount != 0) return false;
    if (target.ring != nullptr) {
        ComHeapRing::Destroy(target.ring);
        target.ring = nullptr;
    }
    ComHeapRing* made = ComHeapRing::Create(capacity);
    if (made == nullptr) return false;
    target.DataEvent()->Reset();
    target.Lock()->Lock();
    made->SetWriterPace(&writerPace);
    target.ring = made;
    target.refCount += 1;
    target.Lock()->Unlock();
    rendezvous = &objects;
    slot = &target;
    ring = made;
    ownPace = &writerPace;
    return true;
}

bool ComHeapChannel::Join(ComHeapRendezvous& objects, Slot& target, ComPoolPace& readerPace) {
    if (target.ring == nullptr) return false;
    Pass pass(target, *target.ring, true);
    target.refCount += 1;
    rendezvous = &objects;
    slot = &target;
    ring = target.ring;
    ring->SetReaderPace(&readerPace);
    return true;
}

bool ComHeapChannel::IsOpenRing(Slot& other) {
    if (other.ring == nullptr) return false;
    Pass pass(other, *other.ring, true);
    return !other.ring->View().IsClosed();
}

bool ComHeapChannel::PrepareRead() { return true; }

int ComHeapChannel::WaitData(unsigned int ms) { return slot->DataEvent()->Wait(ms); }

Event& ComHeapChannel::GetDataEvent() { return *slot->DataEvent(); }

bool ComHeapChannel::WakesReader() const { return true; }

bool ComHeapChannel::SleepUntilData(ComChannelReader& reader) {
    Pass pass(*slot, *ring, true);
    if (slot->DataEvent()->Wait(0) != 0) return false;
    ring->SetSleepingReader(&reader);
    return true;
}

// The front loan goes in place once the ring bytes before it are taken. Ring bytes in front of a
// loan go in place too, so that no more of them are taken than lie before it. Otherwise a large
// run that lies in one piece of the ring goes to the reader in place: one copy of every byte
// fewer. Smaller or wrapping ones are copied into the buffer. A piece that the last Consume took
// ahead is given without the lock: it is in flight, so its loan stays.
bool ComHeapChannel::Read(SerialBuffer& buffer, ComChannelRing::Run& inPlace,
                          ComChannelRing::ReadResult& result) {
    pieceMost = buffer.GetMaxSize() != 0 ? buffer.GetMaxSize() : ComChannelRing::ReceiveBufferSize;
    if (pieceAhead) {
        pieceAhead = false;
        lending = true;
        inPlace = nextPiece;
        result = ComChannelRing::ReadMore;
        return true;
    }
    Pass pass(*slot, *ring, false);
    if (!pass.IsHeld()) return false;
    ComChannelRing view = ring->View();
    ComHeapLoans& loans = ring->GetLoans();
    const uint64 most = pieceMost;
    inPlace = ComChannelRing::Run{nullptr, 0, false};
    lending = loans.NextPiece(most, inPlace);
    if (lending) {
        result = ComChannelRing::ReadMore;
        return true;
    }
    const uint64 budget = loans.RingBudget();
    ComChannelRing::Run run;
    if (budget != UINT64_MAX) {
        if (budget > 0 && view.Peek(std::min(budget, most), run) && run.size > 0) {
            inPlace = run;
            result = ComChannelRing::ReadMore;
            return true;
        }
        result = Standing(view, budget > 0 ? ComChannelRing::ReadBroken : ComChannelRing::ReadMore);
    } else if (buffer.GetSize() == 0 && view.Peek(most, run) && run.whole &&
               run.size >= ComChannelRing::GapBytes) {
        inPlace = run;
        result = ComChannelRing::ReadMore;
        return true;
    } else {
        result = view.Read(buffer, &pass);
        if (!pass.IsHeld()) return true;
        loans.TookRing(buffer.GetSize());
        result = Standing(view, result);
    }
    if (result == ComChannelRing::ReadEmptied) slot->DataEvent()->Reset();
    return true;
}

ComChannelRing::ReadResult ComHeapChannel::Consume(uint64 n) {
    Pass pass(*slot, *ring, true);
    ComChannelRing view = ring->View();
    ComHeapLoans& loans = ring->GetLoans();
    ComChannelRing::ReadResult result;
    if (lending) {
        lending = false;
        if (loans.Consumed(n)) pass.RoomMade();
        result = view.Held() > 0   ? ComChannelRing::ReadMore
                 : view.IsClosed() ? ComChannelRing::ReadClosed
                                   : ComChannelRing::ReadEmptied;
    } else {
        result = view.Consume(n, &pass);
        if (result != ComChannelRing::ReadBroken) loans.TookRing(n);
    }
    result = Standing(view, result);
    if (result == ComChannelRing::ReadEmptied) slot->DataEvent()->Reset();
    // The next piece of the loans is taken under this hold already, for the next Read.
    if (result == ComChannelRing::ReadMore) pieceAhead = loans.NextPiece(pieceMost, nextPiece);
    return result;
}

// Loans outstanding keep the reader at work; ring bytes behind withdrawn loans are never
// delivered, so the channel ends (or, until the writer marks it closed, is empty) once the
// bytes before them are taken.
ComChannelRing::ReadResult ComHeapChannel::Standing(ComChannelRing& view,
                                                    ComChannelRing::ReadResult ringResult) {
    if (ringResult == ComChannelRing::ReadBroken) return ringResult;
    ComHeapLoans& loans = ring->GetLoans();
    if (!loans.IsEmpty()) return ComChannelRing::ReadMore;
    if (loans.RingBudget() == 0)
        return view.IsClosed() ? ComChannelRing::ReadClosed : ComChannelRing::ReadEmptied;
    return ringResult;
}

void ComHeapChannel::EndReading() {
    if (slot == nullptr) return;
    {
        Pass pass(*slot, *ring, true);
        ring->SetReaderPace(nullptr);
        ring->SetSleepingReader(nullptr);
        // A writer that waits for its loans learns that they stay unconsumed, and a piece taken
        // ahead is not delivered.
        pieceAhead = false;
        ring->GetLoans().EndReading();
        pass.RoomMade();
    }
    Release();
}

bool ComHeapChannel::PrepareWrite() { return true; }

// Nothing lent and no large run in the room the ring has: the ring's own write pass, as for any
// channel.
ComChannelRing::WriteResult ComHeapChannel::Write(ComSendQueue& queue, ComCopyChooser& chooser,
                                                  bool wait) {
    Pass pass(*slot, *ring, wait);
    if (!pass.IsHeld()) return ComChannelRing::WriteNone;
    records = &queue;
    waitingForLoans = false;
    AccountWritten(queue);
    ComChannelRing view = ring->View();
    if (ring->GetLoans().IsEmpty()) {
        const uint64 held = view.Held();
        const uint64 area = ring->GetCapacity() - ComChannelRing::HeaderSize;
        const uint64 room = area > held ? area - held : 0;
        // Whole runs, not cut at the room: a large record is lent whole.
        uint64 seen = 0;
        bool large = false;
        queue.Peek(UINT64_MAX, [&](const unsigned char*, uint64 n) {
            large = n >= LoanBytes;
            seen += n;
            return !large && seen < room;
        });
        if (!large) return view.Write(queue, &pass, &chooser);
    }
    const ComChannelRing::WriteResult result = HandOver(queue, chooser, pass);
    if (result != ComChannelRing::WriteBroken) AccountWritten(queue);
    return result;
}

namespace {

// Offers take(bytes, n) the unwritten runs of `queue` that lie past its first `skip` unwritten
// bytes, as ComSendQueue::Peek does.
template <typename Take>
void PeekPast(const ComSendQueue& queue, uint64 skip, Take&& take) {
    queue.Peek(UINT64_MAX, [&skip, &take](const unsigned char* bytes, uint64 n) {
        if (skip >= n) {
            skip -= n;
            return true;
        }
        bytes += skip;
        n -= skip;
        skip = 0;
        return take(bytes, n);
    });
}

}  // namespace

// Each round lends the large runs that come next, all in one walk of the queue, or copies the
// small runs before the next large one into the ring through a queue of their own, whose records
// are the pieces of the session's (accounted there only, so that nothing is accounted with the
// session's queue behind a loan before it is consumed). The reader hears of the loans of a round
// once, as they are all in place.
ComChannelRing::WriteResult ComHeapChannel::HandOver(ComSendQueue& queue, ComCopyChooser& chooser,
                                                     Pass& pass) {
    ComHeapLoans& loans = ring->GetLoans();
    ComChannelRing::WriteResult result = ComChannelRing::WriteNone;
    for (;;) {
        ComChannelRing view = ring->View();
        const uint64 held = view.Held();
        ComSendQueue small;
        uint64 smallBytes = 0;
        bool lent = false;
        bool refused = false;
        PeekPast(queue, handedEnd - accountedEnd, [&](const unsigned char* bytes, uint64 n) {
            if (n >= LoanBytes) {
                if (smallBytes != 0) return false;
                if (loans.IsReaderGone()) {
                    refused = true;
                    return false;
                }
                loans.Lend(bytes, n, handedEnd, held);
                handedEnd += n;
                lent = true;
                return true;
            }
            if (lent) return false;
            // The ring's pass copies from the records and never writes into them.
            small.Push(ComSendQueue::Record{const_cast<unsigned char*>(bytes), n, 0});
            smallBytes += n;
            return smallBytes < ring->GetCapacity();
        });
        if (lent) {
            pass.Published();
            result = ComChannelRing::WriteBytes;
            continue;
        }
        if (refused) {
            AwaitLoans(queue);
            break;
        }
        if (smallBytes == 0) {
            if (!loans.IsEmpty()) AwaitLoans(queue);
            break;
        }
        const ComChannelRing::WriteResult wrote = view.Write(small, &pass, &chooser);
        if (wrote == ComChannelRing::WriteBroken) return wrote;
        const uint64 left =
            small.Peek(UINT64_MAX, [](const unsigned char*, uint64) { return true; });
        handedEnd += smallBytes - left;
        if (wrote == ComChannelRing::WriteBytes) result = wrote;
        if (left > 0) break;
    }
    return result;
}

// The front loan is where the written stream ends: the ring bytes before it were published.
void ComHeapChannel::AccountWritten(ComSendQueue& queue) {
    ComHeapLoans& loans = ring->GetLoans();
    const uint64 writtenEnd =
        loans.IsEmpty() ? handedEnd : loans.Front().start + loans.Front().consumed;
    queue.Account(writtenEnd - accountedEnd);
    accountedEnd = writtenEnd;
    if (loans.IsEmpty()) {
        handedEnd = 0;
        accountedEnd = 0;
    }
}

void ComHeapChannel::AwaitLoans(const ComSendQueue& queue) {
    waitingForLoans = true;
    waitDone = ring->GetLoans().Done();
    waitBytes = queue.PendingBytes();
    waitCount = queue.PendingCount();
}

bool ComHeapChannel::AwaitsLoans() const {
    return waitingForLoans && ring->GetLoans().Done() == waitDone &&
           records->PendingBytes() == waitBytes && records->PendingCount() == waitCount;
}

bool ComHeapChannel::SeemsToHaveRoom() { return !AwaitsLoans() && ring->View().SeemsToHaveRoom(); }

// The reader signals the pace as it consumes a loan, and Send as it queues a record.
void ComHeapChannel::WaitForRoom(unsigned int ms) {
    if (!AwaitsLoans()) {
        ring->View().WaitForRoom(ms);
    } else if (ms > 0) {
        ownPace->Pause(ms);
    }
}

void ComHeapChannel::EndWriting() {
    if (slot == nullptr) return;
    {
        Pass pass(*slot, *ring, true);
        ComHeapLoans& loans = ring->GetLoans();
        while (loans.InFlight()) {
            pass.Release();
            loans.AwaitDelivery();
            pass.Retake();
        }
        if (records != nullptr) AccountWritten(*records);
        loans.Withdraw();
        waitingForLoans = false;
        ring->View().MarkClosed();
        ring->SetWriterPace(nullptr);
        slot->DataEvent()->Set();
        Pass::WakeReader(*ring);
    }
    Release();
}

// The listener mutex first, then the slot's lock. A mutex not had in time leaves the count as
// it is; the channel is let go all the same.
void ComHeapChannel::Release() {
    Mutex& listenerMutex = rendezvous->GetMutex();
    if (listenerMutex.Lock(ListenerMutexMs) != 0) {
        slot->Lock()->Lock();
        if (slot->refCount > 0 && --slot->refCount == 0) {
            ComHeapRing::Destroy(slot->ring);
            slot->ring = nullptr;
        }
        slot->Lock()->Unlock();
        rendezvous->GetBlock()->EndRequestWhenUnused();
        listenerMutex.Unlock();
    }
    rendezvous = nullptr;
    slot = nullptr;
    ring = nullptr;
}

}  // namespace Vorn
