#include "Platform/ComService/Impl/ComAddressText.h"

#include <boost/asio/ip/address_v6.hpp>

#include "Bases/Text.h"
#include "Platform/ComService/ComService.h"

namespace Vorn {

// A text that does not convert to multibyte is no literal.
bool IsIpv6Literal(const std::wstring& text) try {
    if (text.find(L':') == std::wstring::npos) return false;
    boost::system::error_code error;
    boost::asio::ip::make_address_v6(tcs_to_mbs(text), error);
    return !error;
} catch (...) {
    return false;
}

std::wstring WithoutIpv6Brackets(const std::wstring& host) {
    if (host.size() < 2 || host.front() != L'[' || host.back() != L']') return host;
    const std::wstring inner = host.substr(1, host.size() - 2);
    return IsIpv6Literal(inner) ? inner : host;
}

std::wstring WithIpv6Brackets(const std::wstring& host) {
    return IsIpv6Literal(host) ? L"[" + host + L"]" : host;
}

// The address functions of ComService, the public face of the bracketed forms.
int ComService::FullAddressToAddressPort(const std::wstring& fullAddress, std::wstring& address,
                                         std::wstring& port) {
    const std::wstring::size_type colon = fullAddress.rfind(L':');
    if (colon == std::wstring::npos) return 0;
    address = WithoutIpv6Brackets(fullAddress.substr(0, colon));
    port = fullAddress.substr(colon + 1);
    return 1;
}

int ComService::AddressPortToFullAddress(const std::wstring& address, const std::wstring& port,
                                         std::wstring& fullAddress) {
    fullAddress = WithIpv6Brackets(address) + L":" + port;
    return 1;
}

}  // namespace Vorn
