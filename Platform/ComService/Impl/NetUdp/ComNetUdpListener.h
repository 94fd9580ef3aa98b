#pragma once

#include <boost/enable_shared_from_this.hpp>

#include "Platform/ComService/Impl/ComListener.h"

namespace Vorn {

class ComNetUdpIoService;

// To listen on UDP is to make one receiving session per listen address, bound to the port on all
// IPv4 interfaces. The listener holds no socket and keeps no reference to its sessions, which
// receive until the service closes them.
//
// Threads: StartListen and StopListen run on the caller's thread and report on it.
class ComNetUdpListener : public ComListener,
                          public boost::enable_shared_from_this<ComNetUdpListener> {
public:
    explicit ComNetUdpListener(ComNetUdpIoService* ioService);

    // 0 when a receiving session now listens on `address`, or when the listener already has that
    // address; 1007 for an empty address on a fresh listener; 105 when the port cannot be bound
    // (nothing is reported and the former address stays); 1 when nothing could be made.
    int StartListen(const std::wstring& address) override;
    // 0 and nothing else: the receiving sessions go on.
    int StopListen() override;

private:
    ComNetUdpIoService& transport;
};

}  // namespace Vorn
