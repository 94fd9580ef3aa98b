#pragma once

#include "Platform/ComService/Impl/ComIoService.h"

namespace Vorn {

// Transport type 6, "net.http://": registered like every transport but carries nothing. It owns
// no thread, socket or run loop; its listeners and sessions give every slot a fixed answer.
class ComNetHttpIoService : public ComIoService {
public:
    explicit ComNetHttpIoService(int type);

    int Start() override;
    // Always 0: there is nothing to start.
    int IsStarted() override;
    void Stop() override;
    void CreateListener(boost::shared_ptr<ComListener>& listener) override;
    ComListener* NewListener() override;
    void CreateSession(boost::shared_ptr<ComSession>& session, const uint64* sessionId) override;
    ComSession* NewSession(const uint64* sessionId) override;
    std::wstring GetScheme() override;
};

}  // namespace Vorn
