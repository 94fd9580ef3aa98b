#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "SessionEvents.h"

namespace vorncat {

// The bytes that come back to the measuring end of the demo and the bench. Filled on transport
// threads, read by the control thread.
class Collector {
public:
    // `keep`: hold a copy of the bytes for checking, not only their count.
    explicit Collector(bool keep);

    void Add(const unsigned char* data, Vorn::uint64 size);
    // True once `total` bytes have arrived in all; false at `deadline`.
    bool WaitTotal(Vorn::uint64 total, Clock::time_point deadline);
    Vorn::uint64 Total();
    // The kept bytes from `from` on.
    std::vector<unsigned char> Bytes(Vorn::uint64 from);

private:
    const bool keep;
    std::mutex lock;  // guards the fields below
    std::condition_variable grown;
    Vorn::uint64 total = 0;
    std::vector<unsigned char> bytes;
};

}  // namespace vorncat
