#pragma once

#include <atomic>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "Bases/Thread.h"
#include "Platform/ComService/Impl/ComListener.h"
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
// Threads: StartListen and StopListen run on the control thread, or on the listener thread when
// an observer calls them from OnSessionAccepted; Run, AcceptOne and the accepted session's
// Accept run on the listener thread. The rendezvous objects and listenAddress are changed only
// while the thread does not run, or by the thread itself when it finishes a stop that was asked
// on it (see StopListen).
class ComShmListener : public ComListener,
                       public boost::enable_shared_from_this<ComShmListener>,
                       public Thread {
public:
    explicit ComShmListener(ComShmIoService* ioService);
    ~ComShmListener() override;

    // 0 on success or when listening under `address` already; 1007 when listening under
    // another address; 105 (logged) when another live listener holds `address`; 1 for an
    // address too long for the channel names, when an object cannot be made, the block cannot
    // be written or the thread does not start (nothing stays open).
    int StartListen(const std::wstring& address) override;
    // 0; reports OnListenStopped on every call. On the control thread it ends the thread and
    // finishes the stop before returning. On the listener thread it only asks the thread to
    // stop: the thread finishes the stop (accepting 0, objects closed, OnListenStopped) once its
    // current pass is done, holding a reference to the listener until then.
    int StopListen() override;
    bool IsOwnThread() const override;

protected:
    void Run() override;

private:
    void Pass();
    // Whether a session holds the channel of `role` under the address.
    bool IsChannelHeld(ComShmNames::Role role) const;
    void AcceptOne();
    void RefuseRequest();
    // Records this listener as the address's, with `accepting` as the address is; 0, 105 when
    // another live listener is recorded, 1 when the block cannot be written.
    int Claim();
    // Clears `accepting` and the record, when the record is this listener's.
    void Unclaim();
    void FinishStop();
    void ReleaseOffThread(boost::shared_ptr<ComShmListener> self);
    static void DropAfterThreadEnded(boost::shared_ptr<ComShmListener> self, unsigned int run);

    ComShmIoService* shmService;  // the transport that made the listener; not owned
    ComShmRendezvous rendezvous;  // open while listening
    std::wstring listenAddress;   // the address the thread serves
    const std::uint32_t serial;   // tells this listener from others of the process in the block
    // A stop asked on the listener thread that the thread has still to finish, and the reference
    // that keeps the listener alive meanwhile (listener thread only).
    std::atomic<bool> stopPending;
    boost::shared_ptr<ComShmListener> stopHolder;
    std::atomic<unsigned int> runCount;  // counts the thread's starts
};

}  // namespace Vorn
