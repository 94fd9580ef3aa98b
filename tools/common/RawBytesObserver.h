#pragma once

#include <string>

#include "Platform/ComService/ComServiceObserver.h"

namespace VornTools {

// The base of a tool's observer on a service that carries raw bytes: no parser is added, so
// the message callbacks have nothing to do, and a listener's start and stop need no answer. A
// message that came all the same is the observer's, so it is freed. It holds no state, so any
// transport thread may call it.
class RawBytesObserver : public Vorn::ComServiceObserver {
public:
    int OnListenStarted(Vorn::ComService* service, int type, const std::wstring& address) override;
    int OnListenStopped(Vorn::ComService* service, int type, const std::wstring& address) override;
    int OnMsgReceived(Vorn::ComService* service, const Vorn::uint64& sessionId,
                      Vorn::ComMsg* msg) override;
    int OnMsgSending(Vorn::ComService* service, const Vorn::uint64& sessionId,
                     Vorn::ComMsg* msg) override;
    int OnReserved() override;

protected:
    // Not virtual: nothing destroys an observer through this class.
    ~RawBytesObserver() = default;
};

}  // namespace VornTools
