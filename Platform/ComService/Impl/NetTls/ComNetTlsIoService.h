#pragma once

#include "Platform/ComService/Impl/NetTcp/ComNetTcpIoService.h"

namespace Vorn {

// Transport type 8, "net.tls://": TCP with TLS over each connection. The TCP transport's run loop,
// listener and session, with the session's bytes through OpenSSL (see ComNetTlsListener and the
// secure ComNetTcpSession); every behaviour of a TCP session holds for a TLS one.
class ComNetTlsIoService : public ComNetTcpIoService {
public:
    explicit ComNetTlsIoService(int type);

    ComListener* NewListener() override;
    ComSession* NewSession(const uint64* sessionId) override;
    std::wstring GetScheme() override;
};

// The transport of type 8 that this build has: a new ComNetTlsIoService, or null in a build
// without TLS (VORN_WITH_TLS off), where type 8 is as unknown as any other.
ComIoService* NewTlsIoService(int type);

}  // namespace Vorn
