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
class PushEndpoint : public Endpoint {
  public:
    bool WaitReady(Clock::time_point deadline) override;
    bool Send(const unsigned char* data, std::size_t size, Clock::time_point deadline) override;
    std::size_t ReceiveSome(Clock::time_point deadline) override;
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
    std::size_t echoSize = 0;         // 0 while not echoing
    std::size_t echoOwed = 0;         // bytes received towards the next answer
    std::vector<unsigned char> echo;  // the answer's bytes; sized once, before echoing starts
};

}  // namespace VornBench
