#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Vorn {

// A thread object: StartThread runs the derived class's Run on a new thread. The owner calls
// StartThread and StopThread from one thread at a time; IsStopThread is for Run itself.
class Thread {
public:
    Thread();
    // The derived class stops the thread in its own destructor; this one only joins a thread
    // that is still running, as a last resort.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Asks Run to return (IsStopThread becomes nonzero) and, when wait is nonzero, waits up to ms
    // (0xFFFFFFFF: without limit) for it. Called on the thread itself it only asks. Nonzero when
    // the thread is not running afterwards.
    virtual int StopThread(unsigned int ms = 0xFFFFFFFF, int wait = 1);
    // Runs on the starting thread just before the new thread starts; nonzero lets it start.
    virtual int OnPreThreadStart();

    // Starts Run on a new thread unless one runs. flags must be 0. Nonzero on success.
    int StartThread(int flags = 0);
    int IsThreadRunning() const;
    // Nonzero once a stop was asked; waits up to ms for that to happen.
    int IsStopThread(unsigned int ms = 0) const;
    // Nonzero when called on this object's own thread.
    int IsCurrentThread() const;

protected:
    // The thread's body.
    virtual void Run() = 0;

private:
    void Body();

    std::thread thread_;           // owner's thread only (StartThread, StopThread)
    std::atomic<int> running_{0};  // set by StartThread, cleared by the thread as its last act
    mutable std::mutex stopLock_;  // guards stop_; taken when running_ is cleared
    mutable std::condition_variable stopAsked_;
    std::condition_variable ended_;  // notified when running_ is cleared
    bool stop_ = false;
};

}  // namespace Vorn
