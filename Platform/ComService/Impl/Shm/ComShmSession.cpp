#include "Platform/ComService/Impl/Shm/ComShmSession.h"

#include "Bases/Mutex.h"
#include "Bases/Process.h"
#include "Platform/ComService/ComShmSessionOption.h"
#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/ComLog.h"
#include "Platform/ComService/Impl/ComSessionCauseOf.h"
#include "Platform/ComService/Impl/Shm/ComShmIoService.h"

namespace Vorn {

namespace {

const unsigned int ListenerLockMs = 5000;
const unsigned int MonitorLockMs = 100;
// How long a session waits for its partner's channel before it ends as a closed one does.
const std::chrono::milliseconds PartnerWaitLimit(5000);
// How often a waiting client looks whether the listener refused its request.
const std::chrono::milliseconds RefusalCheckEvery(20);
// The longest the end waits for a dead partner's locks to go.
const unsigned int GoneLocksWaitMs = 2000;

}  // namespace

ComShmSession::ComShmSession(ComShmIoService* service, const uint64* id)
    : ComLocalSession(service, id, ComChannelRing::ReceiveBufferSize, false),
      shmService(service),
      role(ComShmNames::Client),
      requesterProcessId(0),
      goneProcessId(0) {}

int ComShmSession::DoConnect(const std::wstring&, const std::wstring& port, ComSessionOption*) {
    if (!ComShmNames::IsUsableAddress(port))
        return RefuseWith(1, CauseOf(ComSessionStep::Connect, "not a usable listener name", port));
    if (rendezvous.Open(port) == 0)
        return RefuseWith(1, CauseOf(ComSessionStep::Connect, "no listener under the name", port));
    const std::uint32_t self = GetProcessId();
    Event& event = rendezvous.GetEvent();
    bool placed = false;
    rendezvous.Update(ListenerLockMs, [&](ComShmRendezvous::Fields& fields) {
        if (fields.accepting == 0 || fields.requestPending != 0) return;
        fields.requestPending = 1;
        fields.clientProcessId = self;
        fields.clientDoorbell = shmService->GetDoorbellSerial();
        fields.serverDoorbell = 0;
        event.Set();
        placed = true;
    });
    // The request comes first: creating "Client" joins whatever channel of that name exists, so
    // only the client whose request was placed may make it.
    if (!placed) {
        rendezvous.Close();
        return RefuseWith(1,
                          CauseOf(ComSessionStep::Connect, "the listener took no request", port));
    }
    role = ComShmNames::Client;
    if (CreateOwnChannel(port) == 0) {
        // The accepted partner ends by itself when this channel does not appear in time.
        rendezvous.Close();
        return RefuseWith(1,
                          CauseOf(ComSessionStep::Open, "the own channel could not be made", port));
    }
    Open(port, 0);
    return 0;
}

int ComShmSession::Accept(ComListener* listener) {
    const int state = GetStatus();
    if (listener == nullptr || (state != StatusCreated && state != StatusClosing)) return 1;
    // Closed from OnSessionAccepted: the close wins, and the announced session ends unopened.
    if (state == StatusClosing) {
        EndUnopened();
        return 1;
    }
    const std::wstring listened = listener->GetAddress();
    if (!ComShmNames::IsUsableAddress(listened) || rendezvous.Open(listened) == 0) {
        EndUnopened();
        return 1;
    }
    const std::uint32_t self = GetProcessId();
    std::uint32_t requester = 0;
    rendezvous.Update(ListenerLockMs, [&](ComShmRendezvous::Fields& fields) {
        fields.serverProcessId = self;
        fields.serverDoorbell = shmService->GetDoorbellSerial();
        requester = fields.clientProcessId;
    });
    role = ComShmNames::Server;
    if (CreateOwnChannel(listened) == 0) {
        rendezvous.Close();
        EndUnopened();
        return 1;
    }
    Open(listened, requester);
    return 0;
}

int ComShmSession::CreateOwnChannel(const std::wstring& listened) {
    // An accepted session has no option and gets the default capacity.
    ComShmSessionOption* shmOption = dynamic_cast<ComShmSessionOption*>(GetOption());
    const uint64 requested = shmOption != nullptr ? shmOption->GetChannelSize() : 0;
    receiveBuffer.SetMaxSize(ComChannelRing::ReceiveBufferSize, 1);
    return OwnChannel().Create(listened, role, ComChannelRing::ChooseCapacity(requested));
}

void ComShmSession::Open(const std::wstring& listened, std::uint32_t requester) {
    requesterProcessId = requester;
    partnerWatch.Close();
    address = listened;
    waitStart = std::chrono::steady_clock::now();
    nextRefusalCheck = waitStart;
    BeginChains(listened, OwnChannel(), PeerChannel());
}

int ComShmSession::Close() {
    RaiseClosing(CloseCalledUnlessEnding);
    return 0;
}

int ComShmSession::Send(unsigned char* data, uint64 size) {
    if (data == nullptr || size == 0) return 1;
    return ComLocalSession::Send(data, size);
}

// The partner's channel counts as found once its ring is written. A ring read before that reads
// as broken and ends this session at once, and the partner is left to wait for a channel that is
// gone until its limit.
ComLocalSession::PartnerState ComShmSession::FindPartner() {
    ComShmChannel& peer = PeerChannel();
    if (peer.Open(address, PeerRole()) != 0) {
        if (peer.IsWritten() != 0) {
            MeetDoorbells();
            return PartnerFound;
        }
        peer.Close();
    }
    return IsRequestRefused() || IsPartnerLost() ? PartnerGone : PartnerWaiting;
}

void ComShmSession::MeetDoorbells() {
    const bool server = role == ComShmNames::Server;
    std::uint32_t partner = 0;
    std::uint32_t serial = 0;
    rendezvous.Update(MonitorLockMs, [&](ComShmRendezvous::Fields& fields) {
        partner = server ? fields.clientProcessId : fields.serverProcessId;
        serial = server ? fields.clientDoorbell : fields.serverDoorbell;
    });
    if (partner == 0 || serial == 0) return;
    PeerChannel().SetReaderDoorbell(shmService->GetDoorbell());
    if (partnerDoorbell.Open(ComShmNames::Doorbell(partner, serial)) != 0)
        OwnChannel().SetWriterDoorbell(&partnerDoorbell);
}

bool ComShmSession::IsRequestRefused() {
    if (role != ComShmNames::Client) return false;
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (now < nextRefusalCheck) return false;
    nextRefusalCheck = now + RefusalCheckEvery;
    // One request is in flight at a time and stays nonzero while this client holds its channel:
    // a refusal found now is this client's. A request found cleared was refused too: the listener
    // refused it and then, looking before this client had made its channel, found the address
    // free and cleared it; no partner will come for it.
    bool refused = false;
    rendezvous.Update(MonitorLockMs, [&](ComShmRendezvous::Fields& fields) {
        refused = fields.requestPending == ComShmRendezvous::RequestRefused ||
                  fields.requestPending == ComShmRendezvous::NoRequest;
    });
    return refused;
}

bool ComShmSession::IsPartnerLost() {
    if (std::chrono::steady_clock::now() - waitStart >= PartnerWaitLimit) return true;
    if (requesterProcessId == 0 || IsExistProcess(requesterProcessId) != 0) return false;
    goneProcessId = requesterProcessId;
    return true;
}

bool ComShmSession::IsPartnerGone() {
    // The partner process stays the same while the session runs: the rendezvous block, mapped
    // anew for every look, is read only until it names the partner, which is watched from then
    // on, so that a look costs one system call.
    std::uint32_t partner = partnerWatch.Watched();
    if (partner == 0) {
        const bool server = role == ComShmNames::Server;
        rendezvous.Update(MonitorLockMs, [&](ComShmRendezvous::Fields& fields) {
            partner = server ? fields.clientProcessId : fields.serverProcessId;
        });
        if (partner == 0 || partnerWatch.Open(partner) != 0) return false;
    } else if (partnerWatch.IsAlive() != 0) {
        return false;
    }
    rendezvous.Update(MonitorLockMs, [](ComShmRendezvous::Fields& fields) { fields.peerGone = 1; });
    goneProcessId = partner;
    RecordCause(CauseOf(ComSessionStep::PartnerGone, "the partner's process has ended",
                        L"process " + std::to_wstring(partner) + L" of \"" + address + L"\""));
    WriteComLog(L"Vorn::ComShmSession::MonitorStep", __FILE__, __LINE__,
                L"shm partner process " + std::to_wstring(partner) + L" of \"" + address +
                    L"\" has ended");
    return true;
}

// The last holder of an object removes it as it lets go, but a partner that died may still count
// as a holder for a moment after it has gone: its objects would stay behind.
void ComShmSession::CloseObjects() {
    if (goneProcessId != 0) WaitProcessLocksReleased(goneProcessId, GoneLocksWaitMs);
    partnerWatch.Close();
    rendezvous.Close();
    serverChannel.Close();
    clientChannel.Close();
    partnerDoorbell.Close();
}

}  // namespace Vorn
