/*
 * Holds at most one NamedObject of the shared-memory kind and passes size and mapping requests on
 * to it. Create and Open first release the one held, so a failed call leaves this object closed
 * even if it was open before.
 */
#include "Bases/Shm.h"

#include "Bases/NamedObject.h"

namespace Vorn {

Shm::Shm() : object_(nullptr) {}

Shm::~Shm() { Close(); }

// A block made anew is always zero-filled (its pages are fresh), so zeroFill changes nothing.
int Shm::Create(uint64 size, const wchar_t* name, int readOnly, int) {
    Close();
    if (readOnly != 0) return 0;
    object_ = NamedObject::Create(NamedObject::KindShm, name, size, nullptr);
    return object_ != nullptr ? 1 : 0;
}

int Shm::Open(const wchar_t* name, int readOnly) {
    Close();
    if (readOnly != 0) return 0;
    object_ = NamedObject::Open(NamedObject::KindShm, name, 0);
    return object_ != nullptr ? 1 : 0;
}

int Shm::IsOpened() const { return object_ != nullptr ? 1 : 0; }

void Shm::Close() {
    NamedObject::Release(object_);
    // Nulled so that a second Close, such as the destructor's after an explicit one, does not
    // release the same object twice.
    object_ = nullptr;
}

uint64 Shm::GetSize() const { return object_ != nullptr ? object_->GetPayloadSize() : 0; }

void* Shm::Map() { return object_ != nullptr ? object_->MapPayload() : nullptr; }

void Shm::Unmap(void* address) {
    if (object_ != nullptr && address != nullptr) object_->UnmapPayload(address);
}

}  // namespace Vorn
