/*
 * Adds arriving bytes to a total under one lock and wakes the waiters, who compare the total again
 * after each wake-up.
 */
#include "Collector.h"

namespace vorncat {

Collector::Collector(bool keepAll) : keep(keepAll) {}

void Collector::Add(const unsigned char* data, Vorn::uint64 size) {
    std::lock_guard<std::mutex> guard(lock);
    if (keep) bytes.insert(bytes.end(), data, data + size);
    total += size;
    grown.notify_all();
}

bool Collector::WaitTotal(Vorn::uint64 wanted, Clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(lock);
    return grown.wait_until(guard, deadline, [&] { return total >= wanted; });
}

Vorn::uint64 Collector::Total() {
    std::lock_guard<std::mutex> guard(lock);
    return total;
}

std::vector<unsigned char> Collector::Bytes(Vorn::uint64 from) {
    std::lock_guard<std::mutex> guard(lock);
    // A collector that does not keep bytes ends here too, whatever its total, as its vector stays
    // empty.
    if (from >= bytes.size()) return {};
    return std::vector<unsigned char>(bytes.begin() + static_cast<long>(from), bytes.end());
}

}  // namespace vorncat
