#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>
#include <string>

#include "Bases/Cs.h"
#include "Bases/Thread.h"
#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/Heap/ComHeapRendezvous.h"

namespace Vorn {

class ComPooledIoService;
struct ComHeapRendezvousBlock;

// An in-process listener: publishes a rendezvous under its address in this process's registry
// and, on its own thread, takes one connect request at a time and makes the accepted session for
// it. The block is freed for the next client by the last session of a pair to let go of it.
//
// Threads: StartListen and StopListen run on the caller's thread; Run, AcceptOne and the
// accepted session's Accept on the listener thread, which also reports OnSessionAccepted. A
// StopListen on the listener thread itself (from inside OnSessionAccepted) only asks the thread
// to stop; the thread then finishes the stop as its loop ends.
//
// Lifetime: the thread holds no reference while it waits, so that dropping the listener stops
// it; it holds one while it calls out (AcceptOne, the stop it finishes), and hands that
// reference to a pool of the transport to be dropped there, never on its own thread.
class ComHeapListener : public ComListener,
                        public boost::enable_shared_from_this<ComHeapListener>,
                        public Thread {
public:
    explicit ComHeapListener(ComPooledIoService* ioService);
    ~ComHeapListener() override;

    // 0, 1 (objects not made, address too long, thread not started) or 1007 (listening under
    // another address).
    int StartListen(const std::wstring& address) override;
    // 0; reports OnListenStopped on every call.
    int StopListen() override;
    bool IsOwnThread() const override;

protected:
    void Run() override;

private:
    // Holding stateLock: the rendezvous is open. Writes a fresh record into the block unless a
    // session pair of an earlier listening period still holds it.
    void PrepareBlock();
    // Holding stateLock, the rendezvous open: sets the block's accepting flag under the listener
    // mutex. 0 when the mutex was not had in time.
    int SetAccepting(unsigned int flag);
    // Whether the pending request is one no listener has taken yet; it is taken now.
    bool TakeRequest(ComHeapRendezvousBlock* block);
    // After the thread ended on StopListen: resets the event that the stop set to end its wait.
    void DropStopSignal();
    void AcceptOne();
    // Clears accepting, closes the objects and reports OnListenStopped.
    void FinishStop();
    // Waits for the end of a thread that was asked to stop.
    void JoinPendingStop();
    void HandOff(boost::shared_ptr<ComHeapListener>& self);

    ComPooledIoService* const pools;

    Cs stateLock;
    // Guarded by stateLock for opening and closing; while the thread runs only the thread uses
    // the objects (StopListen only sets the event, under stateLock), and nobody opens or closes
    // them.
    ComHeapRendezvous rendezvous;
    bool stopPending;                           // guarded by stateLock
    boost::weak_ptr<ComHeapListener> weakSelf;  // set before the thread starts
};

}  // namespace Vorn
