#include "Bases/Mutex.h"

#include "Bases/Clock.h"
#include "Bases/NamedObject.h"
#include "Bases/RobustMutex.h"

namespace Vorn {

namespace {

int InitPayload(void* payload) { return RobustMutex::Init(static_cast<pthread_mutex_t*>(payload)); }

pthread_mutex_t* Native(NamedObject* object) {
    return static_cast<pthread_mutex_t*>(object->GetPayload());
}

}  // namespace

Mutex::Mutex() : object_(nullptr) {}

Mutex::~Mutex() { Close(); }

int Mutex::Create(const wchar_t* name) {
    Close();
    if (name == nullptr) {
        object_ = NamedObject::CreatePrivate(NamedObject::KindMutex, sizeof(pthread_mutex_t),
                                             InitPayload);
    } else {
        object_ =
            NamedObject::Create(NamedObject::KindMutex, name, sizeof(pthread_mutex_t), InitPayload);
    }
    return object_ != nullptr ? 1 : 0;
}

int Mutex::Open(const wchar_t* name) {
    Close();
    object_ = NamedObject::Open(NamedObject::KindMutex, name, sizeof(pthread_mutex_t));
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
    if (object_ == nullptr || !RobustMutex::Lock(Native(object_), ms)) return 0;
    object_->AddHold(1);
    return 1;
}

int Mutex::Unlock() {
    if (object_ == nullptr || !RobustMutex::Unlock(Native(object_))) return 0;
    object_->AddHold(-1);
    return 1;
}

MutexLocker::MutexLocker(Mutex& mutex) : mutex_(mutex), held_(mutex.Lock(Clock::Infinite)) {}

MutexLocker::~MutexLocker() {
    if (held_) mutex_.Unlock();
}

}  // namespace Vorn
