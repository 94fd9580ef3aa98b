#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Vorn {

// One turn of a lock's spin before it sleeps: tells the core that the thread waits for another,
// which frees the core's resources for its sibling and leaves the watched line alone for a moment.
inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

}  // namespace Vorn
