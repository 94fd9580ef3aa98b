/*
 * Makes the heap transport's listeners and sessions: the New methods allocate the concrete
 * objects, and the Create methods hand them out under shared ownership.
 */
#include "Platform/ComService/Impl/Heap/ComHeapIoService.h"

#include "Platform/ComService/Impl/ComSessionHold.h"
#include "Platform/ComService/Impl/Heap/ComHeapListener.h"
#include "Platform/ComService/Impl/Heap/ComHeapSession.h"

namespace Vorn {

ComHeapIoService::ComHeapIoService(int serviceType) : ComPooledIoService(serviceType) {}

void ComHeapIoService::CreateListener(boost::shared_ptr<ComListener>& listener) {
    // The unchecked cast relies on NewListener making a ComHeapListener; the shared pointer
    // deletes through that type.
    listener = boost::shared_ptr<ComHeapListener>(static_cast<ComHeapListener*>(NewListener()));
}

ComListener* ComHeapIoService::NewListener() { return new ComHeapListener(this); }

void ComHeapIoService::CreateSession(boost::shared_ptr<ComSession>& session,
                                     const uint64* sessionId) {
    // Unchecked too: NewSession must return a ComHeapSession.
    session = HoldSession(static_cast<ComHeapSession*>(NewSession(sessionId)));
}

ComSession* ComHeapIoService::NewSession(const uint64* sessionId) {
    // The id pointer is passed on unread, null or not.
    return new ComHeapSession(this, sessionId);
}

std::wstring ComHeapIoService::GetScheme() { return L"heap://"; }

}  // namespace Vorn
