#pragma once

#include <cstdint>

#include "Bases/Event.h"
#include "Platform/ComService/Impl/Local/ComPooledIoService.h"

namespace Vorn {

// Transport type 3, "shm://": sessions between processes of one computer that meet through a
// named rendezvous block under a listener's address and exchange bytes through named
// shared-memory channel rings. Its sessions run as short steps on the three pools of
// ComPooledIoService; each listener has a thread of its own.
//
// The doorbell: a named event (ComShmNames::Doorbell) that the partner of every session of this
// transport sets after it set that session's data event, so that a receive pool which serves
// many sessions can pause on one event instead of looking at each session's event every
// millisecond. Made with the transport and never changed; its serial, 0 when it could not be
// made, is what the sessions announce in the rendezvous. Any thread.
class ComShmIoService : public ComPooledIoService {
public:
    explicit ComShmIoService(int type);

    std::uint32_t GetDoorbellSerial() const { return doorbellSerial; }
    // Null when there is none.
    Event* GetDoorbell() { return doorbellSerial != 0 ? &doorbell : nullptr; }

    void CreateListener(boost::shared_ptr<ComListener>& listener) override;
    ComListener* NewListener() override;
    void CreateSession(boost::shared_ptr<ComSession>& session, const uint64* sessionId) override;
    ComSession* NewSession(const uint64* sessionId) override;
    std::wstring GetScheme() override;

private:
    Event doorbell;
    std::uint32_t doorbellSerial;
};

}  // namespace Vorn
