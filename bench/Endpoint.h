#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace VornBench {

using Clock = std::chrono::steady_clock;

// One end of a benchmark link, whatever system carries it. An end is driven by one thread (the
// workload's), besides the system's own threads; every wait takes a deadline, so no call blocks
// past it. The bytes sent are the caller's and stay valid until the end is destroyed.
class Endpoint {
public:
    virtual ~Endpoint();

    // Waits until bytes can flow (accepted, connected). False at the deadline or on failure.
    virtual bool WaitReady(Clock::time_point deadline) = 0;
    // Hands one message to the system; blocks while the system holds as much as the end lets it.
    // False when the system refuses it or at the deadline.
    virtual bool Send(const unsigned char* data, std::size_t size, Clock::time_point deadline) = 0;
    // Waits for bytes and returns how many arrived since the last call; 0 at the deadline.
    virtual std::size_t ReceiveSome(Clock::time_point deadline) = 0;
    // Counts until `until` (earlier when the end fails) the bytes that arrive; the caller only
    // wants the count, so an end whose system delivers on threads of its own need not wake the
    // caller for every arrival. This form calls ReceiveSome until then.
    virtual std::size_t ReceiveUntil(Clock::time_point until);
    // From now until destruction the end answers every `size` bytes it receives with `size`
    // bytes of its own.
    virtual void StartEcho(std::size_t size) = 0;

    // From now on the end times its Sends (which costs a clock reading each), for SendDelays.
    virtual void TimeSends();
    // The time from each Send to the system's report that it is done with the buffer, in µs,
    // in the order of the Sends; false for an end whose system reports no such thing.
    virtual bool SendDelays(std::vector<double>& microseconds);

    // Waits until the end finds its link gone; false at the deadline. This form never finds it.
    virtual bool WaitGone(Clock::time_point deadline);

    // Waits until `bytes` more bytes have arrived; bytes beyond them count for the next call.
    bool Receive(std::size_t bytes, Clock::time_point deadline);

    // Why the end does not work; empty while it does.
    std::string Failure() const;

protected:
    // Keeps the first reason given; any thread.
    void SetFailure(const std::string& why);

private:
    std::size_t credit = 0;  // bytes received beyond what the last Receive asked for; driver only
    mutable std::mutex failureLock;
    std::string failure;  // guarded by failureLock
};

}  // namespace VornBench
