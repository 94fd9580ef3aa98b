#pragma once

#include "Platform/ComService/ComServiceObserver.h"

namespace Vorn {

// A ComServiceObserver with a default for each of its eleven operations, so that an application
// overrides only the events it cares about. Every default returns 0 and does nothing, except
// OnMsgReceived, which destroys the message: the observer owns it and nobody else could.
//
// Buffers: the defaults of OnSessionSent and OnSessionSendCanceled leave the buffer alone. It
// stays the application's, which frees it elsewhere or overrides them; buffers sent with
// SendCopy (ComSendCopy.h) never reach the observer, so an application that sends only copies
// needs neither override.
//
// The calls come on the threads ComServiceObserver describes; the defaults touch no state.
class VORN_COMSERVICE_API ComServiceObserverBase : public ComServiceObserver {
public:
    ComServiceObserverBase();
    ComServiceObserverBase(const ComServiceObserverBase& other);
    ComServiceObserverBase& operator=(const ComServiceObserverBase& other);

    int OnListenStarted(ComService* service, int type, const std::wstring& address) override;
    int OnListenStopped(ComService* service, int type, const std::wstring& address) override;
    int OnSessionAccepted(ComService* service, int type, const std::wstring& listenAddress,
                          const uint64& sessionId) override;
    int OnSessionConnected(ComService* service, const uint64& sessionId) override;
    int OnSessionDisconnected(ComService* service, const uint64& sessionId, int status) override;
    int OnSessionSent(ComService* service, const uint64& sessionId, unsigned char* data,
                      uint64 size, uint64 written) override;
    // Destroys `msg`.
    int OnMsgReceived(ComService* service, const uint64& sessionId, ComMsg* msg) override;
    int OnDataReceived(ComService* service, const uint64& sessionId, unsigned char* data,
                       uint64 size) override;
    int OnMsgSending(ComService* service, const uint64& sessionId, ComMsg* msg) override;
    int OnReserved() override;
    int OnSessionSendCanceled(ComService* service, const uint64& sessionId, unsigned char* data,
                              uint64 size, uint64 written) override;

protected:
    // Not virtual, as the base's: nothing destroys an observer through these classes.
    ~ComServiceObserverBase();
};

}  // namespace Vorn
