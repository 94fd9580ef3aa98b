/*
 * Copies a session option's TCP settings into a plain value and later puts them on a socket. From
 * reads the option once, and Apply sets the options that suit any open socket. PrepareConnect runs
 * Apply and then binds the local end, so it has to come before the connect. Both stop at the first
 * failure, leaving the options already set in place, with the reason in error and the stage in
 * step.
 */
#include "Platform/ComService/Impl/NetTcp/ComNetTcpSettings.h"

#include <algorithm>
#include <limits>

#include "Bases/TcpKeepAlive.h"
#include "Bases/Text.h"
#include "Platform/ComService/ComNetTcpSessionOption.h"
#include "Platform/ComService/Impl/Asio/ComAsioIoService.h"

namespace Vorn {

namespace {

// Asio takes the size as an int, so a larger value is capped first: 3000000000 becomes 2147483647,
// where a bare cast would give a negative number.
int SocketBufferBytes(uint64 size) {
    return static_cast<int>(std::min<uint64>(size, std::numeric_limits<int>::max()));
}

}  // namespace

ComNetTcpSettings ComNetTcpSettings::From(ComSessionOption* option) {
    ComNetTcpSettings settings;
    settings.receiveBufferSize = ComAsioIoService::ReceiveBufferSize(option);
    auto* tcp = dynamic_cast<ComNetTcpSessionOption*>(option);
    // The cast also gives null for a null option, so only the receive buffer size set above
    // differs from the defaults then.
    if (tcp == nullptr) return settings;
    settings.connectTimeoutMs = tcp->GetConnectTimeout();
    settings.keepAlive = tcp->GetKeepAlive();
    settings.keepAliveIdle = tcp->GetKeepAliveIdle();
    settings.keepAliveInterval = tcp->GetKeepAliveInterval();
    settings.keepAliveCount = tcp->GetKeepAliveCount();
    settings.noDelay = tcp->GetNoDelay();
    settings.localAddress = tcp->GetLocalAddress();
    settings.localPort = tcp->GetLocalPort();
    settings.socketSendBufferSize = tcp->GetSocketSendBufferSize();
    settings.socketReceiveBufferSize = tcp->GetSocketReceiveBufferSize();
    return settings;
}

bool ComNetTcpSettings::Apply(boost::asio::ip::tcp::socket& socket,
                              boost::system::error_code& error, const char*& step) const {
    using boost::asio::ip::tcp;
    // step is set before each call, so a failing return already names its setting. After success
    // it keeps the last name set.
    step = "no-delay";
    socket.set_option(tcp::no_delay(noDelay), error);
    if (error) return false;
    step = "keep-alive";
    socket.set_option(boost::asio::socket_base::keep_alive(keepAlive), error);
    if (error) return false;
    if (keepAlive) {
        // The timings matter only with keep-alive on. A failure here is still reported under the
        // keep-alive step.
        error = SetTcpKeepAliveTiming(socket, keepAliveIdle, keepAliveInterval, keepAliveCount);
        if (error) return false;
    }
    step = "socket buffer size";
    if (socketSendBufferSize != 0) {
        socket.set_option(boost::asio::socket_base::send_buffer_size(
                              SocketBufferBytes(socketSendBufferSize)),
                          error);
        if (error) return false;
    }
    if (socketReceiveBufferSize != 0) {
        socket.set_option(boost::asio::socket_base::receive_buffer_size(
                              SocketBufferBytes(socketReceiveBufferSize)),
                          error);
        if (error) return false;
    }
    return true;
}

bool ComNetTcpSettings::PrepareConnect(boost::asio::ip::tcp::socket& socket,
                                       const boost::asio::ip::tcp& protocol,
                                       boost::system::error_code& error, const char*& step) const {
    // The buffer sizes go on before the connect because TCP settles its window scaling in the
    // opening exchange.
    if (!Apply(socket, error, step)) return false;
    if (localAddress.empty() && localPort == 0) return true;
    // This step also covers a local address that cannot be parsed.
    step = "bind";
    boost::asio::ip::address address;
    if (localAddress.empty()) {
        address = protocol == boost::asio::ip::tcp::v6()
                      ? boost::asio::ip::address(boost::asio::ip::address_v6::any())
                      : boost::asio::ip::address(boost::asio::ip::address_v4::any());
    } else {
        address = boost::asio::ip::make_address(tcs_to_mbs(localAddress), error);
        if (error) return false;
    }
    socket.bind(boost::asio::ip::tcp::endpoint(address, localPort), error);
    return !error;
}

}  // namespace Vorn
