/*
 * Implements the event on a Windows kernel event reached through a NamedObject. Create and Open
 * obtain the object, whose payload here holds only the creation parameters; the signalled state
 * lives in the kernel, so Set, Reset and Wait go to the handle. Without an object those three
 * return 0.
 */
#include <windows.h>

#include "Bases/Event.h"
#include "Bases/NamedObject.h"

namespace Vorn {

namespace {

HANDLE Kernel(NamedObject* object) { return static_cast<HANDLE>(object->GetKernelHandle()); }

}  // namespace

Event::Event() : object_(nullptr), manualReset_(1) {}

Event::~Event() { Close(); }

// Joining an existing event keeps its own kind of reset and its state, whatever is passed.
int Event::Create(int manualReset, int initialState, const wchar_t* name) {
    Close();
    // Fills in the parameters only; no kernel event is made in this function, and later calls take
    // the handle from the object.
    NamedObject::Initializer init = [=](void* place) {
        NamedObject::EventParameters* parameters =
            static_cast<NamedObject::EventParameters*>(place);
        parameters->manualReset = manualReset != 0 ? 1 : 0;
        parameters->initialState = initialState != 0 ? 1 : 0;
        return 1;
    };
    const uint64 size = sizeof(NamedObject::EventParameters);
    if (name == nullptr) {
        object_ = NamedObject::CreatePrivate(NamedObject::KindEvent, size, init);
    } else {
        object_ = NamedObject::Create(NamedObject::KindEvent, name, size, init);
    }
    if (object_ == nullptr) return 0;
    manualReset_ =
        static_cast<NamedObject::EventParameters*>(object_->GetPayload())->manualReset != 0;
    return 1;
}

int Event::Open(const wchar_t* name) {
    // Closing comes first, so a failed Open leaves the event closed even if it held an object
    // before.
    Close();
    object_ = NamedObject::Open(NamedObject::KindEvent, name, sizeof(NamedObject::EventParameters));
    if (object_ == nullptr) return 0;
    manualReset_ =
        static_cast<NamedObject::EventParameters*>(object_->GetPayload())->manualReset != 0;
    return 1;
}

int Event::IsOpened() const { return object_ != nullptr ? 1 : 0; }

void Event::Close() {
    NamedObject::Release(object_);
    object_ = nullptr;
}

int Event::Set() { return object_ != nullptr && SetEvent(Kernel(object_)) ? 1 : 0; }

int Event::Reset() { return object_ != nullptr && ResetEvent(Kernel(object_)) ? 1 : 0; }

int Event::Wait(unsigned int ms) {
    if (object_ == nullptr) return 0;
    // The limit 0xFFFFFFFF equals INFINITE and passes through unchanged. A timeout and a failed
    // wait both return 0, so callers cannot tell them apart.
    return WaitForSingleObject(Kernel(object_), ms) == WAIT_OBJECT_0 ? 1 : 0;
}

}  // namespace Vorn
