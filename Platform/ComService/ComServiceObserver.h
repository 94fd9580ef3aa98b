#pragma once

#include <string>

#include "Bases/Types.h"
#include "Platform/ComService/ComServiceExport.h"

namespace Vorn {

class ComMsg;
class ComService;

// The application's view of a service's events. The service calls each operation synchronously
// on the thread of the transport that reported the event (or on the caller's thread for events
// raised inside a call), never while it holds a lock of its own, and ignores every result.
// Several transports' threads may call at the same time. The service never destroys an observer:
// the application keeps it alive while it is set.
class VORN_COMSERVICE_API ComServiceObserver {
public:
    ComServiceObserver();
    ComServiceObserver(const ComServiceObserver& other);
    ComServiceObserver& operator=(const ComServiceObserver& other);

    // A listener has begun listening on `address` (on the thread that started it).
    virtual int OnListenStarted(ComService* service, int type, const std::wstring& address) = 0;
    // A listener has stopped listening (on the thread that stopped it).
    virtual int OnListenStopped(ComService* service, int type, const std::wstring& address) = 0;
    // A listener accepted a session; it is already in the connected table. Called before the
    // session's own open (Accept) has run: an in-process or shared-memory session reports
    // OnSessionConnected once its peer's channel is there, and sends reach a TCP session once
    // this call has returned.
    virtual int OnSessionAccepted(ComService* service, int type, const std::wstring& listenAddress,
                                  const uint64& sessionId) = 0;
    // A client session has connected.
    virtual int OnSessionConnected(ComService* service, const uint64& sessionId) = 0;
    // A session has ended with session status `status`; during this call it is still counted.
    virtual int OnSessionDisconnected(ComService* service, const uint64& sessionId, int status) = 0;
    // A buffer handed to a session was written completely; its owner may release it here.
    virtual int OnSessionSent(ComService* service, const uint64& sessionId, unsigned char* data,
                              uint64 size, uint64 written) = 0;
    // A parser produced `msg` and no dispatcher is set; the observer owns the message from now.
    virtual int OnMsgReceived(ComService* service, const uint64& sessionId, ComMsg* msg) = 0;
    // Bytes arrived that no parser took and no dispatcher is set; valid only during the call.
    virtual int OnDataReceived(ComService* service, const uint64& sessionId, unsigned char* data,
                               uint64 size) = 0;
    // SendMsg is about to marshal `msg` for the session.
    virtual int OnMsgSending(ComService* service, const uint64& sessionId, ComMsg* msg) = 0;
    // Never called by the service.
    virtual int OnReserved() = 0;
    // A buffer handed to a session was dropped unfinished (`written` bytes were taken), or a
    // broadcast destination refused it (`written` is 0); its owner may release it here.
    virtual int OnSessionSendCanceled(ComService* service, const uint64& sessionId,
                                      unsigned char* data, uint64 size, uint64 written) = 0;

protected:
    // Not virtual: nothing destroys an observer through this class.
    ~ComServiceObserver();
};

}  // namespace Vorn
