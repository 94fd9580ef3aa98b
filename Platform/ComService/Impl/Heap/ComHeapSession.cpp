#include "Platform/ComService/Impl/Heap/ComHeapSession.h"

#include <boost/bind/bind.hpp>

#include "Bases/Process.h"
#include "Platform/ComService/ComHeapSessionOption.h"
#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/ComPooledIoService.h"
#include "Platform/ComService/Impl/ComSessionObserver.h"
#include "Platform/ComService/Impl/Heap/ComHeapRing.h"

namespace Vorn {

namespace {

const unsigned int ListenerMutexMs = 5000;
const unsigned int MonitorMutexMs = 100;
const unsigned int StepPauseMs = 1;
const unsigned int SendWakeMs = 10;
const unsigned int MonitorPauseMs = 100;

// Holds a channel lock taken through this session's mapping, and orders the ring's passes.
class ChannelPass {
public:
    ChannelPass(ComHeapRendezvousBlock::Slot& slot, ComHeapRing& ring, bool wait)
        : lock(*slot.Lock()), ring(ring), held(wait ? lock.Lock() : lock.TryLock()) {
        if (held) ring.Enter();
    }
    ~ChannelPass() {
        if (!held) return;
        ring.Leave();
        lock.Unlock();
    }
    ChannelPass(const ChannelPass&) = delete;
    ChannelPass& operator=(const ChannelPass&) = delete;

    bool IsHeld() const { return held != 0; }

private:
    SharedCs& lock;
    ComHeapRing& ring;
    const int held;
};

}  // namespace

ComHeapSession::ComHeapSession(ComPooledIoService* ioService, const uint64* sessionId)
    : ComSession(ioService, sessionId),
      pools(ioService),
      block(nullptr),
      role(0),
      ownSlot(nullptr),
      ownRing(nullptr),
      peerSlot(nullptr),
      peerRing(nullptr),
      closing(1),
      sendEnded(0),
      receiveDone(0),
      sendDone(0),
      monitorDone(0),
      finalised(0),
      receiveBuffer(100) {
    sendWake.Create(1, 0, nullptr);
    pause.Create(1, 0, nullptr);
}

// Runs only when no task holds the session any more: the transport dropped its chains unrun.
ComHeapSession::~ComHeapSession() {
    if (ownSlot != nullptr) {
        MarkOwnChannelClosed();
        ReleaseChannel(ownSlot);
    }
    if (peerSlot != nullptr) ReleaseChannel(peerSlot);
    AbandonOpen();
}

int ComHeapSession::IsLocal() { return 1; }

int ComHeapSession::DoConnect(const std::wstring& /*host*/, const std::wstring& port,
                              ComSessionOption* option) {
    if (weak_from_this().expired() || rendezvous.Open(port) == 0) return 1;
    block = rendezvous.Map();
    Mutex& listenerMutex = rendezvous.GetMutex();
    if (block != nullptr && listenerMutex.Lock(ListenerMutexMs) != 0) {
        if (block->accepting != 0 && block->requestPending == 0 &&
            block->listenerProcessId == GetProcessId() && MakeChannel(block->channelB, option)) {
            block->requestPending = 1;
            rendezvous.GetEvent().Set();
        }
        listenerMutex.Unlock();
    }
    if (ownSlot == nullptr) {
        AbandonOpen();
        return 1;
    }
    role = 0;
    partnerDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PartnerWaitMs);
    BeginOpen(port);
    return 0;
}

int ComHeapSession::Accept(ComListener* listener) {
    const std::wstring address = listener != nullptr ? listener->GetAddress() : std::wstring();
    if (listener != nullptr && !weak_from_this().expired() && rendezvous.Open(address) != 0) {
        block = rendezvous.Map();
        Mutex& listenerMutex = rendezvous.GetMutex();
        if (block != nullptr && listenerMutex.Lock(ListenerMutexMs) != 0) {
            MakeChannel(block->channelA, nullptr);
            listenerMutex.Unlock();
        }
    }
    if (ownSlot == nullptr) {
        AbandonOpen();
        EndFailedAccept();
        return 1;
    }
    role = 1;
    BeginOpen(address);
    return 0;
}

void ComHeapSession::BeginOpen(const std::wstring& address) {
    {
        CsLocker guard(lock);
        remoteAddress = address;
        closing = 0;
        sendEnded = 0;
        receiveDone = 0;
        sendDone = 0;
        monitorDone = 0;
        finalised = 0;
    }
    pause.Reset();
    SetStatus(StatusOpening);
    Post(pools->GetReceivePool(), &ComHeapSession::ConnectWait);
    Post(pools->GetSendPool(), &ComHeapSession::SendStep);
    pools->Start();
}

void ComHeapSession::AbandonOpen() {
    rendezvous.Unmap(block);
    block = nullptr;
    rendezvous.Close();
}

void ComHeapSession::EndFailedAccept() {
    ComChannelRing::SendQueue canceled;
    {
        CsLocker guard(lock);
        canceled.swap(incoming);
        sendEnded = 1;
    }
    Report(canceled, false);
    SetStatus(StatusClosed);
    if (ComSessionObserver* observer = GetObserver()) {
        observer->OnSessionDisconnected(shared_from_this());
    }
}

bool ComHeapSession::MakeChannel(Slot& slot, ComSessionOption* option) {
    uint64 requested = 0;
    if (auto* heapOption = dynamic_cast<ComHeapSessionOption*>(option)) {
        requested = heapOption->GetChannelSize();
    }
    receiveBuffer.SetMaxSize(ComChannelRing::ReceiveBufferSize, 1);
    // A slot somebody still holds is not ours to replace.
    if (slot.refCount != 0) return false;
    if (slot.ring != nullptr) {
        ComHeapRing::Destroy(slot.ring);
        slot.ring = nullptr;
    }
    ComHeapRing* ring = ComHeapRing::Create(ComChannelRing::ChooseCapacity(requested));
    if (ring == nullptr) return false;
    SharedEvent::Init(slot.dataEvent);
    slot.Lock()->Lock();
    slot.ring = ring;
    slot.refCount += 1;
    slot.Lock()->Unlock();
    ownSlot = &slot;
    ownRing = ring;
    return true;
}

int ComHeapSession::Close() {
    {
        CsLocker guard(lock);
        closing = 1;
        remoteAddress.clear();
        SetStatus(StatusClosing);
    }
    sendWake.Set();
    pause.Set();
    return 0;
}

void ComHeapSession::EndFromStep() {
    {
        CsLocker guard(lock);
        closing = 1;
        SetStatus(StatusClosing);
    }
    sendWake.Set();
    pause.Set();
}

int ComHeapSession::Send(unsigned char* data, uint64 size) {
    {
        CsLocker guard(lock);
        if (sendEnded != 0) return 1;
        incoming.push_back(ComChannelRing::SendRecord{data, size, 0});
    }
    sendWake.Set();
    return 0;
}

uint64 ComHeapSession::GetPendingSendBytes() {
    CsLocker guard(lock);
    uint64 bytes = 0;
    for (const ComChannelRing::SendRecord& record : incoming) bytes += record.size;
    return bytes;
}

uint64 ComHeapSession::GetPendingSendCount() {
    CsLocker guard(lock);
    return incoming.size();
}

int ComHeapSession::GetRemoteAddress(std::wstring& address, std::wstring& port) {
    if (IsConnected() == 0) return 1003;
    CsLocker guard(lock);
    address = L"127.0.0.1";
    port = remoteAddress;
    return 0;
}

int ComHeapSession::GetLocalAddress(std::wstring& address, std::wstring& port) {
    return GetRemoteAddress(address, port);
}

void ComHeapSession::Post(ThreadTaskPool& pool, Step step) {
    pool.Post(boost::bind(step, shared_from_this()));
}

bool ComHeapSession::IsClosing() {
    CsLocker guard(lock);
    return closing != 0;
}

ComHeapRendezvousBlock::Slot& ComHeapSession::PeerSlot() {
    return role == 1 ? block->channelB : block->channelA;
}

ComHeapSession::PartnerState ComHeapSession::FindPartner() {
    Mutex& listenerMutex = rendezvous.GetMutex();
    if (block == nullptr || listenerMutex.Lock(ListenerMutexMs) == 0) return PartnerWaiting;
    Slot& peer = PeerSlot();
    PartnerState state = PartnerWaiting;
    if (peer.ring != nullptr) {
        peer.Lock()->Lock();
        peer.refCount += 1;
        peerSlot = &peer;
        peerRing = peer.ring;
        peer.Lock()->Unlock();
        state = PartnerFound;
    } else if (role == 1) {
        // The client made its channel before it placed the request: if the channel is gone, the
        // client has ended already and will never come.
        state = PartnerGone;
    }
    listenerMutex.Unlock();
    return state;
}

void ComHeapSession::ConnectWait() {
    PartnerState state = IsClosing() ? PartnerGone : FindPartner();
    if (state == PartnerWaiting && role == 0 &&
        std::chrono::steady_clock::now() >= partnerDeadline) {
        state = PartnerGone;
    }
    if (state == PartnerWaiting) {
        Post(pools->GetReceivePool(), &ComHeapSession::ConnectWait);
        pause.Wait(StepPauseMs);
        return;
    }
    bool connected = false;
    {
        CsLocker guard(lock);
        if (state == PartnerFound && closing == 0) {
            SetStatus(StatusConnected);
            connected = true;
        } else {
            // The monitor chain has not started and never will.
            monitorDone = 1;
        }
    }
    if (!connected) {
        EndFromStep();
        Post(pools->GetReceivePool(), &ComHeapSession::ReceiveFinal);
        return;
    }
    if (ComSessionObserver* observer = GetObserver()) {
        observer->OnSessionConnected(shared_from_this());
    }
    Post(pools->GetReceivePool(), &ComHeapSession::ReceiveStep);
    Post(pools->GetMonitorPool(), &ComHeapSession::MonitorStep);
}

void ComHeapSession::ReceiveStep() {
    if (IsClosing()) {
        Post(pools->GetReceivePool(), &ComHeapSession::ReceiveFinal);
        return;
    }
    SharedEvent* dataEvent = peerSlot->DataEvent();
    if (dataEvent->Wait(StepPauseMs) == 0) {
        Post(pools->GetReceivePool(), &ComHeapSession::ReceiveStep);
        return;
    }
    ComChannelRing::ReadResult result;
    {
        ChannelPass pass(*peerSlot, *peerRing, false);
        if (!pass.IsHeld()) {
            Post(pools->GetReceivePool(), &ComHeapSession::ReceiveStep);
            return;
        }
        result = peerRing->View().Read(receiveBuffer);
        if (result == ComChannelRing::ReadEmptied) dataEvent->Reset();
    }
    if (receiveBuffer.GetSize() > 0) {
        if (ComSessionObserver* observer = GetObserver()) {
            observer->OnSessionReceived(shared_from_this(), receiveBuffer.GetBuffer(),
                                        receiveBuffer.GetSize());
        }
        receiveBuffer.Clear();
    }
    if (result == ComChannelRing::ReadClosed || result == ComChannelRing::ReadBroken) {
        EndFromStep();
        Post(pools->GetReceivePool(), &ComHeapSession::ReceiveFinal);
        return;
    }
    Post(pools->GetReceivePool(), &ComHeapSession::ReceiveStep);
}

void ComHeapSession::ReceiveFinal() {
    if (peerSlot != nullptr) {
        ReleaseChannel(peerSlot);
        peerSlot = nullptr;
        peerRing = nullptr;
    }
    {
        CsLocker guard(lock);
        receiveDone = 1;
    }
    Finalise();
}

void ComHeapSession::SendStep() {
    {
        CsLocker guard(lock);
        if (closing != 0) {
            Post(pools->GetSendPool(), &ComHeapSession::SendFinal);
            return;
        }
        // Reset before taking the records, so that a Send after this point wakes the wait below.
        sendWake.Reset();
        work.splice(work.end(), incoming);
    }
    if (work.empty()) {
        sendWake.Wait(SendWakeMs);
        Post(pools->GetSendPool(), &ComHeapSession::SendStep);
        return;
    }
    ComChannelRing::SendQueue completed;
    ComChannelRing::WriteResult result;
    {
        ChannelPass pass(*ownSlot, *ownRing, true);
        result = ownRing->View().Write(work, completed);
        if (result == ComChannelRing::WriteBytes) ownSlot->DataEvent()->Set();
    }
    Report(completed, true);
    if (result == ComChannelRing::WriteBroken) {
        EndFromStep();
        Post(pools->GetSendPool(), &ComHeapSession::SendFinal);
        return;
    }
    Post(pools->GetSendPool(), &ComHeapSession::SendStep);
    // The ring is full: the reader needs a moment to take bytes.
    if (result == ComChannelRing::WriteNone && !work.empty()) pause.Wait(StepPauseMs);
}

void ComHeapSession::SendFinal() {
    if (ownSlot != nullptr) {
        MarkOwnChannelClosed();
        ReleaseChannel(ownSlot);
        ownSlot = nullptr;
        ownRing = nullptr;
    }
    ComChannelRing::SendQueue canceled;
    canceled.swap(work);
    {
        CsLocker guard(lock);
        canceled.splice(canceled.end(), incoming);
        sendEnded = 1;
    }
    Report(canceled, false);
    {
        CsLocker guard(lock);
        sendDone = 1;
    }
    Finalise();
}

void ComHeapSession::MonitorStep() {
    if (IsClosing()) {
        Post(pools->GetMonitorPool(), &ComHeapSession::MonitorFinal);
        return;
    }
    bool peerGone = false;
    Mutex& listenerMutex = rendezvous.GetMutex();
    if (listenerMutex.Lock(MonitorMutexMs) != 0) {
        Slot& peer = PeerSlot();
        peer.Lock()->Lock();
        peerGone = peer.refCount == 0;
        peer.Lock()->Unlock();
        listenerMutex.Unlock();
    }
    if (peerGone) {
        EndFromStep();
        Post(pools->GetMonitorPool(), &ComHeapSession::MonitorFinal);
        return;
    }
    Post(pools->GetMonitorPool(), &ComHeapSession::MonitorStep);
    pause.Wait(MonitorPauseMs);
}

void ComHeapSession::MonitorFinal() {
    {
        CsLocker guard(lock);
        monitorDone = 1;
    }
    Finalise();
}

void ComHeapSession::Finalise() {
    {
        CsLocker guard(lock);
        if (receiveDone == 0 || sendDone == 0 || monitorDone == 0 || finalised != 0) return;
        finalised = 1;
    }
    AbandonOpen();
    SetStatus(StatusClosed);
    if (ComSessionObserver* observer = GetObserver()) {
        observer->OnSessionDisconnected(shared_from_this());
    }
}

void ComHeapSession::MarkOwnChannelClosed() {
    ChannelPass pass(*ownSlot, *ownRing, true);
    ownRing->View().MarkClosed();
    ownSlot->DataEvent()->Set();
}

void ComHeapSession::ReleaseChannel(Slot* slot) {
    Mutex& listenerMutex = rendezvous.GetMutex();
    if (listenerMutex.Lock(ListenerMutexMs) == 0) return;
    slot->Lock()->Lock();
    if (slot->refCount > 0 && --slot->refCount == 0) {
        ComHeapRing::Destroy(slot->ring);
        slot->ring = nullptr;
    }
    slot->Lock()->Unlock();
    listenerMutex.Unlock();
}

void ComHeapSession::Report(ComChannelRing::SendQueue& records, bool sent) {
    ComSessionObserver* observer = GetObserver();
    if (observer == nullptr) return;
    for (const ComChannelRing::SendRecord& record : records) {
        if (sent) {
            observer->OnSessionSent(shared_from_this(), record.data, record.size, record.written);
        } else {
            observer->OnSessionSendCanceled(shared_from_this(), record.data, record.size,
                                            record.written);
        }
    }
}

}  // namespace Vorn
