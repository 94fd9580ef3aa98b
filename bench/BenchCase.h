#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Address.h"
#include "Endpoint.h"

namespace VornBench {

// Variants of a case beside the plain one: what the case changes about the ends.
const char* const kRotating = "rotating4";   // a round trip with 4 buffers per side, in turn
const char* const kChannel1M = "channel1m";  // a 1 MiB channel (shm://) or ring per direction
const char* const kTwoSends = "twosends";    // a round trip whose ping is two Sends (header, body)
const char* const kSendCopy = "sendcopy";    // the sender sends copies (SendCopy), not its buffers

// One measured case: which system and transport, which workload, which message size, which
// variant.
struct BenchCase {
    std::string system;     // "vorn" (this library), "zmq", "nng", "asio" or "ring"
    std::string transport;  // "heap", "shm", "tcp", "tls", "udp", "inproc" or "ipc"
    // "throughput" (one way), "latency" (round trip), "idle", or "partnergone" (how soon an end
    // notices that its partner's process died)
    std::string workload;
    std::size_t size = 0;  // message size in bytes; for "idle" and "partnergone" the sessions
    std::string variant;   // empty for the plain case, else one of the variants above

    // "system/transport/workload/size", then "/variant" when there is one: the form the
    // command line takes.
    std::string Name() const;
    static bool FromName(const std::string& name, BenchCase& benchCase);

    // Shared memory and ipc join two processes; everything else runs in one.
    bool TwoProcesses() const;
    bool Datagrams() const;
    bool Throughput() const;
    bool Idle() const;
    bool PartnerGone() const;
    bool Tls() const;
    // The sending end connects and the measuring end listens: a connecting shm:// session
    // chooses the capacity of the channel it writes, and only a connect takes an option.
    bool SenderConnects() const;
    // How long the case measures for a run of `seconds` per case: idle cases ten times that.
    double MeasuringSeconds(double seconds) const;
    // Buffers a sender of this case holds at most; 0 for the sender's own window.
    std::size_t RotatingBuffers() const;
    // Bytes of each channel or ring of this case; 0 for the system's default.
    std::size_t ChannelBytes() const;
    // Bytes of a ping's first Send when it goes as two (header, then body); 0 for one Send.
    std::size_t HeaderBytes() const;
    // The sending end sends a copy of each message (SendCopy) instead of its own buffer.
    bool SendsCopies() const;
};

// Every case of a full run, in the order they run.
std::vector<BenchCase> AllCases();

// The end of `benchCase`'s system and transport; never null. A failed end reports why in
// Failure().
std::unique_ptr<Endpoint> MakeEndpoint(const BenchCase& benchCase, bool server,
                                       const Address& address);

// The largest datagram that the library's UDP sessions deliver whole: their receive buffer.
const std::size_t kLargestDatagram = 51200;

}  // namespace VornBench
