#include "Platform/ComService/Impl/Shm/ComShmIoService.h"

#include "Platform/ComService/Impl/Shm/ComShmListener.h"
#include "Platform/ComService/Impl/Shm/ComShmSession.h"

namespace Vorn {

ComShmIoService::ComShmIoService(int serviceType) : ComPooledIoService(serviceType) {}

void ComShmIoService::CreateListener(boost::shared_ptr<ComListener>& listener) {
    listener = boost::shared_ptr<ComShmListener>(static_cast<ComShmListener*>(NewListener()));
}

ComListener* ComShmIoService::NewListener() { return new ComShmListener(this); }

void ComShmIoService::CreateSession(boost::shared_ptr<ComSession>& session,
                                    const uint64* sessionId) {
    session = boost::shared_ptr<ComShmSession>(static_cast<ComShmSession*>(NewSession(sessionId)));
}

ComSession* ComShmIoService::NewSession(const uint64* sessionId) {
    return new ComShmSession(this, sessionId);
}

std::wstring ComShmIoService::GetScheme() { return L"shm://"; }

}  // namespace Vorn
