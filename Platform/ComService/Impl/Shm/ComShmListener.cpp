#include "Platform/ComService/Impl/Shm/ComShmListener.h"

#include <chrono>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include <boost/bind/bind.hpp>

#include <boost/smart_ptr/bad_weak_ptr.hpp>

#include "Bases/Process.h"
#include "Platform/ComService/Impl/ComListenerObserver.h"
#include "Platform/ComService/Impl/ComLog.h"
#include "Platform/ComService/Impl/Shm/ComShmChannel.h"
#include "Platform/ComService/Impl/Shm/ComShmIoService.h"
#include "Platform/ComService/Impl/Shm/ComShmNames.h"
#include "Platform/ComService/Impl/Shm/ComShmSession.h"

namespace Vorn {

namespace {

const unsigned int ListenerLockMs = 5000;
const unsigned int RequestWaitMs = 100;

// The serials of this process's listeners that hold an address: a record of this process in a
// block is a live listener only when its serial is here. Guarded by HeldLock.
std::mutex& HeldLock() {
    static std::mutex lock;
    return lock;
}
std::set<std::uint32_t>& HeldSerials() {
    static std::set<std::uint32_t> serials;
    return serials;
}

std::uint32_t NextSerial() {
    static std::atomic<std::uint32_t> last(0);
    std::uint32_t serial = last.fetch_add(1) + 1;
    while (serial == 0) serial = last.fetch_add(1) + 1;
    return serial;
}

bool IsHeldByAnother(const ComShmRendezvous::Fields& fields, std::uint32_t ownSerial) {
    if (fields.listenerProcessId == 0) return false;
    if (fields.listenerProcessId != GetProcessId()) {
        return IsExistProcess(fields.listenerProcessId) != 0;
    }
    if (fields.listenerSerial == ownSerial) return false;
    std::lock_guard<std::mutex> guard(HeldLock());
    return HeldSerials().count(fields.listenerSerial) != 0;
}

void LogAddressTaken(const std::wstring& address, std::uint32_t holder) {
    WriteComLog(L"Vorn::ComShmListener::StartListen", __FILE__, __LINE__,
                L"shm address \"" + address + L"\" is listened on by process " +
                    std::to_wstring(holder));
}

}  // namespace

ComShmListener::ComShmListener(ComShmIoService* service)
    : ComListener(service),
      shmService(service),
      serial(NextSerial()),
      stopPending(false),
      runCount(0) {}

ComShmListener::~ComShmListener() {
    // Never the listener thread: its last reference is released elsewhere (ReleaseOffThread).
    StopThread(0xFFFFFFFF, 1);
    if (rendezvous.IsOpened() != 0) Unclaim();
}

int ComShmListener::StartListen(const std::wstring& value) {
    if (IsThreadRunning() != 0 && IsStopThread(0) != 0) {
        // A stop asked on the listener thread is still being finished there.
        if (IsCurrentThread() != 0) return 1;
        StopThread(0xFFFFFFFF, 1);
    }
    if (rendezvous.IsOpened() != 0) return value == GetAddress() ? 0 : 1007;
    if (!ComShmNames::IsUsableAddress(value)) return 1;
    if (rendezvous.Create(value) == 0) return 1;
    listenAddress = value;
    const int claimed = Claim();
    if (claimed != 0) {
        rendezvous.Close();
        return claimed;
    }
    // The sessions that the thread accepts read the address, so it is stored before it starts.
    const std::wstring previous = GetAddress();
    SetAddress(value);
    runCount.fetch_add(1);
    if (StartThread(0) == 0) {
        SetAddress(previous);
        Unclaim();
        rendezvous.Close();
        return 1;
    }
    if (observer != nullptr) observer->OnListenStarted(this);
    return 0;
}

bool ComShmListener::IsOwnThread() const { return IsCurrentThread() != 0; }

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
    const bool serverHeld = IsChannelHeld(ComShmNames::Server);
    const bool free = !serverHeld && !IsChannelHeld(ComShmNames::Client);
    Event& event = rendezvous.GetEvent();
    bool take = false;
    rendezvous.Update(ListenerLockMs, [&](ComShmRendezvous::Fields& fields) {
        fields.accepting = free ? 1 : 0;
        // Reset under the mutex under which a client places its request and sets the event: a
        // request placed after this sets it again. The state, not the event, says whether there
        // is a request to take.
        event.Reset();
        if (fields.requestPending == ComShmRendezvous::RequestPlaced) {
            // A "Server" channel that some session holds is never made again for a new request.
            fields.requestPending =
                serverHeld ? ComShmRendezvous::RequestRefused : ComShmRendezvous::RequestTaken;
            fields.serverProcessId = 0;
            take = !serverHeld;
        } else if (free || fields.peerGone != 0) {
            fields.requestPending = ComShmRendezvous::NoRequest;
            fields.clientProcessId = 0;
        }
        fields.peerGone = 0;
    });
    if (take) {
        AcceptOne();
        return;
    }
    event.Wait(RequestWaitMs);
}

bool ComShmListener::IsChannelHeld(ComShmNames::Role role) const {
    return ComShmChannel::Exists(listenAddress, role) != 0;
}

void ComShmListener::AcceptOne() {
    boost::shared_ptr<ComShmSession> session;
    try {
        session.reset(static_cast<ComShmSession*>(shmService->NewSession(nullptr)));
    } catch (const std::bad_alloc&) {
    }
    if (!session) {
        RefuseRequest();
        return;
    }
    session->Announce(GetAddress());
    if (observer != nullptr) observer->OnSessionAccepted(this, session);
    // A session closed from OnSessionAccepted, or one whose channel could not be made, has ended
    // itself in Accept; the client that waits for it is told here.
    if (session->Accept(this) != 0) RefuseRequest();
}

void ComShmListener::RefuseRequest() {
    rendezvous.Update(ListenerLockMs, [](ComShmRendezvous::Fields& fields) {
        if (fields.requestPending == ComShmRendezvous::RequestTaken) {
            fields.requestPending = ComShmRendezvous::RequestRefused;
        }
    });
}

int ComShmListener::Claim() {
    const bool free = !IsChannelHeld(ComShmNames::Server) && !IsChannelHeld(ComShmNames::Client);
    const std::uint32_t self = GetProcessId();
    std::uint32_t holder = 0;
    // Entered before the record is written: another listener of this process that reads the
    // record must find it live.
    {
        std::lock_guard<std::mutex> guard(HeldLock());
        HeldSerials().insert(serial);
    }
    const int updated = rendezvous.Update(ListenerLockMs, [&](ComShmRendezvous::Fields& fields) {
        if (IsHeldByAnother(fields, serial)) {
            holder = fields.listenerProcessId;
            return;
        }
        fields.listenerProcessId = self;
        fields.listenerSerial = serial;
        // Sessions of an earlier listener may still hold the address: a pass frees it later.
        fields.accepting = free ? 1 : 0;
    });
    if (updated != 0 && holder == 0) return 0;
    {
        std::lock_guard<std::mutex> guard(HeldLock());
        HeldSerials().erase(serial);
    }
    if (updated == 0) return 1;
    LogAddressTaken(listenAddress, holder);
    return 105;
}

void ComShmListener::Unclaim() {
    const std::uint32_t self = GetProcessId();
    rendezvous.Update(ListenerLockMs, [&](ComShmRendezvous::Fields& fields) {
        // A record that is not this listener's belongs to whoever holds the name now.
        if (fields.listenerProcessId != self || fields.listenerSerial != serial) return;
        fields.accepting = 0;
        fields.listenerProcessId = 0;
        fields.listenerSerial = 0;
    });
    std::lock_guard<std::mutex> guard(HeldLock());
    HeldSerials().erase(serial);
}

void ComShmListener::FinishStop() {
    stopPending.store(false);
    if (rendezvous.IsOpened() != 0) Unclaim();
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
