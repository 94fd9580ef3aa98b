/*
 * Holds the table of benchmark cases, turns a case into a name and back, and builds the end that
 * runs it. AllCases unfolds the table into one case per size, and Name and FromName share a form
 * parted by slashes. The small queries derive settings from transport, workload and variant, and
 * MakeEndpoint passes some of them to the end it picks. A new variant must therefore be known to
 * the table, to kVariants and to the query that gives it its effect.
 */
#include "BenchCase.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "AsioTcpEndpoint.h"
#include "AsioUdpEndpoint.h"
#include "NngEndpoint.h"
#include "Platform/ComService/ComServiceConstants.h"
#include "RingEndpoint.h"
#include "VornEndpoint.h"
#include "VornSessionSet.h"
#include "ZmqEndpoint.h"

namespace VornBench {

namespace {

using Sizes = std::vector<std::size_t>;

const Sizes kStream = {64, 1024, 65536, 1048576};
const Sizes kDatagram = {64, 1024, kLargestDatagram};
const Sizes kRoundTrip = {64, 1024};
const Sizes kSmall = {64};
const Sizes kLarge = {65536, 1048576};
const Sizes kCopied = {64, 1024, 65536};
// An idle connected pair, and a thousand sessions (500 pairs).
const Sizes kSessions = {2, 1000};
// In an idle line the size counts sessions, not bytes; MakeEndpoint halves it, so 2 gives one
// pair.
const Sizes kPair = {2};

// One line per system, transport, workload and variant, with the sizes it runs at: a new case
// is a new line (and, for a new variant, what the ends do with it).
struct CaseLine {
    const char* system;
    const char* transport;
    const char* workload;
    // Refers to one of the lists above, which are filled during start-up; AllCases must not be
    // called from a static initialiser in another source file.
    const Sizes& sizes;
    const char* variant;
};

// AllCases keeps this order. A variant used here must also stand in kVariants, or FromName refuses
// the name that Name builds for the case.
const CaseLine kCaseLines[] = {
    {"vorn", "heap", "throughput", kStream, ""},
    {"vorn", "heap", "throughput", kCopied, kSendCopy},
    {"vorn", "heap", "latency", kRoundTrip, ""},
    {"vorn", "heap", "latency", kSmall, kRotating},
    {"vorn", "heap", "idle", kSessions, ""},
    {"vorn", "shm", "throughput", kStream, ""},
    {"vorn", "shm", "throughput", kLarge, kChannel1M},
    {"vorn", "shm", "latency", kRoundTrip, ""},
    {"vorn", "shm", "latency", kSmall, kRotating},
    {"vorn", "shm", "idle", kSessions, ""},
    {"vorn", "shm", "partnergone", kPair, ""},
    {"vorn", "tcp", "throughput", kStream, ""},
    {"vorn", "tcp", "throughput", kCopied, kSendCopy},
    {"vorn", "tcp", "latency", kRoundTrip, ""},
    {"vorn", "tcp", "latency", kRoundTrip, kTwoSends},
    {"vorn", "tcp", "idle", kSessions, ""},
    {"vorn", "tls", "throughput", kStream, ""},
    {"vorn", "tls", "latency", kRoundTrip, ""},
    {"vorn", "tls", "latency", kRoundTrip, kTwoSends},
    {"vorn", "udp", "throughput", kDatagram, ""},
    {"vorn", "udp", "latency", kRoundTrip, ""},
    {"vorn", "udp", "idle", kPair, ""},
    {"zmq", "inproc", "throughput", kStream, ""},
    {"zmq", "inproc", "latency", kRoundTrip, ""},
    {"zmq", "ipc", "throughput", kStream, ""},
    {"zmq", "ipc", "latency", kRoundTrip, ""},
    {"zmq", "tcp", "throughput", kStream, ""},
    {"zmq", "tcp", "latency", kRoundTrip, ""},
    {"nng", "inproc", "throughput", kStream, ""},
    {"nng", "inproc", "latency", kRoundTrip, ""},
    {"nng", "ipc", "throughput", kStream, ""},
    {"nng", "ipc", "latency", kRoundTrip, ""},
    {"nng", "tcp", "throughput", kStream, ""},
    {"nng", "tcp", "latency", kRoundTrip, ""},
    {"asio", "tcp", "throughput", kStream, ""},
    {"asio", "tcp", "latency", kRoundTrip, ""},
    {"asio", "udp", "throughput", kDatagram, ""},
    {"asio", "udp", "latency", kRoundTrip, ""},
    {"ring", "shm", "throughput", kStream, ""},
    {"ring", "shm", "throughput", kLarge, kChannel1M},
    {"ring", "shm", "latency", kRoundTrip, ""},
};

// Every variant a case name may end in.
const char* const kVariants[] = {kRotating, kChannel1M, kTwoSends, kSendCopy};

// The library's type number of a transport; 0 (which the library refuses) for any other name.
int VornType(const std::string& transport) {
    if (transport == "heap") return Vorn::ComTransport::Heap;
    if (transport == "shm") return Vorn::ComTransport::Shm;
    if (transport == "tcp") return Vorn::ComTransport::Tcp;
    if (transport == "udp") return Vorn::ComTransport::Udp;
    if (transport == "tls") return Vorn::ComTransport::Tls;
    return 0;
}

// An end that never works, for a name that names no system.
class MissingEndpoint : public Endpoint {
public:
    // Takes the place of a null pointer: the reason is recorded at once, and the waiting calls
    // return without using up their deadlines.
    explicit MissingEndpoint(const std::string& what) { SetFailure("no such system: " + what); }
    bool WaitReady(Clock::time_point) override { return false; }
    bool Send(const unsigned char*, std::size_t, Clock::time_point) override { return false; }
    std::size_t ReceiveSome(Clock::time_point) override { return 0; }
    void StartEcho(std::size_t) override {}
};

}  // namespace

// The variant is added only when there is one, so a plain case has four parts, as in
// "zmq/tcp/latency/64", with no slash at the end.
std::string BenchCase::Name() const {
    std::string name = system + "/" + transport + "/" + workload + "/" + std::to_string(size);
    return variant.empty() ? name : name + "/" + variant;
}

// Reads what Name writes. System and transport are not checked here; a system without a matching
// end shows up in MakeEndpoint. On false, benchCase may already be partly overwritten.
bool BenchCase::FromName(const std::string& name, BenchCase& benchCase) {
    std::istringstream parts(name);
    std::string size;
    if (!std::getline(parts, benchCase.system, '/') ||
        !std::getline(parts, benchCase.transport, '/') ||
        !std::getline(parts, benchCase.workload, '/') || !std::getline(parts, size, '/'))
        return false;
    // Needed for names of four parts: reading the size reaches the end of the text, and the next
    // getline then fails without touching its string, so an old variant would stay.
    benchCase.variant.clear();
    // No separator is given, so the variant is the whole rest of the line, further slashes
    // included.
    std::getline(parts, benchCase.variant);
    // Text that does not begin with a number gives 0, which the size check below refuses.
    benchCase.size = std::strtoul(size.c_str(), nullptr, 10);
    bool knownVariant = benchCase.variant.empty();
    for (const char* variant : kVariants)
        knownVariant = knownVariant || benchCase.variant == variant;
    return benchCase.size > 0 && knownVariant &&
           (benchCase.workload == "throughput" || benchCase.workload == "latency" ||
            benchCase.workload == "idle" || benchCase.workload == "partnergone");
}

// Looks at the transport alone, so it covers shm for vorn and ring as well as ipc for zmq and nng.
bool BenchCase::TwoProcesses() const { return transport == "shm" || transport == "ipc"; }

bool BenchCase::Datagrams() const { return transport == "udp"; }

bool BenchCase::Throughput() const { return workload == "throughput"; }

bool BenchCase::Idle() const { return workload == "idle"; }

bool BenchCase::PartnerGone() const { return workload == "partnergone"; }

bool BenchCase::Tls() const { return transport == "tls"; }

// The system counts too: the ring lines with the same variant answer false.
bool BenchCase::SenderConnects() const { return system == "vorn" && variant == kChannel1M; }

// An idle case is measured ten times as long: 3 seconds become 30.
double BenchCase::MeasuringSeconds(double seconds) const { return Idle() ? 10 * seconds : seconds; }

// 0 stands for every case without this variant; VornEndpoint receives the number as it is.
std::size_t BenchCase::RotatingBuffers() const { return variant == kRotating ? 4 : 0; }

std::size_t BenchCase::ChannelBytes() const {
    // 1 << 20 is 1048576 bytes; 0 means that the case asks for no particular channel size.
    return variant == kChannel1M ? std::size_t(1) << 20 : 0;
}

std::size_t BenchCase::HeaderBytes() const {
    // At most half of the message, so that the second part is never empty: size 64 gives 16 and
    // 48, size 20 gives 10 and 10. 0 means no split.
    return variant == kTwoSends ? std::min<std::size_t>(16, size / 2) : 0;
}

bool BenchCase::SendsCopies() const { return variant == kSendCopy; }

std::vector<BenchCase> AllCases() {
    std::vector<BenchCase> cases;
    // A line with the four sizes of kStream gives four cases, in the order of the list. The braces
    // below fill BenchCase by position, so they depend on the order of its members.
    for (const CaseLine& line : kCaseLines)
        for (std::size_t size : line.sizes)
            cases.push_back({line.system, line.transport, line.workload, size, line.variant});
    return cases;
}

// The result is never null: a combination that matches no branch gets a MissingEndpoint. The
// caller owns the end.
std::unique_ptr<Endpoint> MakeEndpoint(const BenchCase& benchCase, bool server,
                                       const Address& address) {
    const std::string& system = benchCase.system;
    // Must stand before the general vorn branch, which would otherwise take the idle cases as
    // well. A size of 1000 sessions makes 500 pairs.
    if (system == "vorn" && benchCase.Idle())
        return std::make_unique<VornSessionSet>(VornType(benchCase.transport), server,
                                                benchCase.size / 2, address);
    // Takes the other vorn workloads, partnergone included. An unknown transport still comes here,
    // with type 0.
    if (system == "vorn")
        return std::make_unique<VornEndpoint>(VornType(benchCase.transport), server, address,
                                              benchCase.RotatingBuffers(), benchCase.ChannelBytes(),
                                              benchCase.SendsCopies());
    // For zmq and nng the transport is passed on unchecked, while asio and ring below are matched
    // by transport too.
    if (system == "zmq") return std::make_unique<ZmqEndpoint>(benchCase.transport, server, address);
    if (system == "nng")
        return std::make_unique<NngEndpoint>(benchCase.transport, server, address, benchCase.size);
    if (system == "asio" && benchCase.transport == "tcp")
        return std::make_unique<AsioTcpEndpoint>(server, address);
    if (system == "asio" && benchCase.transport == "udp")
        return std::make_unique<AsioUdpEndpoint>(server, address);
    if (system == "ring" && benchCase.transport == "shm")
        return std::make_unique<RingEndpoint>(server, address, benchCase.ChannelBytes());
    // Reached by an unknown system, and by asio or ring with a transport they lack, such as
    // "asio/ipc"; the text ends up in the failure message.
    return std::make_unique<MissingEndpoint>(system + "/" + benchCase.transport);
}

}  // namespace VornBench
