#pragma once

#include <chrono>
#include <string>

#include "Platform/ComService/Impl/Heap/ComHeapChannel.h"
#include "Platform/ComService/Impl/Heap/ComHeapRendezvous.h"
#include "Platform/ComService/Impl/Heap/ComHeapRendezvousBlock.h"
#include "Platform/ComService/Impl/Local/ComLocalSession.h"

namespace Vorn {

// One end of an in-process connection. A client session is opened by Connect under a listener's
// address, its partner by the listener's Accept; each writes its own channel (slot B for the
// client, slot A for the accepted session) and reads the other's.
//
// Thread model: the step chains of ComLocalSession. Each channel is a ComHeapChannel, a ring on
// the heap published in a slot of the listener's rendezvous block; the send chain holds the own
// channel (a Send may make a write pass over it), the receive chain the partner's, and the
// monitor chain reads the partner slot's count.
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

    PartnerState FindPartner() override;
    bool PartnerAwaitsOwnChannel() override;
    bool IsPartnerGone() override;
    // A partner in this process closes its channel as it ends, which the receive chain sees at
    // once: the monitor is only a safety net and looks seldom, so that many idle sessions cost
    // little.
    unsigned int MonitorPeriodMs() const override;
    void CloseObjects() override;

    // Undoes a failed open: drops the block and closes the rendezvous.
    void AbandonOpen();
    // Holding the listener mutex: makes the own channel in `slot`.
    bool MakeChannel(Slot& slot, ComSessionOption* option);
    // Holding the listener mutex: joins the partner's channel when it is there.
    PartnerState TakePartnerChannel();
    Slot& PeerSlot();

    // Opened by DoConnect or Accept before the chains start, closed by CloseObjects after they all
    // ended (or by the destructor); the chains only use them in between.
    ComHeapRendezvous rendezvous;
    ComHeapRendezvousBlock* block;  // the rendezvous's block while it is open; null otherwise
    int role;                       // 0 client, 1 accepted; set before the chains start
    std::chrono::steady_clock::time_point partnerDeadline;  // client: end of the wait

    // The send chain's (lent to a Send for the write pass it holds), made by the open.
    ComHeapChannel ownChannel;
    // The receive chain's, joined by ConnectWait.
    ComHeapChannel peerChannel;
};

}  // namespace Vorn
