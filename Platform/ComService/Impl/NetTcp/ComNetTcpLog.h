#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace Vorn {

// The TCP transport's records in the system log: module "Vorn", level 2, written only when the
// log takes them, the text verbatim. `sourcePath` is the writer's __FILE__; the record names it
// from its third separator counted from the end onwards, as log readers know it.
void WriteTcpLog(const wchar_t* function, const char* sourcePath, int line,
                 const std::wstring& text);

// "127.0.0.1:5000" or "[::1]:5000", and the system's reason: the parts of a record about a peer.
std::wstring TcpEndpointText(const boost::asio::ip::tcp::endpoint& endpoint);
std::wstring TcpReasonText(const boost::system::error_code& error);

}  // namespace Vorn
