/*
 * Decides by parsing whether a text is an IPv6 literal, and adds or strips brackets on that answer
 * alone. The two ComService functions join and split full addresses through these helpers, so
 * "::1" and "80" become "[::1]:80" and split back into the same pair.
 */
#include "Platform/ComService/Impl/ComAddressText.h"

#include <new>

#include <boost/asio/ip/address_v6.hpp>

#include "Bases/Text.h"
#include "Platform/ComService/ComService.h"

namespace Vorn {

bool IsIpv6Literal(const std::wstring& text) {
    // An IPv6 literal has at least one colon, so host names and IPv4 addresses skip the conversion
    // and the parse.
    if (text.find(L':') == std::wstring::npos) return false;
    boost::system::error_code error;
    boost::asio::ip::make_address_v6(tcs_to_mbs(text), error);
    return !error;
}

std::wstring WithoutIpv6Brackets(const std::wstring& host) {
    if (host.size() < 2 || host.front() != L'[' || host.back() != L']') return host;
    const std::wstring inner = host.substr(1, host.size() - 2);
    // Brackets around anything else, such as "[name]", stay part of the host.
    return IsIpv6Literal(inner) ? inner : host;
}

std::wstring WithIpv6Brackets(const std::wstring& host) {
    return IsIpv6Literal(host) ? L"[" + host + L"]" : host;
}

// The address functions of ComService, the public face of the bracketed forms. Out of memory
// for the texts, they report a failure (0) and leave the outputs as they were.
int ComService::FullAddressToAddressPort(const std::wstring& fullAddress, std::wstring& address,
                                         std::wstring& port) try {
    const std::wstring::size_type colon = fullAddress.rfind(L':');
    if (colon == std::wstring::npos) return 0;
    std::wstring host = WithoutIpv6Brackets(fullAddress.substr(0, colon));
    std::wstring tail = fullAddress.substr(colon + 1);
    // Both texts are complete by now and swapping allocates nothing, so running out of memory
    // cannot change just one output.
    address.swap(host);
    port.swap(tail);
    return 1;
} catch (const std::bad_alloc&) {
    return 0;
}

int ComService::AddressPortToFullAddress(const std::wstring& address, const std::wstring& port,
                                         std::wstring& fullAddress) try {
    fullAddress = WithIpv6Brackets(address) + L":" + port;
    return 1;
} catch (const std::bad_alloc&) {
    return 0;
}

}  // namespace Vorn
