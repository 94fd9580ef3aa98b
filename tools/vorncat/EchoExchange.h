#pragma once

#include <string>

#include "Collector.h"
#include "SessionEvents.h"

namespace vorncat {

// What one exchange with an echoing peer showed.
struct ExchangeResult {
    bool passed = false;
    std::string failure;     // why it did not pass
    Vorn::uint64 bytes = 0;  // bytes carried, both ways
    double roundTripMs = 0;  // of the small ping
};

// The demo's exchange: a 32-byte ping, then a 64 KiB pattern, each sent on `sending` and
// expected back whole and unchanged in `collector` (filled from the session the echo returns
// on) before `deadline`.
ExchangeResult EchoExchange(Vorn::ComService* service, SessionEvents& events, Vorn::uint64 sending,
                            Collector& collector, Clock::time_point deadline);

// What EchoExchange sends, for the demo's table.
std::string EchoExchangeText();

// Bytes whose every position is checkable: a counter mixed with `seed`.
std::vector<unsigned char> Pattern(Vorn::uint64 size, unsigned int seed);

}  // namespace vorncat
