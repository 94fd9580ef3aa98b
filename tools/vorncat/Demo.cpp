#include "Demo.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "DemoRows.h"
#include "ExitCode.h"

namespace vorncat {

namespace {

// Each row's own waits end at its deadline; the row as a whole gets a little more before it
// counts as hung. Six rows stay well under a minute even when every one of them times out.
const std::chrono::seconds rowLimit(4);
const std::chrono::seconds hangLimit(6);

struct RowPlan {
    const char* transport;
    DemoRow (*run)(Clock::time_point deadline);
};

// Runs one row on a thread of its own, so that a call that never returns cannot hold the demo.
DemoRow RunBounded(const RowPlan& plan, bool& hung) {
    auto promise = std::make_shared<std::promise<DemoRow>>();
    std::future<DemoRow> result = promise->get_future();
    Clock::time_point deadline = Clock::now() + rowLimit;
    std::thread worker([promise, plan, deadline] { promise->set_value(plan.run(deadline)); });
    if (result.wait_until(Clock::now() + hangLimit) == std::future_status::ready) {
        worker.join();
        DemoRow row = result.get();
        row.transport = plan.transport;
        return row;
    }
    worker.detach();
    hung = true;
    DemoRow row;
    row.transport = plan.transport;
    row.exchanged = "-";
    row.failure = "hung: did not finish within " + std::to_string(hangLimit.count()) + " s";
    return row;
}

std::string RoundTripText(double ms) {
    if (ms < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", ms);
    return text;
}

void PrintTable(const std::vector<DemoRow>& rows) {
    std::printf("%-24s %-48s %8s %11s  %s\n", "transport", "exchanged", "bytes", "round trip",
                "result");
    for (const DemoRow& row : rows) {
        std::string result = row.passed    ? "pass"
                             : row.skipped ? "skipped: " + row.failure
                                           : "FAIL: " + row.failure;
        std::printf("%-24s %-48s %8llu %11s  %s\n", row.transport.c_str(), row.exchanged.c_str(),
                    static_cast<unsigned long long>(row.bytes),
                    RoundTripText(row.roundTripMs).c_str(), result.c_str());
    }
    std::fflush(stdout);
}

}  // namespace

int RunDemo() {
    const RowPlan plans[] = {
        {"heap:// in-process", RunHeapRow},   {"shm:// two processes", RunShmRow},
        {"net.tcp:// loopback", RunTcpRow},   {"net.udp:// loopback", RunUdpRow},
        {"serial:// pty pair", RunSerialRow}, {"net.http:// placeholder", RunHttpRow},
    };
    std::vector<DemoRow> rows;
    bool hung = false;
    int failed = 0;
    for (const RowPlan& plan : plans) {
        rows.push_back(RunBounded(plan, hung));
        if (!rows.back().passed && !rows.back().skipped) ++failed;
    }
    PrintTable(rows);
    int skipped = 0;
    for (const DemoRow& row : rows) skipped += row.skipped ? 1 : 0;
    std::printf("%d of %zu transports passed", static_cast<int>(rows.size()) - failed - skipped,
                rows.size());
    if (skipped > 0) std::printf(", %d skipped", skipped);
    std::printf("\n");
    std::fflush(stdout);
    // A hung row's thread still holds its service: end without running anything that waits.
    if (hung) std::_Exit(ExitFailed);
    return failed == 0 ? ExitSuccess : ExitFailed;
}

}  // namespace vorncat
