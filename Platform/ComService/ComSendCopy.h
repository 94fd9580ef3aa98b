#pragma once

#include <string>
#include <vector>

#include "Bases/Types.h"
#include "Platform/ComService/ComServiceExport.h"

namespace Vorn {

class ComService;

// Sending without managing buffers. Each function copies the bytes into a buffer of the
// service's own, which the service frees itself once every session it was handed to has written
// or dropped it. The caller's bytes may change or go as soon as the call returns. The
// application's observer hears nothing of a copy: neither OnSessionSent nor OnSessionSendCanceled
// is called for it, so the buffers that reach those two are always the application's own. While a
// session holds a copy it counts in the pending-send queries like any buffer. Copies still held
// when the service is destroyed are freed with it.
//
// `service` is one made by CreateComService. Results as the Send and Broadcast operations give
// them: 0 queued; 104 for a null service (or one of another class), null data or size 0; 1 for a
// session id that is not connected, or the session's own refusal. Any thread, as Send.

// A copy of `size` bytes at `data`, sent on one connected session.
VORN_COMSERVICE_API int SendCopy(ComService* service, const uint64& sessionId, const void* data,
                                 uint64 size);
inline int SendCopy(ComService* service, const uint64& sessionId, const std::string& bytes) {
    return SendCopy(service, sessionId, bytes.data(), bytes.size());
}
inline int SendCopy(ComService* service, const uint64& sessionId,
                    const std::vector<unsigned char>& bytes) {
    return SendCopy(service, sessionId, bytes.data(), bytes.size());
}

// One copy of the bytes, sent to every connected session (of `type`); a destination that
// refuses it is skipped. 0, or 104 as above (and for a type outside 2 to 7).
VORN_COMSERVICE_API int BroadcastCopy(ComService* service, const void* data, uint64 size);
VORN_COMSERVICE_API int BroadcastCopyByType(ComService* service, int type, const void* data,
                                            uint64 size);
inline int BroadcastCopy(ComService* service, const std::string& bytes) {
    return BroadcastCopy(service, bytes.data(), bytes.size());
}
inline int BroadcastCopyByType(ComService* service, int type, const std::string& bytes) {
    return BroadcastCopyByType(service, type, bytes.data(), bytes.size());
}

}  // namespace Vorn
