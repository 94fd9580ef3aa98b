/*
 * Makes the UDP transport's listeners and sessions, each tied to this service, either as raw
 * pointers the caller must own or already held in a shared_ptr.
 */
#include "Platform/ComService/Impl/NetUdp/ComNetUdpIoService.h"

#include "Platform/ComService/Impl/NetUdp/ComNetUdpListener.h"
#include "Platform/ComService/Impl/NetUdp/ComNetUdpSession.h"

namespace Vorn {

ComNetUdpIoService::ComNetUdpIoService(int serviceType) : ComAsioIoService(serviceType) {}

void ComNetUdpIoService::CreateListener(boost::shared_ptr<ComListener>& listener) {
    listener = boost::shared_ptr<ComNetUdpListener>(static_cast<ComNetUdpListener*>(NewListener()));
}

ComListener* ComNetUdpIoService::NewListener() { return new ComNetUdpListener(this); }

void ComNetUdpIoService::CreateSession(boost::shared_ptr<ComSession>& session,
                                       const uint64* sessionId) {
    // Wrapped as the concrete type, which arms the shared_from_this that the session's posted
    // handlers use; the cast holds only while NewSession returns a ComNetUdpSession.
    session =
        boost::shared_ptr<ComNetUdpSession>(static_cast<ComNetUdpSession*>(NewSession(sessionId)));
}

ComSession* ComNetUdpIoService::NewSession(const uint64* sessionId) {
    return new ComNetUdpSession(this, sessionId);
}

std::wstring ComNetUdpIoService::GetScheme() { return L"net.udp://"; }

}  // namespace Vorn
