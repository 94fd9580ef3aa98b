#include "Platform/ComService/Impl/Shm/ComShmListener.h"

#include <chrono>
#include <new>
#include <thread>

#include <boost/bind/bind.hpp>

#include <boost/smart_ptr/bad_weak_ptr.hpp>

#include "Platform/ComService/Impl/ComListenerObserver.h"
#include "Platform/ComService/Impl/Shm/ComShmChannel.h"
#include "Platform/ComService/Impl/Shm/ComShmIoService.h"
#include "Platform/ComService/Impl/Shm/ComShmNames.h"
#include "Platform/ComService/Impl/Shm/ComShmSession.h"

namespace Vorn {

namespace {

const unsigned int ListenerLockMs = 5000;
const unsigned int RequestWaitMs = 100;

}  // namespace

ComShmListener::ComShmListener(ComShmIoService* ioService)
    : ComListener(ioService), shmService(ioService), stopPending(false), runCount(0) {}

ComShmListener::~ComShmListener() {
    // Never the listener thread: its last reference is released elsewhere (ReleaseOffThread).
    StopThread(0xFFFFFFFF, 1);
}

int ComShmListener::StartListen(const std::wstring& address) {
    if (IsThreadRunning() != 0 && IsStopThread(0) != 0) {
        // A stop asked on the listener thread is still being finished there.
        if (IsCurrentThread() != 0) return 1;
        StopThread(0xFFFFFFFF, 1);
    }
    if (rendezvous.IsOpened() != 0) return address == GetAddress() ? 0 : 1007;
    if (!ComShmNames::IsUsableAddress(address)) return 1;
    if (rendezvous.Create(address) == 0) return 1;
    listenAddress = address;
    if (SetAccepting(1) == 0) {
        rendezvous.Close();
        return 1;
    }
    // The sessions that the thread accepts read the address, so it is stored before it starts.
    const std::wstring previous = GetAddress();
    SetAddress(address);
    runCount.fetch_add(1);
    if (StartThread(0) == 0) {
        SetAddress(previous);
        SetAccepting(0);
        rendezvous.Close();
        return 1;
    }
    if (observer != nullptr) observer->OnListenStarted(this);
    return 0;
}

int ComShmListener::StopListen() {
    if (IsCurrentThread() != 0) {
        try {
            stopHolder = shared_from_this();
        } catch (const boost::bad_weak_ptr&) {
            // Not owned through a shared pointer: whoever owns it keeps it alive.
        }
        stopPending.store(true);
        StopThread(0, 0);
        return 0;
    }
    StopThread(0xFFFFFFFF, 1);
    FinishStop();
    return 0;
}

void ComShmListener::Run() {
    while (IsStopThread(0) == 0) Pass();
    if (stopPending.load()) {
        FinishStop();
        ReleaseOffThread(std::move(stopHolder));
    }
}

void ComShmListener::Pass() {
    const bool free = IsAddressFree();
    Event& event = rendezvous.GetEvent();
    rendezvous.Update(ListenerLockMs, [&](ComShmRendezvous::Fields& fields) {
        fields.accepting = free ? 1 : 0;
        // A set event is a request this thread has not taken yet: clearing it would leave the
        // client waiting for a partner that is never made.
        const bool untaken = event.Wait(0) != 0;
        if ((free || fields.peerGone != 0) && !untaken) {
            fields.requestPending = 0;
            fields.clientProcessId = 0;
        }
        fields.peerGone = 0;
    });
    if (event.Wait(RequestWaitMs) != 0) TakeRequest();
}

bool ComShmListener::IsAddressFree() const {
    return ComShmChannel::Exists(listenAddress, ComShmNames::Server) == 0 &&
           ComShmChannel::Exists(listenAddress, ComShmNames::Client) == 0;
}

void ComShmListener::TakeRequest() {
    Event& event = rendezvous.GetEvent();
    bool accept = false;
    rendezvous.Update(ListenerLockMs, [&](ComShmRendezvous::Fields& fields) {
        // Reset even without a request: a set event would make every later wait return at once.
        event.Reset();
        if (fields.requestPending != 0) {
            fields.serverProcessId = 0;
            accept = true;
        }
    });
    if (accept) AcceptOne();
}

void ComShmListener::AcceptOne() {
    boost::shared_ptr<ComShmSession> session;
    try {
        session.reset(static_cast<ComShmSession*>(shmService->NewSession(nullptr)));
    } catch (const std::bad_alloc&) {
        return;
    }
    session->Announce(GetAddress());
    if (observer != nullptr) observer->OnSessionAccepted(this, session);
    session->Accept(this);
}

int ComShmListener::SetAccepting(std::uint32_t flag) {
    return rendezvous.Update(ListenerLockMs,
                             [flag](ComShmRendezvous::Fields& fields) { fields.accepting = flag; });
}

void ComShmListener::FinishStop() {
    stopPending.store(false);
    SetAccepting(0);
    rendezvous.Close();
    if (observer != nullptr) observer->OnListenStopped(this);
}

void ComShmListener::ReleaseOffThread(boost::shared_ptr<ComShmListener> self) {
    // Dropping the last reference on the listener thread would destroy the listener while that
    // thread still runs. A pool thread drops it instead, once this thread is past its last use
    // of the object; if the pool does not run, the task is destroyed, with the reference, when
    // the transport stops, and the destructor joins this thread there.
    if (!self) return;
    shmService->GetMonitorPool().Post(
        boost::bind(&ComShmListener::DropAfterThreadEnded, self, runCount.load()));
}

void ComShmListener::DropAfterThreadEnded(boost::shared_ptr<ComShmListener> self,
                                          unsigned int run) {
    // The ending thread only returns from Run; a newer run means StartListen has joined it.
    while (self->IsThreadRunning() != 0 && self->runCount.load() == run) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace Vorn
