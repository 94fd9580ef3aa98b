/*
 * Base listener that opens nothing: StartListen just records the address and StopListen has
 * nothing to undo. GetAddress copies under the lock SetAddress takes, so a caller's text survives
 * later changes.
 */
#include "Platform/ComService/Impl/ComListener.h"

namespace Vorn {

ComListener::ComListener(ComIoService* service) : observer(nullptr), ioService(service) {}

ComListener::~ComListener() = default;

int ComListener::StartListen(const std::wstring& value) {
    SetAddress(value);
    return 0;
}

int ComListener::StopListen() { return 0; }

bool ComListener::IsOwnThread() const { return false; }

std::wstring ComListener::GetAddress() const {
    std::lock_guard<std::mutex> guard(addressLock_);
    return address;
}

void ComListener::SetAddress(const std::wstring& value) {
    std::lock_guard<std::mutex> guard(addressLock_);
    address = value;
}

}  // namespace Vorn
