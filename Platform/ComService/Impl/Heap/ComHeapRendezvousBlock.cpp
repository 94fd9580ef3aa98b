#include "Platform/ComService/Impl/Heap/ComHeapRendezvousBlock.h"

#include <initializer_list>

namespace Vorn {

void ComHeapRendezvousBlock::WriteFresh(unsigned int processId) {
    listenerProcessId = processId;
    accepting = 0;
    requestPending = 0;
    for (Slot* slot : {&channelA, &channelB}) {
        slot->refCount = 0;
        slot->ring = nullptr;
        SharedCs::Init(slot->lock);
        SharedEvent::Init(slot->dataEvent);
    }
}

}  // namespace Vorn
