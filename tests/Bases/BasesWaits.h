#pragma once

// The bound of every wait of the platform layer's tests, and the clock they measure it on; on
// every system (BasesTesting.h adds the Linux-only support).

#include <chrono>

namespace Vorn {
namespace Testing {

// Every wait of a test is bounded by this many milliseconds.
const int Patience = 20000;

// Milliseconds since `start` on the steady clock.
inline long long ElapsedMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

}  // namespace Testing
}  // namespace Vorn
