#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace Vorn {

// "127.0.0.1:5000" or "[::1]:5000", and the system's reason: the parts of a record about a peer.
std::wstring TcpEndpointText(const boost::asio::ip::tcp::endpoint& endpoint);
std::wstring TcpReasonText(const boost::system::error_code& error);

}  // namespace Vorn
