#include "Platform/ComService/Impl/Heap/ComHeapChannel.h"

#include "Platform/ComService/Impl/Heap/ComHeapRendezvous.h"
#include "Platform/ComService/Impl/Heap/ComHeapRing.h"
#include "Platform/ComService/Impl/Local/ComPoolPace.h"

namespace Vorn {

namespace {

const unsigned int ListenerMutexMs = 5000;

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
        if (wait) lock.Lock();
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
        lock.Lock();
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

ComHeapChannel::ComHeapChannel() : rendezvous(nullptr), slot(nullptr), ring(nullptr) {}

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

// A large run that lies in one piece of the ring goes to the reader in place: one copy of every
// byte fewer. Smaller or wrapping ones are copied into the buffer.
bool ComHeapChannel::Read(SerialBuffer& buffer, ComChannelRing::Run& inPlace,
                          ComChannelRing::ReadResult& result) {
    Pass pass(*slot, *ring, false);
    if (!pass.IsHeld()) return false;
    ComChannelRing view = ring->View();
    inPlace = ComChannelRing::Run{nullptr, 0, false};
    ComChannelRing::Run run;
    if (buffer.GetSize() == 0 && view.Peek(buffer.GetMaxSize(), run) && run.whole &&
        run.size >= ComChannelRing::GapBytes) {
        inPlace = run;
        result = ComChannelRing::ReadMore;
        return true;
    }
    result = view.Read(buffer, &pass);
    if (result == ComChannelRing::ReadEmptied && pass.IsHeld()) slot->DataEvent()->Reset();
    return true;
}

ComChannelRing::ReadResult ComHeapChannel::Consume(uint64 n) {
    Pass pass(*slot, *ring, true);
    const ComChannelRing::ReadResult result = ring->View().Consume(n, &pass);
    if (result == ComChannelRing::ReadEmptied) slot->DataEvent()->Reset();
    return result;
}

void ComHeapChannel::EndReading() {
    if (slot == nullptr) return;
    {
        Pass pass(*slot, *ring, true);
        ring->SetReaderPace(nullptr);
        ring->SetSleepingReader(nullptr);
    }
    Release();
}

bool ComHeapChannel::PrepareWrite() { return true; }

ComChannelRing::WriteResult ComHeapChannel::Write(ComSendQueue& records, ComCopyChooser& chooser,
                                                  bool wait) {
    Pass pass(*slot, *ring, wait);
    if (!pass.IsHeld()) return ComChannelRing::WriteNone;
    return ring->View().Write(records, &pass, &chooser);
}

bool ComHeapChannel::SeemsToHaveRoom() { return ring->View().SeemsToHaveRoom(); }

void ComHeapChannel::WaitForRoom(unsigned int ms) { ring->View().WaitForRoom(ms); }

void ComHeapChannel::EndWriting() {
    if (slot == nullptr) return;
    {
        Pass pass(*slot, *ring, true);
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
