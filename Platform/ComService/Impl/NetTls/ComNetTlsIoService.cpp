/*
 * Turns the TCP transport into its TLS form by overriding just what it creates and its scheme: a
 * listener that completes handshakes before reporting, and sessions constructed with true as their
 * last argument.
 */
#include "Platform/ComService/Impl/NetTls/ComNetTlsIoService.h"

#include "Platform/ComService/Impl/NetTcp/ComNetTcpSession.h"
#include "Platform/ComService/Impl/NetTls/ComNetTlsListener.h"

namespace Vorn {

ComNetTlsIoService::ComNetTlsIoService(int serviceType) : ComNetTcpIoService(serviceType) {}

ComListener* ComNetTlsIoService::NewListener() { return new ComNetTlsListener(this); }

ComSession* ComNetTlsIoService::NewSession(const uint64* sessionId) {
    return new ComNetTcpSession(this, sessionId, true);
}

std::wstring ComNetTlsIoService::GetScheme() { return L"net.tls://"; }

ComIoService* NewTlsIoService(int type) { return new ComNetTlsIoService(type); }

}  // namespace Vorn
