#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "Bases/Types.h"

namespace Vorn {

class ComSessionOption;

// The socket settings of one TCP connect or of a listener's accepted sessions, copied out of the
// caller's option (a ComNetTcpSessionOption; any other option, or none, gives the defaults), so
// that no session reads the option after the call that gave it. A plain value: whoever holds it
// owns it, and it is read on the run thread only once handed over.
struct ComNetTcpSettings {
    uint64 receiveBufferSize = 0;  // the session's own receive buffer (see ReceiveBufferSize)
    uint64 connectTimeoutMs = 0;   // 0: none of ours
    bool keepAlive = false;
    unsigned int keepAliveIdle = 0;  // seconds; 0 here and below: the system's value
    unsigned int keepAliveInterval = 0;
    unsigned int keepAliveCount = 0;
    bool noDelay = true;
    std::wstring localAddress;  // empty: any
    unsigned short localPort = 0;
    uint64 socketSendBufferSize = 0;  // 0: the system's
    uint64 socketReceiveBufferSize = 0;

    static ComNetTcpSettings From(ComSessionOption* option);

    // On an open socket, connected or not: no-delay, keep-alive and the system's buffer sizes.
    // On failure `error` tells why and `step` names the setting.
    bool Apply(boost::asio::ip::tcp::socket& socket, boost::system::error_code& error,
               const char*& step) const;
    // On a socket opened for `protocol`, before its connect: Apply, then the bind to the local
    // address and port when one is set.
    bool PrepareConnect(boost::asio::ip::tcp::socket& socket, const boost::asio::ip::tcp& protocol,
                        boost::system::error_code& error, const char*& step) const;
};

}  // namespace Vorn
