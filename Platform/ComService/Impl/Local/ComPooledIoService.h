#pragma once

#include <condition_variable>
#include <map>
#include <mutex>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "Bases/ThreadTaskPool.h"
#include "Platform/ComService/Impl/ComIoService.h"
#include "Platform/ComService/Impl/Local/ComPoolPace.h"

namespace Vorn {

class ComLocalSession;

// The three task pools shared by the in-process and shared-memory transports. Every session step
// is one short task on one of them: connect-wait, receive and receive-final steps on
// receivePool; send and send-final steps on sendPool; monitor and monitor-final steps on
// monitorPool. Each pool is one thread that runs its tasks in the order posted, and has a
// ComPoolPace through which the idle steps of its chains share one pause per round.
//
// What must stay true:
// - Start may run on any thread, concurrently with other Starts and with Stop; it calls
//   StartThread of a pool only under startStopLock and never while a Stop is under way.
// - Stop joins the pool threads without holding startStopLock, so that a task which calls Start
//   (an observer that reconnects from a callback) does not deadlock with it: such a Start on a
//   pool thread of a stopping transport returns at once and starts nothing.
// - Stop first ends the sessions whose chains run, as a step that found the end does, and waits
//   up to StopDrainMs for their final steps, so that every buffer and every end is still
//   reported; only then are the pools joined.
// - Tasks posted while a pool does not run wait for its next start; tasks still queued when a
//   pool stops are destroyed unrun, which releases the sessions they hold; the paces then count
//   nothing again.
class ComPooledIoService : public ComIoService {
public:
    // The destructor destroys the pools in the order monitorPool, sendPool, receivePool; the
    // owner calls Stop first.
    ~ComPooledIoService() override;

    // Starts each pool thread that does not run, in the order receivePool, sendPool,
    // monitorPool; 0. Called by a session when it opens, from any thread.
    int Start() override;
    // 1 when all three pool threads run, else 0.
    int IsStarted() override;
    // Ends the running sessions, then receivePool, sendPool and monitorPool in this order, each
    // waited for without limit. Never called on a pool thread.
    void Stop() override;
    // True on any of the three pool threads.
    bool IsOwnThread() const override;

    // A session's chains begin (from its open), and they have ended (its end was reported).
    void Enlist(const boost::shared_ptr<ComLocalSession>& session);
    void Discharge(ComLocalSession* session);

    // The longest Stop waits for the sessions it ends.
    static constexpr unsigned int StopDrainMs = 10000;

    ThreadTaskPool& GetReceivePool() { return receivePool; }
    ThreadTaskPool& GetSendPool() { return sendPool; }
    ThreadTaskPool& GetMonitorPool() { return monitorPool; }
    ComPoolPace& GetReceivePace() { return receivePace; }
    ComPoolPace& GetSendPace() { return sendPace; }
    ComPoolPace& GetMonitorPace() { return monitorPace; }

protected:
    explicit ComPooledIoService(int type);

private:
    void EndRunningSessions();

    // The paces outlive the pools, whose tasks dropped at destruction may still reach them.
    ComPoolPace receivePace;
    ComPoolPace sendPace;
    ComPoolPace monitorPace;
    ThreadTaskPool receivePool;
    ThreadTaskPool sendPool;
    ThreadTaskPool monitorPool;

    std::mutex startStopLock;              // guards stopping and every StartThread of the pools
    std::condition_variable stopFinished;  // signalled when stopping goes back to false
    bool stopping;                         // guarded by startStopLock: a Stop joins the pools

    std::mutex runningLock;                // guards running
    std::condition_variable runningEnded;  // signalled when a session leaves running
    // The sessions whose chains run; weak, so that a session dropped with its chains unrun
    // still goes.
    std::map<ComLocalSession*, boost::weak_ptr<ComLocalSession>> running;
};

}  // namespace Vorn
