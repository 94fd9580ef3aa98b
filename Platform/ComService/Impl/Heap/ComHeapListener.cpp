#include "Platform/ComService/Impl/Heap/ComHeapListener.h"

#include <boost/make_shared.hpp>
#include <new>

#include "Bases/Process.h"
#include "Platform/ComService/Impl/ComListenerObserver.h"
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

ComHeapListener::ComHeapListener(ComPooledIoService* service)
    : ComListener(service), pools(service), stopPending(false) {}

ComHeapListener::~ComHeapListener() {
    if (IsCurrentThread() == 0) StopThread(Infinite, 1);
    CsLocker guard(stateLock);
    if (rendezvous.IsOpened() != 0) {
        SetAccepting(0);
        rendezvous.Close();
    }
}

int ComHeapListener::StartListen(const std::wstring& value) {
    if (!ComHeapRendezvous::IsUsableAddress(value)) return 1;
    if (IsCurrentThread() != 0) {
        CsLocker guard(stateLock);
        if (stopPending) return 1;
    } else {
        JoinPendingStop();
    }
    {
        CsLocker guard(stateLock);
        if (rendezvous.IsOpened() != 0) return value == GetAddress() ? 0 : 1007;
        weakSelf = weak_from_this();
        if (weakSelf.expired() || rendezvous.Create(value) == 0) return 1;
        PrepareBlock();
        if (SetAccepting(1) == 0) {
            rendezvous.Close();
            return 1;
        }
        // Accept reads the address on the listener thread, so it is in place before the thread.
        const std::wstring previous = GetAddress();
        SetAddress(value);
        if (StartThread(0) == 0) {
            SetAddress(previous);
            SetAccepting(0);
            rendezvous.Close();
            return 1;
        }
    }
    if (observer != nullptr) observer->OnListenStarted(this);
    return 0;
}

bool ComHeapListener::IsOwnThread() const { return IsCurrentThread() != 0; }

int ComHeapListener::StopListen() {
    if (IsCurrentThread() != 0) {
        {
            CsLocker guard(stateLock);
            stopPending = true;
        }
        StopThread(0, 0);
        return 0;
    }
    // The thread looks for the stop between its waits for a request: the event ends the wait at
    // once. A request the thread has taken is never taken again, so the extra signal makes no
    // session; one left over is dropped once the thread has ended.
    StopThread(0, 0);
    {
        CsLocker guard(stateLock);
        if (rendezvous.IsOpened() != 0) rendezvous.GetEvent().Set();
    }
    StopThread(Infinite, 1);
    DropStopSignal();
    FinishStop();
    return 0;
}

// A request placed and not taken keeps its signal for whoever listens next.
void ComHeapListener::DropStopSignal() {
    if (rendezvous.IsOpened() == 0) return;
    ComHeapRendezvousBlock* block = rendezvous.GetBlock();
    Mutex& listenerMutex = rendezvous.GetMutex();
    if (listenerMutex.Lock(ListenerMutexMs) != 0) {
        if (block->requestPending == 0 || block->requestTaken != 0) rendezvous.GetEvent().Reset();
        listenerMutex.Unlock();
    }
}

void ComHeapListener::FinishStop() {
    {
        CsLocker guard(stateLock);
        stopPending = false;
        if (rendezvous.IsOpened() != 0) {
            SetAccepting(0);
            rendezvous.Close();
        }
    }
    if (observer != nullptr) observer->OnListenStopped(this);
}

void ComHeapListener::JoinPendingStop() {
    // Asked from the listener thread, the stop is finished by that thread, which may still be on
    // its way out after it reported OnListenStopped; a new thread can only start once it ended.
    if (IsStopThread(0) != 0) StopThread(Infinite, 1);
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

void ComHeapListener::Run() {
    ComHeapRendezvousBlock* block = rendezvous.GetBlock();
    // Held only while the thread calls out, and kept to the end once a stop was asked meanwhile.
    boost::shared_ptr<ComHeapListener> self;
    while (IsStopThread(0) == 0) {
        if (rendezvous.GetEvent().Wait(RequestWaitMs) == 0 || !TakeRequest(block)) continue;
        self = weakSelf.lock();
        if (!self) break;
        AcceptOne();
        if (IsStopThread(0) == 0) HandOff(self);
    }
    bool finish;
    {
        CsLocker guard(stateLock);
        finish = stopPending;
    }
    if (finish && !self) self = weakSelf.lock();
    if (finish && self) FinishStop();
    if (self) HandOff(self);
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
        session.reset(static_cast<ComHeapSession*>(ioService->NewSession(nullptr)));
    } catch (const std::bad_alloc&) {
        return;
    }
    if (!session) return;
    session->Announce(GetAddress());
    if (observer != nullptr) observer->OnSessionAccepted(this, session);
    session->Accept(this);
}

void ComHeapListener::HandOff(boost::shared_ptr<ComHeapListener>& self) {
    // The listener must not be destroyed on its own thread, which still uses the object after
    // Run returns. The reference moves into a holder that the pool task empties, so that the
    // last drop happens there whatever copies of the task this thread still has.
    auto holder = boost::make_shared<boost::shared_ptr<ComHeapListener>>();
    holder->swap(self);
    pools->GetReceivePool().Post([holder] { holder->reset(); });
}

}  // namespace Vorn
