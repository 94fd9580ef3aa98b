#pragma once

#include "Bases/Cs.h"
#include "Bases/Event.h"
#include "Bases/Types.h"

namespace Vorn {

class ComHeapRing;

// The record through which an in-process listener and its sessions meet: the listener's flags
// and the two channel slots. It lives in this process's memory only (ComHeapRendezvous keeps it
// in a registry of the process), so every holder sees it at one address, and nothing another
// process writes reaches it.
//
// The listener mutex guards the flags and every attachment to a slot (refCount changes, ring
// made or freed). A slot's lock guards its refCount, its ring pointer and the ring's contents;
// it is always taken after the listener mutex, never before it.
struct ComHeapRendezvousBlock {
    // One channel: written by one session, read by its partner.
    struct Slot {
        uint64 refCount = 0;  // sessions that hold it: its writer, then its reader
        Cs lock;
        ComHeapRing* ring = nullptr;  // null when there is none
        Event dataEvent;              // manual reset; set on bytes or on close

        Cs* Lock() { return &lock; }
        Event* DataEvent() { return &dataEvent; }
        bool IsFree() const { return refCount == 0 && ring == nullptr; }
    };

    // Makes the slots' events. Whether they could be made tells IsUsable.
    ComHeapRendezvousBlock();
    ComHeapRendezvousBlock(const ComHeapRendezvousBlock&) = delete;
    ComHeapRendezvousBlock& operator=(const ComHeapRendezvousBlock&) = delete;

    bool IsUsable() const;

    unsigned int listenerProcessId = 0;  // the process that listens
    unsigned int accepting = 0;          // 1 while the listener takes a connect request
    unsigned int requestPending = 0;     // 1 from a request until the pair released both channels
    // 1 once a listener took the pending request, so that no listener takes it twice (a stop
    // signal or a second listener under the name finds it still pending).
    unsigned int requestTaken = 0;
    Slot channelA;  // written by the accepted session
    Slot channelB;  // written by the client session

    // A fresh record for a listener of `processId`: flags clear, both slots empty, their events
    // clear. Only while nobody holds either slot, under the listener mutex.
    void WriteFresh(unsigned int processId);
    bool IsFree() const { return channelA.IsFree() && channelB.IsFree(); }
    // Under the listener mutex, after a session dropped its count on a slot: once no session
    // holds either slot, the request is over and the next client may come at once.
    void EndRequestWhenUnused();
};

}  // namespace Vorn
