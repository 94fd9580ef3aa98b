/*
 * Forwards each call to FutexEvent, on the words that lie at the object's own address. The object
 * has no fields, so Init must have prepared the place before any other call.
 */
#include "Bases/SharedEvent.h"

#include "Bases/FutexEvent.h"

namespace Vorn {

static_assert(sizeof(FutexEventWords) <= SharedEvent::Size(), "the event must fit its place");

namespace {

FutexEventWords* Words(SharedEvent* event) { return reinterpret_cast<FutexEventWords*>(event); }

}  // namespace

void SharedEvent::Init(void* place) { FutexEvent::Init(place, false); }

void SharedEvent::Set() { FutexEvent::Set(Words(this), true); }

void SharedEvent::Reset() { FutexEvent::Reset(Words(this)); }

int SharedEvent::Wait(unsigned int ms) { return FutexEvent::Wait(Words(this), ms, true, false); }

}  // namespace Vorn
