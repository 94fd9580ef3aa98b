#include "BenchCase.h"

#include <cstdlib>
#include <sstream>

#include "AsioTcpEndpoint.h"
#include "AsioUdpEndpoint.h"
#include "NngEndpoint.h"
#include "RingEndpoint.h"
#include "VornEndpoint.h"
#include "ZmqEndpoint.h"

namespace VornBench {

namespace {

struct Transport {
    const char* system;
    const char* transport;
};

const Transport kTransports[] = {
    {"vorn", "heap"}, {"vorn", "shm"}, {"vorn", "tcp"},   {"vorn", "udp"}, {"zmq", "inproc"},
    {"zmq", "ipc"},   {"zmq", "tcp"},  {"nng", "inproc"}, {"nng", "ipc"},  {"nng", "tcp"},
    {"asio", "tcp"},  {"asio", "udp"}, {"ring", "shm"},
};

// The library's type number of a transport; 0 (which the library refuses) for any other name.
int VornType(const std::string& transport) {
    if (transport == "heap") return 2;
    if (transport == "shm") return 3;
    if (transport == "tcp") return 4;
    if (transport == "udp") return 5;
    return 0;
}

// An end that never works, for a name that names no system.
class MissingEndpoint : public Endpoint {
public:
    explicit MissingEndpoint(const std::string& what) { SetFailure("no such system: " + what); }
    bool WaitReady(Clock::time_point) override { return false; }
    bool Send(const unsigned char*, std::size_t, Clock::time_point) override { return false; }
    std::size_t ReceiveSome(Clock::time_point) override { return 0; }
    void StartEcho(std::size_t) override {}
};

}  // namespace

std::string BenchCase::Name() const {
    return system + "/" + transport + "/" + workload + "/" + std::to_string(size);
}

bool BenchCase::FromName(const std::string& name, BenchCase& benchCase) {
    std::istringstream parts(name);
    std::string size;
    if (!std::getline(parts, benchCase.system, '/') ||
        !std::getline(parts, benchCase.transport, '/') ||
        !std::getline(parts, benchCase.workload, '/') || !std::getline(parts, size))
        return false;
    benchCase.size = std::strtoul(size.c_str(), nullptr, 10);
    return benchCase.size > 0 &&
           (benchCase.workload == "throughput" || benchCase.workload == "latency");
}

bool BenchCase::TwoProcesses() const { return transport == "shm" || transport == "ipc"; }

bool BenchCase::Datagrams() const { return transport == "udp"; }

bool BenchCase::Throughput() const { return workload == "throughput"; }

std::vector<BenchCase> AllCases() {
    const std::vector<std::size_t> streamSizes = {64, 1024, 65536, 1048576};
    const std::vector<std::size_t> datagramSizes = {64, 1024, kLargestDatagram};
    const std::vector<std::size_t> latencySizes = {64, 1024};
    std::vector<BenchCase> cases;
    for (const Transport& t : kTransports) {
        const bool datagrams = std::string(t.transport) == "udp";
        for (std::size_t size : datagrams ? datagramSizes : streamSizes)
            cases.push_back({t.system, t.transport, "throughput", size});
        for (std::size_t size : latencySizes)
            cases.push_back({t.system, t.transport, "latency", size});
    }
    return cases;
}

std::unique_ptr<Endpoint> MakeEndpoint(const BenchCase& benchCase, bool server,
                                       const Address& address) {
    const std::string& system = benchCase.system;
    if (system == "vorn")
        return std::make_unique<VornEndpoint>(VornType(benchCase.transport), server, address);
    if (system == "zmq") return std::make_unique<ZmqEndpoint>(benchCase.transport, server, address);
    if (system == "nng") return std::make_unique<NngEndpoint>(benchCase.transport, server, address);
    if (system == "asio" && benchCase.transport == "tcp")
        return std::make_unique<AsioTcpEndpoint>(server, address);
    if (system == "asio" && benchCase.transport == "udp")
        return std::make_unique<AsioUdpEndpoint>(server, address);
    if (system == "ring" && benchCase.transport == "shm")
        return std::make_unique<RingEndpoint>(server, address);
    return std::make_unique<MissingEndpoint>(system + "/" + benchCase.transport);
}

}  // namespace VornBench
