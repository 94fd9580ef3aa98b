#include "Platform/ComService/Impl/Local/ComLocalListener.h"

#include <boost/make_shared.hpp>

#include "Platform/ComService/Impl/ComListenerObserver.h"
#include "Platform/ComService/Impl/Local/ComPooledIoService.h"

namespace Vorn {

namespace {

const unsigned int Infinite = 0xFFFFFFFF;

}  // namespace

ComLocalListener::ComLocalListener(ComPooledIoService* service)
    : ComListener(service), pools(service), stopPending(false) {}

int ComLocalListener::StartListen(const std::wstring& value) {
    if (IsCurrentThread() != 0) {
        if (stopPending.load()) return 1;
    } else if (IsStopThread(0) != 0) {
        // Asked from the listener thread, the stop is finished by that thread, which may still be
        // on its way out after it reported OnListenStopped; a new thread starts once it ended.
        StopThread(Infinite, 1);
    }
    if (IsListening()) return value == GetAddress() ? 0 : 1007;
    if (weak_from_this().expired()) return 1;
    const int opened = OpenListening(value);
    if (opened != 0) return opened;
    // The sessions that the thread accepts read the address, so it is in place before the thread.
    const std::wstring previous = GetAddress();
    SetAddress(value);
    if (StartThread(0) == 0) {
        SetAddress(previous);
        CloseListening();
        return 1;
    }
    if (observer != nullptr) observer->OnListenStarted(this);
    return 0;
}

bool ComLocalListener::IsOwnThread() const { return IsCurrentThread() != 0; }

int ComLocalListener::StopListen() {
    if (IsCurrentThread() != 0) {
        stopPending.store(true);
        StopThread(0, 0);
        return 0;
    }
    StopThread(0, 0);
    WakeForStop();
    StopThread(Infinite, 1);
    FinishStop();
    return 0;
}

void ComLocalListener::WakeForStop() {}

void ComLocalListener::EndForDestruction() {
    if (IsCurrentThread() == 0) StopThread(Infinite, 1);
    CloseListening();
}

void ComLocalListener::Run() {
    // Held only while the thread calls out, and kept to the end once a stop was asked meanwhile.
    boost::shared_ptr<ComLocalListener> self;
    while (IsStopThread(0) == 0) {
        if (!AwaitRequest()) continue;
        self = weak_from_this().lock();
        if (!self) break;
        AcceptOne();
        if (IsStopThread(0) == 0) ReleaseOffThread(self);
    }
    if (stopPending.load()) {
        if (!self) self = weak_from_this().lock();
        if (self) FinishStop();
    }
    ReleaseOffThread(self);
}

void ComLocalListener::FinishStop() {
    stopPending.store(false);
    CloseListening();
    if (observer != nullptr) observer->OnListenStopped(this);
}

// The reference moves into a holder that the pool task empties, so that the last drop happens
// there whatever copies of the task this thread still has. A pool that does not run destroys the
// task, with the reference, when the transport stops.
void ComLocalListener::ReleaseOffThread(boost::shared_ptr<ComLocalListener>& self) {
    if (!self) return;
    auto holder = boost::make_shared<boost::shared_ptr<ComLocalListener>>();
    holder->swap(self);
    pools->GetMonitorPool().Post([holder] { holder->reset(); });
}

}  // namespace Vorn
