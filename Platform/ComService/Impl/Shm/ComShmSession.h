#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "Bases/Process.h"
#include "Platform/ComService/Impl/Local/ComLocalSession.h"
#include "Platform/ComService/Impl/Shm/ComShmChannel.h"
#include "Platform/ComService/Impl/Shm/ComShmRendezvous.h"

namespace Vorn {

class ComShmIoService;

// One end of a shared-memory connection; the two ends may live in different processes. A client
// places a request in the listener's rendezvous block and creates its channel "Client"; the
// session that the listener makes creates "Server". Each writes its own channel and reads the
// other's, which it opens by name.
//
// Thread model: the step chains of ComLocalSession; the monitor chain checks the partner's
// process. Ending is reported once: queued buffers with OnSessionSendCanceled from the send
// chain's end, then OnSessionDisconnected.
//
// Ownership of the kernel objects: rendezvous and the own channel are opened by DoConnect or
// Accept before the chains start; the send chain alone uses the own channel, the receive chain
// alone opens and uses the peer channel, the monitor chain uses rendezvous; CloseObjects closes
// everything after all three chains have ended. The receive chain opens the partner's doorbell
// as it finds the partner and hands it to the own channel, whose writer sets it from then on. These
// fields need no lock: the task handoff and the session lock (taken by every chain's end) order
// their users.
//
// Locks: a channel's named mutex guards its ring and is shared with the partner. Every wait for
// it lasts at most ComShmChannel::LockLimitMs; a partner that holds it longer counts as gone and
// the session ends, so that no partner can hold up Close or the transport's Stop for longer. The
// listener mutex guards the rendezvous block.
// No step holds the session lock while it takes a named mutex, and nothing is reported while any
// lock is held.
//
// Everything read from shared memory is input from another process: ComChannelRing checks each
// ring header against the mapped size on every pass, and a broken header ends the session as a
// closed channel does.
class ComShmSession : public ComLocalSession {
public:
    ComShmSession(ComShmIoService* ioService, const uint64* sessionId);

    // The client open under listener address `port` (`host` is not used): places the request,
    // creates the own channel and starts the chains; 0, or 1 when the address is too long, no
    // listener takes the request, or the channel cannot be made.
    int DoConnect(const std::wstring& host, const std::wstring& port,
                  ComSessionOption* option) override;
    // In status 101, 1005 or 1001: closing, status 1011, the remote address cleared; the chains
    // then end the session. 0; nothing is done in status 1011 or 1010.
    int Close() override;
    // 0 when queued (never copied): every such buffer is reported exactly once. 1, and the buffer
    // stays the caller's, for a null or empty buffer and when the session's send chain does not
    // run (never opened, or ended).
    int Send(unsigned char* data, uint64 size) override;
    // The server open, on the listener thread; 0, or 1 when the session was closed before (from
    // OnSessionAccepted), the listener's objects cannot be opened or the own channel cannot be
    // made. In those cases the session ends at once: status 1010 and OnSessionDisconnected, on
    // the listener thread.
    int Accept(ComListener* listener) override;

private:
    ComShmChannel& OwnChannel() {
        return role == ComShmNames::Server ? serverChannel : clientChannel;
    }
    ComShmChannel& PeerChannel() {
        return role == ComShmNames::Server ? clientChannel : serverChannel;
    }
    ComShmNames::Role PeerRole() const {
        return role == ComShmNames::Server ? ComShmNames::Client : ComShmNames::Server;
    }

    PartnerState FindPartner() override;
    bool IsPartnerGone() override;
    void CloseObjects() override;

    int CreateOwnChannel(const std::wstring& listened);
    // Receive chain, the partner's channel found: the partner named its doorbell (when it has
    // one) before it made that channel. Its doorbell is rung from now on, and this transport's
    // is paused on for the partner's data, when both have one.
    void MeetDoorbells();
    void Open(const std::wstring& listened, std::uint32_t requester);
    // Receive chain, while a client waits: the listener marked its request refused, or cleared it.
    bool IsRequestRefused();
    // Receive chain, while waiting: the wait has lasted too long or the requester has died.
    bool IsPartnerLost();

    ComShmIoService* const shmService;
    std::wstring address;  // the listener address the chains use; set before they start
    ComShmRendezvous rendezvous;
    ComShmNames::Role role;  // set before the chains start
    ComShmChannel serverChannel;
    ComShmChannel clientChannel;
    Event partnerDoorbell;  // opened by MeetDoorbells, closed by CloseObjects

    // Receive chain only: when the wait for the partner's channel began, and the client process
    // that an accepted session waits for (0 for a client session).
    std::chrono::steady_clock::time_point waitStart;
    std::chrono::steady_clock::time_point nextRefusalCheck;
    std::uint32_t requesterProcessId;
    // Monitor chain only (closed by the open and by CloseObjects): the partner process, watched
    // from the look that found it named in the rendezvous.
    ProcessWatch partnerWatch;
    // The partner process found gone, by the receive chain's wait or by the monitor chain (only
    // one of them sets it: the monitor starts after the wait); read by CloseObjects. 0 while none.
    std::uint32_t goneProcessId;
};

}  // namespace Vorn
