#pragma once

#include <boost/function.hpp>

#include "Bases/Thread.h"

namespace Vorn {

// One thread that runs posted tasks one at a time, in the order posted. Post may be called from
// any thread, the pool's own included; tasks posted while the thread is not running wait for the
// next StartThread. StopThread lets the running task finish, then ends the thread; tasks still
// queued are destroyed (not run) once the thread has ended, which releases what they hold.
class ThreadTaskPool : public Thread {
public:
    ThreadTaskPool();
    ~ThreadTaskPool() override;

    int StopThread(unsigned int ms = 0xFFFFFFFF, int wait = 1) override;

    // Nonzero when queued.
    int Post(boost::function<void()> task);

protected:
    void Run() override;

private:
    struct Queue;
    Queue* queue_;
};

}  // namespace Vorn
