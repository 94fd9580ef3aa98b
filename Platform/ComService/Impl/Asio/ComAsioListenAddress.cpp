/*
 * Splits a listen address at its last colon, checks host and port separately, and hands out the
 * results only when both have passed. IsValid runs the same parse and drops the results, so the
 * two cannot disagree about a text. WithPort merely edits text and relies on an input that Parse
 * accepts.
 */
#include "Platform/ComService/Impl/Asio/ComAsioListenAddress.h"

#include <boost/asio/ip/address.hpp>

#include "Bases/Text.h"

namespace Vorn {

namespace {

// Decimal digits only; wtoi saturates, so a long run of digits stays out of range.
bool ParsePort(const std::wstring& text, unsigned short& port) {
    if (text.empty()) return false;
    for (const wchar_t unit : text) {
        if (unit < L'0' || unit > L'9') return false;
    }
    const int value = wtoi(text);
    // No sign gets past the loop, so only the upper bound needs a test: 65536 is refused here,
    // before the cast would wrap it to 0.
    if (value > 65535) return false;
    port = static_cast<unsigned short>(value);
    return true;
}

bool ParseHost(const std::wstring& text, bool bracketed, boost::asio::ip::address& address) {
    for (const wchar_t unit : text) {
        if (unit <= L' ' || unit > L'~') return false;
    }
    boost::system::error_code error;
    if (bracketed) {
        address = boost::asio::ip::make_address_v6(tcs_to_mbs(text), error);
    } else {
        address = boost::asio::ip::make_address_v4(tcs_to_mbs(text), error);
        // Only the dotted quad as it is written back: Windows also reads short forms ("127.1")
        // that Linux refuses.
        if (!error && address.to_string() != tcs_to_mbs(text)) return false;
    }
    return !error;
}

}  // namespace

bool ComAsioListenAddress::Parse(const std::wstring& text, boost::asio::ip::address& address,
                                 unsigned short& port) {
    boost::asio::ip::address parsedAddress;
    unsigned short parsedPort = 0;
    // "[::1]:80" splits into "[::1]" and "80"; a bare "::1" splits into ":" and "1", and the IPv4
    // parser then refuses the host.
    const size_t colon = text.rfind(L':');
    if (colon == std::wstring::npos) {
        parsedAddress = boost::asio::ip::address_v4::any();
        if (!ParsePort(text, parsedPort)) return false;
    } else {
        std::wstring host = text.substr(0, colon);
        const bool bracketed = host.size() >= 2 && host.front() == L'[' && host.back() == L']';
        if (bracketed) host = host.substr(1, host.size() - 2);
        if (!ParseHost(host, bracketed, parsedAddress)) return false;
        if (!ParsePort(text.substr(colon + 1), parsedPort)) return false;
    }
    address = parsedAddress;
    port = parsedPort;
    return true;
}

bool ComAsioListenAddress::IsValid(const std::wstring& text) {
    boost::asio::ip::address address;
    unsigned short port = 0;
    return Parse(text, address, port);
}

std::wstring ComAsioListenAddress::WithPort(const std::wstring& text, unsigned short port) {
    const size_t colon = text.rfind(L':');
    const std::wstring prefix =
        colon == std::wstring::npos ? std::wstring() : text.substr(0, colon + 1);
    return prefix + std::to_wstring(port);
}

}  // namespace Vorn
