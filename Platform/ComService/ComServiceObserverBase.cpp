/*
 * Answers each event with 0, a result the service ignores, so a derived observer overrides
 * selectively. ComMsg.h is included because the observer header only declares ComMsg, and deleting
 * a message needs the complete type to run its destructor.
 */
#include "Platform/ComService/ComServiceObserverBase.h"

#include "Platform/ComService/ComMsg.h"

namespace Vorn {

ComServiceObserverBase::ComServiceObserverBase() = default;
ComServiceObserverBase::ComServiceObserverBase(const ComServiceObserverBase&) = default;
ComServiceObserverBase& ComServiceObserverBase::operator=(const ComServiceObserverBase&) = default;
ComServiceObserverBase::~ComServiceObserverBase() = default;

int ComServiceObserverBase::OnListenStarted(ComService*, int, const std::wstring&) { return 0; }

int ComServiceObserverBase::OnListenStopped(ComService*, int, const std::wstring&) { return 0; }

int ComServiceObserverBase::OnSessionAccepted(ComService*, int, const std::wstring&,
                                              const uint64&) {
    return 0;
}

int ComServiceObserverBase::OnSessionConnected(ComService*, const uint64&) { return 0; }

int ComServiceObserverBase::OnSessionDisconnected(ComService*, const uint64&, int) { return 0; }

int ComServiceObserverBase::OnSessionSent(ComService*, const uint64&, unsigned char*, uint64,
                                          uint64) {
    return 0;
}

int ComServiceObserverBase::OnMsgReceived(ComService*, const uint64&, ComMsg* msg) {
    // An override replaces this delete as well, so it must destroy or keep the message itself, or
    // pass it on to this default, but not both. A null message does nothing here.
    delete msg;
    return 0;
}

int ComServiceObserverBase::OnDataReceived(ComService*, const uint64&, unsigned char*, uint64) {
    return 0;
}

int ComServiceObserverBase::OnMsgSending(ComService*, const uint64&, ComMsg*) { return 0; }

int ComServiceObserverBase::OnReserved() { return 0; }

int ComServiceObserverBase::OnSessionSendCanceled(ComService*, const uint64&, unsigned char*,
                                                  uint64, uint64) {
    // A buffer broadcast to three sessions is reported three times, as sent or canceled, so an
    // override that frees it must wait for the third report.
    return 0;
}

}  // namespace Vorn
