#pragma once

#include <string>

namespace boost {
namespace asio {
namespace ip {
class tcp;
template <typename InternetProtocol>
class basic_endpoint;
}  // namespace ip
}  // namespace asio
namespace system {
class error_code;
}  // namespace system
}  // namespace boost

namespace Vorn {

// "127.0.0.1:5000" or "[::1]:5000", and the system's reason: the parts of a record about a peer.
std::wstring TcpEndpointText(const boost::asio::ip::basic_endpoint<boost::asio::ip::tcp>& endpoint);
std::wstring TcpReasonText(const boost::system::error_code& error);

}  // namespace Vorn
