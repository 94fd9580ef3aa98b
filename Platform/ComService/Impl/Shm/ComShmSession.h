#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/enable_shared_from_this.hpp>

#include "Bases/Cs.h"
#include "Bases/Event.h"
#include "Bases/SerialBuffer.h"
#include "Platform/ComService/Impl/ComSession.h"
#include "Platform/ComService/Impl/Heap/ComChannelRing.h"
#include "Platform/ComService/Impl/Shm/ComShmChannel.h"
#include "Platform/ComService/Impl/Shm/ComShmRendezvous.h"

namespace Vorn {

class ComShmIoService;

// One end of a shared-memory connection; the two ends may live in different processes. A client
// places a request in the listener's rendezvous block and creates its channel "Client"; the
// session that the listener makes creates "Server". Each writes its own channel and reads the
// other's, which it opens by name.
//
// Thread model. Connect/DoConnect, Close, Send and the queries run on application threads;
// Accept on the listener thread. All other work is three chains of short steps, each step a task
// that reposts itself and holds a reference to the session:
//   receivePool: ConnectWait, then ReceiveStep, ending in ReceiveFinal;
//   sendPool:    SendStep, ending in SendFinal;
//   monitorPool: MonitorStep (partner-process check), ending in MonitorFinal;
// and Finalise on the pool of whichever final step comes last. A chain ends when it finds
// `closing` set; Close only sets it (with the status and the remote address) and wakes the
// chains, so it never touches a channel. Ending is reported once: queued buffers with
// OnSessionSendCanceled from SendFinal, then OnSessionDisconnected from Finalise.
//
// Ownership of the kernel objects: rendezvous and the own channel are opened by DoConnect or
// Accept before the chains start; the send chain alone uses the own channel, the receive chain
// alone opens and uses the peer channel, the monitor chain uses rendezvous; Finalise closes
// everything after all three chains have ended. These fields need no lock: the task handoff and
// sessionLock (taken by every chain's end) order their users.
//
// Locks: sessionLock (process-local) guards the fields so marked. A channel's named mutex guards
// its ring and is shared with the partner; the writer waits for it without limit, the reader up
// to 1000 ms. The listener mutex guards the rendezvous block. No step holds sessionLock while it
// takes a named mutex, and nothing is reported while any lock is held.
//
// Everything read from shared memory is input from another process: ComChannelRing checks each
// ring header against the mapped size on every pass, and a broken header ends the session as a
// closed channel does.
class ComShmSession : public ComSession, public boost::enable_shared_from_this<ComShmSession> {
public:
    ComShmSession(ComShmIoService* ioService, const uint64* sessionId);
    ~ComShmSession() override;

    int IsLocal() override;
    // The client open under listener address `port` (`host` is not used): places the request,
    // creates the own channel and starts the chains; 0, or 1 when the address is too long, no
    // listener takes the request, or the channel cannot be made.
    int DoConnect(const std::wstring& host, const std::wstring& port,
                  ComSessionOption* option) override;
    // In status 101, 1005 or 1001: closing, status 1011, the remote address cleared; the chains
    // then end the session. 0; nothing is done in status 1011 or 1010.
    int Close() override;
    // 0 when queued (never copied): every such buffer is reported exactly once. 1, and the buffer
    // stays the caller's, when the session's send chain does not run (never opened, or ended).
    int Send(unsigned char* data, uint64 size) override;
    // The records that Send queued and the send chain has not yet taken.
    uint64 GetPendingSendBytes() override;
    uint64 GetPendingSendCount() override;
    // "127.0.0.1" and the listener address; 1003 when not connected.
    int GetRemoteAddress(std::wstring& address, std::wstring& port) override;
    int GetLocalAddress(std::wstring& address, std::wstring& port) override;
    // The server open, on the listener thread; 0, or 1 when the listener's objects cannot be
    // opened or the own channel cannot be made (the session stays 101).
    int Accept(ComListener* listener) override;

private:
    typedef ComChannelRing::SendQueue SendQueue;

    ComShmChannel& OwnChannel() { return role == ComShmNames::Server ? serverChannel : clientChannel; }
    ComShmChannel& PeerChannel() { return role == ComShmNames::Server ? clientChannel : serverChannel; }
    ComShmNames::Role PeerRole() const {
        return role == ComShmNames::Server ? ComShmNames::Client : ComShmNames::Server;
    }

    int CreateOwnChannel(const std::wstring& listened);
    void BeginChains(const std::wstring& listened);
    bool IsClosing();
    void EndFromStep();
    void Pause(unsigned int ms);

    void ConnectWait();
    bool IsPartnerLost();
    void ReceiveStep();
    void ReceiveFinal();
    void SendStep();
    void MarkOwnChannelClosed();
    void SendFinal();
    void MonitorStep();
    void MonitorFinal();
    void Finalise();

    void PostReceive(void (ComShmSession::*step)());
    void PostSend(void (ComShmSession::*step)());
    void PostMonitor(void (ComShmSession::*step)());
    void ReportSent(SendQueue& records);
    void ReportCanceled(SendQueue& records);

    ComShmIoService* shmService;  // not owned

    std::wstring remoteAddress;  // guarded by sessionLock; cleared by Close
    std::wstring address;        // the listener address the chains use; set before they start
    ComShmRendezvous rendezvous;
    ComShmNames::Role role;      // set before the chains start
    ComShmChannel serverChannel;
    ComShmChannel clientChannel;

    SendQueue incoming;  // guarded by sessionLock
    SendQueue work;      // send chain only
    Event sendWake;      // private, manual reset: Send and the end of the session set it
    Event pause;         // private, manual reset: set when the session ends, so pauses end early

    Cs sessionLock;
    // Guarded by sessionLock: closing is 1 except while open; the three Done flags tell that a
    // chain has ended; finalised that the end was carried out; sendOpen that Send may queue.
    int closing;
    int receiveDone;
    int sendDone;
    int monitorDone;
    int finalised;
    int sendOpen;

    SerialBuffer receiveBuffer;  // receive chain only
    // Receive chain only: when the wait for the partner's channel began, and the client process
    // that an accepted session waits for (0 for a client session).
    std::chrono::steady_clock::time_point waitStart;
    std::uint32_t requesterProcessId;
};

}  // namespace Vorn
