#pragma once

#include "Platform/ComService/Impl/Asio/ComAsioIoService.h"

namespace Vorn {

// Transport type 7, "serial://". Every port of the transport is opened, read and written on the
// io_context and the single run thread of the ComAsioIoService base. Serial ports are not listened
// on: the listener only records its address, and sessions are made by the service's connect.
class ComSerialPortIoService : public ComAsioIoService {
public:
    explicit ComSerialPortIoService(int type);

    void CreateListener(boost::shared_ptr<ComListener>& listener) override;
    ComListener* NewListener() override;
    void CreateSession(boost::shared_ptr<ComSession>& session, const uint64* sessionId) override;
    ComSession* NewSession(const uint64* sessionId) override;
    std::wstring GetScheme() override;
};

}  // namespace Vorn
