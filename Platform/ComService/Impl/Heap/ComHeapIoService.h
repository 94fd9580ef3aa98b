#pragma once

#include "Platform/ComService/Impl/Local/ComPooledIoService.h"

namespace Vorn {

// Transport type 2, "heap://": sessions of one process that meet through a listener's rendezvous
// in the process's registry and exchange bytes through channel rings on the heap. The pools and
// their Start/Stop come from ComPooledIoService.
class ComHeapIoService : public ComPooledIoService {
public:
    explicit ComHeapIoService(int type);

    void CreateListener(boost::shared_ptr<ComListener>& listener) override;
    ComListener* NewListener() override;
    void CreateSession(boost::shared_ptr<ComSession>& session, const uint64* sessionId) override;
    ComSession* NewSession(const uint64* sessionId) override;
    std::wstring GetScheme() override;
};

}  // namespace Vorn
