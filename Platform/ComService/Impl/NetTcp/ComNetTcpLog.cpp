#include "Platform/ComService/Impl/NetTcp/ComNetTcpLog.h"

#include "Bases/Text.h"
#include "Platform/ComService/Impl/ComAddressText.h"

namespace Vorn {

std::wstring TcpEndpointText(const boost::asio::ip::tcp::endpoint& endpoint) {
    const std::wstring address = mbs_to_tcs(endpoint.address().to_string());
    return WithIpv6Brackets(address) + L":" + std::to_wstring(endpoint.port());
}

std::wstring TcpReasonText(const boost::system::error_code& error) {
    return mbs_to_tcs(error.message());
}

}  // namespace Vorn
