#pragma once

#include "Bases/Types.h"

namespace Vorn {

// A process-wide allocator of nonzero 64-bit ids: never hands out an id that is live. Thread-safe.
uint64 CreateHandle();
// Releases a live id; callers set their variable to 0 themselves. Releasing 0 or an id that is
// not live does nothing.
void DestroyHandle(uint64& handle);
// The number of live ids: for tests that check that every session released its id.
uint64 GetLiveHandleCount();

}  // namespace Vorn
