#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "Bases/Cs.h"
#include "Bases/SerialBuffer.h"
#include "Platform/ComService/Impl/ComSendQueue.h"
#include "Platform/ComService/Impl/ComSession.h"
#include "Platform/ComService/Impl/Local/ComChannelRing.h"
#include "Platform/ComService/Impl/Local/ComCopyChooser.h"
#include "Platform/ComService/Impl/Local/ComLocalChannel.h"
#include "Platform/ComService/Impl/Local/ComSpinLock.h"

namespace Vorn {

class ComPoolPace;
class ComPooledIoService;
class ThreadTaskPool;

// What the in-process and the shared-memory sessions share: a session driven by the three pools
// of a ComPooledIoService that writes its own channel and reads its partner's. This class holds
// the send queue, the closing and end flags, the three step chains and the end, and drives the
// two channels (ComLocalChannel) that the transport's session makes and gives it as it opens:
// calls go from here to the channel and from the channel to its ring, never back. The transport's
// session opens and closes (DoConnect, Accept, Close) and supplies the four hooks of its
// partner's rendezvous below.
//
// Thread model. Connect/DoConnect, Close, Send and the queries run on the callers' threads, Accept
// on the listener thread. All other work is three chains of single tasks, each task holding a
// shared pointer to the session, so no two tasks of one chain run at once:
//   receivePool: ConnectWait until the partner's channel is there, then ReceiveStep (read passes),
//                ending with ReceiveFinal;
//   sendPool:    SendStep (write passes), ending with SendFinal;
//   monitorPool: MonitorStep (is the partner still there), ending with MonitorFinal;
// and Finalise on the pool of whichever final step comes last, which reports
// OnSessionDisconnected.
//
// Writing. One write pass over the own channel runs at a time (`writing`). The send chain makes
// them, except that a Send which finds nothing queued before it, no pass under way and the own
// channel ready makes the pass for its own record on the caller's thread, which saves the
// hand-over to the send pool; it only tries the channel lock. The record joins the queue of
// records in hand (ComSendQueue), and whatever of it the pass does not write, and its report, are
// left to the send chain: every OnSessionSent still comes from the send chain, in the order of
// the Sends. Close only raises `closing` and wakes the chains; each
// chain ends itself at its next turn, and the send chain, which owns the own channel, marks it
// closed as it ends. The partner drains what is left in that ring and then ends too.
//
// Parking. A send step with nothing queued, and a receive step whose partner can wake it
// (ComLocalChannel::WakesReader) with nothing to read, park instead of going idle, once their
// pool has had no work for a moment (ComPoolPace::ParkDue): the chain posts nothing and costs
// nothing until Send, the partner's next write (DataArrived) or the start of the end posts its
// step again. A parked chain holds the session (sendParked, receiveParked) as a posted step
// would.
//
// Waiting. A step that finds nothing to do goes idle through its pool's ComPoolPace: the pool
// pauses once per round of idle steps, not once per session, and not at all while it had work a
// few microseconds ago. Each pause ends early when the pool is signalled: Send signals the send
// pool, the start of the end all three, and a partner in this process the receive pool; a
// receive pause whose partner cannot signal waits on that partner's data event instead, or, in a
// round of several sessions, on the doorbell that their writers ring (ComLocalChannel::
// GetDoorbell). A writer
// that finds its ring full asks the reader for a wake-up (ComLocalChannel::WaitForRoom): a pause
// that ends its idle round waits for the reader's progress on the ring itself, and a partner in
// this process also signals the send pool, so the writer goes on as soon as there is room.
//
// Ending. A close that comes before the open (from inside OnSessionAccepted) makes the open start
// the chains closing, so the session ends as after any close. An ending send chain first waits
// (PartnerAwaitsOwnChannel) for a partner still on its way to take the own channel, which is how
// that partner learns of the end.
//
// Locks. sendLock guards what Send shares with the send chain (the records handed over, the write
// pass, the parked send step) and is held for a few words at a time, never across a channel call
// or a report, so that a Send does not wait behind a write pass. sessionLock guards the other
// fields so marked. Neither is held while a channel lock or a listener lock is taken, nor while
// the observer is called; where both are held, sessionLock is taken first. `closing` is written
// under sessionLock and read anywhere. A hook runs on the chain its comment names and is called
// with no lock held; so is every call of a channel.
class ComLocalSession : public ComSession,
                        public ComChannelReader,
                        public boost::enable_shared_from_this<ComLocalSession> {
public:
    // The records still queued stay their callers': a session destroyed unended reports nothing.
    ~ComLocalSession() override;

    int IsLocal() override;
    // Queues the caller's buffer without copying and wakes the send chain, or, with nothing
    // queued before it, makes the write pass for it at once (see Writing); 0. 1 (the buffer stays
    // the caller's) once the send chain has ended, and before the first open when the transport
    // refuses such buffers.
    int Send(unsigned char* data, uint64 size) override;
    // A buffer counts from the moment Send accepts it until it is reported with OnSessionSent
    // or OnSessionSendCanceled, wherever it waits meanwhile. Any thread; no lock.
    uint64 GetPendingSendBytes() override;
    uint64 GetPendingSendCount() override;
    // "127.0.0.1" and the listener address, from the announcement of an accepted session (or
    // the open of a client) until a close or an end; 1003 otherwise.
    int GetRemoteAddress(std::wstring& address, std::wstring& port) override;
    int GetLocalAddress(std::wstring& address, std::wstring& port) override;

    // The listener, on its thread, right before it reports the session with OnSessionAccepted:
    // the listen address the session is made for, so that the observer can read it there.
    void Announce(const std::wstring& listenAddress);

    // The transport stops: unless the session is ending already (1011 or 1010), it ends as when a
    // step finds the partner gone (closing, status 1011, the remote address kept). Any thread.
    void EndForStop();

protected:
    enum PartnerState { PartnerWaiting, PartnerFound, PartnerGone };

    enum ClosingCause {
        CloseCalled,              // Close: the remote address is cleared, whatever the status
        CloseCalledUnlessEnding,  // Close, but nothing changes in status 1011 or 1010
        EndFound,                 // a step found the end: the remote address stays
        TransportStops,           // as EndFound, but nothing changes in status 1011 or 1010
    };

    // `receiveBufferSize` is the receive buffer's first reservation. With `queuesBeforeOpen`
    // Send takes buffers before the first open (they wait for it); without, it refuses them.
    ComLocalSession(ComPooledIoService* pools, const uint64* sessionId, uint64 receiveBufferSize,
                    bool queuesBeforeOpen);

    // The hooks of the partner's rendezvous, the one part of a session that differs between the
    // transports beyond its channels; each is called with no lock held.
    //
    // Receive chain, each ConnectWait: whether the partner's channel is there (and the peer
    // channel given to BeginChains now holds it for reading), not yet, or will never come.
    virtual PartnerState FindPartner() = 0;
    // Send chain, ending with nothing left to write: true while a partner that is still on its
    // way has not yet taken the own channel, which shows it the end; the end then waits for it
    // (up to LingerLimitMs). A transport that cannot tell gives false, as the base does.
    virtual bool PartnerAwaitsOwnChannel();
    // Monitor chain: true when the partner has gone without closing its channel.
    virtual bool IsPartnerGone() = 0;
    // Monitor chain: how long a monitor step pauses before the next (MonitorPauseMs by default).
    virtual unsigned int MonitorPeriodMs() const;
    // Finalise, after all three chains ended: closes what the open made.
    virtual void CloseObjects() = 0;

    // Ends the open of DoConnect or Accept: the remote address, the channels the chains use
    // (`own` made by the open, `peer` to be found by FindPartner; both the derived session's, and
    // alive as long as it is), the flags cleared, status 1005, the connect-wait and send chains
    // posted and the pools started. When a close came first (status 1011: a Close from inside
    // OnSessionAccepted), the chains start closing instead and end the session with its reports.
    void BeginChains(const std::wstring& address, ComLocalChannel& own, ComLocalChannel& peer);
    // Raises `closing` and status 1011, then wakes the chains; false when nothing changed.
    bool RaiseClosing(ClosingCause cause);
    // Reports every record still queued as canceled, and refuses Send from then on.
    void CancelQueued();
    // An announced session that does not open (its Accept failed, or it was closed while it was
    // announced): ends without chains, its queued records canceled, status 1010 and one
    // OnSessionDisconnected. On the listener thread, inside Accept.
    void EndUnopened();
    ComPoolPace& GetReceivePace();
    ComPoolPace& GetSendPace();

    ComPooledIoService* const pools;
    SerialBuffer receiveBuffer;  // receive chain; its maximum is set when the own channel is made

    // The longest an ending send chain waits for its partner to take the own channel.
    static constexpr unsigned int LingerLimitMs = 5000;
    // The pause between two monitor steps unless a transport chooses another.
    static constexpr unsigned int MonitorPauseMs = 100;

private:
    enum Chain { ReceiveChain, SendChain, MonitorChain };

    // The steps a chain posts, each named after the member it runs.
    enum Step {
        StepConnectWait,
        StepReceive,
        StepReceiveFinal,
        StepSend,
        StepSendFinal,
        StepMonitor,
        StepMonitorFinal,
    };

    // A posted step and the session it holds: small enough for the pool's task to keep in place,
    // so that a Post allocates nothing. While it runs it is the thread's runningStep, whose hold
    // the step's Post of its own chain's next step takes over: a chain that goes on moves one hold
    // from step to step, and touches the session's count only as it begins and ends.
    struct StepTask {
        boost::shared_ptr<ComSession> session;
        Chain chain;
        Step step;
        void operator()();
    };
    // The step that runs on this thread, if any.
    static thread_local StepTask* runningStep;

    // Receive chain, from the partner's writer (see ComChannelReader): posts the parked receive
    // step.
    void DataArrived() override;

    void ConnectWait();
    void ReceiveStep();
    void ReceiveFinal();
    void SendStep();
    void SendFinal();
    void MonitorStep();
    void MonitorFinal();
    void Finalise();

    ThreadTaskPool& PoolOf(Chain chain);
    ComPoolPace& PaceOf(Chain chain);
    // Posts `step` to the chain's pool; Run runs it there between the pace's Started and
    // Finished. From a step of the same chain it takes over that step's hold (see StepTask),
    // which keeps the session alive while the step returns: a queued task is destroyed unrun only
    // once its pool thread has ended.
    void Post(Chain chain, Step step);
    // Post with the hold on the session that the caller has already (a parked chain's).
    void PostHeld(boost::shared_ptr<ComSession>&& self, Chain chain, Step step);
    // The running step's hold, which its reports borrow: from the step's start until it posts
    // the next step of its chain.
    const boost::shared_ptr<ComSession>& StepHold() const;
    void Run(Chain chain, Step step);
    // A step of `chain` found nothing to do: pauses up to `ms` when its pool's idle round ends
    // here (the pause ends early when the pool is signalled), otherwise returns at once.
    void Idle(Chain chain, unsigned int ms);
    bool IsClosing();
    void EndFromStep();
    // Receive chain, no lock held: one read pass over the peer channel and its delivery; false
    // when the channel lock was not had.
    bool ReadPeer(ComChannelRing::ReadResult& result);
    // Receive chain, no lock held: reports received bytes with OnSessionReceived.
    void Deliver(unsigned char* data, uint64 size);
    // Receive chain: whether the partner's data event is signalled, going idle when it is not.
    bool AwaitPeerData();
    // Receive chain, nothing to read from a partner that wakes its reader: parks the chain, or
    // posts its step when the partner has written meanwhile or the end has begun.
    void ParkReceive();
    // Posts the parked step of `chain` (receive or send), if it is parked.
    void Unpark(Chain chain);
    // Send, holding the write pass: writes `record` on the caller's thread, then hands what is
    // left of it and the report to the send chain.
    void WriteDirect(const ComSendQueue::Record& record);
    // Send chain, holding the write pass: the write pass proper, then the pass kept for the
    // records that came meanwhile, or let go. A Send does not wake the chain while a pass is
    // under way, so whoever lets the pass go looks whether records came meanwhile: LetPassGo
    // tells (its caller then goes on without a pause).
    void WritePass();
    bool LetPassGo();
    // `streaming`: the pass was kept from the step before, with small records.
    void KeepOrLetPassGo(bool streaming);
    // Holding the write pass: the records in `taken` join the queue; their bytes.
    uint64 QueueTaken();
    // Send chain, closing seen and no pass under way: lingers or ends.
    void EndSendChain();
    // Holding the write pass: whether a queued record has bytes to write.
    bool HasUnwritten() const;
    // Send chain, the own ring full: goes idle, pausing on the reader's progress.
    void AwaitOwnRoom();
    // Send chain, ending: whether to wait a turn more for the partner (PartnerAwaitsOwnChannel).
    bool LingerForPartner();

    // The records in hand and the pending figures of every accepted buffer (incoming included).
    // The figures are for any thread; the records belong to whoever holds the write pass
    // (`writing`), and to the ending send chain once no pass can begin any more.
    ComSendQueue queue;
    // Touched only by whoever holds the write pass (`writing`).
    ComCopyChooser copyChooser;
    // Set by BeginChains before the chains start: the own channel belongs to the send chain (and
    // to whoever holds the write pass), the peer channel to the receive chain.
    ComLocalChannel* ownSide;
    ComLocalChannel* peerSide;

    // 1 except while open, from the open until Close or an end found. Written under sessionLock,
    // so that it changes together with the status; read without a lock.
    std::atomic<int> closing;

    Cs sessionLock;
    std::wstring remoteAddress;  // guarded by sessionLock; cleared by Close
    // Guarded by sessionLock: the three Done flags tell that a chain has ended; finalised that
    // the end was carried out.
    int receiveDone;
    int sendDone;
    int monitorDone;
    int finalised;
    // Guarded by sessionLock: the session while its receive chain is parked, null otherwise.
    // Taken by whoever posts the parked step.
    boost::shared_ptr<ComLocalSession> receiveParked;

    // What Send and the send chain share starts a cache line of its own, away from the fields
    // that the receive chain writes.
    alignas(64) ComSpinLock sendLock;
    // Guarded by sendLock: sendRefused that Send refuses buffers; writing that a write pass is
    // under way, by the send chain or by a Send; backlog that the queue held unwritten bytes when
    // the write pass was last let go; ownReady that the send chain has prepared the own channel;
    // sendParked the session while its send chain is parked, null otherwise, taken by whoever
    // posts the parked step.
    int sendRefused;
    int writing;
    int backlog;
    int ownReady;
    boost::shared_ptr<ComLocalSession> sendParked;
    // Accepted by Send and not yet taken by the send chain; guarded by sendLock. The send chain
    // swaps it with `taken` (empty, its own while it holds the write pass) and queues the records
    // outside the lock; the two keep their room, so that a Send seldom allocates. Each record is
    // kept as Send hands it over, with nothing written, in two words: the lines that Send fills
    // move to the send chain's core, so the fewer of them the better.
    struct Handed {
        unsigned char* data;
        uint64 size;
    };
    std::vector<Handed> incoming;
    std::vector<Handed> taken;

    // Send chain only (reset by the open before the chain starts): passKept that the last step
    // kept the write pass (`writing`) and queued the records that came meanwhile, for the next
    // step's pass; keptBytes the bytes of the records it queued then.
    bool passKept;
    uint64 keptBytes;
    // Send chain only (reset by the open before the chain starts): the ending chain waits for
    // its partner since lingerStart.
    bool lingering;
    std::chrono::steady_clock::time_point lingerStart;
};

}  // namespace Vorn
