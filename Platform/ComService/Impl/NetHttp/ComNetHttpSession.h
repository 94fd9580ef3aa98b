#pragma once

#include <boost/enable_shared_from_this.hpp>

#include "Platform/ComService/Impl/ComSession.h"

namespace Vorn {

// The session of the placeholder transport. Thread model: it has no thread and no state besides
// the base fields; every slot answers at once on the caller's thread and reports nothing. The
// status stays 101, so Connect may be called again and again.
class ComNetHttpSession : public ComSession,
                          public boost::enable_shared_from_this<ComNetHttpSession> {
public:
    ComNetHttpSession(ComIoService* ioService, const uint64* sessionId);

    int IsLocal() override;
    int DoConnect(const std::wstring& host, const std::wstring& port,
                  ComSessionOption* option) override;
    int Close() override;
    // Always 0, whatever the status.
    int IsConnected() override;
    // Accepts and forgets the buffer: it is never reported back and stays the caller's.
    int Send(unsigned char* data, uint64 size) override;
    uint64 GetPendingSendBytes() override;
    uint64 GetPendingSendCount() override;
    // 1003: never connected; both texts stay unchanged.
    int GetRemoteAddress(std::wstring& address, std::wstring& port) override;
    int GetLocalAddress(std::wstring& address, std::wstring& port) override;
    int Accept(ComListener* listener) override;
};

}  // namespace Vorn
