#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Address.h"
#include "Endpoint.h"

namespace VornBench {

// One measured case: which system and transport, which workload, which message size.
struct BenchCase {
    std::string system;     // "vorn" (this library), "zmq", "nng", "asio" or "ring"
    std::string transport;  // "heap", "shm", "tcp", "udp", "inproc" or "ipc"
    std::string workload;   // "throughput" (one way) or "latency" (round trip)
    std::size_t size = 0;   // message size in bytes

    // "system/transport/workload/size", the form the command line takes.
    std::string Name() const;
    static bool FromName(const std::string& name, BenchCase& benchCase);

    // Shared memory and ipc join two processes; everything else runs in one.
    bool TwoProcesses() const;
    bool Datagrams() const;
    bool Throughput() const;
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
