/*
 * Turns millisecond limits into absolute times on a chosen clock and tests them.
 */
#include "Bases/Clock.h"

namespace Vorn {

timespec Clock::Deadline(clockid_t clock, unsigned int ms) {
    timespec now;
    clock_gettime(clock, &now);
    now.tv_sec += ms / 1000;
    now.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // One carry is enough: 1500 ms after 10.7 s gives 11 s and 1200000000 ns, carried to 12.2 s.
    if (now.tv_nsec >= 1000000000L) {
        now.tv_sec += 1;
        now.tv_nsec -= 1000000000L;
    }
    return now;
}

bool Clock::Reached(clockid_t clock, const timespec& deadline) {
    timespec now;
    clock_gettime(clock, &now);
    return !Earlier(now, deadline);
}

}  // namespace Vorn
