#pragma once

#include <mutex>

#include "Platform/ComService/ComService.h"

namespace vorncat {

// Where received bytes go: standard output, raw or as a hex dump, up to a byte limit. Called
// on transport threads, possibly several at once; writes keep the order of the calls.
class OutputSink {
public:
    // `fd` -1 writes nothing and only counts (an echoing peer). `limit` 0: no limit.
    OutputSink(int fd, bool hex, Vorn::uint64 limit);

    // Writes the part of the bytes that the limit allows and returns its length.
    Vorn::uint64 Take(const unsigned char* data, Vorn::uint64 size);
    Vorn::uint64 Total();
    bool LimitReached();
    // True once a write failed (standard output closed).
    bool Failed();

private:
    bool WriteAll(const char* data, size_t size);

    const int fd;
    const bool hex;
    const Vorn::uint64 limit;
    std::mutex lock;         // guards the fields below and the order of writes
    Vorn::uint64 total = 0;  // bytes taken so far; the offset of the next hex line
    bool failed = false;
};

}  // namespace vorncat
