#pragma once

#include "Platform/ComService/Impl/Asio/ComAsioIoService.h"

namespace Vorn {

// Transport type 4, "net.tcp://". Every acceptor and session socket of the transport lives on the
// io_context of the shared run loop (see ComAsioIoService for the run thread's rules).
class ComNetTcpIoService : public ComAsioIoService {
public:
    explicit ComNetTcpIoService(int type);

    void CreateListener(boost::shared_ptr<ComListener>& listener) override;
    ComListener* NewListener() override;
    void CreateSession(boost::shared_ptr<ComSession>& session, const uint64* sessionId) override;
    ComSession* NewSession(const uint64* sessionId) override;
    std::wstring GetScheme() override;
};

}  // namespace Vorn
