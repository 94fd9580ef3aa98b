/*
 * Keeps the two channel slots and request flags on which a listener and its sessions agree, from a
 * fresh record to the end of a request.
 */
#include "Platform/ComService/Impl/Heap/ComHeapRendezvousBlock.h"

#include <initializer_list>

namespace Vorn {

ComHeapRendezvousBlock::ComHeapRendezvousBlock() {
    channelA.dataEvent.Create(1, 0, nullptr);
    channelB.dataEvent.Create(1, 0, nullptr);
}

bool ComHeapRendezvousBlock::IsUsable() const {
    return channelA.dataEvent.IsOpened() != 0 && channelB.dataEvent.IsOpened() != 0;
}

void ComHeapRendezvousBlock::WriteFresh(unsigned int processId) {
    listenerProcessId = processId;
    accepting = 0;
    requestPending = 0;
    requestTaken = 0;
    for (Slot* slot : {&channelA, &channelB}) {
        slot->refCount = 0;
        slot->ring = nullptr;
        slot->dataEvent.Reset();
    }
}

void ComHeapRendezvousBlock::EndRequestWhenUnused() {
    // Counts change only under the listener mutex, which the caller holds, so no slot lock is
    // taken to read them.
    if (channelA.refCount != 0 || channelB.refCount != 0) return;
    requestPending = 0;
    requestTaken = 0;
}

}  // namespace Vorn
