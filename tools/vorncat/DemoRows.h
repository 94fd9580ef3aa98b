#pragma once

#include <string>

#include "SessionEvents.h"

namespace vorncat {

// One line of the demo's table.
struct DemoRow {
    std::string transport;  // filled in by the demo's runner
    std::string exchanged;
    Vorn::uint64 bytes = 0;
    double roundTripMs = -1;  // negative: nothing was timed
    bool passed = false;
    bool skipped = false;  // the system lacks what the row needs; counts as no failure
    std::string failure;   // why it did not pass, or why it was skipped
};

// Each row runs one transport end to end on this machine and reports what happened; none waits
// past `deadline`. They use loopback addresses, free ports and names unique to this process.
DemoRow RunHeapRow(Clock::time_point deadline);
DemoRow RunShmRow(Clock::time_point deadline);
DemoRow RunTcpRow(Clock::time_point deadline);
DemoRow RunUdpRow(Clock::time_point deadline);
DemoRow RunSerialRow(Clock::time_point deadline);
DemoRow RunHttpRow(Clock::time_point deadline);

}  // namespace vorncat
