#include "Platform/ComService/Impl/ComSession.h"

#include "Bases/Handle.h"

namespace Vorn {

ComSession::ComSession(ComIoService* service, const uint64* id)
    : observer(nullptr),
      ioService(service),
      sessionId(id != nullptr && *id != 0 ? *id : CreateHandle()),
      status(StatusCreated),
      option(nullptr) {}

ComSession::~ComSession() {
    DestroyHandle(sessionId);
    sessionId = 0;
}

int ComSession::IsLocal() { return 0; }

int ComSession::Connect(const std::wstring& host, const std::wstring& port,
                        ComSessionOption* value) {
    const int current = status.load();
    if (current != StatusCreated && current != StatusClosed) return 1;
    option = value;
    return DoConnect(host, port, value);
}

int ComSession::Close() { return 0; }

int ComSession::IsConnected() { return status.load() == StatusConnected ? 1 : 0; }

}  // namespace Vorn
