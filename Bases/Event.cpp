/*
 * Implements an event as a small payload inside a NamedObject, with the signalling itself left to
 * FutexEvent. Create or Open obtains the object and caches its kind of reset; Set, Reset and Wait
 * then work on the payload's words and return 0 while no object is held.
 */
#include "Bases/Event.h"

#include <cstdint>

#include "Bases/FutexEvent.h"
#include "Bases/NamedObject.h"

namespace Vorn {

namespace {

// The payload of an event. manualReset is fixed by the creator; a joiner reads it once.
struct EventPayload {
    FutexEventWords words;
    std::uint32_t manualReset;
};

EventPayload* Payload(NamedObject* object) {
    return static_cast<EventPayload*>(object->GetPayload());
}

}  // namespace

Event::Event() : object_(nullptr), manualReset_(1) {}

Event::~Event() { Close(); }

// Joining an existing event keeps its own kind of reset and its state, whatever is passed.
int Event::Create(int manualReset, int initialState, const wchar_t* name) {
    // The old object goes first, so a failed Create leaves the event closed, not on its former
    // object.
    Close();
    NamedObject::Initializer init = [=](void* place) {
        EventPayload* payload = static_cast<EventPayload*>(place);
        FutexEvent::Init(&payload->words, initialState != 0);
        payload->manualReset = manualReset != 0 ? 1 : 0;
        return 1;
    };
    if (name == nullptr) {
        object_ = NamedObject::CreatePrivate(NamedObject::KindEvent, sizeof(EventPayload), init);
    } else {
        object_ = NamedObject::Create(NamedObject::KindEvent, name, sizeof(EventPayload), init);
    }
    if (object_ == nullptr) return 0;
    // Read back from the payload, because a joined event may be of another kind than the argument
    // asked for.
    manualReset_ = Payload(object_)->manualReset != 0 ? 1 : 0;
    return 1;
}

int Event::Open(const wchar_t* name) {
    Close();
    object_ = NamedObject::Open(NamedObject::KindEvent, name, sizeof(EventPayload));
    if (object_ == nullptr) return 0;
    manualReset_ = Payload(object_)->manualReset != 0 ? 1 : 0;
    return 1;
}

int Event::IsOpened() const { return object_ != nullptr ? 1 : 0; }

void Event::Close() {
    // Release also receives null here, as when Create closes a fresh Event.
    NamedObject::Release(object_);
    object_ = nullptr;
}

int Event::Set() {
    if (object_ == nullptr) return 0;
    // Named events use the shared futex key, since other processes map the words at their own
    // addresses; Wait must pass the same choice or the wake would miss its sleepers.
    FutexEvent::Set(&Payload(object_)->words, object_->IsNamed());
    return 1;
}

int Event::Reset() {
    if (object_ == nullptr) return 0;
    FutexEvent::Reset(&Payload(object_)->words);
    return 1;
}

int Event::Wait(unsigned int ms) {
    if (object_ == nullptr) return 0;
    return FutexEvent::Wait(&Payload(object_)->words, ms, object_->IsNamed(), manualReset_ == 0);
}

}  // namespace Vorn
