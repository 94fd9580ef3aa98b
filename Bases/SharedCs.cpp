#include "Bases/SharedCs.h"

#include <cstdint>

#include "Bases/RobustMutex.h"

namespace Vorn {

static_assert(sizeof(pthread_mutex_t) <= SharedCs::Size(), "the lock must fit its place");

namespace {

pthread_mutex_t* Native(void* place) { return static_cast<pthread_mutex_t*>(place); }

}  // namespace

int SharedCs::Init(void* place) {
    if (place == nullptr || reinterpret_cast<std::uintptr_t>(place) % alignof(pthread_mutex_t) != 0)
        return 0;
    return RobustMutex::Init(Native(place));
}

void SharedCs::Destroy(void* place) {
    if (place != nullptr) RobustMutex::Destroy(Native(place));
}

int SharedCs::Lock(unsigned int ms) { return RobustMutex::Lock(Native(this), ms); }

void SharedCs::Unlock() { RobustMutex::Unlock(Native(this)); }

}  // namespace Vorn
