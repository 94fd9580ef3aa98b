#pragma once

#include <string>

#include "Bases/Cs.h"
#include "Platform/ComService/Impl/Heap/ComHeapRendezvous.h"
#include "Platform/ComService/Impl/Local/ComLocalListener.h"

namespace Vorn {

class ComPooledIoService;
struct ComHeapRendezvousBlock;

// An in-process listener: publishes a rendezvous under its address in this process's registry
// and, on its own thread, takes one connect request at a time and makes the accepted session for
// it. The block is freed for the next client by the last session of a pair to let go of it.
//
// Threads and lifetime: those of ComLocalListener. stateLock guards the opening and closing of
// the rendezvous; while the thread runs only the thread uses the objects (a stop only sets the
// event, under stateLock), and nobody opens or closes them.
class ComHeapListener : public ComLocalListener {
public:
    explicit ComHeapListener(ComPooledIoService* ioService);
    ~ComHeapListener() override;

private:
    bool IsListening() override;
    // 1 for an address too long, or when the objects cannot be made or the block's accepting
    // flag cannot be set.
    int OpenListening(const std::wstring& address) override;
    void CloseListening() override;
    // Sets the event that the thread waits on.
    void WakeForStop() override;
    bool AwaitRequest() override;
    void AcceptOne() override;

    // Holding stateLock: the rendezvous is open. Writes a fresh record into the block unless a
    // session pair of an earlier listening period still holds it.
    void PrepareBlock();
    // Holding stateLock, the rendezvous open: sets the block's accepting flag under the listener
    // mutex. 0 when the mutex was not had in time.
    int SetAccepting(unsigned int flag);
    // Whether the pending request is one no listener has taken yet; it is taken now.
    bool TakeRequest(ComHeapRendezvousBlock* block);
    // Holding stateLock, the thread ended: resets the event that a stop set to end its wait.
    void DropStopSignal();

    Cs stateLock;
    ComHeapRendezvous rendezvous;  // opened and closed under stateLock (see above)
};

}  // namespace Vorn
