#include "Bases/Cs.h"

namespace Vorn {

void Cs::Lock() const { mutex_.lock(); }

int Cs::TryLock() const { return mutex_.try_lock() ? 1 : 0; }

void Cs::Unlock() const { mutex_.unlock(); }

CsLocker::CsLocker(const Cs& cs) : cs_(cs) { cs_.Lock(); }

CsLocker::~CsLocker() { cs_.Unlock(); }

}  // namespace Vorn
