#pragma once

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif

namespace Vorn {

// A hint to the core that the calling thread spins on a word another thread will change: it
// waits a few dozen cycles and leaves the core's resources to its sibling. Nothing elsewhere.
inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
    _mm_pause();
#endif
}

}  // namespace Vorn
