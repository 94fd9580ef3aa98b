#pragma once

#include <chrono>
#include <string>

#include "Platform/ComService/Impl/Heap/ComHeapRendezvous.h"
#include "Platform/ComService/Impl/Heap/ComHeapRendezvousBlock.h"
#include "Platform/ComService/Impl/Local/ComLocalSession.h"

namespace Vorn {

class ComHeapRing;

// One end of an in-process connection. A client session is opened by Connect under a listener's
// address, its partner by the listener's Accept; each writes its own channel (slot B for the
// client, slot A for the accepted session) and reads the other's.
//
// Thread model: the step chains of ComLocalSession. Each channel is a ring on the heap published
// in a slot of the listener's rendezvous block; the send chain holds the own slot (a Send may
// make a write pass over it), the receive chain the partner's, and the monitor chain reads the
// partner slot's count. The reader puts its
// receive pool's pace into the ring while it holds the ring; the writer signals that pace, under
// the channel lock, whenever it sets the data event, so that a reader's pool may pause long. The
// writer puts its send pool's pace into the ring from the making of the channel to its close; the
// reader signals it, under the channel lock, when it makes room that the writer asked for.
//
// Lock order: listener mutex, then a channel lock; the session lock is never held while either
// is taken, and no lock is held while the observer is called.
class ComHeapSession : public ComLocalSession {
public:
    ComHeapSession(ComPooledIoService* ioService, const uint64* sessionId);
    // Releases channels still held; the queued records are not reported.
    ~ComHeapSession() override;

    // `port` is the listener's address; `host` is not used. 0 when the request was placed.
    int DoConnect(const std::wstring& host, const std::wstring& port,
                  ComSessionOption* option) override;
    // Looks at no status: on a session that never opened or has ended it sets 1011 too. 0.
    int Close() override;
    // On failure the session, already announced by the listener, is ended with
    // OnSessionDisconnected so that nobody keeps waiting for it.
    int Accept(ComListener* listener) override;

    // A client that has not found its partner's channel within this time ends as a closed
    // session does.
    static constexpr unsigned int PartnerWaitMs = 5000;

private:
    typedef ComHeapRendezvousBlock::Slot Slot;
    class InPlaceDelivery;

    PartnerState FindPartner() override;
    bool PreparePeerChannel() override;
    int WaitPeerData(unsigned int ms) override;
    bool PartnerSignalsPool() const override;
    bool ReadPeer(ComChannelRing::ReadResult& result) override;
    bool PrepareOwnChannel() override;
    ComChannelRing::WriteResult WriteOwn(SendQueue& work, SendQueue& completed, bool wait) override;
    bool OwnRingHasRoom() override;
    void WaitOwnRoom(unsigned int ms) override;
    bool PartnerAwaitsOwnChannel() override;
    void EndOwnChannel() override;
    void EndPeerChannel() override;
    bool IsPartnerGone() override;
    void CloseObjects() override;

    // Undoes a failed open: drops the block and closes the rendezvous.
    void AbandonOpen();
    // Holding the listener mutex: makes the own channel in `slot`.
    bool MakeChannel(Slot& slot, ComSessionOption* option);
    // Holding the listener mutex: takes a count on the partner's channel when it is there.
    PartnerState TakePartnerChannel();
    Slot& PeerSlot();
    void MarkOwnChannelClosed();
    void ReleaseChannel(Slot* slot);

    // Opened by DoConnect or Accept before the chains start, closed by CloseObjects after they all
    // ended (or by the destructor); the chains only use them in between.
    ComHeapRendezvous rendezvous;
    ComHeapRendezvousBlock* block;  // the rendezvous's block while it is open; null otherwise
    int role;                       // 0 client, 1 accepted; set before the chains start
    std::chrono::steady_clock::time_point partnerDeadline;  // client: end of the wait

    // Send chain (and a Send for the write pass it holds): the own channel while held.
    Slot* ownSlot;
    ComHeapRing* ownRing;
    Slot* peerSlot;         // receive chain: the partner's channel while held
    ComHeapRing* peerRing;  // receive chain
};

}  // namespace Vorn
