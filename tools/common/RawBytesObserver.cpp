/*
 * Answers each callback defined here with 0 and touches no state; OnMsgReceived also deletes its
 * message, so the caller must not use that pointer afterwards, while OnMsgSending leaves its
 * message alone.
 */
#include "RawBytesObserver.h"

#include "Platform/ComService/ComMsg.h"

namespace VornTools {

int RawBytesObserver::OnListenStarted(Vorn::ComService*, int, const std::wstring&) { return 0; }

int RawBytesObserver::OnListenStopped(Vorn::ComService*, int, const std::wstring&) { return 0; }

int RawBytesObserver::OnMsgReceived(Vorn::ComService*, const Vorn::uint64&, Vorn::ComMsg* msg) {
    delete msg;
    return 0;
}

int RawBytesObserver::OnMsgSending(Vorn::ComService*, const Vorn::uint64&, Vorn::ComMsg*) {
    return 0;
}

int RawBytesObserver::OnReserved() { return 0; }

}  // namespace VornTools
