#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "Platform/ComService/Impl/Local/ComLocalListener.h"
#include "Platform/ComService/Impl/Shm/ComShmNames.h"
#include "Platform/ComService/Impl/Shm/ComShmRendezvous.h"

namespace Vorn {

class ComShmIoService;

// Accepts shared-memory sessions under an address. It creates or joins the address's rendezvous
// block, mutex and event and records itself there as the address's listener (process id and
// serial); a live listener recorded there, of this process or another, makes StartListen fail
// with 105, as a taken TCP port does. Its thread serves one session pair at a time: every pass
// it probes whether a pair's channels exist under the address, publishes that as `accepting`,
// takes a request the client placed (never one taken before, whatever the event says), and
// otherwise waits up to 100 ms on the event. For a taken request it makes and accepts a session;
// when that fails, or the session was closed from OnSessionAccepted, it marks the request
// refused, which ends the waiting client.
//
// Threads and lifetime: those of ComLocalListener. The rendezvous objects and listenAddress are
// changed only while the thread does not run, or by the thread itself when it finishes a stop
// that was asked on it; openLock orders their opening and closing with WakeForStop, which the
// caller of StopListen runs while the thread may still finish such a stop.
class ComShmListener : public ComLocalListener {
public:
    explicit ComShmListener(ComShmIoService* ioService);
    ~ComShmListener() override;

private:
    bool IsListening() override;
    // 105 (logged) when another live listener holds `address`; 1 for an address too long for
    // the channel names, when an object cannot be made or the block cannot be written.
    int OpenListening(const std::wstring& address) override;
    // Clears `accepting` and the record, when the record is this listener's, and closes.
    void CloseListening() override;
    // Sets the rendezvous event, which ends the thread's wait at once; a client's request, not
    // the event, is what makes a session.
    void WakeForStop() override;
    bool AwaitRequest() override;
    void AcceptOne() override;

    // Whether a session holds the channel of `role` under the address.
    bool IsChannelHeld(ComShmNames::Role role) const;
    void RefuseRequest();
    // Records this listener as the address's, with `accepting` as the address is; 0, 105 when
    // another live listener is recorded, 1 when the block cannot be written.
    int Claim();
    void Unclaim();

    ComShmIoService* shmService;  // the transport that made the listener; not owned
    std::mutex openLock;          // see the thread model above
    ComShmRendezvous rendezvous;  // open while listening
    std::wstring listenAddress;   // the address the thread serves
    const std::uint32_t serial;   // tells this listener from others of the process in the block
};

}  // namespace Vorn
