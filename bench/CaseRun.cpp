#include "CaseRun.h"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <iostream>
#include <thread>

#include "Workload.h"
#include "common/ChildProcess.h"

namespace VornBench {

namespace {

const std::chrono::seconds kReadyBound(10);
const std::chrono::seconds kPeerStartBound(15);
const std::chrono::seconds kPeerStopBound(5);
// How long past the measurement a sender or echo keeps going at most.
const std::chrono::seconds kOverrun(30);

// Set by the thread that watches a peer's standard input; static because that thread is
// never joined.
std::atomic<bool> peerStopping{false};

Clock::duration Span(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void Emit(const BenchCase& benchCase, const Measurement& measurement) {
    std::cout << measurement.Line(benchCase.Throughput()) << std::endl;
}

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

Measurement Measure(const BenchCase& benchCase, Endpoint& client, Endpoint* server,
                    double seconds) {
    if (!client.WaitReady(Clock::now() + kReadyBound))
        return Measurement::Failed("client end not ready within 10 s", client);
    if (server != nullptr && !server->WaitReady(Clock::now() + kReadyBound))
        return Measurement::Failed("server end not ready within 10 s", *server);
    if (!benchCase.Throughput()) {
        if (server != nullptr) server->StartEcho(benchCase.size);
        return MeasureLatency(client, benchCase.size, seconds, benchCase.Datagrams());
    }
    if (server == nullptr) return MeasureThroughput(client, benchCase.size, seconds);
    std::atomic<bool> stop{false};
    std::size_t sent = 0;
    std::thread sender([&] {
        sent = SendLoop(*server, benchCase.size, stop, Clock::now() + Span(seconds) + kOverrun);
    });
    Measurement measurement = MeasureThroughput(client, benchCase.size, seconds);
    stop = true;
    sender.join();
    if (measurement.ok && benchCase.Datagrams()) MeasureLoss(client, sent, measurement);
    return measurement;
}

void RunOneProcess(const BenchCase& benchCase, const Address& address, double seconds) {
    std::unique_ptr<Endpoint> server = MakeEndpoint(benchCase, true, address);
    std::unique_ptr<Endpoint> client = MakeEndpoint(benchCase, false, address);
    Emit(benchCase, Measure(benchCase, *client, server.get(), seconds));
    client.reset();
    server.reset();
}

void RunTwoProcesses(const BenchCase& benchCase, const Address& address, double seconds) {
    VornTools::ChildProcess peer;
    std::string failure;
    if (!peer.Start({"--peer", benchCase.Name(), "--addr", address.Encode(), "--seconds",
                     std::to_string(seconds)},
                    VornTools::ChildReport::Output, true, failure))
        return Emit(benchCase, Measurement::Failed("peer process did not start: " + failure));
    std::string line;
    if (!peer.ReadLine(line, Clock::now() + kPeerStartBound))
        return Emit(benchCase, Measurement::Failed("peer process did not listen within 15 s"));
    if (line != "READY")
        return Emit(benchCase,
                    Measurement::Failed("peer: " +
                                        (line.rfind("FAIL ", 0) == 0 ? line.substr(5) : line)));
    std::unique_ptr<Endpoint> client = MakeEndpoint(benchCase, false, address);
    Emit(benchCase, Measure(benchCase, *client, nullptr, seconds));
    peer.CloseInput();
    client.reset();
    if (!peer.Wait(Clock::now() + kPeerStopBound)) peer.Kill();
}

}  // namespace

int RunCase(const BenchCase& benchCase, double seconds) {
    try {
        const Address address = MakeAddress(benchCase);
        if (benchCase.TwoProcesses())
            RunTwoProcesses(benchCase, address, seconds);
        else
            RunOneProcess(benchCase, address, seconds);
    } catch (const std::exception& error) {
        Emit(benchCase, Measurement::Failed(std::string("exception: ") + error.what()));
        return 1;
    }
    return 0;
}

int RunPeer(const BenchCase& benchCase, const Address& address, double seconds) {
    try {
        std::unique_ptr<Endpoint> end = MakeEndpoint(benchCase, true, address);
        if (!end->Failure().empty()) {
            std::cout << "FAIL " << end->Failure() << std::endl;
            return 1;
        }
        std::cout << "READY" << std::endl;
        std::thread([] {
            char chunk[64];
            while (read(0, chunk, sizeof chunk) > 0) {
            }
            peerStopping = true;
        }).detach();
        const Clock::time_point hardEnd = Clock::now() + Span(seconds) + kOverrun;
        if (benchCase.Throughput()) {
            if (end->WaitReady(Clock::now() + kPeerStartBound))
                SendLoop(*end, benchCase.size, peerStopping, hardEnd);
        } else {
            end->StartEcho(benchCase.size);
            while (!peerStopping && Clock::now() < hardEnd)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } catch (const std::exception& error) {
        std::cout << "FAIL exception: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace VornBench
