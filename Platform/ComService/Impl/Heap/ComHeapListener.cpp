#include "Platform/ComService/Impl/Heap/ComHeapListener.h"

#include <new>

#include "Bases/Process.h"
#include "Platform/ComService/Impl/ComListenerObserver.h"
#include "Platform/ComService/Impl/ComSessionHold.h"
#include "Platform/ComService/Impl/Heap/ComHeapRendezvousBlock.h"
#include "Platform/ComService/Impl/Heap/ComHeapSession.h"
#include "Platform/ComService/Impl/Local/ComPooledIoService.h"

namespace Vorn {

namespace {

const unsigned int ListenerMutexMs = 5000;
// The event ends the wait for a request, and for a stop that StopListen asks. The bound serves
// the stop the destructor asks without a signal, and a second listener under the same address,
// whose pass may reset the event between this thread's look at the stop and its wait.
const unsigned int RequestWaitMs = 100;
const unsigned int Infinite = 0xFFFFFFFF;

}  // namespace

ComHeapListener::ComHeapListener(ComPooledIoService* service) : ComLocalListener(service) {}

ComHeapListener::~ComHeapListener() { EndForDestruction(); }

bool ComHeapListener::IsListening() {
    CsLocker guard(stateLock);
    return rendezvous.IsOpened() != 0;
}

int ComHeapListener::OpenListening(const std::wstring& value) {
    if (!ComHeapRendezvous::IsUsableAddress(value)) return 1;
    CsLocker guard(stateLock);
    if (rendezvous.Create(value) == 0) return 1;
    PrepareBlock();
    if (SetAccepting(1) == 0) {
        rendezvous.Close();
        return 1;
    }
    return 0;
}

// A request placed and not taken keeps its signal for whoever listens next.
void ComHeapListener::CloseListening() {
    CsLocker guard(stateLock);
    if (rendezvous.IsOpened() == 0) return;
    DropStopSignal();
    SetAccepting(0);
    rendezvous.Close();
}

// The thread looks for the stop between its waits for a request: the event ends the wait at
// once. A request the thread has taken is never taken again, so the extra signal makes no
// session; one left over is dropped once the thread has ended.
void ComHeapListener::WakeForStop() {
    CsLocker guard(stateLock);
    if (rendezvous.IsOpened() != 0) rendezvous.GetEvent().Set();
}

void ComHeapListener::DropStopSignal() {
    ComHeapRendezvousBlock* block = rendezvous.GetBlock();
    Mutex& listenerMutex = rendezvous.GetMutex();
    if (listenerMutex.Lock(ListenerMutexMs) != 0) {
        if (block->requestPending == 0 || block->requestTaken != 0) rendezvous.GetEvent().Reset();
        listenerMutex.Unlock();
    }
}

void ComHeapListener::PrepareBlock() {
    ComHeapRendezvousBlock* block = rendezvous.GetBlock();
    Mutex& listenerMutex = rendezvous.GetMutex();
    listenerMutex.Lock(Infinite);
    // Sessions of an earlier listening period may still hold the slots: their events and rings
    // stay as they are, and the last of them to let go frees the block for the next client.
    if (block->IsFree()) block->WriteFresh(GetProcessId());
    listenerMutex.Unlock();
}

int ComHeapListener::SetAccepting(unsigned int flag) {
    Mutex& listenerMutex = rendezvous.GetMutex();
    if (listenerMutex.Lock(ListenerMutexMs) == 0) return 0;
    rendezvous.GetBlock()->accepting = flag;
    listenerMutex.Unlock();
    return 1;
}

bool ComHeapListener::AwaitRequest() {
    return rendezvous.GetEvent().Wait(RequestWaitMs) != 0 && TakeRequest(rendezvous.GetBlock());
}

bool ComHeapListener::TakeRequest(ComHeapRendezvousBlock* block) {
    Mutex& listenerMutex = rendezvous.GetMutex();
    listenerMutex.Lock(Infinite);
    // Reset also when no request is pending (a client that ended before it was taken), so that
    // a stale signal does not turn the wait into a spin.
    const bool pending = block->requestPending != 0 && block->requestTaken == 0;
    rendezvous.GetEvent().Reset();
    if (pending) block->requestTaken = 1;
    listenerMutex.Unlock();
    return pending;
}

void ComHeapListener::AcceptOne() {
    boost::shared_ptr<ComHeapSession> session;
    try {
        session = HoldSession(static_cast<ComHeapSession*>(ioService->NewSession(nullptr)));
    } catch (const std::bad_alloc&) {
        return;
    }
    if (!session) return;
    session->Announce(GetAddress());
    if (observer != nullptr) observer->OnSessionAccepted(this, session);
    session->Accept(this);
}

}  // namespace Vorn
