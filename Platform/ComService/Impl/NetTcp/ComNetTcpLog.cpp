/*
 * Widens asio's narrow address and error texts into the wide strings that sessions put in log
 * records and causes.
 */
#include "Platform/ComService/Impl/NetTcp/ComNetTcpLog.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "Bases/Text.h"
#include "Platform/ComService/Impl/ComAddressText.h"

namespace Vorn {

std::wstring TcpEndpointText(
    const boost::asio::ip::basic_endpoint<boost::asio::ip::tcp>& endpoint) {
    const std::wstring address = mbs_to_tcs(endpoint.address().to_string());
    // Without brackets, ::1 with port 80 would read ::1:80, itself a valid IPv6 address.
    return WithIpv6Brackets(address) + L":" + std::to_wstring(endpoint.port());
}

std::wstring TcpReasonText(const boost::system::error_code& error) {
    return mbs_to_tcs(error.message());
}

}  // namespace Vorn
