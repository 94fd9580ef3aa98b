#pragma once

#include <cstddef>

#include "Bases/SharedCs.h"
#include "Bases/SharedEvent.h"
#include "Bases/Types.h"

namespace Vorn {

class ComHeapRing;

// The layout of the 1024-byte rendezvous block that an in-process listener creates under its
// address; bytes 224 to 1023 are unused. Only sessions of the listening process use it: the lock,
// the event and the ring pointer of a slot mean something in this process only.
//
// The listener mutex guards the three flags and every attachment to a slot (refCount changes,
// ring made or freed). A slot's lock guards its refCount, its ring pointer and the ring's
// contents; it is always taken after the listener mutex, never before it. The lock and the event
// are objects that work at whichever address the block is mapped, since every session maps the
// block anew.
struct ComHeapRendezvousBlock {
    static constexpr uint64 Size = 1024;

    // One channel: written by one session, read by its partner.
    struct Slot {
        uint64 refCount;  // sessions that hold the channel: its writer, then its reader
        alignas(8) unsigned char lock[40];       // a SharedCs
        ComHeapRing* ring;                       // null when there is none
        alignas(8) unsigned char dataEvent[48];  // a SharedEvent; set on bytes or on close

        SharedCs* Lock() { return SharedCs::At(lock); }
        SharedEvent* DataEvent() { return SharedEvent::At(dataEvent); }
        bool IsFree() const { return refCount == 0 && ring == nullptr; }
    };

    unsigned int listenerProcessId;  // the process that listens
    unsigned int accepting;          // 1 while the listener takes a connect request
    unsigned int requestPending;     // 1 from a request until the pair has released both channels
    unsigned int unused;
    Slot channelA;  // written by the accepted session
    Slot channelB;  // written by the client session

    // A fresh record for a listener of `processId`: flags clear, both slots empty, their locks
    // and events new. Only while nobody holds either slot, under the listener mutex.
    void WriteFresh(unsigned int processId);
    bool IsFree() const { return channelA.IsFree() && channelB.IsFree(); }
};

static_assert(SharedCs::Size() <= sizeof(ComHeapRendezvousBlock::Slot::lock),
              "lock fits its field");
static_assert(SharedEvent::Size() <= sizeof(ComHeapRendezvousBlock::Slot::dataEvent),
              "event fits its field");
static_assert(sizeof(ComHeapRendezvousBlock::Slot) == 104, "a slot is 104 bytes");
static_assert(offsetof(ComHeapRendezvousBlock::Slot, ring) == 48, "ring at 48");
static_assert(offsetof(ComHeapRendezvousBlock::Slot, dataEvent) == 56, "event at 56");
static_assert(offsetof(ComHeapRendezvousBlock, channelA) == 16, "slot A at 16");
static_assert(offsetof(ComHeapRendezvousBlock, channelB) == 120, "slot B at 120");
static_assert(sizeof(ComHeapRendezvousBlock) <= ComHeapRendezvousBlock::Size, "fits the block");

}  // namespace Vorn
