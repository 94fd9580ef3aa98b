#include "Bases/Cs.h"

#include "Bases/CpuPause.h"

namespace Vorn {

namespace {

// Tries before a contended Lock goes to sleep. The library holds these locks for short stretches
// (a flag or a list changed, a ring pass planned), while a sleep costs the waiter a wake-up and
// the holder a system call as it lets go, several microseconds each: the tries, a cpu pause
// apart, last about a microsecond.
const int SpinTries = 32;

}  // namespace

void Cs::Lock() const {
    for (int tries = 0; tries < SpinTries; ++tries) {
        if (mutex_.try_lock()) return;
        CpuPause();
    }
    mutex_.lock();
}

int Cs::TryLock() const { return mutex_.try_lock() ? 1 : 0; }

void Cs::Unlock() const { mutex_.unlock(); }

}  // namespace Vorn
