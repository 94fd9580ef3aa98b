/*
 * Forwards the free sending functions to the implementation class behind ComService, where the
 * bytes are copied and queued.
 */
#include "Platform/ComService/ComSendCopy.h"

#include "Platform/ComService/ComServiceConstants.h"
#include "Platform/ComService/Impl/ComServiceImpl.h"

namespace Vorn {

namespace {

// Changes only the pointer's type; null stays null and is left for the implementation to judge.
const unsigned char* Bytes(const void* data) { return static_cast<const unsigned char*>(data); }

}  // namespace

int SendCopy(ComService* service, const uint64& sessionId, const void* data, uint64 size) {
    // The cast gives null both for a null service and for an object of another class, so one test
    // covers both.
    ComServiceImpl* const impl = dynamic_cast<ComServiceImpl*>(service);
    if (impl == nullptr) return ComResult::BadArgument;
    return impl->SendCopy(sessionId, Bytes(data), size);
}

int BroadcastCopy(ComService* service, const void* data, uint64 size) {
    ComServiceImpl* const impl = dynamic_cast<ComServiceImpl*>(service);
    if (impl == nullptr) return ComResult::BadArgument;
    return impl->BroadcastCopy(Bytes(data), size);
}

int BroadcastCopyByType(ComService* service, int type, const void* data, uint64 size) {
    ComServiceImpl* const impl = dynamic_cast<ComServiceImpl*>(service);
    if (impl == nullptr) return ComResult::BadArgument;
    // The type is passed on unchecked; its range is judged by the implementation.
    return impl->BroadcastCopyByType(type, Bytes(data), size);
}

}  // namespace Vorn
