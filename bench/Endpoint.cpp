/*
 * Builds exact byte counts on ReceiveSome, gives the optional abilities defaults that report
 * nothing, and keeps the first failure under a lock.
 */
#include "Endpoint.h"

namespace VornBench {

Endpoint::~Endpoint() = default;

bool Endpoint::Receive(std::size_t bytes, Clock::time_point deadline) {
    // If 150 bytes arrive for a request of 100, 50 stay as credit for the next call; after a
    // timeout, what had arrived stays too.
    while (credit < bytes) {
        std::size_t arrived = ReceiveSome(deadline);
        if (arrived == 0) return false;
        credit += arrived;
    }
    credit -= bytes;
    return true;
}

std::size_t Endpoint::ReceiveUntil(Clock::time_point until) {
    std::size_t bytes = 0;
    while (Clock::now() < until) {
        const std::size_t arrived = ReceiveSome(until);
        if (arrived == 0) break;
        bytes += arrived;
    }
    return bytes;
}

void Endpoint::TimeSends() {}

bool Endpoint::WaitGone(Clock::time_point) { return false; }

bool Endpoint::SendDelays(std::vector<double>&) { return false; }

std::string Endpoint::Failure() const {
    std::lock_guard<std::mutex> guard(failureLock);
    return failure;
}

void Endpoint::SetFailure(const std::string& why) {
    std::lock_guard<std::mutex> guard(failureLock);
    if (failure.empty()) failure = why;
}

}  // namespace VornBench
