#include "Platform/ComService/Impl/Local/ComLocalSession.h"

#include <cassert>
#include <utility>

#include "Bases/CpuPause.h"
#include "Platform/ComService/Impl/ComSessionCauseOf.h"
#include "Platform/ComService/Impl/ComSessionObserver.h"
#include "Platform/ComService/Impl/Local/ComPoolPace.h"
#include "Platform/ComService/Impl/Local/ComPooledIoService.h"

namespace Vorn {

namespace {

// The pause of a step that found nothing to do.
const unsigned int StepPauseMs = 1;
// The pause of an idle step whose every cause of work signals its pool: Send for an idle send
// step, a partner in this process (every write into an emptied ring, and its close) for an idle
// receive step. Only a safety net, so it may be long: an idle pool of many sessions then costs
// little.
const unsigned int SignalledPauseMs = 100;
// The pause on its partner's data event of a receive step alone in its pool, whose partner
// cannot signal the pool. Only a safety net: the partner's writes and close set the event, the
// pool's signals (a close, the stop, a new session's steps) end the pause too, and the monitor
// chain looks for a dead partner.
const unsigned int AlonePauseMs = 1000;
// The most runs given in place that one receive step delivers: enough to spread the step's cost
// over several of them, few enough that the pool's other sessions do not wait long.
const int InPlaceRunsPerStep = 8;
// The pauses (CpuPause, a few microseconds in all) that a send chain in a stream of small
// records lets go by before it takes the records that came during its pass. Each take moves the
// lines that Send filled, and the lock's, to the chain's core, and Send then waits to have them
// back: fewer, larger takes leave Send more of its time. A lone record never waits for them, nor
// a stream whose last take brought StreamGatherBytes or more, whose copies outweigh the take.
const int StreamGatherPauses = 200;
const uint64 StreamGatherBytes = 16384;

}  // namespace

ComLocalSession::ComLocalSession(ComPooledIoService* service, const uint64* id,
                                 uint64 receiveBufferSize, bool queuesBeforeOpen)
    : ComSession(service, id),
      pools(service),
      receiveBuffer(receiveBufferSize),
      ownSide(nullptr),
      peerSide(nullptr),
      closing(1),
      receiveDone(0),
      sendDone(0),
      monitorDone(0),
      finalised(0),
      sendRefused(queuesBeforeOpen ? 0 : 1),
      writing(0),
      backlog(0),
      ownReady(0),
      passKept(false),
      keptBytes(0),
      lingering(false) {}

ComLocalSession::~ComLocalSession() = default;

int ComLocalSession::IsLocal() { return 1; }

void ComLocalSession::Announce(const std::wstring& listenAddress) {
    CsLocker guard(sessionLock);
    remoteAddress = listenAddress;
}

// A close asked for before the open (from inside OnSessionAccepted) wins: the chains start
// closing and end the session at their first turn, as after any other close.
void ComLocalSession::BeginChains(const std::wstring& address, ComLocalChannel& ownChannel,
                                  ComLocalChannel& peerChannel) {
    ownSide = &ownChannel;
    peerSide = &peerChannel;
    {
        CsLocker guard(sessionLock);
        // Every chain of an earlier opening has ended: the session was finalised or never ran.
        assert(finalised != 0 || (receiveDone == 0 && sendDone == 0 && monitorDone == 0));
        const bool closeAsked = GetStatus() == StatusClosing;
        if (!closeAsked) remoteAddress = address;
        closing.store(closeAsked ? 1 : 0);
        receiveDone = 0;
        sendDone = 0;
        monitorDone = 0;
        finalised = 0;
        lingering = false;
        if (!closeAsked) SetStatus(StatusOpening);
        std::lock_guard<ComSpinLock> sendGuard(sendLock);
        sendRefused = 0;
        writing = 0;
        backlog = 0;
        ownReady = 0;
    }
    passKept = false;
    pools->Enlist(shared_from_this());
    Post(ReceiveChain, StepConnectWait);
    Post(SendChain, StepSend);
    // A pool may be pausing on another session's behalf: the new steps need not wait for it.
    PaceOf(ReceiveChain).Signal();
    PaceOf(SendChain).Signal();
    pools->Start();
}

bool ComLocalSession::RaiseClosing(ClosingCause cause) {
    {
        CsLocker guard(sessionLock);
        const int current = GetStatus();
        const bool unlessEnding = cause == CloseCalledUnlessEnding || cause == TransportStops;
        if (unlessEnding && (current == StatusClosing || current == StatusClosed)) return false;
        closing.store(1);
        if (cause == CloseCalled || cause == CloseCalledUnlessEnding) remoteAddress.clear();
        SetStatus(StatusClosing);
    }
    if (cause != EndFound)
        RecordCause(CauseOf(ComSessionStep::ClosedHere,
                            cause == TransportStops ? "the transport stopped" : ""));
    // Every chain may be parked or pausing: none of them may delay the end.
    Unpark(ReceiveChain);
    Unpark(SendChain);
    for (Chain chain : {ReceiveChain, SendChain, MonitorChain}) PaceOf(chain).Signal();
    return true;
}

void ComLocalSession::EndFromStep() { RaiseClosing(EndFound); }

void ComLocalSession::EndForStop() { RaiseClosing(TransportStops); }

bool ComLocalSession::IsClosing() { return closing.load() != 0; }

int ComLocalSession::Send(unsigned char* data, uint64 size) {
    ComSendQueue::Record record;
    bool direct = false;
    boost::shared_ptr<ComLocalSession> parked;
    {
        std::lock_guard<ComSpinLock> guard(sendLock);
        if (sendRefused != 0) return 1;
        record = queue.AdmitSerialised(data, size);
        const bool first = incoming.empty();
        if (first && closing.load() == 0 && ownReady != 0 && writing == 0 && backlog == 0) {
            writing = 1;
            direct = true;
        } else {
            incoming.push_back(Handed{data, size});
            // The send chain takes the whole queue at once, so only the record that finds it
            // empty has to wake it: one that joins others is taken with them. Whoever holds the
            // write pass looks at the queue as it lets the pass go, so while a pass is under
            // way nobody needs waking either.
            if (!first || writing != 0) return 0;
            parked.swap(sendParked);
        }
    }
    if (direct) {
        WriteDirect(record);
    } else if (parked) {
        PostHeld(std::move(parked), SendChain, StepSend);
    } else {
        PaceOf(SendChain).Signal();
    }
    return 0;
}

// Holding the write pass, the caller owns the queue: the record joins it there, and whatever of
// it the pass does not write, and its report, are the send chain's. A pass that finds the header
// broken copies nothing, so the send chain's own pass then ends the session.
void ComLocalSession::WriteDirect(const ComSendQueue::Record& record) {
    queue.Push(record);
    ownSide->Write(queue, copyChooser, false);
    const int unwritten = HasUnwritten() ? 1 : 0;
    boost::shared_ptr<ComLocalSession> parked;
    {
        std::lock_guard<ComSpinLock> guard(sendLock);
        writing = 0;
        backlog = unwritten;
        parked.swap(sendParked);
    }
    if (parked) {
        PostHeld(std::move(parked), SendChain, StepSend);
    } else {
        PaceOf(SendChain).Signal();
    }
}

bool ComLocalSession::HasUnwritten() const {
    return queue.Peek(1, [](const unsigned char*, uint64) { return false; }) != 0;
}

uint64 ComLocalSession::GetPendingSendBytes() { return queue.PendingBytes(); }

uint64 ComLocalSession::GetPendingSendCount() { return queue.PendingCount(); }

// The address is known from the announcement or the open on; it goes with a close or an end.
int ComLocalSession::GetRemoteAddress(std::wstring& address, std::wstring& port) {
    CsLocker guard(sessionLock);
    const int state = GetStatus();
    const bool open = state == StatusCreated || state == StatusOpening || state == StatusConnected;
    if (!open || remoteAddress.empty()) return 1003;
    address = L"127.0.0.1";
    port = remoteAddress;
    return 0;
}

int ComLocalSession::GetLocalAddress(std::wstring& address, std::wstring& port) {
    return GetRemoteAddress(address, port);
}

ThreadTaskPool& ComLocalSession::PoolOf(Chain chain) {
    switch (chain) {
        case ReceiveChain:
            return pools->GetReceivePool();
        case SendChain:
            return pools->GetSendPool();
        default:
            return pools->GetMonitorPool();
    }
}

ComPoolPace& ComLocalSession::PaceOf(Chain chain) {
    switch (chain) {
        case ReceiveChain:
            return pools->GetReceivePace();
        case SendChain:
            return pools->GetSendPace();
        default:
            return pools->GetMonitorPace();
    }
}

ComPoolPace& ComLocalSession::GetReceivePace() { return PaceOf(ReceiveChain); }

ComPoolPace& ComLocalSession::GetSendPace() { return PaceOf(SendChain); }

thread_local ComLocalSession::StepTask* ComLocalSession::runningStep = nullptr;

void ComLocalSession::StepTask::operator()() {
    ComLocalSession* const self = static_cast<ComLocalSession*>(session.get());
    runningStep = this;
    self->Run(chain, step);
    runningStep = nullptr;
}

const boost::shared_ptr<ComSession>& ComLocalSession::StepHold() const {
    assert(runningStep != nullptr && runningStep->session.get() == this);
    return runningStep->session;
}

void ComLocalSession::Post(Chain chain, Step step) {
    StepTask* const running = runningStep;
    if (running != nullptr && running->chain == chain && running->session.get() == this) {
        PostHeld(std::move(running->session), chain, step);
    } else {
        PostHeld(shared_from_this(), chain, step);
    }
}

void ComLocalSession::PostHeld(boost::shared_ptr<ComSession>&& self, Chain chain, Step step) {
    PaceOf(chain).Posted();
    PoolOf(chain).Post(StepTask{std::move(self), chain, step});
}

void ComLocalSession::Run(Chain chain, Step step) {
    ComPoolPace& pace = PaceOf(chain);
    pace.Started();
    switch (step) {
        case StepConnectWait:
            ConnectWait();
            break;
        case StepReceive:
            ReceiveStep();
            break;
        case StepReceiveFinal:
            ReceiveFinal();
            break;
        case StepSend:
            SendStep();
            break;
        case StepSendFinal:
            SendFinal();
            break;
        case StepMonitor:
            MonitorStep();
            break;
        case StepMonitorFinal:
            MonitorFinal();
            break;
    }
    pace.Finished();
}

void ComLocalSession::Idle(Chain chain, unsigned int ms) {
    ComPoolPace& pace = PaceOf(chain);
    if (const unsigned int pause = pace.Idle(ms)) pace.Pause(pause);
}

void ComLocalSession::ConnectWait() {
    const PartnerState state = IsClosing() ? PartnerGone : FindPartner();
    if (state == PartnerWaiting) {
        Post(ReceiveChain, StepConnectWait);
        Idle(ReceiveChain, StepPauseMs);
        return;
    }
    bool connected = false;
    {
        CsLocker guard(sessionLock);
        if (state == PartnerFound && closing.load() == 0) {
            SetStatus(StatusConnected);
            connected = true;
        } else {
            // The monitor chain has not started and never will.
            assert(monitorDone == 0);
            monitorDone = 1;
        }
    }
    if (!connected) {
        if (state == PartnerGone)
            RecordCause(CauseOf(ComSessionStep::PartnerGone, "the partner's channel did not come"));
        EndFromStep();
        Post(ReceiveChain, StepReceiveFinal);
        return;
    }
    if (ComSessionObserver* watcher = GetObserver()) {
        watcher->OnSessionConnected(shared_from_this());
    }
    Post(ReceiveChain, StepReceive);
    Post(MonitorChain, StepMonitor);
}

void ComLocalSession::ReceiveStep() {
    if (IsClosing()) {
        Post(ReceiveChain, StepReceiveFinal);
        return;
    }
    if (!peerSide->PrepareRead()) {
        Post(ReceiveChain, StepReceive);
        Idle(ReceiveChain, StepPauseMs);
        return;
    }
    if (peerSide->WakesReader() && peerSide->WaitData(0) == 0) {
        if (PaceOf(ReceiveChain).ParkDue()) {
            ParkReceive();
        } else {
            Post(ReceiveChain, StepReceive);
            Idle(ReceiveChain, SignalledPauseMs);
        }
        return;
    }
    ComChannelRing::ReadResult result = ComChannelRing::ReadMore;
    if (!AwaitPeerData() || !ReadPeer(result)) {
        Post(ReceiveChain, StepReceive);
        return;
    }
    if (result == ComChannelRing::ReadClosed || result == ComChannelRing::ReadBroken) {
        RecordCause(result == ComChannelRing::ReadClosed
                        ? CauseOf(ComSessionStep::ClosedByPeer)
                        : CauseOf(ComSessionStep::Read, "the partner's channel is broken"));
        EndFromStep();
        Post(ReceiveChain, StepReceiveFinal);
        return;
    }
    Post(ReceiveChain, StepReceive);
}

// An idle round of a pool whose partners cannot wake it pauses on this session's data event:
// briefly when the round served other sessions too, whose data would wait meanwhile, and long
// when this session is the pool's only one (the pool's signals then end the pause early).
// A session whose writer rings the pool's doorbell lets the round pause on that instead, for as
// long as the other sessions of the round allow. The doorbell is reset once the pause ends,
// before the next round looks at any session: a ring after the reset ends the next pause, one
// before it set a data event that the next round finds.
bool ComLocalSession::AwaitPeerData() {
    if (peerSide->WaitData(0) != 0) return true;
    ComPoolPace& pace = PaceOf(ReceiveChain);
    Event* doorbell = peerSide->GetDoorbell();
    const unsigned int pause = pace.Idle(doorbell != nullptr ? SignalledPauseMs : StepPauseMs);
    if (pause == 0) return false;
    if (pace.RoundWasAlone()) return pace.PauseOn(peerSide->GetDataEvent(), AlonePauseMs) != 0;
    if (doorbell == nullptr) return peerSide->WaitData(pause) != 0;
    pace.PauseOn(*doorbell, pause);
    doorbell->Reset();
    return peerSide->WaitData(0) != 0;
}

// The chain is marked parked before the partner is asked, so that a DataArrived that comes at
// once finds it so.
void ComLocalSession::ParkReceive() {
    bool parking;
    {
        CsLocker guard(sessionLock);
        parking = closing.load() == 0;
        if (parking) receiveParked = shared_from_this();
    }
    PaceOf(ReceiveChain).Parked();
    if (!parking) {
        Post(ReceiveChain, StepReceive);
    } else if (!peerSide->SleepUntilData(*this)) {
        Unpark(ReceiveChain);
    }
}

void ComLocalSession::DataArrived() { Unpark(ReceiveChain); }

void ComLocalSession::Unpark(Chain chain) {
    boost::shared_ptr<ComLocalSession> parked;
    if (chain == SendChain) {
        std::lock_guard<ComSpinLock> guard(sendLock);
        parked.swap(sendParked);
    } else {
        CsLocker guard(sessionLock);
        parked.swap(receiveParked);
    }
    if (parked) {
        PostHeld(std::move(parked), chain, chain == SendChain ? StepSend : StepReceive);
    }
}

// Bytes given in place stay held in the ring while they are delivered, with the channel lock let
// go, and leave it only once the observer has returned. Runs given in place are large, so a few
// of them follow one another in one step (a large buffer crosses in runs of the receive buffer's
// size), unless the session is closing.
bool ComLocalSession::ReadPeer(ComChannelRing::ReadResult& result) {
    ComChannelRing::Run inPlace;
    if (!peerSide->Read(receiveBuffer, inPlace, result)) return false;
    for (int runs = 1; inPlace.size > 0; ++runs) {
        Deliver(inPlace.data, inPlace.size);
        result = peerSide->Consume(inPlace.size);
        if (result != ComChannelRing::ReadMore || runs == InPlaceRunsPerStep || IsClosing() ||
            !peerSide->Read(receiveBuffer, inPlace, result))
            return true;
    }
    if (receiveBuffer.GetSize() == 0) return true;
    Deliver(receiveBuffer.GetBuffer(), receiveBuffer.GetSize());
    receiveBuffer.Clear();
    return true;
}

void ComLocalSession::Deliver(unsigned char* data, uint64 size) {
    if (ComSessionObserver* watcher = GetObserver()) {
        watcher->OnSessionReceived(shared_from_this(), data, size);
    }
}

void ComLocalSession::ReceiveFinal() {
    peerSide->EndReading();
    {
        CsLocker guard(sessionLock);
        assert(closing.load() != 0 && receiveDone == 0);
        receiveDone = 1;
    }
    Finalise();
}

// The send chain holds the write pass (`writing`) for everything it does with the queue, its
// reports included; a Send meanwhile queues in `incoming`. The end waits for a Send's pass to
// finish: once closing is seen with no pass under way, no Send starts one any more.
void ComLocalSession::SendStep() {
    bool passUnderWay = false;
    bool ending;
    if (passKept) {
        ending = closing.load() != 0;
    } else {
        std::lock_guard<ComSpinLock> guard(sendLock);
        passUnderWay = writing != 0;
        ending = closing.load() != 0;
        if (!passUnderWay) writing = 1;
    }
    if (passUnderWay) {
        // A Send's pass signals this pool as it ends.
        Post(SendChain, StepSend);
        Idle(SendChain, SignalledPauseMs);
        return;
    }
    ReportCompleted(StepHold(), queue);
    if (ending || !ownSide->PrepareWrite()) {
        const bool came = LetPassGo();
        if (ending) {
            EndSendChain();
            return;
        }
        Post(SendChain, StepSend);
        if (!came) Idle(SendChain, StepPauseMs);
        return;
    }
    WritePass();
}

void ComLocalSession::EndSendChain() {
    if (LingerForPartner()) {
        Post(SendChain, StepSend);
        Idle(SendChain, StepPauseMs);
        return;
    }
    Post(SendChain, StepSendFinal);
}

// Holding the write pass, with what was written before reported. A record left unwritten means
// the ring was full: without room, a pass would only take the lock from the reader that is
// making some.
void ComLocalSession::WritePass() {
    const bool ringFull = !queue.IsEmpty() && !ownSide->SeemsToHaveRoom();
    const bool parkDue = !ringFull && PaceOf(SendChain).ParkDue();
    const bool streaming = passKept && keptBytes < StreamGatherBytes;
    if (!passKept) {
        std::lock_guard<ComSpinLock> guard(sendLock);
        ownReady = 1;
        taken.swap(incoming);
    }
    passKept = false;
    QueueTaken();
    const bool pass = !queue.IsEmpty() && !ringFull;
    bool parking = false;
    bool came = false;
    if (!pass) {
        std::lock_guard<ComSpinLock> guard(sendLock);
        writing = 0;
        backlog = queue.IsEmpty() ? 0 : 1;
        came = !incoming.empty();
        // Nothing queued: the next Send, or the start of the end, posts the step again.
        parking = parkDue && queue.IsEmpty() && !came && closing.load() == 0;
        if (parking) sendParked = shared_from_this();
    }
    if (parking) {
        PaceOf(SendChain).Parked();
        return;
    }
    if (!pass) {
        Post(SendChain, StepSend);
        if (came && !ringFull) return;
        if (ringFull) {
            AwaitOwnRoom();
        } else {
            Idle(SendChain, SignalledPauseMs);
        }
        return;
    }
    const ComChannelRing::WriteResult result = ownSide->Write(queue, copyChooser, true);
    ReportCompleted(StepHold(), queue);
    KeepOrLetPassGo(streaming);
    // Either way the next step goes on: after a broken pass it finds the end raised.
    if (result == ComChannelRing::WriteBroken) {
        RecordCause(CauseOf(ComSessionStep::Write, "the own channel is broken"));
        EndFromStep();
    }
    Post(SendChain, StepSend);
}

bool ComLocalSession::LetPassGo() {
    const int unwritten = HasUnwritten() ? 1 : 0;
    std::lock_guard<ComSpinLock> guard(sendLock);
    assert(writing == 1);
    writing = 0;
    backlog = unwritten;
    passKept = false;
    return !incoming.empty();
}

// While records keep coming the pass is kept from one step to the next, and the records that
// came during this pass are taken in the same hold of sendLock: a stream takes the lock once
// per pass; while a stream lasts (the pass was kept before) the take waits a moment first, so
// that more records come with it. Whatever comes once the pass is let go finds it free.
void ComLocalSession::KeepOrLetPassGo(bool streaming) {
    const int unwritten = HasUnwritten() ? 1 : 0;
    if (streaming) {
        for (int pauses = 0; pauses < StreamGatherPauses; ++pauses) CpuPause();
    }
    {
        std::lock_guard<ComSpinLock> guard(sendLock);
        assert(writing == 1);
        passKept = !incoming.empty() && closing.load() == 0;
        if (!passKept) {
            writing = 0;
            backlog = unwritten;
            return;
        }
        taken.swap(incoming);
    }
    keptBytes = QueueTaken();
}

uint64 ComLocalSession::QueueTaken() {
    uint64 bytes = 0;
    for (const Handed& record : taken) {
        queue.Push(ComSendQueue::Record{record.data, record.size, 0});
        bytes += record.size;
    }
    taken.clear();
    return bytes;
}

// A pause of the idle round that ends here waits for the reader to make room, not for the
// pool's signal: the reader's progress is what this step waits for. A round that ends at another
// step pauses on the pool, which the reader signals where it can once the room is asked for.
void ComLocalSession::AwaitOwnRoom() { ownSide->WaitForRoom(PaceOf(SendChain).Idle(StepPauseMs)); }

bool ComLocalSession::LingerForPartner() {
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (!lingering) {
        lingering = true;
        lingerStart = now;
    }
    return now - lingerStart < std::chrono::milliseconds(LingerLimitMs) &&
           PartnerAwaitsOwnChannel();
}

bool ComLocalSession::PartnerAwaitsOwnChannel() { return false; }

// The channel's end may account bytes that were delivered since the last pass (a buffer lent to
// the reader): records complete by then are reported sent, not canceled.
void ComLocalSession::SendFinal() {
    ownSide->EndWriting();
    ReportCompleted(StepHold(), queue);
    CancelQueued();
    {
        CsLocker guard(sessionLock);
        assert(closing.load() != 0 && sendDone == 0);
        sendDone = 1;
    }
    Finalise();
}

void ComLocalSession::EndUnopened() {
    CancelQueued();
    SetStatus(StatusClosed);
    if (ComSessionObserver* watcher = GetObserver()) {
        watcher->OnSessionDisconnected(shared_from_this());
    }
}

// Called with no pass under way and none to come: by the ending send chain, or before the chains
// ever ran.
void ComLocalSession::CancelQueued() {
    std::vector<Handed> unqueued;
    {
        std::lock_guard<ComSpinLock> guard(sendLock);
        assert(writing == 0);
        unqueued.swap(incoming);
        sendRefused = 1;
    }
    const boost::shared_ptr<ComSession> self = shared_from_this();
    CancelAll(self, queue);
    for (const Handed& record : unqueued)
        CancelOne(self, queue, ComSendQueue::Record{record.data, record.size, 0});
}

void ComLocalSession::MonitorStep() {
    if (IsClosing()) {
        Post(MonitorChain, StepMonitorFinal);
        return;
    }
    if (IsPartnerGone()) {
        RecordCause(CauseOf(ComSessionStep::PartnerGone, "the partner's channel is gone"));
        EndFromStep();
        Post(MonitorChain, StepMonitorFinal);
        return;
    }
    // The pause comes before the next step is posted, so that the round it ends counts each
    // session's monitor once: one look per session and period.
    Idle(MonitorChain, MonitorPeriodMs());
    Post(MonitorChain, StepMonitor);
}

unsigned int ComLocalSession::MonitorPeriodMs() const { return MonitorPauseMs; }

void ComLocalSession::MonitorFinal() {
    {
        CsLocker guard(sessionLock);
        assert(closing.load() != 0 && monitorDone == 0);
        monitorDone = 1;
    }
    Finalise();
}

void ComLocalSession::Finalise() {
    {
        CsLocker guard(sessionLock);
        if (receiveDone == 0 || sendDone == 0 || monitorDone == 0 || finalised != 0) return;
        assert(closing.load() != 0);
        finalised = 1;
    }
    CloseObjects();
    {
        CsLocker guard(sessionLock);
        SetStatus(StatusClosed);
    }
    if (ComSessionObserver* watcher = GetObserver()) {
        watcher->OnSessionDisconnected(shared_from_this());
    }
    pools->Discharge(this);
}

}  // namespace Vorn
