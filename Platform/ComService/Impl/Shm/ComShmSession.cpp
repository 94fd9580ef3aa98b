#include "Platform/ComService/Impl/Shm/ComShmSession.h"

#include <boost/bind/bind.hpp>

#include "Bases/Mutex.h"
#include "Bases/Process.h"
#include "Platform/ComService/ComShmSessionOption.h"
#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/ComSessionObserver.h"
#include "Platform/ComService/Impl/Shm/ComShmIoService.h"

namespace Vorn {

namespace {

const unsigned int ListenerLockMs = 5000;
const unsigned int MonitorLockMs = 100;
const unsigned int PeerLockMs = 1000;
const unsigned int IdleMs = 1;
const unsigned int SendWakeMs = 10;
const unsigned int MonitorPeriodMs = 100;
// How long a session waits for its partner's channel before it ends as a closed one does.
const std::chrono::milliseconds PartnerWaitLimit(5000);

}  // namespace

ComShmSession::ComShmSession(ComShmIoService* ioService, const uint64* sessionId)
    : ComSession(ioService, sessionId),
      shmService(ioService),
      role(ComShmNames::Client),
      closing(1),
      receiveDone(0),
      sendDone(0),
      monitorDone(0),
      finalised(0),
      sendOpen(0),
      receiveBuffer(ComChannelRing::ReceiveBufferSize),
      requesterProcessId(0) {
    sendWake.Create(1, 0, static_cast<const wchar_t*>(nullptr));
    pause.Create(1, 0, static_cast<const wchar_t*>(nullptr));
}

ComShmSession::~ComShmSession() {
    // The records stay their callers': a session destroyed unended reports nothing.
    work.clear();
    incoming.clear();
}

int ComShmSession::IsLocal() { return 1; }

int ComShmSession::DoConnect(const std::wstring&, const std::wstring& port, ComSessionOption*) {
    if (!ComShmNames::IsUsableAddress(port)) return 1;
    if (rendezvous.Open(port) == 0) return 1;
    const std::uint32_t self = GetProcessId();
    Event& event = rendezvous.GetEvent();
    bool placed = false;
    rendezvous.Update(ListenerLockMs, [&](ComShmRendezvous::Fields& fields) {
        if (fields.accepting == 0 || fields.requestPending != 0) return;
        fields.requestPending = 1;
        fields.clientProcessId = self;
        event.Set();
        placed = true;
    });
    // The request comes first: creating "Client" joins whatever channel of that name exists, so
    // only the client whose request was placed may make it.
    if (!placed) {
        rendezvous.Close();
        return 1;
    }
    role = ComShmNames::Client;
    if (CreateOwnChannel(port) == 0) {
        // The accepted partner ends by itself when this channel does not appear in time.
        rendezvous.Close();
        return 1;
    }
    requesterProcessId = 0;
    BeginChains(port);
    return 0;
}

int ComShmSession::Accept(ComListener* listener) {
    if (listener == nullptr || GetStatus() != StatusCreated) return 1;
    const std::wstring listened = listener->GetAddress();
    if (!ComShmNames::IsUsableAddress(listened) || rendezvous.Open(listened) == 0) return 1;
    const std::uint32_t self = GetProcessId();
    std::uint32_t requester = 0;
    rendezvous.Update(ListenerLockMs, [&](ComShmRendezvous::Fields& fields) {
        fields.serverProcessId = self;
        requester = fields.clientProcessId;
    });
    role = ComShmNames::Server;
    if (CreateOwnChannel(listened) == 0) {
        rendezvous.Close();
        return 1;
    }
    requesterProcessId = requester;
    BeginChains(listened);
    return 0;
}

int ComShmSession::CreateOwnChannel(const std::wstring& listened) {
    // An accepted session has no option and gets the default capacity.
    ComShmSessionOption* shmOption = dynamic_cast<ComShmSessionOption*>(GetOption());
    const uint64 requested = shmOption != nullptr ? shmOption->GetChannelSize() : 0;
    receiveBuffer.SetMaxSize(ComChannelRing::ReceiveBufferSize, 1);
    return OwnChannel().Create(listened, role, ComChannelRing::ChooseCapacity(requested));
}

void ComShmSession::BeginChains(const std::wstring& listened) {
    address = listened;
    waitStart = std::chrono::steady_clock::now();
    pause.Reset();
    {
        CsLocker locker(sessionLock);
        remoteAddress = listened;
        closing = 0;
        receiveDone = 0;
        sendDone = 0;
        monitorDone = 0;
        finalised = 0;
        sendOpen = 1;
        SetStatus(StatusOpening);
    }
    PostReceive(&ComShmSession::ConnectWait);
    PostSend(&ComShmSession::SendStep);
    shmService->Start();
}

int ComShmSession::Close() {
    {
        CsLocker locker(sessionLock);
        const int current = GetStatus();
        if (current == StatusClosing || current == StatusClosed) return 0;
        closing = 1;
        remoteAddress.clear();
        SetStatus(StatusClosing);
    }
    sendWake.Set();
    pause.Set();
    return 0;
}

int ComShmSession::Send(unsigned char* data, uint64 size) {
    if (data == nullptr || size == 0) return 1;
    {
        CsLocker locker(sessionLock);
        if (sendOpen == 0) return 1;
        incoming.push_back(ComChannelRing::SendRecord{data, size, 0});
    }
    sendWake.Set();
    return 0;
}

uint64 ComShmSession::GetPendingSendBytes() {
    CsLocker locker(sessionLock);
    uint64 bytes = 0;
    for (const ComChannelRing::SendRecord& record : incoming) bytes += record.size;
    return bytes;
}

uint64 ComShmSession::GetPendingSendCount() {
    CsLocker locker(sessionLock);
    return incoming.size();
}

int ComShmSession::GetRemoteAddress(std::wstring& host, std::wstring& port) {
    CsLocker locker(sessionLock);
    if (IsConnected() == 0) return 1003;
    host = L"127.0.0.1";
    port = remoteAddress;
    return 0;
}

int ComShmSession::GetLocalAddress(std::wstring& host, std::wstring& port) {
    return GetRemoteAddress(host, port);
}

bool ComShmSession::IsClosing() {
    CsLocker locker(sessionLock);
    return closing != 0;
}

void ComShmSession::EndFromStep() {
    {
        CsLocker locker(sessionLock);
        closing = 1;
        SetStatus(StatusClosing);
    }
    sendWake.Set();
    pause.Set();
}

void ComShmSession::Pause(unsigned int ms) { pause.Wait(ms); }

void ComShmSession::ConnectWait() {
    if (!IsClosing() && PeerChannel().Open(address, PeerRole()) != 0) {
        bool connected = false;
        {
            CsLocker locker(sessionLock);
            if (closing == 0) {
                SetStatus(StatusConnected);
                connected = true;
            }
        }
        if (connected) {
            ComSessionObserver* observer = GetObserver();
            if (observer != nullptr) observer->OnSessionConnected(shared_from_this());
            PostReceive(&ComShmSession::ReceiveStep);
            PostMonitor(&ComShmSession::MonitorStep);
            return;
        }
    }
    if (!IsClosing() && IsPartnerLost()) EndFromStep();
    if (IsClosing()) {
        {
            CsLocker locker(sessionLock);
            monitorDone = 1;  // the monitor chain has not started and never will
        }
        PostReceive(&ComShmSession::ReceiveFinal);
        return;
    }
    PostReceive(&ComShmSession::ConnectWait);
    Pause(IdleMs);
}

bool ComShmSession::IsPartnerLost() {
    if (std::chrono::steady_clock::now() - waitStart >= PartnerWaitLimit) return true;
    return requesterProcessId != 0 && IsExistProcess(requesterProcessId) == 0;
}

void ComShmSession::ReceiveStep() {
    if (IsClosing()) {
        PostReceive(&ComShmSession::ReceiveFinal);
        return;
    }
    ComShmChannel& peer = PeerChannel();
    if (peer.Map() == 0) {
        PostReceive(&ComShmSession::ReceiveStep);
        Pause(IdleMs);
        return;
    }
    if (peer.GetDataEvent().Wait(IdleMs) == 0 || peer.GetLock().Lock(PeerLockMs) == 0) {
        PostReceive(&ComShmSession::ReceiveStep);
        return;
    }
    const ComChannelRing::ReadResult result = peer.GetRing().Read(receiveBuffer);
    if (result == ComChannelRing::ReadEmptied) peer.GetDataEvent().Reset();
    peer.GetLock().Unlock();
    if (receiveBuffer.GetSize() > 0) {
        ComSessionObserver* observer = GetObserver();
        if (observer != nullptr) {
            observer->OnSessionReceived(shared_from_this(), receiveBuffer.GetBuffer(),
                                        receiveBuffer.GetSize());
        }
        receiveBuffer.Clear();
    }
    if (result == ComChannelRing::ReadClosed || result == ComChannelRing::ReadBroken) {
        EndFromStep();
        PostReceive(&ComShmSession::ReceiveFinal);
        return;
    }
    PostReceive(&ComShmSession::ReceiveStep);
}

void ComShmSession::ReceiveFinal() {
    PeerChannel().Unmap();
    {
        CsLocker locker(sessionLock);
        receiveDone = 1;
    }
    Finalise();
}

void ComShmSession::SendStep() {
    if (IsClosing()) {
        PostSend(&ComShmSession::SendFinal);
        return;
    }
    ComShmChannel& own = OwnChannel();
    if (own.Map() == 0) {
        PostSend(&ComShmSession::SendStep);
        Pause(IdleMs);
        return;
    }
    // Reset before taking the queue, so that a Send after the take is not missed.
    sendWake.Reset();
    {
        CsLocker locker(sessionLock);
        work.splice(work.end(), incoming);
    }
    if (work.empty()) {
        sendWake.Wait(SendWakeMs);
        PostSend(&ComShmSession::SendStep);
        return;
    }
    SendQueue completed;
    ComChannelRing::WriteResult result = ComChannelRing::WriteNone;
    if (own.GetLock().Lock(0xFFFFFFFF) != 0) {
        result = own.GetRing().Write(work, completed);
        if (result == ComChannelRing::WriteBytes) own.GetDataEvent().Set();
        own.GetLock().Unlock();
    }
    ReportSent(completed);
    if (result == ComChannelRing::WriteBroken) {
        EndFromStep();
        PostSend(&ComShmSession::SendFinal);
        return;
    }
    PostSend(&ComShmSession::SendStep);
    // The ring is full: give the reader a moment instead of spinning on the lock.
    if (result == ComChannelRing::WriteNone) Pause(IdleMs);
}

void ComShmSession::MarkOwnChannelClosed() {
    ComShmChannel& own = OwnChannel();
    if (own.Map() == 0) return;
    if (own.GetLock().Lock(0xFFFFFFFF) == 0) return;
    own.GetRing().MarkClosed();
    own.GetDataEvent().Set();
    own.GetLock().Unlock();
}

void ComShmSession::SendFinal() {
    // The send chain owns the channel, so it is the one that tells the reader the writer is gone.
    MarkOwnChannelClosed();
    OwnChannel().Unmap();
    SendQueue canceled;
    canceled.swap(work);
    {
        CsLocker locker(sessionLock);
        canceled.splice(canceled.end(), incoming);
        sendOpen = 0;
    }
    ReportCanceled(canceled);
    {
        CsLocker locker(sessionLock);
        sendDone = 1;
    }
    Finalise();
}

void ComShmSession::MonitorStep() {
    if (IsClosing()) {
        PostMonitor(&ComShmSession::MonitorFinal);
        return;
    }
    const bool server = role == ComShmNames::Server;
    std::uint32_t partner = 0;
    rendezvous.Update(MonitorLockMs, [&](ComShmRendezvous::Fields& fields) {
        partner = server ? fields.clientProcessId : fields.serverProcessId;
    });
    if (partner != 0 && IsExistProcess(partner) == 0) {
        rendezvous.Update(MonitorLockMs,
                          [](ComShmRendezvous::Fields& fields) { fields.peerGone = 1; });
        EndFromStep();
        PostMonitor(&ComShmSession::MonitorFinal);
        return;
    }
    PostMonitor(&ComShmSession::MonitorStep);
    Pause(MonitorPeriodMs);
}

void ComShmSession::MonitorFinal() {
    {
        CsLocker locker(sessionLock);
        monitorDone = 1;
    }
    Finalise();
}

void ComShmSession::Finalise() {
    {
        CsLocker locker(sessionLock);
        if (receiveDone == 0 || sendDone == 0 || monitorDone == 0 || finalised != 0) return;
        finalised = 1;
    }
    rendezvous.Close();
    serverChannel.Close();
    clientChannel.Close();
    {
        CsLocker locker(sessionLock);
        SetStatus(StatusClosed);
    }
    ComSessionObserver* observer = GetObserver();
    if (observer != nullptr) observer->OnSessionDisconnected(shared_from_this());
}

void ComShmSession::PostReceive(void (ComShmSession::*step)()) {
    shmService->GetReceivePool().Post(boost::bind(step, shared_from_this()));
}

void ComShmSession::PostSend(void (ComShmSession::*step)()) {
    shmService->GetSendPool().Post(boost::bind(step, shared_from_this()));
}

void ComShmSession::PostMonitor(void (ComShmSession::*step)()) {
    shmService->GetMonitorPool().Post(boost::bind(step, shared_from_this()));
}

void ComShmSession::ReportSent(SendQueue& records) {
    ComSessionObserver* observer = GetObserver();
    if (observer == nullptr) return;
    for (const ComChannelRing::SendRecord& record : records) {
        observer->OnSessionSent(shared_from_this(), record.data, record.size, record.written);
    }
}

void ComShmSession::ReportCanceled(SendQueue& records) {
    ComSessionObserver* observer = GetObserver();
    if (observer == nullptr) return;
    for (const ComChannelRing::SendRecord& record : records) {
        observer->OnSessionSendCanceled(shared_from_this(), record.data, record.size,
                                        record.written);
    }
}

}  // namespace Vorn
