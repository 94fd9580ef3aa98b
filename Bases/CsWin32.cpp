/*
 * Builds Cs on a CRITICAL_SECTION living in the object's own bytes, initialized by the constructor
 * and deleted by the destructor.
 */
#include <windows.h>

#include "Bases/Cs.h"

namespace Vorn {

namespace {

static_assert(sizeof(CRITICAL_SECTION) <= 40 && alignof(CRITICAL_SECTION) <= 8,
              "the critical section must fit the bytes Cs keeps for it");

// Locking writes to the section even through a const Cs; section_ is mutable, so casting const
// away is allowed.
CRITICAL_SECTION* Section(const unsigned char* bytes) {
    return reinterpret_cast<CRITICAL_SECTION*>(const_cast<unsigned char*>(bytes));
}

}  // namespace

Cs::Cs() { InitializeCriticalSection(Section(section_)); }

Cs::~Cs() { DeleteCriticalSection(Section(section_)); }

void Cs::Lock() const { EnterCriticalSection(Section(section_)); }

int Cs::TryLock() const { return TryEnterCriticalSection(Section(section_)) ? 1 : 0; }

void Cs::Unlock() const { LeaveCriticalSection(Section(section_)); }

}  // namespace Vorn
