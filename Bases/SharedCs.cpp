/*
 * Runs a FutexLock on the caller's shared bytes. SharedCs has no fields of its own: its address is
 * that of the lock words, so Lock and Unlock just cast this.
 */
#include "Bases/SharedCs.h"

#include <cstdint>

#include "Bases/FutexLock.h"

namespace Vorn {

static_assert(sizeof(FutexLockWords) <= SharedCs::Size(), "the lock must fit its place");

namespace {

FutexLockWords* Words(void* place) { return static_cast<FutexLockWords*>(place); }

}  // namespace

int SharedCs::Init(void* place) {
    // A null or misaligned place is refused before anything is written to it.
    if (place == nullptr || reinterpret_cast<std::uintptr_t>(place) % alignof(FutexLockWords) != 0)
        return 0;
    FutexLock::Init(place);
    return 1;
}

// The lock holds nothing outside its place.
void SharedCs::Destroy(void*) {}

int SharedCs::Lock(unsigned int ms) { return FutexLock::Lock(Words(this), ms, true); }

void SharedCs::Unlock() { FutexLock::Unlock(Words(this), true); }

}  // namespace Vorn
