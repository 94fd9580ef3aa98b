#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Endpoint.h"

namespace VornBench {

// What one case measured. `ok` false means the row reads "n/a" with `failure` as the reason.
struct Measurement {
    bool ok = false;
    std::string failure;
    // Throughput: bytes and messages per second at the receiver, and the share of the bytes
    // sent that never arrived (datagrams only; negative when not measured).
    double bytesPerSecond = 0;
    double messagesPerSecond = 0;
    double loss = -1;
    std::size_t receivedBytes = 0;  // every byte the receiver saw, the first arrival included
    // Round trip: median and 99th percentile in microseconds, round trips measured and lost.
    double medianUs = 0;
    double p99Us = 0;
    std::size_t samples = 0;
    std::size_t lost = 0;
    // Round trip: median and 99th percentile of the time from a ping's Send to the system's
    // report that it is done with the ping's buffer, in µs; negative when not measured.
    double sendMedianUs = -1;
    double sendP99Us = -1;
    // Idle: the CPU each process used over the window, as a share of one core (the peer's
    // negative for a case of one process), and the resident bytes each session added
    // (negative when not measured).
    double cpuShare = -1;
    double peerCpuShare = -1;
    double bytesPerSession = -1;

    // One line that the parent process parses back with Parse.
    std::string Line() const;
    static Measurement Parse(const std::string& line);

    // A failed measurement, with the end's own reason after `why` when it has one.
    static Measurement Failed(const std::string& why);
    static Measurement Failed(const std::string& why, const Endpoint& end);
};

// `size` bytes of unchanging content that stay valid for the life of the process, so that a
// system that sends without copying may hold them as long as it likes (up to 1 MiB).
const unsigned char* Payload(std::size_t size);

// Sends messages of `size` bytes as fast as the end takes them, until `stop` or `deadline`.
// Returns the bytes handed over.
std::size_t SendLoop(Endpoint& end, std::size_t size, const std::atomic<bool>& stop,
                     Clock::time_point deadline);

// Receives for `seconds` from the first arrival on and reports the rate over that window.
Measurement MeasureThroughput(Endpoint& receiver, std::size_t size, double seconds);

// After a datagram run whose sender has stopped: drains `receiver` until nothing arrives for
// 300 ms and sets the loss from `sentBytes` and every byte received.
void MeasureLoss(Endpoint& receiver, std::size_t sentBytes, Measurement& measurement);

// The sessions of an idle case at rest for `seconds`: the CPU this process and `peer` (0 for
// none) use meanwhile, and, for `sessions` of at least kMemorySessions, the resident bytes per
// session from the readings `residentBefore` (this process and the peer, before the sessions
// were made) to the end of the window.
Measurement MeasureIdle(double seconds, pid_t peer, std::size_t sessions,
                        std::uint64_t residentBefore);

// Sessions enough for a figure of resident bytes per session; fewer show the service's own.
const std::size_t kMemorySessions = 1000;

// Ping-pong of `size` bytes against an echoing peer for `seconds` (or 200000 round trips). A
// datagram answer that does not come within 200 ms counts as lost and the ping is repeated. A
// `header` other than 0 sends each ping as two messages, `header` bytes and then the rest, as a
// request is sent whose header is written before its body; the peer still answers with one.
Measurement MeasureLatency(Endpoint& client, std::size_t size, double seconds, bool datagrams,
                           std::size_t header);

}  // namespace VornBench
