/*
 * Makes the transport's doorbell, and the listeners and sessions that work on this transport. The
 * constructor makes the doorbell, so its serial is settled before any session can announce it.
 * Each shared-pointer factory wraps what its raw-pointer counterpart returns, so the made type is
 * chosen in one place.
 */
#include "Platform/ComService/Impl/Shm/ComShmIoService.h"

#include <atomic>

#include "Bases/Process.h"

#include "Platform/ComService/Impl/Shm/ComShmListener.h"
#include "Platform/ComService/Impl/Shm/ComShmNames.h"
#include "Platform/ComService/Impl/Shm/ComShmSession.h"

namespace Vorn {

namespace {

// Serials differ within the process until the counter wraps; 0 is skipped because it marks a
// transport without a doorbell.
std::uint32_t NextDoorbellSerial() {
    static std::atomic<std::uint32_t> last(0);
    std::uint32_t serial = last.fetch_add(1) + 1;
    while (serial == 0) serial = last.fetch_add(1) + 1;
    return serial;
}

}  // namespace

ComShmIoService::ComShmIoService(int serviceType)
    : ComPooledIoService(serviceType), doorbellSerial(NextDoorbellSerial()) {
    // A doorbell left by a dead process of the same id is joined: at worst it rings once for
    // nothing.
    if (doorbell.Create(1, 0, ComShmNames::Doorbell(GetProcessId(), doorbellSerial)) == 0)
        doorbellSerial = 0;
}

void ComShmIoService::CreateListener(boost::shared_ptr<ComListener>& listener) {
    // The unchecked cast relies on NewListener making a ComShmListener; an override that makes
    // another type must replace this method too.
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
