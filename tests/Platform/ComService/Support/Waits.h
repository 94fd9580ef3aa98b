#pragma once

// How long the tests wait for what they expect: every wait is a bound on an event, not a speed
// expectation.

#include <chrono>
#include <functional>
#include <thread>

namespace Vorn {
namespace Testing {

const std::chrono::seconds kBound(20);

// Polls `done` until it holds; false after the bound. For conditions that nothing signals.
inline bool Eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace Testing
}  // namespace Vorn
