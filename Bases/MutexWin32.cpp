#include <windows.h>

#include "Bases/Mutex.h"
#include "Bases/NamedObject.h"

namespace Vorn {

namespace {

// A kernel mutex needs no payload; the named object keeps one word beside its header.
const uint64 PayloadSize = 4;

HANDLE Kernel(NamedObject* object) { return static_cast<HANDLE>(object->GetKernelHandle()); }

}  // namespace

Mutex::Mutex() : object_(nullptr) {}

Mutex::~Mutex() { Close(); }

int Mutex::Create(const wchar_t* name) {
    Close();
    if (name == nullptr) {
        object_ = NamedObject::CreatePrivate(NamedObject::KindMutex, PayloadSize, nullptr);
    } else {
        object_ = NamedObject::Create(NamedObject::KindMutex, name, PayloadSize, nullptr);
    }
    return object_ != nullptr ? 1 : 0;
}

int Mutex::Open(const wchar_t* name) {
    Close();
    object_ = NamedObject::Open(NamedObject::KindMutex, name, PayloadSize);
    return object_ != nullptr ? 1 : 0;
}

int Mutex::IsOpened() const { return object_ != nullptr ? 1 : 0; }

// A thread that still holds the mutex keeps it until it ends; then the kernel passes it to the
// next taker as abandoned.
void Mutex::Close() {
    NamedObject::Release(object_);
    object_ = nullptr;
}

// An abandoned mutex (its holder ended without releasing it) is taken like a free one, as a dead
// holder's lock is on Linux.
int Mutex::Lock(unsigned int ms) {
    if (object_ == nullptr) return 0;
    const DWORD waited = WaitForSingleObject(Kernel(object_), ms);
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED ? 1 : 0;
}

int Mutex::Unlock() {
    if (object_ == nullptr) return 0;
    return ReleaseMutex(Kernel(object_)) ? 1 : 0;
}

}  // namespace Vorn
