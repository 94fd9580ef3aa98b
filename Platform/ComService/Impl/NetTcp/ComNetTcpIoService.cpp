/*
 * Makes the TCP transport's listeners and sessions, each tied to this service; running the loop is
 * left to the base class.
 */
#include "Platform/ComService/Impl/NetTcp/ComNetTcpIoService.h"

#include "Platform/ComService/Impl/NetTcp/ComNetTcpListener.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpSession.h"

namespace Vorn {

ComNetTcpIoService::ComNetTcpIoService(int serviceType) : ComAsioIoService(serviceType) {}

void ComNetTcpIoService::CreateListener(boost::shared_ptr<ComListener>& listener) {
    // The concrete pointer lets boost set up shared_from_this, which the listener calls when it
    // issues an accept. A derived transport's NewListener must therefore return a
    // ComNetTcpListener or a class derived from it.
    listener = boost::shared_ptr<ComNetTcpListener>(static_cast<ComNetTcpListener*>(NewListener()));
}

ComListener* ComNetTcpIoService::NewListener() { return new ComNetTcpListener(this); }

void ComNetTcpIoService::CreateSession(boost::shared_ptr<ComSession>& session,
                                       const uint64* sessionId) {
    session =
        boost::shared_ptr<ComNetTcpSession>(static_cast<ComNetTcpSession*>(NewSession(sessionId)));
}

ComSession* ComNetTcpIoService::NewSession(const uint64* sessionId) {
    return new ComNetTcpSession(this, sessionId);
}

std::wstring ComNetTcpIoService::GetScheme() { return L"net.tcp://"; }

}  // namespace Vorn
