#include "Bases/Mutex.h"

#include "Bases/FutexLock.h"
#include "Bases/NamedObject.h"

namespace Vorn {

namespace {

int InitPayload(void* payload) {
    FutexLock::Init(payload);
    return 1;
}

FutexLockWords* Words(NamedObject* object) {
    return static_cast<FutexLockWords*>(object->GetPayload());
}

}  // namespace

Mutex::Mutex() : object_(nullptr) {}

Mutex::~Mutex() { Close(); }

int Mutex::Create(const wchar_t* name) {
    Close();
    if (name == nullptr) {
        object_ =
            NamedObject::CreatePrivate(NamedObject::KindMutex, sizeof(FutexLockWords), InitPayload);
    } else {
        object_ =
            NamedObject::Create(NamedObject::KindMutex, name, sizeof(FutexLockWords), InitPayload);
    }
    return object_ != nullptr ? 1 : 0;
}

int Mutex::Open(const wchar_t* name) {
    Close();
    object_ = NamedObject::Open(NamedObject::KindMutex, name, sizeof(FutexLockWords));
    return object_ != nullptr ? 1 : 0;
}

int Mutex::IsOpened() const { return object_ != nullptr ? 1 : 0; }

// A thread that still holds the mutex keeps it until it ends; then the next taker gets it, as
// from a holder that died.
void Mutex::Close() {
    NamedObject::Release(object_);
    object_ = nullptr;
}

int Mutex::Lock(unsigned int ms) {
    if (object_ == nullptr) return 0;
    return FutexLock::Lock(Words(object_), ms, object_->IsNamed());
}

int Mutex::Unlock() {
    if (object_ == nullptr) return 0;
    return FutexLock::Unlock(Words(object_), object_->IsNamed());
}

}  // namespace Vorn
