#include "CaseRun.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "Certificates.h"
#include "ProcessStats.h"
#include "Workload.h"
#include "common/ChildProcess.h"

namespace VornBench {

namespace {

// A thousand sessions take a while to come in on a loaded machine.
const std::chrono::seconds kReadyBound(30);
const std::chrono::seconds kPeerStartBound(15);
const std::chrono::seconds kPeerStopBound(5);
// How long a surviving end may take to notice that its partner's process died.
const std::chrono::seconds kGoneBound(5);
// How long past the measurement a sender or echo keeps going at most.
const std::chrono::seconds kOverrun(30);

// Set by the thread that watches a peer's standard input, under peerStopLock, which then
// notifies peerStopped; static because that thread is never joined. The peer's main thread waits
// on them rather than looking now and then: an idle peer costs what its sessions cost.
std::atomic<bool> peerStopping{false};
std::mutex peerStopLock;
std::condition_variable peerStopped;

Clock::duration Span(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void Emit(const Measurement& measurement) { std::cout << measurement.Line() << std::endl; }

Address MakeAddress(const BenchCase& benchCase) {
    Address address;
    address.name = "vb" + std::to_string(getpid());
    address.serverPort = FreePort(benchCase.Datagrams());
    if (benchCase.Datagrams()) {
        do address.clientPort = FreePort(true);
        while (address.clientPort == address.serverPort);
    }
    return address;
}

// Measures with `near` the end of this process that receives (or pings, or idles) and `far` the
// other end when it is of this process too, else null: then `peer` is the process of the far end.
// `residentBefore` is the resident memory of both processes before the sessions were made.
Measurement Measure(const BenchCase& benchCase, Endpoint& near, Endpoint* far, double seconds,
                    pid_t peer, std::uint64_t residentBefore) {
    if (!near.WaitReady(Clock::now() + kReadyBound))
        return Measurement::Failed("measuring end not ready within 30 s", near);
    if (far != nullptr && !far->WaitReady(Clock::now() + kReadyBound))
        return Measurement::Failed("other end not ready within 30 s", *far);
    if (benchCase.Idle())
        return MeasureIdle(benchCase.MeasuringSeconds(seconds), peer, benchCase.size,
                           residentBefore);
    if (!benchCase.Throughput()) {
        if (far != nullptr) far->StartEcho(benchCase.size);
        return MeasureLatency(near, benchCase.size, seconds, benchCase.Datagrams(),
                              benchCase.HeaderBytes());
    }
    if (far == nullptr) return MeasureThroughput(near, benchCase.size, seconds);
    std::atomic<bool> stop{false};
    std::size_t sent = 0;
    std::thread sender([&] {
        sent = SendLoop(*far, benchCase.size, stop, Clock::now() + Span(seconds) + kOverrun);
    });
    Measurement measurement = MeasureThroughput(near, benchCase.size, seconds);
    stop = true;
    sender.join();
    if (measurement.ok && benchCase.Datagrams()) MeasureLoss(near, sent, measurement);
    return measurement;
}

void RunOneProcess(const BenchCase& benchCase, const Address& address, double seconds) {
    std::unique_ptr<Endpoint> server = MakeEndpoint(benchCase, true, address);
    const std::uint64_t before = ResidentBytes(getpid());
    std::unique_ptr<Endpoint> client = MakeEndpoint(benchCase, false, address);
    Emit(Measure(benchCase, *client, server.get(), seconds, 0, before));
    // The sending end goes first: an NNG socket that still queues messages for a peer that has
    // gone can take long to close.
    server.reset();
    client.reset();
}

// Kills the peer process, whose end is connected to `near`, and times how long `near` takes to
// notice: from the kill to the report that the link is gone.
Measurement MeasurePartnerGone(Endpoint& near, VornTools::ChildProcess& peer) {
    if (!near.WaitReady(Clock::now() + kReadyBound))
        return Measurement::Failed("measuring end not ready within 30 s", near);
    const Clock::time_point killed = Clock::now();
    peer.Kill();
    if (!near.WaitGone(Clock::now() + kGoneBound))
        return Measurement::Failed("the partner's death not noticed within 5 s");
    Measurement measurement;
    measurement.ok = true;
    measurement.samples = 1;
    measurement.medianUs = measurement.p99Us =
        std::chrono::duration<double, std::micro>(Clock::now() - killed).count();
    return measurement;
}

// The peer process is the far end: it sends, echoes or idles. It listens and this process
// connects, except when the sender connects: then this process listens before the peer starts.
void RunTwoProcesses(const BenchCase& benchCase, const Address& address, double seconds) {
    std::unique_ptr<Endpoint> near;
    if (benchCase.SenderConnects()) near = MakeEndpoint(benchCase, true, address);
    VornTools::ChildProcess peer;
    std::string failure;
    if (!peer.Start({"--peer", benchCase.Name(), "--addr", address.Encode(), "--seconds",
                     std::to_string(seconds)},
                    VornTools::ChildReport::Output, true, failure))
        return Emit(Measurement::Failed("peer process did not start: " + failure));
    std::string line;
    if (!peer.ReadLine(line, Clock::now() + kPeerStartBound))
        return Emit(Measurement::Failed("peer process did not listen within 15 s"));
    if (line.rfind("READY ", 0) != 0)
        return Emit(
            Measurement::Failed("peer: " + (line.rfind("FAIL ", 0) == 0 ? line.substr(5) : line)));
    const pid_t peerId = static_cast<pid_t>(std::atoi(line.c_str() + 6));
    const std::uint64_t before = ResidentBytes(getpid()) + ResidentBytes(peerId);
    if (near == nullptr) near = MakeEndpoint(benchCase, false, address);
    if (benchCase.PartnerGone()) return Emit(MeasurePartnerGone(*near, peer));
    // The idle window begins once the peer's sessions are all in and its listeners have ended:
    // it measures the sessions alone, and no thread ends within it (see CpuNanoseconds).
    if (benchCase.Idle() &&
        (!peer.ReadLine(line, Clock::now() + kPeerStartBound + kReadyBound) || line != "IDLE"))
        return Emit(Measurement::Failed("peer: its sessions did not come in within 45 s"));
    Emit(Measure(benchCase, *near, nullptr, seconds, peerId, before));
    // The peer goes first, as the sending end of a case of one process does.
    peer.CloseInput();
    if (!peer.Wait(Clock::now() + kPeerStopBound)) peer.Kill();
    near.reset();
}

}  // namespace

int RunCase(const BenchCase& benchCase, double seconds) {
    try {
        Address address = MakeAddress(benchCase);
        // Made before either end and removed once both have gone.
        std::unique_ptr<Certificates> certificates;
        if (benchCase.Tls()) {
            certificates = std::make_unique<Certificates>();
            if (certificates->Folder().empty()) {
                Emit(Measurement::Failed("the TLS certificates could not be made (openssl tool?)"));
                return 1;
            }
            address.certificates = certificates->Folder();
        }
        if (benchCase.TwoProcesses())
            RunTwoProcesses(benchCase, address, seconds);
        else
            RunOneProcess(benchCase, address, seconds);
    } catch (const std::exception& error) {
        Emit(Measurement::Failed(std::string("exception: ") + error.what()));
        return 1;
    }
    return 0;
}

int RunPeer(const BenchCase& benchCase, const Address& address, double seconds) {
    try {
        std::unique_ptr<Endpoint> end =
            MakeEndpoint(benchCase, !benchCase.SenderConnects(), address);
        if (!end->Failure().empty()) {
            std::cout << "FAIL " << end->Failure() << std::endl;
            return 1;
        }
        std::cout << "READY " << getpid() << std::endl;
        std::thread([] {
            char chunk[64];
            while (read(0, chunk, sizeof chunk) > 0) {
            }
            std::lock_guard<std::mutex> guard(peerStopLock);
            peerStopping = true;
            peerStopped.notify_all();
        }).detach();
        const Clock::time_point hardEnd =
            Clock::now() + Span(benchCase.MeasuringSeconds(seconds)) + kOverrun;
        if (benchCase.Throughput()) {
            if (end->WaitReady(Clock::now() + kPeerStartBound))
                SendLoop(*end, benchCase.size, peerStopping, hardEnd);
            return 0;
        }
        // An idle end waits for its sessions (and stops listening); an echo answers from now on.
        if (benchCase.Idle()) {
            if (end->WaitReady(Clock::now() + kPeerStartBound + kReadyBound))
                std::cout << "IDLE" << std::endl;
        } else
            end->StartEcho(benchCase.size);
        std::unique_lock<std::mutex> guard(peerStopLock);
        peerStopped.wait_until(guard, hardEnd, [] { return peerStopping.load(); });
    } catch (const std::exception& error) {
        std::cout << "FAIL exception: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace VornBench
