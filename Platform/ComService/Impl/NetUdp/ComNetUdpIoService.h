#pragma once

#include "Platform/ComService/Impl/Asio/ComAsioIoService.h"

namespace Vorn {

// Transport type 5, "net.udp://": IPv4 datagrams on the io_context of the shared run loop (see
// ComAsioIoService for the run thread's rules).
class ComNetUdpIoService : public ComAsioIoService {
public:
    explicit ComNetUdpIoService(int type);

    void CreateListener(boost::shared_ptr<ComListener>& listener) override;
    ComListener* NewListener() override;
    void CreateSession(boost::shared_ptr<ComSession>& session, const uint64* sessionId) override;
    ComSession* NewSession(const uint64* sessionId) override;
    std::wstring GetScheme() override;
};

}  // namespace Vorn
