#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <chrono>
#include <string>

#include "Bases/Cs.h"
#include "Bases/Event.h"
#include "Bases/SerialBuffer.h"
#include "Platform/ComService/Impl/ComSession.h"
#include "Platform/ComService/Impl/Heap/ComChannelRing.h"
#include "Platform/ComService/Impl/Heap/ComHeapRendezvous.h"
#include "Platform/ComService/Impl/Heap/ComHeapRendezvousBlock.h"

namespace Vorn {

class ComHeapRing;
class ComPooledIoService;
class ThreadTaskPool;

// One end of an in-process connection. A client session is opened by Connect under a listener's
// address, its partner by the listener's Accept; each writes its own channel (slot B for the
// client, slot A for the accepted session) and reads the other's.
//
// Thread model. Connect/DoConnect, Close, Send and the queries run on the callers' threads, Accept
// on the listener thread. All other work is three chains of single tasks, each task bound to a
// shared pointer to the session, so no two tasks of one chain run at once:
// - receive chain on receivePool: ConnectWait until the partner's channel is there, then
//   ReceiveStep (read passes), ending with ReceiveFinal;
// - send chain on sendPool: SendStep (write passes), ending with SendFinal;
// - monitor chain on monitorPool: MonitorStep, ending with MonitorFinal.
// The last final step runs Finalise, which reports OnSessionDisconnected. Close only raises
// `closing` and wakes the chains; each chain ends itself at its next turn, and the send chain,
// which owns the own channel, marks it closed as it ends. The partner drains what is left in
// that ring and then ends too.
//
// Lock order: listener mutex, then a channel lock; the session lock is never held while either
// is taken, and no lock is held while the observer is called.
class ComHeapSession : public ComSession, public boost::enable_shared_from_this<ComHeapSession> {
public:
    ComHeapSession(ComPooledIoService* ioService, const uint64* sessionId);
    // Frees the queued records without reporting them; releases channels still held.
    ~ComHeapSession() override;

    int IsLocal() override;
    // `port` is the listener's address; `host` is not used. 0 when the request was placed.
    int DoConnect(const std::wstring& host, const std::wstring& port,
                  ComSessionOption* option) override;
    int Close() override;
    // 1 once the send chain has ended (the buffer stays the caller's); otherwise queued, 0.
    int Send(unsigned char* data, uint64 size) override;
    // Only records that the send chain has not yet taken into its work queue count.
    uint64 GetPendingSendBytes() override;
    uint64 GetPendingSendCount() override;
    // "127.0.0.1" and the listener's address; 1003 while not connected.
    int GetRemoteAddress(std::wstring& address, std::wstring& port) override;
    int GetLocalAddress(std::wstring& address, std::wstring& port) override;
    // On failure the session, already announced by the listener, is ended with
    // OnSessionDisconnected so that nobody keeps waiting for it.
    int Accept(ComListener* listener) override;

    // A client that has not found its partner's channel within this time ends as a closed
    // session does.
    static constexpr unsigned int PartnerWaitMs = 5000;

private:
    typedef ComHeapRendezvousBlock::Slot Slot;
    typedef void (ComHeapSession::*Step)();

    enum PartnerState { PartnerWaiting, PartnerFound, PartnerGone };

    void ConnectWait();
    void ReceiveStep();
    void ReceiveFinal();
    void SendStep();
    void SendFinal();
    void MonitorStep();
    void MonitorFinal();
    void Finalise();

    void Post(ThreadTaskPool& pool, Step step);
    bool IsClosing();
    // Starts the chains of an opened session (status 1005).
    void BeginOpen(const std::wstring& address);
    // Undoes a failed open: unmaps the block and closes the listener objects.
    void AbandonOpen();
    // Ends an announced session whose Accept failed: cancels what was queued, reports the end.
    void EndFailedAccept();
    // A step found the end (peer gone, channel closed, partner never came): like Close, but the
    // remote address stays.
    void EndFromStep();
    // Holding the listener mutex: makes the own channel in `slot`.
    bool MakeChannel(Slot& slot, ComSessionOption* option);
    PartnerState FindPartner();
    Slot& PeerSlot();
    void MarkOwnChannelClosed();
    void ReleaseChannel(Slot* slot);
    void Report(ComChannelRing::SendQueue& records, bool sent);

    ComPooledIoService* const pools;

    std::wstring remoteAddress;  // guarded by lock

    // Opened by DoConnect or Accept before the chains start, closed by Finalise after they all
    // ended (or by the destructor); the chains only use them in between.
    ComHeapRendezvous rendezvous;
    ComHeapRendezvousBlock* block;  // this session's own mapping; null when not mapped
    int role;                       // 0 client, 1 accepted
    std::chrono::steady_clock::time_point partnerDeadline;  // client: end of the wait

    Slot* ownSlot;          // send chain: the own channel while held
    ComHeapRing* ownRing;   // send chain
    Slot* peerSlot;         // receive chain: the partner's channel while held
    ComHeapRing* peerRing;  // receive chain

    ComChannelRing::SendQueue incoming;  // guarded by lock
    ComChannelRing::SendQueue work;      // send chain only
    Event sendWake;                      // set by Send and by the end; waited for by SendStep

    Cs lock;
    int closing;      // guarded by lock: 1 until opened, and again from Close or an end found
    int sendEnded;    // guarded by lock: SendFinal took the queues; Send refuses from then on
    int receiveDone;  // guarded by lock
    int sendDone;     // guarded by lock
    int monitorDone;  // guarded by lock
    int finalised;    // guarded by lock

    SerialBuffer receiveBuffer;  // receive chain
    // What the steps' pauses wait on; set once the session is closing, so that a pause never
    // delays the end.
    Event pause;
};

}  // namespace Vorn
