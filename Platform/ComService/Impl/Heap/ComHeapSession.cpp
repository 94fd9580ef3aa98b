/*
 * Pairs two sessions of one process through the rendezvous block, then leaves the transfer to the
 * chains begun with BeginChains. The connecting session (role 0) makes channelB, places the
 * request and signals the listener; the accepted one (role 1) makes channelA. Each then takes the
 * other's channel through FindPartner. Requests and slots are handled under the listener mutex,
 * and block points into objects that the open rendezvous keeps alive.
 */
#include "Platform/ComService/Impl/Heap/ComHeapSession.h"

#include "Bases/Process.h"
#include "Platform/ComService/ComHeapSessionOption.h"
#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/ComSessionCauseOf.h"
#include "Platform/ComService/Impl/Local/ComPooledIoService.h"

namespace Vorn {

namespace {

const unsigned int ListenerMutexMs = 5000;
const unsigned int MonitorMutexMs = 100;
const unsigned int HeapMonitorPeriodMs = 1000;

}  // namespace

ComHeapSession::ComHeapSession(ComPooledIoService* service, const uint64* id)
    : ComLocalSession(service, id, 100, true), block(nullptr), role(0) {}

// Runs only when no task holds the session any more: the transport dropped its chains unrun.
ComHeapSession::~ComHeapSession() {
    // The channels let go first: their slots lie in the block, which may go away once AbandonOpen
    // closes this handle.
    ownChannel.EndWriting();
    peerChannel.EndReading();
    AbandonOpen();
}

int ComHeapSession::DoConnect(const std::wstring& /*host*/, const std::wstring& port,
                              ComSessionOption* sessionOption) {
    // The port alone is the address. A session that no shared_ptr owns is refused before it opens
    // anything.
    if (weak_from_this().expired() || rendezvous.Open(port) == 0)
        return RefuseWith(1, CauseOf(ComSessionStep::Connect, "no listener under the name", port));
    block = rendezvous.GetBlock();
    Mutex& listenerMutex = rendezvous.GetMutex();
    if (listenerMutex.Lock(ListenerMutexMs) != 0) {
        // Checked and claimed under one hold of the mutex, so two clients cannot both place a
        // request. MakeChannel comes last, so a refused client leaves no channel behind.
        if (block->accepting != 0 && block->requestPending == 0 &&
            block->listenerProcessId == GetProcessId() &&
            MakeChannel(block->channelB, sessionOption)) {
            block->requestPending = 1;
            rendezvous.GetEvent().Set();
        }
        listenerMutex.Unlock();
    }
    // One test covers a mutex not had in time, a listener not accepting, a request already pending
    // and a channel that could not be made.
    if (!ownChannel.IsHeld()) {
        AbandonOpen();
        return RefuseWith(1,
                          CauseOf(ComSessionStep::Connect, "the listener took no request", port));
    }
    role = 0;
    // Set before the chains begin, because FindPartner measures the client's wait against it.
    partnerDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PartnerWaitMs);
    BeginChains(port, ownChannel, peerChannel);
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
    // Also reached with a null listener or a rendezvous that no longer exists; the session ends
    // without its chains having begun.
    if (!ownChannel.IsHeld()) {
        AbandonOpen();
        EndUnopened();
        return 1;
    }
    role = 1;
    BeginChains(address, ownChannel, peerChannel);
    return 0;
}

void ComHeapSession::AbandonOpen() {
    block = nullptr;
    rendezvous.Close();
}

bool ComHeapSession::MakeChannel(Slot& slot, ComSessionOption* sessionOption) {
    uint64 requested = 0;
    // A null option, as Accept passes, or one of another type leaves the request at 0, and
    // ChooseCapacity decides from that.
    if (auto* heapOption = dynamic_cast<ComHeapSessionOption*>(sessionOption)) {
        requested = heapOption->GetChannelSize();
    }
    receiveBuffer.SetMaxSize(ComChannelRing::ReceiveBufferSize, 1);
    return ownChannel.Make(rendezvous, slot, ComChannelRing::ChooseCapacity(requested),
                           GetSendPace());
}

int ComHeapSession::Close() {
    // Only raises the cause and returns; the channels are not released here.
    RaiseClosing(CloseCalled);
    return 0;
}

ComHeapRendezvousBlock::Slot& ComHeapSession::PeerSlot() {
    return role == 1 ? block->channelB : block->channelA;
}

ComLocalSession::PartnerState ComHeapSession::FindPartner() {
    const PartnerState state = TakePartnerChannel();
    // Only the client has a deadline; for the accepted session a failed join already means that
    // the partner is gone.
    if (state == PartnerWaiting && role == 0 &&
        std::chrono::steady_clock::now() >= partnerDeadline) {
        return PartnerGone;
    }
    return state;
}

ComLocalSession::PartnerState ComHeapSession::TakePartnerChannel() {
    Mutex& listenerMutex = rendezvous.GetMutex();
    // A mutex not had in time says nothing about the partner, so the answer is to keep waiting.
    if (block == nullptr || listenerMutex.Lock(ListenerMutexMs) == 0) return PartnerWaiting;
    PartnerState state = PartnerWaiting;
    if (peerChannel.Join(rendezvous, PeerSlot(), GetReceivePace())) {
        state = PartnerFound;
    } else if (role == 1) {
        // The client made its channel before it placed the request: if the channel is gone, the
        // client has ended already and will never come.
        state = PartnerGone;
    }
    listenerMutex.Unlock();
    return state;
}

// Only an accepted session can end before its client took its channel while the client still
// waits for it: a client's channel is there before the request, and its partner ends at once
// when it no longer finds it. Freed unseen, the channel would leave the client waiting for good.
bool ComHeapSession::PartnerAwaitsOwnChannel() {
    if (role != 1 || !ownChannel.IsHeld()) return false;
    Mutex& listenerMutex = rendezvous.GetMutex();
    // Without the mutex the slots cannot be judged, so the channel counts as still awaited rather
    // than being freed too early.
    if (listenerMutex.Lock(MonitorMutexMs) == 0) return true;
    const bool awaits = ownChannel.IsHeldAlone() && ComHeapChannel::IsOpenRing(PeerSlot());
    listenerMutex.Unlock();
    return awaits;
}

bool ComHeapSession::IsPartnerGone() {
    // Stays false when the mutex is not had within 100 ms, so a busy mutex is not mistaken for a
    // lost partner.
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

unsigned int ComHeapSession::MonitorPeriodMs() const { return HeapMonitorPeriodMs; }

void ComHeapSession::CloseObjects() { AbandonOpen(); }

}  // namespace Vorn
