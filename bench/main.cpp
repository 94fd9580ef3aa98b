// vornbench: throughput and round-trip latency of this library's transports side by side with
// ZeroMQ, NNG, plain boost.asio and a busy-polled shared-memory ring, on loopback only. Each
// case runs in a child process with a time bound, so a transport that fails, crashes or hangs
// yields an "n/a" row and the run goes on.
//
//   vornbench [--out DIR] [--seconds S] [--repeat N] [--only TEXT]...
//
// --out      where results.md, throughput.gp and throughput.png go (default: results)
// --seconds  how long each case measures (default 1; an idle case ten times that)
// --repeat   run every case N times, in N rounds over all cases, and report for each case the
//            run with the median figure (default 1)
// --only     run only the cases whose name (system/transport/workload/size[/variant]) contains
//            TEXT
//
// The child modes --case NAME and --peer NAME --addr A are this program's own.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "CaseRun.h"
#include "Report.h"
#include "common/ChildProcess.h"

namespace VornBench {

namespace {

struct Options {
    std::string out = "results";
    double seconds = 1.0;
    int repeat = 1;
    std::vector<std::string> only;
    std::string caseName;
    std::string peerName;
    std::string address;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (option == "--out")
            options.out = value;
        else if (option == "--seconds")
            options.seconds = std::atof(value.c_str());
        else if (option == "--repeat")
            options.repeat = std::atoi(value.c_str());
        else if (option == "--only")
            options.only.push_back(value);
        else if (option == "--case")
            options.caseName = value;
        else if (option == "--peer")
            options.peerName = value;
        else if (option == "--addr")
            options.address = value;
        else
            return false;
    }
    return options.seconds > 0 && options.seconds <= 60 && options.repeat >= 1 &&
           options.repeat <= 99;
}

// A child that outlives every bound of its case ends itself.
void StartWatchdog(double seconds) {
    const auto limit = std::chrono::duration<double>(2 * seconds + 90);
    std::thread([limit] {
        std::this_thread::sleep_for(limit);
        std::_Exit(3);
    }).detach();
}

// A thousand TCP sessions in one process need more descriptors than the usual soft limit.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool Selected(const BenchCase& benchCase, const Options& options) {
    if (options.only.empty()) return true;
    for (const std::string& text : options.only)
        if (benchCase.Name().find(text) != std::string::npos) return true;
    return false;
}

Measurement RunChild(const BenchCase& benchCase, double seconds) {
    const double span = benchCase.MeasuringSeconds(seconds);
    Measurement measurement;
    VornTools::ChildProcess child;
    std::string failure;
    if (!child.Start({"--case", benchCase.Name(), "--seconds", std::to_string(seconds)},
                     VornTools::ChildReport::Output, false, failure)) {
        measurement.failure = "case process did not start: " + failure;
        return measurement;
    }
    // Setup, measurement and the drain of a case all have bounds of their own; this one is
    // their sum with room to spare.
    const Clock::time_point deadline =
        Clock::now() +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(2 * span + 60));
    std::string line;
    bool found = false;
    while (!found && child.ReadLine(line, deadline))
        found = line.rfind("RESULT ", 0) == 0 || line.rfind("FAIL ", 0) == 0;
    if (!found) {
        child.Kill();
        measurement.failure =
            child.Ending().empty() || child.Ending() == "signal 9"
                ? "no result within the time bound"
                : "case process ended with " + child.Ending() + " before a result";
        return measurement;
    }
    measurement = Measurement::Parse(line);
    if (!child.Wait(Clock::now() + std::chrono::seconds(5))) {
        child.Kill();
        std::fprintf(stderr, "(teardown did not end within 5 s; process killed) ");
    } else if (child.Ending() != "exit 0" && child.Ending() != "exit 1") {
        std::fprintf(stderr, "(case process ended with %s after its result) ",
                     child.Ending().c_str());
    }
    return measurement;
}

// The run of a case that stands for all its runs: the one with the median figure (the lower of
// the two middle ones for an even count). A case that failed in any run is reported as failed,
// so that a failure never hides behind the other runs.
Measurement MedianRun(const BenchCase& benchCase, std::vector<Measurement> runs) {
    for (const Measurement& run : runs)
        if (!run.ok) return run;
    std::sort(runs.begin(), runs.end(), [&](const Measurement& a, const Measurement& b) {
        return Figure(benchCase, a) < Figure(benchCase, b);
    });
    return runs[(runs.size() - 1) / 2];
}

int RunAll(const Options& options) {
    mkdir(options.out.c_str(), 0755);
    const RunFacts facts{options.seconds, options.repeat, LoadAverages()};
    std::vector<BenchCase> cases;
    for (const BenchCase& benchCase : AllCases())
        if (Selected(benchCase, options)) cases.push_back(benchCase);
    // Rounds over all cases rather than a case's runs one after the other: what the machine
    // does meanwhile (and where it places the threads) then weighs on every case alike.
    std::vector<std::vector<Measurement>> runs(cases.size());
    for (int round = 1; round <= options.repeat; ++round) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (options.repeat > 1) std::fprintf(stderr, "(round %d/%d) ", round, options.repeat);
            std::fprintf(stderr, "[%zu/%zu] %s ... ", i + 1, cases.size(), cases[i].Name().c_str());
            Measurement measurement = RunChild(cases[i], options.seconds);
            if (!measurement.ok)
                std::fprintf(stderr, "n/a (%s)\n", measurement.failure.c_str());
            else if (cases[i].Throughput())
                std::fprintf(stderr, "%.1f MB/s\n", measurement.bytesPerSecond / 1e6);
            else if (cases[i].Idle())
                std::fprintf(stderr, "%.3f %% of a core\n", Figure(cases[i], measurement) * 100);
            else
                std::fprintf(stderr, "median %.1f us, p99 %.1f us\n", measurement.medianUs,
                             measurement.p99Us);
            runs[i].push_back(measurement);
        }
    }
    CaseResults results;
    for (std::size_t i = 0; i < cases.size(); ++i)
        results.push_back({cases[i], MedianRun(cases[i], runs[i]), runs[i]});
    if (!WriteReport(results, options.out, facts)) {
        std::fprintf(stderr, "vornbench: cannot write to %s\n", options.out.c_str());
        return 1;
    }
    std::fprintf(stderr, "vornbench: wrote %s/results.md\n", options.out.c_str());
    return 0;
}

}  // namespace

}  // namespace VornBench

int main(int argc, char** argv) {
    using namespace VornBench;
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: vornbench [--out DIR] [--seconds S] [--repeat N] [--only TEXT]...\n");
        return 2;
    }
    BenchCase benchCase;
    if (!options.caseName.empty()) {
        if (!BenchCase::FromName(options.caseName, benchCase)) return 2;
        StartWatchdog(benchCase.MeasuringSeconds(options.seconds));
        RaiseDescriptorLimit();
        return RunCase(benchCase, options.seconds);
    }
    if (!options.peerName.empty()) {
        Address address;
        if (!BenchCase::FromName(options.peerName, benchCase) ||
            !Address::Decode(options.address, address))
            return 2;
        StartWatchdog(benchCase.MeasuringSeconds(options.seconds));
        RaiseDescriptorLimit();
        return RunPeer(benchCase, address, options.seconds);
    }
    return RunAll(options);
}
