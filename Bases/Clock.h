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
};

}  // namespace Vorn
