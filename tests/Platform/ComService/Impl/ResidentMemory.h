#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "Bases/Types.h"

namespace Vorn {
namespace ResidentMemory {

// The sanitizers' allocators keep red zones and quarantines of their own, so the resident
// figure says nothing about the library there; the sessions are made all the same.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool kMeasured = false;
#else
const bool kMeasured = true;
#endif

// Resident bytes of this process.
inline uint64 ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64 pages = 0;
    uint64 resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<uint64>(sysconf(_SC_PAGESIZE));
}

// Prints and records the resident bytes each of `sessions` idle sessions added between the two
// readings, and, where the figure means something, checks them against what a session is
// allowed: its buffers (`buffersName`, `buffers` bytes) and 16 KiB besides.
inline void CheckPerSession(const char* kind, uint64 before, uint64 after, uint64 sessions,
                            const char* buffersName, uint64 buffers) {
    const uint64 perSession = after > before ? (after - before) / sessions : 0;
    std::printf(
        "resident memory per idle connected %s session: %llu bytes (%llu sessions, "
        "%llu bytes in all, %s %llu bytes)\n",
        kind, static_cast<unsigned long long>(perSession),
        static_cast<unsigned long long>(sessions), static_cast<unsigned long long>(after - before),
        buffersName, static_cast<unsigned long long>(buffers));
    ::testing::Test::RecordProperty("residentBytesPerSession", std::to_string(perSession));
    if (kMeasured) {
        EXPECT_LE(perSession, buffers + 16 * 1024);
    }
}

}  // namespace ResidentMemory
}  // namespace Vorn
