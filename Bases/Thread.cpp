/*
 * Runs a derived class's Run on a std::thread and lets the owner ask it to stop and wait for its
 * end. The request is stop_, announced through stopAsked_; the end is running_ going to 0,
 * announced through ended_. A body that has ended stays joinable until the owner joins it.
 */
#include "Bases/Thread.h"

#include <system_error>

namespace Vorn {

namespace {

// The Thread object whose body runs on the calling thread, if any.
thread_local const Thread* currentThread = nullptr;

}  // namespace

Thread::Thread() = default;

Thread::~Thread() {
    if (thread_.joinable() && !IsCurrentThread()) {
        {
            std::lock_guard<std::mutex> guard(stopLock_);
            stop_ = true;
        }
        stopAsked_.notify_all();
        thread_.join();
    } else if (thread_.joinable()) {
        // Destroyed on its own thread: joining itself would deadlock, and destroying a joinable
        // std::thread terminates the process.
        thread_.detach();
    }
}

int Thread::StopThread(unsigned int ms, int wait) {
    {
        std::lock_guard<std::mutex> guard(stopLock_);
        stop_ = true;
    }
    stopAsked_.notify_all();
    if (IsCurrentThread()) return 0;
    if (wait == 0 || !thread_.joinable()) return running_.load() == 0 ? 1 : 0;
    if (ms == 0xFFFFFFFFu) {
        thread_.join();
        return 1;
    }
    {
        std::unique_lock<std::mutex> guard(stopLock_);
        if (!ended_.wait_for(guard, std::chrono::milliseconds(ms),
                             [this] { return running_.load() == 0; }))
            return 0;
    }
    thread_.join();
    return 1;
}

int Thread::OnPreThreadStart() { return 1; }

int Thread::StartThread(int flags) {
    if (flags != 0) return 0;
    if (running_.load() != 0) return 1;
    // A Run that returned by itself leaves thread_ joinable, and assigning over that would call
    // std::terminate.
    if (thread_.joinable()) thread_.join();
    if (OnPreThreadStart() == 0) return 0;
    {
        std::lock_guard<std::mutex> guard(stopLock_);
        stop_ = false;
    }
    // Set before the thread exists; set afterwards, it could overwrite the 0 stored by a Run that
    // returned quickly.
    running_.store(1);
    try {
        thread_ = std::thread([this] { Body(); });
    } catch (const std::system_error&) {
        running_.store(0);
        return 0;
    }
    return 1;
}

int Thread::IsThreadRunning() const { return running_.load(); }

int Thread::IsStopThread(unsigned int ms) const {
    std::unique_lock<std::mutex> guard(stopLock_);
    if (ms == 0 || stop_) return stop_ ? 1 : 0;
    if (ms == 0xFFFFFFFFu) {
        stopAsked_.wait(guard, [this] { return stop_; });
    } else {
        stopAsked_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stop_; });
    }
    return stop_ ? 1 : 0;
}

int Thread::IsCurrentThread() const { return currentThread == this ? 1 : 0; }

void Thread::Body() {
    currentThread = this;
    Run();
    currentThread = nullptr;
    // The lock keeps this change from falling between StopThread's test of running_ and its sleep,
    // which would lose the notification.
    std::lock_guard<std::mutex> guard(stopLock_);
    running_.store(0);
    ended_.notify_all();
}

}  // namespace Vorn
