/*
 * Makes listeners and sessions that share this service as their owner, while the run-control calls
 * answer 0 or do nothing.
 */
#include "Platform/ComService/Impl/NetHttp/ComNetHttpIoService.h"

#include "Platform/ComService/Impl/NetHttp/ComNetHttpListener.h"
#include "Platform/ComService/Impl/NetHttp/ComNetHttpSession.h"

namespace Vorn {

ComNetHttpIoService::ComNetHttpIoService(int serviceType) : ComIoService(serviceType) {}

int ComNetHttpIoService::Start() { return 0; }

int ComNetHttpIoService::IsStarted() { return 0; }

void ComNetHttpIoService::Stop() {}

void ComNetHttpIoService::CreateListener(boost::shared_ptr<ComListener>& listener) {
    // Built from the concrete pointer, so that boost links the object's enable_shared_from_this
    // base to this owner. The cast holds only while NewListener returns a ComNetHttpListener,
    // which an override must keep to.
    listener =
        boost::shared_ptr<ComNetHttpListener>(static_cast<ComNetHttpListener*>(NewListener()));
}

ComListener* ComNetHttpIoService::NewListener() { return new ComNetHttpListener(this); }

void ComNetHttpIoService::CreateSession(boost::shared_ptr<ComSession>& session,
                                        const uint64* sessionId) {
    // The same rule binds NewSession: it must return a ComNetHttpSession.
    session = boost::shared_ptr<ComNetHttpSession>(
        static_cast<ComNetHttpSession*>(NewSession(sessionId)));
}

ComSession* ComNetHttpIoService::NewSession(const uint64* sessionId) {
    return new ComNetHttpSession(this, sessionId);
}

std::wstring ComNetHttpIoService::GetScheme() { return L"net.http://"; }

}  // namespace Vorn
