/*
 * Forwards to a recursive mutex, so each successful lock needs its own Unlock.
 */
#include "Bases/Cs.h"

namespace Vorn {

void Cs::Lock() const { mutex_.lock(); }

int Cs::TryLock() const { return mutex_.try_lock() ? 1 : 0; }

void Cs::Unlock() const { mutex_.unlock(); }

}  // namespace Vorn
