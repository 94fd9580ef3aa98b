#include "Platform/ComService/Impl/Shm/ComShmListener.h"

#include <atomic>
#include <mutex>
#include <new>
#include <set>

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
    : ComLocalListener(service), shmService(service), serial(NextSerial()) {}

ComShmListener::~ComShmListener() { EndForDestruction(); }

bool ComShmListener::IsListening() { return rendezvous.IsOpened() != 0; }

int ComShmListener::OpenListening(const std::wstring& value) {
    if (!ComShmNames::IsUsableAddress(value)) return 1;
    {
        std::lock_guard<std::mutex> guard(openLock);
        if (rendezvous.Create(value) == 0) return 1;
    }
    listenAddress = value;
    const int claimed = Claim();
    if (claimed != 0) {
        std::lock_guard<std::mutex> guard(openLock);
        rendezvous.Close();
    }
    return claimed;
}

void ComShmListener::CloseListening() {
    if (rendezvous.IsOpened() != 0) Unclaim();
    std::lock_guard<std::mutex> guard(openLock);
    rendezvous.Close();
}

void ComShmListener::WakeForStop() {
    std::lock_guard<std::mutex> guard(openLock);
    if (rendezvous.IsOpened() != 0) rendezvous.GetEvent().Set();
}

bool ComShmListener::AwaitRequest() {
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
            fields.serverDoorbell = 0;
            take = !serverHeld;
        } else if (free || fields.peerGone != 0) {
            fields.requestPending = ComShmRendezvous::NoRequest;
            fields.clientProcessId = 0;
            fields.clientDoorbell = 0;
            fields.serverDoorbell = 0;
        }
        fields.peerGone = 0;
    });
    if (!take) event.Wait(RequestWaitMs);
    return take;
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

}  // namespace Vorn
