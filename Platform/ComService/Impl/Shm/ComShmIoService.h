#pragma once

#include "Platform/ComService/Impl/Local/ComPooledIoService.h"

namespace Vorn {

// Transport type 3, "shm://": sessions between processes of one computer that meet through a
// named rendezvous block under a listener's address and exchange bytes through named
// shared-memory channel rings. Its sessions run as short steps on the three pools of
// ComPooledIoService; each listener has a thread of its own.
class ComShmIoService : public ComPooledIoService {
public:
    explicit ComShmIoService(int type);

    void CreateListener(boost::shared_ptr<ComListener>& listener) override;
    ComListener* NewListener() override;
    void CreateSession(boost::shared_ptr<ComSession>& session, const uint64* sessionId) override;
    ComSession* NewSession(const uint64* sessionId) override;
    std::wstring GetScheme() override;
};

}  // namespace Vorn
