#pragma once

#include <ctime>

namespace Vorn {

// Millisecond time limits as the kernel's absolute deadlines.
class Clock {
public:
    Clock() = delete;

    // The limit that means "wait without limit".
    static constexpr unsigned int Infinite = 0xFFFFFFFF;

    // Now on `clock` plus ms milliseconds.
    static timespec Deadline(clockid_t clock, unsigned int ms);
    // Whether `clock` has reached the deadline.
    static bool Reached(clockid_t clock, const timespec& deadline);
    static bool Earlier(const timespec& a, const timespec& b) {
        return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
    }
};

}  // namespace Vorn
