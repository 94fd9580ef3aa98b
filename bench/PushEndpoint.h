#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "Endpoint.h"

namespace VornBench {

// An end whose system reports arrivals and finished sends through callbacks on its own threads
// (this library, plain asio). The system does not copy what it sends, so the end bounds how
// many buffers it holds at once; the echo answers from inside the arrival callback, as an
// application of such a system would.
//
// The system's threads wake the driver only when it waits for what they report: an arrival wakes
// a waiting ReceiveSome, and a returned buffer a Send that found the system holding its whole
// window, once half of the window has come back. So the callbacks cost the system's threads
// about what an application's own bookkeeping would, not a thread wake-up each.
class PushEndpoint : public Endpoint {
public:
    bool WaitReady(Clock::time_point deadline) override;
    bool Send(const unsigned char* data, std::size_t size, Clock::time_point deadline) override;
    std::size_t ReceiveSome(Clock::time_point deadline) override;
    // Sleeps until `until`: arrivals are only counted, and wake nobody.
    std::size_t ReceiveUntil(Clock::time_point until) override;
    void StartEcho(std::size_t size) override;

protected:
    // Hands a buffer to the system without waiting; false when it refuses. Called by the driver
    // thread and, for the echo, by the thread of Delivered.
    virtual bool Post(const unsigned char* data, std::size_t size) = 0;

    // Callbacks of the system's threads.
    void Delivered(std::size_t size);
    void Returned();
    void Ready();
    void Broken(const std::string& why);

    // Stops the echo and the waits; the derived destructor calls it before the system goes.
    void Quiesce();

private:
    std::mutex lock;
    std::condition_variable changed;
    // All guarded by lock.
    bool ready = false;
    bool broken = false;
    bool quiet = false;
    std::size_t received = 0;         // bytes delivered so far
    std::size_t consumed = 0;         // bytes ReceiveSome has reported
    std::size_t held = 0;             // buffers handed to the system and not yet returned
    bool receiving = false;           // a ReceiveSome waits
    std::size_t resumeAt = 0;         // a Send waits until held is down to this; 0 while none
    std::size_t echoSize = 0;         // 0 while not echoing
    std::size_t echoOwed = 0;         // bytes received towards the next answer
    std::vector<unsigned char> echo;  // the answer's bytes; sized once, before echoing starts
};

}  // namespace VornBench
