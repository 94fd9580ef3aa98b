#include "Platform/ComService/Impl/Heap/ComHeapSession.h"

#include "Bases/Process.h"
#include "Platform/ComService/ComHeapSessionOption.h"
#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/Heap/ComHeapRing.h"
#include "Platform/ComService/Impl/Local/ComPoolPace.h"
#include "Platform/ComService/Impl/Local/ComPooledIoService.h"

namespace Vorn {

namespace {

const unsigned int ListenerMutexMs = 5000;
const unsigned int MonitorMutexMs = 100;

// Holds a channel lock for a pass over the ring, which may let it go for its copy and take it
// back.
//
// Published runs under the lock. The data event is tested there: the reader resets it only under
// the lock, after taking every byte, so an event still set needs no Set and has nobody asleep on
// it. The reader's pool is signalled under the lock too, which keeps that pool alive, and after
// the event is set, so that a reader it wakes finds the event set. (The reader only tries the
// lock, so a writer holding it during the wake-up never puts the reader to sleep.)
class ChannelPass : public ComChannelRing::PassLock {
public:
    ChannelPass(ComHeapRendezvousBlock::Slot& channelSlot, ComHeapRing& channelRing, bool wait)
        : slot(channelSlot),
          lock(*channelSlot.Lock()),
          ring(channelRing),
          held(wait || lock.TryLock() != 0) {
        if (wait) lock.Lock();
    }
    ~ChannelPass() {
        if (held) Release();
    }
    ChannelPass(const ChannelPass&) = delete;
    ChannelPass& operator=(const ChannelPass&) = delete;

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
        if (ring.GetReaderPace() != nullptr) ring.GetReaderPace()->Signal();
    }
    // The writer's pool may pause on its pace rather than on the ring (another session's step
    // ended its idle round).
    void RoomMade() override {
        if (ring.GetWriterPace() != nullptr) ring.GetWriterPace()->Signal();
    }

private:
    ComHeapRendezvousBlock::Slot& slot;
    Cs& lock;
    ComHeapRing& ring;
    bool held;
};

}  // namespace

class ComHeapSession::InPlaceDelivery : public ComChannelRing::Receiver {
public:
    explicit InPlaceDelivery(ComHeapSession& owner) : session(owner) {}
    void Receive(unsigned char* data, uint64 size) override { session.DeliverBytes(data, size); }

private:
    ComHeapSession& session;
};

ComHeapSession::ComHeapSession(ComPooledIoService* service, const uint64* id)
    : ComLocalSession(service, id, 100, true),
      block(nullptr),
      role(0),
      ownSlot(nullptr),
      ownRing(nullptr),
      peerSlot(nullptr),
      peerRing(nullptr) {}

// Runs only when no task holds the session any more: the transport dropped its chains unrun.
ComHeapSession::~ComHeapSession() {
    if (ownSlot != nullptr) {
        MarkOwnChannelClosed();
        ReleaseChannel(ownSlot);
    }
    EndPeerChannel();
    AbandonOpen();
}

int ComHeapSession::DoConnect(const std::wstring& /*host*/, const std::wstring& port,
                              ComSessionOption* sessionOption) {
    if (weak_from_this().expired() || rendezvous.Open(port) == 0) return 1;
    block = rendezvous.GetBlock();
    Mutex& listenerMutex = rendezvous.GetMutex();
    if (listenerMutex.Lock(ListenerMutexMs) != 0) {
        if (block->accepting != 0 && block->requestPending == 0 &&
            block->listenerProcessId == GetProcessId() &&
            MakeChannel(block->channelB, sessionOption)) {
            block->requestPending = 1;
            rendezvous.GetEvent().Set();
        }
        listenerMutex.Unlock();
    }
    if (ownSlot == nullptr) {
        AbandonOpen();
        return 1;
    }
    role = 0;
    partnerDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PartnerWaitMs);
    BeginChains(port);
    return 0;
}

int ComHeapSession::Accept(ComListener* listener) {
    const std::wstring address = listener != nullptr ? listener->GetAddress() : std::wstring();
    if (listener != nullptr && !weak_from_this().expired() && rendezvous.Open(address) != 0) {
        block = rendezvous.GetBlock();
        Mutex& listenerMutex = rendezvous.GetMutex();
        if (listenerMutex.Lock(ListenerMutexMs) != 0) {
            MakeChannel(block->channelA, nullptr);
            listenerMutex.Unlock();
        }
    }
    if (ownSlot == nullptr) {
        AbandonOpen();
        EndUnopened();
        return 1;
    }
    role = 1;
    BeginChains(address);
    return 0;
}

void ComHeapSession::AbandonOpen() {
    block = nullptr;
    rendezvous.Close();
}

bool ComHeapSession::MakeChannel(Slot& slot, ComSessionOption* sessionOption) {
    uint64 requested = 0;
    if (auto* heapOption = dynamic_cast<ComHeapSessionOption*>(sessionOption)) {
        requested = heapOption->GetChannelSize();
    }
    receiveBuffer.SetMaxSize(ComChannelRing::ReceiveBufferSize, 1);
    // A slot somebody still holds is not ours to replace.
    if (slot.refCount != 0) return false;
    if (slot.ring != nullptr) {
        ComHeapRing::Destroy(slot.ring);
        slot.ring = nullptr;
    }
    ComHeapRing* ring = ComHeapRing::Create(ComChannelRing::ChooseCapacity(requested));
    if (ring == nullptr) return false;
    slot.DataEvent()->Reset();
    slot.Lock()->Lock();
    ring->SetWriterPace(&GetSendPace());
    slot.ring = ring;
    slot.refCount += 1;
    slot.Lock()->Unlock();
    ownSlot = &slot;
    ownRing = ring;
    return true;
}

int ComHeapSession::Close() {
    RaiseClosing(CloseCalled);
    return 0;
}

ComHeapRendezvousBlock::Slot& ComHeapSession::PeerSlot() {
    return role == 1 ? block->channelB : block->channelA;
}

ComLocalSession::PartnerState ComHeapSession::FindPartner() {
    const PartnerState state = TakePartnerChannel();
    if (state == PartnerWaiting && role == 0 &&
        std::chrono::steady_clock::now() >= partnerDeadline) {
        return PartnerGone;
    }
    return state;
}

ComLocalSession::PartnerState ComHeapSession::TakePartnerChannel() {
    Mutex& listenerMutex = rendezvous.GetMutex();
    if (block == nullptr || listenerMutex.Lock(ListenerMutexMs) == 0) return PartnerWaiting;
    Slot& peer = PeerSlot();
    PartnerState state = PartnerWaiting;
    if (peer.ring != nullptr) {
        ChannelPass pass(peer, *peer.ring, true);
        peer.refCount += 1;
        peerSlot = &peer;
        peerRing = peer.ring;
        peerRing->SetReaderPace(&GetReceivePace());
        state = PartnerFound;
    } else if (role == 1) {
        // The client made its channel before it placed the request: if the channel is gone, the
        // client has ended already and will never come.
        state = PartnerGone;
    }
    listenerMutex.Unlock();
    return state;
}

bool ComHeapSession::PreparePeerChannel() { return true; }

int ComHeapSession::WaitPeerData(unsigned int ms) { return peerSlot->DataEvent()->Wait(ms); }

bool ComHeapSession::PartnerSignalsPool() const { return true; }

// The partner is this process's own session, which writes only free bytes of the ring, so a
// large pass is delivered from the ring itself: one copy of every byte fewer.
bool ComHeapSession::ReadPeer(ComChannelRing::ReadResult& result) {
    ChannelPass pass(*peerSlot, *peerRing, false);
    if (!pass.IsHeld()) return false;
    InPlaceDelivery delivery(*this);
    result = peerRing->View().Read(receiveBuffer, &pass, &delivery);
    if (result == ComChannelRing::ReadEmptied && pass.IsHeld()) peerSlot->DataEvent()->Reset();
    return true;
}

void ComHeapSession::EndPeerChannel() {
    if (peerSlot == nullptr) return;
    {
        ChannelPass pass(*peerSlot, *peerRing, true);
        peerRing->SetReaderPace(nullptr);
    }
    ReleaseChannel(peerSlot);
    peerSlot = nullptr;
    peerRing = nullptr;
}

bool ComHeapSession::PrepareOwnChannel() { return true; }

ComChannelRing::WriteResult ComHeapSession::WriteOwn(SendQueue& queued, SendQueue& completed,
                                                     bool wait) {
    ChannelPass pass(*ownSlot, *ownRing, wait);
    if (!pass.IsHeld()) return ComChannelRing::WriteNone;
    return ownRing->View().Write(queued, completed, &pass, &GetCopyChooser());
}

bool ComHeapSession::OwnRingHasRoom() { return ownRing->View().SeemsToHaveRoom(); }

void ComHeapSession::WaitOwnRoom(unsigned int ms) { ownRing->View().WaitForRoom(ms); }

// Only an accepted session can end before its client took its channel while the client still
// waits for it: a client's channel is there before the request, and its partner ends at once
// when it no longer finds it. Freed unseen, the channel would leave the client waiting for good.
bool ComHeapSession::PartnerAwaitsOwnChannel() {
    if (role != 1 || ownSlot == nullptr) return false;
    Mutex& listenerMutex = rendezvous.GetMutex();
    if (listenerMutex.Lock(MonitorMutexMs) == 0) return true;
    bool awaits = false;
    Slot& client = PeerSlot();
    if (ownSlot->refCount == 1 && client.ring != nullptr) {
        ChannelPass pass(client, *client.ring, true);
        awaits = !client.ring->View().IsClosed();
    }
    listenerMutex.Unlock();
    return awaits;
}

void ComHeapSession::EndOwnChannel() {
    if (ownSlot == nullptr) return;
    MarkOwnChannelClosed();
    ReleaseChannel(ownSlot);
    ownSlot = nullptr;
    ownRing = nullptr;
}

bool ComHeapSession::IsPartnerGone() {
    bool gone = false;
    Mutex& listenerMutex = rendezvous.GetMutex();
    if (listenerMutex.Lock(MonitorMutexMs) != 0) {
        Slot& peer = PeerSlot();
        peer.Lock()->Lock();
        gone = peer.refCount == 0;
        peer.Lock()->Unlock();
        listenerMutex.Unlock();
    }
    return gone;
}

void ComHeapSession::CloseObjects() { AbandonOpen(); }

void ComHeapSession::MarkOwnChannelClosed() {
    ChannelPass pass(*ownSlot, *ownRing, true);
    ownRing->View().MarkClosed();
    ownRing->SetWriterPace(nullptr);
    ownSlot->DataEvent()->Set();
    if (ownRing->GetReaderPace() != nullptr) ownRing->GetReaderPace()->Signal();
}

void ComHeapSession::ReleaseChannel(Slot* slot) {
    Mutex& listenerMutex = rendezvous.GetMutex();
    if (listenerMutex.Lock(ListenerMutexMs) == 0) return;
    slot->Lock()->Lock();
    if (slot->refCount > 0 && --slot->refCount == 0) {
        ComHeapRing::Destroy(slot->ring);
        slot->ring = nullptr;
    }
    slot->Lock()->Unlock();
    block->EndRequestWhenUnused();
    listenerMutex.Unlock();
}

}  // namespace Vorn
