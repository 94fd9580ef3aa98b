#pragma once

#include <sys/types.h>

#include <cstdint>

namespace VornBench {

// What /proc tells of a process (this one or a peer) while a case runs.
//
// CPU time: the run time of every thread the process has now, in nanoseconds, summed from each
// thread's schedstat (the scheduler's own count, finer than the clock ticks of stat); a thread
// that ends between two readings takes its time with it, which the idle cases never see: their
// window begins once both processes' listeners have ended. Negative when the process cannot be
// read.
double CpuNanoseconds(pid_t process);

// Resident bytes of the process; 0 when it cannot be read.
std::uint64_t ResidentBytes(pid_t process);

}  // namespace VornBench
