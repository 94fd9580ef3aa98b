#pragma once

#include <string>

#include <boost/enable_shared_from_this.hpp>

#include "Platform/ComService/Impl/ComListener.h"

namespace Vorn {

class ComNetUdpIoService;

// To listen on UDP is to make one receiving session per listen address (see
// ComAsioListenAddress), bound to it. The listener holds no socket and keeps no reference to its
// sessions, which receive until the service closes them. GetAddress gives the latest text
// StartListen took, with a port of 0 replaced by the port the system chose.
//
// Threads: StartListen and StopListen run on the control thread and report on it; `requested`
// is touched there only.
class ComNetUdpListener : public ComListener,
                          public boost::enable_shared_from_this<ComNetUdpListener> {
public:
    explicit ComNetUdpListener(ComNetUdpIoService* ioService);

    // 0 when a receiving session now listens on `address`, or when the listener already has that
    // address; 1007 for an empty address on a fresh listener; 104 for a text that is not a
    // listen address; 105 when the port cannot be bound (nothing is reported and the former
    // address stays); 1 when nothing could be made.
    int StartListen(const std::wstring& address) override;
    // 0 and nothing else: the receiving sessions go on.
    int StopListen() override;

private:
    ComNetUdpIoService& transport;
    std::wstring requested;  // the text of the latest StartListen that made a session
};

}  // namespace Vorn
